#include <gtest/gtest.h>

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
