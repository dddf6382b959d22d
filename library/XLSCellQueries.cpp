// Sheet, cell and layout queries.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "library/XLSExport.h"
#include "library/RowStream.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"

using namespace tabulon;

namespace {

// Renders a cell into the cache, which held another cell.
TOpenWorkbook::CellTextCache& RenderCellText(TOpenWorkbook& wb, int32_t sheet, int32_t row,
                                             int32_t col) {
  TOpenWorkbook::CellTextCache& cache = wb.Cache;
  cache.valid = false;
  cache.isWide = false;
  cache.isFast = false;
  try {
    const TQZICell* cell = wb.Reader->Sheets.GetSheet(sheet).Cells.GetCell(col, row);
    const VarType type = cell ? cell->Value.Type() : VarType::Null;
    if (type == VarType::WideString) {
      cache.isWide = true;
      cache.wide = cell->Value.WideView();
    } else if (type == VarType::AnsiString) {
      cache.narrow = cell->Value.AnsiView();
    } else if (int n = cell ? FastCellText(cell->Value, cache.fast) : 0; n >= 0) {
      cache.narrow = std::string_view(cache.fast, static_cast<size_t>(n));
      cache.isFast = true;
    } else {
      cache.rendered.clear();
      AppendCellText(cache.rendered, cell->Value);
      cache.narrow = cache.rendered;
    }
  } catch (...) {
    cache.isWide = false;
    cache.rendered = "#error#";
    cache.narrow = cache.rendered;
  }
  cache.sheet = sheet;
  cache.row = row;
  cache.col = col;
  cache.valid = true;
  return cache;
}

// The text of a cell: the length query renders it, the text query that
// follows finds it here.
inline TOpenWorkbook::CellTextCache& CellTextOf(TOpenWorkbook& wb, int32_t sheet, int32_t row,
                                                int32_t col) {
  TOpenWorkbook::CellTextCache& cache = wb.Cache;
  if (cache.valid && cache.sheet == sheet && cache.row == row && cache.col == col) return cache;
  return RenderCellText(wb, sheet, row, col);
}

TSpreadSheet* SheetOf(XLSHandle handle, int32_t sheet) {
  if (sheet < 0) return nullptr;
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb) return nullptr;
  return &wb->Reader->Sheets.GetSheet(sheet);
}

// Calls visit(element) for every column element of a filled range, rows
// first, in the order of the caller's arrays.
template <typename Visit>
void ForEachRangeElement(XLSVariant* values, Visit&& visit) {
  if (!values || (values->vt & XLS_VT_ARRAY) == 0 || !values->value.parray) return;
  const XLSSafeArray& rows = *values->value.parray;
  if (!rows.elements || rows.count <= 0) return;
  for (int32_t r = 0; r < rows.count; ++r) {
    const XLSVariant& rowVar = rows.elements[r];
    if ((rowVar.vt & XLS_VT_ARRAY) == 0 || !rowVar.value.parray) continue;
    const XLSSafeArray& cols = *rowVar.value.parray;
    if (!cols.elements || cols.count <= 0) continue;
    for (int32_t c = 0; c < cols.count; ++c) visit(cols.elements[c]);
  }
}

// How a stored value of each type crosses the interface: its type code
// (for XLSGetRangeValues too), and in an XLSRangeBlock the group of numbers it joins (kNoGroup for a text or nothing) and
// how its payload reads as a number. Kinds are random from cell to cell, so
// the block is filled from this table rather than by branching on the kind.
constexpr uint8_t kNoGroup = 4;
enum : uint8_t { kAsDouble, kAsInteger, kAsBoolean };
struct BlockKind {
  uint8_t kind;
  uint8_t group;
  uint8_t as;
  uint8_t text;
};
constexpr BlockKind kBlockKinds[16] = {
    {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0},  // Null
    {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0},  // Empty
    {XLS_VT_I4, 2, kAsInteger, 0},           // Integer
    {XLS_VT_R8, 0, kAsDouble, 0},            // Double
    {XLS_VT_DATE, 1, kAsDouble, 0},          // Date
    {XLS_VT_BOOL, 3, kAsBoolean, 0},         // Boolean
    {XLS_VT_BSTR, kNoGroup, kAsDouble, 1},   // AnsiString
    {XLS_VT_BSTR, kNoGroup, kAsDouble, 1},   // WideString
    {XLS_VT_R8, 0, kAsDouble, 0},            // Percent
    // No type has a higher number; these keep any value of four bits safe.
    {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0}, {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0},
    {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0}, {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0},
    {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0}, {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0},
    {XLS_VT_EMPTY, kNoGroup, kAsDouble, 0},
};
static_assert(static_cast<size_t>(VarType::Percent) == 8, "the table follows VarType");

unsigned TypeIndex(VarType type) { return static_cast<unsigned>(type) & 15u; }
const BlockKind& BlockKindOf(const Variant& v) { return kBlockKinds[TypeIndex(v.Type())]; }

// The type code under which a stored value crosses the interface;
// XLS_VT_EMPTY for one that does not (Null, Empty).
uint16_t RangeKindOf(VarType type) { return kBlockKinds[TypeIndex(type)].kind; }

// Numbers for the distinct texts of one XLSGetRangeBlock call, by the
// address of their characters: open addressing, kept per thread so that its
// room is reused, and emptied by a new generation rather than a sweep, so
// that a one-cell call after a large one costs nothing.
class TextNumbers {
 public:
  void Clear() {
    count_ = 0;
    if (++generation_ == 0) {  // wrapped: stale slots could look current
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
  }
  size_t Count() const { return count_; }
  // The text's number, and whether it was new.
  std::pair<int32_t, bool> Find(const void* key) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(key) & mask;
    while (slots_[i].generation == generation_ && slots_[i].key != key) i = (i + 1) & mask;
    if (slots_[i].generation == generation_) return {slots_[i].number, false};
    slots_[i] = {key, static_cast<int32_t>(count_), generation_};
    return {static_cast<int32_t>(count_++), true};
  }

 private:
  struct Slot {
    const void* key = nullptr;
    int32_t number = 0;
    uint32_t generation = 0;
  };
  static size_t Hash(const void* key) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 3) * 0x9E3779B97F4A7C15ull >> 20);
  }
  void Grow() {
    std::vector<Slot> old(std::max<size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.generation != generation_) continue;
      size_t i = Hash(s.key) & mask;
      while (slots_[i].generation == generation_) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t generation_ = 0;
};

// What XLSGetRangeBlock keeps between calls so that its room is reused: the
// block's numbers (after a spare slot at 0 that takes what cells without a
// number write), its text cells and their positions, and the distinct
// texts' numbers. Reached through one call that is not inlined, so the hot
// loop holds the address instead of asking the thread-local storage for it
// again and again.
struct BlockScratch {
  std::vector<double> numbers;
  std::vector<const TQZICell*> textCells;
  std::vector<int32_t> textPositions;
  TextNumbers seen;
};

[[gnu::noinline]] BlockScratch& BlockScratchOfThisThread() {
  thread_local BlockScratch scratch;
  return scratch;
}

// Calls cell(position, stored cell) for each stored cell of the block and
// empty(position, count) for each run of positions without one, in block
// order; nothing past the used extent (lastRow, lastCol) counts as stored.
// A dense row's slots are walked directly, holes being Null cells.
template <typename Cell, typename Empty>
void ForEachBlockCell(const TSpreadSheetCells& store, int64_t firstRow, int64_t endRow,
                      int64_t firstCol, int64_t endCol, int64_t lastRow, int64_t lastCol,
                      Cell&& cell, Empty&& empty) {
  int64_t at = 0;
  const int64_t stop = std::min(endCol, lastCol);
  for (int64_t r = firstRow; r < endRow; ++r) {
    const TSpreadSheetRow* row = r < lastRow ? store.FindRow(static_cast<int32_t>(r)) : nullptr;
    int64_t c = firstCol;
    if (row) {
      const TSpreadSheetCols& cols = row->Cols;
      const TQZICell* slots = cols.DenseSlots();
      for (const int64_t dense = std::min<int64_t>(stop, cols.DenseCount()); c < dense; ++c)
        cell(at++, slots[c]);
      if (cols.IsSparse()) {
        for (; c < stop; ++c, ++at) {
          if (const TQZICell* stored = row->CellAt(static_cast<int32_t>(c))) cell(at, *stored);
          else empty(at, 1);
        }
      }
    }
    if (c < endCol) {
      empty(at, endCol - c);
      at += endCol - c;
    }
  }
}

size_t TextUnits(const uint16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

int32_t XLSGetSheetCount(XLSHandle handle) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  return wb ? wb->Reader->Sheets.Count() : 0;
}

int32_t XLSGetSheetIndexByName(XLSHandle handle, const char* name) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb || !name) return -1;
  try {
    return wb->Reader->Sheets.IndexOfSheetName(AnsiToWide(name));
  } catch (...) {
    return -1;
  }
}

int32_t XLSGetSheetIndexByNameW(XLSHandle handle, const uint16_t* name) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb || !name) return -1;
  try {
    return wb->Reader->Sheets.IndexOfSheetName(WideFromC(name));
  } catch (...) {
    return -1;
  }
}

int32_t XLSGetSheetNameLength(XLSHandle handle, int32_t sheet) {
  try {
    TSpreadSheet* s = SheetOf(handle, sheet);
    return s ? static_cast<int32_t>(s->SheetName.size()) : 0;
  } catch (...) {
    return 0;
  }
}

void XLSGetSheetInfo(XLSHandle handle, int32_t sheet, char** name, int32_t maximum,
                     int32_t* rowCount, int32_t* colCount) {
  try {
    TSpreadSheet* s = SheetOf(handle, sheet);
    if (!s) {
      CopyTextOut(name, maximum, "");
      return;
    }
    if (rowCount) *rowCount = s->Cells.ReportedRowCount();
    if (colCount) *colCount = s->Cells.ReportedColCount();
    CopyTextOut(name, maximum, WideToAnsi(s->SheetName));
  } catch (...) {
    CopyTextOut(name, maximum, "");
  }
}

void XLSGetSheetInfoW(XLSHandle handle, int32_t sheet, uint16_t** name, int32_t maximum,
                      int32_t* rowCount, int32_t* colCount) {
  try {
    TSpreadSheet* s = SheetOf(handle, sheet);
    if (!s) {
      CopyTextOut(name, maximum, u"");
      return;
    }
    if (rowCount) *rowCount = s->Cells.ReportedRowCount();
    if (colCount) *colCount = s->Cells.ReportedColCount();
    CopyTextOut(name, maximum, s->SheetName);
  } catch (...) {
    CopyTextOut(name, maximum, u"");
  }
}

int32_t XLSGetCellType(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  try {
    TSpreadSheet* s = SheetOf(handle, sheet);
    if (!s) return 0;
    const TQZICell* cell = s->Cells.GetCell(col, row);
    return cell ? cell->CellType() : 0;
  } catch (...) {
    return 0;
  }
}

void XLSGetCellValue(XLSHandle handle, int32_t sheet, int32_t row, int32_t col, int32_t maximum,
                     char** value) {
  TOpenWorkbook* wb = sheet >= 0 ? FindOpenWorkbook(handle) : nullptr;
  if (!wb) {
    CopyTextOut(value, maximum, "");
    return;
  }
  try {
    TOpenWorkbook::CellTextCache& c = CellTextOf(*wb, sheet, row, col);
    if (c.isWide) {
      if (!value || !*value) return;
      char* out = *value;
      const size_t end = maximum > 0 ? std::min(static_cast<size_t>(maximum), c.wide.size()) : 0;
      const char16_t* wide = c.wide.data();
      size_t n = 0;
      for (; n < end && wide[n] != u'\0'; ++n) out[n] = WideCharToAnsi(wide[n]);
      out[n] = '\0';
    } else if (c.isFast) {
      if (!value || !*value) return;
      const size_t n = maximum > 0 ? std::min(static_cast<size_t>(maximum), c.narrow.size()) : 0;
      std::memcpy(*value, c.narrow.data(), n);
      (*value)[n] = '\0';
    } else {
      CopyTextOut(value, maximum, c.narrow);
    }
  } catch (...) {
    CopyTextOut(value, maximum, "#error#");
  }
}

void XLSGetCellValueW(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                      int32_t maximum, uint16_t** value) {
  TOpenWorkbook* wb = sheet >= 0 ? FindOpenWorkbook(handle) : nullptr;
  if (!wb) {
    CopyTextOut(value, maximum, u"");
    return;
  }
  try {
    TOpenWorkbook::CellTextCache& c = CellTextOf(*wb, sheet, row, col);
    if (c.isWide) {
      CopyTextOut(value, maximum, c.wide);
    } else if (value && *value) {
      // Widening is one table lookup per byte, written straight out.
      uint16_t* out = *value;
      size_t limit = maximum > 0 ? static_cast<size_t>(maximum) : 0;
      size_t n = 0;
      while (n < limit && n < c.narrow.size() && c.narrow[n] != '\0') {
        out[n] = AnsiCharToWide(static_cast<unsigned char>(c.narrow[n]));
        ++n;
      }
      out[n] = 0;
    }
  } catch (...) {
    CopyTextOut(value, maximum, u"#error#");
  }
}

int32_t XLSGetCellValueLength(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  TOpenWorkbook* wb = sheet >= 0 ? FindOpenWorkbook(handle) : nullptr;
  if (!wb) return 0;
  try {
    TOpenWorkbook::CellTextCache& c = CellTextOf(*wb, sheet, row, col);
    return static_cast<int32_t>(c.isWide ? c.wide.size() : c.narrow.size());
  } catch (...) {
    return 7;  // "#error#"
  }
}

void XLSGetCellAttr(XLSHandle handle, int32_t sheet, int32_t row, int32_t col, char** format,
                    int32_t formatMaximum, char** fontName, int32_t fontNameMaximum,
                    uint8_t* fontStyle, int32_t* fontSize, int32_t* fontColor,
                    int32_t* fillColor, uint8_t* horzAlignment, uint8_t* vertAlignment) {
  if (sheet < 0) return;
  try {
    if (fillColor) *fillColor = 0xFFFFFF;
    if (horzAlignment) *horzAlignment = 0;
    if (vertAlignment) *vertAlignment = 0;
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return;
    TCustomMSExcel& reader = *wb->Reader;
    const TQZICell* cell = reader.Sheets.GetSheet(sheet).Cells.GetCell(col, row);
    if (!cell) return;
    int32_t f = cell->FormatIndex();
    if (f < 0) return;
    if (static_cast<size_t>(f) < reader.CellStyles.size()) {
      const TXLSFormat& style = reader.CellStyles[static_cast<size_t>(f)];
      if (fillColor) *fillColor = style.FillColor;
      if (horzAlignment) *horzAlignment = style.HorzAlignment;
      if (vertAlignment) *vertAlignment = style.VertAlignment;
      if (style.FormatStringIndex >= 0) f = style.FormatStringIndex;
      if (const TXLSFont* font = reader.FontOfStyle(style.FontIndex)) {
        if (fontStyle) *fontStyle = font->Style;
        if (fontSize) *fontSize = font->Size;
        if (fontColor) *fontColor = font->Color;
        CopyTextOut(fontName, fontNameMaximum, WideToAnsi(font->Name));
      }
    }
    std::string text;
    if (static_cast<size_t>(f) < reader.FormatStrings.size())
      text = WideToAnsi(reader.FormatStrings[static_cast<size_t>(f)]);
    CopyTextOut(format, formatMaximum, text);
  } catch (...) {
  }
}

// Every column the workbook's grid has (16,384 in package formats, 256 in
// binary ones) is reached; a range the call cannot fill says why in
// XLSGetLastError rather than leaving the array as it was without a word.
void XLSGetRangeValues(XLSHandle handle, int32_t sheet, const char* range, XLSVariant* values) {
  try {
    if (!range || !values) {
      SetLastError("The range or the array of values is missing.");
      return;
    }
    std::string r(range);
    const std::string quoted = "Range \"" + r + "\"";
    size_t colon = r.find(':');
    // Three letters reach past every grid; the grid's own end is checked
    // below, against the workbook.
    constexpr int32_t kLongestColumnName = 18278;  // ZZZ
    auto parse = [](std::string half, int32_t& c, int32_t& rw) {
      for (char& ch : half)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      size_t i = 0;
      while (i < half.size() && half[i] >= 'A' && half[i] <= 'Z') ++i;
      // Letters end at the first non-letter; a leading '$' leaves none.
      c = ColumnIndexFromName(half.substr(0, i), kLongestColumnName);
      size_t j = i;
      int64_t number = 0;
      while (j < half.size() && half[j] >= '0' && half[j] <= '9' && number < 100000000) {
        number = number * 10 + (half[j] - '0');
        ++j;
      }
      rw = j > i ? static_cast<int32_t>(number - 1) : -1;
    };
    int32_t c1 = -1, r1 = -1, c2 = -1, r2 = -1;
    if (colon != std::string::npos) {
      parse(r.substr(0, colon), c1, r1);
      parse(r.substr(colon + 1), c2, r2);
    }
    if (!(r1 >= 0 && r1 <= r2 && c1 >= 0 && c1 <= c2)) {
      SetLastError(quoted + " is not two cell references joined by a colon, the first above and left of the second.");
      return;
    }
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) {
      SetLastError("The workbook handle is not open.");
      return;
    }
    const int32_t columns = std::min(wb->Reader->MaxColumnCount() + 1, 16384);
    if (c2 >= columns) {
      SetLastError(quoted + " reaches past column " + ColumnNameFromNumber(columns) + ", the last the sheet can have.");
      return;
    }
    if (sheet < 0 || sheet >= wb->Reader->Sheets.Count()) {
      SetLastError("Sheet " + std::to_string(sheet) + " does not exist.");
      return;
    }
    if ((values->vt & XLS_VT_ARRAY) == 0 || !values->value.parray || !values->value.parray->elements ||
        values->value.parray->count <= 0) {
      SetLastError("The values are not an array of arrays.");
      return;
    }
    SetLastError({});
    TSpreadSheet& s = wb->Reader->Sheets.GetSheet(sheet);
    if (r2 > s.Cells.UsedRowCount - 1) r2 = s.Cells.UsedRowCount - 1;
    if (c2 > s.Cells.UsedColCount - 1) c2 = s.Cells.UsedColCount - 1;
    XLSSafeArray& rows = *values->value.parray;
    for (int32_t row = r1; row <= r2; ++row) {
      int64_t ri = static_cast<int64_t>(row) - rows.lowerBound;
      if (ri < 0 || ri >= rows.count) continue;
      XLSVariant& rowVar = rows.elements[ri];
      if ((rowVar.vt & XLS_VT_ARRAY) == 0 || !rowVar.value.parray) continue;
      XLSSafeArray& cols = *rowVar.value.parray;
      if (!cols.elements || cols.count <= 0) continue;
      for (int32_t col = c1; col <= c2; ++col) {
        const TQZICell* cell = s.Cells.GetCell(col, row);
        if (!cell) continue;
        int64_t ci = static_cast<int64_t>(col) - cols.lowerBound;
        if (ci < 0 || ci >= cols.count) continue;
        XLSVariant out{};
        const Variant& v = cell->Value;
        switch (RangeKindOf(v.Type())) {
          case XLS_VT_I4: out.vt = XLS_VT_I4; out.value.lVal = v.AsInteger(); break;
          case XLS_VT_R8: out.vt = XLS_VT_R8; out.value.dblVal = v.AsDouble(); break;
          case XLS_VT_DATE: out.vt = XLS_VT_DATE; out.value.date = v.AsDouble(); break;
          case XLS_VT_BOOL: out.vt = XLS_VT_BOOL; out.value.boolVal = v.AsBool() ? -1 : 0; break;
          case XLS_VT_BSTR: {
            std::u16string text = CellTextW(v);
            auto* bstr = static_cast<uint16_t*>(std::malloc((text.size() + 1) * sizeof(uint16_t)));
            if (!bstr) continue;
            for (size_t k = 0; k < text.size(); ++k) bstr[k] = text[k];
            bstr[text.size()] = 0;
            out.vt = XLS_VT_BSTR;
            out.value.bstrVal = bstr;
            break;
          }
          default: continue;
        }
        cols.elements[ci] = out;
      }
    }
  } catch (...) {
  }
}

void XLSFreeRangeValues(XLSVariant* values) {
  ForEachRangeElement(values, [](XLSVariant& v) {
    if (v.vt != XLS_VT_BSTR) return;
    std::free(v.value.bstrVal);
    v = XLSVariant{};
  });
}

int32_t XLSTakeRangeTexts(XLSVariant* values, uint16_t** buffer, int32_t maximum) {
  int64_t needed = 0;
  ForEachRangeElement(values, [&needed](XLSVariant& v) {
    if (v.vt == XLS_VT_BSTR) needed += static_cast<int64_t>(TextUnits(v.value.bstrVal)) + 1;
  });
  if (needed > INT32_MAX) return -1;
  if (!buffer || !*buffer || needed > maximum) return static_cast<int32_t>(needed);
  uint16_t* out = *buffer;
  ForEachRangeElement(values, [&out](XLSVariant& v) {
    if (v.vt != XLS_VT_BSTR) return;
    const size_t n = TextUnits(v.value.bstrVal);
    if (n) std::memcpy(out, v.value.bstrVal, n * sizeof(uint16_t));
    out[n] = 0;
    out += n + 1;
    std::free(v.value.bstrVal);
    v = XLSVariant{};
  });
  return static_cast<int32_t>(needed);
}

int32_t XLSGetRangeBlock(XLSHandle handle, int32_t sheet, int32_t firstRow, int32_t firstCol,
                         int32_t rowCount, int32_t colCount, XLSRangeBlock* block) {
  if (!block) return -1;
  block->cellCount = block->numberCount = block->textCount = block->textUnits = 0;
  const int64_t cellCount = static_cast<int64_t>(rowCount) * colCount;
  if (sheet < 0 || firstRow < 0 || firstCol < 0 || rowCount < 0 || colCount < 0 ||
      cellCount > INT32_MAX)
    return -1;
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb) return -1;
  try {
    return FillRangeBlock(wb->Reader->Sheets.GetSheet(sheet).Cells, firstRow, firstCol, rowCount,
                          colCount, block);
  } catch (...) {
    block->cellCount = block->numberCount = block->textCount = block->textUnits = 0;
    return -1;
  }
}

}  // extern "C"

int32_t tabulon::FillRangeBlock(const TSpreadSheetCells& store, int32_t firstRow, int32_t firstCol,
                                int32_t rowCount, int32_t colCount, XLSRangeBlock* block) {
  const int64_t cellCount = static_cast<int64_t>(rowCount) * colCount;
  // A NULL buffer or a negative capacity holds nothing; every write below is
  // checked against these, so a short buffer costs a second call, never memory.
  auto room = [](const void* buffer, int32_t capacity) -> int64_t {
    return buffer && capacity > 0 ? capacity : 0;
  };
  const int64_t cellRoom = std::min(room(block->kinds, block->cellCapacity),
                                    room(block->places, block->cellCapacity));
  const int64_t keyRoom = room(block->textKeys, block->cellCapacity);
  const int64_t numberRoom = room(block->numbers, block->numberCapacity);
  const int64_t textRoom = room(block->texts, block->textCapacity);
  int64_t units = 0;
  auto putText = [&](auto view, auto widen) {
    for (auto ch : view) {
      if (ch == 0) break;  // the NUL separates texts, so a text ends at its first one
      if (units < textRoom) block->texts[units] = widen(ch);
      ++units;
    }
    if (units < textRoom) block->texts[units] = 0;
    ++units;
  };
  try {
    // The extent XLSGetRangeValues reads: nothing past the used rows and columns.
    const int64_t endRow = int64_t{firstRow} + rowCount, endCol = int64_t{firstCol} + colCount;
    const int64_t lastRow = std::min<int64_t>({endRow, store.UsedRowCount, store.Count()});
    const int64_t lastCol = std::min<int64_t>(endCol, store.UsedColCount);
    auto walk = [&](auto&& cell, auto&& empty) {
      ForEachBlockCell(store, firstRow, endRow, firstCol, endCol, lastRow, lastCol, cell, empty);
    };
    // A first walk counts the types, which places every group of numbers
    // and the texts; the second then writes each value straight to its
    // place, with no branch on its kind.
    int64_t typeCounts[16] = {};
    walk([&](int64_t, const TQZICell& c) { ++typeCounts[TypeIndex(c.Value.Type())]; },
         [](int64_t, int64_t) {});
    int64_t groupSizes[kNoGroup + 1] = {}, textCells = 0;
    for (unsigned t = 0; t < 16; ++t) {
      groupSizes[kBlockKinds[t].group] += typeCounts[t];
      if (kBlockKinds[t].text) textCells += typeCounts[t];
    }
    // Each group's next place in the block's list of values; a cell without
    // a number writes to the spare slot 0 and leaves its place there.
    int64_t next[kNoGroup + 1] = {1};
    for (int g = 1; g < kNoGroup; ++g) next[g] = next[g - 1] + groupSizes[g - 1];
    next[kNoGroup] = 0;
    const int64_t numberCount = next[kNoGroup - 1] + groupSizes[kNoGroup - 1] - 1;
    BlockScratch& scratch = BlockScratchOfThisThread();
    scratch.numbers.resize(static_cast<size_t>(numberCount) + 1);
    scratch.textCells.resize(static_cast<size_t>(textCells) + 1);  // + 1: the last cell's write
    scratch.textPositions.resize(static_cast<size_t>(textCells) + 1);
    double* const numbers = scratch.numbers.data();
    const TQZICell** const texts = scratch.textCells.data();
    int32_t* const textPositions = scratch.textPositions.data();
    int64_t textsSeen = 0;
    walk(
        [&](int64_t at, const TQZICell& c) {
          const BlockKind& k = BlockKindOf(c.Value);
          const uint64_t bits = c.Value.PayloadBits();
          double asDouble;
          int32_t asInteger;
          uint8_t asBoolean;
          std::memcpy(&asDouble, &bits, sizeof asDouble);
          std::memcpy(&asInteger, &bits, sizeof asInteger);
          std::memcpy(&asBoolean, &bits, sizeof asBoolean);
          const double readings[3] = {asDouble, static_cast<double>(asInteger),
                                      asBoolean ? 1.0 : 0.0};
          const int64_t place = next[k.group];
          numbers[place] = readings[k.as];
          next[k.group] = place + (k.group != kNoGroup);
          if (at < cellRoom) {
            block->kinds[at] = k.kind;
            block->places[at] = static_cast<int32_t>(place);
          }
          texts[textsSeen] = &c;
          textPositions[textsSeen] = static_cast<int32_t>(at);
          textsSeen += k.text;
        },
        [&](int64_t at, int64_t count) {
          const int64_t fill = std::clamp<int64_t>(cellRoom - at, 0, count);
          if (fill == 0) return;
          std::memset(block->kinds + at, XLS_VT_EMPTY, static_cast<size_t>(fill));
          std::memset(block->places + at, 0, static_cast<size_t>(fill) * sizeof(int32_t));
        });
    if (numberRoom > 0 && numberCount > 0)
      std::memcpy(block->numbers, numbers + 1,
                  static_cast<size_t>(std::min(numberCount, numberRoom)) * sizeof(double));
    // The texts: cells that share a stored text share its characters, so the
    // text goes out once and the cells give its place, after the numbers.
    TextNumbers& seen = scratch.seen;
    seen.Clear();
    for (int64_t j = 0; j < textsSeen; ++j) {
      const Variant& v = texts[j]->Value;
      const bool wide = v.Type() == VarType::WideString;
      const void* characters = wide ? static_cast<const void*>(v.WideView().data())
                                    : static_cast<const void*>(v.AnsiView().data());
      auto [number, isNew] = seen.Find(characters);
      if (textPositions[j] < cellRoom)
        block->places[textPositions[j]] = static_cast<int32_t>(1 + numberCount + number);
      if (!isNew) continue;
      if (number < keyRoom) block->textKeys[number] = reinterpret_cast<uintptr_t>(characters);
      if (wide)
        putText(v.WideView(), [](char16_t ch) { return static_cast<uint16_t>(ch); });
      else
        putText(v.AnsiView(), [](char ch) {
          return static_cast<uint16_t>(AnsiCharToWide(static_cast<unsigned char>(ch)));
        });
    }
    // A huge block's room is not kept for the next call.
    if (scratch.numbers.capacity() > (1u << 20)) std::vector<double>().swap(scratch.numbers);
    if (scratch.textCells.capacity() > (1u << 20)) {
      std::vector<const TQZICell*>().swap(scratch.textCells);
      std::vector<int32_t>().swap(scratch.textPositions);
    }
    const int64_t textCount = seen.Count();
    if (units > INT32_MAX) return -1;
    block->cellCount = static_cast<int32_t>(cellCount);
    block->numberCount = static_cast<int32_t>(numberCount);
    block->textCount = static_cast<int32_t>(textCount);
    block->textUnits = static_cast<int32_t>(units);
    const bool fits = cellCount <= cellRoom && numberCount <= numberRoom && units <= textRoom &&
                      textCount <= keyRoom;
    return fits ? 1 : 0;
  } catch (...) {
    block->cellCount = block->numberCount = block->textCount = block->textUnits = 0;
    return -1;
  }
}

extern "C" {

int32_t XLSGetColumnWidth(XLSHandle handle, int32_t sheet, int32_t col) {
  try {
    TSpreadSheet* s = SheetOf(handle, sheet);
    if (!s || col < 0 || static_cast<size_t>(col) >= s->ColumnWidths.size()) return 0;
    return s->ColumnWidths[static_cast<size_t>(col)];
  } catch (...) {
    return 0;
  }
}

int32_t XLSGetRowHeight(XLSHandle handle, int32_t sheet, int32_t row) {
  try {
    TSpreadSheet* s = SheetOf(handle, sheet);
    if (!s || row < 0) return 0;
    const TSpreadSheetRow* r = s->Cells.FindRow(row);
    // A row that states no height has the sheet's default one.
    return r && r->RowHeight > 0 ? r->RowHeight : s->DefaultRowHeight;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
