#include "platform/Bytes.h"
#include "formula/FormulaDecoder.h"

#include <bit>
#include <initializer_list>
#include <utility>

#include "model/CellText.h"
#include "platform/CodePage.h"
#include "platform/Locale.h"

namespace tabulon {

namespace {


// Operator texts of the binary operator tokens 0x03 to 0x11; 0x10 (union)
// is the argument separator, filled in at decode time.
constexpr const char* kOperatorTexts[] = {"+", "-", "*", "/", "^", "&",   "<", "<=",
                                          "=", ">=", ">", "<>", " ", nullptr, ":"};
constexpr uint8_t kFirstOperator = 0x03;
constexpr uint8_t kUnionOperator = 0x10;

// The texts a cell shows for its error codes; unknown codes read empty.
const char* ErrorText(uint8_t code) {
  const char* text = CellErrorText(code);
  return text ? text : "";
}

// A 3-D reference whose sheet is deleted or in another workbook reads as a
// spreadsheet shows it: "#REF!A1", and "#REF!" alone for the error forms.
constexpr char kDeletedSheetPrefix[] = "#REF!";
// A sheet position past the sheet list, followed by the usual "!".
constexpr char kMissingSheetPrefix[] = "#REF!3D!!";

struct TokenHandlers {
  std::initializer_list<uint8_t> ids;
  TcxFormulaReader::Handler handler;
};

}  // namespace

TcxFormulaReader::TcxFormulaReader(const TFormulaSource& workbook) : workbook_(workbook) {
  const TokenHandlers table[] = {
      {{0x01}, &TcxFormulaReader::HandleExp},
      {{0x02}, &TcxFormulaReader::HandleTbl},
      {{0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11},
       &TcxFormulaReader::HandleBinaryOperator},
      {{0x12}, &TcxFormulaReader::HandleUplus},
      {{0x13}, &TcxFormulaReader::HandleUminus},
      {{0x14}, &TcxFormulaReader::HandlePercent},
      {{0x15}, &TcxFormulaReader::HandleParen},
      {{0x16}, &TcxFormulaReader::HandleMissArg},
      {{0x17}, &TcxFormulaReader::HandleStr},
      {{0x19}, &TcxFormulaReader::HandleAttr},
      {{0x1C}, &TcxFormulaReader::HandleErr},
      {{0x1D}, &TcxFormulaReader::HandleBool},
      {{0x1E}, &TcxFormulaReader::HandleInt},
      {{0x1F}, &TcxFormulaReader::HandleNum},
      {{0x21, 0x41, 0x61}, &TcxFormulaReader::HandleFunc},
      {{0x22, 0x42, 0x62}, &TcxFormulaReader::HandleFuncVar},
      {{0x23, 0x43, 0x63}, &TcxFormulaReader::HandleName},
      {{0x24, 0x44, 0x64}, &TcxFormulaReader::HandleRef},
      {{0x25, 0x45, 0x65}, &TcxFormulaReader::HandleArea},
      {{0x29, 0x2E, 0x2F, 0x66}, &TcxFormulaReader::HandleMem},
      {{0x2C, 0x4C, 0x6C}, &TcxFormulaReader::HandleRefN},
      {{0x2D, 0x6D}, &TcxFormulaReader::HandleAreaN},
      {{0x3A, 0x5A}, &TcxFormulaReader::HandleRef3d},
      {{0x3B}, &TcxFormulaReader::HandleArea3d},
      {{0x3C, 0x5C}, &TcxFormulaReader::HandleRefErr3d},
      {{0x3D}, &TcxFormulaReader::HandleAreaErr3d},
  };
  for (const TokenHandlers& entry : table)
    for (uint8_t id : entry.ids) RegisterToken(id, entry.handler);
}

void TcxFormulaReader::RegisterToken(uint8_t id, Handler handler) { handlers_[id] = handler; }

bool TcxFormulaReader::HandleToken(uint8_t id) {
  const Handler handler = handlers_[id];
  if (handler == nullptr) return false;
  (this->*handler)();
  return true;
}

std::string TcxFormulaReader::Decode(int baseColumn, int baseRow, const uint8_t* tokens,
                                     size_t count) {
  stack_.clear();
  baseColumn_ = baseColumn;
  baseRow_ = baseRow;
  tokens_ = tokens;
  count_ = tokens == nullptr ? 0 : count;
  position_ = 0;
  stop_ = unknownFunction_ = missingTokens_ = noText_ = false;
  separator_ = ArgumentSeparator();

  // Every token consumes at least its own byte and pushes at most one
  // operand, so both the loop and the stack are bounded by the count.
  while (position_ < count_ && !stop_ && !unknownFunction_) {
    currentToken_ = tokens_[position_++];
    if (!HandleToken(currentToken_)) Fail();
  }

  if (unknownFunction_) return kUnknownFunctionText;
  if (missingTokens_) return kMissingTokensText;
  if (noText_) return {};
  if (stack_.empty()) return kNotConstructedText;
  std::string text(1, '=');
  text += stack_.back().Str();
  return text;
}

const uint8_t* TcxFormulaReader::TakeOperand(size_t n) {
  if (n > count_ - position_) {
    Fail();
    return nullptr;
  }
  const uint8_t* operand = tokens_ + position_;
  position_ += n;
  return operand;
}

bool TcxFormulaReader::RequireOperands(size_t n) {
  if (stack_.size() >= n) return true;
  Fail();
  return false;
}

void TcxFormulaReader::Fail() {
  stop_ = true;
  missingTokens_ = true;
}

void TcxFormulaReader::Push(std::string text) { stack_.emplace_back(std::move(text)); }

void TcxFormulaReader::Push(OperandText text) { stack_.push_back(std::move(text)); }

OperandText TcxFormulaReader::Pop() {
  OperandText top = std::move(stack_.back());
  stack_.pop_back();
  return top;
}

// The formula text of a shared or array formula cell lives with the range's
// own record, so the cell itself has none. Anywhere else the token is out of
// place.
void TcxFormulaReader::HandleExp() {
  if (position_ == 1) {
    noText_ = true;
    stop_ = true;
  } else {
    Fail();
  }
}

void TcxFormulaReader::HandleTbl() { HandleExp(); }

void TcxFormulaReader::HandleBinaryOperator() {
  if (!RequireOperands(2)) return;
  OperandText right = Pop();
  OperandText left = Pop();
  const char* text = kOperatorTexts[currentToken_ - kFirstOperator];
  const std::string_view middle =
      currentToken_ == kUnionOperator ? std::string_view(&separator_, 1) : std::string_view(text);
  Push(OperandText::Join(std::move(left), middle, std::move(right)));
}

void TcxFormulaReader::HandleUplus() {}

void TcxFormulaReader::HandleUminus() {
  if (RequireOperands(1)) stack_.back().Prepend("-");
}

void TcxFormulaReader::HandlePercent() {
  if (RequireOperands(1)) stack_.back().Append("%");
}

void TcxFormulaReader::HandleParen() {
  if (!RequireOperands(1)) return;
  stack_.back().Prepend("(");
  stack_.back().Append(")");
}

void TcxFormulaReader::HandleMissArg() { Push(std::string("0")); }

void TcxFormulaReader::HandleStr() {
  const uint8_t* header = TakeOperand(2);
  if (header == nullptr) return;
  const size_t length = header[0];
  const bool wide = header[1] != 0;
  const uint8_t* characters = TakeOperand(wide ? 2 * length : length);
  if (characters == nullptr) return;

  std::string text = "\"";
  for (size_t i = 0; i < length; ++i) {
    const char c = wide ? WideCharToAnsi(static_cast<char16_t>(LoadU16(characters + 2 * i)))
                        : static_cast<char>(characters[i]);
    if (c == '"') text += '"';
    text += c;
  }
  text += '"';
  Push(std::move(text));
}

void TcxFormulaReader::HandleAttr() {
  const uint8_t* operand = TakeOperand(3);
  if (operand == nullptr) return;
  const uint8_t options = operand[0];
  if (options & 0x04) {
    // Choose: a jump table of n + 1 offsets follows.
    TakeOperand(2 * (static_cast<size_t>(LoadU16(operand + 1)) + 1));
  } else if (options & 0x10) {
    if (!RequireOperands(1)) return;
    stack_.back().Prepend("SUM(");
    stack_.back().Append(")");
  }
}

void TcxFormulaReader::HandleErr() {
  if (const uint8_t* operand = TakeOperand(1)) Push(std::string(ErrorText(operand[0])));
}

void TcxFormulaReader::HandleBool() {
  if (const uint8_t* operand = TakeOperand(1)) Push(std::string(operand[0] == 0 ? "False" : "True"));
}

void TcxFormulaReader::HandleInt() {
  if (const uint8_t* operand = TakeOperand(2)) Push(std::to_string(LoadU16(operand)));
}

void TcxFormulaReader::HandleNum() {
  if (const uint8_t* operand = TakeOperand(8))
    Push(FormulaNumberText(LoadF64(operand), CurrentLocale().decimalSeparator));
}

void TcxFormulaReader::HandleFunc() {
  const uint8_t* operand = TakeOperand(2);
  if (operand == nullptr) return;
  const TcxExcelFuncDefinition* function = FindExcelFunction(LoadU16(operand));
  if (function == nullptr) {
    unknownFunction_ = true;
    return;
  }
  PushCall(*function, function->argumentCount, {});
}

void TcxFormulaReader::HandleFuncVar() {
  const uint8_t* operand = TakeOperand(3);
  if (operand == nullptr) return;
  const size_t argumentCount = operand[0] & 0x7F;
  const uint16_t number = LoadU16(operand + 1) & 0x7FFF;
  const TcxExcelFuncDefinition* function = FindExcelFunction(number);
  if (function == nullptr) {
    unknownFunction_ = true;
    return;
  }
  // IF with the else branch left out is written with an explicit 0.
  std::string suffix;
  if (number == 1 && argumentCount == 2) {
    suffix += separator_;
    suffix += '0';
  }
  PushCall(*function, argumentCount, suffix);
}

void TcxFormulaReader::PushCall(const TcxExcelFuncDefinition& function, size_t argumentCount,
                                std::string_view suffix) {
  if (!RequireOperands(argumentCount)) return;
  const std::string_view separator(&separator_, 1);
  const size_t first = stack_.size() - argumentCount;
  OperandText call;
  for (size_t i = first; i < stack_.size(); ++i)
    call = i == first ? std::move(stack_[i])
                      : OperandText::Join(std::move(call), separator, std::move(stack_[i]));
  stack_.resize(first);
  call.Prepend("(");
  call.Prepend(function.name);
  call.Append(suffix);
  call.Append(")");
  Push(std::move(call));
}

void TcxFormulaReader::HandleName() {
  const uint8_t* operand = TakeOperand(4);
  if (operand == nullptr) return;
  // A name index past the list pushes nothing; the rest still decodes.
  const int index = static_cast<int>(LoadU16(operand)) - 1;
  if (index >= 0 && index < workbook_.NameCount()) Push(workbook_.NameText(index));
}

std::string TcxFormulaReader::CellReference(uint16_t row, uint16_t columnField,
                                            bool relativeToBase) const {
  const bool columnRelative = columnField & 0x4000;
  const bool rowRelative = columnField & 0x8000;
  long long column = columnField & 0xFF;
  long long rowIndex = row;
  // Offsets from a real cell wrap around the sheet's 256 columns and 65536
  // rows, as the spreadsheet applies them.
  if (relativeToBase && columnRelative) {
    column = static_cast<int8_t>(columnField & 0xFF) + static_cast<long long>(baseColumn_);
    if (baseColumn_ >= 0) column = (column % 256 + 256) % 256;
  }
  if (relativeToBase && rowRelative) {
    rowIndex = static_cast<int16_t>(row) + static_cast<long long>(baseRow_);
    if (baseRow_ >= 0) rowIndex = (rowIndex % 65536 + 65536) % 65536;
  }
  std::string text;
  if (!columnRelative) text += '$';
  text += FormulaColumnLetters(column + 1);
  if (!rowRelative) text += '$';
  text += std::to_string(rowIndex + 1);
  return text;
}

void TcxFormulaReader::HandleRef() {
  if (const uint8_t* operand = TakeOperand(4))
    Push(CellReference(LoadU16(operand), LoadU16(operand + 2), false));
}

void TcxFormulaReader::HandleArea() {
  if (const uint8_t* operand = TakeOperand(8))
    Push(CellReference(LoadU16(operand), LoadU16(operand + 4), false) + ":" +
         CellReference(LoadU16(operand + 2), LoadU16(operand + 6), false));
}

void TcxFormulaReader::HandleRefN() {
  if (const uint8_t* operand = TakeOperand(4))
    Push(CellReference(LoadU16(operand), LoadU16(operand + 2), true));
}

void TcxFormulaReader::HandleAreaN() {
  if (const uint8_t* operand = TakeOperand(8))
    Push(CellReference(LoadU16(operand), LoadU16(operand + 4), true) + ":" +
         CellReference(LoadU16(operand + 2), LoadU16(operand + 6), true));
}

// The sub-expression is skipped; a formula that needs one has no text here.
void TcxFormulaReader::HandleMem() {
  const uint8_t* operand = TakeOperand(2);
  if (operand == nullptr || TakeOperand(LoadU16(operand)) == nullptr) return;
  noText_ = true;
  Push(std::string("#<ptgMem>"));
}

std::string TcxFormulaReader::SheetPrefix(uint16_t externSheetIndex) const {
  int first = -1;
  int last = -1;
  if (!workbook_.ResolveExternSheet(externSheetIndex, first, last)) {
    // Without an EXTERNSHEET table the index is the sheet position itself.
    first = last = externSheetIndex;
  } else if (first < 0 || last < 0) {
    return kDeletedSheetPrefix;
  }
  const int sheetCount = workbook_.SheetNameCount();
  if (first < 0 || last < 0 || first >= sheetCount || last >= sheetCount)
    return kMissingSheetPrefix;
  return FormulaSheetPrefix(WideToAnsi(workbook_.SheetNameAt(first)),
                            WideToAnsi(workbook_.SheetNameAt(last))) +
         "!";
}

void TcxFormulaReader::HandleRef3d() {
  if (const uint8_t* operand = TakeOperand(6))
    Push(SheetPrefix(LoadU16(operand)) +
         CellReference(LoadU16(operand + 2), LoadU16(operand + 4), false));
}

void TcxFormulaReader::HandleArea3d() {
  if (const uint8_t* operand = TakeOperand(10))
    Push(SheetPrefix(LoadU16(operand)) +
         CellReference(LoadU16(operand + 2), LoadU16(operand + 6), false) + ":" +
         CellReference(LoadU16(operand + 4), LoadU16(operand + 8), false));
}

void TcxFormulaReader::HandleRefErr3d() {
  const uint8_t* operand = TakeOperand(6);
  if (operand == nullptr) return;
  std::string prefix = SheetPrefix(LoadU16(operand));
  Push(prefix == kDeletedSheetPrefix ? prefix : prefix + "#REF!");
}

void TcxFormulaReader::HandleAreaErr3d() {
  const uint8_t* operand = TakeOperand(10);
  if (operand == nullptr) return;
  std::string prefix = SheetPrefix(LoadU16(operand));
  Push(prefix == kDeletedSheetPrefix ? prefix : prefix + "#REF!");
}

std::string DecodeFormula(const TFormulaSource& workbook, const uint8_t* tokens, size_t count,
                          int baseColumn, int baseRow) {
  TcxFormulaReader reader(workbook);
  return reader.Decode(baseColumn, baseRow, tokens, count);
}

}  // namespace tabulon
