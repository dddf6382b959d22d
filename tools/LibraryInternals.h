// What the public interface cannot tell the tool: why a workbook did not
// open, why a conversion failed, and a workbook's macro text. These run on
// the library's internal code linked privately into the tool; everything
// else goes through tabulon.h.
#pragma once
#include <cstdint>
#include <string>

namespace tabulon::tool {

// The reason the library gives for refusing to open the UTF-8 file name
// ("Unknown encryption for data file.").
std::string OpenFailureReason(const std::string& fileName);

enum class ConvertFormat { Csv, Html, Xml, ExcelXml, Xlsx, Wks };

// Converts the UTF-8 source into target exactly as the converter exports
// do (sheet -1 for every sheet). False with one "name: reason" line per
// failure in errors; warnings get one "name: note" line per sheet the
// format could not hold whole. Names in UTF-8.
bool ConvertFile(const std::string& source, const std::string& target, ConvertFormat format,
                 const std::string& delimiter, const std::string& quote, int32_t sheet,
                 std::string& errors, std::string& warnings);

// The joined macro source of the workbook (empty when it has none). False
// with the reason when the workbook does not open.
bool ReadMacroText(const std::string& fileName, std::string& text, std::string& reason);

}  // namespace tabulon::tool
