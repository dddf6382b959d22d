// tabulon: workbooks from the shell, through the public interface of the
// library (tabulon.h).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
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

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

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

// Names shown in messages: "-" is standard input.
std::string Shown(const std::string& file) { return file == "-" ? "standard input" : file; }

int Failed(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "tabulon: %s: %s\n", Shown(file).c_str(), reason.c_str());
  return kFailure;
}

// ---- Files before the library sees them -----------------------------------

// What the first bytes of a file say it is; the library itself goes by the
// extension, so a workbook read from standard input is named after these.
enum class Kind { Missing, Directory, Unreadable, Empty, Compound, Zip, Zipb, Biff, Other };

Kind Probe(const std::string& file, std::string* detail = nullptr) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    if (detail) *detail = std::strerror(errno);
    return errno == ENOENT ? Kind::Missing : Kind::Unreadable;
  }
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    if (detail) *detail = std::strerror(errno);
    return Kind::Unreadable;
  }
  unsigned char head[8] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  Kind kind = Kind::Other;
  if (n == 0) {
    kind = Kind::Empty;
  } else if (n == 8 && std::memcmp(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    kind = Kind::Compound;
  } else if (n >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) {
    // A binary-parts package names its workbook part xl/workbook.bin.
    std::string rest(64 * 1024, '\0');
    rest.resize(std::fread(rest.data(), 1, rest.size(), f));
    kind = rest.find("xl/workbook.bin") != std::string::npos ? Kind::Zipb : Kind::Zip;
  } else if (n >= 4 && head[0] == 0x09 &&
             (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04 || head[1] == 0x08)) {
    // A workbook stream outside a compound file starts with its BOF record
    // (0x0009, 0x0209, 0x0409, 0x0809).
    kind = Kind::Biff;
  }
  std::fclose(f);
  return kind;
}

// A compound file holding an encrypted Open XML package carries an
// EncryptionInfo stream; its name is stored in UTF-16.
bool HoldsEncryptedPackage(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char chunk[1 << 16];
  for (size_t n; bytes.size() < (size_t{8} << 20) && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes.append(chunk, n);
  std::fclose(f);
  static const char kName[] = "E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0";
  return bytes.find(std::string(kName, sizeof kName - 1)) != std::string::npos;
}

// Standard input ("-") is read whole into a temporary file named after what
// its bytes are, since the library opens files by name and picks its
// reader by the extension. The file goes when the tool ends.
class StandardInput {
 public:
  ~StandardInput() {
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // The temporary file's name; empty with the reason when it could not be
  // made.
  const std::string& Path(std::string& reason) {
    if (!path_.empty() || !reason_.empty()) {
      reason = reason_;
      return path_;
    }
    std::string bytes;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) bytes.append(chunk, n);
    if (std::ferror(stdin)) return Fail(std::strerror(errno), reason);
    const char* suffix = ".xls";
    if (bytes.compare(0, 4, "PK\x03\x04") == 0)
      suffix = bytes.find("xl/workbook.bin") != std::string::npos ? ".xlsb" : ".xlsx";
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tabulon-stdin-XXXXXX" + suffix;
    int fd = ::mkstemps(pattern.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) return Fail(std::string("cannot make a temporary file: ") + std::strerror(errno), reason);
    path_ = pattern;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return Fail(std::string("cannot write a temporary file: ") + std::strerror(errno), reason);
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path_;
  }

 private:
  const std::string& Fail(const std::string& why, std::string& reason) {
    if (!path_.empty()) std::remove(path_.c_str());
    path_.clear();
    reason_ = reason = why;
    return path_;
  }

  std::string path_, reason_;
};

StandardInput& Stdin() {
  static StandardInput input;
  return input;
}

// The file to open for a command-line FILE; prints why and gives an empty
// name when standard input could not be kept.
std::string InputPath(const std::string& file) {
  if (file != "-") return file;
  std::string reason;
  std::string path = Stdin().Path(reason);
  if (path.empty()) Failed(file, reason);
  return path;
}

std::string LastLibraryError() {
  int32_t length = XLSGetLastErrorLength();
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  char* p = text.data();
  XLSGetLastError(&p, length);
  text.resize(std::strlen(text.c_str()));
  return Utf8FromAnsi(text);
}

bool IsEncryptionReason(const std::string& reason) {
  return reason.find("ncrypt") != std::string::npos || reason.find("assword") != std::string::npos;
}

// The short reason for a file the library did not open: the file system's
// answer where there is one, else what its bytes are, else the library's
// own text.
std::string OpenFailure(const std::string& file, const std::string& libraryReason) {
  std::string detail;
  switch (Probe(file, &detail)) {
    case Kind::Missing: return "No such file or directory";
    case Kind::Directory: return "is a directory";
    case Kind::Unreadable: return detail;
    case Kind::Empty: return "is empty";
    case Kind::Other: return "is not a workbook";
    default: break;
  }
  if (IsEncryptionReason(libraryReason)) return "is encrypted";
  std::string reason = libraryReason.empty() ? "could not be read" : libraryReason;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  return "cannot be read: " + reason;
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
  bool Open(const std::string& given, bool quiet = false) {
    shownAs_ = given;
    const std::string file = InputPath(given);
    if (file.empty()) return false;
    file_ = file;
    std::u16string wide = WideFromUtf8(file);
    std::vector<uint16_t> name(wide.begin(), wide.end());
    name.push_back(0);
    handle_ = XLSOpenFileW(name.data());
    if (!handle_) {
      std::string reason = LastLibraryError();
      if (reason.empty()) reason = OpenFailureReason(file);
      reason_ = OpenFailure(file, reason);
      if (!quiet) Failed(shownAs_, reason_);
    }
    return handle_ != nullptr;
  }

  XLSHandle Handle() const { return handle_; }
  const std::string& Reason() const { return reason_; }
  const std::string& File() const { return file_; }
  const std::string& ShownAs() const { return shownAs_; }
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
    Failed(shownAs_, "no sheet \"" + selector + "\" (the workbook has " + std::to_string(count) +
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
  std::string reason_;
  std::string shownAs_;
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

// Format line for a workbook the library would not open because it is
// encrypted: what the container shows.
std::string EncryptedFormatName(const std::string& path) {
  switch (Probe(path)) {
    case Kind::Compound:
      return HoldsEncryptedPackage(path) ? "Excel 2007 or later, encrypted package"
                                         : "Excel 97-2003 workbook (compound file)";
    case Kind::Zip: return "Excel 2007 or later, Office Open XML";
    case Kind::Zipb: return "Excel 2007 or later, binary parts";
    default: return "Excel binary workbook";
  }
}

// Calls visit(row, col) for each formula cell within rows x cols, in row
// order: one library call per formula cell, so a sheet whose extent is the
// whole grid costs no more than its formulas.
template <typename Visit>
void ForEachFormulaCell(XLSHandle h, int32_t sheet, int32_t rows, int32_t cols, Visit&& visit) {
  int32_t r = 0, c = 0;
  while (r < rows && XLSNextFormulaCell(h, sheet, &r, &c) == 1 && r < rows) {
    if (c < cols) {
      visit(r, c);
      ++c;
    } else {
      ++r;
      c = 0;
    }
  }
}

// One workbook's description into o; false (with the message printed) when
// it cannot be given.
bool DescribeWorkbook(const std::string& file, std::string& o) {
  Book book;
  if (!book.Open(file, true)) {
    if (book.Reason() != "is encrypted") return Failed(file, book.Reason()), false;
    // Nothing inside can be read, but the container tells the format.
    o += "File: " + file + "\n";
    o += "Format: " + EncryptedFormatName(InputPath(file)) + "\n";
    o += "Encrypted: yes\n";
    return true;
  }
  XLSHandle h = book.Handle();
  o += "File: " + file + "\n";
  o += "Format: " + FormatName(XLSGetVersion(h), book.File()) + ", version " +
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
    ForEachFormulaCell(h, s, line.rows, line.cols, [&](int32_t, int32_t) { ++formulas; });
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
  return true;
}

int RunInfo(const Arguments& a) {
  Output out;
  bool allDescribed = true, first = true;
  for (size_t i = 0; i < a.positional.size(); ++i) {
    std::string text;
    if (!DescribeWorkbook(a.positional[i], text)) {
      allDescribed = false;
      continue;
    }
    if (!first) out.buffer += "\n";  // a blank line between workbooks
    first = false;
    out.buffer += text;
    out.Flush();
  }
  int status = Finished(out);
  return allDescribed ? status : kFailure;
}

// ---- Cell values ----------------------------------------------------------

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

// Reads a sheet's rows as the library's texts or as typed values.
class RowReader {
 public:
  static constexpr int32_t kRangeColumns = 512;

  RowReader(Book& book, int32_t sheet, int32_t cols, bool raw)
      : book_(book), sheet_(sheet), cols_(cols), raw_(raw) {}

  void Read(int32_t row, std::vector<Cell>& cells) {
    cells.assign(static_cast<size_t>(cols_), Cell{});
    if (!raw_) {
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
        case XLS_VT_DATE: cell = {Cell::Text, IsoDateTime(e.value.date)}; break;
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
  bool raw_;
};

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
  bool skipEmpty = false, header = false, raw = false, allSheets = false;
};

// One sheet in the chosen format. For JSON with several sheets the caller
// wraps the result.
void WriteSheet(Book& book, int32_t sheet, const CatOptions& opt, Output& out,
                const std::string* sheetName) {
  std::string& o = out.buffer;
  int32_t rows = 0, cols = 0;
  book.SheetName(sheet, &rows, &cols);
  RowReader reader(book, sheet, cols, opt.raw);
  const bool json = opt.format == "json", ndjson = opt.format == "ndjson";
  std::vector<Cell> cells;
  std::vector<std::string> keys;
  bool haveKeys = false, firstRecord = true;
  if (json) o += "[";
  for (int32_t r = 0; r < rows; ++r) {
    reader.Read(r, cells);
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
  }
  if (json) o += firstRecord ? "]" : opt.newline + "]";
}

int RunCat(const Arguments& a) {
  CatOptions opt;
  opt.format = a.Value("format").value_or("csv");
  if (opt.format != "csv" && opt.format != "tsv" && opt.format != "json" && opt.format != "ndjson")
    throw UsageError{"unknown format '" + opt.format + "' (csv, tsv, json or ndjson)"};
  std::string ending = a.Value("line-ending").value_or("lf");
  if (ending == "crlf") opt.newline = "\r\n";
  else if (ending != "lf") throw UsageError{"unknown line ending '" + ending + "' (lf or crlf)"};
  std::string values = a.Value("values").value_or("formatted");
  if (values != "raw" && values != "formatted")
    throw UsageError{"unknown values '" + values + "' (raw or formatted)"};
  opt.raw = values == "raw";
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
    for (int32_t s = 0; s < count; ++s) {
      std::string name = book.SheetName(s);
      if (opt.format == "json") {
        AppendJsonString(o, name);
        o += ": ";
        WriteSheet(book, s, opt, out, nullptr);
        o += s + 1 < count ? "," + nl : nl;
      } else {
        // A blank line between sheets, as between paragraphs.
        if (s && opt.format != "ndjson") o += nl;
        WriteSheet(book, s, opt, out, &name);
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
  WriteSheet(book, sheet, opt, out, nullptr);
  if (opt.format == "json") o += nl;
  return Finished(out);
}

// Index, name, rows and columns of every sheet of every FILE.
int RunSheets(const Arguments& a) {
  std::string format = a.Value("format").value_or("tsv");
  if (format != "tsv" && format != "json")
    throw UsageError{"unknown format '" + format + "' (tsv or json)"};
  const bool several = a.positional.size() > 1;
  Output out;
  std::string& o = out.buffer;
  bool allRead = true, firstObject = true;
  if (format == "json") o += "[";
  for (const std::string& file : a.positional) {
    Book book;
    if (!book.Open(file)) {
      allRead = false;
      continue;
    }
    for (int32_t s = 0; s < book.SheetCount(); ++s) {
      int32_t rows = 0, cols = 0;
      std::string name = book.SheetName(s, &rows, &cols);
      if (format == "tsv") {
        if (several) {
          AppendTsvField(o, file);
          o += '\t';
        }
        o += std::to_string(s) + "\t";
        AppendTsvField(o, name);
        o += '\t';
        o += std::to_string(rows);
        o += '\t';
        o += std::to_string(cols);
        o += '\n';
      } else {
        o += firstObject ? "\n  {" : ",\n  {";
        firstObject = false;
        if (several) {
          o += "\"file\": ";
          AppendJsonString(o, file);
          o += ", ";
        }
        o += "\"index\": " + std::to_string(s) + ", \"name\": ";
        AppendJsonString(o, name);
        o += ", \"rows\": " + std::to_string(rows) + ", \"columns\": " + std::to_string(cols) + "}";
      }
    }
    out.FlushIfLarge();
  }
  if (format == "json") o += firstObject ? "]\n" : "\n]\n";
  int status = Finished(out);
  return allRead ? status : kFailure;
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

// HTML cell texts and XML attribute values, escaped as the converters
// escape them; characters beyond ASCII stay themselves in UTF-8.
void AppendMarkupEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "&quot;"; break;
      case '%': out += "&#37;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (u < 32 && u != 9 && u != 10 && u != 13) {
          out += '%';
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
}

void AppendQuoteDoubled(std::string& out, std::string_view text, std::string_view quote) {
  if (quote.empty()) {
    out += text;
    return;
  }
  size_t from = 0;
  for (size_t at = text.find(quote); at != std::string_view::npos; at = text.find(quote, from)) {
    out.append(text, from, at + quote.size() - from);
    out += quote;
    from = at + quote.size();
  }
  out.append(text, from);
}

// One sheet as UTF-8 CSV, HTML or XML data packet: the converters' layout
// (CR LF line ends, the same framing) with the encoding declared as UTF-8.
std::string Utf8SheetText(Book& book, int32_t sheet, ConvertFormat format,
                          const std::string& delimiter, const std::string& quote) {
  int32_t rows = 0, cols = 0;
  book.SheetName(sheet, &rows, &cols);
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
  for (int32_t r = 0; r < rows; ++r) {
    if (format == ConvertFormat::Html) o += "  <tr>\r\n";
    else if (format == ConvertFormat::Xml) o += "<ROW\r\n";
    for (int32_t c = 0; c < cols; ++c) {
      std::string text = book.CellText(sheet, r, c);
      if (format == ConvertFormat::Csv) {
        if (c) o += delimiter;
        o += quote;
        AppendQuoteDoubled(o, text, quote);
        o += quote;
      } else if (format == ConvertFormat::Html) {
        if (text.empty()) {
          o += "    <td>&nbsp</td>\r\n";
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
  }
  if (format == ConvertFormat::Html) o += "</table>\r\n\r\n</body>\r\n</html>\r\n";
  else if (format == ConvertFormat::Xml) o += "\r\n</ROWDATA></DATAPACKET>\r\n";
  return o;
}

// Writes text to target whole; a file this call created is removed when
// writing fails.
bool WriteTarget(const std::string& target, const std::string& text) {
  struct stat st;
  const bool existed = ::stat(target.c_str(), &st) == 0;
  FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) return Failed(target, std::strerror(errno)), false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return true;
  if (!existed) std::remove(target.c_str());
  Failed(target, std::strerror(error));
  return false;
}

// The first character of the sheets' cell texts that the code page cannot
// hold; false (after saying which and where) when there is one.
bool AllCellsFit(Book& book, const std::vector<int32_t>& sheets, int codePage,
                 const std::string& encodingName) {
  for (int32_t s : sheets) {
    int32_t rows = 0, cols = 0;
    std::string name = book.SheetName(s, &rows, &cols);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        std::u16string text = WideFromUtf8(book.CellText(s, r, c));
        for (size_t i = 0; i < text.size(); ++i) {
          if (FitsCodePage(text[i], codePage)) continue;
          char32_t point = text[i];
          size_t units = 1;
          if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size()) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
          }
          char code[16];
          std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
          Failed(book.ShownAs(), "sheet '" + name + "', cell " + ColumnName(c) +
                                     std::to_string(r + 1) + ": " + code + " '" +
                                     Utf8FromWide(text.substr(i, units)) + "' cannot be written in " +
                                     encodingName + " (--replace writes '?' for it)");
          return false;
        }
      }
  }
  return true;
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
  const bool text = *format == ConvertFormat::Csv || *format == ConvertFormat::Html ||
                    *format == ConvertFormat::Xml;
  std::string encoding = a.Value("encoding").value_or("utf-8");
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool utf8 = encoding == "utf-8" || encoding == "utf8";
  if (!utf8 && encoding != "windows-1252" && encoding != "cp1252")
    throw UsageError{"unknown encoding '" + encoding + "' (utf-8 or windows-1252)"};
  if (!text && a.Value("encoding"))
    throw UsageError{"--encoding applies to csv, html and xml; the other formats have their own"};
  const bool replace = a.Value("replace").has_value();
  std::string delimiter = a.Value("delimiter").value_or(",");
  std::string quote = a.Value("quote").value_or("\"");

  // The sheet is resolved on the open workbook so that a name works and an
  // index beyond the count is an error rather than an empty file.
  Book book;
  if (!book.Open(source)) return kFailure;
  int32_t sheet = 0;
  std::string selector = a.Value("sheet").value_or("0");
  std::vector<int32_t> sheets;
  if (selector == "all") {
    sheet = -1;
    for (int32_t s = 0; s < book.SheetCount(); ++s) sheets.push_back(s);
  } else if (!book.FindSheet(selector, sheet)) {
    return kFailure;
  } else {
    sheets.push_back(sheet);
  }

  if (text && utf8) {
    bool allWritten = true;
    for (int32_t s : sheets) {
      std::string file = sheet < 0 ? NumberedTarget(target, s + 1) : target;
      if (!WriteTarget(file, Utf8SheetText(book, s, *format, delimiter, quote))) allWritten = false;
    }
    return allWritten ? kSuccess : kFailure;
  }
  // The 8-bit forms come from the library's converters, which put '?' for
  // what their code page lacks: that is only allowed when asked for.
  if (!replace) {
    if (text && !AllCellsFit(book, sheets, 1252, "windows-1252")) return kFailure;
    if (*format == ConvertFormat::Wks && !AllCellsFit(book, sheets, 850, "code page 850"))
      return kFailure;
  }

  std::string errors, warnings;
  const bool ok = ConvertFile(book.File(), target, *format, delimiter, quote, sheet, errors, warnings);
  if (!warnings.empty()) std::fprintf(stderr, "warning: %s\n", warnings.c_str());
  if (ok) return kSuccess;
  // One "name: reason" line per target that failed.
  for (size_t from = 0; from < errors.size();) {
    size_t end = errors.find('\n', from);
    if (end == std::string::npos) end = errors.size();
    std::fprintf(stderr, "tabulon: %s\n", errors.substr(from, end - from).c_str());
    from = end + 1;
  }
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
    ForEachFormulaCell(h, s, rows, cols, [&](int32_t r, int32_t c) {
      out.buffer += name + "!" + ColumnName(c) + std::to_string(r + 1) + "\t" +
                    book.Formula(s, r, c) + "\n";
      out.FlushIfLarge();
    });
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
  {
    Book book;  // the same reasons as every other command
    if (!book.Open(a.positional[0])) return kFailure;
  }
  const std::string path = InputPath(a.positional[0]);
  if (!ReadMacroText(path, text, reason)) return Failed(a.positional[0], reason);
  Output out;
  out.buffer = UnixLines(text);
  return Finished(out);
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"info", "format, sheets, names, formulas and properties of workbooks",
       "Usage: tabulon info FILE...\n"
       "\n"
       "Describes each workbook FILE: its format and version, whether it is encrypted,\n"
       "each sheet with its index, name and size, the number of defined names and of\n"
       "formula cells, and the document properties that are set. Several workbooks\n"
       "are separated by a blank line. Of an encrypted workbook only the format and\n"
       "'Encrypted: yes' can be told. FILE '-' is standard input.\n"
       "\n"
       "Examples:\n"
       "  tabulon info orders.xls\n"
       "  tabulon info *.xls *.xlsx\n"
       "  curl -s https://example.com/book.xlsx | tabulon info -\n",
       {}, 1, SIZE_MAX, RunInfo},
      {"sheets", "list the sheets of workbooks",
       "Usage: tabulon sheets FILE... [-f tsv|json]\n"
       "\n"
       "Lists every sheet: its 0-based index, name, rows and columns, one sheet a\n"
       "line, tab-separated. With several FILEs each line starts with the file\n"
       "name. FILE '-' is standard input.\n"
       "\n"
       "  -f, --format FORMAT  tsv (default) or json: an array of objects with\n"
       "                       index, name, rows, columns (and file, for several)\n"
       "\n"
       "Examples:\n"
       "  tabulon sheets orders.xls\n"
       "  tabulon sheets -f json a.xls b.xlsx\n"
       "  tabulon sheets orders.xls | cut -f2\n",
       {{'f', "format", true}}, 1, SIZE_MAX, RunSheets},
      {"cat", "print sheets as CSV, TSV, JSON or NDJSON",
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
       "      --values KIND    formatted: the cell texts as the library shows them\n"
       "                       (default); raw: numbers in full precision, dates in\n"
       "                       ISO 8601, booleans true/false, and in JSON typed\n"
       "                       numbers, booleans and null for empty cells\n"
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
        {0, "line-ending", true}},
       1, 1, RunCat},
      {"convert", "write sheets as CSV, HTML, XML, SpreadsheetML, XLSX or Lotus WKS",
       "Usage: tabulon convert FILE TARGET [-s SHEET|all]\n"
       "                       [--to csv|html|xml|xml2003|xlsx|wks] [-d DELIMITER] [-q QUOTE]\n"
       "                       [--encoding utf-8|windows-1252] [--replace]\n"
       "\n"
       "Converts one sheet of FILE, or every sheet, into TARGET. CSV, HTML and XML are\n"
       "UTF-8 text with CR LF line ends; --encoding windows-1252 writes them with the\n"
       "library's 8-bit converters instead. xml2003 (SpreadsheetML 2003) and xlsx keep\n"
       "cell types and Unicode text; wks (Lotus 1-2-3) keeps numbers and code page 850\n"
       "text. A character the chosen 8-bit encoding cannot hold is an error unless\n"
       "--replace lets it become '?'. What a format cannot hold (rows or columns beyond\n"
       "its grid, over-long texts) is left out with a warning.\n"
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
       "\n"
       "Examples:\n"
       "  tabulon convert orders.xls orders.csv\n"
       "  tabulon convert orders.xls customers.html -s Customers\n"
       "  tabulon convert orders.xls out.csv -s all -d ';'\n"
       "  tabulon convert orders.xls orders.xlsx\n",
       {{'s', "sheet", true},
        {0, "to", true},
        {'d', "delimiter", true},
        {'q', "quote", true},
        {0, "encoding", true},
        {0, "replace", false}},
       2, 2, RunConvert},
      {"formulas", "list the formula cells",
       "Usage: tabulon formulas FILE [-s SHEET]\n"
       "\n"
       "Lists every formula cell as SHEET!CELL, a TAB and the formula text.\n"
       "\n"
       "  -s, --sheet SHEET  only this sheet (name or 0-based index)\n"
       "\n"
       "Examples:\n"
       "  tabulon formulas orders.xls\n"
       "  tabulon formulas orders.xls -s Orders | grep SUM\n",
       {{'s', "sheet", true}}, 1, 1, RunFormulas},
      {"names", "list the defined names",
       "Usage: tabulon names FILE\n"
       "\n"
       "Lists every defined name, a TAB and what it refers to.\n"
       "\n"
       "Example:\n"
       "  tabulon names orders.xls\n",
       {}, 1, 1, RunNames},
      {"props", "print the document properties",
       "Usage: tabulon props FILE\n"
       "\n"
       "Prints the document properties as Label:value lines.\n"
       "\n"
       "Example:\n"
       "  tabulon props orders.xls | grep '^Author:'\n",
       {}, 1, 1, RunProps},
      {"macros", "print the macro source",
       "Usage: tabulon macros FILE\n"
       "\n"
       "Prints the source of every macro module of the workbook; nothing when it has\n"
       "no macro project.\n"
       "\n"
       "Example:\n"
       "  tabulon macros book.xlsm > macros.bas\n",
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
      "A FILE of '-' is standard input.\n"
      "\n"
      "Examples:\n"
      "  tabulon info orders.xls\n"
      "  tabulon sheets orders.xls\n"
      "  tabulon cat orders.xls -s Customers -f json --header\n"
      "  tabulon convert orders.xls orders.csv\n"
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
