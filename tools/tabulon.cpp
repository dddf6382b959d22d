// tabulon: workbooks from the shell, through the public interface of the
// library (tabulon.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon.h"
#include "tools/LibraryInternals.h"
#include "tools/ToolText.h"

namespace tabulon::tool {
namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2 };

struct UsageError {
  std::string message;
};

// ---- Command lines --------------------------------------------------------

struct OptionSpec {
  char shortName;          // 0 when there is none
  const char* longName;
  bool takesValue;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by long name
  bool help = false;

  std::optional<std::string> Value(const char* longName) const {
    auto it = values.find(longName);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Options may stand anywhere after the command; "--" ends them.
Arguments Parse(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  Arguments result;
  auto byShort = [&](char c) -> const OptionSpec* {
    for (const OptionSpec& s : specs)
      if (s.shortName == c) return &s;
    return nullptr;
  };
  auto byLong = [&](std::string_view name) -> const OptionSpec* {
    for (const OptionSpec& s : specs)
      if (name == s.longName) return &s;
    return nullptr;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      result.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      result.help = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown = arg;
    if (arg.compare(0, 2, "--") == 0) {
      size_t eq = arg.find('=');
      std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
      spec = byLong(name);
      shown = "--" + name;
    } else {
      spec = byShort(arg[1]);
      if (arg.size() > 2) inlineValue = arg.substr(2);
      shown = arg.substr(0, 2);
    }
    if (!spec) throw UsageError{"unknown option '" + shown + "'"};
    if (!spec->takesValue) {
      if (inlineValue) throw UsageError{"option '" + shown + "' takes no value"};
      result.values[spec->longName] = "";
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError{"option '" + shown + "' needs a value"};
      inlineValue = args[++i];
    }
    result.values[spec->longName] = *inlineValue;
  }
  return result;
}

// ---- Output ---------------------------------------------------------------

// Standard output through one buffer; a failed write (a full disk behind a
// redirection) is reported once at the end.
class Output {
 public:
  std::string buffer;

  void Flush() {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size())
      failed_ = true;
    buffer.clear();
  }
  void FlushIfLarge() {
    if (buffer.size() >= (size_t{1} << 16)) Flush();
  }
  bool Finish() {
    Flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed_ = true;
    return !failed_;
  }

 private:
  bool failed_ = false;
};

int Failed(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
  return kFailure;
}

int Finished(Output& out) {
  if (out.Finish()) return kSuccess;
  std::fprintf(stderr, "tabulon: standard output: %s\n", std::strerror(errno));
  return kFailure;
}

// ---- Workbooks through the public interface -------------------------------

class Book {
 public:
  Book() = default;
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  ~Book() {
    if (handle_) XLSCloseFile(handle_);
  }

  // Prints the library's reason on failure.
  bool Open(const std::string& file) {
    file_ = file;
    std::u16string wide = WideFromUtf8(file);
    std::vector<uint16_t> name(wide.begin(), wide.end());
    name.push_back(0);
    handle_ = XLSOpenFileW(name.data());
    if (!handle_) Failed(file, OpenFailureReason(file));
    return handle_ != nullptr;
  }

  XLSHandle Handle() const { return handle_; }
  const std::string& File() const { return file_; }
  int32_t SheetCount() const { return XLSGetSheetCount(handle_); }

  // Callers keep the index below SheetCount: the interface would append
  // sheets for a larger one.
  std::string SheetName(int32_t sheet, int32_t* rows = nullptr, int32_t* cols = nullptr) {
    int32_t length = XLSGetSheetNameLength(handle_, sheet);
    wide_.assign(static_cast<size_t>(length) + 1, 0);
    uint16_t* p = wide_.data();
    int32_t r = 0, c = 0;
    XLSGetSheetInfoW(handle_, sheet, &p, length, &r, &c);
    if (rows) *rows = r;
    if (cols) *cols = c;
    return WideText();
  }

  std::string CellText(int32_t sheet, int32_t row, int32_t col) {
    int32_t length = XLSGetCellValueLength(handle_, sheet, row, col);
    wide_.assign(static_cast<size_t>(length) + 1, 0);
    uint16_t* p = wide_.data();
    XLSGetCellValueW(handle_, sheet, row, col, length, &p);
    return WideText();
  }

  std::string Formula(int32_t sheet, int32_t row, int32_t col) {
    int32_t length = XLSGetCellFormulaLengthW(handle_, sheet, row, col);
    wide_.assign(static_cast<size_t>(length) + 1, 0);
    uint16_t* p = wide_.data();
    XLSGetCellFormulaW(handle_, sheet, row, col, length, &p);
    return WideText();
  }

  void Name(int32_t index, std::string& name, std::string& definition) {
    int32_t nameLength = 0, valueLength = 0;
    XLSGetNamedRangeLength(handle_, index, &nameLength, &valueLength);
    std::vector<uint16_t> n(static_cast<size_t>(nameLength) + 1, 0);
    std::vector<uint16_t> v(static_cast<size_t>(valueLength) + 1, 0);
    uint16_t* np = n.data();
    uint16_t* vp = v.data();
    XLSGetNamedRangeInfo_W(handle_, index, &np, nameLength, &vp, valueLength);
    wide_ = std::move(n);
    name = WideText();
    wide_ = std::move(v);
    definition = WideText();
  }

  std::string Properties() {
    int32_t length = XLSGetSummaryInformationLength(handle_);
    narrow_.assign(static_cast<size_t>(length) + 1, '\0');
    char* p = narrow_.data();
    XLSGetSummaryInformation(handle_, &p, length);
    return UnixLines(Utf8FromAnsi(narrow_.c_str()));
  }

  // A sheet by exact name, else by 0-based index; prints why when none.
  bool FindSheet(const std::string& selector, int32_t& sheet) {
    std::u16string wide = WideFromUtf8(selector);
    std::vector<uint16_t> name(wide.begin(), wide.end());
    name.push_back(0);
    sheet = XLSGetSheetIndexByNameW(handle_, name.data());
    if (sheet >= 0) return true;
    int32_t count = SheetCount();
    if (!selector.empty() && selector.size() <= 9 &&
        selector.find_first_not_of("0123456789") == std::string::npos) {
      sheet = std::stoi(selector);
      if (sheet < count) return true;
    }
    Failed(file_, "no sheet \"" + selector + "\" (the workbook has " + std::to_string(count) +
                      (count == 1 ? " sheet)" : " sheets)"));
    return false;
  }

 private:
  std::string WideText() const {
    size_t n = 0;
    while (n < wide_.size() && wide_[n]) ++n;
    return Utf8FromWide(std::u16string(wide_.begin(), wide_.begin() + static_cast<long>(n)));
  }

  XLSHandle handle_ = nullptr;
  std::string file_;
  std::vector<uint16_t> wide_;
  std::string narrow_;
};

std::string ColumnName(int32_t col) {
  std::string name;
  for (int64_t n = int64_t{col} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// Characters on screen, roughly: UTF-8 lead bytes.
size_t DisplayWidth(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string LowerExtension(const std::string& file) {
  size_t slash = file.find_last_of('/');
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = file.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string FormatName(int32_t version, const std::string& file) {
  switch (version) {
    case 2: return "Excel 2.x worksheet (BIFF2)";
    case 3: return "Excel 3.0 worksheet (BIFF3)";
    case 4: return "Excel 4.0 worksheet (BIFF4)";
    case 5: return "Excel 5.0 workbook (BIFF5)";
    case 7: return "Excel 95 workbook (BIFF7)";
    case 8: return "Excel 97-2003 workbook (BIFF8)";
    case 9: return "Excel 2000-2003 workbook (BIFF8)";
    case 12: {
      std::string ext = LowerExtension(file);
      bool binary = ext == "xlsb" || ext == "xltb" || ext == "xlab";
      return binary ? "Excel 2007 or later, binary parts" : "Excel 2007 or later, Office Open XML";
    }
    default: return "unknown version";
  }
}

// ---- Commands -------------------------------------------------------------

struct Command {
  const char* name;
  const char* summary;
  const char* usage;  // full help text
  std::vector<OptionSpec> options;
  size_t minFiles, maxFiles;
  int (*run)(const Arguments&);
};

int RunInfo(const Arguments& a) {
  Book book;
  if (!book.Open(a.positional[0])) return kFailure;
  Output out;
  std::string& o = out.buffer;
  XLSHandle h = book.Handle();
  o += "File: " + a.positional[0] + "\n";
  o += "Format: " + FormatName(XLSGetVersion(h), a.positional[0]) + ", version " +
       std::to_string(XLSGetVersion(h)) + "\n";
  o += std::string("Encrypted: ") + (XLSIsEncrypted(h) ? "yes" : "no") + "\n";
  const int32_t damaged = XLSGetDamagedRecordCount(h);
  if (damaged > 0)
    o += std::to_string(damaged) + (damaged == 1 ? " damaged record skipped\n" : " damaged records skipped\n");

  int32_t count = book.SheetCount();
  o += "Sheets: " + std::to_string(count) + "\n";
  struct SheetLine {
    std::string name;
    int32_t rows, cols;
  };
  std::vector<SheetLine> sheets;
  size_t nameWidth = 4;
  int64_t formulas = 0;
  for (int32_t s = 0; s < count; ++s) {
    SheetLine line;
    line.name = book.SheetName(s, &line.rows, &line.cols);
    nameWidth = std::max(nameWidth, DisplayWidth(line.name));
    for (int32_t r = 0; r < line.rows; ++r)
      for (int32_t c = 0; c < line.cols; ++c) formulas += XLSIsCellFormula(h, s, r, c) ? 1 : 0;
    sheets.push_back(std::move(line));
  }
  if (count > 0) {
    o += "  index  name" + std::string(nameWidth - 4, ' ') + "  rows  columns\n";
    for (int32_t s = 0; s < count; ++s) {
      const SheetLine& line = sheets[static_cast<size_t>(s)];
      char index[16];
      std::snprintf(index, sizeof index, "  %5d  ", s);
      o += index + line.name + std::string(nameWidth - DisplayWidth(line.name), ' ');
      char sizes[48];
      std::snprintf(sizes, sizeof sizes, "  %4d  %7d\n", line.rows, line.cols);
      o += sizes;
    }
  }
  o += "Defined names: " + std::to_string(XLSGetNamedRangeCount(h)) + "\n";
  o += "Formulas: " + std::to_string(formulas) + "\n";

  // Only the properties that carry something; `props` lists them all.
  std::string properties = book.Properties();
  std::string shown;
  size_t from = 0;
  while (from < properties.size()) {
    size_t end = properties.find('\n', from);
    if (end == std::string::npos) end = properties.size();
    std::string line = properties.substr(from, end - from);
    from = end + 1;
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // Stored texts often end in the NUL their writer counted, which the
    // library turns into a space.
    value.erase(value.find_last_not_of(' ') + 1);
    if (value.empty() || value == "0") continue;
    shown += "  " + line.substr(0, colon) + ": " + value + "\n";
  }
  o += "Properties:" + std::string(shown.empty() ? " none\n" : "\n") + shown;
  return Finished(out);
}

int RunCat(const Arguments& a) {
  std::string format = a.Value("format").value_or("csv");
  if (format != "csv" && format != "tsv" && format != "json")
    throw UsageError{"unknown format '" + format + "' (csv, tsv or json)"};
  Book book;
  if (!book.Open(a.positional[0])) return kFailure;
  int32_t sheet = 0;
  if (auto selector = a.Value("sheet")) {
    if (!book.FindSheet(*selector, sheet)) return kFailure;
  } else if (book.SheetCount() == 0) {
    Output out;
    if (format == "json") out.buffer = "[]\n";
    return Finished(out);
  }

  int32_t rows = 0, cols = 0;
  book.SheetName(sheet, &rows, &cols);
  Output out;
  std::string& o = out.buffer;
  if (format == "json") o += rows ? "[\n" : "[";
  for (int32_t r = 0; r < rows; ++r) {
    if (format == "json") o += "  [";
    for (int32_t c = 0; c < cols; ++c) {
      std::string text = book.CellText(sheet, r, c);
      if (format == "csv") {
        if (c) o += ',';
        AppendCsvField(o, text);
      } else if (format == "tsv") {
        if (c) o += '\t';
        AppendTsvField(o, text);
      } else {
        if (c) o += ", ";
        AppendJsonString(o, text);
      }
    }
    if (format == "csv") o += "\r\n";
    else if (format == "tsv") o += "\n";
    else o += r + 1 < rows ? "],\n" : "]\n";
    out.FlushIfLarge();
  }
  if (format == "json") o += "]\n";
  return Finished(out);
}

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

int RunConvert(const Arguments& a) {
  const std::string& source = a.positional[0];
  const std::string& target = a.positional[1];
  std::optional<ConvertFormat> format;
  if (auto to = a.Value("to")) {
    format = ParseConvertFormat(*to);
    if (!format)
      throw UsageError{"unknown format '" + *to + "' (csv, html, xml, xml2003, xlsx or wks)"};
  } else {
    format = ParseConvertFormat(LowerExtension(target));
    if (!format)
      throw UsageError{"cannot tell the format from '" + target +
                       "'; give --to csv|html|xml|xml2003|xlsx|wks"};
  }
  std::string delimiter = a.Value("delimiter").value_or(",");
  std::string quote = a.Value("quote").value_or("\"");

  // The sheet is resolved on the open workbook so that a name works and an
  // index beyond the count is an error rather than an empty file.
  Book book;
  if (!book.Open(source)) return kFailure;
  int32_t sheet = 0;
  std::string selector = a.Value("sheet").value_or("0");
  if (selector == "all") {
    sheet = -1;
  } else if (!book.FindSheet(selector, sheet)) {
    return kFailure;
  }

  std::string errors, warnings;
  const bool ok = ConvertFile(source, target, *format, delimiter, quote, sheet, errors, warnings);
  if (!warnings.empty()) std::fprintf(stderr, "warning: %s\n", warnings.c_str());
  if (ok) return kSuccess;
  std::fprintf(stderr, "%s\n", errors.c_str());
  return kFailure;
}

int RunFormulas(const Arguments& a) {
  Book book;
  if (!book.Open(a.positional[0])) return kFailure;
  int32_t first = 0, last = book.SheetCount() - 1;
  if (auto selector = a.Value("sheet")) {
    if (!book.FindSheet(*selector, first)) return kFailure;
    last = first;
  }
  Output out;
  XLSHandle h = book.Handle();
  for (int32_t s = first; s <= last; ++s) {
    int32_t rows = 0, cols = 0;
    std::string name = book.SheetName(s, &rows, &cols);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        if (!XLSIsCellFormula(h, s, r, c)) continue;
        out.buffer += name + "!" + ColumnName(c) + std::to_string(r + 1) + "\t" +
                      book.Formula(s, r, c) + "\n";
      }
      out.FlushIfLarge();
    }
  }
  return Finished(out);
}

int RunNames(const Arguments& a) {
  Book book;
  if (!book.Open(a.positional[0])) return kFailure;
  Output out;
  int32_t count = XLSGetNamedRangeCount(book.Handle());
  for (int32_t i = 0; i < count; ++i) {
    std::string name, definition;
    book.Name(i, name, definition);
    out.buffer += name + "\t" + definition + "\n";
  }
  return Finished(out);
}

int RunProps(const Arguments& a) {
  Book book;
  if (!book.Open(a.positional[0])) return kFailure;
  Output out;
  out.buffer = book.Properties();
  return Finished(out);
}

int RunMacros(const Arguments& a) {
  std::string text, reason;
  if (!ReadMacroText(a.positional[0], text, reason)) return Failed(a.positional[0], reason);
  Output out;
  out.buffer = UnixLines(text);
  return Finished(out);
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"info", "format, sheets, names, formulas and properties of a workbook",
       "Usage: tabulon info FILE\n"
       "\n"
       "Describes the workbook FILE: its format and version, whether it is encrypted,\n"
       "each sheet with its index, name and size, the number of defined names and of\n"
       "formula cells, and the document properties that are set.\n",
       {}, 1, 1, RunInfo},
      {"cat", "print one sheet as CSV, TSV or JSON",
       "Usage: tabulon cat FILE [-s SHEET] [-f csv|tsv|json]\n"
       "\n"
       "Prints the cell texts of one sheet in UTF-8.\n"
       "\n"
       "  -s, --sheet SHEET    the sheet's name, or its 0-based index when no sheet has\n"
       "                       that name (default: the first sheet)\n"
       "  -f, --format FORMAT  csv: RFC 4180, fields quoted when needed, CR LF line ends\n"
       "                            (default)\n"
       "                       tsv: tab-separated, TAB LF CR and \\ written as \\t \\n \\r \\\\\n"
       "                       json: an array of rows, each an array of strings\n",
       {{'s', "sheet", true}, {'f', "format", true}}, 1, 1, RunCat},
      {"convert", "write sheets as CSV, HTML, XML, SpreadsheetML, XLSX or Lotus WKS",
       "Usage: tabulon convert FILE TARGET [-s SHEET|all]\n"
       "                       [--to csv|html|xml|xml2003|xlsx|wks] [-d DELIMITER] [-q QUOTE]\n"
       "\n"
       "Converts one sheet of FILE, or every sheet, into TARGET with the library's\n"
       "converters. CSV, HTML and XML are Windows-1252 text with CR LF line ends;\n"
       "xml2003 (SpreadsheetML 2003) and xlsx keep cell types and Unicode text; wks\n"
       "(Lotus 1-2-3) keeps numbers and Windows-1252 text. What a format cannot hold\n"
       "(rows or columns beyond its grid, over-long texts) is left out with a warning.\n"
       "\n"
       "  -s, --sheet SHEET   the sheet's name or 0-based index (default: the first);\n"
       "                      'all' writes every sheet to its own file, numbered before\n"
       "                      the first '.' of TARGET's file name (out.csv: out1.csv, ...)\n"
       "      --to FORMAT     csv, html, xml, xml2003, xlsx or wks; without it TARGET's\n"
       "                      extension decides (.csv, .htm, .html, .xml, .xlsx, .wks)\n"
       "  -d, --delimiter TEXT  CSV field delimiter (default ',')\n"
       "  -q, --quote TEXT      CSV quote around every field (default '\"'); quotes in\n"
       "                      a cell are doubled, an empty TEXT writes cells as they are\n",
       {{'s', "sheet", true}, {0, "to", true}, {'d', "delimiter", true}, {'q', "quote", true}},
       2, 2, RunConvert},
      {"formulas", "list the formula cells",
       "Usage: tabulon formulas FILE [-s SHEET]\n"
       "\n"
       "Lists every formula cell as SHEET!CELL, a TAB and the formula text.\n"
       "\n"
       "  -s, --sheet SHEET  only this sheet (name or 0-based index)\n",
       {{'s', "sheet", true}}, 1, 1, RunFormulas},
      {"names", "list the defined names",
       "Usage: tabulon names FILE\n"
       "\n"
       "Lists every defined name, a TAB and what it refers to.\n",
       {}, 1, 1, RunNames},
      {"props", "print the document properties",
       "Usage: tabulon props FILE\n"
       "\n"
       "Prints the document properties as Label:value lines.\n",
       {}, 1, 1, RunProps},
      {"macros", "print the macro source",
       "Usage: tabulon macros FILE\n"
       "\n"
       "Prints the source of every macro module of the workbook; nothing when it has\n"
       "no macro project.\n",
       {}, 1, 1, RunMacros},
  };
  return commands;
}

std::string MainUsage() {
  std::string text =
      "Usage: tabulon COMMAND [OPTIONS] FILE...\n"
      "\n"
      "Reads spreadsheet workbooks (.xls of every generation, .xlsx, .xlsm, .xlsb).\n"
      "\n"
      "Commands:\n";
  for (const Command& c : Commands()) {
    std::string name = c.name;
    text += "  " + name + std::string(10 - name.size(), ' ') + c.summary + "\n";
  }
  text +=
      "\n"
      "'tabulon COMMAND --help' describes a command. Exit status: 0 success,\n"
      "1 the work failed, 2 usage error.\n";
  return text;
}

int Usage(const std::string& context, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", context.c_str(), message.c_str(),
               context.c_str());
  return kUsage;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(MainUsage().c_str(), stderr);
    return kUsage;
  }
  std::string name = args[0];
  if (name == "-h" || name == "--help" || name == "help") {
    if (name == "help" && args.size() > 1) {
      for (const Command& c : Commands())
        if (args[1] == c.name) {
          std::fputs(c.usage, stdout);
          return kSuccess;
        }
      return Usage("tabulon", "unknown command '" + args[1] + "'");
    }
    std::fputs(MainUsage().c_str(), stdout);
    return kSuccess;
  }
  if (name == "--version") {
    std::puts("tabulon 3.33");
    return kSuccess;
  }
  const Command* command = nullptr;
  for (const Command& c : Commands())
    if (name == c.name) command = &c;
  if (!command) return Usage("tabulon", "unknown command '" + name + "'");

  std::string context = std::string("tabulon ") + command->name;
  try {
    Arguments parsed = Parse({args.begin() + 1, args.end()}, command->options);
    if (parsed.help) {
      std::fputs(command->usage, stdout);
      return kSuccess;
    }
    size_t n = parsed.positional.size();
    if (n < command->minFiles)
      return Usage(context, command->minFiles == 2 && n == 1 ? "missing TARGET" : "missing FILE");
    if (n > command->maxFiles) return Usage(context, "unexpected argument '" +
                                                         parsed.positional[command->maxFiles] + "'");
    return command->run(parsed);
  } catch (const UsageError& e) {
    return Usage(context, e.message);
  }
}

}  // namespace
}  // namespace tabulon::tool

int main(int argc, char** argv) {
  try {
    return tabulon::tool::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tabulon: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tabulon: unexpected failure\n");
  }
  return tabulon::tool::kFailure;
}
