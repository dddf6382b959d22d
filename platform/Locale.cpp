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

namespace {
bool gUsDefault = true;
}  // namespace

bool CurrentLocaleIsUsDefault() { return gUsDefault; }

LocaleScope::LocaleScope(const LocaleSettings& settings) : saved_(Mutable()) {
  Mutable() = settings;
  gUsDefault = settings.IsUsDefault();
}
LocaleScope::~LocaleScope() {
  Mutable() = saved_;
  gUsDefault = saved_.IsUsDefault();
}

char ArgumentSeparator() {
  const LocaleSettings& l = CurrentLocale();
  if (l.listSeparator == ',' && l.decimalSeparator == ',') return ';';
  return l.listSeparator;
}

}  // namespace tabulon
