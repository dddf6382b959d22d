#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cmath>
#include <random>
#include <vector>

#include "model/CellText.h"
#include "platform/Locale.h"

using namespace tabulon;

namespace {

struct TextCase {
  Variant value;
  const char* text;
};

TEST(CellText, RendersEveryKindUnderUsEnglish) {
  double date2024 = 0, time1430 = 0;
  ASSERT_TRUE(EncodeDate(2024, 3, 15, date2024));
  ASSERT_TRUE(EncodeTime(14, 30, 0, 0, time1430));
  const TextCase cases[] = {
      {Variant(), ""},
      {Variant::Empty(), ""},
      {Variant::FromAnsi("abc"), "abc"},
      {Variant::FromWide(u"Stra\u00DFe \u0416"), "Stra\xDF" "e ?"},
      {Variant::FromInteger(-42), "-42"},
      {Variant::FromDouble(1.5), "1.5"},
      {Variant::FromDouble(0.1 + 0.2), "0.3"},
      {Variant::FromDouble(-0.0), "0"},
      {Variant::FromDouble(1e20), "1E+20"},
      {Variant::FromDouble(0.00001), "1E-05"},
      {Variant::FromDouble(0.0001), "0.0001"},
      {Variant::FromDouble(123456789012345.0), "123456789012345"},
      {Variant::FromDouble(1234567890123456.0), "1.23456789012346E+15"},
      {Variant::FromDouble(3.14159265358979323), "3.14159265358979"},
      {Variant::FromDouble(-2.5e-7), "-2.5E-07"},
      // Percentages show their number times 100 with the sign.
      {Variant::FromPercent(0.25), "25%"},
      {Variant::FromPercent(0.1234), "12.34%"},
      {Variant::FromPercent(-0.5), "-50%"},
      {Variant::FromPercent(1.0 / 3), "33.3333333333333%"},
      {Variant::FromPercent(1e-9), "1E-07%"},
      {Variant::FromBool(true), "-1"},
      {Variant::FromBool(false), "0"},
      {Variant::FromDate(date2024), "3/15/2024"},
      {Variant::FromDate(date2024 + time1430), "3/15/2024 2:30:00 PM"},
      {Variant::FromDate(0.5), "12:00:00 PM"},
      {Variant::FromDate(time1430), "2:30:00 PM"},
      {Variant::FromDate(1.0 / 86400 * 59.9999), "12:01:00 AM"},  // rounds to the second
      {Variant::FromDate(1), "12/31/1899"},
      {Variant::FromDate(-1.25), "12/29/1899 6:00:00 AM"},
      // Dates exist from the year 1 to 9999; beyond them the serial shows.
      {Variant::FromDate(-693593), "1/1/1"},
      {Variant::FromDate(2958465.5), "12/31/9999 12:00:00 PM"},
      {Variant::FromDate(-693594), "-693594"},
      {Variant::FromDate(-700000), "-700000"},
      {Variant::FromDate(2958466), "2958466"},
      {Variant::FromDate(2958465.99999999), "2958465.99999999"},  // rounds into the year 10000
      {Variant::FromDate(1e10), "10000000000"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(CellText(c.value), c.text);
  // The locale's own date pattern keeps to the same range.
  LocaleSettings other;
  other.shortDateFormat = "d/M/yyyy";
  LocaleScope scope(other);
  EXPECT_EQ(CellText(Variant::FromDate(-700000)), "-700000");
  EXPECT_EQ(CellText(Variant::FromDate(2958466)), "2958466");
  EXPECT_EQ(CellText(Variant::FromDate(2958465)), "31/12/9999");
}

// The fast path must agree with a correctly rounded 15-digit conversion
// for values with few digits, many digits and every magnitude.
TEST(CellText, FloatTextIsTheFifteenDigitForm) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exponent(-30, 30), places(0, 17);
  std::uniform_real_distribution<double> unit(-10, 10);
  for (int i = 0; i < 200000; ++i) {
    double v = unit(rng) * std::pow(10.0, exponent(rng));
    if (i % 2) {
      double scale = std::pow(10.0, places(rng));
      v = std::round(v * scale) / scale;
    }
    if (i % 7 == 0) v = std::nextafter(v, 1e308);
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.15G", v);
    if (std::string(expected) == "-0") std::snprintf(expected, sizeof expected, "0");
    ASSERT_EQ(FloatText(v), expected) << std::hexfloat << v;
  }
}

// Sixteen- and seventeen-digit values are rounded from their shortest
// digits: every bit pattern, and the values at and beside 15-digit
// midpoints (a 5 in the 16th place), where that rounding could go astray.
TEST(CellText, LongDigitsRoundAsTheFifteenDigitForm) {
  std::mt19937_64 rng(13);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    // A 15-digit number and a 5 after it, at every magnitude.
    char text[40];
    std::snprintf(text, sizeof text, "%lld5e%d", static_cast<long long>(rng() % 900000000000000 + 100000000000000),
                  static_cast<int>(rng() % 60) - 40);
    const double midpoint = std::strtod(text, nullptr);
    for (double m : {midpoint, std::nextafter(midpoint, 0.0), std::nextafter(midpoint, 1e308), -midpoint})
      values.push_back(m);
  }
  for (const char* text : {"9.999999999999995", "9.9999999999999953", "0.99999999999999994",
                           "999999999999999.5", "99999999999999.95", "1.0000000000000005"})
    values.push_back(std::strtod(text, nullptr));
  for (double v : values) {
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.15G", v);
    if (std::string(expected) == "-0") std::snprintf(expected, sizeof expected, "0");
    ASSERT_EQ(FloatText(v), expected) << std::hexfloat << v;
  }
}

// Short decimals (a whole number of units of 10^-k) take their own path;
// it must give the same text, including at its edges.
TEST(CellText, ShortDecimalsAreTheFifteenDigitForm) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> units(-999999999999999, 999999999999999);
  std::uniform_int_distribution<int> places(1, 10);
  std::vector<double> values = {0.0001,  -0.0001, 0.00012, 0.00009999, 1e-4 * 3,
                                0.1,     0.5,     123456.789, 99999999999999.9,
                                999999999999999.9, 1.0000001, 1.00000001, 0.30000000000000004};
  for (int i = 0; i < 200000; ++i) {
    int64_t u = units(rng) >> (i % 40);
    values.push_back(static_cast<double>(u) / std::pow(10.0, places(rng)));
  }
  for (double v : values) {
    char expected[40];
    std::snprintf(expected, sizeof expected, "%.15G", v);
    ASSERT_EQ(FloatText(v), expected) << std::hexfloat << v;
  }
}

// Digit counts change at every power of ten.
TEST(CellText, WholeNumbersAtPowersOfTen) {
  double power = 1;
  for (int e = 0; e <= 15; ++e, power *= 10) {
    for (double v : {power - 1, power, -power, power + 1}) {
      char expected[40];
      std::snprintf(expected, sizeof expected, "%.15G", v);
      EXPECT_EQ(FloatText(v), expected) << v;
    }
  }
  for (int32_t v : {0, 9, 10, 99, 100, 999999999, 1000000000, INT32_MAX, INT32_MIN + 1, INT32_MIN})
    EXPECT_EQ(CellText(Variant::FromInteger(v)), std::to_string(v));
}

TEST(CellText, WideTextKeepsEveryCharacter) {
  EXPECT_EQ(CellTextW(Variant::FromWide(u"\u0416\u4E2D")), u"\u0416\u4E2D");
  EXPECT_EQ(CellTextW(Variant::FromAnsi("\x80")), u"\u20AC");
  EXPECT_EQ(CellTextW(Variant::FromDouble(2.25)), u"2.25");
}

TEST(CellText, FollowsTheLocale) {
  LocaleSettings german;
  german.decimalSeparator = ',';
  german.listSeparator = ';';
  german.dateSeparator = '.';
  german.shortDateFormat = "dd/MM/yyyy";
  german.longTimeFormat = "HH:mm:ss";
  LocaleScope scope(german);
  double d = 0;
  ASSERT_TRUE(EncodeDate(2024, 3, 5, d));
  EXPECT_EQ(CellText(Variant::FromDouble(1.5)), "1,5");
  EXPECT_EQ(CellText(Variant::FromDouble(-1234.25)), "-1234,25");
  EXPECT_EQ(CellText(Variant::FromDate(d + 0.75)), "05.03.2024 18:00:00");
  {
    // Literal characters, a 12-hour clock and a second change of locale.
    LocaleSettings iso = german;
    iso.shortDateFormat = "yyyy-MM-d";
    iso.longTimeFormat = "h.mm AM/PM";
    LocaleScope inner(iso);
    EXPECT_EQ(CellText(Variant::FromDate(d + 0.75)), "2024-03-5 6.00 PM");
  }
  EXPECT_EQ(CellText(Variant::FromDate(d)), "05.03.2024");
}

TEST(CellText, UsDefaultsComeBackWithTheScope) {
  double d = 0;
  ASSERT_TRUE(EncodeDate(2024, 12, 25, d));
  {
    LocaleSettings other;
    other.shortDateFormat = "d/M/yyyy";
    LocaleScope scope(other);
    EXPECT_EQ(CellText(Variant::FromDate(d + 0.5)), "25/12/2024 12:00:00 PM");
  }
  EXPECT_EQ(CellText(Variant::FromDate(d + 0.5)), "12/25/2024 12:00:00 PM");
  EXPECT_EQ(CellText(Variant::FromDate(d + 0.99)), "12/25/2024 11:45:36 PM");
}

TEST(CellText, DateArithmetic) {
  double d = 0;
  EXPECT_FALSE(EncodeDate(2023, 2, 29, d));
  EXPECT_TRUE(EncodeDate(2024, 2, 29, d));
  int y, m, day;
  ASSERT_TRUE(DecodeDate(d, y, m, day));
  EXPECT_EQ(y * 10000 + m * 100 + day, 20240229);
  ASSERT_TRUE(EncodeDate(1904, 1, 1, d));
  EXPECT_EQ(d, 1462);
  double t = 0;
  EXPECT_FALSE(EncodeTime(24, 0, 0, 0, t));
}

TEST(CellText, SharedTextsSurviveCopies) {
  SharedWideText shared(std::u16string_view(u"repeated"));
  Variant a = Variant::FromShared(shared);
  Variant b = a;
  Variant c = std::move(a);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(b.WideView(), u"repeated");
  EXPECT_EQ(c.WideView(), u"repeated");
  EXPECT_EQ(Variant::FromAnsi("").Type(), VarType::AnsiString);
}

}  // namespace
