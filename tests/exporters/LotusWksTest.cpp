/*
 * Compares WKS files byte by byte with records written out by hand. The fixture exports a sheet,
 * reads the file back and keeps the writer's warning. A file is taken as kBof, a 12-byte RANGE
 * record, the cell records and kEof, and Cells cuts out the middle by those fixed lengths. The
 * tests cover the empty sheet, each kind of cell record, long labels and sheets larger than the
 * grid.
 */
#include "exporters/LotusWks.h"

#include "tests/exporters/ExportTestSupport.h"

namespace tabulon {
namespace {

using namespace testing_support;

// Takes int so that values above 0x7F can be listed without a cast, and appends byte by byte so
// that zeros are kept.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Records start with a two-byte type and a two-byte payload length, low byte first: here type 0
// with 2 bytes following.
const std::string kBof = Bytes({0x00, 0x00, 0x02, 0x00, 0x04, 0x04});
const std::string kEof = Bytes({0x01, 0x00, 0x00, 0x00});

class Wks : public ScratchFolder {
 protected:
  std::string Write(const TSpreadSheet& sheet) {
    TDataToWKS writer;
    writer.FileName = Path("sheet.wks");
    ExportSheet(&sheet, &writer);
    // Replaced by each export, so a test must read warning_ before it writes the next sheet.
    warning_ = writer.Warning();
    return Read(Path("sheet.wks"));
  }
  // The cell records: after BOF and RANGE, before EOF.
  static std::string Cells(const std::string& file) {
    // The 12 is the RANGE record: 4 bytes of head and 8 of payload.
    return file.substr(kBof.size() + 12, file.size() - kBof.size() - 12 - kEof.size());
  }
  std::string warning_;
};

TEST_F(Wks, EmptySheet) {
  TSpreadSheet sheet;
  // With no cells, the last column and last row are both stored as FFFF, which is 0 - 1 in 16
  // bits.
  EXPECT_EQ(Write(sheet),
            kBof + Bytes({0x06, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) + kEof);
}

TEST_F(Wks, CellRecords) {
  struct Case {
    const char* what;
    Variant value;
    TQZICellType type;
    // After the head come a format byte, the column and the row, then the value: 01 00 02 00 is
    // column 1, row 2. The label "abc" has length 0x0A: 5 bytes of format and place, a quote, 3
    // letters and a zero. The format byte tells 25% (B0) from 12.5% (B2). Characters the PC
    // character set lacks become question marks, and an empty text becomes a BLANK record.
    std::string record;
  };
  const Case cases[] = {
      {"label", Variant::FromAnsi("abc"), ictString,
       Bytes({0x0F, 0x00, 0x0A, 0x00, 0xF1, 0x01, 0x00, 0x02, 0x00, 0x27, 0x61, 0x62, 0x63, 0x00})},
      {"number", Variant::FromDouble(1.5), ictDecimal,
       Bytes({0x0E, 0x00, 0x0D, 0x00, 0xF1, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"integer", Variant::FromInteger(-2), ictInteger,
       Bytes({0x0E, 0x00, 0x0D, 0x00, 0xF1, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0xC0})},
      {"boolean", Variant::FromBool(true), ictBoolean,
       Bytes({0x0E, 0x00, 0x0D, 0x00, 0xF1, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"date", Variant::FromDate(2), ictDate,
       Bytes({0x0E, 0x00, 0x0D, 0x00, 0xF2, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0x40})},
      {"whole percentage", Variant::FromPercent(0.25), ictDecimal,
       Bytes({0x0E, 0x00, 0x0D, 0x00, 0xB0, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F})},
      {"fractional percentage", Variant::FromPercent(0.125), ictDecimal,
       Bytes({0x0E, 0x00, 0x0D, 0x00, 0xB2, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0xC0, 0x3F})},
      {"PC text", Variant::FromWide(u"\u00E9\u00C4\u20AC\u041F"), ictString,
       Bytes({0x0F, 0x00, 0x0B, 0x00, 0xF1, 0x01, 0x00, 0x02, 0x00, 0x27, 0x82, 0x8E, '?', '?', 0x00})},
      {"empty text", Variant::FromAnsi(""), ictString,
       Bytes({0x0C, 0x00, 0x05, 0x00, 0x22, 0x01, 0x00, 0x02, 0x00})},
  };
  for (const Case& c : cases) {
    TSpreadSheet sheet;
    // Placed away from A1 so that column and row differ and a swap of the two would show.
    Put(sheet, 2, 1, c.value, c.type);
    std::string cells = Cells(Write(sheet));
    // Row 0 and 1 and column 0 of row 2 are empty: BLANK records.
    const std::string blanks = Bytes({0x0C, 0x00, 0x05, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00}) +
                               Bytes({0x0C, 0x00, 0x05, 0x00, 0x22, 0x01, 0x00, 0x00, 0x00}) +
                               Bytes({0x0C, 0x00, 0x05, 0x00, 0x22, 0x00, 0x00, 0x01, 0x00}) +
                               Bytes({0x0C, 0x00, 0x05, 0x00, 0x22, 0x01, 0x00, 0x01, 0x00}) +
                               Bytes({0x0C, 0x00, 0x05, 0x00, 0x22, 0x00, 0x00, 0x02, 0x00});
    EXPECT_EQ(cells, blanks + c.record) << c.what;
  }
}

TEST_F(Wks, LongLabelsAreCutAndReported) {
  TSpreadSheet sheet;
  // Exactly at the limit: 5 + 1 + 253 + 1 gives the length 260, or 0x0104, and no cut is counted.
  Put(sheet, 0, 0, Variant::FromAnsi(std::string(253, 'a')));
  Put(sheet, 0, 1, Variant::FromAnsi(std::string(300, 'b')));
  // The explicit length keeps the zero byte inside the text. The writer drops it and widens the
  // line feed to CR LF, so 5 characters go in and 5 come out.
  Put(sheet, 0, 2, Variant::FromAnsi(std::string("x\0y\nz", 5)));
  std::string cells = Cells(Write(sheet));
  const std::string whole = Bytes({0x0F, 0x00, 0x04, 0x01, 0xF1, 0, 0, 0, 0, 0x27}) + std::string(253, 'a') + '\0';
  const std::string cut = Bytes({0x0F, 0x00, 0x04, 0x01, 0xF1, 1, 0, 0, 0, 0x27}) + std::string(253, 'b') + '\0';
  const std::string noNul =
      Bytes({0x0F, 0x00, 0x0C, 0x00, 0xF1, 2, 0, 0, 0, 0x27, 'x', 'y', '\r', '\n', 'z', 0});
  EXPECT_EQ(cells, whole + cut + noNul);
  EXPECT_EQ(warning_, "1 text was cut to the format's 253 bytes.");
}

TEST_F(Wks, SheetBeyondTheGridIsCutAndReported) {
  TSpreadSheet wide;
  // Column 299 makes the sheet 300 wide; with 255 columns kept, the last index is 254, or 0xFE.
  Put(wide, 0, 299, Variant::FromAnsi("far right"));
  std::string file = Write(wide);
  // RANGE: last column 254.
  EXPECT_EQ(file.substr(kBof.size(), 12), Bytes({0x06, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0xFE, 0x00, 0x00, 0x00}));
  EXPECT_EQ(file.find("far right"), std::string::npos);
  EXPECT_EQ(warning_, "The sheet is larger than the format allows: columns after the first 255 are left out.");

  TSpreadSheet tall;
  // Row 65535 is the last one that fits in 16 bits, and row 70000 lies past it.
  Put(tall, 65535, 0, Variant::FromAnsi("last row"));
  Put(tall, 70000, 0, Variant::FromAnsi("below"));
  file = Write(tall);
  EXPECT_EQ(file.substr(kBof.size(), 12), Bytes({0x06, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0xFF, 0xFF}));
  // The final 4 bytes are kEof, and the 19 before them are the label record: 4 of head and 15 of
  // payload (5 + quote + 8 letters + zero).
  EXPECT_EQ(file.substr(file.size() - 4 - 19),
            Bytes({0x0F, 0x00, 0x0F, 0x00, 0xF1, 0x00, 0x00, 0xFF, 0xFF, 0x27}) + "last row" + '\0' + kEof);
  EXPECT_EQ(file.find("below"), std::string::npos);
  EXPECT_EQ(warning_, "The sheet is larger than the format allows: rows after the first 65536 are left out.");
}

}  // namespace
}  // namespace tabulon
