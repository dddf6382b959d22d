// Workbook readers: TCustomMSExcel holds what the binary and the Open XML
// readers share (style tables, names, formulas, sheet list, shared strings,
// document properties); TMSExcel reads binary BIFF2-BIFF8 workbooks;
// TMSExcelX reads Open XML packages.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/QZI_Sum.h"
#include "formula/FormulaSource.h"
#include "model/SpreadSheetFile.h"
#include "readers/MacroProject.h"

namespace tabulon {

class TStorage;

enum TExcelVersion : uint8_t {
  evUnknown = 0,
  evExcel2 = 1,
  evExcel3 = 2,
  evExcel4 = 3,
  evExcel5 = 4,
  evExcel7 = 5,
  evExcel8 = 6,
  evExcel9 = 7,
  evExcel12 = 8,
  evExcel12Bin = 9,
};

// Font style bits.
enum : uint8_t { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };

struct TXLSFont {
  std::u16string Name;
  int32_t Size = 10;       // points
  uint8_t Style = 0;       // kFontBold | kFontItalic | ...
  int32_t Color = -1;      // colour index while loading, 0x00BBGGRR after
  uint8_t Charset = 0;
};

// One cell style (XF record); a cell's FormatIndex indexes CellStyles.
struct TXLSFormat {
  std::string FormatText;
  int32_t FormatStringIndex = -1;
  int32_t FontIndex = 0;   // as stored in the record
  bool IsDate = false;
  uint8_t HorzAlignment = 0;
  uint8_t VertAlignment = 0;
  int32_t FillColor = -1;
};

struct TXLSName {
  std::string NameText;          // 8-bit
  uint32_t Flags = 0;
  std::vector<uint8_t> Tokens;   // every token byte the record declares
  uint16_t TokenCount() const { return static_cast<uint16_t>(Tokens.size()); }
};

struct TXLSSharedFormula {
  bool OwnCell = true;
  int32_t Sheet = 0;
  uint16_t FirstRow = 0, LastRow = 0;
  uint8_t FirstColumn = 0, LastColumn = 0;
  std::vector<uint8_t> Tokens;
  std::string FormulaText;       // filled by readers that store text
  uint16_t TokenCount() const { return static_cast<uint16_t>(Tokens.size()); }
};

struct TXLSSheetEntry {
  std::u16string Name;
  uint32_t Offset = 0;           // stream offset of the sheet's BOF
};

// One EXTERNSHEET entry: which supporting workbook, which sheets.
struct TXLSExternSheet {
  uint16_t SupBook = 0;
  int32_t FirstSheet = -1;
  int32_t LastSheet = -1;
};

// A drawing object of a sheet: a picture of the picture store or the text
// of a note. Data holds the picture's bytes or the note's text.
struct TXLSSharedObject {
  virtual ~TXLSSharedObject() = default;
  int32_t ObjectId = 0;
  uint16_t ObjectType = 0;
  std::vector<uint8_t> Data;
  int32_t Sheet = -1;            // sheet being read when the object was met
};

struct TXLPictureSharedObject : TXLSSharedObject {};

struct TXLNoteSharedObject : TXLSSharedObject {
  uint16_t TextFlags[2] = {0, 0};  // option flags, rotation
  uint16_t TextLength = 0;
  uint16_t RunsLength = 0;
  std::vector<uint8_t> Runs;
};

using TXLSSharedObjects = std::vector<std::unique_ptr<TXLSSharedObject>>;

// Where an object sits: the cells it covers and the offsets within them.
struct TXLSObjectInSheet {
  std::string Author;
  uint16_t ShapeType = 0;
  TQZRange CellRange;
  TQZRange OffsetRange;
  int32_t SharedIndex = -1;
  int32_t Sheet = -1;
};

using TXLSObjectsInSheet = std::vector<TXLSObjectInSheet>;

using TQZIOnPasswordEvent =
    std::function<void(TCustomSpreadSheetFile& sender, std::string& password, bool& proceed)>;

class TCustomMSExcel : public TSpreadSheetFile, public TFormulaSource {
 public:
  TCustomMSExcel();
  ~TCustomMSExcel() override;

  TExcelVersion Version = evUnknown;
  std::string ProjectText;
  std::string MacroText;
  int32_t SheetIndex = -1;
  TQZISummaryInformation SummaryInformation;
  bool Encrypted = false;
  std::string Password;
  TQZIOnPasswordEvent OnPassword;
  double DateOffset = 0;
  uint64_t BytesConsumed = 0;
  int32_t MaxRowSeen = 0, MaxColumnSeen = 0;
  bool DimensionsSeen = false;
  int32_t DimLastRow = 0, DimLastColumn = 0;
  std::vector<uint32_t> Palette;  // custom colours from index 8 on
  uint16_t PaletteCount = 0;
  std::vector<TXLSFont> Fonts;
  std::vector<TXLSFormat> CellStyles;
  std::vector<std::u16string> FormatStrings;
  std::vector<TXLSName> Names;
  std::vector<TXLSSheetEntry> SheetNames;
  std::vector<SharedWideText> SharedStrings;
  TVBAProjectItems VBAItems;
  std::vector<TXLSSharedFormula> Formulas;
  std::vector<TXLSExternSheet> ExternSheets;
  bool HasExternSheets = false;
  TXLSSharedObjects SharedObjects;
  TXLSObjectsInSheet ObjectsInSheet;

  // Position in SharedObjects of the first object with the id, or -1.
  int32_t FindSharedObject(int32_t objectId) const;

  void PrepareLoad() override;
  virtual int32_t MaxRowCount() const { return 65536; }
  virtual int32_t MaxColumnCount() const { return 255; }

  bool RequestPassword();

  // Style lookups shared by both readers.
  void AddFormatString(int32_t index, const std::u16string& format);
  int32_t AddCellStyle(const TXLSFormat& style);
  uint32_t LookupColour(int32_t index) const;
  // Format string of a cell style index, or nullptr.
  const std::u16string* StyleFormatString(int32_t styleIndex) const;
  bool IsDateStyle(int32_t styleIndex) const;
  bool IsPercentStyle(int32_t styleIndex) const;
  // Font colours hold colour indexes while loading; this turns them into
  // colours at the end of a load.
  void ResolveFontColours();

  // TFormulaSource
  int NameCount() const override { return static_cast<int>(Names.size()); }
  std::string NameText(int index) const override;
  int SheetNameCount() const override { return static_cast<int>(SheetNames.size()); }
  std::u16string SheetNameAt(int index) const override;
  bool ResolveExternSheet(int index, int& firstSheet, int& lastSheet) const override;

 protected:
  enum StyleKind : uint8_t { skPlain = 0, skDate = 1, skPercent = 2 };
  // What a number in a cell of this style becomes; cached per style because
  // every numeric cell asks.
  StyleKind StyleKindOf(int32_t styleIndex) const {
    if (styleKindsValid_ && styleIndex >= 0 && static_cast<size_t>(styleIndex) < styleKinds_.size())
      return static_cast<StyleKind>(styleKinds_[static_cast<size_t>(styleIndex)]);
    return LookUpStyleKind(styleIndex);
  }
  static StyleKind FormatKind(const std::u16string* format);

 private:
  StyleKind LookUpStyleKind(int32_t styleIndex) const;

  mutable std::vector<uint8_t> styleKinds_;
  mutable bool styleKindsValid_ = false;
};

class TMSExcel : public TCustomMSExcel {
 public:
  TMSExcel();
  ~TMSExcel() override;

  uint32_t MaxRecordLength = 0;
  uint16_t BofBuild = 0, BofYear = 0;

  bool IsEncrypted() const override { return Encrypted; }
  void PrepareLoad() override;
  void LoadFromFile(const std::u16string& fileName) override;
  void ParseStream(TStream& stream) override;

  // Longest record data read: MaxRecordLength, else what the version allows.
  uint32_t MaxRecordLengthInForce() const;

  // View of one record's data with bounds-checked reads.
  struct Record;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;

  // Containers and the two record loops.
  void ReadStorage(const TStorage& storage);
  void ReadPlainStream(TStream& stream);
  void RunStorageRecordLoop();
  void RunPlainRecordLoop();
  bool ReadRecordData(uint16_t id, uint32_t length, uint8_t* buffer);
  bool TakeRecordData();
  void ReadContinue();
  void StepBack(uint64_t bytes);
  bool HandleRecord();
  bool HandleBof(bool plainPath);
  bool HandleEof();
  void HandleBundleHeader();

  // Text of the record being handled (or of the look-ahead buffer).
  std::u16string ReadRecordText(const Record& record, size_t position, size_t count,
                                bool eightBit) const;
  static void AppendRecordChars(const Record& record, size_t position, size_t byteCount,
                                uint8_t options, std::u16string& out);
  bool HasUnicodeBuild() const;

  // Workbook records.
  void HandleBoundSheet(const Record& r);
  void HandleExcel9File(const Record& r);
  void HandleFilePass(const Record& r);
  void HandleSst(const Record& r);
  void HandleFont(const Record& r);
  void HandleFormat(const Record& r);
  void HandleFormatBiff2(const Record& r);
  void HandleXf(const Record& r);
  void HandleXfBiff2(const Record& r);
  void HandleXfBiff3(const Record& r);
  void HandleXfBiff4(const Record& r);
  void HandlePalette(const Record& r);
  void HandleName(const Record& r);
  void HandleExternSheet(const Record& r);
  void HandleSupBook(const Record& r);
  void HandleObj(const Record& r);
  void HandleDateMode(const Record& r);
  void HandleMsoDrawing(const Record& r);
  void HandleTxo(const Record& r);

  // Sheet records.
  void HandleDimensions(const Record& r);
  void HandleRow(const Record& r);
  void HandleColInfo(const Record& r);
  void HandleColWidth(const Record& r);
  void HandleNumber(const Record& r);
  void HandleRk(const Record& r);
  void HandleMulRk(const Record& r);
  void HandleMulBlank(const Record& r);
  void HandleLabel(const Record& r);
  void HandleLabelSst(const Record& r);
  void HandleBoolErr(const Record& r);
  void HandleFormula(const Record& r);
  void HandleFormulaBiff2(const Record& r);
  void HandleFormulaString(const Record& r, int32_t styleIndex);
  void HandleBlankBiff2(const Record& r);
  void HandleIntegerBiff2(const Record& r);
  void HandleNumberBiff2(const Record& r);
  void HandleLabelBiff2(const Record& r);
  void HandleBoolErrBiff2(const Record& r);

  // Cell reporting.
  void ReportCell(const Record& r, int32_t columnOffset, int32_t styleIndex, int32_t attributeAt,
                  const Variant& value, TQZICellType cellType);
  void ReportNumber(const Record& r, int32_t columnOffset, int32_t styleIndex, double value);
  void ReportText(const Record& r, int32_t styleIndex, int32_t attributeAt, std::u16string& text);
};

// Open XML packages.
class TMSExcelX : public TCustomMSExcel {
 public:
  TMSExcelX();
  ~TMSExcelX() override;
  int32_t MaxRowCount() const override { return 1048575; }
  int32_t MaxColumnCount() const override { return 16384; }
  void LoadFromFile(const std::u16string& fileName) override;
  void ParseStream(TStream& stream) override;
};

}  // namespace tabulon
