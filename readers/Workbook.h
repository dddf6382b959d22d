// What every workbook reader shares: TCustomMSExcel with its tables (style
// tables, names, formula entries, sheet list, shared strings, drawing objects,
// document properties) and the lookups over them. Nothing here is specific
// to one file format; the binary reader (biff/BiffReader.h) derives from it,
// and the two package readers (openxml/OpenXmlReader.h, xlsb/XlsbReader.h)
// through the package layer (package/PackageReader.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "codecs/SummaryInformation.h"
#include "codecs/crypto/Decryption.h"
#include "formula/FormulaSource.h"
#include "model/SpreadSheetFile.h"
#include "readers/MacroProject.h"
#include "readers/SheetStructure.h"

namespace tabulon {

// Texts of error codes in cells and formula results.
std::string ErrorText(uint8_t code);
// The value of an RK number (binary workbooks of both families store them).
double RkValue(uint32_t rk);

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
  bool WrapText = false;
};

struct TXLSName {
  std::u16string NameText;
  uint32_t Flags = 0;
  // The sheet a sheet-local name belongs to, counting from 1; 0 for a name
  // of the whole workbook.
  int32_t SheetIndex = 0;
  std::vector<uint8_t> Tokens;   // every token byte the record declares
  std::vector<uint8_t> Extra;    // what follows the tokens (array constant values)
  // The range as formula text, without "=", for readers that keep text
  // (Open XML); the named-range query prefers it to the tokens.
  std::u16string RangeText;
  uint16_t TokenCount() const { return static_cast<uint16_t>(Tokens.size()); }
};

struct TXLSSharedFormula {
  bool OwnCell = true;
  int32_t Sheet = 0;
  // Full positions: Open XML and .xlsb cells lie beyond the binary grid.
  int32_t FirstRow = 0, LastRow = 0;
  int32_t FirstColumn = 0, LastColumn = 0;
  std::vector<uint8_t> Tokens;
  std::vector<uint8_t> Extra;    // what follows the tokens (array constant values)
  std::string FormulaText;       // UTF-8, filled by readers that store text
  // A cell of a shared formula that readers keep as text: the entry of
  // SharedFormulaTexts whose text, moved from its first cell to this one,
  // is the cell's formula (-1: none).
  int32_t SharedText = -1;
  uint16_t TokenCount() const { return static_cast<uint16_t>(Tokens.size()); }
};

// The text of a shared formula as its first cell holds it: kept once, not
// once per cell, so that one long formula over a whole column costs its
// length once.
struct TXLSSharedFormulaText {
  int32_t Row = 0, Column = 0;
  std::string Text;  // UTF-8, "=..."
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
  // The password (UTF-8) to try after the default one. Wiped once a load
  // has used it: no password outlives the key derived from it.
  std::string Password;
  TQZIOnPasswordEvent OnPassword;
  // What the encrypted workbook says it is encrypted with ("RC4 CryptoAPI
  // 128-bit", "Agile AES-256/SHA-512"); empty for a workbook in the clear.
  std::string EncryptionScheme;
  double DateOffset = 0;
  // Cells that hold an error value but are typed as text, as the package
  // format's error cells are (ErrorCellKey): rare, so kept aside, for the
  // writers that write errors back as errors.
  std::unordered_set<uint64_t> TextErrorCells;
  static uint64_t ErrorCellKey(int32_t sheet, int32_t row, int32_t column) {
    return static_cast<uint64_t>(static_cast<uint32_t>(sheet)) << 36 |
           static_cast<uint64_t>(static_cast<uint32_t>(row) & 0x3FFFFF) << 14 |
           (static_cast<uint32_t>(column) & 0x3FFF);
  }
  uint64_t BytesConsumed = 0;
  // Records skipped as damaged while loading (cells outside the grid among
  // them); the load went on without them.
  int32_t DamagedRecords = 0;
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
  std::vector<TXLSSharedFormulaText> SharedFormulaTexts;
  // The formula text of an entry of a reader that keeps text (UTF-8,
  // "=..."): its own, or its shared formula's moved to its cell.
  virtual std::string StoredFormulaText(const TXLSSharedFormula& f) const { return f.FormulaText; }
  std::vector<TXLSExternSheet> ExternSheets;
  bool HasExternSheets = false;
  TXLSSharedObjects SharedObjects;
  TXLSObjectsInSheet ObjectsInSheet;
  // Merged ranges, links, comments, hidden rows and columns, panes and
  // the tab list.
  TXLSWorkbookStructure Structure;

  // Position in SharedObjects of the first object with the id, or -1.
  int32_t FindSharedObject(int32_t objectId) const;

  void PrepareLoad() override;

  // Sheets on demand. A reader that keeps its source readable reads the
  // workbook globals at open and leaves each sheet's data (cells, widths,
  // heights, formulas, structure) for the first access to it, which goes
  // through the store (TSpreadSheets::GetSheet and the index operator) or
  // through these two for what lives beside the store.
  // Off, every sheet is read at open as part of the load, and a failure in
  // one fails the load; on (the library's handles), a sheet whose reading
  // fails at first use is left empty and counts as one damaged record.
  bool SheetsOnDemand = false;
  void RequireSheet(int32_t sheet) { Sheets.Require(sheet); }
  // Every sheet not read yet, in sheet order; with more than one thread
  // (platform/Threads.h) and a reader that can give readers for other
  // threads (NewSheetReader), read side by side first and then stored
  // here in sheet order, as the reading one by one would store them.
  void RequireAllSheets();
  // Grows by one with every sheet read after open: what is built over the
  // workbook's formula entries builds again when it has changed.
  uint32_t SheetLoads() const { return sheetLoads_; }
  // How many sheets readers on other threads read for this one.
  uint32_t SheetsReadApart() const { return sheetsReadApart_; }

  // The seam for reading rows as they come: sheet's cells go to the sink
  // as the reader meets them, not into the store, and nothing of this
  // reading stays (no cells, formula entries, structure or damage counts;
  // a sheet left for later stays left for later). Uses the globals loaded
  // at open. False, with nothing sent, when the sheet is not one of the
  // workbook's or its source is no longer readable (a workbook read whole
  // at open). A failure while reading ends the call with the exception
  // after what was sent before it.
  // rowsPastGrid: rows after the grid's last row (which a database export
  // may write, though no spreadsheet program opens them) reach the sink
  // too, where the store's reading drops them.
  bool ReadSheetCells(int32_t sheet, CellSink& sink, bool rowsPastGrid = false);
  // Set while ReadSheetCells passes rows past the grid.
  bool RowsPastGrid = false;
  // The largest row and column index the format addresses.
  virtual int32_t MaxRowCount() const { return 65536; }
  virtual int32_t MaxColumnCount() const { return 255; }
  // The font a cell style's font index names, or nullptr.
  const TXLSFont* FontOfStyle(int32_t fontIndex) const;

  // Offers passwords to check, which answers as the decryptors do, until
  // one is accepted: the default password first, silently, then Password,
  // then whatever OnPassword hands back while it lets the request go on.
  // Returns the first success or the last refusal; Password is wiped
  // either way.
  DecryptionResult RequestPassword(const std::function<DecryptionResult(std::string_view)>& check);
  // Ends a load that RequestPassword (or the reading of the encryption's
  // description) refused, with EQZIUnknownEncryptionException. Without a
  // password from the caller, and none accepted, the message is the fixed
  // "Unknown encryption for data file."; otherwise the refusal's own.
  [[noreturn]] void RefuseEncryption(const DecryptionResult& refusal);
  // Enters the number formats 0 to 49 that binary files use without
  // defining them.
  void AddBuiltInFormats();
  // The text AddBuiltInFormats enters for an id, empty for an id it leaves
  // out: a format string equal to it was not defined by the file.
  static std::u16string_view BuiltInFormatText(int32_t id);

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
  // Binary cell styles hold their fill colour index while loading (-1: no
  // fill); this turns them into colours at the end of a load.
  void ResolveFillColours();

  // TFormulaSource
  int NameCount() const override { return static_cast<int>(Names.size()); }
  // A sheet-local name that shares its text with another name reads
  // "Sheet1!Print_Area"; every other name reads as stored.
  std::u16string NameText(int index) const override;
  int SheetNameCount() const override { return static_cast<int>(SheetNames.size()); }
  std::u16string SheetNameAt(int index) const override;
  bool ResolveExternSheet(int index, int& firstSheet, int& lastSheet) const override;
  TTokenLayout TokenLayout() const override;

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

  // For readers that keep their source: whether they still can read sheets
  // from it, and how one sheet (cells and everything else of it) is read
  // as sheet `sheet` with the globals already loaded. Per-sheet state of
  // the reading is set up by the reader there, not carried from another
  // sheet's reading.
  virtual bool CanReadSheetsFromSource() const { return false; }
  virtual void ReadSheetFromSource(int32_t) {}
  // A second reader of the same workbook for another thread, its globals
  // read again from the same source (shared, never changed), every sheet
  // left for later; its budget of reserve bytes is the store's divided by
  // `readers`. Called on that thread while this reader is not in use.
  // nullptr when this reader cannot give one (the default).
  virtual std::unique_ptr<TCustomMSExcel> NewSheetReader(int32_t /*readers*/) const { return nullptr; }
  // Whether the `sheets` not read yet may be read by such readers with the
  // same outcome as here one by one.
  virtual bool CanReadSheetsApart(int32_t /*sheets*/) const { return false; }
  // Caches that point into the formula entries, dropped after a sheet was
  // read or taken back.
  virtual void ForgetSheetCaches() {}
  // Leaves the sheet for its first use.
  void LeaveSheetForLater(int32_t sheet) { Sheets.MarkPending(sheet); }
  // Without SheetsOnDemand: the sheets left for later, read now in sheet
  // order, a failure ending the load as it always did.
  void ReadSheetsLeftForLater();
  // A number in a cell whose format is of this kind, as the cell holds it:
  // days for a date format (the date system applied), a percentage for a
  // percent format (the file's value; its text carries the sign).
  Variant NumberOfKind(double value, StyleKind kind, TQZICellType& cellType) const {
    switch (kind) {
      case skDate: cellType = ictDateTime; return Variant::FromDate(value + DateOffset);
      case skPercent: cellType = ictDecimal; return Variant::FromPercent(value);
      default: cellType = ictDecimal; return Variant::FromDouble(value);
    }
  }

 private:
  StyleKind LookUpStyleKind(int32_t styleIndex) const;

  // What the tables beside the store held before a sheet was read, so that
  // what the reading added can be taken back.
  struct SheetDataMark {
    size_t formulas = 0, sharedFormulaTexts = 0, sharedObjects = 0, objectsInSheet = 0;
    int32_t damagedRecords = 0;
    bool hadLayout = false;
    TXLSSheetLayout layout;
  };
  SheetDataMark MarkSheetData(int32_t sheet) const;
  // Takes back what reading the sheet added to the tables; the store's
  // sheet too when resetStore (it held nothing of the sheet before).
  void TakeBackSheetData(int32_t sheet, const SheetDataMark& mark, bool resetStore);
  void LoadSheetAtFirstUse(int32_t sheet);
  // RequireAllSheets side by side: what the other readers read is moved
  // here (TakeSheetFrom) in sheet order; a sheet no reader read is read
  // here.
  void ReadSheetsApart();
  void TakeSheetFrom(TCustomMSExcel& other, int32_t sheet, const SheetDataMark& before, const SheetDataMark& after);

  struct OnDemandSource final : SheetSource {
    explicit OnDemandSource(TCustomMSExcel& owner) : reader(owner) {}
    void LoadSheet(int32_t index) override { reader.LoadSheetAtFirstUse(index); }
    TCustomMSExcel& reader;
  };
  OnDemandSource sheetSource_{*this};
  uint32_t sheetLoads_ = 0;
  uint32_t sheetsReadApart_ = 0;

  mutable std::vector<uint8_t> styleKinds_;
  mutable bool styleKindsValid_ = false;
  // Of the last RequestPassword: whether the caller offered a password, and
  // whether one was accepted.
  bool passwordOffered_ = false, passwordAccepted_ = false;
};

}  // namespace tabulon
