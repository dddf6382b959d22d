#include "platform/Locale.h"

namespace tabulon {
namespace {
LocaleSettings& Mutable() {
  static LocaleSettings settings;
  return settings;
}
}  // namespace

bool LocaleSettings::IsUsDefault() const {
  static const LocaleSettings us;
  return decimalSeparator == us.decimalSeparator && timeSeparator == us.timeSeparator &&
         shortDateFormat == us.shortDateFormat && longTimeFormat == us.longTimeFormat &&
         timeAMString == us.timeAMString && timePMString == us.timePMString &&
         dateSeparator == us.dateSeparator;
}

const LocaleSettings& CurrentLocale() { return Mutable(); }

bool detail::currentLocaleIsUsDefault = true;

LocaleScope::LocaleScope(const LocaleSettings& settings) : saved_(Mutable()) {
  Mutable() = settings;
  detail::currentLocaleIsUsDefault = settings.IsUsDefault();
}
LocaleScope::~LocaleScope() {
  Mutable() = saved_;
  detail::currentLocaleIsUsDefault = saved_.IsUsDefault();
}

char ArgumentSeparator() {
  const LocaleSettings& l = CurrentLocale();
  if (l.listSeparator == ',' && l.decimalSeparator == ',') return ';';
  return l.listSeparator;
}

}  // namespace tabulon
