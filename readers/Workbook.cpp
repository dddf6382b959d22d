// The reader base every workbook format shares: its tables, the built-in
// number formats, colour lookups and the style tests that decide whether a
// number is a date or a percentage.
#include "readers/Workbook.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>

#include "formula/FormulaText.h"
#include "model/CellText.h"
#include "platform/Threads.h"

namespace tabulon {

namespace {

// Colour indexes 0 to 64 without a PALETTE record (0x00BBGGRR).
constexpr uint32_t kColoursBeforeExcel7[65] = {
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000080,
    0x008000, 0x800000, 0x008080, 0x800080, 0x808000, 0xC0C0C0, 0x808080, 0xFF9999, 0x663399,
    0xCCFFFF, 0xFFFFCC, 0x660066, 0x8080FF, 0xCC6600, 0xFFCCCC, 0x800000, 0xFF00FF, 0x00FFFF,
    0xFFFF00, 0x800080, 0x000080, 0x808000, 0xFF0000, 0xFFCC00, 0xFFFFCC, 0xCCFFCC, 0x99FFFF,
    0xFFCC99, 0xCC99FF, 0xFF99CC, 0xE3E3E3, 0xFF6633, 0xCCCC33, 0x00CC99, 0x00CCFF, 0x0099FF,
    0x0066FF, 0x996666, 0x969696, 0x663300, 0x669933, 0x003300, 0x003333, 0x003399, 0x663399,
    0x993333, 0x333333, 0xFFFFFF, 0x639631, 0x003400, 0x003431, 0x003494, 0x633494, 0x943431,
    0x313431, 0xFFFFFF,
};
constexpr uint32_t kColoursFromExcel7[65] = {
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000400,
    0xFFFFFE, 0x0004FF, 0x00FF00, 0xFF0400, 0x00FFFF, 0xFF04FF, 0xFFFF00, 0x000484, 0x008600,
    0x840400, 0x008684, 0x840484, 0x848600, 0xC6C7C6, 0x848684, 0xFF9694, 0x633494, 0xC6FFFF,
    0xFFFFC6, 0x630463, 0x8486FF, 0xC66500, 0xFFC7C6, 0x840400, 0xFF04FF, 0x00FFFF, 0xFFFF00,
    0x840484, 0x000484, 0x848600, 0xFF0400, 0xFFC700, 0xFFFFC6, 0xC6FFC6, 0x94FFFF, 0xFFCF94,
    0xC696FF, 0xFF96C6, 0x94CFFF, 0xFF6531, 0xC6C731, 0x00C794, 0x00C7FF, 0x0096FF, 0x0065FF,
    0x946563, 0x949694, 0x633400, 0x639631, 0x003400, 0x003431, 0x003494, 0x633494, 0x943431,
    0x313431, 0xFFFFFF,
};

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

}  // namespace

std::string ErrorText(uint8_t code) {
  if (const char* text = CellErrorText(code)) return text;
  return "Unknown error code " + std::to_string(code);
}

double RkValue(uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

TCustomMSExcel::TCustomMSExcel() = default;
TCustomMSExcel::~TCustomMSExcel() = default;

// ---- sheets on demand --------------------------------------------------------

TCustomMSExcel::SheetDataMark TCustomMSExcel::MarkSheetData(int32_t sheet) const {
  SheetDataMark mark;
  mark.formulas = Formulas.size();
  mark.sharedFormulaTexts = SharedFormulaTexts.size();
  mark.sharedObjects = SharedObjects.size();
  mark.objectsInSheet = ObjectsInSheet.size();
  mark.damagedRecords = DamagedRecords;
  if (const TXLSSheetLayout* layout = Structure.Find(sheet)) {
    mark.hadLayout = true;
    mark.layout = *layout;
  }
  return mark;
}

void TCustomMSExcel::TakeBackSheetData(int32_t sheet, const SheetDataMark& mark, bool resetStore) {
  if (Formulas.size() > mark.formulas) Formulas.erase(Formulas.begin() + static_cast<std::ptrdiff_t>(mark.formulas), Formulas.end());
  if (SharedFormulaTexts.size() > mark.sharedFormulaTexts)
    SharedFormulaTexts.erase(SharedFormulaTexts.begin() + static_cast<std::ptrdiff_t>(mark.sharedFormulaTexts),
                             SharedFormulaTexts.end());
  if (SharedObjects.size() > mark.sharedObjects)
    SharedObjects.erase(SharedObjects.begin() + static_cast<std::ptrdiff_t>(mark.sharedObjects), SharedObjects.end());
  if (ObjectsInSheet.size() > mark.objectsInSheet)
    ObjectsInSheet.erase(ObjectsInSheet.begin() + static_cast<std::ptrdiff_t>(mark.objectsInSheet),
                         ObjectsInSheet.end());
  if (sheet >= 0 && static_cast<size_t>(sheet) < Structure.Layouts.size())
    Structure.Layouts[static_cast<size_t>(sheet)] = mark.hadLayout ? mark.layout : TXLSSheetLayout{};
  DamagedRecords = mark.damagedRecords;
  if (resetStore) {
    Sheets.ResetSheet(sheet);
    for (auto at = TextErrorCells.begin(); at != TextErrorCells.end();)
      at = (*at >> 36) == static_cast<uint32_t>(sheet) ? TextErrorCells.erase(at) : std::next(at);
  }
  ForgetSheetCaches();
}

void TCustomMSExcel::LoadSheetAtFirstUse(int32_t sheet) {
  ++sheetLoads_;
  // A reading that fails leaves the sheet empty and counts as one damaged
  // record: the workbook's other sheets and globals stand.
  const SheetDataMark mark = MarkSheetData(sheet);
  try {
    ReadSheetFromSource(sheet);
    if (sheet >= 0 && static_cast<size_t>(sheet) < Structure.Layouts.size())
      Structure.Layouts[static_cast<size_t>(sheet)].Finish();
  } catch (const std::exception&) {
    TakeBackSheetData(sheet, mark, true);
    DamagedRecords = mark.damagedRecords + 1;
  }
  ForgetSheetCaches();
}

void TCustomMSExcel::ReadSheetsLeftForLater() {
  for (int32_t i = 0; Sheets.PendingCount() != 0 && i < Sheets.Count(); ++i) {
    if (!Sheets.IsPending(i)) continue;
    Sheets.UnmarkPending(i);
    ReadSheetFromSource(i);
  }
  ForgetSheetCaches();
}

void TCustomMSExcel::RequireAllSheets() {
  if (SheetsOnDemand && Sheets.PendingCount() > 1 && ThreadCount() > 1) ReadSheetsApart();
  Sheets.RequireAll();
}

void TCustomMSExcel::ReadSheetsApart() {
  std::vector<int32_t> sheets;
  for (int32_t i = 0; i < Sheets.Count(); ++i)
    if (Sheets.IsPending(i)) sheets.push_back(i);
  if (sheets.size() < 2 || !CanReadSheetsApart(static_cast<int32_t>(sheets.size()))) return;
  const auto count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(ThreadCount()), sheets.size()));

  // What each reader read, by position in sheets; kept until all are done,
  // since the tables here grow in sheet order.
  struct Reading {
    TCustomMSExcel* reader = nullptr;
    SheetDataMark before, after;
  };
  std::vector<Reading> readings(sheets.size());
  std::vector<std::unique_ptr<TCustomMSExcel>> readers(static_cast<size_t>(count));
  std::atomic<size_t> next{0};
  auto work = [&](size_t slot) {
    try {
      readers[slot] = NewSheetReader(count);
      if (!readers[slot]) return;
      TCustomMSExcel& reader = *readers[slot];
      for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < sheets.size();) {
        Reading& reading = readings[k];
        reading.before = reader.MarkSheetData(sheets[k]);
        reader.RequireSheet(sheets[k]);
        reading.after = reader.MarkSheetData(sheets[k]);
        reading.reader = &reader;
      }
    } catch (...) {
      // A reader that could not be made, or a reading that ended other than
      // as damage: what it did not finish is read here below.
    }
  };
  {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count - 1));
    try {
      for (int32_t t = 1; t < count; ++t) threads.emplace_back(work, static_cast<size_t>(t));
    } catch (const std::system_error&) {
      // Fewer threads: the ones running and this one share the sheets.
    }
    work(0);
    for (std::thread& t : threads) t.join();
  }
  for (size_t k = 0; k < sheets.size(); ++k) {
    if (readings[k].reader)
      TakeSheetFrom(*readings[k].reader, sheets[k], readings[k].before, readings[k].after);
    else
      Sheets.Require(sheets[k]);
  }
  ForgetSheetCaches();
}

void TCustomMSExcel::TakeSheetFrom(TCustomMSExcel& other, int32_t sheet, const SheetDataMark& before,
                                   const SheetDataMark& after) {
  ++sheetLoads_;
  ++sheetsReadApart_;
  // Positions in the other reader's tables become positions in these.
  const auto textShift = static_cast<int32_t>(SharedFormulaTexts.size()) - static_cast<int32_t>(before.sharedFormulaTexts);
  for (size_t i = before.sharedFormulaTexts; i < after.sharedFormulaTexts; ++i)
    SharedFormulaTexts.push_back(std::move(other.SharedFormulaTexts[i]));
  for (size_t i = before.formulas; i < after.formulas; ++i) {
    TXLSSharedFormula& f = other.Formulas[i];
    if (f.SharedText >= static_cast<int32_t>(before.sharedFormulaTexts)) f.SharedText += textShift;
    Formulas.push_back(std::move(f));
  }
  const auto objectShift = static_cast<int32_t>(SharedObjects.size()) - static_cast<int32_t>(before.sharedObjects);
  for (size_t i = before.sharedObjects; i < after.sharedObjects; ++i)
    SharedObjects.push_back(std::move(other.SharedObjects[i]));
  for (size_t i = before.objectsInSheet; i < after.objectsInSheet; ++i) {
    TXLSObjectInSheet o = other.ObjectsInSheet[i];
    if (o.SharedIndex >= static_cast<int32_t>(before.sharedObjects)) o.SharedIndex += objectShift;
    ObjectsInSheet.push_back(std::move(o));
  }
  DamagedRecords += after.damagedRecords - before.damagedRecords;
  if (other.Structure.Find(sheet)) {
    const auto at = static_cast<size_t>(sheet);
    if (Structure.Layouts.size() <= at) Structure.Layouts.resize(at + 1);
    Structure.Layouts[at] = std::move(other.Structure.Layouts[at]);
  }
  for (const uint64_t key : other.TextErrorCells)
    if ((key >> 36) == static_cast<uint32_t>(sheet)) TextErrorCells.insert(key);
  Sheets.ExchangeSheet(sheet, other.Sheets);
}

bool TCustomMSExcel::ReadSheetCells(int32_t sheet, CellSink& sink, bool rowsPastGrid) {
  if (sheet < 0 || sheet >= Sheets.Count() || !CanReadSheetsFromSource()) return false;
  // A sheet left for later stays so: its mark is lifted only while the
  // reader writes what is not cells where it always does.
  const bool pending = Sheets.IsPending(sheet);
  if (pending) Sheets.ResetSheet(sheet);
  const SheetDataMark mark = MarkSheetData(sheet);
  struct Restore {
    TCustomMSExcel& reader;
    int32_t sheet;
    bool pending;
    const SheetDataMark& mark;
    TOnCellValue cells;
    TOnDimensions dimensions;
    TOnColumnWidth widths;
    TOnRowHeight heights;
    ~Restore() {
      reader.OnCellValue = cells;
      reader.OnDimensions = dimensions;
      reader.OnColumnWidth = widths;
      reader.OnRowHeight = heights;
      reader.TakeBackSheetData(sheet, mark, pending);
    }
  } restore{*this, sheet, pending, mark, OnCellValue, OnDimensions, OnColumnWidth, OnRowHeight};
  OnCellValue = TOnCellValue::BoundTo(sink);
  // Extents, widths and heights belong to the store, which this reading
  // leaves alone.
  OnDimensions = [](TCustomSpreadSheetFile&, int32_t, int32_t, int32_t, int32_t, int32_t) {};
  OnColumnWidth = [](TCustomSpreadSheetFile&, int32_t, int32_t, int32_t) {};
  OnRowHeight = [](TCustomSpreadSheetFile&, int32_t, int32_t, int32_t) {};
  Sheets.UnmarkPending(sheet);
  struct Remark {
    TSpreadSheets& sheets;
    int32_t sheet;
    bool pending;
    ~Remark() {
      if (pending) sheets.MarkPending(sheet);
    }
  } remark{Sheets, sheet, pending};
  struct PastGrid {
    bool& flag;
    ~PastGrid() { flag = false; }
  } pastGrid{RowsPastGrid};
  RowsPastGrid = rowsPastGrid;
  ReadSheetFromSource(sheet);
  return true;
}

void TCustomMSExcel::PrepareLoad() {
  TSpreadSheetFile::PrepareLoad();
  Sheets.SetSource(&sheetSource_);
  SharedStrings.clear();
  CellStyles.clear();
  FormatStrings.clear();
  Fonts.clear();
  SheetNames.clear();
  Names.clear();
  Formulas.clear();
  SharedFormulaTexts.clear();
  TextErrorCells.clear();
  ExternSheets.clear();
  HasExternSheets = false;
  SharedObjects.clear();
  ObjectsInSheet.clear();
  Structure.Clear();
  VBAItems.clear();
  SummaryInformation.Clear();
  ProjectText.clear();
  MacroText.clear();
  Palette.clear();
  PaletteCount = 0;
  DimensionsSeen = false;
  DimLastRow = DimLastColumn = 0;
  MaxRowSeen = MaxColumnSeen = 0;
  DamagedRecords = 0;
  SheetIndex = -1;
  EncryptionScheme.clear();
  passwordOffered_ = passwordAccepted_ = false;
  styleKindsValid_ = false;
}

namespace {

bool SameNameText(std::u16string_view a, std::u16string_view b) {
  // Names compare without regard to case; ASCII folding covers the
  // built-in names that sheets share.
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

std::u16string TCustomMSExcel::NameText(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= Names.size()) return {};
  const TXLSName& name = Names[static_cast<size_t>(index)];
  if (name.SheetIndex <= 0 || static_cast<size_t>(name.SheetIndex) > SheetNames.size())
    return name.NameText;
  bool shared = false;
  for (size_t i = 0; i < Names.size() && !shared; ++i)
    shared = i != static_cast<size_t>(index) && SameNameText(Names[i].NameText, name.NameText);
  if (!shared) return name.NameText;
  const std::u16string& sheet = SheetNames[static_cast<size_t>(name.SheetIndex) - 1].Name;
  return FormulaSheetPrefix(sheet, sheet) + u"!" + name.NameText;
}

TTokenLayout TCustomMSExcel::TokenLayout() const {
  switch (Version) {
    case evExcel2: return TTokenLayout::Biff2;
    case evExcel3: return TTokenLayout::Biff3;
    case evExcel4: return TTokenLayout::Biff4;
    case evExcel5:
    case evExcel7: return TTokenLayout::Biff5;
    case evExcel12Bin: return TTokenLayout::Xlsb;
    default: return TTokenLayout::Biff8;
  }
}

std::u16string TCustomMSExcel::SheetNameAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= SheetNames.size()) return {};
  return SheetNames[static_cast<size_t>(index)].Name;
}

namespace {

// Number formats 0 to 49 that files use without defining them.
const char16_t* const kBuiltInFormats[][2] = {
      {u"0", u"General"},
      {u"1", u"0"},
      {u"2", u"0.00"},
      {u"3", u"#,##0"},
      {u"4", u"#,##0.00"},
      {u"5", u"($#,##0_);($#,##0)"},
      {u"6", u"($#,##0_);[Red]($#,##0)"},
      {u"7", u"($#,##0.00_);($#,##0.00)"},
      {u"8", u"($#,##0.00_);[Red]($#,##0.00)"},
      {u"9", u"0%"},
      {u"10", u"0.00%"},
      {u"11", u"0.00E+00"},
      {u"12", u"# ?/?"},
      {u"13", u"# ?\?/??"},
      {u"14", u"m/d/yy"},
      {u"15", u"d-mmm-yy"},
      {u"16", u"d-mmm"},
      {u"17", u"mmm-yy"},
      {u"18", u"h:mm AM/PM"},
      {u"19", u"h:mm:ss AM/PM"},
      {u"20", u"h:mm"},
      {u"21", u"h:mm:ss"},
      {u"22", u"m/d/yy h:mm"},
      {u"37", u"(#,##0_);(#,##0)"},
      {u"38", u"(#,##0_);[Red](#,##0)"},
      {u"39", u"(#,##0.00_);(#,##0.00)"},
      {u"40", u"(#,##0.00_);[Red](#,##0.00)"},
      {u"41", u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
      {u"42", u"_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
      {u"43", u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
      {u"44", u"_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)"},
      {u"45", u"mm:ss"},
      {u"46", u"[h]:mm:ss"},
      {u"47", u"mm:ss.0"},
      {u"48", u"##0.0E+0"},
      {u"49", u"@"},
  };

int32_t BuiltInFormatId(const char16_t* digits) {
  int32_t index = 0;
  for (const char16_t* p = digits; *p; ++p) index = index * 10 + (*p - u'0');
  return index;
}

}  // namespace

std::u16string_view TCustomMSExcel::BuiltInFormatText(int32_t id) {
  for (const auto& f : kBuiltInFormats)
    if (BuiltInFormatId(f[0]) == id) return f[1];
  return {};
}

void TCustomMSExcel::AddBuiltInFormats() {
  for (const auto& f : kBuiltInFormats) {
    AddFormatString(BuiltInFormatId(f[0]), f[1]);
  }
}

void TCustomMSExcel::AddFormatString(int32_t index, const std::u16string& format) {
  if (index < 0) return;
  if (static_cast<size_t>(index) >= FormatStrings.size())
    FormatStrings.resize(static_cast<size_t>(index) + 1);
  FormatStrings[static_cast<size_t>(index)] = format;
  styleKindsValid_ = false;
}

int32_t TCustomMSExcel::AddCellStyle(const TXLSFormat& style) {
  CellStyles.push_back(style);
  styleKindsValid_ = false;
  return static_cast<int32_t>(CellStyles.size()) - 1;
}

uint32_t TCustomMSExcel::LookupColour(int32_t index) const {
  // A palette replaces the colours from index 8 on; the first eight are
  // fixed in every workbook.
  if (PaletteCount != 0 && index >= 8 && index - 8 < static_cast<int32_t>(PaletteCount) &&
      static_cast<size_t>(index - 8) < Palette.size())
    return Palette[static_cast<size_t>(index - 8)];
  if (index < 0 || index > 64) return 0;
  return Version < evExcel7 ? kColoursBeforeExcel7[index] : kColoursFromExcel7[index];
}

const std::u16string* TCustomMSExcel::StyleFormatString(int32_t styleIndex) const {
  if (styleIndex < 0) return nullptr;
  int32_t format = styleIndex;
  if (static_cast<size_t>(styleIndex) < CellStyles.size()) {
    format = CellStyles[static_cast<size_t>(styleIndex)].FormatStringIndex;
    if (format <= 0) return nullptr;
  }
  if (static_cast<size_t>(format) >= FormatStrings.size()) return nullptr;
  return &FormatStrings[static_cast<size_t>(format)];
}

TCustomMSExcel::StyleKind TCustomMSExcel::FormatKind(const std::u16string* format) {
  if (!format) return skPlain;
  std::u16string lower(*format);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (Contains(lower, u"dd") || Contains(lower, u"mm") || Contains(lower, u"yy")) return skDate;
  size_t percent = format->find(u'%');
  if (percent != std::u16string::npos &&
      (percent == 0 || ((*format)[percent - 1] != u'"' && (*format)[percent - 1] != u'\'')))
    return skPercent;
  return skPlain;
}

bool TCustomMSExcel::IsDateStyle(int32_t styleIndex) const {
  return FormatKind(StyleFormatString(styleIndex)) == skDate;
}

bool TCustomMSExcel::IsPercentStyle(int32_t styleIndex) const {
  return FormatKind(StyleFormatString(styleIndex)) == skPercent;
}

TCustomMSExcel::StyleKind TCustomMSExcel::LookUpStyleKind(int32_t styleIndex) const {
  if (!styleKindsValid_) {
    styleKinds_.resize(CellStyles.size());
    for (size_t i = 0; i < CellStyles.size(); ++i)
      styleKinds_[i] = FormatKind(StyleFormatString(static_cast<int32_t>(i)));
    styleKindsValid_ = true;
  }
  if (styleIndex >= 0 && static_cast<size_t>(styleIndex) < styleKinds_.size())
    return static_cast<StyleKind>(styleKinds_[static_cast<size_t>(styleIndex)]);
  return FormatKind(StyleFormatString(styleIndex));
}

// A binary XF's font index skips 4, which the format never uses; Open XML
// and .xlsb font ids count from 0.
const TXLSFont* TCustomMSExcel::FontOfStyle(int32_t fontIndex) const {
  int32_t position = fontIndex;
  if (Version < evExcel12 && fontIndex >= 4) position = fontIndex == 4 ? -1 : fontIndex - 1;
  return position >= 0 && static_cast<size_t>(position) < Fonts.size() ? &Fonts[static_cast<size_t>(position)]
                                                                        : nullptr;
}

void TCustomMSExcel::ResolveFontColours() {
  for (TXLSFont& font : Fonts) font.Color = static_cast<int32_t>(LookupColour(font.Color));
}

void TCustomMSExcel::ResolveFillColours() {
  for (TXLSFormat& style : CellStyles)
    if (style.FillColor >= 0) style.FillColor = static_cast<int32_t>(LookupColour(style.FillColor));
}

bool TCustomMSExcel::ResolveExternSheet(int index, int& firstSheet, int& lastSheet) const {
  if (!HasExternSheets) return false;
  firstSheet = lastSheet = -1;
  if (index < 0 || static_cast<size_t>(index) >= ExternSheets.size()) return true;
  const TXLSExternSheet& entry = ExternSheets[static_cast<size_t>(index)];
  const int64_t sheets = static_cast<int64_t>(SheetNames.size());
  if (entry.FirstSheet < 0 || entry.LastSheet < 0 || entry.FirstSheet >= sheets ||
      entry.LastSheet >= sheets)
    return true;
  firstSheet = entry.FirstSheet;
  lastSheet = entry.LastSheet;
  return true;
}

int32_t TCustomMSExcel::FindSharedObject(int32_t objectId) const {
  for (size_t i = 0; i < SharedObjects.size(); ++i)
    if (SharedObjects[i]->ObjectId == objectId) return static_cast<int32_t>(i);
  return -1;
}

namespace {

void WipeText(std::string& text) {
  WipeMemory(text.data(), text.size());
  text.clear();
}

}  // namespace

DecryptionResult TCustomMSExcel::RequestPassword(
    const std::function<DecryptionResult(std::string_view)>& check) {
  passwordOffered_ = passwordAccepted_ = false;
  DecryptionResult result = check(kDefaultPassword);
  if (result.Status != DecryptionStatus::WrongPassword) {
    passwordAccepted_ = result.Ok();
    WipeText(Password);
    return result;
  }
  // A working copy for the handler, wiped like the original.
  std::string password = Password;
  WipeText(Password);
  bool proceed = true;
  bool first = true;
  while (proceed) {
    if (!first) {
      if (OnPassword) OnPassword(*this, password, proceed);
      else proceed = false;
    }
    first = false;
    if (password.empty()) continue;
    passwordOffered_ = true;
    result = check(password);
    if (result.Status != DecryptionStatus::WrongPassword) break;
  }
  WipeText(password);
  passwordAccepted_ = result.Ok();
  return result;
}

void TCustomMSExcel::RefuseEncryption(const DecryptionResult& refusal) {
  // A description refused before any password was tried still counts one
  // the caller gave.
  const bool offered = passwordOffered_ || !Password.empty();
  WipeText(Password);
  if (!offered && !passwordAccepted_) throw EQZIUnknownEncryptionException();
  throw EQZIUnknownEncryptionException(refusal.Message);
}

}  // namespace tabulon
