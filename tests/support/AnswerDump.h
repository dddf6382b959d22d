// Every answer the C interface gives about a workbook, as text: the
// workbook's own (DumpWorkbook) and one sheet's (DumpSheet), so that two
// handles, or two builds, can be compared answer by answer. Uses tabulon.h
// alone. Cells are dumped up to a cap per sheet, enough for every fixture.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tabulon.h"

namespace tabulon::testing {

namespace dump_detail {

inline void Put(std::string& out, const char* label, int64_t value) {
  out += label;
  out += '=';
  out += std::to_string(value);
  out += ' ';
}

inline void PutText(std::string& out, const char* label, const std::string& text) {
  out += label;
  out += "=[";
  out += text;
  out += "] ";
}

inline void PutWide(std::string& out, const char* label, const std::vector<uint16_t>& text) {
  out += label;
  out += "=[";
  for (uint16_t unit : text) {
    if (unit < 0x80 && unit != ']') {
      out += static_cast<char>(unit);
    } else {
      out += "\\u";
      out += std::to_string(unit);
      out += ';';
    }
  }
  out += "] ";
}

// A buffer of maximum + 1 units handed out as the interface wants it.
template <class Unit>
struct Buffer {
  explicit Buffer(int32_t maximum) : units(static_cast<size_t>(std::max(maximum, 0)) + 1, 0), at(units.data()) {}
  std::vector<Unit> units;
  Unit* at;
  int32_t Maximum() const { return static_cast<int32_t>(units.size()) - 1; }
  std::string Narrow() const { return std::string(units.data(), units.data() + Length()); }
  std::vector<uint16_t> Wide() const { return std::vector<uint16_t>(units.data(), units.data() + Length()); }
  size_t Length() const {
    size_t n = 0;
    while (n < units.size() && units[n] != 0) ++n;
    return n;
  }
};

constexpr int32_t kTextRoom = 4096;
constexpr int64_t kCellCap = 40000;

}  // namespace dump_detail

inline std::string DumpWorkbook(XLSHandle h) {
  using namespace dump_detail;
  std::string out;
  Put(out, "version", XLSGetVersion(h));
  PutText(out, "type", XLSGetFileType(h));
  Put(out, "encrypted", XLSIsEncrypted(h));
  Put(out, "sheets", XLSGetSheetCount(h));
  out += '\n';
  const int32_t names = XLSGetNamedRangeCount(h);
  for (int32_t i = 0; i < names; ++i) {
    int32_t nameLength = 0, valueLength = 0;
    XLSGetNamedRangeLength(h, i, &nameLength, &valueLength);
    Buffer<uint16_t> name(kTextRoom), value(kTextRoom);
    XLSGetNamedRangeInfo_W(h, i, &name.at, name.Maximum(), &value.at, value.Maximum());
    Buffer<char> narrowName(kTextRoom), narrowValue(kTextRoom);
    XLSGetNamedRangeInfo(h, i, &narrowName.at, narrowName.Maximum(), &narrowValue.at, narrowValue.Maximum());
    Put(out, "name", i);
    Put(out, "lengths", int64_t{nameLength} * 100000 + valueLength);
    PutWide(out, "text", name.Wide());
    PutWide(out, "value", value.Wide());
    PutText(out, "narrow", narrowName.Narrow() + "|" + narrowValue.Narrow());
    out += '\n';
  }
  Buffer<char> summary(XLSGetSummaryInformationLength(h));
  XLSGetSummaryInformation(h, &summary.at, summary.Maximum());
  PutText(out, "summary", summary.Narrow());
  out += '\n';
  const int32_t tabs = XLSGetBookSheetCount(h);
  for (int32_t i = 0; i < tabs; ++i) {
    int32_t kind = -9, visibility = -9, sheet = -9;
    Buffer<uint16_t> name(kTextRoom);
    const int32_t got = XLSGetBookSheetInfoW(h, i, &kind, &visibility, &sheet, &name.at, name.Maximum());
    Put(out, "tab", i);
    Put(out, "got", got);
    Put(out, "kind", kind);
    Put(out, "visibility", visibility);
    Put(out, "sheet", sheet);
    PutWide(out, "name", name.Wide());
    out += '\n';
  }
  return out;
}

inline std::string DumpSheet(XLSHandle h, int32_t sheet) {
  using namespace dump_detail;
  std::string out;
  int32_t rows = -1, cols = -1;
  Buffer<uint16_t> name(kTextRoom);
  XLSGetSheetInfoW(h, sheet, &name.at, name.Maximum(), &rows, &cols);
  Put(out, "sheet", sheet);
  PutWide(out, "name", name.Wide());
  Put(out, "nameLength", XLSGetSheetNameLength(h, sheet));
  Put(out, "rows", rows);
  Put(out, "cols", cols);
  Put(out, "visibility", XLSGetSheetVisibility(h, sheet));
  int32_t frozenRows = -9, frozenCols = -9;
  Put(out, "frozen", XLSGetFrozenPanes(h, sheet, &frozenRows, &frozenCols));
  Put(out, "frozenRows", frozenRows);
  Put(out, "frozenCols", frozenCols);
  out += '\n';
  int64_t cells = 0;
  for (int32_t r = 0; r < rows && cells < kCellCap; ++r) {
    for (int32_t c = 0; c < cols && cells < kCellCap; ++c, ++cells) {
      const int32_t type = XLSGetCellType(h, sheet, r, c);
      const int32_t length = XLSGetCellValueLength(h, sheet, r, c);
      const bool formula = XLSIsCellFormula(h, sheet, r, c) != 0;
      if (type == 0 && length == 0 && !formula) continue;
      Put(out, "r", r);
      Put(out, "c", c);
      Put(out, "type", type);
      Put(out, "length", length);
      Buffer<char> value(length + 8);
      XLSGetCellValue(h, sheet, r, c, value.Maximum(), &value.at);
      PutText(out, "value", value.Narrow());
      Buffer<uint16_t> wide(length + 8);
      XLSGetCellValueW(h, sheet, r, c, wide.Maximum(), &wide.at);
      PutWide(out, "wide", wide.Wide());
      Buffer<char> format(kTextRoom), font(kTextRoom);
      uint8_t fontStyle = 0, horz = 0, vert = 0;
      int32_t fontSize = 0, fontColor = 0, fill = 0;
      XLSGetCellAttr(h, sheet, r, c, &format.at, format.Maximum(), &font.at, font.Maximum(), &fontStyle,
                     &fontSize, &fontColor, &fill, &horz, &vert);
      PutText(out, "format", format.Narrow());
      PutText(out, "font", font.Narrow());
      Put(out, "attr", ((int64_t{fontStyle} * 1000 + fontSize) * 1000 + horz) * 10 + vert);
      Put(out, "colours", int64_t{fontColor} * 100000000 + fill);
      Buffer<char> display(XLSGetCellDisplayTextLength(h, sheet, r, c));
      XLSGetCellDisplayText(h, sheet, r, c, display.Maximum(), &display.at);
      PutText(out, "display", display.Narrow());
      Put(out, "displayColour", XLSGetCellDisplayColor(h, sheet, r, c));
      if (formula) {
        Buffer<uint16_t> text(XLSGetCellFormulaLengthW(h, sheet, r, c));
        XLSGetCellFormulaW(h, sheet, r, c, text.Maximum(), &text.at);
        PutWide(out, "formula", text.Wide());
        Buffer<char> narrow(XLSGetCellFormulaLength(h, sheet, r, c));
        XLSGetCellFormula(h, sheet, r, c, narrow.Maximum(), &narrow.at);
        PutText(out, "narrowFormula", narrow.Narrow());
      }
      out += '\n';
    }
  }
  for (int32_t c = 0; c < std::min(cols + 2, 300); ++c) Put(out, "w", XLSGetColumnWidth(h, sheet, c));
  out += '\n';
  for (int32_t r = 0; r < std::min(rows + 2, 2000); ++r) Put(out, "h", XLSGetRowHeight(h, sheet, r));
  out += '\n';
  int32_t row = 0, col = 0;
  for (int32_t n = 0; n < 2000 && XLSNextFormulaCell(h, sheet, &row, &col) == 1; ++n) {
    Put(out, "next", int64_t{row} * 100000 + col);
    ++col;
  }
  out += '\n';
  const int32_t merged = XLSGetMergedRangeCount(h, sheet);
  for (int32_t i = 0; i < merged; ++i) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    XLSGetMergedRange(h, sheet, i, &a, &b, &c, &d);
    Put(out, "merged", ((int64_t{a} * 100000 + b) * 100000 + c) * 100000 + d);
  }
  out += '\n';
  const int32_t links = XLSGetHyperlinkCount(h, sheet);
  for (int32_t i = 0; i < links; ++i) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    Buffer<uint16_t> target(kTextRoom), location(kTextRoom), tooltip(kTextRoom);
    XLSGetHyperlinkInfoW(h, sheet, i, &a, &b, &c, &d, &target.at, target.Maximum(), &location.at,
                         location.Maximum(), &tooltip.at, tooltip.Maximum());
    Put(out, "link", ((int64_t{a} * 100000 + b) * 100000 + c) * 100000 + d);
    PutWide(out, "target", target.Wide());
    PutWide(out, "location", location.Wide());
    PutWide(out, "tooltip", tooltip.Wide());
    out += '\n';
  }
  const int32_t comments = XLSGetCommentCount(h, sheet);
  for (int32_t i = 0; i < comments; ++i) {
    int32_t r = 0, c = 0;
    Buffer<uint16_t> author(kTextRoom), text(kTextRoom * 4);
    XLSGetCommentInfoW(h, sheet, i, &r, &c, &author.at, author.Maximum(), &text.at, text.Maximum());
    Put(out, "comment", int64_t{r} * 100000 + c);
    PutWide(out, "author", author.Wide());
    PutWide(out, "text", text.Wide());
    out += '\n';
  }
  const int32_t hiddenRows = XLSGetHiddenRowSpanCount(h, sheet);
  for (int32_t i = 0; i < hiddenRows; ++i) {
    int32_t a = 0, b = 0;
    XLSGetHiddenRowSpan(h, sheet, i, &a, &b);
    Put(out, "hiddenRows", int64_t{a} * 10000000 + b);
  }
  const int32_t hiddenCols = XLSGetHiddenColumnSpanCount(h, sheet);
  for (int32_t i = 0; i < hiddenCols; ++i) {
    int32_t a = 0, b = 0;
    XLSGetHiddenColumnSpan(h, sheet, i, &a, &b);
    Put(out, "hiddenCols", int64_t{a} * 100000 + b);
  }
  out += '\n';
  return out;
}

}  // namespace tabulon::testing
