// The SpreadsheetML 2003 writer: one sheet as an XML Spreadsheet 2003
// document (a Workbook with document properties, a style table and one
// Worksheet whose Table holds the rows), UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "exporters/ExportFramework.h"

namespace tabulon {

class TDataToExcelXML : public TCustomDataToXLS {
 public:
  // The format's grid, which Excel 2003 refuses to go beyond.
  int32_t MaxColumns() const override { return 256; }
  int32_t MaxRows() const override { return 65536; }
  void SetDefaultFont(TExportFont& font, bool apply) override;
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteCell(const TExportCell& cell, int32_t row, int32_t column,
                 TAlignment alignment) override;
  void BeginRow() override;
  void EndRow() override;
  void WriteColumnWidth(int32_t index, int32_t width) override;
  // Built-in number formats of the date and time kinds (14, 20, 22); the
  // style table declares a style of that number for each.
  uint16_t NumberFormatIndex(TCellType cellType) const override;

  // Longest cell text the format holds, in UTF-16 units; longer texts are
  // cut, and the cut reported.
  static constexpr int32_t kMaxTextLength = 32767;

 private:
  std::string line_;          // reused for each piece written
  int32_t nextColumn_ = 0;    // the column a cell without ss:Index lands in
  int32_t textsCut_ = 0;
};

// Appends text (UTF-8) as XML character data: markup characters escaped,
// line breaks (LF, CR LF, CR) as "&#10;", characters XML 1.0 cannot hold
// dropped, at most maxLength UTF-16 units. Returns false when it cut.
bool AppendXmlText(std::string& out, std::string_view text, int32_t maxLength = INT32_MAX);

// The worksheet name for a target file name (8-bit): the file name without
// folder and extension, made a valid sheet name; "Sheet1" when nothing
// remains. UTF-8.
std::string WorksheetNameFor(std::string_view fileName);

// Every sheet (sheetIndex < 0, to per-sheet names) or one sheet of a loaded
// workbook to SpreadsheetML 2003 files. Stops at the first failing sheet.
bool ConvertSheetsToExcelXML(const TSpreadSheetFile& workbook, const std::string& target,
                             int32_t sheetIndex, std::string* errors,
                             std::string* warnings = nullptr);

}  // namespace tabulon
