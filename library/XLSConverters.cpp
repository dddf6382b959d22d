// Text converters: CSV, an HTML table and the XML data packet.
#include "library/XLSConverters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "library/XLSMain.h"
#include "model/CellText.h"
#include "model/SpreadSheetFile.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tabulon.h"

namespace tabulon {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Replacement of every byte in HTML cell texts and XML attribute values;
// an empty entry keeps the byte.
struct EscapeTable {
  std::array<std::string_view, 256> text{};
  std::array<std::array<char, 3>, 32> control{};

  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 32; ++b) {
      if (b == 9 || b == 10 || b == 13) continue;
      control[b] = {'%', kHex[b >> 4], kHex[b & 15]};
      text[b] = std::string_view(control[b].data(), 3);
    }
    text['"'] = "&quot;";
    text['%'] = "&#37;";
    text['&'] = "&amp;";
    text['\''] = "&apos;";
    text['<'] = "&lt;";
    text['>'] = "&gt;";
    text[169] = "&copy;";
    text[176] = "&#176;";
    text[177] = "&plusmn;";
    text[182] = "&para;";
  }
};

const EscapeTable kEscape;

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    std::string_view replacement = kEscape.text[static_cast<unsigned char>(c)];
    if (replacement.empty()) out += c;
    else out += replacement;
  }
}

// RFC 4180 for any quote text: each occurrence is doubled, so a reader that
// knows the quote gets the cell back unchanged.
void AppendQuoteDoubled(std::string& out, std::string_view text, std::string_view quote) {
  if (quote.empty()) {
    out += text;
    return;
  }
  size_t from = 0;
  for (size_t at = text.find(quote); at != std::string_view::npos;
       at = text.find(quote, from)) {
    out.append(text, from, at + quote.size() - from);
    out += quote;
    from = at + quote.size();
  }
  out.append(text, from);
}

void AppendNumber(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string ReasonOf(int error) { return std::generic_category().message(error); }

// A target file written line by line through POSIX calls. The file is
// removed again on failure only when this object created it: replacing a
// file the caller already had cannot be undone, deleting it would lose more.
class TargetFile {
 public:
  TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Create(const std::string& ansiName) {
    path_ = FileSystemNameFromAnsi(ansiName);
    // O_EXCL first tells whether the name is new; a file that vanishes or
    // appears between the two opens just takes another round.
    for (int attempt = 0; attempt < 4; ++attempt) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        created_ = true;
        return true;
      }
      if (errno != EEXIST) return Fail(errno);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ >= 0) return true;
      if (errno != ENOENT) return Fail(errno);
    }
    return Fail(EEXIST);
  }

  // One write call per block; the loop only resumes a short write.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // A failing close (a full quota on a network file system) loses data too.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
  }

  void Discard() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (created_) ::unlink(path_.c_str());
    created_ = false;
  }

  const std::string& Reason() const { return reason_; }

 private:
  bool Fail(int error) {
    reason_ = ReasonOf(error);
    return false;
  }

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  std::string reason_;
};

void AppendHtmlHead(std::string& out) {
  out += "<html>\r\n<head>\r\n";
  out += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-";
  AppendNumber(out, kAnsiCodePage);
  out += "\">\r\n";
  out += "<meta name=\"GENERATOR\" content=\"Tabulon Reader (DLL edition)\">\r\n";
  out += "<title>Tabulon Reader (DLL edition) 3.33</title>\r\n";
  out += "</head>\r\n\r\n<body>\r\n\r\n<table border=\"1\">\r\n";
}

constexpr std::string_view kHtmlFoot = "</table>\r\n\r\n</body>\r\n</html>\r\n";

void AppendXmlHead(std::string& out) {
  out += "<?xml version=\"1.0\" encoding=\"windows-";
  AppendNumber(out, kAnsiCodePage);
  out += "\" standalone=\"yes\"?>\r\n";
  out += "<DATAPACKET Version=\"2.0\">\r\n<ROWDATA>\r\n";
}

constexpr std::string_view kXmlFoot = "\r\n</ROWDATA></DATAPACKET>\r\n";

// The grid the converters visit: the larger of the used and declared
// extents, within the store's limits so that a damaged dimension record
// cannot ask for more than any workbook can hold.
void GridExtent(const TSpreadSheetCells& cells, int32_t& rows, int32_t& cols) {
  rows = std::clamp(std::max(cells.UsedRowCount, cells.DeclaredRowCount), 0, kMaxStoreRows);
  cols = std::clamp(std::max(cells.UsedColCount, cells.DeclaredColCount), 0, kMaxStoreColumns);
}

// The cell text of one slot, "#error#" when rendering fails.
void CellTextAt(const TSpreadSheetRow* row, int32_t col, std::string& text) {
  text.clear();
  if (!row) return;
  const TQZICell* cell = row->CellAt(col);
  if (!cell) return;
  try {
    AppendCellText(text, cell->Value);
  } catch (...) {
    text = "#error#";
  }
}

// Appends the text of one row (every line of it, each ended by CR LF).
void AppendRow(std::string& line, const TSpreadSheetRow* row, int32_t cols,
               const TextFormatOptions& options, std::string& text) {
  switch (options.Format) {
    case TextFormat::Csv:
      for (int32_t c = 0; c < cols; ++c) {
        CellTextAt(row, c, text);
        if (c > 0) line += options.Delimiter;
        line += options.Quote;
        AppendQuoteDoubled(line, text, options.Quote);
        line += options.Quote;
      }
      line += kLineEnd;
      break;
    case TextFormat::Html:
      line += "  <tr>\r\n";
      for (int32_t c = 0; c < cols; ++c) {
        CellTextAt(row, c, text);
        if (text.empty()) {
          line += "    <td>&nbsp</td>\r\n";
        } else {
          line += "    <td>";
          AppendEscaped(line, text);
          line += "</td>\r\n";
        }
      }
      line += "  </tr>\r\n";
      break;
    case TextFormat::Xml:
      line += "<ROW\r\n";
      for (int32_t c = 0; c < cols; ++c) {
        CellTextAt(row, c, text);
        line += " COL";
        AppendNumber(line, int64_t{c} + 1);
        line += "=\"";
        AppendEscaped(line, text);
        line += "\"\r\n";
      }
      line += "/>\r\n";
      break;
  }
}

bool WriteGrid(TargetFile& file, const TSpreadSheet& sheet, const TextFormatOptions& options) {
  // One buffer for the lines and one for the cell texts serve the whole
  // file; after the first rows they stop allocating.
  std::string line;
  std::string text;
  if (options.Format == TextFormat::Html) AppendHtmlHead(line);
  else if (options.Format == TextFormat::Xml) AppendXmlHead(line);
  if (!line.empty() && !file.Write(line)) return false;

  const TSpreadSheetCells& cells = sheet.Cells;
  int32_t rows = 0, cols = 0;
  GridExtent(cells, rows, cols);
  for (int32_t r = 0; r < rows; ++r) {
    const TSpreadSheetRow* row = r < cells.Count() ? &cells.Row(r) : nullptr;
    line.clear();
    AppendRow(line, row, cols, options, text);
    if (!file.Write(line)) return false;
  }

  if (options.Format == TextFormat::Html) return file.Write(kHtmlFoot);
  if (options.Format == TextFormat::Xml) return file.Write(kXmlFoot);
  return true;
}

// The sheet GetSheet would append for an index beyond the count; sharing
// one empty sheet writes the same file without growing the workbook by up
// to two thousand million sheets.
const TSpreadSheet& EmptySheet() {
  static const TSpreadSheet empty;
  return empty;
}

}  // namespace

std::string PerSheetFileName(std::string_view target, int32_t number) {
  // The dot is sought in the file-name part only: a dot in a folder name
  // ("./out.csv", "v1.2/out.csv") would otherwise send the files elsewhere.
  size_t nameStart = target.find_last_of("/\\");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  size_t dot = target.find('.', nameStart);
  std::string name(target.substr(0, dot));
  AppendNumber(name, number);
  if (dot != std::string_view::npos) name += target.substr(dot);
  return name;
}

bool WriteSheetText(const TSpreadSheet& sheet, const std::string& target,
                    const TextFormatOptions& options, std::string& reason) {
  TargetFile file;
  bool ok = false;
  try {
    ok = file.Create(target) && WriteGrid(file, sheet, options) && file.Close();
    if (!ok) reason = file.Reason();
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "Unknown error.";
  }
  if (!ok) file.Discard();
  return ok;
}

bool ConvertSheets(const TSpreadSheetFile& workbook, const std::string& target,
                   const TextFormatOptions& options, int32_t sheetIndex, std::string* errors) {
  const TSpreadSheets& sheets = workbook.Sheets;
  bool ok = true;
  auto convert = [&](int32_t index, const std::string& name) {
    const TSpreadSheet& sheet = index < sheets.Count() ? sheets[index] : EmptySheet();
    std::string reason;
    if (WriteSheetText(sheet, name, options, reason)) return;
    ok = false;
    if (errors) {
      if (!errors->empty()) *errors += '\n';
      *errors += name + ": " + reason;
    }
  };
  if (sheetIndex >= 0) {
    convert(sheetIndex, target);
  } else {
    for (int32_t i = 0; i < sheets.Count(); ++i) convert(i, PerSheetFileName(target, i + 1));
  }
  return ok;
}

bool ConvertWorkbook(const std::string& source, const std::string& target,
                     const TextFormatOptions& options, int32_t sheetIndex, std::string* errors) {
  std::u16string wideSource = AnsiToWide(source);
  std::string reason;
  std::unique_ptr<TCustomMSExcel> workbook;
  // The same two steps as XLSOpenFile: the existence test, then the reader
  // the extension picks.
  if (!FileExists(wideSource))
    reason = source.empty() ? "File is not defined." : "File " + source + " does not exist.";
  else
    workbook = OpenWorkbook(wideSource, &reason);
  if (!workbook) {
    if (errors) *errors = source + ": " + reason;
    return false;
  }
  return ConvertSheets(*workbook, target, options, sheetIndex, errors);
}

}  // namespace tabulon

using namespace tabulon;

namespace {

void ConvertQuietly(const char* source, const char* target, TextFormatOptions options,
                    int32_t sheet) {
  if (!source || !target) return;
  try {
    ConvertWorkbook(source, target, options, sheet, nullptr);
  } catch (...) {
    // The exports have no result; a failure leaves no target behind.
  }
}

}  // namespace

extern "C" {

void XLSConvertToCSV(const char* source, const char* target, const char* delimiter,
                     const char* quote, int32_t sheet) {
  try {
    TextFormatOptions options;
    options.Format = TextFormat::Csv;
    if (delimiter) options.Delimiter = delimiter;
    if (quote) options.Quote = quote;
    ConvertQuietly(source, target, std::move(options), sheet);
  } catch (...) {
  }
}

void XLSConvertToHTML(const char* source, const char* target, int32_t sheet) {
  try {
    ConvertQuietly(source, target, TextFormatOptions{TextFormat::Html, {}, {}}, sheet);
  } catch (...) {
  }
}

void XLSConvertToXML(const char* source, const char* target, int32_t sheet) {
  try {
    ConvertQuietly(source, target, TextFormatOptions{TextFormat::Xml, {}, {}}, sheet);
  } catch (...) {
  }
}

}  // extern "C"
