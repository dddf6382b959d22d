// Numbers of the Open XML parts: the short-decimal route must give exactly
// what std::from_chars gives, bit for bit, and refuse what it refuses.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "readers/openxml/OpenXmlText.h"

using tabulon::openxml::ParseXmlNumber;

namespace {

// The reading every number went through before the short route: blanks
// trimmed, one leading '+' dropped, std::from_chars over the rest, finite
// values only.
bool Reference(std::string_view text, double& value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void ExpectSame(const std::string& text) {
  double expected = 0, got = 0;
  const bool expectedOk = Reference(text, expected);
  const bool gotOk = ParseXmlNumber(text, got);
  ASSERT_EQ(gotOk, expectedOk) << "'" << text << "'";
  if (expectedOk) {
    ASSERT_EQ(Bits(got), Bits(expected)) << "'" << text << "'";
  }
}

}  // namespace

TEST(ParseXmlNumber, WrittenFormsAsFromChars) {
  const char* const cases[] = {
      "0", "-0", "+0", "-0.0", "0.0", "00012", "1.", ".5", "-.5", "+.5", ".", "-", "+", "",
      "  42  ", "\t1.5\n", " + 1", "+-5", "--5", "++5", "1e5", "1E+05", "1e-05", "2.5e-3",
      "1e", "1e+", "e5", "1e22", "1e23", "1e-22", "1e-23", "123456789012345678",
      "1234567890123456789", "12345678901234567890", "9007199254740992", "9007199254740993",
      "9007199254740991.5", "0.1", "0.2", "0.3", "3.141592653589793", "2.2250738585072014e-308",
      "4.9406564584124654e-324", "5e-324", "2e-324", "1e-400", "1.7976931348623157e308", "1e309",
      "-1e309", "inf", "-inf", "nan", "infinity", "0x10", "1,5", "1.5.5", "1 5", "1e5.5",
      "0.000000000000000000000000001", "100000000000000000000000000000", "1e0000000000000000005",
      "0e999999", "215670.0166903865", "-958.3336535985869", "43.34943734051271", "0.3656",
      "38980", "1.0000000000000000000000000001", "123456789012345.678901234567890",
  };
  for (const char* text : cases) ExpectSame(text);
}

TEST(ParseXmlNumber, ManyNumbersAsFromChars) {
  std::mt19937_64 random(20270104);
  char buffer[64];
  for (int i = 0; i < 400000; ++i) {
    double v;
    switch (i % 4) {
      case 0: {  // any bit pattern: denormals, huge and tiny exponents
        const uint64_t bits = random();
        std::memcpy(&v, &bits, sizeof v);
        break;
      }
      case 1: v = std::uniform_real_distribution<double>(-1e6, 1e6)(random); break;
      case 2: v = static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))); break;
      default: v = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 90); break;
    }
    if (!std::isfinite(v)) continue;
    // Shortest, 17 and 15 significant digits, fixed with a few places,
    // and the same with blanks and a plus sign around.
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, v);
    ExpectSame(std::string(buffer, shortest.ptr));
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    ExpectSame(buffer);
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    ExpectSame(buffer);
    std::snprintf(buffer, sizeof buffer, " +%.*f ", static_cast<int>(i % 9), std::fmod(v, 1e12));
    ExpectSame(buffer);
    std::snprintf(buffer, sizeof buffer, "%.*E", static_cast<int>(i % 20), v);
    ExpectSame(buffer);
  }
}
