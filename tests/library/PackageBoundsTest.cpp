// Hostile packages through the C interface, each in a child process under
// a ceiling of 64 MB + 40 x its size and 10 seconds: shared formulas over
// whole columns, parts that inflate far past their package, sheets by the
// ten thousand, sheets that all name one part, styles and strings by the
// million. Each ends in an open that answers, or in a refusal that says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/XlsbBaseParts.h"
#include "platform/Stream.h"
#include "readers/openxml/OpenXmlReader.h"
#include "tabulon.h"
#include "tests/support/Bombs.h"
#include "tests/support/Ceiling.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ZipBuilder.h"

namespace tabulon::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target + "\"/>";
}

// A package whose workbook part lists the sheets given (name, relationship
// id) and whose workbook relationships are the ones given; the caller adds
// the other members.
ZipBuilder& Package(ZipBuilder& zip, const std::string& sheets, const std::string& relationships,
                    const std::string& workbookPart = "xl/workbook.xml") {
  zip.Add("_rels/.rels", "<Relationships>" + Relationship("rId1", "officeDocument", workbookPart) + "</Relationships>");
  if (!sheets.empty())
    zip.Add(workbookPart, std::string("<workbook xmlns:r=\"") + kRel + "\"><sheets>" + sheets + "</sheets></workbook>",
            true);
  zip.Add("xl/_rels/workbook.xml.rels", "<Relationships>" + relationships + "</Relationships>", true);
  return zip;
}

std::string SheetEntry(int n, const std::string& id) {
  return "<sheet name=\"S" + std::to_string(n) + "\" sheetId=\"" + std::to_string(n) + "\" r:id=\"" + id + "\"/>";
}

const std::string kOneSheet = SheetEntry(1, "rId1");
const std::string kSheetRelationship = Relationship("rId1", "worksheet", "worksheets/sheet1.xml");
const std::string kStringsRelationship = Relationship("rId8", "sharedStrings", "sharedStrings.xml");
const std::string kStylesRelationship = Relationship("rId9", "styles", "styles.xml");
const std::string kSmallSheet =
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";

// ---- the packages ----------------------------------------------------------

// One 8 KB formula shared by 100,000 cells of column A.
Bytes SharedFormulaOverAColumn() {
  std::string formula;
  for (int i = 1; formula.size() < 8192; ++i) formula += "B" + std::to_string(i) + "+";
  formula += "1";
  std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A100000\" si=\"0\">" +
                      formula + "</f><v>1</v></c></row>";
  for (int row = 2; row <= 100000; ++row) {
    const std::string r = std::to_string(row);
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  ZipBuilder zip;
  Package(zip, kOneSheet, kSheetRelationship).Add("xl/worksheets/sheet1.xml", sheet, true);
  return zip.Build();
}

// A part made of one chunk repeated, deflated once (tests/support/Bombs.h).
Bytes WithRepeatedPart(const std::string& sheets, const std::string& relationships, const std::string& name,
                       const std::string& head, const std::string& chunk, uint64_t repeats, const std::string& tail,
                       bool withSheet = true) {
  ZipBuilder zip;
  Package(zip, sheets, relationships);
  if (withSheet) zip.Add("xl/worksheets/sheet1.xml", kSmallSheet, true);
  const DeflatedPart part = RepeatDeflated(head, chunk, repeats, tail);
  zip.AddDeflated(name, part.deflated, part.crc, part.size);
  return zip.Build();
}

// n sheets, each with its own relationship; parts: one per sheet, or one
// that every relationship names.
Bytes ManySheets(int n, bool onePart) {
  std::string sheets, relationships;
  sheets.reserve(static_cast<size_t>(n) * 48);
  relationships.reserve(static_cast<size_t>(n) * 128);
  for (int i = 1; i <= n; ++i) {
    const std::string id = "rId" + std::to_string(i);
    sheets += SheetEntry(i, id);
    relationships += Relationship(id, "worksheet", onePart ? "worksheets/sheet1.xml"
                                                           : "worksheets/sheet" + std::to_string(i) + ".xml");
  }
  ZipBuilder zip;
  Package(zip, sheets, relationships);
  if (onePart) {
    // A part worth reading: 20,000 cells.
    std::string sheet = "<worksheet><sheetData>";
    for (int row = 1; row <= 20000; ++row)
      sheet += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\"><v>" +
               std::to_string(row) + "</v></c></row>";
    zip.Add("xl/worksheets/sheet1.xml", sheet + "</sheetData></worksheet>", true);
  } else {
    for (int i = 1; i <= n; ++i) zip.Add("xl/worksheets/sheet" + std::to_string(i) + ".xml", kSmallSheet, true);
  }
  return zip.Build();
}

// The workbook part of a real .xlsb (two sheets) with its records repeated.
Bytes XlsbWorkbookRepeated(int repeats) {
  std::string workbook;
  for (int i = 0; i < repeats; ++i) workbook += std::string(fuzz::kWorkbookBin);
  ZipBuilder zip;
  zip.Add("_rels/.rels", "<Relationships>" + Relationship("rId1", "officeDocument", "xl/workbook.bin") +
                             "</Relationships>");
  zip.Add("xl/workbook.bin", workbook, true);
  zip.Add("xl/_rels/workbook.bin.rels", "<Relationships>" +
                                            Relationship("rId1", "worksheet", "worksheets/sheet1.bin") +
                                            Relationship("rId2", "worksheet", "worksheets/sheet2.bin") +
                                            "</Relationships>");
  zip.Add("xl/worksheets/sheet1.bin", std::string(fuzz::kSheet1Bin), true);
  zip.Add("xl/worksheets/sheet2.bin", std::string(fuzz::kSheet2Bin), true);
  return zip.Build();
}

// One .xlsb record: type (below 128 here) and size, then the data.
std::string XlsbRecord(uint8_t type, const std::string& data) {
  std::string out(1, static_cast<char>(type));
  for (uint32_t size = static_cast<uint32_t>(data.size());;) {
    const uint8_t low = size & 0x7F;
    size >>= 7;
    out.push_back(static_cast<char>(size ? low | 0x80 : low));
    if (!size) break;
  }
  return out + data;
}

// The two-sheet .xlsb with a shared-string part of 1,000 distinct strings
// of 30,000 characters each.
Bytes XlsbLongDistinctStrings() {
  std::string strings;
  for (int i = 0; i < 1000; ++i) {
    std::u16string text = u"n" + std::u16string(30000, u'x');
    text[0] = static_cast<char16_t>(u'0' + i % 10);
    text[1] = static_cast<char16_t>(u'0' + i / 10 % 10);
    text[2] = static_cast<char16_t>(u'0' + i / 100 % 10);
    text[3] = static_cast<char16_t>(u'0' + i / 1000);
    std::string data(1, '\0');
    const auto count = static_cast<uint32_t>(text.size());
    for (int k = 0; k < 4; ++k) data.push_back(static_cast<char>(count >> (8 * k)));
    for (char16_t c : text) {
      data.push_back(static_cast<char>(c & 0xFF));
      data.push_back(static_cast<char>(c >> 8));
    }
    strings += XlsbRecord(19, data);  // BrtSSTItem
  }
  ZipBuilder zip;
  zip.Add("_rels/.rels", "<Relationships>" + Relationship("rId1", "officeDocument", "xl/workbook.bin") +
                             "</Relationships>");
  zip.Add("xl/workbook.bin", std::string(fuzz::kWorkbookBin), true);
  zip.Add("xl/_rels/workbook.bin.rels", "<Relationships>" +
                                            Relationship("rId1", "worksheet", "worksheets/sheet1.bin") +
                                            Relationship("rId2", "worksheet", "worksheets/sheet2.bin") +
                                            Relationship("rId3", "sharedStrings", "sharedStrings.bin") +
                                            "</Relationships>");
  zip.Add("xl/worksheets/sheet1.bin", std::string(fuzz::kSheet1Bin), true);
  zip.Add("xl/worksheets/sheet2.bin", std::string(fuzz::kSheet2Bin), true);
  zip.Add("xl/sharedStrings.bin", strings, true);
  return zip.Build();
}

// ---- what each must come to --------------------------------------------------

std::string LastError() {
  std::string text(static_cast<size_t>(XLSGetLastErrorLength()) + 1, '\0');
  char* out = text.data();
  XLSGetLastError(&out, static_cast<int32_t>(text.size()) - 1);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string Cell(XLSHandle h, int32_t sheet, int32_t row, int32_t col) {
  std::string text(static_cast<size_t>(XLSGetCellValueLength(h, sheet, row, col)) + 1, '\0');
  char* out = text.data();
  XLSGetCellValue(h, sheet, row, col, static_cast<int32_t>(text.size()) - 1, &out);
  text.resize(std::strlen(text.c_str()));
  return text;
}

int32_t Rows(XLSHandle h, int32_t sheet) {
  char name[64];
  char* out = name;
  int32_t rows = -1, cols = -1;
  XLSGetSheetInfo(h, sheet, &out, sizeof name - 1, &rows, &cols);
  return rows;
}

std::string Formula(XLSHandle h, int32_t sheet, int32_t row, int32_t col) {
  std::string text(static_cast<size_t>(XLSGetCellFormulaLength(h, sheet, row, col)) + 1, '\0');
  char* out = text.data();
  XLSGetCellFormula(h, sheet, row, col, static_cast<int32_t>(text.size()) - 1, &out);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Refused, and the reason names the part and the limit.
std::function<std::string(XLSHandle)> Refused(const std::string& part) {
  return [part](XLSHandle h) -> std::string {
    if (h) return "opened";
    const std::string reason = LastError();
    if (reason.find("part " + part + " inflates past the limit of ") == std::string::npos)
      return "refused for another reason: " + reason;
    return "";
  };
}

struct Case {
  const char* what;
  std::function<Bytes()> build;
  std::function<std::string(XLSHandle)> check;  // "" when the outcome is right
  const char* extension = ".xlsx";
};

std::string Expect(bool holds, const std::string& otherwise) { return holds ? std::string() : otherwise; }

// Relationships of the workbook by the hundred thousand, all but the first
// naming nothing the workbook uses.
Bytes ManyRelationships() {
  ZipBuilder zip;
  zip.Add("_rels/.rels", "<Relationships>" + Relationship("rId1", "officeDocument", "xl/workbook.xml") +
                             "</Relationships>");
  zip.Add("xl/workbook.xml", std::string("<workbook xmlns:r=\"") + kRel + "\"><sheets>" + kOneSheet +
                                 "</sheets></workbook>");
  zip.Add("xl/worksheets/sheet1.xml", kSmallSheet, true);
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += Relationship("rIdX", "worksheet", "worksheets/sheet1.xml");
  const DeflatedPart rels = RepeatDeflated("<Relationships>" + kSheetRelationship, chunk, 5000, "</Relationships>");
  zip.AddDeflated("xl/_rels/workbook.xml.rels", rels.deflated, rels.crc, rels.size);
  return zip.Build();
}

// 2,000 shared strings of 30,000 characters, each its own.
Bytes LongDistinctStrings() {
  std::string sst = "<sst>";
  const std::string body(30000, 'x');
  for (int i = 0; i < 2000; ++i) sst += "<si><t>" + std::to_string(i) + body + "</t></si>";
  sst += "</sst>";
  ZipBuilder zip;
  Package(zip, kOneSheet, kSheetRelationship + kStringsRelationship)
      .Add("xl/worksheets/sheet1.xml", kSmallSheet, true)
      .Add("xl/sharedStrings.xml", sst, true);
  return zip.Build();
}

// A sheet whose comments part holds 800,000 notes.
Bytes ManyComments() {
  ZipBuilder zip;
  Package(zip, kOneSheet, kSheetRelationship).Add("xl/worksheets/sheet1.xml", kSmallSheet, true);
  zip.Add("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships>" +
                                                     Relationship("rId1", "comments", "../comments1.xml") +
                                                     "</Relationships>");
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += "<comment ref=\"A1\" authorId=\"0\"><text><t>note</t></text></comment>";
  const DeflatedPart comments =
      RepeatDeflated("<comments><authors><author>me</author></authors><commentList>", chunk, 8000,
                     "</commentList></comments>");
  zip.AddDeflated("xl/comments1.xml", comments.deflated, comments.crc, comments.size);
  return zip.Build();
}

// UTF-16 (little endian, with its mark) of ASCII text.
std::string Utf16Of(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) bytes += std::string{c, '\0'};
  return bytes;
}

std::string OpensWithA1(XLSHandle h) {
  if (!h) return "refused: " + LastError();
  return Expect(Cell(h, 0, 0, 0) == "1", "A1 reads " + Cell(h, 0, 0, 0));
}

const Case kCases[] = {
    {"8 KB shared formula over 100,000 cells", SharedFormulaOverAColumn,
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       // Each cell's text is the first cell's moved to it.
       const std::string last = Formula(h, 0, 99999, 0);
       if (last.rfind("=B100000+B100001+", 0) != 0) return "A100000 reads " + last.substr(0, 40);
       int32_t row = 0, col = 0, formulas = 0;
       for (; XLSNextFormulaCell(h, 0, &row, &col) == 1; ++col) {
         if (row % 1000 == 0 && XLSGetCellFormulaLength(h, 0, row, col) < 8192) return "a short formula";
         ++formulas;
       }
       return Expect(formulas == 100000, std::to_string(formulas) + " formula cells");
     }},
    {"shared strings of 400 MB of blanks",
     [] {
       return WithRepeatedPart(kOneSheet, kSheetRelationship + kStringsRelationship, "xl/sharedStrings.xml",
                               "<sst><si><t>", std::string(4096, ' '), 100000, "</t></si></sst>");
     },
     Refused("xl/sharedStrings.xml")},
    {"a sheet element that inflates without end",
     [] {
       return WithRepeatedPart(kOneSheet, kSheetRelationship, "xl/worksheets/sheet1.xml",
                               "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>",
                               std::string(4096, 'x'), 50000, "</t></is></c></row></sheetData></worksheet>", false);
     },
     Refused("xl/worksheets/sheet1.xml")},
    {"a sheet element larger than the window",
     [] {
       return WithRepeatedPart(kOneSheet, kSheetRelationship, "xl/worksheets/sheet1.xml",
                               "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>",
                               std::string(4096, 'x'), 10000, "</t></is></c></row></sheetData></worksheet>", false);
     },
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       return Expect(Cell(h, 0, 0, 0) == "1" && Cell(h, 0, 0, 1).empty(), "A1 " + Cell(h, 0, 0, 0));
     }},
    {"40,000 sheets", [] { return ManySheets(40000, false); },
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       if (XLSGetSheetCount(h) != 40000) return std::to_string(XLSGetSheetCount(h)) + " sheets";
       return Expect(Cell(h, 39999, 0, 0) == "1", "the last sheet's A1 reads " + Cell(h, 39999, 0, 0));
     }},
    {"1,000 sheets on one part", [] { return ManySheets(1000, true); },
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       if (XLSGetSheetCount(h) != 1000) return std::to_string(XLSGetSheetCount(h)) + " sheets";
       // The first sheet that names the part reads it; the others stay empty.
       return Expect(Cell(h, 0, 19999, 0) == "20000" && Rows(h, 999) == 0 && XLSGetDamagedRecordCount(h) == 999, "cells misplaced");
     }},
    {"100,000 sheets on one part", [] { return ManySheets(100000, true); },
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       return Expect(XLSGetSheetCount(h) == 100000 && Cell(h, 0, 0, 0) == "1",
                     std::to_string(XLSGetSheetCount(h)) + " sheets");
     }},
    {".xlsb workbook part with its records repeated 2,000 times", [] { return XlsbWorkbookRepeated(2000); },
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       return Expect(XLSGetSheetCount(h) == 4000, std::to_string(XLSGetSheetCount(h)) + " sheets");
     },
     ".xlsb"},
    {"workbook part that inflates to 1 GB",
     [] {
       return WithRepeatedPart("", kSheetRelationship, "xl/workbook.xml",
                               std::string("<workbook xmlns:r=\"") + kRel + "\"><sheets>" + kOneSheet,
                               std::string(65536, ' '), 16384, "</sheets></workbook>");
     },
     Refused("xl/workbook.xml")},
    {"100 million cell formats",
     [] {
       return WithRepeatedPart(kOneSheet, kSheetRelationship + kStylesRelationship, "xl/styles.xml",
                               "<styleSheet><cellXfs count=\"100000000\">", [] {
                                 std::string xfs;
                                 for (int i = 0; i < 10000; ++i) xfs += "<xf/>";
                                 return xfs;
                               }(), 10000, "</cellXfs></styleSheet>");
     },
     Refused("xl/styles.xml")},
    {"3 million cell formats within the inflation limit",
     [] {
       return WithRepeatedPart(kOneSheet, kSheetRelationship + kStylesRelationship, "xl/styles.xml",
                               "<styleSheet><cellXfs count=\"3000000\">", [] {
                                 std::string xfs;
                                 for (int i = 0; i < 1000; ++i) xfs += "<xf numFmtId=\"0\" fontId=\"0\"/>";
                                 return xfs;
                               }(), 3000, "</cellXfs></styleSheet>");
     },
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       return Expect(Cell(h, 0, 0, 0) == "1", "A1 reads " + Cell(h, 0, 0, 0));
     }},
    {"29 million shared strings",
     [] {
       std::string items;
       for (int i = 0; i < 800; ++i) items += "<si/>";
       return WithRepeatedPart(kOneSheet, kSheetRelationship + kStringsRelationship, "xl/sharedStrings.xml",
                               "<sst>", items, 29000000 / 800, "</sst>");
     },
     OpensWithA1},
    {"a UTF-16 sheet part of 60 MB",
     [] {
       const std::string head = Utf16Of(
           "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
       std::string tail = Utf16Of("</sheetData></worksheet>").substr(2);
       return WithRepeatedPart(kOneSheet, kSheetRelationship, "xl/worksheets/sheet1.xml", head,
                               Utf16Of(std::string(2048, ' ')).substr(2), 15000, tail, false);
     },
     OpensWithA1},
    {"half a million workbook relationships", [] { return ManyRelationships(); }, OpensWithA1},
    {"2,000 distinct shared strings of 30,000 characters", [] { return LongDistinctStrings(); }, OpensWithA1},
    {".xlsb shared strings: 1,000 distinct strings of 30,000 characters", XlsbLongDistinctStrings,
     [](XLSHandle h) -> std::string {
       if (!h) return "refused: " + LastError();
       return Expect(XLSGetSheetCount(h) == 2, std::to_string(XLSGetSheetCount(h)) + " sheets");
     },
     ".xlsb"},
};

TEST(PackageBounds, HostilePackagesStayWithinTheirCeiling) {
  // TABULON_KEEP_CASES=folder writes each package there, for a look outside.
  const char* keep = std::getenv("TABULON_KEEP_CASES");
  for (const Case& c : kCases) {
    // Of this process alone: a handle reads its sheets from the file later,
    // and another run of these tests must not rewrite it meanwhile.
    const std::string path =
        ::testing::TempDir() + "package-bounds-" + std::to_string(getpid()) + c.extension;
    const Bytes bytes = c.build();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (keep) {
      std::ofstream copy(std::string(keep) + "/" + std::to_string(&c - kCases) + c.extension, std::ios::binary);
      copy.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const Ceiling ceiling = CeilingFor(bytes.size());
    const std::string outcome = RunUnderCeiling(ceiling, [&] {
      XLSHandle h = XLSOpenFile(path.c_str());
      std::string result = c.check(h);
      if (h) XLSCloseFile(h);
      return result;
    });
    EXPECT_EQ(outcome, "") << c.what << " (" << bytes.size() / 1024 << " KB, ceiling " << (ceiling.bytes >> 20)
                           << " MB)";
    std::remove(path.c_str());
  }
}

std::string WriteTemporary(const Bytes& bytes, const std::string& name) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// An open leaves comments unread; a reader that asks for them gets as many
// as the part can honestly hold, within the same ceiling.
TEST(PackageBounds, CommentsWhenReadStayWithinTheCeiling) {
  const Bytes bytes = ManyComments();
  const std::string outcome = RunUnderCeiling(CeilingFor(bytes.size()), [&]() -> std::string {
    TMSExcelX reader;
    reader.ParseItems |= ParseItemBit(ipiComments);
    TMemoryStream stream(bytes);
    reader.LoadFromStream(stream);
    const size_t notes = reader.SharedObjects.size();
    if (notes == 0 || notes >= 800000) return std::to_string(notes) + " notes";
    return "";
  });
  EXPECT_EQ(outcome, "");
}

TEST(PackageBounds, InflationLimitIsASetting) {
  // A 4 MB sheet part in a package of a few kilobytes.
  std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>";
  sheet += std::string(4u << 20, ' ') + "</worksheet>";
  ZipBuilder zip;
  Package(zip, kOneSheet, kSheetRelationship).Add("xl/worksheets/sheet1.xml", sheet, true);
  const std::string path = WriteTemporary(zip.Build(), "inflation-limit.xlsx");

  ASSERT_EQ(XLSSetInflationLimit(1, 0), 1);
  EXPECT_EQ(XLSOpenFile(path.c_str()), nullptr);
  EXPECT_EQ(LastError(), "part xl/worksheets/sheet1.xml inflates past the limit of 1 MB");
  EXPECT_EQ(XLSSetInflationLimit(-1, 100), 0);
  EXPECT_EQ(XLSSetInflationLimit(64, -1), 0);
  ASSERT_EQ(XLSSetInflationLimit(64, 100), 1);  // the default again
  XLSHandle h = XLSOpenFile(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Cell(h, 0, 0, 0), "7");
  XLSCloseFile(h);
  std::remove(path.c_str());
}

// A row array of one row whose columns start at column `first`.
struct RangeArray {
  explicit RangeArray(int32_t first, int32_t count) : cells(static_cast<size_t>(count)) {
    columns = {first, count, cells.data()};
    row.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    row.value.parray = &columns;
    rows = {0, 1, &row};
    values.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    values.value.parray = &rows;
  }
  std::vector<XLSVariant> cells;
  XLSSafeArray columns{}, rows{};
  XLSVariant row{}, values{};
};

TEST(RangeValues, ReachEveryColumnOrSayWhyNot) {
  ZipBuilder zip;
  Package(zip, kOneSheet, kSheetRelationship)
      .Add("xl/worksheets/sheet1.xml",
           "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>2</v></c></row>"
           "</sheetData></worksheet>",
           true);
  const std::string path = WriteTemporary(zip.Build(), "range-columns.xlsx");
  XLSHandle wide = XLSOpenFile(path.c_str());
  ASSERT_NE(wide, nullptr);
  XLSHandle binary = XLSOpenFile(FixturePath("biff8-lo-basic.xls").c_str());
  ASSERT_NE(binary, nullptr);

  struct RangeCase {
    XLSHandle handle;
    int32_t sheet;
    const char* range;
    const char* reason;  // "" : filled
  };
  const RangeCase cases[] = {
      {wide, 0, "A1:XFD1", ""},
      {wide, 0, "xfd1:xfd1", ""},
      {wide, 0, "A1:XFE1", "Range \"A1:XFE1\" reaches past column XFD, the last the sheet can have."},
      {binary, 0, "A1:IW1", "Range \"A1:IW1\" reaches past column IV, the last the sheet can have."},
      {wide, 0, "B2", "Range \"B2\" is not two cell references joined by a colon, the first above and left of the second."},
      {wide, 0, "B2:A1", "Range \"B2:A1\" is not two cell references joined by a colon, the first above and left of the second."},
      {wide, 3, "A1:B1", "Sheet 3 does not exist."},
      {nullptr, 0, "A1:B1", "The workbook handle is not open."},
  };
  for (const RangeCase& c : cases) {
    RangeArray array(0, 16384);
    XLSGetRangeValues(c.handle, c.sheet, c.range, &array.values);
    EXPECT_EQ(LastError(), c.reason) << c.range;
    if (*c.reason == 0 && std::string(c.range) == "A1:XFD1") {
      EXPECT_EQ(array.cells[0].vt, XLS_VT_R8);
      ASSERT_EQ(array.cells[16383].vt, XLS_VT_R8);
      EXPECT_EQ(array.cells[16383].value.dblVal, 2.0);
    }
    XLSFreeRangeValues(&array.values);
  }
  XLSCloseFile(wide);
  XLSCloseFile(binary);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tabulon::test
