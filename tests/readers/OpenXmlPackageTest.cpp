// Packages made to measure: the faults the reader mends, strict packages,
// and damaged or hostile input, each ending in a defined result or a clean
// failed open.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/CellText.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "readers/openxml/OpenXmlReader.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ZipBuilder.h"

namespace tabulon::test {
namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct Parts {
  std::string sheet;             // the sheetData content of sheet 1
  std::string sharedStrings;     // <si> items
  std::string styles;            // the styleSheet content
  std::string workbookExtra;     // after <sheets>: workbookPr, definedNames
  std::string sheetName = "One";
  std::string theme;             // the theme part, when there is one
  std::string sheetTarget = "worksheets/sheet1.xml";
  std::string sheetPart;         // the whole sheet part instead of sheet
  uint64_t sheetDeclaredSize = UINT64_MAX;
  const char* main = kMain;
  const char* relTypes = kRelTypes;
};

ZipBuilder PackageOf(const Parts& p) {
  ZipBuilder zip;
  const std::string rt = p.relTypes;
  zip.Add("_rels/.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"" + rt + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.Add("xl/workbook.xml", std::string("<workbook xmlns=\"") + p.main + "\" xmlns:r=\"" + rt + "\">" + p.workbookExtra +
                                 "<sheets><sheet name=\"" + p.sheetName + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  std::string rels = "<Relationships><Relationship Id=\"rId1\" Type=\"" + rt + "/worksheet\" Target=\"" + p.sheetTarget + "\"/>";
  if (!p.sharedStrings.empty()) {
    rels += "<Relationship Id=\"rId2\" Type=\"" + rt + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    zip.Add("xl/sharedStrings.xml", std::string("<sst xmlns=\"") + p.main + "\">" + p.sharedStrings + "</sst>");
  }
  if (!p.styles.empty()) {
    rels += "<Relationship Id=\"rId3\" Type=\"" + rt + "/styles\" Target=\"styles.xml\"/>";
    zip.Add("xl/styles.xml", std::string("<styleSheet xmlns=\"") + p.main + "\">" + p.styles + "</styleSheet>");
  }
  if (!p.theme.empty()) {
    rels += "<Relationship Id=\"rId4\" Type=\"" + rt + "/theme\" Target=\"theme/theme1.xml\"/>";
    zip.Add("xl/theme/theme1.xml", p.theme);
  }
  zip.Add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  std::string sheet = p.sheetPart.empty() ? std::string("<worksheet xmlns=\"") + p.main + "\"><sheetData>" + p.sheet +
                                                "</sheetData></worksheet>"
                                          : p.sheetPart;
  if (p.sheetDeclaredSize != UINT64_MAX) zip.AddDeclaring("xl/worksheets/sheet1.xml", sheet, p.sheetDeclaredSize);
  else zip.Add("xl/worksheets/sheet1.xml", sheet, true);
  return zip;
}

void Load(TMSExcelX& reader, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  reader.LoadFromStream(stream);
}

void Load(TMSExcelX& reader, const Parts& parts) { Load(reader, PackageOf(parts).Build()); }

const Variant& ValueAt(const TMSExcelX& reader, int32_t row, int32_t col) {
  static const Variant none;
  const TQZICell* cell = reader.Sheets[0].Cells.GetCell(col, row);
  return cell ? cell->Value : none;
}

std::string TextAt(const TMSExcelX& reader, int32_t row, int32_t col) {
  return WideToAnsi(CellTextW(ValueAt(reader, row, col)));
}

std::string FormulaAt(const TMSExcelX& reader, int32_t row, int32_t col) {
  for (const TXLSSharedFormula& f : reader.Formulas)
    if (f.Sheet == 0 && f.FirstRow == row && f.FirstColumn == col) return reader.StoredFormulaText(f);
  return "(none)";
}

double Serial(int y, int m, int d) {
  double v = 0;
  EncodeDate(y, m, d, v);
  return v;
}

const char* const kDateStyles =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
    "<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><u/><sz val=\"10.5\"/><name val=\"Arial\"/><color rgb=\"FF0000FF\"/></font></fonts>"
    "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/></patternFill></fill></fills>"
    "<cellXfs><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"164\" fontId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\"><alignment horizontal=\"center\" vertical=\"top\"/></xf>"
    "<xf numFmtId=\"9\" fontId=\"9\"/></cellXfs>";

// Cell and row attributes in every shape XML allows read alike: the plain
// name="value" form takes a short route, every other form the general one.
TEST(OpenXmlSheet, AttributesOfEveryShapeReadAlike) {
  struct Case {
    const char* cell;  // a shared-string cell of "S" or a number, in row 1 unless it says otherwise
    int32_t row, col;
    const char* text;
  } const cases[] = {
      {"<c r=\"B1\" t=\"s\"><v>0</v></c>", 0, 1, "S"},
      {"<c r='C1' t='s'><v>0</v></c>", 0, 2, "S"},
      {"<c x:r=\"D1\" x:t=\"s\"><v>0</v></c>", 0, 3, "S"},
      {"<c r = \"E1\" t = \"s\"><v>0</v></c>", 0, 4, "S"},
      {"<c r=\"F1\"t=\"s\"><v>0</v></c>", 0, 5, "S"},
      {"<c r=\"A9\" t=\"n\" r=\"G1\" t=\"s\"><v>0</v></c>", 0, 6, "S"},  // the last of a name counts
      {"<c\tr=\"H1\"\nt=\"s\"><v>0</v></c>", 0, 7, "S"},
      {"<c r=\"I1\" s=\"0\" t=\"s\" ><v>0</v></c>", 0, 8, "S"},
      {"<c r=\"$J$1\"><v>1.5</v></c>", 0, 9, "1.5"},
      {"<c r=\"k1\"><v>2</v></c>", 0, 10, "2"},
      {"<c r=\"AB12\"><v>3</v></c>", 11, 27, "3"},
      {"<c r=\"XFD1048576\"><v>4</v></c>", 1048575, 16383, "4"},
      {"<c r=\"A1x\"><v>5</v></c>", -1, -1, ""},  // no reference: dropped
  };
  for (const Case& c : cases) {
    Parts p;
    p.sharedStrings = "<si><t>S</t></si>";
    p.sheet = std::string("<row r=\"1\">") + c.cell + "</row>";
    TMSExcelX reader;
    Load(reader, p);
    SCOPED_TRACE(c.cell);
    if (c.row < 0) {
      EXPECT_EQ(reader.Sheets[0].Cells.UsedRowCount, 0);
      EXPECT_EQ(reader.DamagedRecords, 1);
    } else {
      EXPECT_EQ(TextAt(reader, c.row, c.col), c.text);
    }
  }
  // A row's first r, hidden and ht count; cells without r follow it.
  Parts p;
  p.sheet = "<row r=\"3\" ht=\"30\" r=\"7\" ht=\"10\"><c><v>1</v></c></row><row x:r=\"5\"><c><v>2</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(TextAt(reader, 2, 0), "1");
  EXPECT_EQ(reader.Sheets[0].Cells.Row(2).RowHeight, 600);
  EXPECT_EQ(TextAt(reader, 4, 0), "2");
}

TEST(OpenXmlMends, DateSystem1904MovesSerialsButNotWrittenDates) {
  Parts p;
  p.styles = kDateStyles;
  p.workbookExtra = "<workbookPr date1904=\"1\"/>";
  p.sheet = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" t=\"d\"><v>2024-01-15</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(ValueAt(reader, 0, 0).Type(), VarType::Date);
  EXPECT_DOUBLE_EQ(ValueAt(reader, 0, 0).AsDouble(), Serial(1904, 1, 1));
  EXPECT_DOUBLE_EQ(ValueAt(reader, 0, 1).AsDouble(), Serial(2024, 1, 15));
}

TEST(OpenXmlMends, StringsKeepTheirRunsPlacesAndEntities) {
  Parts p;
  p.sharedStrings =
      "<si><r><t>plain </t></r><r><rPr><b/></rPr><t>bold</t></r><rPh><t>ignored</t></rPh></si>"
      "<si/><si><t>third</t></si><si><t>A &amp;#233; &#233;</t></si>";
  p.sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
      "<c r=\"D1\" t=\"s\"><v>3</v></c>"
      "<c r=\"E1\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\">in </t></r><r><t>line</t></r></is></c>"
      "<c r=\"F1\" t=\"str\"><v>&amp;#233;</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(CellTextW(ValueAt(reader, 0, 0)), u"plain bold");
  EXPECT_EQ(TextAt(reader, 0, 1), "");
  EXPECT_EQ(TextAt(reader, 0, 2), "third");
  EXPECT_EQ(CellTextW(ValueAt(reader, 0, 3)), u"A &#233; \u00E9");
  EXPECT_EQ(TextAt(reader, 0, 4), "in line");
  EXPECT_EQ(TextAt(reader, 0, 5), "&#233;");
}

TEST(OpenXmlMends, SharedFormulasMoveWithTheirCells) {
  Parts p;
  // The second group's cells come before their master.
  p.sheet =
      "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2+$A$1+SUM(A$1:A1)</f><v>2</v></c>"
      "<c r=\"C1\"><f t=\"shared\" si=\"1\"/><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c>"
      "<c r=\"C2\"><f t=\"shared\" ref=\"C1:C2\" si=\"1\">\"A1\"&amp;Sheet2!B2&amp;LOG10(C1)</f><v>0</v></c></row>"
      "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c>"
      "<c r=\"D3\"><f t=\"array\" ref=\"D3:D4\">A1:A2*2</f><v>1</v></c></row>"
      "<row r=\"4\"><c r=\"D4\"><v>2</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(FormulaAt(reader, 0, 1), "=A1*2+$A$1+SUM(A$1:A1)");
  EXPECT_EQ(FormulaAt(reader, 2, 1), "=A3*2+$A$1+SUM(A$1:A3)");
  EXPECT_EQ(FormulaAt(reader, 0, 2), "=\"A1\"&Sheet2!B1&LOG10(#REF!)");
  EXPECT_EQ(FormulaAt(reader, 2, 3), "=A1:A2*2");
  EXPECT_EQ(FormulaAt(reader, 3, 3), "(none)");
  EXPECT_EQ(ShiftFormulaReferences("SUM(A:A)+ROWS(2:3)", 1, 1), "SUM(B:B)+ROWS(3:4)");
}

// Formulas read as spreadsheet programs show them: newer functions without
// the prefixes the file format adds (in cells and names alike), string
// literals untouched, and every character kept.
TEST(OpenXmlMends, FormulaTextWithoutFunctionPrefixesAndInEveryScript) {
  const struct {
    std::u16string_view in, out;
  } cases[] = {
      {u"_xlfn.IFERROR(A1,0)", u"IFERROR(A1,0)"},
      {u"_xlfn._xlws.SORT(A1:A3)", u"SORT(A1:A3)"},
      {u"\"_xlfn.\"&_xlfn.CONCAT(A1,\"x\")", u"\"_xlfn.\"&CONCAT(A1,\"x\")"},
      {u"SUM(A1:A2)", u"SUM(A1:A2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutFunctionPrefixes(c.in), c.out);

  Parts p;
  p.sheet = "<row r=\"1\"><c r=\"A1\"><f>_xlfn.IFERROR(\u9644\u5f55!A1,0)</f><v>0</v></c></row>";
  p.workbookExtra = "<definedNames><definedName name=\"Top\">_xlfn.SINGLE(One!$A$1)</definedName></definedNames>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(FormulaAt(reader, 0, 0), "=IFERROR(\u9644\u5f55!A1,0)");
  ASSERT_EQ(reader.Names.size(), 1u);
  EXPECT_EQ(reader.Names[0].RangeText, u"SINGLE(One!$A$1)");
}

TEST(OpenXmlMends, PositionsFollowRowNumbersAndFillTheGrid) {
  Parts p;
  p.sheet =
      "<row r=\"7\"><c><v>1</v></c><c><v>2</v></c><c r=\"E7\"><v>3</v></c><c><v>4</v></c></row>"
      "<row><c><v>5</v></c></row>"
      "<row r=\"1048576\"><c r=\"XFD1048576\"><f>A1</f><v>6</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(TextAt(reader, 6, 0), "1");
  EXPECT_EQ(TextAt(reader, 6, 1), "2");
  EXPECT_EQ(TextAt(reader, 6, 4), "3");
  EXPECT_EQ(TextAt(reader, 6, 5), "4");
  EXPECT_EQ(TextAt(reader, 7, 0), "5");
  EXPECT_EQ(TextAt(reader, 1048575, 16383), "6");
  EXPECT_EQ(FormulaAt(reader, 1048575, 16383), "=A1");
  EXPECT_EQ(reader.DamagedRecords, 0);
}

TEST(OpenXmlMends, StylesFontsFillsAndAlignment) {
  Parts p;
  p.styles = kDateStyles;
  p.sheet = "<row r=\"1\"><c r=\"A1\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"3\"><v>0.25</v></c>"
            "<c r=\"C1\" s=\"7\"><v>1.5</v></c></row>";
  p.sharedStrings = "<si><t>x</t></si>";
  TMSExcelX reader;
  Load(reader, p);
  ASSERT_EQ(reader.CellStyles.size(), 4u);
  const TQZICell* a1 = reader.Sheets[0].Cells.GetCell(0, 0);
  ASSERT_NE(a1, nullptr);
  const TXLSFormat& style = reader.CellStyles.at(static_cast<size_t>(a1->FormatIndex()));
  EXPECT_EQ(style.HorzAlignment, 2);
  EXPECT_EQ(style.VertAlignment, 0);
  EXPECT_EQ(static_cast<uint32_t>(style.FillColor), 0x00FFFFu);
  const TXLSFont* font = reader.FontOfStyle(style.FontIndex);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Name, u"Arial");
  EXPECT_EQ(font->Size, 11);  // 10.5 rounded
  EXPECT_TRUE(font->Style & kFontUnderline);
  EXPECT_EQ(static_cast<uint32_t>(font->Color), 0xFF0000u);
  EXPECT_EQ(ValueAt(reader, 0, 1).Type(), VarType::Percent);
  // A style past the table and a font past the fonts: a plain number, no font.
  EXPECT_EQ(ValueAt(reader, 0, 2).Type(), VarType::Double);
  EXPECT_EQ(reader.FontOfStyle(reader.CellStyles[3].FontIndex), nullptr);
}

TEST(OpenXmlMends, WrittenDatesKeepTheirTimeOrStayText) {
  struct Case {
    const char* text;
    VarType type;
    double value;
  };
  const Case cases[] = {
      {"2024-01-15T10:30:00", VarType::Date, Serial(2024, 1, 15) + 10.5 / 24},
      {"2024-01-15T10:30:00.500Z", VarType::Date, Serial(2024, 1, 15) + (10.5 * 3600 + 0.5) / 86400},
      {"2024-01-15", VarType::Date, Serial(2024, 1, 15)},
      {"12:00:00", VarType::Date, 0.5},
      {"not a date", VarType::WideString, 0},
      {"2024-02-30", VarType::WideString, 0},
  };
  for (const Case& c : cases) {
    Parts p;
    p.sheet = std::string("<row><c r=\"A1\" t=\"d\"><v>") + c.text + "</v></c></row>";
    TMSExcelX reader;
    Load(reader, p);
    ASSERT_EQ(ValueAt(reader, 0, 0).Type(), c.type) << c.text;
    if (c.type == VarType::Date) {
      EXPECT_NEAR(ValueAt(reader, 0, 0).AsDouble(), c.value, 1e-9) << c.text;
    } else {
      EXPECT_EQ(TextAt(reader, 0, 0), c.text);
    }
  }
}

TEST(OpenXmlPackages, StrictPackagesReadLikeTransitionalOnes) {
  Parts p;
  p.main = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  p.relTypes = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  p.sheetTarget = "/xl/worksheets/sheet1.xml";
  p.sharedStrings = "<si><t>strict</t></si>";
  p.workbookExtra = "<definedNames><definedName name=\"Area\">One!$A$1:$B$2</definedName></definedNames>";
  p.sheet = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"d\"><v>2024-03-15T14:30:00</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  ASSERT_EQ(reader.Sheets.Count(), 1);
  EXPECT_EQ(reader.Sheets[0].SheetName, u"One");
  EXPECT_EQ(TextAt(reader, 0, 0), "strict");
  EXPECT_EQ(ValueAt(reader, 0, 1).Type(), VarType::Date);
  ASSERT_EQ(reader.Names.size(), 1u);
  EXPECT_EQ(reader.Names[0].RangeText, u"One!$A$1:$B$2");
}

TEST(OpenXmlBadInput, DefinedResultsForDamagedParts) {
  Parts p;
  p.sharedStrings = "<si><t>only</t></si>";
  p.sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>x</v></c><c r=\"B1\" t=\"s\"><v>7</v></c><c r=\"C1\" t=\"s\"><v>-1</v></c>"
      "<c r=\"A0\"><v>1</v></c><c r=\"XFE1\"><v>1</v></c><c r=\"1A\"><v>1</v></c><c r=\"A1048577\"><v>1</v></c>"
      "<c r=\"D1\"><v>12abc</v></c><c r=\"E1\" t=\"b\"><v>true</v></c></row><row r=\"0\"/>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(TextAt(reader, 0, 0), "");
  EXPECT_EQ(TextAt(reader, 0, 1), "");
  EXPECT_EQ(TextAt(reader, 0, 2), "");
  EXPECT_EQ(reader.Sheets[0].Cells.GetCell(3, 0)->CellType(), ictUnknown);
  EXPECT_EQ(TextAt(reader, 0, 3), "12abc");
  EXPECT_EQ(TextAt(reader, 0, 4), "0");
  EXPECT_EQ(reader.Sheets[0].Cells.UsedColCount, 5);
  EXPECT_EQ(reader.Sheets[0].Cells.UsedRowCount, 1);
  EXPECT_EQ(reader.DamagedRecords, 8);
}

TEST(OpenXmlBadInput, MissingPartsAndStrayTargets) {
  {
    // No workbook part: the default sheet names, empty.
    TMSExcelX reader;
    Load(reader, ZipBuilder().Add("docProps/core.xml", "<cp:coreProperties/>").Build());
    ASSERT_EQ(reader.Sheets.Count(), 3);
    EXPECT_EQ(reader.Sheets[2].SheetName, u"Sheet3");
  }
  for (const char* target : {"../../../etc/passwd", "worksheets/missing.xml", "http://example.com/x.xml"}) {
    Parts p;
    p.sheetTarget = target;
    p.sheet = "<row><c><v>1</v></c></row>";
    TMSExcelX reader;
    Load(reader, p);
    ASSERT_EQ(reader.Sheets.Count(), 1) << target;
    EXPECT_EQ(reader.Sheets[0].Cells.UsedRowCount, 0) << target;
  }
}

TEST(OpenXmlBadInput, ClearFailuresForWhatIsNoWorkbook) {
  TMSExcelX reader;
  EXPECT_THROW(Load(reader, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'}), EQZIFileFormatException);
  // A sheet part declaring 2 GB behind a few bytes of deflate data.
  Parts p;
  p.sheetDeclaredSize = uint64_t{2} << 30;
  EXPECT_THROW(Load(reader, p), EQZIFileFormatException);
}

TEST(OpenXmlBadInput, TenMillionEmptyCells) {
  std::string cells;
  cells.reserve(50'000'000);
  cells += "<row r=\"1\">";
  for (int i = 0; i < 10'000'000; ++i) cells += "<c/>";
  cells += "<c r=\"B1\"><v>1</v></c></row>";
  Parts p;
  p.sheet = std::move(cells);
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(TextAt(reader, 0, 1), "1");
  EXPECT_EQ(reader.Sheets[0].Cells.UsedColCount, 2);
}

TEST(OpenXmlPackages, ColumnWidthsAndRowHeights) {
  Parts p;
  p.sheetPart =
      "<worksheet><cols><col min=\"2\" max=\"4\" width=\"10.5\"/><col min=\"16000\" max=\"99999\" width=\"1\"/>"
      "</cols><sheetData><row r=\"3\" ht=\"30.75\"><c><v>1</v></c></row></sheetData></worksheet>";
  TMSExcelX reader;
  Load(reader, p);
  const std::vector<int32_t>& widths = reader.Sheets[0].ColumnWidths;
  ASSERT_EQ(widths.size(), 16384u);
  EXPECT_EQ(widths[0], 0);
  EXPECT_EQ(widths[1], 2688);
  EXPECT_EQ(widths[3], 2688);
  EXPECT_EQ(widths[16383], 256);
  EXPECT_EQ(reader.Sheets[0].Cells.Row(2).RowHeight, 615);

  // The sheet's default height is kept for the rows without their own.
  p.sheetPart =
      "<worksheet><sheetFormatPr defaultRowHeight=\"15\"/><sheetData><row r=\"1\"><c><v>1</v></c></row>"
      "<row r=\"2\" ht=\"30\" customHeight=\"1\"><c><v>2</v></c></row></sheetData></worksheet>";
  TMSExcelX withDefault;
  Load(withDefault, p);
  EXPECT_EQ(withDefault.Sheets[0].DefaultRowHeight, 300);
  EXPECT_EQ(withDefault.Sheets[0].Cells.Row(0).RowHeight, 0);
  EXPECT_EQ(withDefault.Sheets[0].Cells.Row(1).RowHeight, 600);
}

// ---- text as written ---------------------------------------------------------

// Texts of the format write what XML cannot hold as _xHHHH_; each run is
// decoded once, as the spreadsheet reads it, wherever such a text stands.
TEST(OpenXmlText, EscapesDecodeOnceInStringsAndNames) {
  const struct {
    const char* written;
    std::u16string_view read;
  } cases[] = {
      {"a_x000D_b", u"a\rb"},
      {"_x005F_x0041_", u"_x0041_"},  // an escaped underscore starts no run
      {"_x0041__x00e9_", u"A\u00E9"},
      {"_xD83D__xDE00_", u"\U0001F600"},
      {"_x004_ _X0041_ _x00G1_ _x0041", u"_x004_ _X0041_ _x00G1_ _x0041"},
      {"snake_case_x", u"snake_case_x"},
  };
  for (const auto& c : cases) {
    Parts p;
    p.sharedStrings = std::string("<si><t>") + c.written + "</t></si><si><r><t>" + c.written + "</t></r></si>";
    p.sheet = std::string("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>") +
              "<c r=\"C1\" t=\"inlineStr\"><is><t>" + c.written + "</t></is></c>" +
              "<c r=\"D1\" t=\"inlineStr\"><is><r><t>" + c.written + "</t></r></is></c>" + "<c r=\"E1\" t=\"str\"><f>A1</f><v>" +
              c.written + "</v></c></row>";
    p.sheetName = std::string("S") + c.written;
    p.workbookExtra = std::string("<definedNames><definedName name=\"N") + c.written + "\">One!$A$1</definedName></definedNames>";
    TMSExcelX reader;
    Load(reader, p);
    for (int32_t col = 0; col < 5; ++col) EXPECT_EQ(CellTextW(ValueAt(reader, 0, col)), c.read) << c.written << " " << col;
    EXPECT_EQ(reader.Sheets[0].SheetName, std::u16string(u"S").append(c.read)) << c.written;
    ASSERT_EQ(reader.Names.size(), 1u);
    EXPECT_EQ(reader.Names[0].NameText, std::u16string(u"N").append(c.read)) << c.written;
  }
  // Comments too.
  ZipBuilder zip = PackageOf(Parts());
  zip.Add("xl/worksheets/_rels/sheet1.xml.rels",
          std::string("<Relationships><Relationship Id=\"rId1\" Type=\"") + kRelTypes +
              "/comments\" Target=\"../comments1.xml\"/></Relationships>");
  zip.Add("xl/comments1.xml",
          "<comments><authors><author>me</author></authors><commentList><comment ref=\"b2\" authorId=\"0\">"
          "<text><r><t>one_x000D_</t></r><r><t>two_x005F_x0041_</t></r></text></comment></commentList></comments>");
  TMSExcelX reader;
  reader.ParseItems |= ParseItemBit(ipiComments);
  Load(reader, zip.Build());
  ASSERT_EQ(reader.SharedObjects.size(), 1u);
  const auto& note = static_cast<const TXLNoteSharedObject&>(*reader.SharedObjects[0]);
  EXPECT_EQ(std::string(note.Data.begin(), note.Data.end()), "one\rtwo_x0041_");
  EXPECT_EQ(reader.ObjectsInSheet.at(0).CellRange.FirstCol, 2);
}

// CDATA sections are text as written, in values as in strings; a literal
// CR LF (or CR) is one LF, as XML reads line ends, and a written &#13; stays.
TEST(OpenXmlText, CdataAndLineEndsKeepTheText) {
  Parts p;
  p.sharedStrings = "<si><t><![CDATA[x&amp;<y>]]></t></si><si><t>one\r\ntwo\rthree&#13;</t></si>";
  p.sheet =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"str\"><f>A1</f><v><![CDATA[a&amp;b]]></v></c>"
      "<c r=\"D1\"><v><![CDATA[12.5]]></v></c>"
      "<c r=\"E1\" t=\"inlineStr\"><is><t><![CDATA[in<line>]]></t></is></c>"
      "<c r=\"F1\" t=\"str\"><v>first <![CDATA[<second>]]> third</v></c>"
      "<c r=\"G1\" t=\"str\"><v>c\r\nr</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(TextAt(reader, 0, 0), "x&amp;<y>");
  EXPECT_EQ(TextAt(reader, 0, 1), "one\ntwo\nthree\r");
  EXPECT_EQ(TextAt(reader, 0, 2), "a&amp;b");
  EXPECT_EQ(ValueAt(reader, 0, 3).Type(), VarType::Double);
  EXPECT_DOUBLE_EQ(ValueAt(reader, 0, 3).AsDouble(), 12.5);
  EXPECT_EQ(TextAt(reader, 0, 4), "in<line>");
  EXPECT_EQ(TextAt(reader, 0, 5), "first <second> third");
  EXPECT_EQ(TextAt(reader, 0, 6), "c\nr");
}

// UTF-8 and UTF-16 in either order, with or without a byte-order mark or a
// declaration, read as text; an encoding the reader cannot read fails the
// open naming it and the part, instead of giving other characters.
TEST(OpenXmlText, DeclaredEncodings) {
  const std::u16string text = u"\u0416\u00E9\u20AC";
  const std::string body = std::string("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>") +
                           Utf16ToUtf8(text) + "</t></is></c></row></sheetData></worksheet>";
  auto utf16 = [&](std::string_view mark, bool bigEndian, const std::string& utf8) {
    std::string out(mark);
    for (char16_t c : Utf8ToUtf16(utf8)) {
      const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
      out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
  };
  const std::string declared16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
  const struct {
    const char* what;
    std::string part;
    std::u16string expected;  // empty: the open fails
    const char* encoding;
  } cases[] = {
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body, text, ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + body, text, ""},
      {"UTF-8 undeclared", body, text, ""},
      {"UTF-16LE with its mark", utf16("\xFF\xFE", false, declared16), text, ""},
      {"UTF-16BE with its mark", utf16("\xFE\xFF", true, declared16), text, ""},
      {"UTF-16LE without a mark", utf16("", false, declared16), text, ""},
      {"UTF-16BE without a mark", utf16("", true, declared16), text, ""},
      {"UTF-16LE without a declaration", utf16("", false, body), text, ""},
      {"windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
       "t=\"inlineStr\"><is><t>\xC6</t></is></c></row></sheetData></worksheet>",
       u"\u0416", ""},
      {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + body, u"", "shift_jis"},
      {"ISO-8859-5", "<?xml version='1.0' encoding='ISO-8859-5'?>" + body, u"", "iso-8859-5"},
      {"a code page of two bytes", "<?xml version=\"1.0\" encoding=\"windows-932\"?>" + body, u"", "windows-932"},
  };
  for (const auto& c : cases) {
    Parts p;
    p.sheetPart = c.part;
    TMSExcelX reader;
    if (!c.expected.empty()) {
      Load(reader, p);
      EXPECT_EQ(CellTextW(ValueAt(reader, 0, 0)), c.expected) << c.what;
      continue;
    }
    try {
      Load(reader, p);
      ADD_FAILURE() << c.what << ": opened";
    } catch (const EQZIFileFormatException& e) {
      EXPECT_EQ(e.what(), "Unsupported encoding \"" + std::string(c.encoding) + "\" in the part \"xl/worksheets/sheet1.xml\".")
          << c.what;
    }
  }
  // The same holds for the other parts.
  Parts p;
  TMSExcelX reader;
  ZipBuilder zip = PackageOf(p);
  zip.Add("xl/styles.xml", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><styleSheet/>");
  EXPECT_THROW(Load(reader, zip.Build()), EQZIFileFormatException);
}

// The rows of a CSV text (comma, double quotes, quoted fields may hold line
// breaks).
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (!rows.back().empty() || !field.empty()) rows.back().push_back(std::move(field));
  else rows.pop_back();
  return rows;
}

// Where LibreOffice reads the same thing, it reads what this reader does:
// the package goes through its CSV export and every cell is compared.
TEST(OpenXmlText, ReadsAsLibreOfficeDoes) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  Parts p;
  p.sharedStrings = "<si><t>one\r\ntwo</t></si><si><t><![CDATA[a<b>&amp;]]></t></si><si><t>x_x005F_x0041_y</t></si>";
  p.sheet =
      "<row r=\"1\"><c r=\"a1\" t=\"s\"><v>0</v></c><c r=\"b1\" t=\"s\"><v>1</v></c><c r=\"c1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"str\"><v><![CDATA[c&amp;d]]></v></c>"
      "<c r=\"bb2\"><v><![CDATA[42]]></v></c></row>"
      "<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>cr_x000D_here</t></is></c>"
      "<c r=\"d3\" t=\"inlineStr\"><is><t><![CDATA[in<line>]]></t></is></c></row>";
  char folderName[] = "/tmp/tabulon-lo-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::filesystem::path folder(folderName);
  {
    // LibreOffice wants the namespaces and content types this reader does
    // without: the same parts, written in full.
    const std::string rt = kRelTypes, pr = "http://schemas.openxmlformats.org/package/2006/relationships";
    ZipBuilder zip;
    zip.Add("[Content_Types].xml",
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/sharedStrings.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>");
    zip.Add("_rels/.rels", "<Relationships xmlns=\"" + pr + "\"><Relationship Id=\"rId1\" Type=\"" + rt +
                               "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.Add("xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + rt +
                                   "\"><sheets><sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    zip.Add("xl/_rels/workbook.xml.rels",
            "<Relationships xmlns=\"" + pr + "\"><Relationship Id=\"rId1\" Type=\"" + rt +
                "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rt +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    zip.Add("xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMain + "\">" + p.sharedStrings + "</sst>");
    zip.Add("xl/worksheets/sheet1.xml",
            std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + p.sheet + "</sheetData></worksheet>");
    const std::vector<uint8_t> bytes = zip.Build();
    std::ofstream(folder / "text.xlsx", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "cd '" + folder.string() + "' && timeout 300 soffice -env:UserInstallation=file://" +
                              folder.string() +
                              "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' "
                              "--outdir . text.xlsx >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::stringstream csv;
  csv << std::ifstream(folder / "text.csv", std::ios::binary).rdbuf();
  std::filesystem::remove_all(folder);
  if (status != 0 || csv.str().empty()) GTEST_SKIP() << "LibreOffice did not convert the package";

  TMSExcelX reader;
  Load(reader, p);
  const auto rows = CsvRows(csv.str());
  int compared = 0;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      EXPECT_EQ(Utf16ToUtf8(CellTextW(ValueAt(reader, static_cast<int32_t>(r), static_cast<int32_t>(c)))), rows[r][c])
          << "row " << r << " column " << c;
      compared += !rows[r][c].empty();
    }
  EXPECT_EQ(compared, 7);
  EXPECT_EQ(rows.size(), 3u);
}

TEST(OpenXmlMends, LowerCaseReferencesPointWhereTheySay) {
  Parts p;
  p.sheetPart =
      "<worksheet><dimension ref=\"a1:ab20\"/><sheetData><row r=\"2\"><c r=\"b2\"><v>1</v></c><c><v>2</v></c>"
      "<c r=\"aB2\"><v>3</v></c></row><row r=\"20\"><c r=\"$ab$20\"><f>b2*2</f><v>4</v></c></row></sheetData></worksheet>";
  TMSExcelX reader;
  Load(reader, p);
  EXPECT_EQ(TextAt(reader, 1, 1), "1");
  EXPECT_EQ(TextAt(reader, 1, 2), "2");
  EXPECT_EQ(TextAt(reader, 1, 27), "3");
  EXPECT_EQ(TextAt(reader, 19, 27), "4");
  EXPECT_EQ(FormulaAt(reader, 19, 27), "=b2*2");
  EXPECT_EQ(reader.DamagedRecords, 0);
  EXPECT_EQ(reader.Sheets[0].Cells.DeclaredColCount, 28);
}

// As the binary formats give them: built-in names by their own name, and a
// sheet-local name with its sheet (which the name list shows when the
// workbook has another name of that text).
TEST(OpenXmlMends, BuiltInAndSheetLocalNamesReadAsInBinaryWorkbooks) {
  Parts p;
  p.workbookExtra =
      "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">One!$A$1:$B$2</definedName>"
      "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">One!$A$1:$A$9</definedName>"
      "<definedName name=\"Print_Area\">One!$C$1</definedName>"
      "<definedName name=\"Rate\" localSheetId=\"7\">0.5</definedName>"
      "<definedName name=\"_xlnm.\">1</definedName></definedNames>";
  TMSExcelX reader;
  Load(reader, p);
  ASSERT_EQ(reader.Names.size(), 5u);
  const struct {
    std::u16string_view name, listed;
    int32_t sheet;
  } expected[] = {
      {u"Print_Area", u"One!Print_Area", 1},
      {u"_FilterDatabase", u"_FilterDatabase", 1},
      {u"Print_Area", u"Print_Area", 0},
      {u"Rate", u"Rate", 8},  // a sheet the workbook lacks: listed plain
      {u"_xlnm.", u"_xlnm.", 0},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(reader.Names[i].NameText, expected[i].name) << i;
    EXPECT_EQ(reader.Names[i].SheetIndex, expected[i].sheet) << i;
    EXPECT_EQ(reader.NameText(static_cast<int>(i)), expected[i].listed) << i;
  }
}

// Every cell of a data table reads the table's formula, as in binary
// workbooks: TABLE(row input, column input), the input a one-way table
// lacks left out, a deleted input #REF!.
TEST(OpenXmlMends, DataTablesReadAsTableFormulas) {
  Parts p;
  p.sheet =
      "<row r=\"2\"><c r=\"B2\"><f t=\"dataTable\" ref=\"B2:C3\" dt2D=\"1\" dtr=\"1\" r1=\"A1\" r2=\"A2\"/><v>5</v></c>"
      "<c r=\"C2\"><v>6</v></c></row><row r=\"3\"><c r=\"B3\"><v>7</v></c><c r=\"C3\"><v>8</v></c></row>"
      "<row r=\"5\"><c r=\"B5\"><f t=\"dataTable\" ref=\"B5:D5\" dt2D=\"0\" dtr=\"1\" r1=\"$A$1\"/><v>1</v></c>"
      "<c r=\"D5\"><f t=\"dataTable\" ref=\"D5:D6\" dtr=\"0\" r1=\"A1\" del1=\"1\"/><v>1</v></c></row>"
      "<row r=\"8\"><c r=\"B8\"><f t=\"dataTable\" ref=\"Z1:Z2\" r1=\"A1\"/><v>1</v></c>"
      "<c r=\"C8\"><f t=\"dataTable\" dt2D=\"1\" r1=\"A1\" r2=\"B1\" del2=\"true\"/><v>1</v></c></row>";
  TMSExcelX reader;
  Load(reader, p);
  const struct {
    int32_t row, column, lastRow, lastColumn;
    const char* text;
  } expected[] = {
      {1, 1, 2, 2, "=TABLE(A1,A2)"},
      {4, 1, 4, 3, "=TABLE($A$1,)"},
      {4, 3, 5, 3, "=TABLE(,#REF!)"},
      {7, 1, 7, 1, "=TABLE(,A1)"},  // a range that does not start at the cell: the cell alone
      {7, 2, 7, 2, "=TABLE(A1,#REF!)"},
  };
  ASSERT_EQ(reader.Formulas.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TXLSSharedFormula& f = reader.Formulas[i];
    EXPECT_EQ(f.FormulaText, expected[i].text) << i;
    EXPECT_EQ(std::tie(f.FirstRow, f.FirstColumn, f.LastRow, f.LastColumn),
              std::tie(expected[i].row, expected[i].column, expected[i].lastRow, expected[i].lastColumn))
        << i;
  }
  EXPECT_EQ(TextAt(reader, 2, 2), "8");
}

// An empty sheet has no rows and no columns, as in the binary formats,
// whether its writer declared the lone cell A1 or nothing.
TEST(OpenXmlMends, EmptySheetsHaveNoExtent) {
  const struct {
    const char* dimension;
    const char* cells;
    int32_t rows, columns;
  } cases[] = {
      {"", "", 0, 0},
      {"<dimension ref=\"A1\"/>", "", 0, 0},
      {"<dimension ref=\"A1:A1\"/>", "", 0, 0},
      {"<dimension ref=\"C3:C3\"/>", "", 0, 0},
      {"<dimension ref=\"A1:A1\"/>", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", 1, 1},
      {"<dimension ref=\"A1:C4\"/>", "", 4, 3},
  };
  for (const auto& c : cases) {
    Parts p;
    p.sheetPart = std::string("<worksheet>") + c.dimension + "<sheetData>" + c.cells + "</sheetData></worksheet>";
    TMSExcelX reader;
    Load(reader, p);
    EXPECT_EQ(reader.Sheets[0].Cells.ReportedRowCount(), c.rows) << c.dimension << c.cells;
    EXPECT_EQ(reader.Sheets[0].Cells.ReportedColCount(), c.columns) << c.dimension << c.cells;
  }
}

// Theme colours of fonts and fills come from the theme's colour scheme,
// light and dark swapped as styles number them, with the tint applied in
// hue, lightness and saturation. The expected colours are the ones
// LibreOffice shows for the same package.
TEST(OpenXmlMends, ThemeColoursResolveWithTheirTint) {
  const std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\"/></a:lt1><a:dk2><a:srgbClr val=\"44546A\"/></a:dk2>"
      "<a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
      "<a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2><a:accent3><a:srgbClr val=\"A5A5A5\"/></a:accent3>"
      "<a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4><a:accent5><a:srgbClr val=\"5B9BD5\"/></a:accent5>"
      "<a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6><a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink>"
      "<a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink></a:clrScheme></a:themeElements></a:theme>";
  const struct {
    const char* colour;
    uint32_t rgb;  // RRGGBB as shown
  } cases[] = {
      {"theme=\"1\"", 0x000000},
      {"theme=\"0\"", 0xFFFFFF},
      {"theme=\"3\"", 0x44546A},
      {"theme=\"4\"", 0x4472C4},
      {"theme=\"4\" tint=\"0.79998168889431442\"", 0xDAE3F3},
      {"theme=\"4\" tint=\"0.59999389629810485\"", 0xB4C7E7},
      {"theme=\"4\" tint=\"0.39997558519241921\"", 0x8FAADC},
      {"theme=\"4\" tint=\"-0.249977111117893\"", 0x2F5597},
      {"theme=\"4\" tint=\"-0.499984740745262\"", 0x203864},
      {"theme=\"0\" tint=\"-0.14999847407452621\"", 0xD9D9D9},
      {"theme=\"1\" tint=\"0.499984740745262\"", 0x7F7F7F},
      {"theme=\"2\" tint=\"-0.499984740745262\"", 0x767171},
      {"theme=\"9\" tint=\"0.3\"", 0x9AC97B},
      {"theme=\"7\" tint=\"-0.1\"", 0xE6AD00},
      {"theme=\"11\"", 0x954F72},
      {"rgb=\"FF4472C4\" tint=\"-0.25\"", 0x2F5597},
  };
  auto bgr = [](uint32_t rgb) { return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16; };
  for (const auto& c : cases) {
    Parts p;
    p.theme = theme;
    p.styles = std::string("<fonts><font><sz val=\"11\"/><color ") + c.colour +
               "/><name val=\"Calibri\"/></font></fonts><fills><fill><patternFill patternType=\"none\"/></fill>"
               "<fill><patternFill patternType=\"solid\"><fgColor " +
               c.colour + "/></patternFill></fill></fills><cellXfs><xf fontId=\"0\" fillId=\"1\"/></cellXfs>";
    TMSExcelX reader;
    Load(reader, p);
    ASSERT_EQ(reader.CellStyles.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(reader.FontOfStyle(0)->Color), bgr(c.rgb)) << c.colour;
    EXPECT_EQ(static_cast<uint32_t>(reader.CellStyles[0].FillColor), bgr(c.rgb)) << c.colour;
  }
  // Without a theme part, or past its scheme, a theme colour is the default.
  for (const char* colour : {"theme=\"4\"", "theme=\"12\""}) {
    Parts p;
    if (std::string_view(colour) == "theme=\"12\"") p.theme = theme;
    p.styles = std::string("<fonts><font><color ") + colour + "/></font></fonts><cellXfs><xf fontId=\"0\"/></cellXfs>";
    TMSExcelX reader;
    Load(reader, p);
    EXPECT_EQ(reader.FontOfStyle(0)->Color, 0) << colour;
  }
}

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// UTF-16 parts are converted as they are read, in pieces: characters whose
// two units or whose two bytes a piece cuts read whole, in either byte
// order, with or without a byte-order mark, in the sheet and the strings.
TEST(OpenXmlMends, Utf16PartsReadInPiecesKeepEveryCharacter) {
  // Three long texts whose pairs start on different units: some piece
  // boundary falls inside a pair whatever the pieces' size.
  const std::u16string smile = u"\U0001F600";
  std::u16string texts[3];
  for (int i = 0; i < 3; ++i) {
    texts[i] = std::u16string(static_cast<size_t>(i), u'a');
    for (int k = 0; k < 40000; ++k) texts[i] += smile;
  }
  auto utf16 = [](const std::u16string& text, bool bigEndian, bool mark) {
    std::string bytes;
    if (mark) bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
      const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  for (const bool bigEndian : {false, true}) {
    for (const bool mark : {true, false}) {
      SCOPED_TRACE(std::string(bigEndian ? "big" : "little") + (mark ? " endian with mark" : " endian without"));
      std::u16string sheet = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet><sheetData><row r=\"1\">";
      for (int i = 0; i < 3; ++i)
        sheet += u"<c r=\"" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"1\" t=\"inlineStr\"><is><t>" +
                 texts[i] + u"</t></is></c>";
      sheet += u"<c r=\"D1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
      Parts parts;
      parts.sheetPart = utf16(sheet, bigEndian, mark);
      TMSExcelX reader;
      ZipBuilder zip = PackageOf(parts);
      zip.Add("xl/sharedStrings.xml",
              utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst><si><t>" + texts[1] + u"</t></si></sst>",
                    bigEndian, mark),
              true);
      std::vector<uint8_t> bytes = zip.Build();
      Load(reader, bytes);
      EXPECT_EQ(reader.DamagedRecords, 0);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(CellTextW(ValueAt(reader, 0, i)) == texts[i]) << "column " << i;
      EXPECT_TRUE(CellTextW(ValueAt(reader, 0, 3)) == texts[1]) << "the shared string";
    }
  }
}

}  // namespace
}  // namespace tabulon::test
