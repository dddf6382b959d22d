#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exporters/SpreadsheetMl2003.h"
#include "library/XLSConverters.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"
#include "tests/library/ExpectationWriter.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

class ExcelXmlConversion : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tabulon_excelxml_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Every fixture that opens, each sheet to its own file: well-formed XML,
// and, where LibreOffice or Gnumeric is installed, read back by them into
// the same cells with the same types.
TEST_F(ExcelXmlConversion, FixturesReadBackIntoTheSameCells) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TABULON_FIXTURES_DIR)) {
    if (entry.path().extension() != ".xls") continue;
    const std::string source = entry.path().string();
    std::unique_ptr<TCustomMSExcel> book = OpenWorkbook(AnsiToWide(source));
    if (!book) continue;
    const std::string stem = entry.path().stem().string();
    std::string errors, warnings;
    ASSERT_TRUE(ConvertWorkbookToExcelXML(source, (dir_ / (stem + ".xml")).string(), -1, &errors,
                                          &warnings))
        << errors;
    EXPECT_EQ(warnings, "") << stem;
    for (int32_t s = 0; s < book->Sheets.Count(); ++s) {
      const std::string name = PerSheetFileName((dir_ / (stem + ".xml")).string(), s + 1);
      ASSERT_TRUE(fs::exists(name)) << name;
      ExpectationWriter expect;
      expect.out.open(name.substr(0, name.size() - 4) + ".expect");
      ExportSheet(&book->Sheets[s], &expect);
      ++files;
    }
  }
  ASSERT_GT(files, 10);

  // Texts the fixtures lack: non-Latin scripts, line breaks, a text at the
  // format's length limit, times of day and date-times.
  TSpreadSheetFile synthetic;
  TSpreadSheet& sheet = synthetic.Sheets.GetSheet(0);
  const Variant values[] = {
      Variant::FromWide(u"\u041F\u0440\u0438\u0432\u0435\u0442, \u03A9\u03BC\u03AD\u03B3\u03B1, "
                        u"\u4E2D\u6587, \u65E5\u672C\u8A9E"),
      Variant::FromAnsi("line one\r\nline two\nthree & <four>"),
      Variant::FromAnsi(std::string(32767, 'z')),
      Variant::FromDate(45306.75),
      Variant::FromDate(0.25),
      Variant::FromBool(true),
      Variant::FromDouble(-1.0 / 3.0),
  };
  for (int32_t c = 0; c < static_cast<int32_t>(std::size(values)); ++c)
    sheet.Cells.SetCell(c, 0, values[c], 0, 0, ictString);
  std::string errors;
  ASSERT_TRUE(ConvertSheetsToExcelXML(synthetic, (dir_ / "synthetic.xml").string(), 0, &errors))
      << errors;
  ExpectationWriter expect;
  expect.out.open((dir_ / "synthetic.expect").string());
  ExportSheet(&sheet, &expect);
  expect.out.close();

  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
  std::string command = "python3 -c 'import glob, sys, xml.dom.minidom as m\n"
                        "[m.parse(f) for f in glob.glob(sys.argv[1] + \"/*.xml\")]' '" +
                        dir_.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "not well-formed";

  command = "python3 '" TABULON_FIXTURES_DIR "/../library/excelxml_readback.py' '" +
            dir_.string() + "'";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "neither LibreOffice nor Gnumeric is installed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tabulon
