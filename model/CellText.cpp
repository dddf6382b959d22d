#include "model/CellText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/CodePage.h"
#include "platform/Locale.h"

namespace tabulon {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t kSerialEpochTo1970 = 25569;  // serial day of 1970-01-01
// Serial days of 1 January 0001 and 31 December 9999: dates exist between.
constexpr int64_t kFirstDateSerial = -693593;
constexpr int64_t kLastDateSerial = 2958465;

inline bool IsDateSerial(int64_t days) { return days >= kFirstDateSerial && days <= kLastDateSerial; }

// Splits a date-time into whole days and seconds of the day, rounding to the
// nearest second so that 14:30 stored as a binary fraction does not print
// as 14:29:59. The fraction counts away from the epoch, as OLE dates do.
void SplitDateTime(double value, int64_t& days, int& seconds) {
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t secs = static_cast<int64_t>(std::llround(frac * 86400.0));
  days = static_cast<int64_t>(whole);
  if (secs >= 86400) {
    secs -= 86400;
    days += value < 0 ? -1 : 1;
  }
  seconds = static_cast<int>(secs);
}

// Writes v's decimal digits ending just before `end`; returns where they start.
inline char* DigitsBackwards(char* end, uint64_t v) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  while (v >= 100) {
    const char* pair = kPairs + (v % 100) * 2;
    v /= 100;
    *--end = pair[1];
    *--end = pair[0];
  }
  if (v >= 10) {
    const char* pair = kPairs + v * 2;
    *--end = pair[1];
    *--end = pair[0];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

int DigitCount(uint64_t v) {
  static constexpr uint64_t kPowers[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull,
                                         1000000ull, 10000000ull, 100000000ull, 1000000000ull,
                                         10000000000ull, 100000000000ull, 1000000000000ull,
                                         10000000000000ull, 100000000000000ull,
                                         1000000000000000ull, 10000000000000000ull,
                                         100000000000000000ull, 1000000000000000000ull,
                                         10000000000000000000ull};
  // log10 from the bit length (1233/4096 ~ log10(2)), then one correction.
  const uint64_t w = v | 1;  // 0 has one digit; the powers are even, so w counts as v
  const int bits = 64 - __builtin_clzll(w);
  const int guess = (bits * 1233) >> 12;
  return guess + (w >= kPowers[guess]);
}

inline char* PutUnsigned(char* out, uint64_t v) {
  char* end = out + DigitCount(v);
  DigitsBackwards(end, v);
  return end;
}

inline char* PutSigned(char* out, int64_t v) {
  if (v < 0) *out++ = '-';
  return PutUnsigned(out, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

void AppendUnsigned(std::string& out, unsigned v) {
  char buf[24];
  out.append(buf, static_cast<size_t>(PutUnsigned(buf, v) - buf));
}

void AppendTwo(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Renders a locale date or time pattern: d dd M MM yy yyyy h hh H HH m mm s ss
// AM/PM tt, anything else literal ('/' and ':' become the locale separators).
void AppendPattern(std::string& out, const std::string& pattern, int year, int month, int day,
                   int seconds) {
  const LocaleSettings& l = CurrentLocale();
  int hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  bool twelveHour = pattern.find("AM/PM") != std::string::npos ||
                    pattern.find("tt") != std::string::npos;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    switch (c) {
      case 'd':
        if (n == 1) AppendUnsigned(out, day); else AppendTwo(out, day);
        break;
      case 'M':
        if (n == 1) AppendUnsigned(out, month); else AppendTwo(out, month);
        break;
      case 'y':
        if (n <= 2) AppendTwo(out, static_cast<unsigned>(year % 100));
        else {
          std::string y = std::to_string(year);
          if (y.size() < 4) out.append(4 - y.size(), '0');
          out += y;
        }
        break;
      case 'h': case 'H': {
        int h = hour;
        if (c == 'h' && twelveHour) h = hour % 12 == 0 ? 12 : hour % 12;
        if (n == 1) AppendUnsigned(out, h); else AppendTwo(out, h);
        break;
      }
      case 'm':
        if (n == 1) AppendUnsigned(out, minute); else AppendTwo(out, minute);
        break;
      case 's':
        if (n == 1) AppendUnsigned(out, second); else AppendTwo(out, second);
        break;
      case 't':
        out += hour < 12 ? l.timeAMString : l.timePMString;
        break;
      case 'A':
        if (pattern.compare(i, 5, "AM/PM") == 0) {
          out += hour < 12 ? l.timeAMString : l.timePMString;
          n = 5;
        } else {
          out.append(n, c);
        }
        break;
      case '/':
        out.append(n, l.dateSeparator);
        break;
      case ':':
        out.append(n, l.timeSeparator);
        break;
      default:
        out.append(n, c);
    }
    i += n;
  }
}

// The fast forms below write forwards into a caller's buffer (at least
// kFastCellTextSize bytes) and return the end: rendering a cell touches no
// string. The US-English defaults have fast forms; other locales go
// through the patterns.

// M/d/yyyy
char* PutUsDate(char* out, int year, int month, int day) {
  out = PutUnsigned(out, static_cast<uint64_t>(month));
  *out++ = '/';
  out = PutUnsigned(out, static_cast<uint64_t>(day));
  *out++ = '/';
  return PutUnsigned(out, static_cast<uint64_t>(year));
}

// h:mm:ss AM
char* PutUsTime(char* out, int seconds) {
  const int hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  if (h12 >= 10) *out++ = '1';
  *out++ = static_cast<char>('0' + h12 % 10);
  *out++ = ':';
  *out++ = static_cast<char>('0' + minute / 10);
  *out++ = static_cast<char>('0' + minute % 10);
  *out++ = ':';
  *out++ = static_cast<char>('0' + second / 10);
  *out++ = static_cast<char>('0' + second % 10);
  *out++ = ' ';
  *out++ = hour < 12 ? 'A' : 'P';
  *out++ = 'M';
  return out;
}

void AppendDatePart(std::string& out, int64_t days) {
  int y, m, d;
  CivilFromDays(days - kSerialEpochTo1970, y, m, d);
  if (CurrentLocaleIsUsDefault() && y >= 0) {
    char buf[kFastCellTextSize];
    out.append(buf, static_cast<size_t>(PutUsDate(buf, y, m, d) - buf));
    return;
  }
  AppendPattern(out, CurrentLocale().shortDateFormat, y, m, d, 0);
}

void AppendTimePart(std::string& out, int seconds) {
  if (CurrentLocaleIsUsDefault()) {
    char buf[kFastCellTextSize];
    out.append(buf, static_cast<size_t>(PutUsTime(buf, seconds) - buf));
    return;
  }
  AppendPattern(out, CurrentLocale().longTimeFormat, 0, 0, 0, seconds);
}

// Most stored numbers are short decimals (prices, measures): when |value|
// times 10^k is a whole number below 1E15 for some k <= 8 and dividing it
// back gives the value exactly, that decimal is the nearest one to the value
// with at most 15 digits, so it is the 15-significant-digit form itself.
// Values from 1E-4 on print without an exponent in that form. Returns
// nullptr, writing nothing, for every other value.
char* PutShortDecimal(char* out, double value, char decimal) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static constexpr uint64_t kWhole[] = {1,      10,      100,      1000,     10000,
                                        100000, 1000000, 10000000, 100000000};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e15)) return nullptr;
  for (int k = 1; k <= 8; ++k) {
    const double scaled = magnitude * kScale[k];
    if (scaled >= 1e15) return nullptr;
    // Below 1E15 the conversion to an integer is exact for whole values.
    const auto units = static_cast<int64_t>(scaled);
    if (static_cast<double>(units) != scaled) continue;
    if (scaled / kScale[k] != magnitude) return nullptr;
    // The value lies strictly between the same two whole numbers as the
    // decimal (doubles are far denser than 10^-k below 1E15), so its whole
    // part is the decimal's: no division needed.
    const auto whole = static_cast<uint64_t>(magnitude);  // truncates
    uint64_t fraction = static_cast<uint64_t>(units) - whole * kWhole[k];
    if (fraction == 0) return nullptr;  // whole numbers have their own path
    int places = k;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    if (value < 0) *out++ = '-';
    out = PutUnsigned(out, whole);
    *out++ = decimal;
    char* end = out + places;
    char* digits = DigitsBackwards(end, fraction);
    while (digits > out) *--digits = '0';
    return end;
  }
  return nullptr;
}

// The floating-point form; at most 24 characters.
char* PutFloat(char* out, double value) {
  if (value == 0) {  // also -0
    *out++ = '0';
    return out;
  }
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (std::isinf(value)) {
    if (value < 0) *out++ = '-';
    std::memcpy(out, "INF", 3);
    return out + 3;
  }
  // Whole numbers below 1E15 print as plain digits, the common case.
  if (std::fabs(value) < 1e15) {
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) return PutSigned(out, whole);
  }
  const char decimal = CurrentLocaleIsUsDefault() ? '.' : CurrentLocale().decimalSeparator;
  if (char* end = PutShortDecimal(out, value, decimal)) return end;
  // The shortest digits that read back as the value: when there are at most
  // 15 of them they are exactly the 15-significant-digit form (the value is
  // closer to them than half a unit of the 15th digit), and far cheaper to
  // get than a correctly rounded 15-digit conversion.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int count = 0;
  while (p != r.ptr && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p != r.ptr) {
    std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, exponent);
  }
  // Sixteen or seventeen shortest digits round to the 15-digit form too: a
  // value and its shortest digits lie on the same side of every 15-digit
  // midpoint, or the midpoint would itself be a digit string as short and
  // closer. Only shortest digits ending in a lone 5 at the 16th place are
  // a midpoint whose side they do not tell.
  if ((count == 16 && digits[15] != '5') || count == 17) {
    count = 15;
    if (digits[15] >= '5') {
      int i = 14;
      for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {  // 9.99..9 up to 10
        digits[0] = '1';
        ++exponent;
      }
    }
    while (count > 1 && digits[count - 1] == '0') --count;
  }
  // Subnormal values have too few bits for the shortcut to hold.
  if (count > 15 || std::fabs(value) < std::numeric_limits<double>::min()) {
    auto g = std::to_chars(out, out + 32, value, std::chars_format::general, 15);
    for (char* q = out; q != g.ptr; ++q) {
      if (*q == 'e') *q = 'E';
      else if (*q == '.') *q = decimal;
    }
    return g.ptr;
  }
  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= 15) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = decimal;
      std::memcpy(out, digits + 1, static_cast<size_t>(count - 1));
      out += count - 1;
    }
    *out++ = 'E';
    *out++ = exponent < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (e < 10) *out++ = '0';
    return PutUnsigned(out, e);
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = decimal;
    for (int i = exponent + 1; i < 0; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(count));
    return out + count;
  }
  if (count <= exponent + 1) {
    std::memcpy(out, digits, static_cast<size_t>(count));
    out += count;
    for (int i = count; i < exponent + 1; ++i) *out++ = '0';
    return out;
  }
  std::memcpy(out, digits, static_cast<size_t>(exponent + 1));
  out += exponent + 1;
  *out++ = decimal;
  std::memcpy(out, digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
  return out + (count - exponent - 1);
}

// The date-time form under the US-English defaults; nullptr when the value
// or the locale needs the general path.
char* PutUsDateTime(char* out, double dateTime) {
  if (!CurrentLocaleIsUsDefault() || !(std::fabs(dateTime) <= 3e6)) return nullptr;
  int64_t days;
  int seconds = 0;
  const auto wholeDays = static_cast<int64_t>(dateTime);
  if (static_cast<double>(wholeDays) == dateTime) days = wholeDays;  // the usual kind
  else SplitDateTime(dateTime, days, seconds);
  if (seconds != 0 && days == 0) return PutUsTime(out, seconds);
  if (!IsDateSerial(days)) return nullptr;
  int y, m, d;
  CivilFromDays(days - kSerialEpochTo1970, y, m, d);
  out = PutUsDate(out, y, m, d);
  if (seconds == 0) return out;
  *out++ = ' ';
  return PutUsTime(out, seconds);
}

}  // namespace

int FastCellText(const Variant& value, char* out) {
  char* end;
  switch (value.Type()) {
    case VarType::Integer:
      end = PutSigned(out, value.AsInteger());
      break;
    case VarType::Double:
      end = PutFloat(out, value.AsDouble());
      break;
    case VarType::Percent:
      end = PutFloat(out, value.AsDouble() * 100);
      *end++ = '%';
      break;
    case VarType::Boolean:
      if (value.AsBool()) {
        out[0] = '-';
        out[1] = '1';
        return 2;
      }
      out[0] = '0';
      return 1;
    case VarType::Date:
      end = PutUsDateTime(out, value.AsDouble());
      if (!end) return -1;
      break;
    default:
      return -1;
  }
  return static_cast<int>(end - out);
}

void AppendFloatText(std::string& out, double value) {
  char buf[kFastCellTextSize];
  out.append(buf, static_cast<size_t>(PutFloat(buf, value) - buf));
}

std::string FloatText(double value) {
  std::string s;
  AppendFloatText(s, value);
  return s;
}

void AppendDateTimeText(std::string& out, double dateTime) {
  char buf[kFastCellTextSize];
  if (char* end = PutUsDateTime(buf, dateTime)) {
    out.append(buf, static_cast<size_t>(end - buf));
    return;
  }
  int64_t days = kLastDateSerial + 1;
  int seconds = 0;
  if (std::fabs(dateTime) <= 3e6) SplitDateTime(dateTime, days, seconds);  // false for NaN
  if (!IsDateSerial(days)) {
    // Outside the years 1 to 9999 there is no date; show the serial number.
    AppendFloatText(out, dateTime);
    return;
  }
  if (seconds == 0) {
    AppendDatePart(out, days);
  } else if (days == 0) {
    AppendTimePart(out, seconds);
  } else {
    AppendDatePart(out, days);
    out += ' ';
    AppendTimePart(out, seconds);
  }
}

std::string DateTimeText(double dateTime) {
  std::string s;
  AppendDateTimeText(s, dateTime);
  return s;
}

std::string ShortDateText(double dateTime) {
  std::string s;
  int64_t days;
  int seconds;
  SplitDateTime(dateTime, days, seconds);
  AppendDatePart(s, days);
  return s;
}

std::string LongTimeText(double dateTime) {
  std::string s;
  int64_t days;
  int seconds;
  SplitDateTime(dateTime, days, seconds);
  AppendTimePart(s, seconds);
  return s;
}

bool DecodeDate(double dateTime, int& year, int& month, int& day) {
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3e6) return false;
  int64_t days;
  int seconds;
  SplitDateTime(dateTime, days, seconds);
  if (!IsDateSerial(days)) return false;
  CivilFromDays(days - kSerialEpochTo1970, year, month, day);
  return true;
}

void DecodeTime(double dateTime, int& hour, int& minute, int& second) {
  int64_t days;
  int seconds = 0;
  if (std::isfinite(dateTime)) SplitDateTime(dateTime, days, seconds);
  hour = seconds / 3600;
  minute = seconds / 60 % 60;
  second = seconds % 60;
}

bool EncodeDate(int year, int month, int day, double& dateTime) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > limit) return false;
  dateTime = static_cast<double>(DaysFromCivil(year, month, day) + kSerialEpochTo1970);
  return true;
}

bool EncodeTime(int hour, int minute, int second, int millisecond, double& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return false;
  time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  return true;
}

const char* CellErrorText(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return nullptr;
  }
}

void AppendCellText(std::string& out, const Variant& value) {
  switch (value.Type()) {
    case VarType::Null:
    case VarType::Empty:
      return;
    case VarType::AnsiString:
      out += value.AnsiView();
      return;
    case VarType::WideString:
      AppendWideToAnsi(out, value.WideView());
      return;
    case VarType::Integer:
    case VarType::Double:
    case VarType::Percent:
    case VarType::Boolean: {
      char buf[kFastCellTextSize];
      out.append(buf, static_cast<size_t>(FastCellText(value, buf)));
      return;
    }
    case VarType::Date:
      AppendDateTimeText(out, value.AsDouble());
      return;
  }
}

std::string CellText(const Variant& value) {
  std::string s;
  AppendCellText(s, value);
  return s;
}

void AppendCellTextW(std::u16string& out, const Variant& value) {
  switch (value.Type()) {
    case VarType::WideString:
      out += value.WideView();
      return;
    case VarType::AnsiString:
      AppendAnsiToWide(out, value.AnsiView());
      return;
    default: {
      std::string narrow;
      AppendCellText(narrow, value);
      AppendAnsiToWide(out, narrow);
    }
  }
}

std::u16string CellTextW(const Variant& value) {
  std::u16string s;
  AppendCellTextW(s, value);
  return s;
}

}  // namespace tabulon
