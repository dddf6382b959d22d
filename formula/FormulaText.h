// Text pieces of formula decoding: the operand text type of the decoder's
// stack and the small conversions that write numbers, cells and sheet names.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tabulon {

// One operand of the decoder's stack. Text grows at both ends (a parenthesis,
// a unary minus, a function name in front), so the front part is kept
// reversed; a join copies the shorter side into the longer. Decoding then
// costs O(n log n) in the token count whatever order the tokens come in, where
// plain strings would be quadratic on deeply nested input.
class OperandText {
 public:
  OperandText() = default;
  explicit OperandText(std::u16string text) : tail_(std::move(text)) {}

  size_t Size() const { return head_.size() + tail_.size(); }
  void Prepend(std::u16string_view text);
  void Append(std::u16string_view text);
  std::u16string Str() const;

  // left + middle + right.
  static OperandText Join(OperandText left, std::u16string_view middle, OperandText right);

 private:
  void AppendOperand(const OperandText& other);
  void PrependOperand(const OperandText& other);

  std::u16string head_;  // reversed
  std::u16string tail_;
};

// A number constant in the general form of cell texts: up to 15 significant
// digits, exponent form (1E+20, 1E-05) below 1E-4 and from 1E+15, with the
// given decimal separator.
std::string FormulaNumberText(double value, char decimalSeparator);

// Column letters of a 1-based column number (1 A, 27 AA); empty below 1.
std::string FormulaColumnLetters(long long number);

// A sheet name or sheet range ready to stand before "!": quoted (apostrophes
// doubled) when formula syntax could not read it bare.
std::u16string FormulaSheetPrefix(std::u16string_view first, std::u16string_view last);
bool SheetNameNeedsQuotes(std::u16string_view name);
// The same for 8-bit (Windows-1252) names.
bool SheetNameNeedsQuotes(std::string_view name);

}  // namespace tabulon
