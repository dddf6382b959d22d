#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "model/SpreadSheetFile.h"

using namespace tabulon;

namespace {

TEST(TSpreadSheetCells, StoresSparselyAndTracksUsedExtent) {
  TSpreadSheetCells cells;
  cells.SetCell(5, 3, Variant::FromInteger(7), 1, 2, ictInteger);
  EXPECT_EQ(cells.Count(), 4);
  EXPECT_TRUE(cells.Row(0).Cols.empty());
  EXPECT_EQ(cells.Row(3).Cols.size(), 6u);
  EXPECT_EQ(cells.GetCell(4, 3), nullptr);
  ASSERT_NE(cells.GetCell(5, 3), nullptr);
  EXPECT_EQ(cells.UsedColCount, 6);
  EXPECT_EQ(cells.UsedRowCount, 4);
  EXPECT_EQ(cells.Row(3).RowNumber, 3);
  EXPECT_EQ(cells.Row(3).ListIndex, 3);

  // Overwriting keeps one cell with the second call's fields.
  cells.SetCell(5, 3, Variant::FromAnsi("x"), 2, 9, ictString);
  const TQZICell* c = cells.GetCell(5, 3);
  EXPECT_EQ(c->Value.AnsiView(), "x");
  EXPECT_EQ(c->Alignment(), 2);
  EXPECT_EQ(c->FormatIndex(), 9);
  EXPECT_EQ(c->CellType(), ictString);
}

TEST(TSpreadSheetCells, IgnoresNullAndRefusesImpossiblePositions) {
  TSpreadSheetCells cells;
  cells.SetCell(0, 10, Variant(), 0, 0, ictEmpty);
  cells.SetCell(0, 10, Variant::Empty(), 0, 0, ictEmpty);
  cells.SetCell(-1, 0, Variant::FromInteger(1), 0, 0, ictInteger);
  EXPECT_EQ(cells.Count(), 0);
  EXPECT_EQ(cells.UsedRowCount, 0);
  EXPECT_THROW(cells.SetCell(0, -1, Variant::FromInteger(1), 0, 0, ictInteger), EListError);
  EXPECT_THROW(cells.SetCell(kMaxStoreColumns, 0, Variant::FromInteger(1), 0, 0, ictInteger),
               EListError);
  EXPECT_THROW(cells.EnsureRow(kMaxStoreRows), EListError);
  EXPECT_TRUE(cells.GetCellValue(100, 100).IsNull());
  EXPECT_EQ(cells.GetCell(-5, -5), nullptr);
}

// Rows are sized for the declared width and grow past it; whatever the order
// of the writes, every cell keeps its value and fields.
TEST(TSpreadSheetCells, RowsGrowPastTheDeclaredWidth) {
  struct Case {
    int32_t declaredCols;
    std::vector<int32_t> cols;  // written in this order on row 2
  };
  const Case cases[] = {
      {0, {0, 1, 2, 3}},
      {3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {10, {9, 0, 5, 300, 2}},
      {16384, {16383, 0}},
      {2, {kMaxStoreColumns - 1}},
  };
  for (const Case& c : cases) {
    TSpreadSheetCells cells;
    cells.DeclaredRowCount = 1000000;  // a large declared extent only sizes the first block
    cells.DeclaredColCount = c.declaredCols;
    for (int32_t col : c.cols)
      cells.SetCell(col, 2, Variant::FromAnsi(std::to_string(col)), 1, col * 2, ictString);
    for (int32_t col : c.cols) {
      const TQZICell* cell = cells.GetCell(col, 2);
      ASSERT_NE(cell, nullptr) << col;
      EXPECT_EQ(cell->Value.AnsiView(), std::to_string(col));
      EXPECT_EQ(cell->Alignment(), 1);
      EXPECT_EQ(cell->FormatIndex(), col * 2);
      EXPECT_EQ(cell->CellType(), ictString);
    }
    if (c.cols.size() == 5) {
      EXPECT_EQ(cells.GetCell(4, 2), nullptr);  // a hole stays a hole
    }
  }
}

// Whatever the order of the writes, and whether the row ends dense or sparse
// or passes through both forms, it answers like a map from column to cell,
// and its memory stays in proportion to its cells.
TEST(TSpreadSheetCells, EveryWriteOrderGivesTheSameRow) {
  std::vector<int32_t> scattered;  // 2,000 columns over the whole width, in no order
  for (uint32_t i = 0, x = 12345; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    scattered.push_back(static_cast<int32_t>((x >> 8) % kMaxStoreColumns));
  }
  std::vector<int32_t> leftward, denseThenFar, farThenFill;
  for (int32_t c = 60; c >= 0; --c) leftward.push_back(c);
  for (int32_t c = 0; c < 40; ++c) denseThenFar.push_back(c);
  denseThenFar.push_back(16383);
  farThenFill.push_back(199);
  for (int32_t c = 0; c < 199; ++c) farThenFill.push_back(c);
  struct Case {
    const char* name;
    int32_t declaredCols;
    std::vector<int32_t> cols;
    bool sparse;  // the form the row ends in
  };
  const Case cases[] = {
      {"left to right", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {"blanks between", 256, {0, 2, 3, 7, 9, 12, 20}, false},
      {"lone cell at the last column", 16384, {16383}, true},
      {"lone cell at column 255", 256, {255}, true},
      {"right to left", 0, leftward, false},
      {"dense, then one far away", 40, denseThenFar, true},
      {"far away, then filled", 0, farThenFill, false},
      {"overwrites in a sparse row", 0, {5000, 40, 5000, 40, 9000}, true},
      {"scattered", 16384, scattered, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSpreadSheetCells cells;
    cells.DeclaredColCount = c.declaredCols;
    std::map<int32_t, int32_t> expected;  // column -> the last write's number
    int32_t n = 0;
    for (int32_t col : c.cols) {
      cells.SetCell(col, 1, Variant::FromInteger(++n), 3, col, ictInteger);
      expected[col] = n;
    }
    const TSpreadSheetCols& row = cells.Row(1).Cols;
    EXPECT_EQ(row.IsSparse(), c.sparse);
    EXPECT_EQ(row.size(), static_cast<size_t>(expected.rbegin()->first + 1));
    EXPECT_EQ(cells.UsedColCount, expected.rbegin()->first + 1);
    for (int32_t col = -1; col <= static_cast<int32_t>(row.size()) + 1; ++col) {
      const TQZICell* cell = cells.GetCell(col, 1);
      auto it = expected.find(col);
      if (it == expected.end()) {
        EXPECT_EQ(cell, nullptr) << col;
        continue;
      }
      ASSERT_NE(cell, nullptr) << col;
      EXPECT_EQ(cell->Value.AsInteger(), it->second) << col;
      EXPECT_EQ(cell->FormatIndex(), col);
      EXPECT_EQ(cell->Alignment(), 3);
    }
    std::vector<std::pair<int32_t, int32_t>> visited;
    row.ForEach([&](size_t col, const TQZICell& cell) {
      visited.emplace_back(static_cast<int32_t>(col), cell.Value.AsInteger());
    });
    const std::vector<std::pair<int32_t, int32_t>> inOrder(expected.begin(), expected.end());
    EXPECT_EQ(visited, inOrder);
    const uint64_t rowList = cells.Count() * sizeof(TSpreadSheetRow) * 2;
    EXPECT_LE(cells.MemoryUsed(), rowList + 1024 + 256 * expected.size());
  }
}

TEST(TSpreadSheetCells, DeletingAndClearingKeepTheOtherCells) {
  TSpreadSheetCells cells;
  for (int32_t row = 0; row < 50; ++row)
    for (int32_t col = 0; col < 3; ++col)
      cells.SetCell(col, row, Variant::FromWide(u"r" + std::u16string(1, u'A' + row % 26)), 0,
                    row, ictString);
  cells.DeleteRow(0);
  ASSERT_EQ(cells.Count(), 49);
  EXPECT_EQ(cells.GetCell(2, 0)->Value.WideView(), u"rB");
  EXPECT_EQ(cells.GetCell(2, 0)->FormatIndex(), 1);
  EXPECT_EQ(cells.Row(0).RowNumber, 1);  // a row keeps the number it was made with
  cells.Clear();
  EXPECT_EQ(cells.Count(), 0);
  cells.SetCell(1, 1, Variant::FromDouble(2.5), 0, 0, ictDecimal);  // a cleared store refills
  EXPECT_DOUBLE_EQ(cells.GetCell(1, 1)->Value.AsDouble(), 2.5);
}

// The cell's own fields live beside its value: copying the value alone does
// not carry them, copying or assigning the cell does.
TEST(TQZICell, FieldsTravelWithTheCellNotTheValue) {
  TQZICell cell(Variant::FromInteger(5), 2, 77, ictInteger);
  Variant copy = cell.Value;
  TQZICell other(copy, 0, 0, ictUnknown);
  EXPECT_EQ(other.FormatIndex(), 0);
  other.Assign(cell);
  EXPECT_EQ(other.Alignment(), 2);
  EXPECT_EQ(other.FormatIndex(), 77);
  EXPECT_EQ(other.CellType(), ictInteger);
  cell.Value = Variant::FromAnsi("x");  // a new value keeps the fields
  EXPECT_EQ(cell.FormatIndex(), 77);
}

TEST(TSpreadSheets, GetSheetAppendsNamedSheets) {
  TSpreadSheets sheets;
  sheets.GetSheet(-3);
  EXPECT_EQ(sheets.Count(), 1);
  EXPECT_EQ(sheets[0].SheetName, u"Sheet1");
  sheets.GetSheet(1);
  TSpreadSheet& last = sheets.GetSheet(5);
  EXPECT_EQ(sheets.Count(), 6);
  EXPECT_EQ(last.SheetName, u"Sheet6");
  EXPECT_EQ(sheets.IndexOfSheetName(u"Sheet3"), 2);
  EXPECT_EQ(sheets.IndexOfSheetName(u"sheet3"), -1);
  // An absurd index is refused instead of appending billions of sheets.
  EXPECT_THROW(sheets.GetSheet(2000000000), EListError);
  EXPECT_EQ(sheets.Count(), 6);
  sheets.Clear();
  EXPECT_EQ(sheets.Count(), 0);
}

// A reader that fires a fixed series of events, as the format readers do.
class TTestReader : public TSpreadSheetFile {
 public:
  void ParseStream(TStream& stream) override {
    TSpreadSheetFile::ParseStream(stream);
    bool skip = false;
    OnSheet(*this, u"First", 0, skip);
    skip = true;
    OnSheet(*this, u"Second", 1, skip);
    OnDimensions(*this, 0, 0, 100, 0, 5);
    OnCellValue(*this, 0, 0, 0, 3, Variant::FromAnsi("a"), 0, ictString);
    OnCellValue(*this, 0, 10, 3, 0, Variant::FromDouble(2.5), 0, ictDecimal);
    OnCellValue(*this, 1, 0, 0, 0, Variant::FromInteger(1), 0, ictInteger);
    OnCellValue(*this, 0, -1, 0, 0, Variant::FromInteger(1), 0, ictInteger);  // dropped
    OnColumnWidth(*this, 0, 7, 2560);
    OnRowHeight(*this, 1, 4, 300);
    OnSheetName(*this, u"Renamed", 1);
    OnSheetName(*this, u"Ignored", 2);
  }
};

TEST(TSpreadSheetFile, StoringHandlersBuildTheStore) {
  TTestReader reader;
  reader.OnCellValue = [](TCustomSpreadSheetFile&, int32_t, int32_t, int32_t, int32_t,
                          const Variant&, uint8_t, TQZICellType) { FAIL() << "replaced"; };
  TMemoryStream empty;
  reader.LoadFromStream(empty);
  ASSERT_EQ(reader.Sheets.Count(), 2);
  TSpreadSheet& first = reader.Sheets[0];
  EXPECT_EQ(first.SheetName, u"First");
  EXPECT_EQ(reader.Sheets[1].SheetName, u"Renamed");
  EXPECT_EQ(first.Cells.DeclaredRowCount, 100);
  EXPECT_EQ(first.Cells.DeclaredColCount, 5);
  EXPECT_EQ(first.Cells.UsedRowCount, 11);
  EXPECT_EQ(first.Cells.UsedColCount, 4);
  EXPECT_EQ(first.ColumnWidths.size(), 8u);
  EXPECT_EQ(first.ColumnWidths[7], 2560);
  EXPECT_EQ(first.ColumnWidths[0], 0);
  TSpreadSheet& second = reader.Sheets[1];
  EXPECT_EQ(second.Cells.Count(), 5);
  EXPECT_EQ(second.Cells.Row(4).RowHeight, 300);
  EXPECT_EQ(second.Cells.UsedRowCount, 1);

  // A second load starts from an empty store.
  reader.LoadFromStream(empty);
  EXPECT_EQ(reader.Sheets.Count(), 2);
  EXPECT_EQ(reader.Sheets[0].Cells.UsedRowCount, 11);
}

// Readers bypass the cell event while it is the storing handler; a handler
// bound after PrepareLoad gets every cell and nothing is stored.
TEST(TSpreadSheetFile, ReplacedCellHandlerSeesTheCells) {
  struct Reader : TTestReader {
    int seen = 0;
    void PrepareLoad() override {
      TTestReader::PrepareLoad();
      OnCellValue = [this](TCustomSpreadSheetFile&, int32_t, int32_t, int32_t, int32_t,
                           const Variant&, uint8_t, TQZICellType) { ++seen; };
    }
    void ParseStream(TStream& stream) override {
      TTestReader::ParseStream(stream);
      ReportCellValue(0, 1, 1, 0, Variant::FromInteger(3), 0, ictInteger);
    }
  } reader;
  TMemoryStream empty;
  reader.LoadFromStream(empty);
  EXPECT_EQ(reader.seen, 5);
  EXPECT_EQ(reader.Sheets[0].Cells.GetCell(1, 1), nullptr);
}

TEST(TSpreadSheetFile, RangeClipsCellsAndDeclaredColumns) {
  TTestReader reader;
  reader.Range.LastRow = 9;
  reader.Range.LastCol = 2;
  TMemoryStream empty;
  reader.LoadFromStream(empty);
  TSpreadSheet& first = reader.Sheets[0];
  EXPECT_EQ(first.Cells.DeclaredColCount, 2);
  EXPECT_EQ(first.Cells.GetCell(3, 10), nullptr);
  EXPECT_NE(first.Cells.GetCell(0, 0), nullptr);
}

// A reader whose rows each hold one cell at the last column, as an Open XML
// sheet can: the store takes memory for the cells, not for the columns
// before them, and declared extents reserve no more than the budget allows.
TEST(TSpreadSheetFile, LoneCellsAtTheLastColumnTakeMemoryForTheCellsOnly) {
  constexpr int32_t kRows = 4096, kLast = kMaxStoreColumns - 1;
  struct Reader : TSpreadSheetFile {
    void ParseStream(TStream& stream) override {
      TSpreadSheetFile::ParseStream(stream);
      bool skip = false;
      OnSheet(*this, u"Wide", 0, skip);
      OnDimensions(*this, 0, 0, kRows, 0, kMaxStoreColumns);
      for (int32_t r = 0; r < kRows; ++r)
        ReportCellValue(0, r, kLast, 0, Variant::FromDouble(r + 0.5), 0, ictDecimal);
    }
  } reader;
  TMemoryStream empty;
  reader.LoadFromStream(empty);
  const TSpreadSheetCells& cells = reader.Sheets[0].Cells;
  EXPECT_LE(cells.MemoryUsed(), uint64_t{kRows} * (sizeof(TSpreadSheetRow) + 128));
  EXPECT_EQ(cells.ReportedColCount(), kMaxStoreColumns);
  EXPECT_EQ(cells.ReportedRowCount(), kRows);
  for (int32_t r = 0; r < kRows; r += 97) {
    ASSERT_NE(cells.GetCell(kLast, r), nullptr);
    EXPECT_DOUBLE_EQ(cells.GetCell(kLast, r)->Value.AsDouble(), r + 0.5);
    EXPECT_EQ(cells.GetCell(kLast - 1, r), nullptr);
    EXPECT_EQ(cells.GetCell(0, r), nullptr);
  }
}

// Huge declared extents on many sheets share one budget, whichever reader
// declares them: a reader that never states its input size gets the floor.
TEST(TSpreadSheetFile, DeclaredExtentsShareTheReserveBudget) {
  constexpr int32_t kSheets = 40;
  struct Reader : TSpreadSheetFile {
    void ParseStream(TStream& stream) override {
      TSpreadSheetFile::ParseStream(stream);
      for (int32_t s = 0; s < kSheets; ++s) {
        bool skip = false;
        OnSheet(*this, u"S", s, skip);
        OnDimensions(*this, s, 0, kMaxStoreRows, 0, kMaxStoreColumns);
        ReportCellValue(s, 0, 0, 0, Variant::FromInteger(s), 0, ictInteger);
      }
    }
  } reader;
  TMemoryStream empty;
  reader.LoadFromStream(empty);
  uint64_t used = 0;
  for (int32_t s = 0; s < kSheets; ++s) {
    used += reader.Sheets[s].Cells.MemoryUsed();
    EXPECT_EQ(reader.Sheets[s].Cells.GetCellValue(0, 0).AsInteger(), s);
  }
  EXPECT_LE(used, static_cast<uint64_t>(TSpreadSheets::kReserveFloor) + kSheets * 4096);
}

TEST(TSpreadSheetFile, LoadFromFileChecksTheName) {
  TTestReader reader;
  try {
    reader.LoadFromFile(u"  \t ");
    FAIL();
  } catch (const EQZIFileException& e) {
    EXPECT_STREQ(e.what(), "File is not defined.");
  }
  try {
    reader.LoadFromFile(u"/nonexistent/book.xls");
    FAIL();
  } catch (const EQZIFileException& e) {
    EXPECT_STREQ(e.what(), "File /nonexistent/book.xls does not exist.");
  }
}

TEST(TSpreadSheetFile, WrappedStreamSkipsItsHeader) {
  TTestReader reader;
  std::vector<uint8_t> bytes = {'B', 'D', 'O', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  TMemoryStream wrapped(bytes);
  reader.LoadFromWrappedStream(wrapped);
  EXPECT_EQ(wrapped.Position(), 12u);
  TMemoryStream plain(std::vector<uint8_t>(12, 0));
  reader.LoadFromWrappedStream(plain);
  EXPECT_EQ(plain.Position(), 0u);
  TMemoryStream shortStream(std::vector<uint8_t>(5, 0));
  EXPECT_THROW(reader.LoadFromWrappedStream(shortStream), EReadError);
}

}  // namespace
