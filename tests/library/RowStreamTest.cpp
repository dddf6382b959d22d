// The streaming row reader: the queue of row blocks with producers made in
// the test (block boundaries, order, failures, early closing, the bound on
// what is queued), and the exports over fixtures, which must give what the
// handle's own queries give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "library/RowStream.h"
#include "tabulon.h"
#include "tests/support/ZipBuilder.h"

using namespace tabulon;

namespace {

std::string Fixture(const char* name) { return std::string(TABULON_FIXTURES_DIR "/") + name; }

struct FakeCell {
  int32_t row, col;
  double value;
};

// A producer that sends the cells in the order given, then optionally fails.
TCellProducer Cells(std::vector<FakeCell> cells, const char* failure = nullptr) {
  return [cells = std::move(cells), failure](CellSink& sink) {
    for (const FakeCell& c : cells) sink.Cell(0, c.row, c.col, 0, Variant::FromDouble(c.value), 0, ictDecimal);
    if (failure) throw std::runtime_error(failure);
  };
}

struct Seen {
  std::vector<std::pair<int32_t, int32_t>> blocks;  // first row, row count
  std::vector<std::string> cells;                   // "row,col=value" in block order
  int end = 0;
  std::string error;
};

Seen Drain(TRowStream& stream) {
  Seen seen;
  TRowBlock block;
  while ((seen.end = stream.Next(block)) == 1) {
    seen.blocks.emplace_back(block.FirstRow, block.RowCount);
    for (int32_t r = 0; r < block.RowCount; ++r)
      if (const TSpreadSheetRow* row = block.Cells->FindRow(r))
        row->Cols.ForEach([&](size_t c, const TQZICell& cell) {
          seen.cells.push_back(std::to_string(block.FirstRow + r) + "," + std::to_string(c) + "=" +
                               std::to_string(static_cast<int>(cell.Value.AsDouble())));
        });
  }
  seen.error = stream.Error();
  return seen;
}

using Blocks = std::vector<std::pair<int32_t, int32_t>>;

TEST(RowStream, GathersRowsIntoBlocksInRowOrder) {
  struct Case {
    const char* what;
    std::vector<FakeCell> cells;
    int32_t firstCol, colCount, blockRows;
    Blocks blocks;
    std::vector<std::string> cells_seen;
  };
  const Case cases[] = {
      {"blocks lie on multiples of their rows and end at their last cell's row",
       {{0, 0, 1}, {1, 1, 2}, {5, 0, 3}, {6, 0, 4}, {9, 2, 5}}, 0, 3, 3,
       {{0, 2}, {3, 3}, {6, 1}, {9, 1}}, {"0,0=1", "1,1=2", "5,0=3", "6,0=4", "9,2=5"}},
      {"cells out of order within a block are put in place",
       {{1, 2, 1}, {0, 1, 2}, {1, 0, 3}, {0, 0, 4}}, 0, 3, 4,
       {{0, 2}}, {"0,0=4", "0,1=2", "1,0=3", "1,2=1"}},
      {"columns outside the span are left out, the others count from its first",
       {{0, 0, 1}, {0, 3, 2}, {2, 5, 3}, {4, 4, 4}}, 3, 2, 10,
       {{0, 5}}, {"0,0=2", "4,1=4"}},
      {"a row whose cells all lie outside the span starts no block",
       {{0, 9, 1}, {7, 1, 2}}, 0, 2, 2,
       {{6, 2}}, {"7,1=2"}},
      {"no cells, no blocks", {}, 0, 4, 4, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRowStream stream(Cells(c.cells), c.firstCol, c.colCount, c.blockRows);
    const Seen seen = Drain(stream);
    EXPECT_EQ(seen.end, 0);
    EXPECT_EQ(seen.error, "");
    EXPECT_EQ(seen.blocks, c.blocks);
    EXPECT_EQ(seen.cells, c.cells_seen);
  }
}

TEST(RowStream, EndsWithTheProducersFailureAfterTheBlocksBeforeIt) {
  {
    // The block being filled when the producer fails is not handed out.
    TRowStream stream(Cells({{0, 0, 1}, {3, 0, 2}, {4, 0, 3}}, "sheet part damaged"), 0, 1, 2);
    const Seen seen = Drain(stream);
    EXPECT_EQ(seen.blocks, (Blocks{{0, 1}, {2, 2}}));
    EXPECT_EQ(seen.end, -1);
    EXPECT_EQ(seen.error, "sheet part damaged");
  }
  {
    // A cell for a row before the current block cannot be placed any more.
    TRowStream stream(Cells({{0, 0, 1}, {5, 0, 2}, {6, 0, 3}, {2, 0, 4}}), 0, 1, 3);
    const Seen seen = Drain(stream);
    EXPECT_EQ(seen.blocks, (Blocks{{0, 1}, {3, 3}}));
    EXPECT_EQ(seen.end, -1);
    EXPECT_EQ(seen.error, "cells come out of row order (row 3 after row 7)");
  }
  {
    TRowStream stream([](CellSink&) { throw 42; }, 0, 1, 1);
    EXPECT_EQ(Drain(stream).error, "the sheet could not be read");
  }
}

// A producer without end, one row per block, counting what it sent and
// whether it was unwound.
struct Endless {
  std::atomic<int32_t> sent{0};
  std::atomic<bool> unwound{false};
  TCellProducer Producer() {
    return [this](CellSink& sink) {
      struct Mark {
        std::atomic<bool>& flag;
        ~Mark() { flag = true; }
      } mark{unwound};
      for (int32_t row = 0;; ++row) {
        sink.Cell(0, row, 0, 0, Variant::FromDouble(1.0), 0, ictDecimal);
        ++sent;
      }
    };
  }
};

TEST(RowStream, HoldsABoundedQueueAndStopsPromptlyWhenClosed) {
  Endless endless;
  auto stream = std::make_unique<TRowStream>(endless.Producer(), 0, 1, 1);
  // Nobody reads: the producer waits once the queue is full. The queued
  // blocks, the one being filled and the cell that found the queue full.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(endless.sent.load(), static_cast<int32_t>(TRowStream::kQueueBlocks) + 2);
  TRowBlock block;
  ASSERT_EQ(stream->Next(block), 1);
  EXPECT_EQ(block.FirstRow, 0);
  const auto start = std::chrono::steady_clock::now();
  stream.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(endless.unwound.load());
}

TEST(RowStream, StopGivesItsReasonToTheNextRead) {
  Endless endless;
  TRowStream stream(endless.Producer(), 0, 1, 1);
  stream.Stop("the workbook was closed");
  TRowBlock block;
  EXPECT_EQ(stream.Next(block), -1);
  EXPECT_EQ(stream.Error(), "the workbook was closed");
  EXPECT_TRUE(endless.unwound.load());
}

// Every block of a stream of the fixture, read through the exports, holds
// what the handle's queries give for the same cells, and the rows between
// blocks hold nothing.
void ExpectStreamMatchesHandle(const char* name, int32_t blockRows) {
  SCOPED_TRACE(name);
  XLSHandle h = XLSOpenFile(Fixture(name).c_str());
  ASSERT_NE(h, nullptr);
  for (int32_t sheet = 0, n = XLSGetSheetCount(h); sheet < n; ++sheet) {
    SCOPED_TRACE(sheet);
    int32_t rows = 0, cols = 0;
    XLSGetSheetInfo(h, sheet, nullptr, 0, &rows, &cols);
    XLSRowStream s = XLSOpenRowStream(h, sheet, 0, cols, blockRows);
    ASSERT_NE(s, nullptr);
    int32_t first = 0, count = 0, nextRow = 0;
    while (XLSNextRowBlock(s, &first, &count) == 1) {
      ASSERT_GE(first, nextRow);
      ASSERT_LE(count, blockRows);
      // The rows before the block have no value.
      if (first > nextRow) {
        XLSRangeBlock gap{};
        XLSGetRangeBlock(h, sheet, nextRow, 0, first - nextRow, cols, &gap);
        EXPECT_EQ(gap.numberCount + gap.textCount, 0);
      }
      nextRow = first + count;
      const size_t cells = static_cast<size_t>(count) * static_cast<size_t>(cols);
      std::vector<uint8_t> kinds(cells), wantKinds(cells);
      std::vector<int32_t> places(cells), wantPlaces(cells);
      std::vector<double> numbers(cells), wantNumbers(cells);
      std::vector<uint16_t> texts(1 << 16), wantTexts(1 << 16);
      XLSRangeBlock got{kinds.data(), places.data(), numbers.data(), texts.data(), nullptr,
                        static_cast<int32_t>(cells), static_cast<int32_t>(cells), 1 << 16, 0, 0, 0, 0};
      XLSRangeBlock want{wantKinds.data(), wantPlaces.data(), wantNumbers.data(), wantTexts.data(),
                         nullptr, static_cast<int32_t>(cells), static_cast<int32_t>(cells), 1 << 16, 0, 0, 0, 0};
      ASSERT_GE(XLSGetRowBlock(s, &got), 0);
      ASSERT_GE(XLSGetRangeBlock(h, sheet, first, 0, count, cols, &want), 0);
      ASSERT_EQ(got.numberCount, want.numberCount);
      ASSERT_EQ(got.textUnits, want.textUnits);
      EXPECT_EQ(kinds, wantKinds);
      EXPECT_EQ(places, wantPlaces);
      EXPECT_EQ(0, std::memcmp(numbers.data(), wantNumbers.data(), sizeof(double) * static_cast<size_t>(got.numberCount)));
      EXPECT_EQ(0, std::memcmp(texts.data(), wantTexts.data(), sizeof(uint16_t) * static_cast<size_t>(got.textUnits)));
      // Cell and display texts, asked for with no room first.
      const int32_t units = XLSGetRowBlockCellText(s, nullptr, 0);
      const int32_t bytes = XLSGetRowBlockDisplayText(s, nullptr, 0);
      ASSERT_GE(units, static_cast<int32_t>(cells));
      ASSERT_GE(bytes, static_cast<int32_t>(cells));
      std::vector<uint16_t> cellTexts(static_cast<size_t>(units));
      std::vector<char> display(static_cast<size_t>(bytes));
      ASSERT_EQ(XLSGetRowBlockCellText(s, cellTexts.data(), units), units);
      ASSERT_EQ(XLSGetRowBlockDisplayText(s, display.data(), bytes), bytes);
      std::vector<uint16_t> wantCellTexts;
      for (int32_t r = first; r < first + count; ++r)
        for (int32_t c = 0; c < cols; ++c) {
          const int32_t length = XLSGetCellValueLength(h, sheet, r, c);
          std::vector<uint16_t> text(static_cast<size_t>(length) + 1);
          uint16_t* p = text.data();
          XLSGetCellValueW(h, sheet, r, c, length, &p);
          for (uint16_t u : text) {
            wantCellTexts.push_back(u);
            if (u == 0) break;
          }
        }
      EXPECT_EQ(cellTexts, wantCellTexts);
      std::vector<char> wantDisplay(static_cast<size_t>(bytes));
      EXPECT_EQ(XLSGetRangeDisplayText(h, sheet, first, 0, count, cols, wantDisplay.data(), bytes), bytes);
      EXPECT_EQ(display, wantDisplay);
    }
    XLSCloseRowStream(s);
  }
  XLSCloseFile(h);
}

TEST(RowStreamExports, GiveWhatTheHandleGives) {
  for (const char* name : {"biff8-lo-basic.xls", "biff8-xlwt-1904.xls", "biff8-sheetjs-sst.xls",
                           "biff5-gnumeric.xls", "orders.xls", "xlsx-xlsxwriter-inline.xlsx",
                           "xlsb-sheetjs.xlsb"})
    ExpectStreamMatchesHandle(name, 7);
}

TEST(RowStreamExports, RefuseWhatTheyCannotServe) {
  XLSHandle h = XLSOpenFile(Fixture("biff8-sheetjs-sst.xls").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(XLSOpenRowStream(nullptr, 0, 0, 1, 0), nullptr);
  EXPECT_EQ(XLSOpenRowStream(h, -1, 0, 1, 0), nullptr);
  EXPECT_EQ(XLSOpenRowStream(h, XLSGetSheetCount(h), 0, 1, 0), nullptr);
  EXPECT_EQ(XLSOpenRowStream(h, 0, -1, 1, 0), nullptr);
  EXPECT_EQ(XLSOpenRowStream(h, 0, 0, -1, 0), nullptr);
  EXPECT_EQ(XLSOpenRowStream(h, 0, 1, INT32_MAX, 0), nullptr);
  // Asking for a sheet past the count would have appended sheets.
  EXPECT_EQ(XLSGetSheetCount(h), 2);
  int32_t first = 5, count = 5;
  EXPECT_EQ(XLSNextRowBlock(nullptr, &first, &count), -1);
  EXPECT_EQ(first, 0);
  XLSRangeBlock block{};
  EXPECT_EQ(XLSGetRowBlock(nullptr, &block), -1);
  char text[4];
  XLSRowStream s = XLSOpenRowStream(h, 0, 0, 3, 100);
  ASSERT_NE(s, nullptr);
  // No block before the first read.
  EXPECT_EQ(XLSGetRowBlock(s, &block), -1);
  EXPECT_EQ(XLSGetRowBlockDisplayText(s, text, 4), -1);
  ASSERT_EQ(XLSNextRowBlock(s, &first, &count), 1);
  EXPECT_EQ(XLSGetRowBlock(s, nullptr), -1);
  EXPECT_EQ(XLSGetRowBlockDisplayText(s, nullptr, 4), -1);
  EXPECT_EQ(XLSGetRowBlockCellText(s, nullptr, -1), -1);
  // Too small a buffer is left as it was.
  std::memcpy(text, "abc", 4);
  EXPECT_GT(XLSGetRowBlockDisplayText(s, text, 3), 3);
  EXPECT_STREQ(text, "abc");
  // Closing the workbook ends the stream, which is still closed by its owner.
  XLSCloseFile(h);
  EXPECT_EQ(XLSNextRowBlock(s, &first, &count), -1);
  std::vector<char> reason(static_cast<size_t>(XLSGetLastErrorLength()) + 1);
  char* p = reason.data();
  XLSGetLastError(&p, static_cast<int32_t>(reason.size()) - 1);
  EXPECT_STREQ(reason.data(), "the workbook was closed");
  EXPECT_EQ(XLSGetRowBlock(s, &block), -1);
  XLSCloseRowStream(s);
  XLSCloseRowStream(s);  // no longer open: ignored
}

TEST(RowStreamExports, CloseBeforeTheEndAndReadTheSheetAgain) {
  XLSHandle h = XLSOpenFile(Fixture("biff8-sheetjs-sst.xls").c_str());
  ASSERT_NE(h, nullptr);
  XLSRowStream s = XLSOpenRowStream(h, 0, 0, 3, 1);
  ASSERT_NE(s, nullptr);
  int32_t first = -1, count = 0;
  ASSERT_EQ(XLSNextRowBlock(s, &first, &count), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 1);
  XLSCloseRowStream(s);
  // A second stream of the same sheet starts over and reaches the end.
  s = XLSOpenRowStream(h, 0, 0, 3, 0);
  ASSERT_NE(s, nullptr);
  int32_t blocks = 0, rows = 0;
  while (XLSNextRowBlock(s, &first, &count) == 1) {
    ++blocks;
    rows = first + count;
  }
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(XLSNextRowBlock(s, &first, &count), 0);
  XLSCloseRowStream(s);
  XLSCloseFile(h);
}

}  // namespace

namespace {

// Everything a stream hands out, through its own calls alone.
std::string StreamDump(XLSHandle h, int32_t sheet, int32_t cols, int32_t blockRows, bool askHandle) {
  std::string out;
  XLSRowStream s = XLSOpenRowStream(h, sheet, 0, cols, blockRows);
  if (!s) return "no stream";
  int32_t first = 0, count = 0, result = 0;
  while ((result = XLSNextRowBlock(s, &first, &count)) == 1) {
    // A sheet read from the file keeps the handle until the stream is done.
    if (askHandle) out += "count " + std::to_string(XLSGetSheetCount(h)) + "\n";
    const size_t cells = static_cast<size_t>(count) * static_cast<size_t>(cols);
    std::vector<uint8_t> kinds(cells);
    std::vector<int32_t> places(cells);
    std::vector<double> numbers(cells);
    std::vector<uint16_t> texts(1 << 16);
    XLSRangeBlock got{kinds.data(), places.data(), numbers.data(), texts.data(), nullptr,
                      static_cast<int32_t>(cells), static_cast<int32_t>(cells), 1 << 16, 0, 0, 0, 0};
    XLSGetRowBlock(s, &got);
    out += "block " + std::to_string(first) + "+" + std::to_string(count) + "\n";
    for (size_t i = 0; i < cells; ++i) out += std::to_string(kinds[i]) + ":" + std::to_string(places[i]) + " ";
    for (int32_t i = 0; i < got.numberCount; ++i) out += std::to_string(numbers[static_cast<size_t>(i)]) + " ";
    out += std::string(reinterpret_cast<const char*>(texts.data()), 2 * static_cast<size_t>(got.textUnits));
    const int32_t units = XLSGetRowBlockCellText(s, nullptr, 0);
    std::vector<uint16_t> cellTexts(static_cast<size_t>(std::max(units, 0)));
    XLSGetRowBlockCellText(s, cellTexts.data(), units);
    out += std::string(reinterpret_cast<const char*>(cellTexts.data()), 2 * cellTexts.size());
    const int32_t bytes = XLSGetRowBlockDisplayText(s, nullptr, 0);
    std::vector<char> display(static_cast<size_t>(std::max(bytes, 0)));
    XLSGetRowBlockDisplayText(s, display.data(), bytes);
    out += std::string(display.begin(), display.end()) + "\n";
  }
  out += "end " + std::to_string(result) + "\n";
  XLSCloseRowStream(s);
  return out;
}

}  // namespace

// A sheet no call has read is streamed from the file: the same blocks as
// from memory, the handle busy until the stream is done, the sheet still
// unread after it; its extent measured without reading it into memory.
TEST(RowStreamExports, SheetsNotReadYetStreamFromTheFile) {
  for (const char* name : {"biff8-lo-basic.xls", "biff8-sheetjs-sst.xls", "biff5-gnumeric.xls", "orders.xls",
                           "xlsx-xlsxwriter-inline.xlsx", "xlsx-lo-basic.xlsx", "xlsb-sheetjs.xlsb"}) {
    SCOPED_TRACE(name);
    XLSHandle fromFile = XLSOpenFile(Fixture(name).c_str());
    XLSHandle fromMemory = XLSOpenFile(Fixture(name).c_str());
    ASSERT_NE(fromFile, nullptr);
    ASSERT_NE(fromMemory, nullptr);
    for (int32_t sheet = XLSGetSheetCount(fromFile) - 1; sheet >= 0; --sheet) {
      SCOPED_TRACE(sheet);
      int32_t rows = -1, cols = -1, wantRows = 0, wantCols = 0;
      ASSERT_EQ(XLSMeasureSheet(fromFile, sheet, &rows, &cols), 1);
      XLSGetSheetInfo(fromMemory, sheet, nullptr, 0, &wantRows, &wantCols);
      EXPECT_EQ(rows, wantRows);
      EXPECT_EQ(cols, wantCols);
      if (cols == 0) continue;
      const std::string streamed = StreamDump(fromFile, sheet, cols, 5, true);
      EXPECT_EQ(XLSGetSheetCount(fromFile), XLSGetSheetCount(fromMemory));
      std::string stored = StreamDump(fromMemory, sheet, cols, 5, false);
      // Read from the file, a call on the handle between blocks finds it busy
      // until the stream's reading is over (which may come before its last block).
      const std::string free = "count " + std::to_string(XLSGetSheetCount(fromMemory));
      bool over = false;
      std::string busyFree;
      for (size_t at = 0, end; (end = streamed.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = streamed.substr(at, end - at);
        if (line.rfind("count ", 0) == 0) {
          if (line == free) over = true;
          EXPECT_EQ(line, over ? free : "count 0");
          continue;
        }
        busyFree += line + "\n";
      }
      EXPECT_EQ(busyFree, stored);
    }
    XLSCloseFile(fromFile);
    XLSCloseFile(fromMemory);
  }
}

// Rows past the grid's last row (a database export may write millions
// more) stream, and measure, where the handle's store holds the grid's rows.
TEST(RowStreamExports, RowsPastTheGridStream) {
  const std::string relations = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  tabulon::test::ZipBuilder zip;
  zip.Add("_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + relations +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.Add("xl/workbook.xml", "<workbook><sheets><sheet name=\"Tall\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  zip.Add("xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + relations +
                                            "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  zip.Add("xl/worksheets/sheet1.xml",
          "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
          "<row r=\"1048576\"><c r=\"A1048576\"><v>2</v></c></row>"
          "<row r=\"1048577\"><c r=\"B1048577\"><v>3</v></c></row>"
          "<row><c><v>4</v></c></row></sheetData></worksheet>",
          true);
  const std::vector<uint8_t> bytes = zip.Build();
  XLSHandle h = XLSOpenMemory(bytes.data(), bytes.size());
  ASSERT_NE(h, nullptr);
  int32_t rows = 0, cols = 0;
  ASSERT_EQ(XLSMeasureSheet(h, 0, &rows, &cols), 1);
  EXPECT_EQ(rows, 1048578);
  EXPECT_EQ(cols, 2);
  XLSRowStream s = XLSOpenRowStream(h, 0, 0, cols, 1);
  ASSERT_NE(s, nullptr);
  std::vector<int32_t> firsts;
  std::vector<double> values;
  int32_t first = 0, count = 0;
  while (XLSNextRowBlock(s, &first, &count) == 1) {
    firsts.push_back(first);
    uint8_t kinds[2];
    int32_t places[2];
    double numbers[2];
    XLSRangeBlock block{kinds, places, numbers, nullptr, nullptr, 2, 2, 0, 0, 0, 0, 0};
    ASSERT_EQ(XLSGetRowBlock(s, &block), 1);
    for (int32_t i = 0; i < block.numberCount; ++i) values.push_back(numbers[i]);
  }
  XLSCloseRowStream(s);
  EXPECT_EQ(firsts, (std::vector<int32_t>{0, 1048575, 1048576, 1048577}));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
  // The store keeps the grid.
  XLSGetSheetInfo(h, 0, nullptr, 0, &rows, &cols);
  EXPECT_EQ(rows, 1048576);
  XLSCloseFile(h);
}
