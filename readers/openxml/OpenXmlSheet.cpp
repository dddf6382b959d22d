// Worksheet parts: cells with their values, types and styles, formula
// entries, column widths and row heights. The sheet data is scanned in
// place, cell by cell, without building items: a worksheet can be hundreds
// of megabytes of very regular XML, and the scan is the reader's hot loop.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>


#include "codecs/XmlScanner.h"
#include "codecs/ZipReader.h"
#include "platform/CodePage.h"
#include "readers/openxml/OpenXmlReader.h"
#include "readers/openxml/OpenXmlText.h"
#include "readers/package/PartWindow.h"

namespace tabulon {

using namespace openxml;

namespace {

constexpr uint8_t kAlignLeft = 0, kAlignRight = 1;
constexpr int32_t kLastRow = 1048575, kLastColumn = 16383;
// Column-width entries one sheet may fire: every column a few times over.
constexpr int64_t kColumnWidthBudget = int64_t{16384} * 16;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsBlank(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 128 || !IsSpace(static_cast<char>(c))) return false;
  return true;
}

// yyyy-mm-dd with an optional Thh:mm[:ss[.fff]] and zone, or a time of
// day alone (hh:mm:ss); false when the text is not one of those.
bool ParseIsoDateTime(std::string_view text, double& value) {
  text = Trim(text);
  size_t i = 0;
  auto number = [&](size_t digits, int& out) {
    if (i + digits > text.size()) return false;
    out = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = text[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += digits;
    return true;
  };
  auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  double date = 0;
  const bool timeOnly = text.size() >= 3 && text[2] == ':';
  if (!timeOnly) {
    int year, month, day;
    if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day)) return false;
    if (!EncodeDate(year, month, day, date)) return false;
    if (i == text.size()) {
      value = date;
      return true;
    }
    if (!expect('T') && !expect(' ')) return false;
  }
  int hour, minute, second = 0;
  if (!number(2, hour) || !expect(':') || !number(2, minute)) return false;
  double fraction = 0;
  if (expect(':')) {
    if (!number(2, second)) return false;
    if (expect('.')) {
      double scale = 0.1;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        fraction += (text[i++] - '0') * scale;
        scale /= 10;
      }
    }
  }
  // A zone is accepted and not applied: the cell shows the time as written.
  if (i < text.size() && !(text[i] == 'Z' || text[i] == '+' || text[i] == '-')) return false;
  if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute | second) != 0)) return false;
  value = date + (hour * 3600.0 + minute * 60.0 + second + fraction) / 86400.0;
  return true;
}

// Attributes as writers put them, name="value" after one blank each with
// plain letters for names, handed to take one by one; false at the first
// thing of another shape, for the general split to read them all again.
template <typename Take>
bool SplitPlainAttributes(std::string_view attributes, Take&& take) {
  const char* p = attributes.data();
  const char* const end = p + attributes.size();
  while (p != end) {
    if (*p != ' ') return false;
    const char* const name = ++p;
    while (p != end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
    if (p == name || end - p < 2 || p[0] != '=' || p[1] != '"') return false;
    // Values are short (a reference, a type, a style number): a loop, not memchr.
    const char* const value = p + 2;
    for (p = value; p != end && *p != '"'; ++p) {
    }
    if (p == end) return false;
    take(std::string_view(name, static_cast<size_t>(value - 2 - name)),
         std::string_view(value, static_cast<size_t>(p - value)));
    ++p;
  }
  return true;
}

}  // namespace

void ParseCellRef(std::string_view Text, int32_t& Row, int32_t& Column) {
  // What every cell of a sheet carries first: one to three capitals, then
  // one to seven digits (the general reading gives the same).
  if (const size_t n = Text.size(); n >= 2 && n <= 10) {
    const char* p = Text.data();
    size_t i = 0;
    int32_t column = 0;
    for (; i < 3 && i < n && p[i] >= 'A' && p[i] <= 'Z'; ++i) column = column * 26 + (p[i] - 'A' + 1);
    if (i > 0 && n - i <= 7) {
      int32_t row = 0;
      size_t k = i;
      for (; k < n && p[k] >= '0' && p[k] <= '9'; ++k) row = row * 10 + (p[k] - '0');
      if (k == n && k > i) {
        Row = row - 1;
        Column = column - 1;
        return;
      }
    }
  }
  size_t i = 0;
  auto skipMarks = [&] {
    while (i < Text.size() && (Text[i] == '"' || Text[i] == '$' || Text[i] == '\'')) ++i;
  };
  skipMarks();
  int64_t column = 0;
  size_t letters = 0;
  // Letters of either case: some writers put r="a1", which points at A1.
  for (; i < Text.size() && ((Text[i] >= 'A' && Text[i] <= 'Z') || (Text[i] >= 'a' && Text[i] <= 'z')); ++i, ++letters)
    if (column <= 20001) column = column * 26 + ((Text[i] & ~0x20) - 'A' + 1);
  skipMarks();
  int64_t row = 0;
  size_t digits = 0;
  for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; ++i, ++digits)
    if (row <= int64_t{1} << 31) row = row * 10 + (Text[i] - '0');
  Row = digits == 0 || row - 1 > INT32_MAX ? -1 : static_cast<int32_t>(row - 1);
  Column = letters == 0 || column > 20000 ? -1 : static_cast<int32_t>(column - 1);
  // Anything after the digits makes the whole text no reference.
  if (i != Text.size()) Row = Column = -1;
}

// Scans a worksheet part handed over in pieces: every call handles the
// elements that lie whole in the bytes given and says how far it got; the
// rest comes again with more bytes behind it.
class SheetScanner {
 public:
  // table: the single-byte code page of a part that is not UTF-8.
  SheetScanner(TMSExcelX& reader, bool utf8, const char16_t* table = nullptr)
      : r_(reader), xml_(std::string_view(), utf8, table) {}

  size_t Scan(const char* data, size_t size, bool final);
  // The scan goes on after the cells for the merged ranges and links.
  bool Done() const { return false; }

 private:
  enum class Stage { Before, Data, After };

  void HandleColumn(std::string_view attributes);
  void HandleDimension(std::string_view attributes);
  void HandleRow(std::string_view attributes);
  void HandleSheetFormat(std::string_view attributes);
  void HandleCell(std::string_view attributes, std::string_view content);
  void AddFormula(int32_t row, int32_t column, std::string_view attributes, std::u16string_view text);
  static bool IsDataTable(std::string_view attributes);
  void AddDataTable(int32_t row, int32_t column, std::string_view attributes);
  void Report(int32_t row, int32_t column, int32_t style, const Variant& value, TQZICellType type) {
    r_.ReportCellValue(r_.CurrentSheet, row, column, style, value,
                       type == ictDecimal ? kAlignRight : kAlignLeft, type);
  }

  // Inline strings repeat as much as shared ones do: recent texts are kept
  // by their raw bytes and shared by the cells that repeat them.
  const Variant& InlineText(std::string_view raw);
  struct RecentText {
    std::string raw;
    Variant value;
  };
  static constexpr size_t kRecentTexts = 1024;
  std::unique_ptr<RecentText[]> recent_{new RecentText[kRecentTexts]};

  TMSExcelX& r_;
  XmlScanner xml_;
  Stage stage_ = Stage::Before;
  int32_t lastRow_ = -1;
  // The grid's last row, unless the reading passes rows past it.
  const int32_t lastAllowedRow_ = r_.RowsPastGrid ? INT32_MAX - 1 : kLastRow;
  int64_t widthsFired_ = 0;
  std::u16string text_;
};

size_t SheetScanner::Scan(const char* d, size_t size, bool final) {
  xml_.Feed(std::string_view(d, size), final);
  XmlTag tag;
  while (xml_.Next(tag)) {
    // A tag the part's end cuts short is dropped.
    if (tag.cut) continue;
    if (tag.end) {
      if (tag.local == "sheetData") stage_ = Stage::After;
      continue;
    }
    if (stage_ == Stage::After) {
      // After the cells: the merged ranges and the links.
      if (tag.local == "mergeCell") r_.HandleMergeCell(tag.attributes);
      else if (tag.local == "hyperlink") r_.HandleHyperlink(xml_, tag.attributes);
      continue;
    }
    if (stage_ == Stage::Before) {
      if (tag.local == "col") HandleColumn(tag.attributes);
      else if (tag.local == "dimension") HandleDimension(tag.attributes);
      else if (tag.local == "sheetFormatPr") HandleSheetFormat(tag.attributes);
      else if (tag.local == "pane") r_.HandlePane(tag.attributes);
      else if (tag.local == "sheetData") stage_ = tag.selfClosing ? Stage::After : Stage::Data;
      continue;
    }
    if (tag.local == "row") {
      HandleRow(tag.attributes);
    } else if (tag.local == "c") {
      // A cell is handled whole: its content comes again with the next
      // window when this one cuts it.
      std::string_view content;
      if (!xml_.SkipElement(tag, content)) break;
      HandleCell(tag.attributes, content);
    }
  }
  if (xml_.TooDeep() && stage_ != Stage::After) {
    ++r_.DamagedRecords;
    stage_ = Stage::After;
  }
  return xml_.Consumed();
}

const Variant& SheetScanner::InlineText(std::string_view raw) {
  uint32_t hash = 2166136261u;
  for (char c : raw) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  RecentText& slot = recent_[hash % kRecentTexts];
  if (slot.value.IsNull() || slot.raw != raw) {
    slot.raw.assign(raw);
    text_.clear();
    xml_.AppendDecoded(text_, raw);
    DecodeStringEscapes(text_);
    slot.value = Variant::FromWide(text_);
  }
  return slot.value;
}

// The declared extent lets the store size the sheet's rows once; a lone
// cell, written "A1" or "A1:A1" (what writers declare for an empty sheet),
// declares nothing, so an empty sheet has no rows and no columns as in the
// other formats. The store trusts it only within the budget the package's
// size allows.
void SheetScanner::HandleDimension(std::string_view attributes) {
  std::string_view ref;
  if (!FindXmlAttribute(attributes, "ref", ref) || !r_.OnDimensions) return;
  const size_t colon = ref.find(':');
  if (colon == std::string_view::npos) return;
  int32_t firstRow, firstColumn, lastRow, lastColumn;
  ParseCellRef(ref.substr(0, colon), firstRow, firstColumn);
  ParseCellRef(ref.substr(colon + 1), lastRow, lastColumn);
  if (firstRow < 0 || firstColumn < 0 || lastRow < firstRow || lastColumn < firstColumn || lastRow > kLastRow ||
      lastColumn > kLastColumn || (lastRow == firstRow && lastColumn == firstColumn))
    return;
  r_.OnDimensions(r_, r_.CurrentSheet, firstRow, lastRow + 1, firstColumn, lastColumn + 1);
}

void SheetScanner::HandleColumn(std::string_view attributes) {
  std::string_view minText, maxText, widthText;
  int64_t first = 0, last = 0;
  double width = 0;
  if (FindXmlAttribute(attributes, "hidden", widthText) && (widthText == "1" || widthText == "true") &&
      FindXmlAttribute(attributes, "min", minText) && FindXmlAttribute(attributes, "max", maxText) &&
      ParseWhole(minText, 1 << 20, first) && ParseWhole(maxText, 1 << 20, last) && first >= 1)
    if (TXLSSheetLayout* layout = r_.Structure.LayoutFor(r_.CurrentSheet))
      TXLSSheetLayout::AddHidden(layout->HiddenColumns, static_cast<int32_t>(first - 1),
                                 static_cast<int32_t>(std::min<int64_t>(last, kLastColumn + 1) - 1));
  if (!FindXmlAttribute(attributes, "min", minText) || !FindXmlAttribute(attributes, "max", maxText) ||
      !FindXmlAttribute(attributes, "width", widthText) || !ParseWhole(minText, 1 << 20, first) ||
      !ParseWhole(maxText, 1 << 20, last) || !ParseXmlNumber(widthText, width) || first < 1)
    return;
  last = std::min<int64_t>(last, kLastColumn + 1);
  if (width < 0 || width > 65535) return;
  const auto units = static_cast<int32_t>(width * 256);
  for (int64_t column = first - 1; column < last; ++column) {
    if (++widthsFired_ > kColumnWidthBudget) {
      ++r_.DamagedRecords;
      return;
    }
    if (r_.OnColumnWidth) r_.OnColumnWidth(r_, r_.CurrentSheet, static_cast<int32_t>(column), units);
  }
}

void SheetScanner::HandleRow(std::string_view attributes) {
  // The three attributes read, the first of each name, in one pass.
  std::string_view ref, hidden, value;
  bool hasRef = false, hasHidden = false, hasHeight = false;
  XmlAttributes list(attributes);
  for (std::string_view attribute, text; list.Next(attribute, text);) {
    if (attribute == "r" && !hasRef) {
      ref = text;
      hasRef = true;
    } else if (attribute == "hidden" && !hasHidden) {
      hidden = text;
      hasHidden = true;
    } else if (attribute == "ht" && !hasHeight) {
      value = text;
      hasHeight = true;
    }
  }
  int64_t number = 0;
  int32_t row = lastRow_ + 1;
  if (hasRef) {
    if (ParseWhole(ref, int64_t{lastAllowedRow_} + 1, number) && number >= 1) row = static_cast<int32_t>(number - 1);
    else ++r_.DamagedRecords;
  }
  lastRow_ = std::min(row, lastAllowedRow_);
  r_.CurrentRow = lastRow_;
  r_.CurrentColumn = 0;
  if (hasHidden && (hidden == "1" || hidden == "true"))
    if (TXLSSheetLayout* layout = r_.Structure.LayoutFor(r_.CurrentSheet))
      TXLSSheetLayout::AddHidden(layout->HiddenRows, lastRow_, lastRow_);
  double height = 0;
  if (hasHeight && ParseXmlNumber(value, height) && height >= 0 && height < 8192 && r_.OnRowHeight)
    r_.OnRowHeight(r_, r_.CurrentSheet, lastRow_, static_cast<int32_t>(std::lround(height * 20)));
}

void SheetScanner::HandleSheetFormat(std::string_view attributes) {
  std::string_view value;
  double height = 0;
  if (FindXmlAttribute(attributes, "defaultRowHeight", value) && ParseXmlNumber(value, height) && height > 0 &&
      height < 8192)
    r_.StoreDefaultRowHeight(r_.CurrentSheet, static_cast<int32_t>(std::lround(height * 20)));
}

void SheetScanner::HandleCell(std::string_view attributes, std::string_view content) {
  // The three attributes a cell may carry, in one pass.
  std::string_view ref, type, styleText;
  bool hasRef = false, hasStyle = false;
  auto take = [&](std::string_view attribute, std::string_view value) {
    if (attribute.size() != 1) return;
    if (attribute[0] == 'r') {
      ref = value;
      hasRef = true;
    } else if (attribute[0] == 't') {
      type = value;
    } else if (attribute[0] == 's') {
      styleText = value;
      hasStyle = true;
    }
  };
  if (!SplitPlainAttributes(attributes, take)) {
    ref = type = styleText = {};
    hasRef = hasStyle = false;
    XmlAttributes list(attributes);
    for (std::string_view attribute, value; list.Next(attribute, value);) take(attribute, value);
  }

  int32_t row = r_.CurrentRow, column = r_.CurrentColumn;
  if (hasRef) {
    ParseCellRef(ref, row, column);
    if (row < 0 || column < 0 || row > lastAllowedRow_ || column > kLastColumn) {
      // Malformed or outside the grid: the cell is dropped, the next one
      // without a reference still follows its place.
      ++r_.DamagedRecords;
      ++r_.CurrentColumn;
      return;
    }
  } else if (column > kLastColumn) {
    ++r_.DamagedRecords;
    return;
  }
  r_.CurrentColumn = column + 1;
  if (content.empty()) return;

  int32_t style = r_.CellStyles.empty() ? -1 : 0;
  if (hasStyle) {
    int64_t s = 0;
    style = ParseWhole(styleText, INT32_MAX, s) ? static_cast<int32_t>(s) : -1;
  }

  // The value, formula and inline string; <v>text</v> alone is the usual case.
  std::string_view value;
  bool hasValue = false, hasInline = false, hasFormula = false;
  // A value written as a CDATA section: its text as it stands, no
  // references in it to decode.
  std::optional<std::u16string> cdataValue;
  std::string cdataBytes;
  if (content.size() > 7 && content.substr(0, 3) == "<v>" && content.substr(content.size() - 4) == "</v>" &&
      content.find('<', 3) == content.size() - 4) {
    value = content.substr(3, content.size() - 7);
    hasValue = true;
  } else if (content.size() > 16 && type == "inlineStr" && content.substr(0, 7) == "<is><t>" &&
             content.substr(content.size() - 9) == "</t></is>" && content.find('<', 7) == content.size() - 9) {
    Report(row, column, style, InlineText(content.substr(7, content.size() - 16)), ictString);
    return;
  } else {
    XmlScanner cell(content, xml_.Utf8(), xml_.Table());
    XmlTag tag;
    text_.clear();
    while (cell.Next(tag)) {
      if (tag.end) continue;
      if (tag.local == "v") {
        hasValue = true;
        value = tag.selfClosing ? std::string_view() : cell.Text();
        // Past the tag's '>' and the text before the next markup.
        const size_t after =
            static_cast<size_t>(tag.attributes.data() + tag.attributes.size() - content.data()) + 1 + value.size();
        if (!tag.selfClosing && content.compare(std::min(after, content.size()), 9, "<![CDATA[") == 0) {
          cdataValue.emplace();
          cell.AppendElementText(*cdataValue);
          cdataBytes = Utf16ToUtf8(*cdataValue);
          value = cdataBytes;
        }
      } else if (tag.local == "f" && IsDataTable(tag.attributes)) {
        hasFormula = true;
        AddDataTable(row, column, tag.attributes);
      } else if (tag.local == "f") {
        hasFormula = true;
        std::u16string formula;
        if (!tag.selfClosing) cell.AppendElementText(formula);
        AddFormula(row, column, tag.attributes, formula);
      } else if (tag.local == "is") {
        hasInline = true;
      } else if (tag.local == "rPh") {
        cell.SkipElement(tag);
      } else if (tag.local == "t" && hasInline && !tag.selfClosing) {
        cell.AppendElementText(text_);
      }
    }
    if (hasInline) DecodeStringEscapes(text_);
  }
  auto valueText = [&] { return cdataValue ? *cdataValue : xml_.Decoded(value); };
  auto stringText = [&] {
    std::u16string text = valueText();
    DecodeStringEscapes(text);
    return text;
  };

  // A formula without a stored result still is a cell, as in binary
  // workbooks whose writers leave an empty text there.
  if (hasFormula && (!hasValue || value.empty()) && !hasInline) {
    Report(row, column, style, Variant::FromWide(std::u16string_view()), ictString);
    return;
  }
  if (type.empty() || type == "n") {
    if (!hasValue || Trim(value).empty()) return;
    double number;
    if (!ParseXmlNumber(value, number)) {
      Report(row, column, -1, Variant::FromWide(valueText()), ictUnknown);
      return;
    }
    TQZICellType cellType;
    const Variant v = r_.NumberOfKind(number, r_.StyleKindOf(style), cellType);
    Report(row, column, style, v, cellType);
  } else if (type == "s") {
    if (!hasValue) return;
    int64_t index = 0;
    if (!ParseWhole(value, INT32_MAX, index) || static_cast<size_t>(index) >= r_.SharedStrings.size()) {
      ++r_.DamagedRecords;
      Report(row, column, style, Variant::FromWide(std::u16string_view()), ictString);
      return;
    }
    Report(row, column, style, Variant::FromShared(r_.SharedStrings[static_cast<size_t>(index)]), ictString);
  } else if (type == "inlineStr") {
    if (hasInline) Report(row, column, style, Variant::FromWide(text_), ictString);
    else if (hasValue) Report(row, column, style, Variant::FromWide(stringText()), ictString);
  } else if (type == "str") {
    if (hasValue) Report(row, column, style, Variant::FromWide(stringText()), ictString);
  } else if (type == "e") {
    // An error value: text, as the format's cells are read; its place is
    // kept so that it can be written back as an error.
    if (hasValue) {
      Report(row, column, style, Variant::FromWide(valueText()), ictString);
      r_.TextErrorCells.insert(TCustomMSExcel::ErrorCellKey(r_.CurrentSheet, row, column));
    }
  } else if (type == "b") {
    if (hasValue) Report(row, column, style, Variant::FromBool(Trim(value) == "1"), ictBoolean);
  } else if (type == "d") {
    if (!hasValue || Trim(value).empty()) return;
    double date;
    // A date-time written as text is already a date: the date system does not move it.
    if (ParseIsoDateTime(value, date)) Report(row, column, style, Variant::FromDate(date), ictDateTime);
    else Report(row, column, style, Variant::FromWide(valueText()), ictString);
  } else if (hasValue) {
    double number;
    if (ParseXmlNumber(value, number)) Report(row, column, style, Variant::FromDouble(number), ictDecimal);
    else Report(row, column, -1, Variant::FromWide(valueText()), ictUnknown);
  }
}

void SheetScanner::AddFormula(int32_t row, int32_t column, std::string_view attributes, std::u16string_view text) {
  TXLSSharedFormula entry;
  entry.Sheet = r_.CurrentSheet;
  entry.FirstRow = entry.LastRow = row;
  entry.FirstColumn = entry.LastColumn = column;
  entry.FormulaText = "=";
  entry.FormulaText += Utf16ToUtf8(WithoutFunctionPrefixes(std::u16string(text)));
  std::string_view kind, group;
  int64_t si = 0;
  if (FindXmlAttribute(attributes, "t", kind) && kind == "shared" && FindXmlAttribute(attributes, "si", group) &&
      ParseWhole(group, UINT32_MAX, si)) {
    if (!IsBlank(text)) {
      r_.sharedMasters_.push_back({row, column, static_cast<uint32_t>(si), entry.FormulaText});
    } else {
      r_.sharedUses_.push_back({r_.Formulas.size(), static_cast<uint32_t>(si)});
    }
  }
  r_.Formulas.push_back(std::move(entry));
}

bool SheetScanner::IsDataTable(std::string_view attributes) {
  std::string_view kind;
  return FindXmlAttribute(attributes, "t", kind) && kind == "dataTable";
}

// A data table's formula stands in its first cell and covers the table's
// range; every cell of it reads as the spreadsheet shows it, TABLE(row
// input, column input) with the input it lacks left out, as a binary
// workbook's TABLE record reads.
void SheetScanner::AddDataTable(int32_t row, int32_t column, std::string_view attributes) {
  auto flag = [&](std::string_view name) {
    std::string_view value;
    return FindXmlAttribute(attributes, name, value) && (value == "1" || value == "true");
  };
  auto input = [&](std::string_view name, std::string_view deleted) {
    std::string_view value;
    if (flag(deleted)) return std::string("#REF!");
    return FindXmlAttribute(attributes, name, value) ? Utf16ToUtf8(xml_.Decoded(value)) : std::string();
  };
  TXLSSharedFormula entry;
  entry.Sheet = r_.CurrentSheet;
  entry.FirstRow = entry.LastRow = row;
  entry.FirstColumn = entry.LastColumn = column;
  std::string_view ref;
  if (FindXmlAttribute(attributes, "ref", ref)) {
    const size_t colon = ref.find(':');
    int32_t firstRow, firstColumn, lastRow = -1, lastColumn = -1;
    ParseCellRef(ref.substr(0, colon), firstRow, firstColumn);
    if (colon != std::string_view::npos) ParseCellRef(ref.substr(colon + 1), lastRow, lastColumn);
    if (firstRow == row && firstColumn == column && lastRow >= row && lastColumn >= column &&
        lastRow <= kLastRow && lastColumn <= kLastColumn) {
      entry.LastRow = lastRow;
      entry.LastColumn = lastColumn;
    }
  }
  const std::string first = input("r1", "del1");
  if (flag("dt2D")) entry.FormulaText = "=TABLE(" + first + "," + input("r2", "del2") + ")";
  else if (flag("dtr")) entry.FormulaText = "=TABLE(" + first + ",)";
  else entry.FormulaText = "=TABLE(," + first + ")";
  r_.Formulas.push_back(std::move(entry));
}

// Each cell that shares a formula points at its master's text, which the
// formula queries move to the cell when asked.
void TMSExcelX::ResolveSharedFormulas() {
  // Group to the master's entry of SharedFormulaTexts, made when first used.
  std::unordered_map<uint32_t, std::pair<size_t, int32_t>> masters;
  for (size_t i = 0; i < sharedMasters_.size(); ++i) masters.emplace(sharedMasters_[i].group, std::make_pair(i, -1));
  for (const SharedFormulaUse& use : sharedUses_) {
    auto hit = masters.find(use.group);
    if (hit == masters.end() || use.entry >= Formulas.size()) continue;
    int32_t& text = hit->second.second;
    if (text < 0) {
      SharedFormulaMaster& master = sharedMasters_[hit->second.first];
      text = static_cast<int32_t>(SharedFormulaTexts.size());
      SharedFormulaTexts.push_back({master.row, master.column, std::move(master.text)});
    }
    TXLSSharedFormula& entry = Formulas[use.entry];
    entry.SharedText = text;
    std::string().swap(entry.FormulaText);
  }
  sharedMasters_.clear();
  sharedUses_.clear();
}

std::string TMSExcelX::StoredFormulaText(const TXLSSharedFormula& f) const {
  if (f.SharedText < 0 || static_cast<size_t>(f.SharedText) >= SharedFormulaTexts.size()) return f.FormulaText;
  // A caller asks a cell's length and then its text: the last one is kept.
  if (&f == lastShifted_) return lastShiftedText_;
  const size_t index = static_cast<size_t>(f.SharedText);
  const TXLSSharedFormulaText& shared = SharedFormulaTexts[index];
  if (shiftable_.size() <= index) shiftable_.resize(SharedFormulaTexts.size());
  if (!shiftable_[index]) shiftable_[index] = std::make_unique<ShiftableFormula>(shared.Text);
  lastShiftedText_.clear();
  shiftable_[index]->AppendShifted(lastShiftedText_, f.FirstRow - shared.Row, f.FirstColumn - shared.Column);
  lastShifted_ = &f;
  return lastShiftedText_;
}

void TMSExcelX::ReadWorksheet(const TZipArchive& zip, int32_t memberIndex) {
  CurrentRow = CurrentColumn = 0;
  const TLocalFile& member = zip.Files[static_cast<size_t>(memberIndex)];
  // The zip reader's own checks (method, encryption, sizes) come first.
  uint64_t declared = 0;
  std::unique_ptr<TStream> stream = zip.OpenMemberStream(memberIndex, declared);
  const std::string& packed = member.CompressedData;
  auto checkCrc = [&](uint32_t crc) {
    if (crc != member.CommonCentralHeader.Crc32 && crc != member.CommonLocalHeader.Crc32)
      throw EZipFileCRCError("CRC Error in \"" + member.FileName + "\".");
  };
  // A stored part (not UTF-16) is scanned where it lies; every other one
  // through the member stream, in windows that the scan empties as it goes,
  // growing only for an element larger than themselves and never past
  // their ceiling. UTF-16 parts are converted to UTF-8 as they are read.
  if (member.Method() == kZipMethodStored) {
    RequireReadableEncoding(std::string_view(packed).substr(0, 256), member.FileName);
    const char16_t* table = nullptr;
    const XmlEncoding encoding = DetectXmlEncoding(packed, table);
    if (encoding != XmlEncoding::Utf16LE && encoding != XmlEncoding::Utf16BE) {
      checkCrc(ZipCrc32(packed));
      SheetScanner scanner(*this, table == nullptr, table);
      scanner.Scan(packed.data(), packed.size(), true);
      ResolveSharedFormulas();
      return;
    }
  }
  class SheetPartScan : public package::PartScan {
   public:
    SheetPartScan(TMSExcelX& reader, std::string_view part) : reader_(reader), part_(part) {}
    void Head(std::string_view bytes) override { RequireReadableEncoding(bytes, part_); }
    void Begin(bool utf8, const char16_t* table) override { scanner_.emplace(reader_, utf8, table); }
    size_t Scan(std::string_view window, bool final) override {
      return scanner_->Scan(window.data(), window.size(), final);
    }
    bool Done() const override { return scanner_->Done(); }

   private:
    TMSExcelX& reader_;
    std::string_view part_;
    std::optional<SheetScanner> scanner_;
  } scan(*this, member.FileName);
  // One element larger than the window: the part is damaged there, and
  // what came before it stands.
  if (!package::ScanStreamInWindows(*stream, declared, scan, size_t{4} << 20)) ++DamagedRecords;
  ResolveSharedFormulas();
}

}  // namespace tabulon
