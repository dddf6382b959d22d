// Damaged workbooks: every truncation or flipped byte of the fixtures either
// loads or fails with one of the library's exceptions, never worse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "library/XLSMain.h"
#include "platform/Exceptions.h"
#include "tabulon.h"
#include "tests/readers/BiffTestSupport.h"
#include "tests/support/ReadEverything.h"

namespace tabulon::test {
namespace {

const char* const kWorkbooks[] = {
    "biff2-sheetjs.xls",         "biff3-sheetjs.xls",          "biff4-sheetjs.xls",
    "biff5-gnumeric.xls",        "biff5-sheetjs.xls",          "biff8-gnumeric-dsf.xls",
    "biff8-lo-basic.xls",        "biff8-lo-chart.xls",         "biff8-lo-merged-hidden.xls",
    "biff8-lo-sst-richtext.xls", "biff8-lo-vba.xls",           "biff8-sheetjs-basic.xls",
    "biff8-sheetjs-sst.xls",     "biff8-xlwt-1904.xls",        "biff8-xlwt-basic.xls",
    "biff8-xlwt-merged-hidden.xls", "biff8-xlwt-sst-continue.xls", "orders.xls",
    "xls-lo-encrypted.xls",      "biff8-xlwt-palette.xls",     "biff8-lo-utf8-properties.xls",
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the bytes and reads all that loaded; false with a reason when
// anything but a clean failure happened.
bool LoadsOrFailsCleanly(const Bytes& bytes, std::string& reason, bool withMacros) {
  auto reader = std::make_unique<TMSExcel>();
  if (withMacros) reader->ParseItems |= ParseItemBit(ipiVBA);
  try {
    LoadBytes(*reader, bytes);
  } catch (const EQZIException&) {
    return true;
  } catch (const std::exception& e) {
    reason = std::string("unexpected exception: ") + e.what();
    return false;
  }
  XLSHandle h = AdoptWorkbook(std::move(reader));
  ReadEverythingThroughTheInterface(h);
  XLSCloseFile(h);
  return true;
}

TEST(XLSCorruption, TruncationsAndFlippedBytes) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* name : kWorkbooks) {
    const Bytes original = ReadAll(FixturePath(name));
    ASSERT_FALSE(original.empty()) << name;
    const size_t trials = original.size() > 100000 ? 12 : 40;
    std::string reason;
    for (size_t i = 1; i <= trials; ++i) {
      Bytes cut(original.begin(), original.begin() + static_cast<long>(original.size() * i / (trials + 1)));
      ASSERT_TRUE(LoadsOrFailsCleanly(cut, reason, i % 2)) << name << " cut at " << cut.size() << ": " << reason;
    }
    for (size_t i = 0; i < trials; ++i) {
      Bytes flipped = original;
      const size_t flips = 1 + next() % 4;
      for (size_t f = 0; f < flips; ++f) {
        // Past the compound document's header most bytes are record data.
        const size_t at = next() % flipped.size();
        flipped[at] = static_cast<uint8_t>(next());
      }
      ASSERT_TRUE(LoadsOrFailsCleanly(flipped, reason, i % 2)) << name << " flip " << i << ": " << reason;
    }
  }
}

// Record streams with hostile lengths and counts inside a valid container.
TEST(XLSCorruption, HostileRecords) {
  const Bytes sheets[] = {
      Rec(0x00BD, Data().U16(0).U16(0xFFFF).U16(0).U32(2).U16(0).U32(2).U16(0xFFFF)),  // MULRK beyond columns
      Rec(0x00FD, Data().U16(0).U16(0).U16(0).U32(0xFFFFFFFF)),
      Rec(0x0006, Data().U16(0).U16(0).U16(0).F64(1).U16(0).U32(0).U16(0xFFFF)),       // tokens past the record
      Rec(0x0006, Data().U16(0).U16(0).U16(0).Zeros(6).U8(0xFF).U8(0xFF)),                      // short formula
      Rec(0x0200, Bytes(3, 0xFF)),
      Rec(0x0204, Data().U16(0).U16(0).U16(0).U16(0xFFFF).U8(1)),
  };
  for (const Bytes& sheet : sheets) {
    TMSExcel reader;
    std::string reason;
    EXPECT_TRUE(LoadsOrFailsCleanly(CompoundBytes({{u"Workbook", Workbook({}, {{"S", sheet}})}}), reason,
                                    false))
        << reason;
  }
  const Bytes globals[] = {
      Rec(0x00FC, Data().U32(0x7FFFFFFF).U32(0x7FFFFFFF).U16(0xFFFF).U8(0x0C).U16(0xFFFF).U32(0xFFFFFFFF)),
      Rec(0x0092, Data().U16(0xFFFF)),
      Rec(0x0017, Data().U16(0xFFFF).U16(0)),
      Rec(0x0018, Data().U16(0).U8(0).U8(0xFF).U16(0xFFFF)),
      Rec(0x0085, Data().U32(0xFFFFFFF0).U8(0).U8(0).U8(0xFF).U8(1)),
  };
  for (const Bytes& g : globals) {
    std::string reason;
    EXPECT_TRUE(LoadsOrFailsCleanly(CompoundBytes({{u"Workbook", Workbook(g, {{"S", {}}})}}), reason, false))
        << reason;
  }
}

// Resident memory of this process, in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * 4096;
}

// Declared extents only hint at how much to reserve: a small file whose
// many sheets each declare the whole grid must not make the store hold
// megabytes per sheet.
TEST(XLSCorruption, DeclaredExtentsReserveNoMoreThanTheFileCanFill) {
  std::vector<std::pair<std::string, Bytes>> sheets;
  for (int i = 0; i < 300; ++i) {
    Bytes body = Rec(0x0200, Data().U32(0).U32(0x100000).U16(0).U16(0x4000).U16(0));  // DIMENSIONS
    Append(body, Rec(0x0208, Data().U16(0).U16(0).U16(1).U16(0).U16(0).U16(0).U16(0).U32(0)));
    Append(body, Number(0, 0, i));
    sheets.emplace_back(std::string("S").append(std::to_string(i)), body);
  }
  TMSExcel reader;
  const size_t before = ResidentBytes();
  LoadBytes(reader, CompoundBytes({{u"Workbook", Workbook({}, sheets)}}));
  const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  ASSERT_EQ(reader.Sheets.Count(), 300);
  EXPECT_DOUBLE_EQ(reader.Sheets[299].Cells.GetCell(0, 0)->Value.AsDouble(), 299);
  EXPECT_EQ(reader.Sheets[299].Cells.DeclaredRowCount, 0x100000);  // the declaration itself stays
  EXPECT_LT(grown, size_t{64} << 20) << "resident growth " << (grown >> 20) << " MiB";
}

// One number per row at the last column a binary sheet has, in thousands of
// rows, under a declared extent of the whole width: opened through the
// interface, the store takes memory for the cells (well under forty times
// the file), and every cell of the grid reads as before.
TEST(XLSCorruption, LoneCellsAtTheLastColumnCostTheirCellsOnly) {
  constexpr uint16_t kRows = 3000, kLast = 255;
  Bytes biff2 = Rec(0x0009, Data().U16(2).U16(0x10));
  Append(biff2, Rec(0x0000, Data().U16(0).U16(kRows).U16(0).U16(kLast + 1)));  // DIMENSIONS
  Bytes biff8 = Rec(0x0200, Data().U32(0).U32(kRows).U16(0).U16(kLast + 1).U16(0));
  for (uint16_t r = 0; r < kRows; ++r) {
    Append(biff2, Rec(0x0003, Data().U16(r).U16(kLast).U8(0).U8(0).U8(0).F64(r + 0.25)));
    Append(biff8, Number(r, kLast, r + 0.25));
  }
  Append(biff2, Eof());
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"BIFF2", biff2},
      {"BIFF8", CompoundBytes({{u"Workbook", Workbook({}, {{"S", biff8}})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    XLSHandle handle = XLSOpenFileW(reinterpret_cast<const uint16_t*>(file.Name().c_str()));
    ASSERT_NE(handle, nullptr);
    const TSpreadSheetCells& cells = FindOpenWorkbook(handle)->Reader->Sheets[0].Cells;
    EXPECT_LE(cells.MemoryUsed(), 40 * c.file.size()) << cells.MemoryUsed();
    int32_t rows = 0, cols = 0;
    XLSGetSheetInfo(handle, 0, nullptr, 0, &rows, &cols);
    ASSERT_EQ(rows, kRows);
    ASSERT_EQ(cols, kLast + 1);
    char text[64];
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t col = 0; col < cols; ++col) {
        const int32_t length = XLSGetCellValueLength(handle, 0, r, col);
        if (col != kLast) {
          ASSERT_EQ(length, 0) << r << "," << col;
          continue;
        }
        char* p = text;
        XLSGetCellValue(handle, 0, r, col, sizeof text - 1, &p);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d.25", r);
        ASSERT_STREQ(text, expected);
      }
    }
    XLSCloseFile(handle);
  }
}

}  // namespace
}  // namespace tabulon::test
