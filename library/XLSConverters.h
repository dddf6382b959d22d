// The converter exports and the conversions behind them: a workbook file is
// opened as XLSOpenFile opens it and handed to the writers of exporters/.
// The exports discard the outcome; the command-line tool reports it.
#pragma once
#include <cstdint>
#include <string>

#include "exporters/LotusWks.h"
#include "exporters/SpreadsheetMl2003.h"
#include "exporters/TextConverters.h"
#include "exporters/XlsxWriter.h"

namespace tabulon {

// Opens an 8-bit file name the way XLSOpenFile does (existence test, then the
// reader the extension picks); nullptr with the reason when it fails.
std::unique_ptr<TSpreadSheetFile> OpenWorkbookForConversion(const std::string& source,
                                                            std::string& reason);

// The whole text conversion of a workbook file: opened (nothing is written
// when that fails), converted, closed. Names are 8-bit.
bool ConvertWorkbook(const std::string& source, const std::string& target,
                     const TextFormatOptions& options, int32_t sheetIndex, std::string* errors);

// A workbook file to SpreadsheetML 2003, one file per converted sheet;
// stops at the first sheet that fails. Warnings name sheets cut to the
// format's limits.
bool ConvertWorkbookToExcelXML(const std::string& source, const std::string& target,
                               int32_t sheetIndex, std::string* errors,
                               std::string* warnings = nullptr);
// The same to Office Open XML workbooks (.xlsx).
bool ConvertWorkbookToXLSX(const std::string& source, const std::string& target,
                           int32_t sheetIndex, std::string* errors,
                           std::string* warnings = nullptr);
// The same to Lotus 1-2-3 worksheets (.wks).
bool ConvertWorkbookToLotus123(const std::string& source, const std::string& target,
                               int32_t sheetIndex, std::string* errors,
                               std::string* warnings = nullptr);

}  // namespace tabulon
