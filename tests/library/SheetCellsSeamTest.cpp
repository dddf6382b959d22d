// The seam a streaming reader builds on: TCustomMSExcel::ReadSheetCells
// sends a sheet's cells to a caller's sink and keeps nothing of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/XLSMain.h"
#include "model/CellText.h"
#include "tabulon.h"
#include "tests/support/AnswerDump.h"
#include "tests/support/Fixtures.h"

namespace {

using tabulon::FindOpenWorkbook;
using tabulon::test::FixturePath;
using tabulon::testing::DumpSheet;

struct CollectingSink final : tabulon::CellSink {
  void Cell(int32_t sheetNo, int32_t row, int32_t column, int32_t formatIndex, const tabulon::Variant& value,
            uint8_t alignment, tabulon::TQZICellType cellType) override {
    cells += std::to_string(sheetNo) + ":" + std::to_string(row) + ":" + std::to_string(column) + ":" +
             std::to_string(formatIndex) + ":" + std::to_string(alignment) + ":" + std::to_string(cellType) + ":" +
             tabulon::CellText(value) + "\n";
  }
  std::string cells;
};

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(SheetsOnDemand, ReadSheetCellsSendsCellsWithoutKeepingThem) {
  for (const char* name : {"biff8-lo-basic.xls", "xlsx-lo-basic.xlsx", "xlsb-sheetjs.xlsb"}) {
    SCOPED_TRACE(name);
    XLSHandle h = XLSOpenFile(FixturePath(name).c_str());
    ASSERT_NE(h, nullptr);
    tabulon::TCustomMSExcel& reader = *FindOpenWorkbook(h)->Reader;
    const int32_t last = reader.Sheets.Count() - 1;
    const int32_t pending = reader.Sheets.PendingCount();
    ASSERT_GT(pending, 0);
    // A sheet left for later stays so, and nothing of it is kept.
    CollectingSink streamed;
    ASSERT_TRUE(reader.ReadSheetCells(last, streamed));
    EXPECT_FALSE(streamed.cells.empty());
    EXPECT_EQ(reader.Sheets.PendingCount(), pending);
    EXPECT_TRUE(reader.Sheets.IsPending(last));
    const size_t formulas = reader.Formulas.size();
    // The same cells the store gets when the sheet is read.
    const std::string answers = DumpSheet(h, last);
    const tabulon::TSpreadSheetCells& store = reader.Sheets[last].Cells;
    CollectingSink stored;
    for (int32_t r = 0; r < store.UsedRowCount; ++r)
      for (int32_t c = 0; c < store.UsedColCount; ++c)
        if (const tabulon::TQZICell* cell = store.GetCell(c, r))
          stored.Cell(last, r, c, cell->FormatIndex(), cell->Value, cell->Alignment(), cell->CellType());
    EXPECT_EQ(SortedLines(streamed.cells), SortedLines(stored.cells));
    // Read again from a sheet already read: the store and the tables stand.
    CollectingSink again;
    const size_t formulasAfterRead = reader.Formulas.size();
    ASSERT_TRUE(reader.ReadSheetCells(last, again));
    EXPECT_EQ(again.cells, streamed.cells);
    EXPECT_EQ(reader.Formulas.size(), formulasAfterRead);
    EXPECT_GE(formulasAfterRead, formulas);
    EXPECT_EQ(DumpSheet(h, last), answers);
    EXPECT_FALSE(reader.ReadSheetCells(last + 1, again));
    EXPECT_FALSE(reader.ReadSheetCells(-1, again));
    XLSCloseFile(h);
  }
}

}  // namespace
