// Text forms of the tabulon command: the library hands out UTF-16 and
// Windows-1252 texts, the terminal gets UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace tabulon::tool {

std::string Utf8FromWide(std::u16string_view text);
std::string Utf8FromAnsi(std::string_view text);
std::u16string WideFromUtf8(std::string_view text);

// Whether a UTF-16 unit has a byte in Windows-1252 (1252) or code page 850.
// Surrogates never have one.
bool FitsCodePage(char16_t c, int codePage);

// CR LF and lone CR of the library's texts become LF.
std::string UnixLines(std::string_view text);

// RFC 4180: a field holding the delimiter, a double quote, CR or LF is
// quoted, its quotes doubled.
void AppendCsvField(std::string& out, std::string_view field, char delimiter = ',');
// Tab-separated values cannot quote, so TAB, LF, CR and the backslash are
// written as \t, \n, \r and \\.
void AppendTsvField(std::string& out, std::string_view field);
// A JSON string literal (UTF-8 in, UTF-8 out).
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace tabulon::tool
