// Sheets read side by side when every sheet is asked for: whatever the
// thread count, every answer is the one of the reading one by one, damaged
// sheets, formula entries in sheet order and whole-workbook writes included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/ZipReader.h"
#include "library/XLSMain.h"
#include "tabulon.h"
#include "tests/support/AnswerDump.h"
#include "tests/support/ZipBuilder.h"

namespace {

namespace fs = std::filesystem;
using tabulon::FindOpenWorkbook;
using tabulon::test::ZipBuilder;
using tabulon::testing::DumpSheet;
using tabulon::testing::DumpWorkbook;

struct ThreadCountFor {
  explicit ThreadCountFor(int32_t count) { XLSSetThreadCount(count); }
  ~ThreadCountFor() { XLSSetThreadCount(0); }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A written package's members, names and bytes: its members' times are the
// clock's.
std::string ZipMembers(const std::string& file) {
  if (!fs::exists(file)) return "none";
  tabulon::TFileStream stream(file);
  tabulon::TZipArchive zip;
  zip.LoadFromStream(stream);
  std::string out;
  for (int32_t i = 0; i < zip.Files.Count(); ++i)
    out += zip.Files[static_cast<size_t>(i)].FileName + "\n" + zip.ExtractToString(i) + "\n";
  return out;
}

XLSHandle OpenWorkbook(const std::string& path) {
  XLSHandle h = XLSOpenFile(path.c_str());
  for (const char* password : {"secret", "VelvetSweatshop", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"})
    if (!h) h = XLSOpenFileWithPassword(path.c_str(), password);
  return h;
}

// Everything that reading every sheet settles, with `threads` threads: the
// damage count first (it reads every sheet at once), then each sheet's
// answers, the globals, and the whole workbook written back in both forms.
std::string EveryAnswer(const std::string& path, int32_t threads, bool* readApart = nullptr, bool fromMemory = false) {
  ThreadCountFor count(threads);
  const std::string bytes = fromMemory ? ReadFile(path) : std::string();
  XLSHandle h = fromMemory ? XLSOpenMemory(bytes.data(), bytes.size()) : OpenWorkbook(path);
  if (!h) return "no open";
  std::string out = "damaged " + std::to_string(XLSGetDamagedRecordCount(h)) + "\n";
  if (readApart) *readApart = FindOpenWorkbook(h)->Reader->SheetsReadApart() > 0;
  for (int32_t s = 0; s < XLSGetSheetCount(h); ++s) out += DumpSheet(h, s);
  out += DumpWorkbook(h);
  const fs::path target = fs::temp_directory_path() / ("tabulon-apart-written-" + std::to_string(getpid()));
  for (const char* format : {"xlsx", "xml"}) {
    const std::string file = target.string() + "." + format;
    out += std::string(format) + " " + std::to_string(XLSSaveWorkbook(h, file.c_str(), format)) + "\n";
    out += std::string(format) == "xlsx" ? ZipMembers(file) : ReadFile(file);
    fs::remove(file);
  }
  XLSCloseFile(h);
  return out;
}

// Equal, or where the two first differ (the answers run to megabytes).
::testing::AssertionResult SameAnswers(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const size_t from = at > 200 ? at - 200 : 0;
  return ::testing::AssertionFailure() << "first difference at " << at << "\n got: " << got.substr(from, 400)
                                       << "\n expected: " << expected.substr(from, 400);
}

bool IsWorkbook(const fs::path& path) {
  const std::string ext = path.extension().string();
  return fs::is_regular_file(path) && ext != ".json" && ext != ".md" && ext != ".js" && ext != ".txt";
}

TEST(ParallelSheets, OneThreadAndFourGiveTheSameAnswersForEveryFixture) {
  // The shared folders are there on the development machines only.
  int apart = 0;
  for (const char* folder : {TABULON_FIXTURES_DIR, "/work/shared/fixtures", "/work/shared/real-workbooks"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!IsWorkbook(entry.path())) continue;
      const std::string path = entry.path().string();
      SCOPED_TRACE(path);
      bool readApart = false;
      const std::string one = EveryAnswer(path, 1);
      EXPECT_TRUE(SameAnswers(EveryAnswer(path, 4, &readApart), one));
      apart += readApart;
    }
  }
  // Not a comparison of workbooks that all took the one-by-one road.
  EXPECT_GT(apart, 0);
}

// Three sheets with shared formulas (entries and their moved texts are
// renumbered as they are taken over), a comment, a link and an error cell;
// the middle sheet's part has a wrong CRC and reads as an empty sheet.
std::string Package(bool damagedMiddle, size_t padding = 0) {
  const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  auto sheet = [&](int n) {
    const std::string v = std::to_string(n);
    return std::string("<worksheet xmlns=\"") + kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>"
           "<row r=\"1\"><c r=\"A1\"><v>" + v + "</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*" + v +
           "</f><v>1</v></c><c r=\"C1\" t=\"e\"><v>#DIV/0!</v></c></row>"
           "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>"
           "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>" + std::to_string(n % 2) + "</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row>"
           "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"D1:E" + v + "\"/></mergeCells>"
           "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rIdLink\"/></hyperlinks></worksheet>";
  };
  auto rels = [](int n) {
    const std::string v = std::to_string(n);
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rIdLink\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
           "Target=\"https://example.org/" + v + "\" TargetMode=\"External\"/>"
           "<Relationship Id=\"rIdNote\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
           "Target=\"../comments" + v + ".xml\"/></Relationships>";
  };
  auto comments = [&](int n) {
    return std::string("<comments xmlns=\"") + kMain + "\"><authors><author>A</author></authors><commentList>"
           "<comment ref=\"A" + std::to_string(n) + "\" authorId=\"0\"><text><t>note " + std::to_string(n) +
           "</t></text></comment></commentList></comments>";
  };
  std::string workbook = std::string("<workbook xmlns=\"") + kMain +
                         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string workbookRels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int n = 1; n <= 3; ++n) {
    const std::string v = std::to_string(n);
    workbook += "<sheet name=\"S" + v + "\" sheetId=\"" + v + "\" r:id=\"rId" + v + "\"/>";
    workbookRels += "<Relationship Id=\"rId" + v +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                    "Target=\"worksheets/sheet" + v + ".xml\"/>";
  }
  workbook += "</sheets></workbook>";
  workbookRels += "</Relationships>";
  ZipBuilder zip;
  zip.Add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>")
      .Add("_rels/.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/></Relationships>")
      .Add("xl/workbook.xml", workbook)
      .Add("xl/_rels/workbook.xml.rels", workbookRels)
      .Add("xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMain + "\"><si><t>even</t></si><si><t>odd</t></si></sst>");
  for (int n = 1; n <= 3; ++n) {
    const std::string v = std::to_string(n);
    zip.Add("xl/worksheets/sheet" + v + ".xml", sheet(n), true);
    zip.Add("xl/worksheets/_rels/sheet" + v + ".xml.rels", rels(n));
    zip.Add("xl/comments" + v + ".xml", comments(n));
  }
  // A member no sheet names, large once inflated: it counts against the
  // inflation limit's room for what readers on other threads may charge.
  if (padding != 0) zip.Add("xl/media/padding.bin", std::string(padding, ' '), true);
  const std::vector<uint8_t> built = zip.Build();
  std::string bytes(built.begin(), built.end());

  if (damagedMiddle) {
    // The CRC of sheet2.xml in its local header and in the directory.
    const std::string name = "xl/worksheets/sheet2.xml";
    for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
      const bool local = bytes.compare(at - 30, 4, "PK\x03\x04", 4) == 0;
      const size_t crc = local ? at - 30 + 14 : at - 46 + 16;
      bytes[crc] = static_cast<char>(bytes[crc] ^ 0x5A);
    }
  }
  return bytes;
}

TEST(ParallelSheets, FormulasLinksNotesAndADamagedSheetAsOneByOne) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "middle sheet damaged" : "sound");
    const fs::path path = fs::temp_directory_path() / ("tabulon-apart-" + std::to_string(getpid()) + ".xlsx");
    std::ofstream(path, std::ios::binary) << Package(damaged);
    bool readApart = false;
    const std::string one = EveryAnswer(path.string(), 1);
    EXPECT_TRUE(SameAnswers(EveryAnswer(path.string(), 4, &readApart), one));
    EXPECT_TRUE(readApart);
    EXPECT_NE(one.find("damaged " + std::string(damaged ? "1" : "0")), std::string::npos) << one.substr(0, 40);
    fs::remove(path);
  }
}

TEST(ParallelSheets, FromMemoryAndCloseToTheInflationLimit) {
  const fs::path path = fs::temp_directory_path() / ("tabulon-apart-limit-" + std::to_string(getpid()) + ".xlsx");
  struct Case {
    const char* what;
    size_t padding;
    bool fromMemory;
    bool apart;
  } const cases[] = {
      {"opened from memory", 0, true, true},
      // 3 MB under a limit of 8 MB: the room for 16 times every
      // member is not there, so the sheets are read one by one.
      {"close to the limit", size_t{3} << 20, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary) << Package(false, c.padding);
    if (c.padding != 0) XLSSetInflationLimit(8, 0);
    bool readApart = !c.apart;
    const std::string one = EveryAnswer(path.string(), 1, nullptr, c.fromMemory);
    EXPECT_TRUE(SameAnswers(EveryAnswer(path.string(), 4, &readApart, c.fromMemory), one));
    EXPECT_EQ(readApart, c.apart);
    EXPECT_EQ(one.find("no open"), std::string::npos);
    XLSSetInflationLimit(64, 100);
  }
  fs::remove(path);
}

// Handles on several threads at once, each reading its sheets side by side.
TEST(ParallelSheets, HandlesOnSeveralThreadsEachReadingApart) {
  const fs::path path = fs::temp_directory_path() / ("tabulon-apart-threads-" + std::to_string(getpid()) + ".xlsx");
  std::ofstream(path, std::ios::binary) << Package(false);
  const std::string reference = EveryAnswer(path.string(), 1);
  ThreadCountFor count(3);
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < answers.size(); ++t)
    threads.emplace_back([&, t] {
      XLSHandle h = XLSOpenFile(path.string().c_str());
      if (!h) return;
      std::string& out = answers[t];
      out = "damaged " + std::to_string(XLSGetDamagedRecordCount(h)) + "\n";
      for (int32_t s = 0; s < XLSGetSheetCount(h); ++s) out += DumpSheet(h, s);
      XLSCloseFile(h);
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& a : answers) {
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(SameAnswers(a, reference.substr(0, a.size())));
  }
  fs::remove(path);
}

}  // namespace
