// Formula decoder: turns the BIFF8 parsed-token form of a formula back into
// its A1 text ("=SUM(A1:B3)*2"). The token stream is evaluated in reverse
// Polish order over texts: operands push a text, operators and calls pop
// theirs and push the combination.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/FormulaSource.h"
#include "formula/FormulaText.h"

namespace tabulon {

// One known worksheet function.
struct TcxExcelFuncDefinition {
  uint16_t number;        // the BIFF function index
  const char* name;       // upper case, as written into the formula
  uint8_t argumentCount;  // used only by the fixed-argument call token
};

// The functions the decoder can write, in lookup order.
extern const std::array<TcxExcelFuncDefinition, 81> kExcelFunctions;

// The first table entry with the number, or nullptr.
const TcxExcelFuncDefinition* FindExcelFunction(uint16_t number);

// Result texts of decoding that did not produce a formula.
inline constexpr char kUnknownFunctionText[] = "Error: unknown function in formula";
inline constexpr char kMissingTokensText[] = "#Error: missing tokens in formula";
inline constexpr char kNotConstructedText[] = "#Error: formula can not be constructed";

class TcxFormulaReader {
 public:
  using Handler = void (TcxFormulaReader::*)();

  explicit TcxFormulaReader(const TFormulaSource& workbook);
  virtual ~TcxFormulaReader() = default;
  TcxFormulaReader(const TcxFormulaReader&) = delete;
  TcxFormulaReader& operator=(const TcxFormulaReader&) = delete;

  // False when no handler is registered for the token.
  virtual bool HandleToken(uint8_t id);
  // Bases of relative references (ptgRefN, ptgAreaN): -1 for cell formulas
  // and names, the asking cell for a shared-formula range. The tokens are
  // only read, within [0, count).
  virtual std::string Decode(int baseColumn, int baseRow, const uint8_t* tokens, size_t count);
  virtual void RegisterToken(uint8_t id, Handler handler);

 private:
  // Token handlers, one per token family, named after the token.
  void HandleExp();
  void HandleTbl();
  void HandleBinaryOperator();
  void HandleUplus();
  void HandleUminus();
  void HandlePercent();
  void HandleParen();
  void HandleMissArg();
  void HandleStr();
  void HandleAttr();
  void HandleErr();
  void HandleBool();
  void HandleInt();
  void HandleNum();
  void HandleFunc();
  void HandleFuncVar();
  void HandleName();
  void HandleRef();
  void HandleArea();
  void HandleMem();
  void HandleRefN();
  void HandleAreaN();
  void HandleRef3d();
  void HandleArea3d();
  void HandleRefErr3d();
  void HandleAreaErr3d();

  // The next n operand bytes, or nullptr (and decoding stops) when the
  // token block ends before them.
  const uint8_t* TakeOperand(size_t n);
  // False (and decoding stops) when the stack holds fewer than n operands.
  bool RequireOperands(size_t n);
  void Push(std::string text);
  void Push(OperandText text);
  OperandText Pop();
  // Stops as for a token without handler: the stream is malformed.
  void Fail();

  void PushCall(const TcxExcelFuncDefinition& function, size_t argumentCount,
                std::string_view suffix);
  std::string CellReference(uint16_t row, uint16_t columnField, bool relativeToBase) const;
  // The sheet text of a 3-D reference with its "!", or "#REF!" for a sheet
  // that is gone or lives in another workbook.
  std::string SheetPrefix(uint16_t externSheetIndex) const;

  int baseColumn_ = -1;
  bool stop_ = false;
  size_t position_ = 0;
  const TFormulaSource& workbook_;
  int baseRow_ = -1;
  std::vector<OperandText> stack_;
  uint8_t currentToken_ = 0;
  const uint8_t* tokens_ = nullptr;
  size_t count_ = 0;
  std::array<Handler, 256> handlers_{};
  bool unknownFunction_ = false;

  bool missingTokens_ = false;
  // A shared or array formula cell (first token ptgExp or ptgTbl) or a
  // formula with memory tokens: it has no text of its own.
  bool noText_ = false;
  char separator_ = ',';
};

// Decodes BIFF8 formula tokens to "=..." text (8-bit, Windows-1252). baseColumn/baseRow are the
// bases of relative references (ptgRefN/ptgAreaN): -1 for cell formulas and names, the asking
// cell's column/row for a shared-formula range.
std::string DecodeFormula(const TFormulaSource& workbook, const uint8_t* tokens, size_t count,
                          int baseColumn = -1, int baseRow = -1);

}  // namespace tabulon
