// The .xlsx and .wks exports end to end: every fixture through the C
// exports, read back by the tools that are installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "library/XLSConverters.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"
#include "tabulon.h"
#include "tests/library/ExpectationWriter.h"
#include "tests/support/ZipParts.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SpreadsheetConversion : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tabulon_convert_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

void WriteExpectation(const TSpreadSheet& sheet, const std::string& file) {
  ExpectationWriter expect;
  expect.out.open(file + ".expect");
  ExportSheet(&sheet, &expect);
}

TEST_F(SpreadsheetConversion, FixturesReadBackIntoTheSameCells) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TABULON_FIXTURES_DIR)) {
    if (entry.path().extension() != ".xls") continue;
    const std::string source = entry.path().string();
    std::unique_ptr<TCustomMSExcel> book = OpenWorkbook(AnsiToWide(source));
    if (!book) continue;
    const std::string stem = entry.path().stem().string();
    // LibreOffice names its output after the stem: the two kinds differ in it.
    XLSConvertToXLSX(source.c_str(), Path(stem + ".xlsx").c_str(), -1);
    XLSConvertToLotus123(source.c_str(), Path(stem + "-lotus.wks").c_str(), -1);
    for (int32_t s = 0; s < book->Sheets.Count(); ++s) {
      for (const std::string& name : {PerSheetFileName(Path(stem + ".xlsx"), s + 1),
                                      PerSheetFileName(Path(stem + "-lotus.wks"), s + 1)}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        WriteExpectation(book->Sheets[s], name);
        ++files;
      }
    }
  }
  ASSERT_GT(files, 20);

  // What the fixtures lack: non-Latin scripts, line breaks, a text at the
  // length limit, texts with edge spaces, times and date-times, large and
  // tiny numbers.
  TSpreadSheetFile synthetic;
  TSpreadSheet& sheet = synthetic.Sheets.GetSheet(0);
  const Variant values[] = {
      Variant::FromWide(u"\u041F\u0440\u0438\u0432\u0435\u0442, \u03A9\u03BC\u03AD\u03B3\u03B1, "
                        u"\u4E2D\u6587, \u65E5\u672C\u8A9E"),
      Variant::FromAnsi("line one\r\nline two\nthree & <four>"),
      Variant::FromAnsi(std::string(32767, 'z')),
      Variant::FromAnsi("  edge spaces  "),
      Variant::FromDate(45306.75),
      Variant::FromDate(0.25),
      Variant::FromDate(45306),
      Variant::FromBool(true),
      Variant::FromDouble(-1.0 / 3.0),
      Variant::FromDouble(1e300),
      Variant::FromInteger(-2147483647),
  };
  for (int32_t c = 0; c < static_cast<int32_t>(std::size(values)); ++c)
    sheet.Cells.SetCell(c, 0, values[c], 0, 0, c == 6 ? ictDate : ictString);
  std::string errors;
  ASSERT_TRUE(ConvertSheetsToXLSX(synthetic, Path("synthetic.xlsx"), 0, &errors)) << errors;
  ASSERT_TRUE(ConvertSheetsToLotus123(synthetic, Path("synthetic-lotus.wks"), 0, &errors)) << errors;
  WriteExpectation(sheet, Path("synthetic.xlsx"));
  WriteExpectation(sheet, Path("synthetic-lotus.wks"));

  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
  std::string command = "python3 '" TABULON_FIXTURES_DIR "/../library/spreadsheet_readback.py' '" +
                        dir_.string() + "'";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no read-back tool is installed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SpreadsheetConversion, ExportsWriteOneFilePerSheet) {
  const std::string source = TABULON_FIXTURES_DIR "/orders.xls";
  XLSConvertToXLSX(source.c_str(), Path("book.xlsx").c_str(), -1);
  for (const char* name : {"book1.xlsx", "book2.xlsx", "book3.xlsx"}) {
    ASSERT_TRUE(fs::exists(Path(name))) << name;
    auto parts = testing_support::ZipContents(ReadFile(Path(name)));
    EXPECT_EQ(parts.size(), 18u) << name;
    EXPECT_NE(parts["xl/workbook.xml"].find(std::string("<sheet name=\"") +
                                            std::string(name).substr(0, 5) + "\""),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(Path("book.xlsx")));
  EXPECT_FALSE(fs::exists(Path("book4.xlsx")));

  // An index beyond the sheet count writes an empty sheet.
  XLSConvertToLotus123(source.c_str(), Path("beyond.wks").c_str(), 9);
  EXPECT_EQ(ReadFile(Path("beyond.wks")).size(), 22u);
  XLSConvertToExcelXML(source.c_str(), Path("orders.xml").c_str(), 0);
  EXPECT_NE(ReadFile(Path("orders.xml")).find("<Worksheet ss:Name=\"orders\">"), std::string::npos);

  // Failures stay inside the call and leave nothing behind.
  XLSConvertToXLSX(source.c_str(), Path("missing/out.xlsx").c_str(), 0);
  XLSConvertToLotus123(source.c_str(), Path("missing/out.wks").c_str(), -1);
  XLSConvertToXLSX(nullptr, Path("x.xlsx").c_str(), 0);
  XLSConvertToLotus123(source.c_str(), nullptr, 0);
  XLSConvertToXLSX((source + ".absent").c_str(), Path("absent.xlsx").c_str(), 0);
  EXPECT_FALSE(fs::exists(Path("missing")));
  EXPECT_FALSE(fs::exists(Path("x.xlsx")));
  EXPECT_FALSE(fs::exists(Path("absent.xlsx")));
}

}  // namespace
}  // namespace tabulon
