// Sheet, cell and layout queries.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "library/XLSExport.h"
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

// The type code under which a stored value crosses the interface;
// XLS_VT_EMPTY for one that does not (Null, Empty).
uint16_t RangeKindOf(VarType type) {
  static constexpr uint16_t kKinds[] = {
      XLS_VT_EMPTY,  // Null
      XLS_VT_EMPTY,  // Empty
      XLS_VT_I4,     // Integer
      XLS_VT_R8,     // Double
      XLS_VT_DATE,   // Date
      XLS_VT_BOOL,   // Boolean
      XLS_VT_BSTR,   // AnsiString
      XLS_VT_BSTR,   // WideString
      XLS_VT_R8,     // Percent
  };
  static_assert(static_cast<size_t>(VarType::Percent) + 1 == std::size(kKinds));
  const auto index = static_cast<size_t>(type);
  return index < std::size(kKinds) ? kKinds[index] : uint16_t{XLS_VT_EMPTY};
}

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

// What XLSGetRangeBlock keeps between calls so that its room is reused:
// the numbers of the later groups, held aside until the first group's size
// places them, and the distinct texts' numbers. Reached through one call
// that is not inlined, so the hot loop holds the address instead of asking
// the thread-local storage for it again and again.
struct BlockScratch {
  std::vector<double> later[3];
  TextNumbers seen;
};

[[gnu::noinline]] BlockScratch& BlockScratchOfThisThread() {
  thread_local BlockScratch scratch;
  return scratch;
}

// Which group of an XLSRangeBlock's numbers a kind of value goes to; -1 for
// the kinds that are not numbers.
int NumberGroupOf(uint16_t kind) {
  switch (kind) {
    case XLS_VT_R8: return 0;
    case XLS_VT_DATE: return 1;
    case XLS_VT_I4: return 2;
    case XLS_VT_BOOL: return 3;
    default: return -1;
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

void XLSGetRangeValues(XLSHandle handle, int32_t sheet, const char* range, XLSVariant* values) {
  if (sheet < 0 || !range || !values) return;
  try {
    std::string r(range);
    size_t colon = r.find(':');
    if (colon == std::string::npos) return;
    auto parse = [](std::string half, int32_t& c, int32_t& rw) {
      for (char& ch : half)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      size_t i = 0;
      while (i < half.size() && half[i] >= 'A' && half[i] <= 'Z') ++i;
      // Letters end at the first non-letter; a leading '$' leaves none.
      c = ColumnIndexFromName(half.substr(0, i), 512);
      size_t j = i;
      int64_t number = 0;
      while (j < half.size() && half[j] >= '0' && half[j] <= '9' && number < 100000000) {
        number = number * 10 + (half[j] - '0');
        ++j;
      }
      rw = j > i ? static_cast<int32_t>(number - 1) : -1;
    };
    int32_t c1, r1, c2, r2;
    parse(r.substr(0, colon), c1, r1);
    parse(r.substr(colon + 1), c2, r2);
    if (!(r1 >= 0 && r1 <= r2 && c1 >= 0 && c1 <= c2)) return;
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return;
    TSpreadSheet& s = wb->Reader->Sheets.GetSheet(sheet);
    if (r2 > s.Cells.UsedRowCount - 1) r2 = s.Cells.UsedRowCount - 1;
    if (c2 > s.Cells.UsedColCount - 1) c2 = s.Cells.UsedColCount - 1;
    if ((values->vt & XLS_VT_ARRAY) == 0 || !values->value.parray) return;
    XLSSafeArray& rows = *values->value.parray;
    if (!rows.elements || rows.count <= 0) return;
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
    const TSpreadSheetCells& store = wb->Reader->Sheets.GetSheet(sheet).Cells;
    // The extent XLSGetRangeValues reads: nothing past the used rows and columns.
    const int64_t endRow = int64_t{firstRow} + rowCount, endCol = int64_t{firstCol} + colCount;
    const int64_t lastRow = std::min<int64_t>({endRow, store.UsedRowCount, store.Count()});
    const int64_t lastCol = std::min<int64_t>(endCol, store.UsedColCount);
    auto forEachCell = [&](auto&& visit) {
      for (int64_t r = firstRow; r < endRow; ++r) {
        const TSpreadSheetRow* row = r < lastRow ? store.FindRow(static_cast<int32_t>(r)) : nullptr;
        for (int64_t c = firstCol; c < endCol; ++c) {
          const TQZICell* cell = row && c < lastCol ? row->CellAt(static_cast<int32_t>(c)) : nullptr;
          visit(cell ? RangeKindOf(cell->Value.Type()) : uint16_t{XLS_VT_EMPTY}, cell);
        }
      }
    };
    // One walk over the cells. The numbers of the first group go straight to
    // their places; those of the later groups wait here, and every cell's
    // place counts within its group (or the texts) until the sizes are known.
    BlockScratch& scratch = BlockScratchOfThisThread();
    std::vector<double>(&later)[3] = scratch.later;
    for (auto& group : later) group.clear();
    int64_t firstGroupSize = 0;
    // Cells that share a stored text share its characters: the text goes out
    // once and the cells give its place.
    TextNumbers& seen = scratch.seen;
    seen.Clear();
    int64_t cell = 0;
    forEachCell([&](uint16_t kind, const TQZICell* stored) {
      int64_t place = 0;  // the empty value
      const int g = NumberGroupOf(kind);
      if (g == 0) {
        if (firstGroupSize < numberRoom) block->numbers[firstGroupSize] = stored->Value.AsDouble();
        place = firstGroupSize++;
      } else if (g > 0) {
        const Variant& v = stored->Value;
        std::vector<double>& group = later[g - 1];
        place = static_cast<int64_t>(group.size());
        group.push_back(kind == XLS_VT_I4     ? v.AsInteger()
                        : kind == XLS_VT_BOOL ? (v.AsBool() ? 1.0 : 0.0)
                                              : v.AsDouble());
      } else if (kind == XLS_VT_BSTR) {
        const Variant& v = stored->Value;
        const bool wide = v.Type() == VarType::WideString;
        const void* characters = wide ? static_cast<const void*>(v.WideView().data())
                                      : static_cast<const void*>(v.AnsiView().data());
        auto [number, isNew] = seen.Find(characters);
        place = number;
        if (isNew) {
          if (number < keyRoom) block->textKeys[number] = reinterpret_cast<uintptr_t>(characters);
          if (wide)
            putText(v.WideView(), [](char16_t ch) { return static_cast<uint16_t>(ch); });
          else
            putText(v.AnsiView(), [](char ch) {
              return static_cast<uint16_t>(AnsiCharToWide(static_cast<unsigned char>(ch)));
            });
        }
      }
      if (cell < cellRoom) {
        block->kinds[cell] = static_cast<uint8_t>(kind);
        block->places[cell] = static_cast<int32_t>(place);
      }
      ++cell;
    });
    // The groups in order after the empty value, then the texts.
    int64_t base[5] = {1, 1 + firstGroupSize};
    for (int g = 0; g < 3; ++g) {
      const std::vector<double>& group = later[g];
      const int64_t at = base[g + 1] - 1;  // numbers[] has no empty value
      for (size_t k = 0; k < group.size() && at + static_cast<int64_t>(k) < numberRoom; ++k)
        block->numbers[at + static_cast<int64_t>(k)] = group[k];
      base[g + 2] = base[g + 1] + static_cast<int64_t>(group.size());
    }
    const int64_t numberCount = base[4] - 1;
    // Kinds are random from cell to cell: a table, not a branch, per cell.
    int32_t shift[16] = {};
    for (uint16_t kind : {XLS_VT_R8, XLS_VT_DATE, XLS_VT_I4, XLS_VT_BOOL})
      shift[kind] = static_cast<int32_t>(base[NumberGroupOf(kind)]);
    shift[XLS_VT_BSTR] = static_cast<int32_t>(base[4]);
    for (int64_t i = 0, n = std::min(cell, cellRoom); i < n; ++i)
      block->places[i] += shift[block->kinds[i] & 15];
    for (auto& group : later)
      if (group.capacity() > (1u << 20)) std::vector<double>().swap(group);  // a huge block's room
    const int64_t textCount = seen.Count();
    if (units > INT32_MAX) return -1;
    block->cellCount = static_cast<int32_t>(cell);
    block->numberCount = static_cast<int32_t>(numberCount);
    block->textCount = static_cast<int32_t>(textCount);
    block->textUnits = static_cast<int32_t>(units);
    const bool fits = cell <= cellRoom && numberCount <= numberRoom && units <= textRoom &&
                      textCount <= keyRoom;
    return fits ? 1 : 0;
  } catch (...) {
    block->cellCount = block->numberCount = block->textCount = block->textUnits = 0;
    return -1;
  }
}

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
    const TSpreadSheetRow* r = s ? s->Cells.FindRow(row) : nullptr;
    return r ? r->RowHeight : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
