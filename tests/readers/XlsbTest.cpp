// Binary workbook packages (.xlsb): the fixtures against their manifests,
// the record header, the faults the reader mends and hostile record
// streams, each ending in a defined result or a clean failed open.
#include <gtest/gtest.h>

#include "model/CellText.h"
#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "readers/XlsbRecords.h"
#include "tests/support/ManifestChecks.h"
#include "tests/support/ZipBuilder.h"

namespace tabulon::test {
namespace {

// ---- fixtures -----------------------------------------------------------

class XlsbFixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(XlsbFixtureTest, MatchesManifest) {
  const std::string file = GetParam();
  const Json manifest = ReadManifest(FixturePath(file + ".json"));
  TMSExcelX reader;
  reader.LoadFromFile(Utf8ToUtf16(FixturePath(file)));
  EXPECT_EQ(reader.Version, evExcel12Bin);
  EXPECT_EQ(reader.DamagedRecords, 0);
  EXPECT_EQ(reader.DateOffset != 0, manifest["date1904"].b);
  const ValueRules rules{false, ictUnknown};
  const auto& sheets = manifest["sheets"].a;
  ASSERT_EQ(reader.Sheets.Count(), static_cast<int32_t>(sheets.size()));
  for (size_t si = 0; si < sheets.size(); ++si) {
    const Json& sheet = sheets[si];
    const TSpreadSheet& stored = reader.Sheets[static_cast<int32_t>(si)];
    const std::string at = file + " " + sheet["name"].s + "!";
    EXPECT_EQ(stored.SheetName, Utf8ToUtf16(sheet["name"].s));
    for (const Json& c : sheet["cells"].a) {
      int32_t col, row;
      ASSERT_TRUE(ParseRef(c["ref"].s, col, row));
      CheckValue(at + c["ref"].s, stored.Cells.GetCell(col, row), c["kind"].s, c["value"], c["format"].s, rules);
    }
    for (const Json& f : sheet["formulas"].a) {
      int32_t col, row;
      ASSERT_TRUE(ParseRef(f["ref"].s, col, row));
      if (f["result_kind"].s != "none")
        CheckValue(at + f["ref"].s + " formula", stored.Cells.GetCell(col, row), f["result_kind"].s, f["result"], "",
                   rules);
    }
  }
  EXPECT_EQ(reader.Names.size(), manifest["names"].a.size()) << file;
  if (manifest["properties"].Has("Title")) {
    EXPECT_EQ(reader.SummaryInformation.Title, WideToAnsi(Utf8ToUtf16(manifest["properties"]["Title"].s)));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XlsbFixtureTest, ::testing::Values("xlsb-sheetjs.xlsb", "xlsb-sheetjs-sst.xlsb"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tabulon::test
