#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Bytes.h"

namespace tabulon {

const char16_t kAnsiToUnicode[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A,
    0x000B, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015,
    0x0016, 0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
    0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
    0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
    0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
    0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
    0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    // 0x80 - 0x9F: the Windows-1252 specials; undefined bytes map one to one.
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    // 0xA0 - 0xFF: identical to Latin-1.
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA,
    0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5,
    0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB,
    0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6,
    0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1,
    0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC,
    0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

namespace {
struct NarrowTable {
  unsigned char bytes[65536];
  NarrowTable() {
    for (unsigned char& b : bytes) b = '?';
    for (int b = 0; b < 256; ++b) bytes[kAnsiToUnicode[b]] = static_cast<unsigned char>(b);
  }
};
const NarrowTable kNarrowTable;
}  // namespace

const unsigned char* const kUnicodeToAnsi = kNarrowTable.bytes;

void AppendAnsiToWide(std::u16string& out, std::string_view text) {
  size_t base = out.size();
  out.resize(base + text.size());
  for (size_t i = 0; i < text.size(); ++i)
    out[base + i] = kAnsiToUnicode[static_cast<unsigned char>(text[i])];
}

void AppendWideToAnsi(std::string& out, std::u16string_view text) {
  size_t base = out.size();
  out.resize(base + text.size());
  for (size_t i = 0; i < text.size(); ++i) out[base + i] = WideCharToAnsi(text[i]);
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out;
  AppendAnsiToWide(out, text);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  AppendWideToAnsi(out, text);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // Lenient: an invalid byte becomes U+FFFD; used for names typed by people.
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { out += u'\uFFFD'; ++i; continue; }
    bool ok = i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (n & 0x3F);
    }
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// ---- workbook code pages -----------------------------------------------------
// The C library's iconv holds the tables; single-byte code pages are turned
// into a 256-entry table once, multi-byte ones go through iconv per text.

namespace {

// iconv's name of a Windows code page number, or nullptr when it reads as
// Windows-1252 (unknown numbers among them).
const char* IconvName(int codePage, std::string& storage) {
  switch (codePage) {
    case 10000:
    case 32768: return "MACINTOSH";  // 32768: Mac Roman in BIFF2 to BIFF4
    case 10007: return "MAC-CYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 10079: return "MAC-IS";
    case 1200: return "UTF-16LE";
    case 65001: return "UTF-8";
    case 1252: case 367: case 20127: case 32769: return nullptr;
    default: break;
  }
  if (codePage <= 0 || codePage > 65535) return nullptr;
  storage = "CP" + std::to_string(codePage);
  return storage.c_str();
}

bool IsMultiByte(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
         codePage == 1361 || codePage == kCodePageUtf8 || codePage == kCodePageUtf16;
}

struct Converter {
  iconv_t handle = reinterpret_cast<iconv_t>(-1);
  explicit Converter(const char* from) : handle(iconv_open("UTF-16LE", from)) {}
  ~Converter() {
    if (Valid()) iconv_close(handle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

// Converts with iconv, U+FFFD for every undefined or cut-off sequence.
void AppendThroughIconv(std::u16string& out, Converter& converter, const uint8_t* bytes, size_t count) {
  iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  size_t inLeft = count;
  char buffer[1024];
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t result = iconv(converter.handle, &in, &inLeft, &to, &toLeft);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    const size_t units = (sizeof buffer - toLeft) / 2;
    const size_t base = out.size();
    out.resize(base + units);
    LoadUtf16(reinterpret_cast<const uint8_t*>(buffer), units, out.data() + base);
    if (error == E2BIG) continue;
    if (error == EILSEQ) {
      out.push_back(u'\uFFFD');
      ++in;
      --inLeft;
      iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
    } else if (error != 0) {  // EINVAL: a sequence cut off at the end
      out.push_back(u'\uFFFD');
      break;
    }
  }
}

struct CodePageTables {
  std::mutex lock;
  std::map<int, std::unique_ptr<char16_t[]>> singleByte;
  std::map<int, std::unique_ptr<Converter>> multiByte;
};

CodePageTables& Tables() {
  static CodePageTables tables;
  return tables;
}

}  // namespace

const char16_t* SingleByteCodePage(int codePage) {
  if (IsMultiByte(codePage)) return nullptr;
  std::string storage;
  const char* name = IconvName(codePage, storage);
  if (!name) return kAnsiToUnicode;
  CodePageTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.lock);
  auto found = tables.singleByte.find(codePage);
  if (found != tables.singleByte.end()) return found->second.get();
  Converter converter(name);
  const char16_t* table = kAnsiToUnicode;  // a code page iconv lacks
  if (converter.Valid()) {
    auto built = std::make_unique<char16_t[]>(256);
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      std::u16string one;
      AppendThroughIconv(one, converter, &byte, 1);
      built[b] = one.size() == 1 ? one[0] : u'\uFFFD';
    }
    table = built.get();
    tables.singleByte.emplace(codePage, std::move(built));
  }
  return table;
}

void AppendCodePageText(std::u16string& out, int codePage, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  if (const char16_t* table = SingleByteCodePage(codePage)) {
    const size_t base = out.size();
    out.resize(base + count);
    for (size_t i = 0; i < count; ++i) out[base + i] = table[bytes[i]];
    return;
  }
  if (codePage == kCodePageUtf16) {
    const size_t units = count / 2, base = out.size();
    out.resize(base + units);
    LoadUtf16(bytes, units, out.data() + base);
    if (count % 2) out.push_back(u'\uFFFD');
    return;
  }
  CodePageTables& tables = Tables();
  std::lock_guard<std::mutex> guard(tables.lock);
  std::unique_ptr<Converter>& converter = tables.multiByte[codePage];
  if (!converter) {
    std::string storage;
    converter = std::make_unique<Converter>(IconvName(codePage, storage));
  }
  if (!converter->Valid()) {
    AppendAnsiToWide(out, std::string_view(reinterpret_cast<const char*>(bytes), count));
    return;
  }
  AppendThroughIconv(out, *converter, bytes, count);
}

std::u16string CodePageToWide(int codePage, std::string_view bytes) {
  std::u16string out;
  AppendCodePageText(out, codePage, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return out;
}

}  // namespace tabulon
