// What every converter shares: the grid a sheet spans, the per-sheet target
// names, and the open-convert-close frame around the writers.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tabulon {

class TSpreadSheet;
class TSpreadSheetCells;
class TSpreadSheetFile;
class TSpreadSheetRow;

// The grid the converters visit: the larger of the used and declared
// extents, within the store's limits so that a damaged dimension record
// cannot ask for more than any workbook can hold. The declared extent
// counts while its grid stays within kDeclaredGridCells or twice the used
// area; past that the used extent alone is written, since a dimension of a
// few bytes can otherwise ask for billions of empty cells (gigabytes of
// output from a one-cell sheet).
inline constexpr int64_t kDeclaredGridCells = int64_t{1} << 20;
void GridExtent(const TSpreadSheetCells& cells, int32_t& rows, int32_t& cols);

// The 8-bit cell text of one slot (empty for a missing row or cell),
// "#error#" when rendering fails.
void CellTextAt(const TSpreadSheetRow* row, int32_t col, std::string& text);

// Target of sheet number (1-based) in an every-sheet conversion: the number
// goes before the first "." of the file-name part, or at the end.
std::string PerSheetFileName(std::string_view target, int32_t number);

// Writes one sheet to an 8-bit target name. Throws on failure, after
// removing whatever it created; may leave a note for the caller in warning
// (a sheet cut to the format's limits).
using SheetWriter =
    std::function<void(const TSpreadSheet& sheet, const std::string& target, std::string& warning)>;

struct SheetConversionOptions {
  // After a failing sheet: go on with the next one, or stop there.
  bool StopAtFirstFailure = false;
};

// A sheet index >= 0 writes that sheet (an empty grid beyond the sheet
// count) to target; a negative one writes every sheet to its per-sheet
// name. False when any target failed; errors and warnings then hold one
// "name: text" line per sheet concerned.
bool ConvertSheetsWith(const TSpreadSheetFile& workbook, const std::string& target,
                       int32_t sheetIndex, const SheetWriter& writer,
                       const SheetConversionOptions& options, std::string* errors,
                       std::string* warnings = nullptr);

// Opens a workbook file; nullptr with the reason when it does not open.
using WorkbookOpener =
    std::function<std::unique_ptr<TSpreadSheetFile>(const std::string& source, std::string& reason)>;

// The whole conversion of a workbook file: opened (nothing is written when
// that fails), converted, closed. Names are 8-bit.
bool ConvertWorkbookWith(const std::string& source, const std::string& target,
                         int32_t sheetIndex, const WorkbookOpener& open,
                         const SheetWriter& writer, const SheetConversionOptions& options,
                         std::string* errors, std::string* warnings = nullptr);

}  // namespace tabulon
