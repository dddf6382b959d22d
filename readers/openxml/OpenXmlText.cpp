#include "readers/openxml/OpenXmlText.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "codecs/XmlScanner.h"
#include "model/TextUtils.h"
#include "platform/Exceptions.h"

namespace tabulon::openxml {

bool ParseWhole(std::string_view text, int64_t maximum, int64_t& value) {
  size_t i = 0, n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  while (n > i && IsSpace(text[n - 1])) --n;
  if (i == n) return false;
  int64_t v = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > maximum) return false;
  }
  value = v;
  return true;
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Eight ASCII digits at p, or false.
inline bool EightDigits(const char* p, uint64_t& value) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if ((((v + 0x4646464646464646) | (v - 0x3030303030303030)) & 0x8080808080808080) != 0) return false;
  // Pairs, then fours, then the eight (the first byte is the first digit).
  v -= 0x3030303030303030;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
      32;
  value = static_cast<uint32_t>(v);
  return true;
}

// Digits at p onto mantissa; how many.
inline int AppendDigits(const char*& p, const char* end, uint64_t& mantissa) {
  const char* const from = p;
  uint64_t eight;
  // Past 19 digits the caller gives up, so a third round of eight is moot.
  for (int round = 0; round < 2 && end - p >= 8 && EightDigits(p, eight); ++round, p += 8)
    mantissa = mantissa * 100000000 + eight;
  for (; p != end && static_cast<unsigned>(*p - '0') < 10; ++p)
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  return static_cast<int>(p - from);
}

// Most numbers in a sheet have at most 15 or 16 digits and a short
// exponent: a mantissa below 2^53 and a power of ten a double holds
// exactly make one multiplication or division, which IEEE arithmetic
// rounds correctly, so the result is the one from_chars gives. False (the
// caller asks from_chars) for anything else.
bool ParseShortDecimal(const char* p, const char* end, double& value) {
  const bool negative = *p == '-';
  if (negative) ++p;
  // Leading zeros count for nothing; only the digits after them can make
  // the mantissa too long.
  const char* const start = p;
  while (p != end && *p == '0') ++p;
  bool any = p != start;
  uint64_t mantissa = 0;
  int digits = AppendDigits(p, end, mantissa), exponent = 0;
  any = any || digits > 0;
  if (p != end && *p == '.') {
    ++p;
    const char* const fraction = p;
    if (digits == 0)
      while (p != end && *p == '0') ++p;
    const int zeros = static_cast<int>(p - fraction);
    const int more = AppendDigits(p, end, mantissa);
    digits += more;
    exponent = -(zeros + more);
    any = any || zeros + more > 0;
  }
  if (!any || digits > 19) return false;
  if (p != end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    bool negativeExponent = false;
    if (p != end && (*p == '-' || *p == '+')) negativeExponent = *p++ == '-';
    if (p == end) return false;
    int written = 0;
    for (; p != end; ++p) {
      if (static_cast<unsigned>(*p - '0') >= 10 || written > 1000) return false;
      written = written * 10 + (*p - '0');
    }
    exponent += negativeExponent ? -written : written;
  }
  if (mantissa > (uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
  double v = static_cast<double>(mantissa);
  v = exponent < 0 ? v / kExactPowersOfTen[-exponent] : v * kExactPowersOfTen[exponent];
  value = negative ? -v : v;
  return true;
}

}  // namespace

bool ParseXmlNumber(std::string_view text, double& value) {
  size_t i = 0, n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  while (n > i && IsSpace(text[n - 1])) --n;
  if (i < n && text[i] == '+') ++i;
  if (i == n) return false;
  const char* const begin = text.data() + i;
  const char* const end = text.data() + n;
  if (ParseShortDecimal(begin, end, value)) return true;
  auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && std::isfinite(value);
}

}  // namespace tabulon::openxml

namespace tabulon::openxml {

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The unit of a run _xHHHH_ at text[i], or -1.
int32_t EscapeAt(const std::u16string& text, size_t i) {
  if (i + 7 > text.size() || text[i + 1] != u'x' || text[i + 6] != u'_') return -1;
  int32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int digit = HexDigit(text[i + k]);
    if (digit < 0) return -1;
    unit = unit << 4 | digit;
  }
  return unit;
}

}  // namespace

void DecodeStringEscapes(std::u16string& text) {
  size_t i = text.find(u'_');
  if (i == std::u16string::npos) return;
  size_t out = i;
  while (i < text.size()) {
    const int32_t unit = text[i] == u'_' ? EscapeAt(text, i) : -1;
    if (unit >= 0) {
      text[out++] = static_cast<char16_t>(unit);
      i += 7;
    } else {
      text[out++] = text[i++];
    }
  }
  text.resize(out);
}

void RequireReadableEncoding(std::string_view document, std::string_view part) {
  const std::string encoding = UnreadableXmlEncoding(document);
  if (!encoding.empty())
    throw EQZIFileFormatException("Unsupported encoding \"" + encoding + "\" in the part \"" + std::string(part) +
                                  "\".");
}

}  // namespace tabulon::openxml
