#include "formula/FormulaText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tabulon {

void OperandText::Prepend(std::u16string_view text) { head_.append(text.rbegin(), text.rend()); }

void OperandText::Append(std::u16string_view text) { tail_.append(text); }

std::u16string OperandText::Str() const {
  std::u16string text(head_.rbegin(), head_.rend());
  text += tail_;
  return text;
}

void OperandText::AppendOperand(const OperandText& other) {
  tail_.append(other.head_.rbegin(), other.head_.rend());
  tail_.append(other.tail_);
}

void OperandText::PrependOperand(const OperandText& other) {
  head_.append(other.tail_.rbegin(), other.tail_.rend());
  head_.append(other.head_);
}

OperandText OperandText::Join(OperandText left, std::u16string_view middle, OperandText right) {
  if (left.Size() >= right.Size()) {
    left.Append(middle);
    left.AppendOperand(right);
    return left;
  }
  right.Prepend(middle);
  right.PrependOperand(left);
  return right;
}

std::string FormulaNumberText(double value, char decimalSeparator) {
  // A stored constant is never infinite or NaN; a corrupt one reads as the
  // error a spreadsheet would give for it.
  if (!std::isfinite(value)) return "#NUM!";
  if (value == 0) return "0";

  // "%.14e" rounds to 15 significant digits and gives the exponent after
  // rounding (9.9999999999999999 becomes 1.00000000000000e+01).
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  std::string text;
  const char* p = buffer;
  if (*p == '-') {
    text += '-';
    ++p;
  }
  std::string digits;
  for (; *p != 'e' && *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent < -4 || exponent >= 15) {
    text += digits[0];
    if (digits.size() > 1) {
      text += decimalSeparator;
      text.append(digits, 1);
    }
    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "E%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return text + exponentText;
  }
  if (exponent < 0) {
    text += '0';
    text += decimalSeparator;
    text.append(static_cast<size_t>(-exponent - 1), '0');
    return text + digits;
  }
  const size_t integerDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    text += digits;
    text.append(integerDigits - digits.size(), '0');
    return text;
  }
  text.append(digits, 0, integerDigits);
  text += decimalSeparator;
  text.append(digits, integerDigits);
  return text;
}

std::string FormulaColumnLetters(long long number) {
  std::string letters;
  while (number > 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + (number - 1) % 26));
    number = (number - 1) / 26;
  }
  return letters;
}

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Characters beyond ASCII are letters or symbols; a spreadsheet accepts both
// bare in sheet names, so they count as letters here.
bool IsNameCharacter(char16_t c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == u'_' || c == u'.' || c >= 0x80;
}

size_t SkipDigits(std::u16string_view text, size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// "AB12": bare, it would read as a cell.
bool LooksLikeA1Cell(std::u16string_view name) {
  size_t letters = 0;
  while (letters < name.size() && IsAsciiLetter(name[letters])) ++letters;
  return letters >= 1 && letters <= 3 && letters < name.size() &&
         SkipDigits(name, letters) == name.size();
}

// "R", "C", "RC", "R2", "R1C1": bare, they would read as R1C1 references.
bool LooksLikeR1C1Cell(std::u16string_view name) {
  size_t at = 0;
  bool any = false;
  if (at < name.size() && (name[at] == u'R' || name[at] == u'r')) {
    at = SkipDigits(name, at + 1);
    any = true;
  }
  if (at < name.size() && (name[at] == u'C' || name[at] == u'c')) {
    at = SkipDigits(name, at + 1);
    any = true;
  }
  return any && at == name.size();
}

void AppendQuotable(std::u16string& out, std::u16string_view name) {
  for (char16_t c : name) {
    if (c == u'\'') out += u'\'';
    out += c;
  }
}

}  // namespace

bool SheetNameNeedsQuotes(std::u16string_view name) {
  if (name.empty() || IsDigit(name[0]) || name[0] == u'.') return true;
  for (char16_t c : name)
    if (!IsNameCharacter(c)) return true;
  return LooksLikeA1Cell(name) || LooksLikeR1C1Cell(name);
}

bool SheetNameNeedsQuotes(std::string_view name) {
  // Windows-1252 bytes above 0x7F are all beyond ASCII once widened.
  std::u16string wide(name.size(), u'\0');
  for (size_t i = 0; i < name.size(); ++i) wide[i] = static_cast<unsigned char>(name[i]);
  return SheetNameNeedsQuotes(std::u16string_view(wide));
}

std::u16string FormulaSheetPrefix(std::u16string_view first, std::u16string_view last) {
  const bool range = first != last;
  const bool quoted = SheetNameNeedsQuotes(first) || (range && SheetNameNeedsQuotes(last));
  std::u16string text;
  if (quoted) text += u'\'';
  AppendQuotable(text, first);
  if (range) {
    text += u':';
    AppendQuotable(text, last);
  }
  if (quoted) text += u'\'';
  return text;
}

}  // namespace tabulon
