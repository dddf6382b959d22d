/*
 * Runs a sheet writer over one sheet or all sheets of a workbook and turns its exceptions into
 * error lines. ConvertWorkbookWith opens the file and hands over to ConvertSheetsWith, which picks
 * each sheet and its target name and calls the writer. The remaining functions settle what the
 * writers share: how large a grid to visit, the text of a cell and the numbered file names.
 */
#include "exporters/SheetConversion.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "model/CellText.h"
#include "model/SpreadSheetFile.h"

namespace tabulon {

namespace {

// The sheet GetSheet would append for an index beyond the count; sharing
// one empty sheet writes the same file without growing the workbook by up
// to two thousand million sheets.
const TSpreadSheet& EmptySheet() {
  static const TSpreadSheet empty;
  return empty;
}

void AddLine(std::string* lines, const std::string& name, std::string_view text) {
  if (!lines) return;
  if (!lines->empty()) *lines += '\n';
  *lines += name;
  *lines += ": ";
  *lines += text;
}

}  // namespace

void GridExtent(const TSpreadSheetCells& cells, int32_t& rows, int32_t& cols) {
  const int32_t usedRows = std::clamp(cells.UsedRowCount, 0, kMaxStoreRows);
  const int32_t usedCols = std::clamp(cells.UsedColCount, 0, kMaxStoreColumns);
  rows = std::clamp(std::max(cells.UsedRowCount, cells.DeclaredRowCount), 0, kMaxStoreRows);
  cols = std::clamp(std::max(cells.UsedColCount, cells.DeclaredColCount), 0, kMaxStoreColumns);
  const int64_t usedArea = int64_t{usedRows} * usedCols;
  // A grid of 2000 by 1000 around a used area of 10 by 10 has 2,000,000 cells, more than
  // max(1,048,576, 200), so only 10 by 10 is written. The 64-bit products keep the comparison from
  // overflowing.
  if (int64_t{rows} * cols > std::max(kDeclaredGridCells, 2 * usedArea)) {
    rows = usedRows;
    cols = usedCols;
  }
}

void CellTextAt(const TSpreadSheetRow* row, int32_t col, std::string& text) {
  text.clear();
  if (!row) return;
  const TQZICell* cell = row->CellAt(col);
  if (!cell) return;
  try {
    AppendCellText(text, cell->Value);
  } catch (...) {
    // Assigning drops whatever was appended before the exception.
    text = "#error#";
  }
}

std::string PerSheetFileName(std::string_view target, int32_t number) {
  // The dot is sought in the file-name part only: a dot in a folder name
  // ("./out.csv", "v1.2/out.csv") would otherwise send the files elsewhere.
  size_t nameStart = target.find_last_of("/\\");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  // The first dot counts, so sheet 2 of "a.tar.gz" goes to "a2.tar.gz". Without a dot the whole
  // target is taken and the number ends up last.
  size_t dot = target.find('.', nameStart);
  std::string name(target.substr(0, dot));
  char digits[16];
  name.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  if (dot != std::string_view::npos) name += target.substr(dot);
  return name;
}

bool ConvertSheetsWith(const TSpreadSheetFile& workbook, const std::string& target,
                       int32_t sheetIndex, const SheetWriter& writer,
                       const SheetConversionOptions& options, std::string* errors,
                       std::string* warnings) {
  const TSpreadSheets& sheets = workbook.Sheets;
  // Once false, ok stays false: later sheets may still be converted, but the call as a whole
  // reports the failure.
  bool ok = true;
  auto convert = [&](int32_t index, const std::string& name) {
    const TSpreadSheet& sheet = index < sheets.Count() ? sheets[index] : EmptySheet();
    std::string warning;
    try {
      writer(sheet, name, warning);
    } catch (const std::exception& e) {
      AddLine(errors, name, e.what());
      ok = false;
    } catch (...) {
      AddLine(errors, name, "Unknown error.");
      ok = false;
    }
    // A warning set before the writer threw is still passed on.
    if (!warning.empty()) AddLine(warnings, name, warning);
    return ok;
  };
  if (sheetIndex >= 0) {
    convert(sheetIndex, target);
  } else {
    for (int32_t i = 0; i < sheets.Count(); ++i)
      if (!convert(i, PerSheetFileName(target, i + 1)) && options.StopAtFirstFailure) break;
  }
  return ok;
}

bool ConvertWorkbookWith(const std::string& source, const std::string& target,
                         int32_t sheetIndex, const WorkbookOpener& open,
                         const SheetWriter& writer, const SheetConversionOptions& options,
                         std::string* errors, std::string* warnings) {
  std::string reason;
  std::unique_ptr<TSpreadSheetFile> workbook = open(source, reason);
  if (!workbook) {
    // Replaces the caller's text, whereas the errors of single sheets are added to it.
    if (errors) *errors = source + ": " + reason;
    return false;
  }
  return ConvertSheetsWith(*workbook, target, sheetIndex, writer, options, errors, warnings);
}

}  // namespace tabulon
