// User locale settings behind the text forms of numbers and dates. One
// process-wide object, US English by default; nothing outside the program
// (environment, files) changes it. Tests may swap it with LocaleScope.
#pragma once
#include <string>

namespace tabulon {

struct LocaleSettings {
  char decimalSeparator = '.';
  char listSeparator = ',';
  char timeSeparator = ':';
  char dateSeparator = '/';
  std::string shortDateFormat = "M/d/yyyy";
  std::string longTimeFormat = "h:mm:ss AM/PM";
  std::string timeAMString = "AM";
  std::string timePMString = "PM";
  std::string currencyString = "$";
  int currencyFormat = 0;  // 0: symbol before the number without a space
  int twoDigitYearWindow = 50;

  // True while the settings are the US-English defaults, which the text
  // routines render through their fast paths.
  bool IsUsDefault() const;
};

const LocaleSettings& CurrentLocale();

namespace detail {
extern bool currentLocaleIsUsDefault;
}

// CurrentLocale().IsUsDefault(), remembered from the last change of locale:
// asked for every number, date and time rendered.
inline bool CurrentLocaleIsUsDefault() { return detail::currentLocaleIsUsDefault; }

// Replaces the process locale for the lifetime of the object.
class LocaleScope {
 public:
  explicit LocaleScope(const LocaleSettings& settings);
  ~LocaleScope();
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  LocaleSettings saved_;
};

// The separator between function arguments: the list separator, or ';' when
// both the list and the decimal separator are ','.
char ArgumentSeparator();

}  // namespace tabulon
