// tabulon cat: a sheet's cells as CSV, TSV, JSON or NDJSON.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Book.h"
#include "MergedFill.h"
#include "SheetRows.h"
#include "Tool.h"
#include "ToolText.h"
#include "tabulon.h"

namespace tabulon::tool {
namespace {


// A cell as written: its text, and for JSON its kind.
struct Cell {
  enum Kind { Null, Number, Boolean, Text } kind = Text;
  std::string text;
};

// Shortest text that reads back as the same double.
std::string NumberText(double v) {
  if (!std::isfinite(v)) return {};
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// The serial of 1 January 10000, the first day past the calendar.
constexpr double kSerialAfterLastDay = 2958466.0;

// Days since 30 December 1899 as ISO 8601: the date alone at midnight, the
// time alone before the first day, else both; milliseconds when there are
// any.
std::string IsoDateTime(double serial) {
  if (!std::isfinite(serial)) return {};
  int64_t ms = static_cast<int64_t>(std::llround(serial * 86400000.0));
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t inDay = ms - days * 86400000;
  char time[32];
  int h = static_cast<int>(inDay / 3600000), m = static_cast<int>(inDay / 60000 % 60),
      sec = static_cast<int>(inDay / 1000 % 60), milli = static_cast<int>(inDay % 1000);
  if (milli)
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", h, m, sec, milli);
  else
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", h, m, sec);
  if (days == 0 && inDay != 0) return time;
  // Civil date from a day count (1970-01-01 is serial 25569).
  int64_t z = days - 25569 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t mo = mp < 10 ? mp + 3 : mp - 9;
  if (mo <= 2) ++y;
  char date[48];
  std::snprintf(date, sizeof date, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(mo), static_cast<long long>(d));
  return inDay == 0 ? std::string(date) : std::string(date) + "T" + time;
}

// What a cell is printed as: its display text, the library's described text
// or its typed value.
enum class ValueMode { Display, Formatted, Raw };

// Reads a sheet's rows as texts or as typed values.
class RowReader {
 public:
  static constexpr int32_t kRangeColumns = 512;

  RowReader(Book& book, int32_t sheet, int32_t cols, ValueMode mode)
      : book_(book), sheet_(sheet), cols_(cols), mode_(mode) {}

  void Read(int32_t row, std::vector<Cell>& cells) {
    cells.assign(static_cast<size_t>(cols_), Cell{});
    if (mode_ == ValueMode::Display) {
      for (int32_t c = 0; c < cols_; ++c) book_.DisplayText(sheet_, row, c, cells[static_cast<size_t>(c)].text);
      return;
    }
    if (mode_ == ValueMode::Formatted) {
      for (int32_t c = 0; c < cols_; ++c) cells[static_cast<size_t>(c)].text = book_.CellText(sheet_, row, c);
      return;
    }
    if (cols_ == 0) return;
    // The range interface reaches the first 512 columns; cells beyond them
    // are typed from their texts.
    const int32_t ranged = std::min<int32_t>(cols_, kRangeColumns);
    for (int32_t c = ranged; c < cols_; ++c) {
      Cell& cell = cells[static_cast<size_t>(c)];
      cell.text = book_.CellText(sheet_, row, c);
      switch (XLSGetCellType(book_.Handle(), sheet_, row, c)) {
        case XLS_CELL_INTEGER:
        case XLS_CELL_DECIMAL: cell.kind = Cell::Number; break;
        case XLS_CELL_BOOLEAN:
          cell = {Cell::Boolean, cell.text == "0" ? "false" : "true"};
          break;
        case XLS_CELL_EMPTY:
        case XLS_CELL_UNKNOWN:
          if (cell.text.empty()) cell.kind = Cell::Null;
          break;
        default: break;
      }
    }
    std::vector<XLSVariant> elements(static_cast<size_t>(ranged));
    for (XLSVariant& e : elements) std::memset(&e, 0, sizeof e);
    XLSSafeArray columns{0, ranged, elements.data()};
    XLSVariant rowElement;
    std::memset(&rowElement, 0, sizeof rowElement);
    rowElement.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    rowElement.value.parray = &columns;
    XLSSafeArray rows{row, 1, &rowElement};  // elements are indexed by sheet row
    XLSVariant all;
    std::memset(&all, 0, sizeof all);
    all.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    all.value.parray = &rows;
    std::string range = "A" + std::to_string(row + 1) + ":" + ColumnName(ranged - 1) +
                        std::to_string(row + 1);
    XLSGetRangeValues(book_.Handle(), sheet_, range.c_str(), &all);
    for (int32_t c = 0; c < ranged; ++c) {
      XLSVariant& e = elements[static_cast<size_t>(c)];
      Cell& cell = cells[static_cast<size_t>(c)];
      switch (e.vt) {
        case XLS_VT_I4: cell = {Cell::Number, std::to_string(e.value.lVal)}; break;
        case XLS_VT_R8:
          cell = {Cell::Number, NumberText(e.value.dblVal)};
          if (cell.text.empty()) cell.kind = Cell::Null;
          break;
        case XLS_VT_DATE:
          // A serial outside the calendar (before 1900 or after 9999) names
          // no date: it is shown as the number it is.
          if (e.value.date >= 0 && e.value.date < kSerialAfterLastDay)
            cell = {Cell::Text, IsoDateTime(e.value.date)};
          else
            cell = {Cell::Number, NumberText(e.value.date)};
          if (cell.text.empty()) cell.kind = Cell::Null;
          break;
        case XLS_VT_BOOL: cell = {Cell::Boolean, e.value.boolVal ? "true" : "false"}; break;
        case XLS_VT_BSTR: {
          std::u16string text;
          for (const uint16_t* p = e.value.bstrVal; p && *p; ++p) text += static_cast<char16_t>(*p);
          cell = {Cell::Text, Utf8FromWide(text)};
          break;
        }
        default: cell = {Cell::Null, ""};
      }
    }
    XLSFreeRangeValues(&all);
  }

 private:
  Book& book_;
  int32_t sheet_, cols_;
  ValueMode mode_;
};

// The current row of a stream as RowReader reads the same row through the
// handle.
void ReadStreamedRow(const StreamedRows& in, int32_t cols, ValueMode mode, std::vector<Cell>& cells) {
  cells.assign(static_cast<size_t>(cols), Cell{});
  if (in.RowIsEmpty() && mode == ValueMode::Raw) {
    for (Cell& cell : cells) cell.kind = Cell::Null;
    return;
  }
  for (int32_t c = 0; c < cols; ++c) {
    Cell& cell = cells[static_cast<size_t>(c)];
    if (mode == ValueMode::Display) {
      cell.text = in.DisplayText(c);
      continue;
    }
    if (mode == ValueMode::Formatted) {
      cell.text = Utf8FromWide(in.CellText(c));
      continue;
    }
    const double number = in.Number(c);
    switch (in.Kind(c)) {
      case XLS_VT_I4: cell = {Cell::Number, std::to_string(static_cast<int32_t>(number))}; break;
      case XLS_VT_R8:
        cell = {Cell::Number, NumberText(number)};
        if (cell.text.empty()) cell.kind = Cell::Null;
        break;
      case XLS_VT_DATE:
        if (number >= 0 && number < kSerialAfterLastDay)
          cell = {Cell::Text, IsoDateTime(number)};
        else
          cell = {Cell::Number, NumberText(number)};
        if (cell.text.empty()) cell.kind = Cell::Null;
        break;
      case XLS_VT_BOOL: cell = {Cell::Boolean, number != 0 ? "true" : "false"}; break;
      case XLS_VT_BSTR: cell = {Cell::Text, Utf8FromWide(in.Text(c))}; break;
      default: cell = {Cell::Null, ""};
    }
  }
}

bool IsEmptyRow(const std::vector<Cell>& cells) {
  for (const Cell& c : cells)
    if (!c.text.empty()) return false;
  return true;
}

void AppendJsonValue(std::string& o, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Null: o += "null"; break;
    case Cell::Number:
    case Cell::Boolean: o += cell.text; break;
    case Cell::Text: AppendJsonString(o, cell.text); break;
  }
}

// Keys for --header: the first row's texts; an empty one is the column's
// letter, a repeated one gets _2, _3, ...
std::vector<std::string> HeaderKeys(const std::vector<Cell>& first) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  for (size_t c = 0; c < first.size(); ++c) {
    std::string key = first[c].text.empty() ? ColumnName(static_cast<int32_t>(c)) : first[c].text;
    std::string unique = key;
    for (int n = 2; seen.count(unique); ++n) unique = key + "_" + std::to_string(n);
    seen[unique] = 1;
    keys.push_back(unique);
  }
  return keys;
}

struct CatOptions {
  std::string format = "csv";
  std::string newline = "\n";
  ValueMode values = ValueMode::Display;
  bool skipEmpty = false, header = false, allSheets = false;
  bool fillMerged = false;
};

// One sheet in the chosen format. For JSON with several sheets the caller
// wraps the result. False when the library could not hand out the rows (the
// reason printed).
bool WriteSheet(Book& book, int32_t sheet, const CatOptions& opt, Output& out,
                const std::string* sheetName) {
  std::string& o = out.buffer;
  int32_t rows = 0, cols = 0;
  // Measured without keeping the sheet, so that the rows then come from the
  // file; merged ranges filled from cells above read the sheet in memory
  // anyway, and the extent with it.
  if (opt.fillMerged) book.SheetName(sheet, &rows, &cols);
  else XLSMeasureSheet(book.Handle(), sheet, &rows, &cols);
  const bool json = opt.format == "json", ndjson = opt.format == "ndjson";
  std::vector<Cell> cells;
  std::vector<std::string> keys;
  bool haveKeys = false, firstRecord = true;
  if (json) o += "[";
  // A row at a time from the library's row stream, unless a row needs more
  // than its own cells: merged ranges filled from cells above, or raw
  // values past the columns the range interface reaches, which are typed
  // from the handle's cell types.
  const bool streamed =
      !opt.fillMerged && !(opt.values == ValueMode::Raw && cols > RowReader::kRangeColumns);
  std::optional<StreamedRows> stream;
  std::optional<RowReader> reader;
  std::unique_ptr<MergedFill<Cell>> merged;
  if (streamed) {
    stream.emplace(book.Handle(), sheet, rows, cols,
                   opt.values == ValueMode::Display     ? StreamedRows::kDisplayTexts
                   : opt.values == ValueMode::Formatted ? StreamedRows::kCellTexts
                                                        : 0u);
  } else {
    reader.emplace(book, sheet, cols, opt.values);
    if (opt.fillMerged) merged = std::make_unique<MergedFill<Cell>>(book.Handle(), sheet);
  }
  for (int32_t r = 0; r < rows; ++r) {
    if (stream) {
      if (!stream->Next()) break;
      ReadStreamedRow(*stream, cols, opt.values, cells);
    } else {
      reader->Read(r, cells);
    }
    if (merged) merged->Apply(r, cells);
    if (opt.skipEmpty && IsEmptyRow(cells)) continue;
    if ((json || ndjson) && opt.header && !haveKeys) {
      keys = HeaderKeys(cells);
      haveKeys = true;
      continue;
    }
    if (opt.format == "csv" || opt.format == "tsv") {
      for (size_t c = 0; c < cells.size(); ++c) {
        if (opt.format == "csv") {
          if (c) o += ',';
          AppendCsvField(o, cells[c].text);
        } else {
          if (c) o += '\t';
          AppendTsvField(o, cells[c].text);
        }
      }
      o += opt.newline;
    } else {
      std::string record;
      if (haveKeys) {
        record += "{";
        for (size_t c = 0; c < cells.size(); ++c) {
          if (c) record += ", ";
          AppendJsonString(record, keys[c]);
          record += ": ";
          AppendJsonValue(record, cells[c]);
        }
        record += "}";
      } else {
        record += "[";
        for (size_t c = 0; c < cells.size(); ++c) {
          if (c) record += ", ";
          AppendJsonValue(record, cells[c]);
        }
        record += "]";
      }
      if (json) {
        o += firstRecord ? opt.newline + "  " : "," + opt.newline + "  ";
        o += record;
      } else if (sheetName) {
        o += "{\"sheet\": ";
        AppendJsonString(o, *sheetName);
        o += ", \"row\": " + record + "}" + opt.newline;
      } else {
        o += record + opt.newline;
      }
      firstRecord = false;
    }
    out.FlushIfLarge();
    // Nothing more gets out: walking the rest of a large sheet would only
    // keep a full disk or a closed pipe waiting for the message.
    if (out.Failed()) return true;
  }
  if (stream && stream->Failed()) {
    out.Flush();
    Failed(book.ShownAs(), "sheet '" + book.SheetName(sheet) + "': " + stream->Reason());
    return false;
  }
  if (json) o += firstRecord ? "]" : opt.newline + "]";
  return true;
}

int RunCat(const Arguments& a) {
  CatOptions opt;
  opt.format = a.Value("format").value_or("csv");
  if (opt.format != "csv" && opt.format != "tsv" && opt.format != "json" && opt.format != "ndjson")
    throw UsageError{"unknown format '" + opt.format + "' (csv, tsv, json or ndjson)"};
  std::string ending = a.Value("line-ending").value_or("lf");
  if (ending == "crlf") opt.newline = "\r\n";
  else if (ending != "lf") throw UsageError{"unknown line ending '" + ending + "' (lf or crlf)"};
  std::string values = a.Value("values").value_or("display");
  if (values == "raw") opt.values = ValueMode::Raw;
  else if (values == "formatted") opt.values = ValueMode::Formatted;
  else if (values != "display")
    throw UsageError{"unknown values '" + values + "' (display, formatted or raw)"};
  opt.fillMerged = MergedModeIsFill(a.Value("merged"));
  opt.skipEmpty = a.Value("skip-empty-rows").has_value();
  opt.header = a.Value("header").has_value();
  opt.allSheets = a.Value("all-sheets").has_value();
  if (opt.allSheets && a.Value("sheet"))
    throw UsageError{"--sheet and --all-sheets exclude each other"};

  Book book;
  if (!book.Open(a.positional[0])) return kFailure;
  Output out;
  std::string& o = out.buffer;
  const std::string& nl = opt.newline;
  if (opt.allSheets) {
    const int32_t count = book.SheetCount();
    if (opt.format == "json") o += count ? "{" + nl : "{";
    for (int32_t s = 0; s < count && !out.Failed(); ++s) {
      std::string name = book.SheetName(s);
      if (opt.format == "json") {
        AppendJsonString(o, name);
        o += ": ";
        if (!WriteSheet(book, s, opt, out, nullptr)) return Finished(out), kFailure;
        o += s + 1 < count ? "," + nl : nl;
      } else {
        // A blank line between sheets, as between paragraphs.
        if (s && opt.format != "ndjson") o += nl;
        if (!WriteSheet(book, s, opt, out, &name)) return Finished(out), kFailure;
      }
    }
    if (opt.format == "json") o += "}" + nl;
    return Finished(out);
  }
  int32_t sheet = 0;
  if (auto selector = a.Value("sheet")) {
    if (!book.FindSheet(*selector, sheet)) return kFailure;
  } else if (book.SheetCount() == 0) {
    if (opt.format == "json") o = "[]" + nl;
    return Finished(out);
  }
  if (!WriteSheet(book, sheet, opt, out, nullptr)) return Finished(out), kFailure;
  if (opt.format == "json") o += nl;
  return Finished(out);
}

}  // namespace

const Command& CatCommand() {
  static const Command command = {
      "cat", "print sheets as CSV, TSV, JSON or NDJSON",
      "Usage: tabulon cat FILE [-s SHEET | -a] [-f csv|tsv|json|ndjson] [OPTIONS]\n"
      "\n"
      "Prints the cells of one sheet, or of every sheet, in UTF-8. FILE '-' is\n"
      "standard input.\n"
      "\n"
      "  -s, --sheet SHEET    the sheet's name, or its 0-based index when no sheet has\n"
      "                       that name (default: the first sheet)\n"
      "  -a, --all-sheets     every sheet: csv and tsv one after another with a blank\n"
      "                       line between; json an object of sheet name to rows;\n"
      "                       ndjson lines {\"sheet\": NAME, \"row\": ROW}\n"
      "  -f, --format FORMAT  csv: RFC 4180 fields, quoted when needed (default)\n"
      "                       tsv: tab-separated, TAB LF CR and \\ written as \\t \\n \\r \\\\\n"
      "                       json: an array of rows, each an array of values\n"
      "                       ndjson: one row per line, each a JSON array\n"
      "      --header         json, ndjson: the first row gives the keys and each\n"
      "                       further row is an object\n"
      "      --values KIND    display: the cells as the spreadsheet shows them, each\n"
      "                       through its number format (default); formatted: the\n"
      "                       cell texts the library describes (XLSGetCellValue);\n"
      "                       raw: numbers in full precision, dates in ISO 8601,\n"
      "                       booleans true/false, and in JSON typed numbers,\n"
      "                       booleans and null for empty cells\n"
      "      --merged MODE    first: a merged range's value in its top-left cell\n"
      "                       alone (default); fill: repeated over the range\n"
      "      --skip-empty-rows  leave out rows whose cells are all empty\n"
      "      --line-ending lf|crlf  line ends (default lf)\n"
      "\n"
      "Examples:\n"
      "  tabulon cat orders.xls\n"
      "  tabulon cat orders.xls -s Customers -f tsv\n"
      "  tabulon cat orders.xls -s 1 --line-ending crlf > customers.csv\n"
      "  tabulon cat orders.xls -f ndjson --header --values raw\n"
      "  tabulon cat book.xlsx --all-sheets -f json\n"
      "  tabulon cat - -f tsv < orders.xls\n",
      {{'s', "sheet", true},
       {'a', "all-sheets", false},
       {'f', "format", true},
       {0, "header", false},
       {0, "values", true},
       {0, "skip-empty-rows", false},
       {0, "merged", true},
       {0, "line-ending", true}},
      1, 1, RunCat};
  return command;
}

}  // namespace tabulon::tool
