// The process's single-byte code page: Windows-1252, mapped both ways.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon {

// Code page number reported in generated HTML and XML heads.
constexpr int kAnsiCodePage = 1252;

// Byte -> UTF-16 unit. Every byte maps (the five undefined ones to U+0081,
// U+008D, U+008F, U+0090 and U+009D), so widening never loses anything.
extern const char16_t kAnsiToUnicode[256];

// UTF-16 unit -> byte, '?' where Windows-1252 lacks the character; one
// table lookup, since narrowing sits on the path of every text query.
extern const unsigned char* const kUnicodeToAnsi;

inline char16_t AnsiCharToWide(unsigned char c) { return kAnsiToUnicode[c]; }
inline char WideCharToAnsi(char16_t c) { return static_cast<char>(kUnicodeToAnsi[c]); }
// True when the character survives narrowing.
inline bool IsAnsiRepresentable(char16_t c) { return c == u'?' || kUnicodeToAnsi[c] != '?'; }

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
void AppendAnsiToWide(std::u16string& out, std::string_view text);
void AppendWideToAnsi(std::string& out, std::u16string_view text);

// ---- code pages of workbooks and property sets ------------------------------
// Files name the code page of their 8-bit texts by its Windows number
// (CODEPAGE record, property id 1). These decode such texts to UTF-16.

constexpr int kCodePageUtf16 = 1200;
constexpr int kCodePageUtf8 = 65001;

// The byte -> UTF-16 table of a single-byte code page (874, 1250 to 1258,
// 10000 and the like), or nullptr for the multi-byte ones (932, 936, 949,
// 950, UTF-8, UTF-16). Unknown code pages, ASCII (367, 20127) and the
// old 32769 read as Windows-1252; tables live as long as the process.
const char16_t* SingleByteCodePage(int codePage);

// Appends count bytes of text in codePage as UTF-16. A byte sequence the
// code page does not define becomes U+FFFD and decoding goes on; 1200 takes
// the bytes as UTF-16LE.
void AppendCodePageText(std::u16string& out, int codePage, const uint8_t* bytes, size_t count);
std::u16string CodePageToWide(int codePage, std::string_view bytes);

// UTF-8 <-> UTF-16 for the file system and the command-line tool. Unpaired
// surrogates become U+FFFD when encoding to UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace tabulon
