// tabulon convert: sheets into other formats, UTF-8 text written here and
// the 8-bit and binary formats by the library's converters.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Book.h"
#include "ConvertBatch.h"
#include "OutputFile.h"
#include "SheetRows.h"
#include "Tool.h"
#include "ToolText.h"
#include "tabulon.h"

namespace tabulon::tool {
namespace {

enum class ConvertFormat { Csv, Html, Xml, ExcelXml, Xlsx, Wks };

// The library's name of each format, in the order of ConvertFormat.
constexpr const char* kLibraryFormatNames[] = {"csv", "html", "xml", "xml2003", "xlsx", "wks"};

std::optional<ConvertFormat> ParseConvertFormat(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "csv") return ConvertFormat::Csv;
  if (name == "html" || name == "htm") return ConvertFormat::Html;
  if (name == "xml") return ConvertFormat::Xml;
  if (name == "xml2003") return ConvertFormat::ExcelXml;
  if (name == "xlsx") return ConvertFormat::Xlsx;
  if (name == "wks") return ConvertFormat::Wks;
  return std::nullopt;
}

// The file name of sheet n (from 1) when every sheet gets its own file: the
// number goes before the first '.' of the file name, as the library's
// converters do.
std::string NumberedTarget(const std::string& target, int32_t n) {
  size_t slash = target.find_last_of('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = target.find('.', nameStart);
  std::string number = std::to_string(n);
  return dot == std::string::npos ? target + number
                                  : target.substr(0, dot) + number + target.substr(dot);
}

// One sheet as UTF-8 CSV, HTML or XML data packet: the converters' layout
// (CR LF line ends, the same framing) with the encoding declared as UTF-8,
// written a row at a time. False when a write failed (the reason in out)
// or the library did not hand out the cells.
bool WriteUtf8Sheet(Book& book, int32_t sheet, ConvertFormat format, const std::string& delimiter,
                    const std::string& quote, bool display, OutputFile& out, std::string& failure) {
  int32_t rows = 0, cols = 0;
  // Measured without keeping the sheet: the rows then come from the file.
  XLSMeasureSheet(book.Handle(), sheet, &rows, &cols);
  std::string o;
  if (format == ConvertFormat::Html)
    o += "<html>\r\n<head>\r\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
         "<meta name=\"GENERATOR\" content=\"tabulon\">\r\n"
         "<title>tabulon</title>\r\n"
         "</head>\r\n\r\n<body>\r\n\r\n<table border=\"1\">\r\n";
  else if (format == ConvertFormat::Xml)
    o += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
         "<DATAPACKET Version=\"2.0\">\r\n<ROWDATA>\r\n";
  if (!out.Write(o)) return false;
  o.clear();
  // The rows come from the library's row stream, a block at a time.
  StreamedRows reader(book.Handle(), sheet, rows, cols,
                      StreamedRows::kCellTexts | (display ? StreamedRows::kDisplayTexts : 0u));
  std::string text;
  // Rows without values all read the same: written once, then copied.
  std::string emptyRow;
  bool haveEmptyRow = false;
  while (reader.Next()) {
    const bool empty = reader.RowIsEmpty();
    if (empty && haveEmptyRow) {
      if (!out.Write(emptyRow)) return false;
      continue;
    }
    if (format == ConvertFormat::Html) o += "  <tr>\r\n";
    else if (format == ConvertFormat::Xml) o += "<ROW\r\n";
    for (int32_t c = 0; c < cols; ++c) {
      text.clear();
      // A cell without a value shows nothing under any format; a text is
      // its value, anything else its cell text.
      const uint8_t kind = reader.Kind(c);
      const std::u16string_view value = kind == XLS_VT_EMPTY  ? std::u16string_view()
                                        : kind == XLS_VT_BSTR ? reader.Text(c)
                                                              : reader.CellText(c);
      if (display && !value.empty()) text = reader.DisplayText(c);
      else if (!value.empty()) text = Utf8FromWide(value);
      if (format == ConvertFormat::Csv) {
        if (c) o += delimiter;
        o += quote;
        AppendQuoteDoubled(o, text, quote);
        o += quote;
      } else if (format == ConvertFormat::Html) {
        if (text.empty()) {
          o += "    <td>&nbsp;</td>\r\n";
        } else {
          o += "    <td>";
          AppendMarkupEscaped(o, text);
          o += "</td>\r\n";
        }
      } else {
        o += " COL" + std::to_string(c + 1) + "=\"";
        AppendMarkupEscaped(o, text);
        o += "\"\r\n";
      }
    }
    if (format == ConvertFormat::Csv) o += "\r\n";
    else if (format == ConvertFormat::Html) o += "  </tr>\r\n";
    else o += "/>\r\n";
    if (empty) {
      emptyRow = o;
      haveEmptyRow = true;
    }
    if (!out.Write(o)) return false;
    o.clear();
  }
  if (reader.Failed()) {
    failure = reader.Reason();
    return false;
  }
  if (format == ConvertFormat::Html) o += "</table>\r\n\r\n</body>\r\n</html>\r\n";
  else if (format == ConvertFormat::Xml) o += "\r\n</ROWDATA></DATAPACKET>\r\n";
  return out.Write(o);
}

// Writes one sheet in UTF-8 to target ("-": standard output); the previous
// file stays when that fails.
bool WriteUtf8Target(Book& book, int32_t sheet, ConvertFormat format, const std::string& target,
                     const std::string& delimiter, const std::string& quote, bool display) {
  OutputFile out;
  if (!out.Open(target)) return Failed(target, out.Reason()), false;
  std::string failure;
  if (!WriteUtf8Sheet(book, sheet, format, delimiter, quote, display, out, failure) || !out.Commit()) {
    std::string reason = !out.Reason().empty() ? out.Reason()
                         : !failure.empty()    ? failure
                                               : "the library did not hand out the cells";
    out.Abandon();
    Failed(out.Shown(), reason);
    return false;
  }
  return true;
}

// Whether every cell text of a sheet that the format writes (the first rows
// and cols of it) fits the code page; when one does not, says which
// character, where, and what is not written because of it (note), and
// gives false.
bool SheetFits(Book& book, int32_t sheet, int32_t rowLimit, int32_t colLimit, int codePage,
               const std::string& encodingName, const std::string& note) {
  int32_t rows = 0, cols = 0;
  const std::string name = book.SheetName(sheet, &rows, &cols);
  SheetRows reader(book.Handle(), sheet, std::min(rows, rowLimit), std::min(cols, colLimit));
  std::vector<uint16_t> units;
  for (int32_t r = 0; reader.Next(); ++r) {
    if (reader.RowIsEmpty()) continue;
    const std::vector<std::u16string_view>& cells = reader.Cells();
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::u16string_view text = cells[c];
      if (text.empty()) continue;
      units.assign(text.begin(), text.end());
      units.push_back(0);
      const int32_t at = XLSFindUnencodable(units.data(), codePage);
      if (at < 0) continue;
      const size_t i = static_cast<size_t>(at);
      char32_t point = text[i];
      size_t length = 1;
      if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size()) {
        point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        length = 2;
      }
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
      Failed(book.ShownAs(), "sheet '" + name + "', cell " + ColumnName(static_cast<int32_t>(c)) +
                                 std::to_string(r + 1) + ": " + code + " '" +
                                 Utf8FromWide(text.substr(i, length)) + "' cannot be written in " +
                                 encodingName + " (--replace writes '?' for it)" + note);
      return false;
    }
  }
  if (reader.Failed()) {
    Failed(book.ShownAs(), "sheet '" + name + "': the library did not hand out its cells");
    return false;
  }
  return true;
}

std::string LastWarnings() {
  const int32_t length = XLSGetLastWarningsLength();
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  char* p = text.data();
  XLSGetLastWarnings(&p, length);
  text.resize(static_cast<size_t>(length));
  return Utf8FromAnsi(text);
}

// Converts through the library (sheet -1 for every sheet). False with one
// "name: reason" line per failure in errors; warnings get one "name: note"
// line per sheet the format could not hold whole.
bool ConvertInLibrary(const std::string& source, const std::string& target, ConvertFormat format,
                      const std::string& delimiter, const std::string& quote, int32_t sheet,
                      std::string& errors, std::string& warnings, XLSHandle encrypted) {
  // An encrypted workbook is converted as opened: by name it would not
  // open without its password.
  const char* name = kLibraryFormatNames[static_cast<int>(format)];
  const bool ok =
      (encrypted ? XLSConvertHandleUtf8(encrypted, name, target.c_str(), sheet, delimiter.c_str(), quote.c_str())
                 : XLSConvertFileUtf8(name, source.c_str(), target.c_str(), sheet, delimiter.c_str(),
                                      quote.c_str())) == 1;
  warnings = LastWarnings();
  if (!ok) errors = LastLibraryError();
  return ok;
}

// Prints a conversion's warnings and its "name: reason" lines.
void Report(const std::string& errors, const std::string& warnings) {
  if (!warnings.empty()) std::fprintf(stderr, "warning: %s\n", warnings.c_str());
  for (size_t from = 0; from < errors.size();) {
    size_t end = errors.find('\n', from);
    if (end == std::string::npos) end = errors.size();
    std::fprintf(stderr, "tabulon: %s\n", errors.substr(from, end - from).c_str());
    from = end + 1;
  }
}

// A library conversion of one sheet onto standard output: the library
// writes files by name, so it writes one in a private folder, which is
// then copied out and removed. The file is named Sheet1 with the format's
// extension, the name a SpreadsheetML document gives its worksheet.
bool ConvertToStandardOutput(const std::string& source, ConvertFormat format,
                             const std::string& delimiter, const std::string& quote, int32_t sheet,
                             XLSHandle encrypted) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tabulon-out-XXXXXX";
  if (!::mkdtemp(folder.data()))
    return Failed("standard output", std::string("cannot make a temporary folder: ") +
                                         std::strerror(errno)),
           false;
  const std::string file = folder + (format == ConvertFormat::Html ? "/Sheet1.html"
                                     : format == ConvertFormat::Csv ? "/Sheet1.csv"
                                                                    : "/Sheet1.xml");
  std::string errors, warnings;
  bool ok = ConvertInLibrary(source, file, format, delimiter, quote, sheet, errors, warnings, encrypted);
  // The reasons name the private file; the user knows it as standard output.
  for (size_t at; (at = errors.find(file)) != std::string::npos;)
    errors.replace(at, file.size(), "standard output");
  for (size_t at; (at = warnings.find(file)) != std::string::npos;)
    warnings.replace(at, file.size(), "standard output");
  Report(errors, warnings);
  if (ok) {
    OutputFile out;
    out.Open("-");
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
      char chunk[1 << 16];
      for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        ok = out.Write(std::string_view(chunk, n));
      if (std::ferror(in)) ok = false;
      std::fclose(in);
    } else {
      ok = false;
    }
    if (!ok || !out.Commit()) {
      Failed(out.Shown(), out.Reason().empty() ? std::string(std::strerror(EIO)) : out.Reason());
      ok = false;
    }
  }
  std::remove(file.c_str());
  ::rmdir(folder.c_str());
  return ok;
}

int RunConvert(const Arguments& a) {
  if (a.Value("outdir") || a.Value("jobs") || a.Value("name-by-sheet")) return RunConvertBatch(a);
  if (a.positional.size() < 2) throw UsageError{"missing TARGET"};
  if (a.positional.size() > 2) throw UsageError{"unexpected argument '" + a.positional[2] + "'"};
  const std::string& source = a.positional[0];
  const std::string& target = a.positional[1];
  const bool toStandardOutput = target == "-";
  std::optional<ConvertFormat> format;
  if (auto to = a.Value("to")) {
    format = ParseConvertFormat(*to);
    if (!format)
      throw UsageError{"unknown format '" + *to + "' (csv, html, xml, xml2003, xlsx or wks)"};
  } else if (toStandardOutput) {
    throw UsageError{"standard output ('-') has no extension to tell the format; give --to "
                     "csv|html|xml|xml2003"};
  } else {
    format = ParseConvertFormat(LowerExtension(target));
    if (!format)
      throw UsageError{"cannot tell the format from '" + target +
                       "'; give --to csv|html|xml|xml2003|xlsx|wks"};
  }
  const bool text = *format == ConvertFormat::Csv || *format == ConvertFormat::Html ||
                    *format == ConvertFormat::Xml;
  if (toStandardOutput && (*format == ConvertFormat::Xlsx || *format == ConvertFormat::Wks))
    throw UsageError{std::string(kLibraryFormatNames[static_cast<int>(*format)]) +
                     " is a binary format and is not written to standard output ('-'); give a "
                     "file name"};
  std::string encoding = a.Value("encoding").value_or("utf-8");
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool utf8 = encoding == "utf-8" || encoding == "utf8";
  if (!utf8 && encoding != "windows-1252" && encoding != "cp1252")
    throw UsageError{"unknown encoding '" + encoding + "' (utf-8 or windows-1252)"};
  if (!text && a.Value("encoding"))
    throw UsageError{"--encoding applies to csv, html and xml; the other formats have their own"};
  const bool replace = a.Value("replace").has_value();
  std::string values = a.Value("values").value_or("formatted");
  if (values != "formatted" && values != "display")
    throw UsageError{"unknown values '" + values + "' (formatted or display)"};
  const bool display = values == "display";
  if (display && !(text && utf8))
    throw UsageError{"--values display applies to csv, html and xml in utf-8"};
  std::string delimiter = a.Value("delimiter").value_or(",");
  std::string quote = a.Value("quote").value_or("\"");
  std::string selector = a.Value("sheet").value_or("0");
  if (toStandardOutput && selector == "all")
    throw UsageError{"-s all writes a file per sheet; standard output ('-') takes one sheet"};

  // The sheet is resolved on the open workbook so that a name works and an
  // index beyond the count is an error rather than an empty file.
  Book book;
  if (!book.Open(source)) return kFailure;
  int32_t sheet = 0;
  std::vector<int32_t> sheets;
  if (selector == "all") {
    sheet = -1;
    for (int32_t s = 0; s < book.SheetCount(); ++s) sheets.push_back(s);
  } else if (!book.FindSheet(selector, sheet)) {
    return kFailure;
  } else {
    sheets.push_back(sheet);
  }
  auto fileOf = [&](int32_t s) { return sheet < 0 ? NumberedTarget(target, s + 1) : target; };

  // A workbook format writes the whole workbook (or the one sheet asked
  // for, as a workbook of its own) unless the one-sheet exports are asked for.
  const bool workbookFormat = *format == ConvertFormat::Xlsx || *format == ConvertFormat::ExcelXml;
  if (workbookFormat && !a.Value("per-sheet") && !toStandardOutput) {
    const char* name = kLibraryFormatNames[static_cast<int>(*format)];
    const bool whole = !a.Value("sheet") || selector == "all";
    const int32_t ok = whole ? XLSSaveWorkbook(book.Handle(), target.c_str(), name)
                             : XLSSaveWorkbookSheet(book.Handle(), target.c_str(), name, sheet);
    if (ok == 1) return kSuccess;
    std::fprintf(stderr, "tabulon: %s\n", LastLibraryError().c_str());
    return kFailure;
  }

  if (text && utf8) {
    bool allWritten = true;
    for (int32_t s : sheets)
      if (!WriteUtf8Target(book, s, *format, fileOf(s), delimiter, quote, display)) allWritten = false;
    return allWritten ? kSuccess : kFailure;
  }

  // The 8-bit forms come from the library's converters, which put '?' for
  // what their code page lacks: that is only allowed when asked for. A
  // sheet that does not fit is not written; the others are.
  std::vector<int32_t> fitting;
  for (int32_t s : sheets) {
    const std::string note = sheet < 0 ? "; " + fileOf(s) + " is not written" : std::string();
    bool fits = true;
    if (!replace && text) fits = SheetFits(book, s, INT32_MAX, INT32_MAX, 1252, "windows-1252", note);
    // Lotus worksheets hold 255 columns and 65,536 rows; what lies beyond
    // is not written, so it need not fit.
    if (!replace && *format == ConvertFormat::Wks)
      fits = SheetFits(book, s, 65536, 255, 850, "code page 850", note);
    if (fits) fitting.push_back(s);
  }
  const bool allFit = fitting.size() == sheets.size();
  if (fitting.empty()) return allFit ? kSuccess : kFailure;
  XLSHandle encrypted = XLSIsEncrypted(book.Handle()) ? book.Handle() : nullptr;
  if (toStandardOutput)
    return ConvertToStandardOutput(book.File(), *format, delimiter, quote, sheet, encrypted) ? kSuccess
                                                                                             : kFailure;

  bool ok = true;
  std::string errors, warnings;
  if (allFit) {
    // One call: the library opens the workbook once for every sheet.
    ok = ConvertInLibrary(book.File(), target, *format, delimiter, quote, sheet, errors, warnings, encrypted);
    Report(errors, warnings);
  } else {
    for (int32_t s : fitting) {
      errors.clear();
      warnings.clear();
      if (!ConvertInLibrary(book.File(), fileOf(s), *format, delimiter, quote, s, errors, warnings,
                            encrypted))
        ok = false;
      Report(errors, warnings);
    }
  }
  return ok && allFit ? kSuccess : kFailure;
}

}  // namespace

const Command& ConvertCommand() {
  static const Command command = {
      "convert", "write sheets as CSV, HTML, XML, SpreadsheetML, XLSX or Lotus WKS",
      "Usage: tabulon convert FILE TARGET [-s SHEET|all]\n"
      "                       [--to csv|html|xml|xml2003|xlsx|wks] [-d DELIMITER] [-q QUOTE]\n"
      "                       [--encoding utf-8|windows-1252] [--replace] [--per-sheet]\n"
      "                       [--values formatted|display]\n"
      "       tabulon convert --outdir DIR --to FORMAT [--jobs N] [--name-by-sheet]\n"
      "                       [the options above] FILE...\n"
      "\n"
      "Converts one sheet of FILE, or every sheet, into TARGET. CSV, HTML and XML are\n"
      "UTF-8 text with CR LF line ends; --encoding windows-1252 writes them with the\n"
      "library's 8-bit converters instead. xml2003 (SpreadsheetML 2003) and xlsx keep\n"
      "cell types and Unicode text; wks (Lotus 1-2-3) keeps numbers and code page 850\n"
      "text. xlsx and xml2003 write the whole workbook (every sheet with its name,\n"
      "cell formats, widths, formulas, names); -s SHEET writes that sheet alone as a\n"
      "workbook, and --per-sheet uses the one-sheet exports instead.\n"
      "A character the chosen 8-bit encoding cannot hold is an error unless\n"
      "--replace lets it become '?'; with -s all such a sheet is left out and the\n"
      "others are written. What a format cannot hold (rows or columns beyond its grid,\n"
      "over-long texts) is left out with a warning. Rows are written as they are read;\n"
      "an existing TARGET is replaced only once the new file is complete, and stays\n"
      "as it was when writing fails. TARGET '-' is standard output (csv, html, xml,\n"
      "xml2003; give --to and one sheet).\n"
      "\n"
      "The second form converts many workbooks, N at a time (each in a process of\n"
      "its own), into DIR, with the same options and outputs as the first: FILE's\n"
      "name without its extension and with --to's (book.xls: DIR/book.csv; with\n"
      "-s all DIR/book1.csv, ...). A workbook that fails is named and the others\n"
      "are still written; the last line says how many were converted, and the exit\n"
      "status is 1 when any failed. On a terminal a progress line shows after a\n"
      "second. No password is asked for: give --password for encrypted workbooks.\n"
      "\n"
      "  -s, --sheet SHEET   the sheet's name or 0-based index (default: the first);\n"
      "                      'all' writes every sheet to its own file, numbered before\n"
      "                      the first '.' of TARGET's file name (out.csv: out1.csv, ...)\n"
      "      --to FORMAT     csv, html, xml, xml2003, xlsx or wks; without it TARGET's\n"
      "                      extension decides (.csv, .htm, .html, .xml, .xlsx, .wks)\n"
      "  -d, --delimiter TEXT  CSV field delimiter (default ',')\n"
      "  -q, --quote TEXT      CSV quote around every field (default '\"'); quotes in\n"
      "                      a cell are doubled, an empty TEXT writes cells as they are\n"
      "      --encoding ENC  csv, html, xml: utf-8 (default) or windows-1252\n"
      "      --replace       write '?' for characters windows-1252 (or wks's code page\n"
      "                      850) cannot hold instead of failing\n"
      "      --values KIND   csv, html, xml in utf-8: formatted, the cell texts the\n"
      "                      library describes (default), or display, the cells as the\n"
      "                      spreadsheet shows them through their number formats\n"
      "      --per-sheet     xlsx, xml2003: the one-sheet exports (the sheet as the\n"
      "                      first of three worksheets named after TARGET, or one\n"
      "                      worksheet; -s all gives a numbered file per sheet)\n"
      "      --outdir DIR    the batch form: the folder of the outputs (made when\n"
      "                      missing); --to is then required\n"
      "  -j, --jobs N        workbooks converted at once (default 1)\n"
      "      --name-by-sheet outputs named after their sheets, DIR/book-Summary.csv\n"
      "                      (characters a file name cannot hold become '_')\n"
      "\n"
      "Examples:\n"
      "  tabulon convert orders.xls orders.csv\n"
      "  tabulon convert orders.xls customers.html -s Customers\n"
      "  tabulon convert orders.xls out.csv -s all -d ';'\n"
      "  tabulon convert orders.xls - -s Customers --to csv | head\n"
      "  tabulon convert orders.xls orders.xlsx\n"
      "  tabulon convert --outdir out --to csv -j 4 -s all --name-by-sheet *.xls\n",
      {{'s', "sheet", true},
       {0, "to", true},
       {'d', "delimiter", true},
       {'q', "quote", true},
       {0, "encoding", true},
       {0, "replace", false},
       {0, "values", true},
       {0, "per-sheet", false},
       {0, "outdir", true},
       {'j', "jobs", true},
       {0, "name-by-sheet", false}},
      1, SIZE_MAX, RunConvert};
  return command;
}

}  // namespace tabulon::tool
