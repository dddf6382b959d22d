// Small pieces the Open XML part readers share: whole numbers as the parts
// write them, and the escapes of their texts. The parts themselves are read
// with codecs/XmlScanner.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon::openxml {

// Whole non-negative decimal number (blanks around allowed); false for
// anything else or a value above maximum.
bool ParseWhole(std::string_view text, int64_t maximum, int64_t& value);

// A number as the parts write it: the format's own decimal point, never the
// locale's, blanks around it and a leading '+' allowed. False for anything
// that is not a finite number; otherwise the correctly rounded double, as
// std::from_chars reads it.
bool ParseXmlNumber(std::string_view text, double& value);

// Texts of the format (strings, sheet and defined names) write a UTF-16
// unit XML cannot hold, or would lose, as _xHHHH_ (four hex digits): CR is
// _x000D_, and an underscore that would start such a run is _x005F_. Each
// run is decoded once, left to right, in place; a run that is not one
// stays as written.
void DecodeStringEscapes(std::u16string& text);

// Refuses a part that declares an encoding the scanner does not read
// (UnreadableXmlEncoding): its text would come out as other characters.
// Throws EQZIFileFormatException naming the part and the encoding.
void RequireReadableEncoding(std::string_view document, std::string_view part);

}  // namespace tabulon::openxml
