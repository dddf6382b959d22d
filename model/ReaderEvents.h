// The events a reader raises as it meets sheets, extents and cells. The
// storing handlers of TSpreadSheetFile turn them into the cell store; other
// handlers may watch or replace them.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "model/CellStore.h"
#include "model/Variant.h"

namespace tabulon {

class TCustomSpreadSheetFile;

// Header of a workbook record as the record event reports it: identifier
// and data length.
struct TBIFFRecordHeader {
  uint16_t Id = 0;
  uint16_t Length = 0;
};

using TOnColumnWidth = std::function<void(TCustomSpreadSheetFile& sender, int32_t sheetNo,
                                          int32_t columnNo, int32_t width)>;
using TOnRowHeight = std::function<void(TCustomSpreadSheetFile& sender, int32_t sheetNo,
                                        int32_t rowNo, int32_t height)>;
using TOnDimensions = std::function<void(TCustomSpreadSheetFile& sender, int32_t sheetNo,
                                         int32_t firstRow, int32_t lastRow, int32_t firstColumn,
                                         int32_t lastColumn)>;
using TOnCellValue = std::function<void(TCustomSpreadSheetFile& sender, int32_t sheetNo,
                                        int32_t row, int32_t column, int32_t formatIndex,
                                        const Variant& value, uint8_t alignment,
                                        TQZICellType cellType)>;
using TOnGetCellValue = std::function<void(TCustomSpreadSheetFile& sender, int32_t sheetNo,
                                           int32_t row, int32_t column, Variant& value)>;
using TOnSheet = std::function<void(TCustomSpreadSheetFile& sender, const std::u16string& caption,
                                    int32_t index, bool& skip)>;
using TOnSheetName = std::function<void(TCustomSpreadSheetFile& sender,
                                        const std::u16string& caption, int32_t index)>;
using TOnRecord = std::function<void(TCustomSpreadSheetFile& sender,
                                     const TBIFFRecordHeader& header, const uint8_t* data)>;
using TOnRecordStatusChanged = std::function<void(TCustomSpreadSheetFile& sender, int32_t sheetNo,
                                                  int32_t row, TQZIRowStatus status)>;
using TErrorParseRecord = std::function<void(TCustomSpreadSheetFile& sender,
                                             const std::exception& error, bool& abort)>;
using TOnLoadProgress = std::function<void(TCustomSpreadSheetFile& sender, int32_t position,
                                           int32_t totalSize)>;

}  // namespace tabulon
