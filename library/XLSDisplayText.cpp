// Display text: a cell as the spreadsheet shows it, its style's number
// format applied. Each distinct format code of a workbook is parsed once, on
// first use, and every style keeps the place of its parsed format, so a cell
// costs a table look-up and the formatting itself; the text goes into one
// buffer per workbook that stops growing after the first cells.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "library/XLSExport.h"
#include "library/RowStream.h"
#include "library/XLSMain.h"
#include "model/NumberFormat.h"
#include "platform/CodePage.h"

namespace tabulon {

namespace {

constexpr int32_t kUnknown = -1;

// Writes c at p as UTF-8; returns the end.
char* PutUtf8(char* p, uint32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// UTF-16 as UTF-8, a lone surrogate as U+FFFD. With lineFeeds, CR LF
// becomes LF: the binary reader stores a cell's LF line breaks as CR LF.
// Room for the longest form is made first (three bytes a unit at most),
// then trimmed, so the loop writes through a pointer.
void AppendWideAsUtf8(std::string& out, std::u16string_view text, bool lineFeeds) {
  const size_t at = out.size();
  out.resize(at + 3 * text.size());
  char* p = out.data() + at;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80 && c != u'\r') {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    } else if (c == u'\r' && lineFeeds && i + 1 < text.size() && text[i + 1] == u'\n') {
      continue;
    }
    p = PutUtf8(p, c);
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

void AppendAnsiAsUtf8(std::string& out, std::string_view text, bool lineFeeds) {
  const size_t at = out.size();
  out.resize(at + 3 * text.size());
  char* p = out.data() + at;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && lineFeeds && i + 1 < text.size() && text[i + 1] == '\n') continue;
    p = PutUtf8(p, AnsiCharToWide(static_cast<unsigned char>(text[i])));
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace

struct TDisplayState {
  explicit TDisplayState(const TCustomMSExcel& reader)
      : Reader(reader),
        Date1904(reader.DateOffset != 0),
        LineFeeds(reader.Version <= evExcel9),
        // Slot 0 is General: cells without a style, and every format id
        // that names nothing.
        Formats(1) {}

  const TCustomMSExcel& Reader;
  const bool Date1904;
  const bool LineFeeds;
  std::vector<NumberFormat> Formats;
  std::vector<int32_t> SlotOfStyle;     // kUnknown until the style is first met
  std::vector<int32_t> SlotOfFormatId;  // kUnknown until the id is first met
  std::string Scratch;                  // a text cell's text before its format
  // The last cell rendered: callers ask for the length, then the text.
  bool Valid = false;
  int32_t Sheet = 0, Row = 0, Col = 0;
  std::string Text;
  int Color = NumberFormat::kNoColor;  // the colour its format gave it
  // The last block rendered, for the call that follows with a larger buffer.
  bool BlockValid = false;
  int32_t BlockSheet = 0, BlockRow = 0, BlockCol = 0, BlockRows = 0, BlockCols = 0;
  std::string Block;

  const NumberFormat& FormatOfStyle(int32_t style) {
    if (style < 0) return Formats[0];
    // A cell's index names a cell style; one past the styles names a format
    // id directly, as the style queries read it.
    const size_t styles = Reader.CellStyles.size();
    if (static_cast<size_t>(style) >= styles)
      return Formats[static_cast<size_t>(FormatSlot(style))];
    if (SlotOfStyle.size() != styles) SlotOfStyle.assign(styles, kUnknown);
    int32_t& slot = SlotOfStyle[static_cast<size_t>(style)];
    if (slot == kUnknown)
      slot = FormatSlot(Reader.CellStyles[static_cast<size_t>(style)].FormatStringIndex);
    return Formats[static_cast<size_t>(slot)];
  }

 private:
  int32_t FormatSlot(int32_t id) {
    // Both readers enter ids 0 to 49; an id past the table names nothing.
    if (id <= 0 || static_cast<size_t>(id) >= Reader.FormatStrings.size()) return 0;
    if (SlotOfFormatId.size() != Reader.FormatStrings.size())
      SlotOfFormatId.assign(Reader.FormatStrings.size(), kUnknown);
    int32_t& slot = SlotOfFormatId[static_cast<size_t>(id)];
    if (slot != kUnknown) return slot;
    const std::u16string& stored = Reader.FormatStrings[static_cast<size_t>(id)];
    // A built-in id keeps the reader's own text unless the file defined
    // it; that text is not always the one an en-US spreadsheet shows
    // (14 is m/d/yyyy there), so the engine's code stands in for it.
    if (id < 50 && (stored.empty() || stored == TCustomMSExcel::BuiltInFormatText(id)))
      slot = Parse(NumberFormat::BuiltInCode(id));
    else
      slot = Parse(Utf16ToUtf8(stored));
    return slot;
  }

  int32_t Parse(std::string_view code) {
    Formats.emplace_back(code);
    return static_cast<int32_t>(Formats.size()) - 1;
  }
};

namespace {

void AppendDisplayText(TDisplayState& state, const TQZICell& cell, std::string& out) {
  const Variant& value = cell.Value;
  switch (value.Type()) {
    case VarType::Null:
    case VarType::Empty: return;
    case VarType::Boolean: NumberFormat::AppendBoolean(out, value.AsBool()); return;
    case VarType::Integer:
      state.FormatOfStyle(cell.FormatIndex())
          .AppendNumber(out, value.AsInteger(), state.Date1904, &state.Color);
      return;
    case VarType::Double:
    case VarType::Percent:
      state.FormatOfStyle(cell.FormatIndex())
          .AppendNumber(out, value.AsDouble(), state.Date1904, &state.Color);
      return;
    case VarType::Date:
      // The store holds dates counted in the 1900 system; the format counts
      // in the workbook's own.
      state.FormatOfStyle(cell.FormatIndex())
          .AppendNumber(out, value.AsDouble() - state.Reader.DateOffset, state.Date1904,
                        &state.Color);
      return;
    case VarType::AnsiString:
    case VarType::WideString: {
      // An error value is its text, whatever the format says; so is a text
      // under a format without a text section.
      const NumberFormat& format = state.FormatOfStyle(cell.FormatIndex());
      const bool direct = cell.CellType() == ictUnknown || !format.HasTextSection();
      std::string& text = direct ? out : state.Scratch;
      if (!direct) text.clear();
      if (value.Type() == VarType::WideString)
        AppendWideAsUtf8(text, value.WideView(), state.LineFeeds);
      else
        AppendAnsiAsUtf8(text, value.AnsiView(), state.LineFeeds);
      if (!direct) format.AppendText(out, text, &state.Color);
      return;
    }
  }
}

TDisplayState& DisplayStateOf(TOpenWorkbook& wb) {
  if (!wb.Display) wb.Display = std::make_shared<TDisplayState>(*wb.Reader);
  return *wb.Display;
}

// The display text of a cell, rendered unless it is the one rendered last.
const std::string* DisplayTextOf(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  TOpenWorkbook* wb = sheet >= 0 ? FindOpenWorkbook(handle) : nullptr;
  if (!wb) return nullptr;
  TDisplayState& state = DisplayStateOf(*wb);
  if (state.Valid && state.Sheet == sheet && state.Row == row && state.Col == col) return &state.Text;
  state.Valid = false;
  state.Text.clear();
  state.Color = NumberFormat::kNoColor;
  try {
    if (const TQZICell* cell = wb->Reader->Sheets.GetSheet(sheet).Cells.GetCell(col, row))
      AppendDisplayText(state, *cell, state.Text);
  } catch (...) {
    state.Text = "#error#";
  }
  state.Sheet = sheet;
  state.Row = row;
  state.Col = col;
  state.Valid = true;
  return &state.Text;
}

// The spreadsheet's standard palette, entries 8 to 63 (0x00BBGGRR): what
// [Color1] to [Color56] name in a workbook that keeps its default colours.
constexpr uint32_t kStandardPalette[56] = {
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00,
    0x000080, 0x008000, 0x800000, 0x008080, 0x800080, 0x808000, 0xC0C0C0, 0x808080,
    0xFF9999, 0x663399, 0xCCFFFF, 0xFFFFCC, 0x660066, 0x8080FF, 0xCC6600, 0xFFCCCC,
    0x800000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x800080, 0x000080, 0x808000, 0xFF0000,
    0xFFCC00, 0xFFFFCC, 0xCCFFCC, 0x99FFFF, 0xFFCC99, 0xCC99FF, 0xFF99CC, 0x99CCFF,
    0xFF6633, 0xCCCC33, 0x00CC99, 0x00CCFF, 0x0099FF, 0x0066FF, 0x996666, 0x969696,
    0x663300, 0x669933, 0x003300, 0x003333, 0x003399, 0x663399, 0x993333, 0x333333,
};

// The colour a number format names, as 0x00BBGGRR: [Black] to [Cyan] are
// [Color1] to [Color8], and [ColorN] is palette entry N + 7, the workbook's
// own colour where it redefined that entry.
int32_t ColourOf(const TDisplayState& state) {
  const int n = state.Color;
  if (n < 1 || n > 56) return -1;
  const TCustomMSExcel& reader = state.Reader;
  if (reader.PaletteCount != 0 && n - 1 < static_cast<int>(reader.PaletteCount) &&
      static_cast<size_t>(n - 1) < reader.Palette.size())
    return static_cast<int32_t>(reader.Palette[static_cast<size_t>(n - 1)] & 0xFFFFFF);
  return static_cast<int32_t>(kStandardPalette[n - 1]);
}

// The display texts of a block into state.Block, each ended by a NUL (a
// text holding a NUL of its own is cut there, as a C string reads it).
void RenderBlock(TOpenWorkbook& wb, TDisplayState& state, int32_t sheet, int32_t firstRow,
                 int32_t firstCol, int32_t rows, int32_t cols) {
  state.BlockValid = false;
  state.Block.clear();
  const TSpreadSheetCells& cells = wb.Reader->Sheets.GetSheet(sheet).Cells;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const size_t start = state.Block.size();
      if (const TQZICell* cell = cells.GetCell(firstCol + c, firstRow + r)) {
        AppendDisplayText(state, *cell, state.Block);
        const size_t nul = state.Block.find('\0', start);
        if (nul != std::string::npos) state.Block.resize(nul);
      }
      state.Block += '\0';
    }
  }
  state.BlockSheet = sheet;
  state.BlockRow = firstRow;
  state.BlockCol = firstCol;
  state.BlockRows = rows;
  state.BlockCols = cols;
  state.BlockValid = true;
}

}  // namespace

std::shared_ptr<TDisplayState> NewDisplayState(const TCustomMSExcel& reader) {
  return std::make_shared<TDisplayState>(reader);
}

void AppendCellDisplayText(TDisplayState& state, const TQZICell& cell, std::string& out) {
  AppendDisplayText(state, cell, out);
}

}  // namespace tabulon

using namespace tabulon;

int32_t XLSGetRangeDisplayText(XLSHandle handle, int32_t sheet, int32_t firstRow,
                               int32_t firstCol, int32_t rowCount, int32_t colCount, char* buffer,
                               int32_t capacity) {
  try {
    if (sheet < 0 || firstRow < 0 || firstCol < 0 || rowCount < 0 || colCount < 0 ||
        capacity < 0 || (buffer == nullptr && capacity > 0) ||
        static_cast<int64_t>(rowCount) * colCount > INT32_MAX)
      return -1;
    // The sum of a position and a count must stay a position.
    if (static_cast<int64_t>(firstRow) + rowCount > INT32_MAX ||
        static_cast<int64_t>(firstCol) + colCount > INT32_MAX)
      return -1;
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return -1;
    TDisplayState& state = DisplayStateOf(*wb);
    if (!(state.BlockValid && state.BlockSheet == sheet && state.BlockRow == firstRow &&
          state.BlockCol == firstCol && state.BlockRows == rowCount && state.BlockCols == colCount))
      RenderBlock(*wb, state, sheet, firstRow, firstCol, rowCount, colCount);
    if (state.Block.size() > static_cast<size_t>(INT32_MAX)) return -1;
    const int32_t length = static_cast<int32_t>(state.Block.size());
    if (buffer != nullptr && length <= capacity) std::memcpy(buffer, state.Block.data(), state.Block.size());
    return length;
  } catch (...) {
    return -1;
  }
}

int32_t XLSGetCellDisplayColor(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  try {
    if (!DisplayTextOf(handle, sheet, row, col)) return -1;
    return ColourOf(*FindOpenWorkbook(handle)->Display);
  } catch (...) {
    return -1;
  }
}

int32_t XLSGetCellDisplayTextLength(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  try {
    const std::string* text = DisplayTextOf(handle, sheet, row, col);
    if (!text) return 0;
    return text->size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                          : static_cast<int32_t>(text->size());
  } catch (...) {
    return 7;  // "#error#"
  }
}

void XLSGetCellDisplayText(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                           int32_t maximum, char** text) {
  if (!text || !*text) return;
  try {
    const std::string* shown = DisplayTextOf(handle, sheet, row, col);
    std::string_view view = shown ? std::string_view(*shown) : std::string_view();
    // A cut text ends on a whole character.
    if (maximum >= 0 && view.size() > static_cast<size_t>(maximum)) {
      size_t end = static_cast<size_t>(maximum);
      while (end > 0 && (static_cast<unsigned char>(view[end]) & 0xC0) == 0x80) --end;
      view = view.substr(0, end);
    }
    CopyTextOut(text, maximum, view);
  } catch (...) {
    CopyTextOut(text, maximum, "#error#");
  }
}
