// The one rule by which every query and converter turns a stored value into
// text: numbers with at most 15 significant digits, percentages as their
// number times 100 with "%", dates and times in the locale's short date and
// long time formats, booleans as -1 / 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "model/Variant.h"

namespace tabulon {

// 8-bit (Windows-1252) text; wide text is narrowed, unmappable characters
// become '?'.
std::string CellText(const Variant& value);
// Appends the 8-bit text to out (no allocation when out has room).
void AppendCellText(std::string& out, const Variant& value);
// UTF-16 text; wide text is returned as it is.
std::u16string CellTextW(const Variant& value);
void AppendCellTextW(std::u16string& out, const Variant& value);

// Writes the text of an integer, number, boolean or, under the US-English
// defaults, date-time value into out, which holds kFastCellTextSize bytes,
// without a terminator; returns its length, or -1 (nothing written) for the
// values only AppendCellText renders. The hot path of the cell queries.
constexpr size_t kFastCellTextSize = 48;
int FastCellText(const Variant& value, char* out);

// Floating-point form: up to 15 significant digits, trailing zeros dropped,
// exponent form (1E+20, 1E-05) below 1E-4 and from 1E+15.
void AppendFloatText(std::string& out, double value);
std::string FloatText(double value);
// Date-time form: the date alone at midnight, the time alone on day 0.
void AppendDateTimeText(std::string& out, double dateTime);
std::string DateTimeText(double dateTime);
// The locale's short date and long time forms of a date-time value.
std::string ShortDateText(double dateTime);
std::string LongTimeText(double dateTime);

// The text a cell shows for an error code (#NULL!, #DIV/0!, #VALUE!, #REF!,
// #NAME?, #NUM!, #N/A); nullptr for a code that names no error.
const char* CellErrorText(uint8_t code);

// Date-time arithmetic on days since 30 December 1899.
bool DecodeDate(double dateTime, int& year, int& month, int& day);
void DecodeTime(double dateTime, int& hour, int& minute, int& second);
// False when the date is impossible.
bool EncodeDate(int year, int month, int day, double& dateTime);
bool EncodeTime(int hour, int minute, int second, int millisecond, double& time);

}  // namespace tabulon
