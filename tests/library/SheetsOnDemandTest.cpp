// Sheets read at first use: every answer is the one a workbook read whole
// at open gives, in whatever order sheets are asked; what the open still
// settles (sheet names, the inflation limit, which sheet owns a shared
// part) is settled in sheet order; the source stays readable after open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/XLSMain.h"
#include "readers/biff/BiffReader.h"
#include "readers/openxml/OpenXmlReader.h"
#include "readers/xlsb/XlsbReader.h"
#include "tabulon.h"
#include "tests/support/AnswerDump.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ZipBuilder.h"

namespace {

namespace fs = std::filesystem;
using tabulon::FindOpenWorkbook;
using tabulon::test::FixturePath;
using tabulon::test::ZipBuilder;
using tabulon::testing::DumpSheet;
using tabulon::testing::DumpWorkbook;

bool IsWorkbookFixture(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext != ".json" && ext != ".md" && ext != ".js" && ext != ".txt" && fs::is_regular_file(path);
}

XLSHandle OpenFixture(const std::string& path) {
  XLSHandle h = XLSOpenFile(path.c_str());
  // The manifests' passwords, so that decrypted packages are compared too.
  for (const char* password : {"secret", "VelvetSweatshop", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"})
    if (!h) h = XLSOpenFileWithPassword(path.c_str(), password);
  return h;
}

int32_t PendingSheets(XLSHandle h) {
  tabulon::TOpenWorkbook* wb = FindOpenWorkbook(h);
  return wb ? wb->Reader->Sheets.PendingCount() : -1;
}

// Each sheet's answers, asked in the given order, listed by sheet.
std::vector<std::string> SheetAnswers(XLSHandle h, const std::vector<int32_t>& order) {
  std::vector<std::string> answers(static_cast<size_t>(XLSGetSheetCount(h)));
  for (int32_t sheet : order) answers[static_cast<size_t>(sheet)] = DumpSheet(h, sheet);
  return answers;
}

TEST(SheetsOnDemand, AnswersDoNotDependOnTheOrderSheetsAreAskedIn) {
  int leftForLater[3] = {0, 0, 0};  // binary, Open XML, binary parts
  for (const auto& entry : fs::directory_iterator(TABULON_FIXTURES_DIR)) {
    if (!IsWorkbookFixture(entry.path())) continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    XLSHandle inOrder = OpenFixture(path), reversed = OpenFixture(path), lastFirst = OpenFixture(path);
    ASSERT_EQ(inOrder != nullptr, reversed != nullptr);
    if (!inOrder) continue;
    const int32_t count = XLSGetSheetCount(inOrder);
    if (count > 1 && PendingSheets(inOrder) == count) {
      const tabulon::TCustomMSExcel* reader = FindOpenWorkbook(inOrder)->Reader.get();
      if (dynamic_cast<const tabulon::TMSExcel*>(reader)) ++leftForLater[0];
      else if (dynamic_cast<const tabulon::TXlsbReader*>(reader)) ++leftForLater[2];
      else ++leftForLater[1];
    }
    // The globals first, before any sheet is read, on one handle.
    const std::string globals = DumpWorkbook(inOrder);
    std::vector<int32_t> ascending, descending, last;
    for (int32_t i = 0; i < count; ++i) ascending.push_back(i);
    descending.assign(ascending.rbegin(), ascending.rend());
    if (count > 0) last.push_back(count - 1);
    for (int32_t i = 0; i + 1 < count; ++i) last.push_back(i);
    // The reference: every sheet read, in order, before anything is asked.
    FindOpenWorkbook(lastFirst)->Reader->RequireAllSheets();
    const std::vector<std::string> reference = SheetAnswers(lastFirst, ascending);
    EXPECT_EQ(SheetAnswers(inOrder, ascending), reference);
    EXPECT_EQ(SheetAnswers(reversed, descending), reference);
    EXPECT_EQ(DumpWorkbook(reversed), globals);
    EXPECT_EQ(XLSGetDamagedRecordCount(reversed), XLSGetDamagedRecordCount(lastFirst));
    EXPECT_EQ(XLSGetDamagedRecordCount(inOrder), XLSGetDamagedRecordCount(lastFirst));
    XLSCloseFile(inOrder);
    XLSCloseFile(reversed);
    XLSCloseFile(lastFirst);
    // Last sheet first, then the others, on a fresh handle.
    XLSHandle h = OpenFixture(path);
    EXPECT_EQ(SheetAnswers(h, last), reference);
    XLSCloseFile(h);
  }
  // Not a comparison of workbooks that were all read at open anyway.
  EXPECT_GT(leftForLater[0], 0);
  EXPECT_GT(leftForLater[1], 0);
  EXPECT_GT(leftForLater[2], 0);
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string Workbook(const std::vector<std::string>& names) {
  std::string xml =
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  for (size_t i = 0; i < names.size(); ++i)
    xml += "<sheet name=\"" + names[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
           std::to_string(i + 1) + "\"/>";
  return xml + "</sheets></workbook>";
}

std::string WorkbookRels(const std::vector<std::string>& targets) {
  std::string xml =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < targets.size(); ++i)
    xml += "<Relationship Id=\"rId" + std::to_string(i + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"" + targets[i] + "\"/>";
  return xml + "</Relationships>";
}

std::string Sheet(const std::string& a1) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + a1 + "</t></is></c>"
         "<c r=\"B1\"><f>1+1</f><v>2</v></c></row></sheetData>"
         "<mergeCells count=\"1\"><mergeCell ref=\"A2:B3\"/></mergeCells></worksheet>";
}

std::string CellText(XLSHandle h, int32_t sheet, int32_t row, int32_t col) {
  std::vector<char> text(static_cast<size_t>(XLSGetCellValueLength(h, sheet, row, col)) + 1);
  char* at = text.data();
  XLSGetCellValue(h, sheet, row, col, static_cast<int32_t>(text.size()) - 1, &at);
  return text.data();
}

TEST(SheetsOnDemand, APackageSheetIsReadAtItsFirstUseOnly) {
  std::string bytes = Bytes(ZipBuilder()
                                .Add("xl/workbook.xml", Workbook({"One", "Two", "Three"}))
                                .Add("xl/_rels/workbook.xml.rels",
                                     WorkbookRels({"worksheets/sheet1.xml", "worksheets/sheet2.xml",
                                                   "worksheets/sheet3.xml"}))
                                .Add("xl/worksheets/sheet1.xml", Sheet("first"), true)
                                .Add("xl/worksheets/sheet2.xml", Sheet("second"), true)
                                .Add("xl/worksheets/sheet3.xml", Sheet("third"), true)
                                .Build());
  XLSHandle h = XLSOpenMemory(bytes.data(), bytes.size());
  ASSERT_NE(h, nullptr);
  // The caller's bytes live for the call only.
  std::memset(bytes.data(), 0, bytes.size());
  EXPECT_EQ(XLSGetSheetCount(h), 3);
  EXPECT_EQ(XLSGetSheetIndexByName(h, "Three"), 2);
  EXPECT_EQ(PendingSheets(h), 3);
  // Each way in reads the sheet it reaches: cells, structure, formulas.
  EXPECT_EQ(CellText(h, 2, 0, 0), "third");
  EXPECT_EQ(PendingSheets(h), 2);
  EXPECT_EQ(XLSGetMergedRangeCount(h, 1), 1);
  EXPECT_EQ(PendingSheets(h), 1);
  EXPECT_EQ(XLSIsCellFormula(h, 0, 0, 1), 1);
  EXPECT_EQ(PendingSheets(h), 0);
  EXPECT_EQ(CellText(h, 0, 0, 0), "first");
  EXPECT_EQ(XLSGetDamagedRecordCount(h), 0);
  XLSCloseFile(h);
}

TEST(SheetsOnDemand, APartTwoSheetsNameBelongsToTheFirstInSheetOrder) {
  const std::string bytes = Bytes(ZipBuilder()
                                      .Add("xl/workbook.xml", Workbook({"One", "Two"}))
                                      .Add("xl/_rels/workbook.xml.rels",
                                           WorkbookRels({"worksheets/sheet1.xml", "worksheets/sheet1.xml"}))
                                      .Add("xl/worksheets/sheet1.xml", Sheet("shared"))
                                      .Build());
  XLSHandle h = XLSOpenMemory(bytes.data(), bytes.size());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CellText(h, 1, 0, 0), "");
  EXPECT_EQ(CellText(h, 0, 0, 0), "shared");
  EXPECT_EQ(XLSGetDamagedRecordCount(h), 1);
  XLSCloseFile(h);
}

// What fails a sheet's reading: damage found only by reading it shows at
// its first use (the sheet is empty and counts as damaged); what the zip
// directory tells fails the open, as before.
TEST(SheetsOnDemand, DamagedSheetParts) {
  auto package = [](ZipBuilder::Member second) {
    ZipBuilder zip;
    zip.Add("xl/workbook.xml", Workbook({"One", "Two"}))
        .Add("xl/_rels/workbook.xml.rels", WorkbookRels({"worksheets/sheet1.xml", "worksheets/sheet2.xml"}))
        .Add("xl/worksheets/sheet1.xml", Sheet("fine"), true);
    if (second.declaredSize == UINT64_MAX) zip.Add(second.name, second.data, second.deflate);
    else zip.AddDeclaring(second.name, second.data, second.declaredSize);
    return Bytes(zip.Build());
  };
  std::string deflated = Sheet("damaged");
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"inflates to fewer bytes than declared",
       package({"xl/worksheets/sheet2.xml", deflated, true, deflated.size() + 100}), true},
      {"inflates past the limit", package({"xl/worksheets/sheet2.xml", deflated, true, uint64_t{200} << 20}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XLSHandle h = XLSOpenMemory(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(h != nullptr, c.opens);
    if (!h) continue;
    int32_t rows = -1, cols = -1;
    char name[16];
    char* at = name;
    XLSGetSheetInfo(h, 1, &at, 15, &rows, &cols);
    EXPECT_STREQ(name, "Two");
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(XLSGetMergedRangeCount(h, 1), 0);
    EXPECT_EQ(XLSIsCellFormula(h, 1, 0, 1), 0);
    EXPECT_EQ(CellText(h, 0, 0, 0), "fine");
    EXPECT_EQ(XLSGetDamagedRecordCount(h), 1);
    XLSCloseFile(h);
  }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source outlives the open: a memory-opened handle reads its own copy,
// a file-opened one the file it keeps open, whatever happens to the name.
TEST(SheetsOnDemand, TheSourceStaysReadable) {
  for (const char* name : {"biff8-lo-basic.xls", "xlsx-lo-basic.xlsx", "xlsb-sheetjs.xlsb"}) {
    SCOPED_TRACE(name);
    const std::string path = FixturePath(name);
    ASSERT_TRUE(fs::exists(path));
    XLSHandle whole = XLSOpenFile(path.c_str());
    ASSERT_NE(whole, nullptr);
    FindOpenWorkbook(whole)->Reader->RequireAllSheets();
    const int32_t last = XLSGetSheetCount(whole) - 1;
    const std::string expected = DumpSheet(whole, last);
    XLSCloseFile(whole);

    std::vector<uint8_t> bytes = ReadFile(path);
    XLSHandle fromMemory = XLSOpenMemory(bytes.data(), bytes.size());
    ASSERT_NE(fromMemory, nullptr);
    EXPECT_GT(PendingSheets(fromMemory), 0);
    std::fill(bytes.begin(), bytes.end(), uint8_t{0xAA});
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ(DumpSheet(fromMemory, last), expected);
    XLSCloseFile(fromMemory);

    const std::string copy =
        (fs::temp_directory_path() / ("tabulon-ondemand-" + std::to_string(getpid()) + "-" + name)).string();
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    XLSHandle fromFile = XLSOpenFile(copy.c_str());
    ASSERT_NE(fromFile, nullptr);
    fs::remove(copy);
    EXPECT_EQ(DumpSheet(fromFile, last), expected);
    XLSCloseFile(fromFile);
  }
}

}  // namespace

namespace {

// Records of the second worksheet changed in place (its CALCCOUNT, two
// bytes of data, given another identifier). One too short for what it
// claims to be used to fail the open: now that sheet is empty at first use,
// counted as damaged, and the others stand. A record of the globals there
// (DATEMODE) changes what the records after it mean: the stream is read
// whole at open, in order, as before.
TEST(SheetsOnDemand, ChangedBinaryWorksheets) {
  const std::vector<uint8_t> intactBytes = ReadFile(FixturePath("biff8-lo-basic.xls"));
  const uint8_t worksheetBof[] = {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x10, 0x00};
  auto second = std::search(intactBytes.begin(), intactBytes.end(), std::begin(worksheetBof), std::end(worksheetBof));
  ASSERT_NE(second, intactBytes.end());
  second = std::search(second + 1, intactBytes.end(), std::begin(worksheetBof), std::end(worksheetBof));
  ASSERT_NE(second, intactBytes.end());
  const uint8_t calcCount[] = {0x0C, 0x00, 0x02, 0x00};
  const auto record = std::search(second, intactBytes.end(), std::begin(calcCount), std::end(calcCount));
  ASSERT_EQ(record - second, 20);
  const auto at = static_cast<size_t>(record - intactBytes.begin());
  XLSHandle intact = XLSOpenMemory(intactBytes.data(), intactBytes.size());
  ASSERT_NE(intact, nullptr);
  const int32_t count = XLSGetSheetCount(intact);
  struct Case {
    const char* what;
    uint16_t id;
    bool readWhole;  // at open, nothing left for later
    bool secondEmpty;
  } cases[] = {
      {"NUMBER too short", 0x0203, false, true},
      {"DATEMODE in a worksheet", 0x0022, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = intactBytes;
    bytes[at] = static_cast<uint8_t>(c.id);
    bytes[at + 1] = static_cast<uint8_t>(c.id >> 8);
    XLSHandle h = XLSOpenMemory(bytes.data(), bytes.size());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(XLSGetSheetCount(h), count);
    EXPECT_EQ(PendingSheets(h), c.readWhole ? 0 : count);
    EXPECT_EQ(DumpSheet(h, 0), DumpSheet(intact, 0));
    if (c.secondEmpty) {
      int32_t rows = -1, cols = -1;
      char name[64];
      char* text = name;
      XLSGetSheetInfo(h, 1, &text, 63, &rows, &cols);
      EXPECT_EQ(rows, 0);
      EXPECT_EQ(cols, 0);
      EXPECT_EQ(DumpSheet(h, 2), DumpSheet(intact, 2));
      EXPECT_EQ(XLSGetDamagedRecordCount(h), XLSGetDamagedRecordCount(intact) + 1);
    }
    XLSCloseFile(h);
  }
  XLSCloseFile(intact);
}

}  // namespace
