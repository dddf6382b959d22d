/*
 * Runs ExportSheet against small test writers and checks what reaches them: the order of the
 * callbacks, which rows and columns are picked, cuts at a writer's limits, the type and text of
 * cells, and cleanup after a failure. RecordingExport turns the callbacks into a text log, and the
 * fixture points it at a file in a fresh scratch folder. A test fills a sheet with Put, exports
 * it, then compares the log, the summary or the warning. The two TemporaryFile tests use the
 * stream class on its own, without a sheet.
 */
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "exporters/ExportFramework.h"
#include "exporters/TemporaryFile.h"
#include "tests/exporters/ExportTestSupport.h"

namespace tabulon {
namespace {

using namespace testing_support;

// Logs every call ExportSheet makes, one short line each.
class RecordingExport : public TCustomDataExport {
 public:
  std::string log;
  // The defaults are high enough that the test sheets are not cut unless a test lowers them.
  int32_t maxColumns = INT32_MAX, maxRows = INT32_MAX;
  bool failInCell = false;

  int32_t MaxColumns() const override { return maxColumns; }
  int32_t MaxRows() const override { return maxRows; }
  void BeginExport() override { log += "begin\n"; }
  void EndExport() override { log += "end\n"; }
  void WriteHeader() override { log += "header\n"; }
  void WriteFooter() override {
    log += "footer\n";
    TCustomDataExport::WriteFooter();
  }
  void WriteDimensions(int32_t rows, int32_t columns) override {
    log += "dimensions " + std::to_string(rows) + " " + std::to_string(columns) + "\n";
  }
  void WriteColumnWidth(int32_t index, int32_t width) override {
    log += "width " + std::to_string(index) + "=" + std::to_string(width) + "\n";
  }
  void BeginRow() override {
    TCustomDataExport::BeginRow();
    // No line break here: the cells append to this line and EndRow closes it, so a row without
    // cells logs as a bare "row".
    log += "row";
  }
  void WriteCell(const TExportCell& cell, int32_t row, int32_t column, TAlignment) override {
    // Throws before logging, so the failing cell leaves no trace in the log.
    if (failInCell) throw std::runtime_error("writer failed");
    log += " " + std::to_string(row) + "," + std::to_string(column) + ":" + std::string(cell.Text);
  }
  void EndRow() override { log += "\n"; }
};

class ExportFramework : public ScratchFolder {
 protected:
  // Sets the target and returns the summary; an exception from the export passes through to the
  // test.
  TExportSummary Run(const TSpreadSheet& sheet, RecordingExport& exporter) {
    exporter.FileName = Path("out.txt");
    return ExportSheet(&sheet, &exporter);
  }
};

TEST_F(ExportFramework, EmptySheetGivesFrameOnly) {
  TSpreadSheet sheet;
  RecordingExport exporter;
  Run(sheet, exporter);
  EXPECT_EQ(exporter.log, "begin\nheader\ndimensions 0 0\nfooter\nend\n");
  EXPECT_TRUE(fs::exists(Path("out.txt")));
  // A null sheet is accepted and counts as zero rows. The exporter is reused here, which is
  // harmless because its log was compared above.
  EXPECT_EQ(ExportSheet(nullptr, &exporter).Rows, 0);
}

TEST_F(ExportFramework, RowAndColumnSelection) {
  TSpreadSheet sheet;
  // Each value encodes its place as row * 100 + column, so 1203 in a log can only come from row
  // 12, column 3.
  for (int32_t r = 0; r < 13; ++r)
    for (int32_t c = 0; c < 12; ++c) Put(sheet, r, c, Variant::FromInteger(r * 100 + c), ictInteger);
  // Widths reach the writer divided by four (512 gives 128). Columns 5 to 11 have no width here
  // and log no width line.
  sheet.ColumnWidths = {256, 512, 768, 1024, 1280};

  struct Case {
    const char* what;
    // Each entry counts only when a semicolon ends it; an empty list picks by the other settings.
    std::string colList;
    // False leaves out sheet column 0, and the output columns then count from sheet column 1.
    bool includeRecordNumber;
    // Zero-based sheet rows. A lastRow of 0 sets no upper end: with firstRow 12 the export still
    // writes row 12.
    int32_t firstRow, lastRow;
    std::string expected;
  } cases[] = {
      {"ColList 1;3; picks sheet columns 1 and 3, not 11", "1;3;", true, 12, 0,
       "width 0=128\nwidth 1=256\nrow 0,0:1201 0,1:1203\n"},
      {"widths follow the cells when column 0 is left out", "", false, 12, 0,
       "width 0=128\nwidth 1=192\nwidth 2=256\nwidth 3=320\n"
       "row 0,0:1201 0,1:1202 0,2:1203 0,3:1204 0,4:1205 0,5:1206 0,6:1207 0,7:1208 0,8:1209"
       " 0,9:1210 0,10:1211\n"},
      {"FirstRow 10 is output row 0; LastRow inclusive", "0;", true, 10, 11,
       "width 0=64\nrow 0,0:1000\nrow 1,0:1100\n"},
      {"negative FirstRow counts as 0; unterminated and padded entries pick nothing", "02;;x;5",
       true, -4, 1, "row\nrow\n"},
  };
  for (const Case& c : cases) {
    RecordingExport exporter;
    exporter.ColList = c.colList;
    exporter.IncludeRecordNumber = c.includeRecordNumber;
    exporter.FirstRow = c.firstRow;
    exporter.LastRow = c.lastRow;
    Run(sheet, exporter);
    const std::string& log = exporter.log;
    // Starts after the line break that ends the dimensions line and stops at the footer, which
    // leaves just the width and row lines.
    size_t from = log.find('\n', log.find("dimensions")) + 1;
    EXPECT_EQ(log.substr(from, log.find("footer") - from), c.expected) << c.what;
  }
}

TEST_F(ExportFramework, RejectedRowsLeaveNoGap) {
  TSpreadSheet sheet;
  for (int32_t r = 0; r < 5; ++r) Put(sheet, r, 0, Variant::FromInteger(r), ictInteger);
  RecordingExport exporter;
  exporter.RowExpression = "odd";
  // The callback gets the sheet's row number and the expression text unchanged. Rows 1 and 3 pass
  // and come out as rows 0 and 1.
  exporter.OnValidRow = [](TCustomDataExport&, int32_t row, const std::string& expression,
                           bool& accept) { accept = expression == "odd" && row % 2 == 1; };
  TExportSummary summary = Run(sheet, exporter);
  // Ending the pattern in "footer" also proves that no further row follows the two accepted ones.
  EXPECT_NE(exporter.log.find("row 0,0:1\nrow 1,0:3\nfooter"), std::string::npos) << exporter.log;
  EXPECT_EQ(summary.Rows, 2);
  EXPECT_EQ(exporter.RowCounter(), 2);
}

TEST_F(ExportFramework, GridBeyondTheWriterLimitsIsCutAndReported) {
  TSpreadSheet sheet;
  // Only column 4 is filled, yet the grid counts from column 0: 6 rows by 5 columns. Cutting to 3
  // columns therefore drops the filled cells but still reports 3.
  for (int32_t r = 0; r < 6; ++r) Put(sheet, r, 4, Variant::FromInteger(r), ictInteger);
  RecordingExport exporter;
  exporter.maxColumns = 3;
  exporter.maxRows = 4;
  TExportSummary summary = Run(sheet, exporter);
  EXPECT_TRUE(summary.RowsCut);
  EXPECT_TRUE(summary.ColumnsCut);
  EXPECT_EQ(summary.Rows, 4);
  EXPECT_EQ(summary.Columns, 3);
  EXPECT_EQ(exporter.Warning(),
            "The sheet is larger than the format allows: columns after the first 3 are left out"
            " and rows after the first 4 are left out.");

  // Exactly at the limits nothing is cut.
  RecordingExport fits;
  fits.maxColumns = 5;
  fits.maxRows = 6;
  summary = Run(sheet, fits);
  EXPECT_FALSE(summary.RowsCut || summary.ColumnsCut);
  EXPECT_EQ(fits.Warning(), "");
}

TEST_F(ExportFramework, CellsKeepTheirType) {
  TSpreadSheet sheet;
  struct Case {
    Variant value;
    // The type stored in the sheet, which guides the result but does not settle it: NAN stored as
    // ictDecimal arrives as an error.
    TQZICellType stored;
    // Date-times are sorted by their parts: 45306 has no fraction and gives ctDate, 0.5 has no
    // whole day and gives ctTime, 45306.75 has both. A stored ictTime wins over that, and 1e9 days
    // is too far out for a date and falls back to ctNumber.
    TCellType type;
    // UTF-8 whatever the source: the ANSI byte E9 becomes C3 A9, and half a surrogate pair becomes
    // U+FFFD. Doubles use a short decimal form, so 0.1 stays "0.1".
    std::string text;
  } cases[] = {
      {Variant::FromInteger(-42), ictInteger, ctInteger, "-42"},
      {Variant::FromDouble(0.1), ictDecimal, ctNumber, "0.1"},
      {Variant::FromDouble(1234567.8901234567), ictDecimal, ctNumber, "1234567.8901234567"},
      {Variant::FromDouble(1e20), ictDecimal, ctNumber, "1e+20"},
      {Variant::FromDouble(NAN), ictDecimal, ctError, "#NUM!"},
      {Variant::FromBool(true), ictBoolean, ctBoolean, "1"},
      {Variant::FromDate(45306), ictDateTime, ctDate, "2024-01-15T00:00:00.000"},
      {Variant::FromDate(0.5), ictDateTime, ctTime, "1899-12-30T12:00:00.000"},
      {Variant::FromDate(45306.75), ictDateTime, ctDateTime, "2024-01-15T18:00:00.000"},
      {Variant::FromDate(45306), ictTime, ctTime, "2024-01-15T00:00:00.000"},
      {Variant::FromDate(1e9), ictDateTime, ctNumber, "1e+09"},
      {Variant::FromAnsi("caf\xE9"), ictString, ctString, "caf\xC3\xA9"},
      {Variant::FromWide(u"\u0416\u03A9\u4E2D\U0001F600"), ictString, ctString,
       "\xD0\x96\xCE\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {Variant::FromWide(std::u16string(u"a\xD800" u"b")), ictString, ctString, "a\xEF\xBF\xBD" "b"},
      {Variant::FromAnsi("#DIV/0!"), ictUnknown, ctError, "#DIV/0!"},
  };
  int32_t col = 0;
  // One row, one column per case, so the cells arrive in the order of the table and can be matched
  // by index.
  for (const Case& c : cases) Put(sheet, 0, col++, c.value, c.stored);

  struct TypeExport : TCustomDataExport {
    std::vector<std::pair<TCellType, std::string>> cells;
    void WriteCell(const TExportCell& cell, int32_t, int32_t, TAlignment) override {
      // Copies the text into a string of its own, so the comparison after the export does not
      // depend on how long cell.Text stays valid.
      cells.emplace_back(cell.Type, std::string(cell.Text));
    }
  } exporter;
  exporter.FileName = Path("types.txt");
  ExportSheet(&sheet, &exporter);
  // Must stop the test on a mismatch, because the loop below uses the cell index to read the
  // table.
  ASSERT_EQ(exporter.cells.size(), std::size(cases));
  for (size_t i = 0; i < exporter.cells.size(); ++i) {
    EXPECT_EQ(exporter.cells[i].first, cases[i].type) << i;
    EXPECT_EQ(exporter.cells[i].second, cases[i].text) << i;
  }
}

TEST_F(ExportFramework, FailureRemovesTheTargetAndStillEnds) {
  TSpreadSheet sheet;
  Put(sheet, 0, 0, Variant::FromAnsi("a"));
  RecordingExport exporter;
  exporter.failInCell = true;
  EXPECT_THROW(Run(sheet, exporter), std::runtime_error);
  EXPECT_FALSE(fs::exists(Path("out.txt")));
  // EndExport runs even though a cell threw. The "begin" line keeps the log longer than the four
  // characters taken here.
  EXPECT_EQ(exporter.log.substr(exporter.log.size() - 4), "end\n");

  RecordingExport missing;
  // The folder does not exist, so the target cannot be created.
  missing.FileName = Path("missing/out.txt");
  try {
    ExportSheet(&sheet, &missing);
    ADD_FAILURE() << "no error";
  } catch (const ETargetFileError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  // The failure falls between begin and header: nothing is written, but the begin call still gets
  // its matching end.
  EXPECT_EQ(missing.log, "begin\nend\n");
}

TEST(TemporaryFile, HasNoNameAndReadsBackWhatWasWritten) {
  TTemporaryFileStream stream;
  stream.Write("hello, ");
  stream.Write("world");
  EXPECT_EQ(stream.Size(), 12u);
  // Skips the 7 bytes of "hello, ", which leaves 5 of the 12 to read.
  stream.Seek(7, SeekOrigin::Begin);
  // Zero-filled because Read adds no terminator, and EXPECT_STREQ needs one.
  char buf[16] = {};
  // Asking for 16 bytes near the end gives a short count, not an error.
  EXPECT_EQ(stream.Read(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");

  // Unlinked at once: the descriptor's link names a deleted QZE file.
  bool found = false;
  // Linux lists the open descriptors of the process here, so the stream must still be open during
  // the loop.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, a link that cannot be read gives an empty path instead of an exception.
    std::error_code error;
    std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.find("/QZE") != std::string::npos) {
      found = true;
      EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
    }
  }
  // Without this check the loop would also pass if it met no such descriptor.
  EXPECT_TRUE(found);
}

TEST(TemporaryFile, MissingFolderFailsWithItsMessage) {
  const char* saved = getenv("TMPDIR");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  std::string keep = saved ? saved : "";
  setenv("TMPDIR", "/nonexistent-folder-for-tabulon", 1);
  try {
    TTemporaryFileStream stream;
    ADD_FAILURE() << "created";
  } catch (const EQZIException& e) {
    // rfind from position 0 tests for a prefix, which leaves the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create temporary file", 0), 0u) << e.what();
  }
  // An unset variable is not the same as an empty one, so the two cases are restored differently.
  if (saved) setenv("TMPDIR", keep.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tabulon
