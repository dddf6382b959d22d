// The sheet, cell, formula and name queries over a workbook built in the
// test, so every convention can be checked without a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/XLSMain.h"
#include "tabulon.h"

using namespace tabulon;

namespace {

// The expected values of the tests below come from here: a first sheet with seven cells, a second
// one that only declares its size, and the styles, formulas, name and title that go with them.
class TBuiltWorkbook : public TCustomMSExcel {
 public:
  // Sheets are announced before their cells, because each cell names its sheet by index. The
  // fonts, styles and formulas are then put straight into the workbook's own lists.
  void Build() {
    PrepareLoad();
    Version = evExcel8;
    bool skip = false;
    OnSheet(*this, u"Data", 0, skip);
    OnSheet(*this, u"\u0416\u0443\u0440\u043D\u0430\u043B", 1, skip);
    // The style is a position in CellStyles, which is filled further down: 0 is the plain style, 1
    // the bold one and 2 the percent one.
    auto put = [this](int row, int col, const Variant& v, TQZICellType t, int style = 0) {
      OnCellValue(*this, 0, row, col, style, v, 0, t);
    };
    put(0, 0, Variant::FromAnsi("Hello"), ictString, 1);
    put(0, 1, Variant::FromBool(true), ictBoolean);
    put(0, 2, Variant::FromDouble(0.25), ictDecimal, 2);
    put(1, 0, Variant::FromWide(u"\u0416\u0416 x"), ictString);
    // The explicit length of 5 keeps the part after the NUL. Made from the literal alone, the text
    // would end at "ab".
    put(1, 1, Variant::FromAnsi(std::string_view("ab\0cd", 5)), ictString);
    // 45366 is the day number of March 15, 2024, and the half is noon, hence the expected
    // "3/15/2024 12:00:00 PM".
    put(1, 2, Variant::FromDate(45366.5), ictDateTime);
    put(2, 0, Variant::FromInteger(42), ictInteger, 3);
    // Sheet 1 gets 100 rows and 4 columns by declaration and no cells, which shows where a sheet's
    // size comes from when nothing is stored.
    OnDimensions(*this, 1, 0, 100, 0, 4);
    OnColumnWidth(*this, 0, 2, 3000);
    OnRowHeight(*this, 0, 1, 400);

    // Font indexes in a style skip 4: the indexes 0 to 3 are positions in this list, and from 5 on
    // the position is one lower. Index 5 of the bold style is therefore Fonts[4].
    Fonts.resize(6);
    Fonts[0].Name = u"Arial";
    Fonts[0].Size = 10;
    Fonts[4].Name = u"Courier";  // record 5, style font index 5
    Fonts[4].Size = 12;
    Fonts[4].Style = kFontBold | kFontItalic;
    Fonts[4].Color = 0x0000FF;
    TXLSFormat plain;
    plain.FontIndex = 0;
    plain.FormatStringIndex = 0;
    CellStyles.push_back(plain);
    // The other styles are copies of the plain one, so each differs from it only in the fields set
    // here.
    TXLSFormat bold = plain;
    bold.FontIndex = 5;
    bold.HorzAlignment = 2;
    bold.VertAlignment = 1;
    bold.FillColor = 0x00FFFF;
    CellStyles.push_back(bold);
    TXLSFormat percent = plain;
    percent.FormatStringIndex = 9;
    CellStyles.push_back(percent);
    // A format index is a position in this list, so the 9 of the percent style finds "0%". The
    // empty strings are there to keep the positions.
    FormatStrings = {u"General", u"0", u"0.00", u"#,##0", u"#,##0.00", u"", u"", u"", u"", u"0%"};

    // Formulas: A3 = 1+2; a shared range B3:B5 = A1 (relative) added
    // before B4's own pointer entry.
    TXLSSharedFormula own;
    own.Sheet = 0;
    // Rows and columns count from 0, so row 2 with column 0 is A3. Equal first and last values
    // make the entry cover a single cell.
    own.FirstRow = own.LastRow = 2;
    own.FirstColumn = own.LastColumn = 0;
    own.Tokens = {0x1E, 1, 0, 0x1E, 2, 0, 0x03};
    Formulas.push_back(own);
    // One set of tokens serves three cells. Its reference is relative and is worked out from the
    // cell that asks, so B3 reads =A2, B4 reads =A3 and B5 reads =A4.
    TXLSSharedFormula range;
    range.OwnCell = false;
    range.Sheet = 0;
    range.FirstRow = 2;
    range.LastRow = 4;
    range.FirstColumn = range.LastColumn = 1;
    range.Tokens = {0x2C, 0xFF, 0xFF, 0xFF, 0xC0};  // one row up, one column left
    Formulas.push_back(range);
    // B4 is covered twice, by the range above and by this entry. The earlier entry in the list
    // answers, so the order of the two push_back calls matters.
    TXLSSharedFormula pointer;
    pointer.Sheet = 0;
    pointer.FirstRow = pointer.LastRow = 3;
    pointer.FirstColumn = pointer.LastColumn = 1;
    pointer.Tokens = {0x01, 2, 0, 1, 0};
    Formulas.push_back(pointer);
    TXLSSharedFormula text;
    text.Sheet = 1;
    // An entry can carry ready text in place of tokens. Row and column keep their defaults here,
    // and the tests find the formula in A1 of sheet 1.
    text.FormulaText = "=SUM(A1:A3)";
    Formulas.push_back(text);
    // A damaged entry far off the grid, whose row would spill into the
    // sheet part of a position key (sheet 0, row 2^21 + 2 looks like
    // sheet 1, row 2).
    TXLSSharedFormula offGrid;
    offGrid.FirstRow = offGrid.LastRow = (1 << 21) + 2;
    offGrid.FormulaText = "=1";
    Formulas.push_back(offGrid);

    TXLSName name;
    name.NameText = u"Total";
    name.Tokens = {0x3A, 0, 0, 0, 0, 0, 0};  // Data!$A$1
    Names.push_back(name);
    SheetNames.push_back({u"Data", 0});
    SheetNames.push_back({u"Other", 0});
    SummaryInformation.Title = "Report";
  }
};

// Each test gets a workbook of its own. AdoptWorkbook takes over its ownership and gives a handle,
// and closing that handle in TearDown releases it.
class Queries : public testing::Test {
 protected:
  void SetUp() override {
    auto wb = std::make_unique<TBuiltWorkbook>();
    wb->Build();
    handle_ = AdoptWorkbook(std::move(wb));
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { XLSCloseFile(handle_); }

  // A maximum of -2 means that none was given and is replaced by the cell's full length. A -1 is
  // passed on as it is, so a test can try a negative maximum, and the buffer still has one
  // character for the NUL.
  std::string Text(int sheet, int row, int col, int maximum = -2) {
    int n = XLSGetCellValueLength(handle_, sheet, row, col);
    if (maximum == -2) maximum = n;
    std::vector<char> buf(static_cast<size_t>(std::max(maximum, 0)) + 1, 'x');
    char* p = buf.data();
    XLSGetCellValue(handle_, sheet, row, col, maximum, &p);
    // The pointer is passed by address, but the call must write into the caller's buffer and leave
    // the pointer alone.
    EXPECT_EQ(p, buf.data());
    return buf.data();
  }
  // Takes all the units the length promises and leaves out only the closing NUL, so a NUL inside
  // the text would not cut the result short.
  std::u16string TextW(int sheet, int row, int col) {
    int n = XLSGetCellValueLength(handle_, sheet, row, col);
    std::vector<uint16_t> buf(static_cast<size_t>(n) + 1, 'x');
    uint16_t* p = buf.data();
    XLSGetCellValueW(handle_, sheet, row, col, n, &p);
    return std::u16string(buf.begin(), buf.end() - 1);
  }
  // Returns exactly as many characters as the length call announced, so a length that does not
  // match the text shows in the comparison.
  std::string Formula(int sheet, int row, int col) {
    int n = XLSGetCellFormulaLength(handle_, sheet, row, col);
    std::vector<char> buf(static_cast<size_t>(n) + 1, 'x');
    char* p = buf.data();
    XLSGetCellFormula(handle_, sheet, row, col, n, &p);
    return std::string(buf.data(), static_cast<size_t>(n));
  }

  XLSHandle handle_ = nullptr;
};

TEST_F(Queries, CellTextsAndTypes) {
  EXPECT_EQ(Text(0, 0, 0), "Hello");
  EXPECT_EQ(Text(0, 0, 0, 3), "Hel");
  EXPECT_EQ(Text(0, 0, 0, 0), "");
  // A true boolean is rendered as -1 in text.
  EXPECT_EQ(Text(0, 0, 1), "-1");
  EXPECT_EQ(Text(0, 0, 2), "0.25");
  EXPECT_EQ(Text(0, 0, 2, 2), "0.");  // rendered texts are cut at the maximum too
  EXPECT_EQ(Text(0, 1, 2, 4), "3/15");
  EXPECT_EQ(Text(0, 0, 2, -1), "");
  EXPECT_EQ(Text(0, 1, 2), "3/15/2024 12:00:00 PM");
  EXPECT_EQ(Text(0, 2, 0), "42");
  EXPECT_EQ(Text(0, 9, 9), "");
  EXPECT_EQ(Text(-1, 0, 0), "");
  // A NUL inside the text ends the copy; the length counts the whole text.
  EXPECT_EQ(XLSGetCellValueLength(handle_, 0, 1, 1), 5);
  EXPECT_EQ(Text(0, 1, 1), "ab");
  // Wide text keeps characters the 8-bit code page lacks.
  EXPECT_EQ(Text(0, 1, 0), "?? x");
  EXPECT_EQ(TextW(0, 1, 0), u"\u0416\u0416 x");
  EXPECT_EQ(TextW(0, 0, 0), u"Hello");

  EXPECT_EQ(XLSGetCellType(handle_, 0, 0, 0), XLS_CELL_STRING);
  EXPECT_EQ(XLSGetCellType(handle_, 0, 0, 1), XLS_CELL_BOOLEAN);
  EXPECT_EQ(XLSGetCellType(handle_, 0, 1, 2), XLS_CELL_DATETIME);
  EXPECT_EQ(XLSGetCellType(handle_, 0, 50, 0), XLS_CELL_UNKNOWN);
}

TEST_F(Queries, SheetsAndLayout) {
  EXPECT_EQ(XLSGetSheetCount(handle_), 2);
  EXPECT_EQ(XLSGetSheetIndexByName(handle_, "Data"), 0);
  // Sheet names are matched with regard to case, so this finds nothing.
  EXPECT_EQ(XLSGetSheetIndexByName(handle_, "data"), -1);
  const uint16_t journal[] = {0x0416, 0x0443, 0x0440, 0x043D, 0x0430, 0x043B, 0};
  EXPECT_EQ(XLSGetSheetIndexByNameW(handle_, journal), 1);
  EXPECT_EQ(XLSGetSheetNameLength(handle_, 1), 6);
  char name[8];
  char* p = name;
  int32_t rows = -1, cols = -1;
  XLSGetSheetInfo(handle_, 1, &p, 7, &rows, &cols);
  // None of the six letters exists in the 8-bit code page. Each becomes one question mark, so the
  // narrow name is as long as the wide one.
  EXPECT_STREQ(name, "??????");
  EXPECT_EQ(rows, 100);  // declared only: nothing stored
  EXPECT_EQ(cols, 4);
  XLSGetSheetInfo(handle_, 0, &p, 2, &rows, &cols);
  EXPECT_STREQ(name, "Da");
  // The stored cells reach row 2 and column 2 counted from 0, which makes 3 rows and 3 columns.
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(XLSGetColumnWidth(handle_, 0, 2), 3000);
  // A column without a recorded width gives 0, and so does a row without a height below.
  EXPECT_EQ(XLSGetColumnWidth(handle_, 0, 7), 0);
  EXPECT_EQ(XLSGetRowHeight(handle_, 0, 1), 400);
  EXPECT_EQ(XLSGetRowHeight(handle_, 0, 99), 0);
}

TEST_F(Queries, CellAttributes) {
  char format[32], font[32];
  char *fp = format, *np = font;
  uint8_t style = 0, h = 9, v = 9;
  int32_t size = 0, color = 0, fill = 0;
  std::strcpy(font, "-");
  XLSGetCellAttr(handle_, 0, 0, 0, &fp, 31, &np, 31, &style, &size, &color, &fill, &h, &v);
  EXPECT_STREQ(font, "Courier");  // font index 5 names the fifth record
  EXPECT_EQ(style, kFontBold | kFontItalic);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(color, 0x0000FF);
  EXPECT_EQ(fill, 0x00FFFF);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 1);
  EXPECT_STREQ(format, "General");

  XLSGetCellAttr(handle_, 0, 0, 1, &fp, 31, &np, 31, &style, &size, &color, &fill, &h, &v);
  EXPECT_STREQ(font, "Arial");  // font index 0 is the first record
  XLSGetCellAttr(handle_, 0, 0, 2, &fp, 31, &np, 31, &style, &size, &color, &fill, &h, &v);
  EXPECT_STREQ(format, "0%");

  // No cell: only the defaults are written.
  fill = 7;
  std::strcpy(format, "keep");
  XLSGetCellAttr(handle_, 0, 40, 0, &fp, 31, &np, 31, &style, &size, &color, &fill, &h, &v);
  EXPECT_EQ(fill, 0xFFFFFF);
  EXPECT_STREQ(format, "keep");
}

TEST_F(Queries, RangeValues) {
  XLSVariant cells[2][3] = {};
  XLSSafeArray columns[2] = {{0, 3, cells[0]}, {0, 3, cells[1]}};
  XLSVariant rowItems[2] = {};
  for (int r = 0; r < 2; ++r) {
    rowItems[r].vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    rowItems[r].value.parray = &columns[r];
  }
  XLSSafeArray rows = {0, 2, rowItems};
  XLSVariant values = {};
  values.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
  values.value.parray = &rows;

  XLSGetRangeValues(handle_, 0, "B2", &values);  // no colon: nothing
  EXPECT_EQ(cells[0][0].vt, XLS_VT_EMPTY);
  XLSGetRangeValues(handle_, 0, "$A$1:B2", &values);  // '$' leaves no letters
  EXPECT_EQ(cells[0][0].vt, XLS_VT_EMPTY);

  // The range names nine rows, but the arrays have room for two, so only the first two rows are
  // delivered. Lower-case column letters are accepted.
  XLSGetRangeValues(handle_, 0, "a1:c9", &values);
  ASSERT_EQ(cells[0][0].vt, XLS_VT_BSTR);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(cells[0][0].value.bstrVal)), u"Hello");
  EXPECT_EQ(cells[0][1].vt, XLS_VT_BOOL);
  EXPECT_EQ(cells[0][1].value.boolVal, -1);
  EXPECT_EQ(cells[0][2].vt, XLS_VT_R8);
  EXPECT_EQ(cells[1][2].vt, XLS_VT_DATE);
  ASSERT_EQ(cells[1][0].vt, XLS_VT_BSTR);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(cells[1][0].value.bstrVal)),
            u"\u0416\u0416 x");
  // The texts belong to the caller and are plain heap memory, so free is the other way to release
  // them, next to XLSFreeRangeValues.
  for (auto& row : cells)
    for (auto& c : row)
      if (c.vt == XLS_VT_BSTR) std::free(c.value.bstrVal);
}

TEST_F(Queries, Formulas) {
  EXPECT_TRUE(XLSIsCellFormula(handle_, 0, 2, 0));
  EXPECT_EQ(Formula(0, 2, 0), "=1+2");
  // Each cell of the shared range gets its own references.
  EXPECT_EQ(Formula(0, 2, 1), "=A2");
  EXPECT_EQ(Formula(0, 3, 1), "=A3");
  EXPECT_EQ(Formula(0, 4, 1), "=A4");
  EXPECT_EQ(Formula(1, 0, 0), "=SUM(A1:A3)");
  EXPECT_FALSE(XLSIsCellFormula(handle_, 0, 0, 0));
  EXPECT_EQ(XLSGetCellFormulaLength(handle_, 0, 0, 0), 0);
  // Without a formula the buffer does not even get a closing NUL, unlike the buffer of an empty
  // cell's text.
  char untouched[4] = "abc";
  char* p = untouched;
  XLSGetCellFormula(handle_, 0, 0, 0, 3, &p);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_FALSE(XLSIsCellFormula(handle_, 0, 70000, 0));
  EXPECT_FALSE(XLSIsCellFormula(handle_, 1, 2, 0));  // no phantom of the off-grid entry

  // Walking the formula cells gives the same cells in row order.
  const std::vector<std::pair<int32_t, int32_t>> expected[2] = {{{2, 0}, {2, 1}, {3, 1}, {4, 1}},
                                                                 {{0, 0}}};
  // B4 has two entries but is met once, and the off-grid entry does not turn up in either sheet.
  for (int32_t sheet = 0; sheet < 2; ++sheet) {
    std::vector<std::pair<int32_t, int32_t>> walked;
    // Each step moves the column past the cell just found. The limit of 10 ends a walk that would
    // not stop by itself.
    int32_t r = 0, c = 0;
    while (XLSNextFormulaCell(handle_, sheet, &r, &c) == 1 && walked.size() < 10) walked.emplace_back(r, c++);
    EXPECT_EQ(walked, expected[sheet]) << sheet;
  }
}

TEST_F(Queries, NamesAndSummary) {
  ASSERT_EQ(XLSGetNamedRangeCount(handle_), 1);
  int32_t nl = -1, vl = -1;
  XLSGetNamedRangeLength(handle_, 0, &nl, &vl);
  EXPECT_EQ(nl, 5);
  // The leading '=' counts too: "=Data!$A$1" has 10 characters.
  EXPECT_EQ(vl, 10);
  char name[16], value[16];
  char *np = name, *vp = value;
  XLSGetNamedRangeInfo(handle_, 0, &np, 15, &vp, 15);
  EXPECT_STREQ(name, "Total");
  EXPECT_STREQ(value, "=Data!$A$1");
  uint16_t wname[16], wvalue[16];
  uint16_t *wnp = wname, *wvp = wvalue;
  XLSGetNamedRangeInfo_W(handle_, 0, &wnp, 3, &wvp, 15);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wname)), u"Tot");
  XLSGetNamedRangeLength(handle_, 1, &nl, &vl);
  EXPECT_EQ(nl, 0);
  EXPECT_EQ(vl, 0);
  XLSGetNamedRangeInfo(handle_, 1, &np, 15, &vp, 15);
  // An index past the last name empties the buffer, so the "Total" from the call before does not
  // stay behind.
  EXPECT_STREQ(name, "");

  int32_t n = XLSGetSummaryInformationLength(handle_);
  std::vector<char> text(static_cast<size_t>(n) + 1);
  char* tp = text.data();
  XLSGetSummaryInformation(handle_, &tp, n);
  std::string s(text.data());
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // text begins. Properties that were not set still appear with their label.
  EXPECT_EQ(s.rfind("AppName:\r\nTitle:Report\r\nSubject:\r\n", 0), 0u);
  EXPECT_NE(s.find("CharCount2:0\r\n"), std::string::npos);
}

}  // namespace

// ---- formulas and names of real workbooks, end to end ----------------------------

#include "platform/CodePage.h"
#include "tests/support/Fixtures.h"

namespace {

// Asks for the length, fetches the text and returns it without the closing NUL.
std::u16string WideFormula(XLSHandle h, int32_t sheet, int32_t row, int32_t col) {
  const int32_t length = XLSGetCellFormulaLengthW(h, sheet, row, col);
  std::vector<uint16_t> text(static_cast<size_t>(length) + 1, 0);
  uint16_t* p = text.data();
  XLSGetCellFormulaW(h, sheet, row, col, length, &p);
  return std::u16string(text.begin(), text.begin() + length);
}

// The parameter is the file name of a fixture. Its manifest has the same name with ".json" added.
class XLSFormulaFixture : public ::testing::TestWithParam<const char*> {};

// Every formula and defined name of the manifest reads as its writer wrote
// it, through the wide exports; the 8-bit export is its narrow form.
TEST_P(XLSFormulaFixture, ReadsAsWritten) {
  using namespace tabulon::test;
  const std::string file = GetParam();
  const Json manifest = ReadManifest(FixturePath(file + ".json"));
  const std::u16string path = Utf8ToUtf16(FixturePath(file));
  XLSHandle h = XLSOpenFileW(reinterpret_cast<const uint16_t*>(path.c_str()));
  ASSERT_NE(h, nullptr);
  const auto& sheets = manifest["sheets"].a;
  for (size_t si = 0; si < sheets.size(); ++si) {
    for (const Json& f : sheets[si]["formulas"].a) {
      const std::string& ref = f["ref"].s;
      // Splits a reference such as "AB12". The letters are a base-26 number with A as 1, so A
      // gives 1 and B then gives 1 * 26 + 2 = 28. The calls count from 0, so the cell is column
      // 27, row 11.
      size_t letters = 0;
      int32_t col = 0;
      while (letters < ref.size() && ref[letters] >= 'A' && ref[letters] <= 'Z')
        col = col * 26 + (ref[letters++] - 'A' + 1);
      const int32_t row = std::stoi(ref.substr(letters)) - 1;
      const int32_t sheet = static_cast<int32_t>(si);
      // The manifest leaves out the leading '=', which the exports return.
      const std::u16string expected = u"=" + Utf8ToUtf16(f["formula"].s);
      EXPECT_EQ(Utf16ToUtf8(WideFormula(h, sheet, row, col - 1)), Utf16ToUtf8(expected))
          << file << " " << ref;
      const int32_t length = XLSGetCellFormulaLength(h, sheet, row, col - 1);
      std::string narrow(static_cast<size_t>(length) + 1, '\0');
      char* p = narrow.data();
      XLSGetCellFormula(h, sheet, row, col - 1, length, &p);
      // Going through c_str leaves out the spare NUL at the end of the buffer, which would make
      // the two strings differ in length.
      EXPECT_EQ(narrow.c_str(), WideToAnsi(expected)) << file << " " << ref;
    }
  }
  // Manifests list the names their writer was asked for; writers may add
  // built-in ones.
  std::vector<std::pair<std::string, std::string>> stored;
  for (int32_t i = 0; i < XLSGetNamedRangeCount(h); ++i) {
    int32_t nameLength = 0, valueLength = 0;
    XLSGetNamedRangeLength(h, i, &nameLength, &valueLength);
    std::vector<uint16_t> name(static_cast<size_t>(nameLength) + 1);
    std::vector<uint16_t> value(static_cast<size_t>(valueLength) + 1);
    uint16_t* np = name.data();
    uint16_t* vp = value.data();
    XLSGetNamedRangeInfo_W(h, i, &np, nameLength, &vp, valueLength);
    stored.emplace_back(Utf16ToUtf8(std::u16string(name.begin(), name.end() - 1)),
                        Utf16ToUtf8(std::u16string(value.begin(), value.end() - 1)));
  }
  for (const Json& name : manifest["names"].a) {
    const auto at = std::find_if(stored.begin(), stored.end(),
                                 [&](const auto& n) { return n.first == name["name"].s; });
    // Has to stop the test here, because the next line reads through the iterator.
    ASSERT_NE(at, stored.end()) << file << " " << name["name"].s;
    EXPECT_EQ(at->second, "=" + name["refers_to"].s) << file << " " << name["name"].s;
  }
  XLSCloseFile(h);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XLSFormulaFixture,
                         ::testing::Values("biff5-gnumeric.xls", "biff8-lo-formulas.xls",
                                           "biff8-lo-basic.xls", "biff8-xlwt-basic.xls",
                                           "biff8-sheetjs-basic.xls", "biff8-gnumeric-dsf.xls"),
                         [](const auto& info) {
                           // A test name may hold only letters, digits and underscores, so
                           // "biff5-gnumeric.xls" becomes "biff5_gnumeric_xls".
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace

// ---- styles and layout of binary workbooks, through the C interface --------

namespace {

// Number formats and fonts of a SheetJS workbook, and its layout.
TEST(XLSBinaryWorkbook, CellAttributesAndLayout) {
  XLSHandle h = XLSOpenFile(tabulon::test::FixturePath("xlsb-sheetjs.xlsb").c_str());
  ASSERT_NE(h, nullptr);
  struct Case {
    int32_t row, col;
    const char* format;
  } cases[] = {{0, 0, "General"}, {1, 2, "yyyy-mm-dd"}, {2, 2, "yyyy-mm-dd hh:mm:ss"},
               {1, 4, "0%"},      {2, 4, "0.00%"},      {3, 4, "#,##0.00"}};
  for (const Case& c : cases) {
    // Each output starts from a value that is not expected in any case, so one the call fails to
    // write is noticed.
    char format[32] = "-", font[32] = "-";
    char *fp = format, *np = font;
    uint8_t style = 9, horizontal = 9, vertical = 9;
    int32_t size = -1, color = -1, fill = -1;
    XLSGetCellAttr(h, 0, c.row, c.col, &fp, 31, &np, 31, &style, &size, &color, &fill, &horizontal, &vertical);
    const std::string at = std::to_string(c.row) + "," + std::to_string(c.col);
    EXPECT_STREQ(format, c.format) << at;
    EXPECT_STREQ(font, "Calibri") << at;
    EXPECT_EQ(style, 0) << at;
    EXPECT_EQ(size, 12) << at;
    EXPECT_EQ(color, 0) << at;
    EXPECT_EQ(fill, 0xFFFFFF) << at;
    EXPECT_EQ(horizontal, 0) << at;
    EXPECT_EQ(vertical, 0) << at;
  }
  EXPECT_EQ(XLSGetColumnWidth(h, 0, 0), 7893);
  EXPECT_EQ(XLSGetColumnWidth(h, 0, 1), 0);
  EXPECT_EQ(XLSGetRowHeight(h, 0, 7), 1080);
  XLSCloseFile(h);
}

// Formula entries scattered over three sheets: own cells, shared ranges
// small and tall, overlapping ones, duplicates, ranges partly off the grid
// or turned around. Each entry's text names it, so every cell shows which
// entry the lookup chose; it must be the first in the list that covers the
// cell, and the walk must meet the covered cells in row order.
class TScatteredFormulas : public TCustomMSExcel {
 public:
  // The seed alone decides which entries Build makes, so a failing seed can be run again with the
  // same entries.
  explicit TScatteredFormulas(uint32_t seed) : seed_(seed) {}
  void Build() {
    PrepareLoad();
    Version = evExcel8;
    bool skip = false;
    const std::u16string names[] = {u"S1", u"S2", u"S3"};
    for (int s = 0; s < 3; ++s) OnSheet(*this, names[s], s, skip);
    std::mt19937 rng(seed_);
    // Both ends are included, so pick(0, 2) can give each of the three sheets.
    auto pick = [&rng](int32_t from, int32_t to) {
      return std::uniform_int_distribution<int32_t>(from, to)(rng);
    };
    for (int i = 0; i < 400; ++i) {
      TXLSSharedFormula f;
      f.Sheet = pick(0, 2);
      f.FirstRow = pick(0, 1900);
      f.FirstColumn = pick(0, 14);
      f.LastRow = f.FirstRow;
      f.LastColumn = f.FirstColumn;
      // The draw from 0 to 9 sets how often each shape comes up: four in ten are single cells,
      // three are shared ranges, and tall, off-grid and turned-around ranges get one each.
      switch (pick(0, 9)) {
        case 0: case 1: case 2: case 3: break;  // its own cell
        case 4: case 5: case 6:                 // a shared range, at most 255 cells
          f.LastRow += pick(0, 254);
          f.LastColumn += pick(0, 1);
          break;
        case 7:  // tall: an array formula over many bands
          f.LastRow += pick(300, 1500);
          break;
        case 8:  // from before the grid's first row and column
          // The last column keeps the column drawn at first, so the range runs from before column
          // 0 into the grid, and only the part on the grid can be found.
          f.FirstRow = -pick(1, 50);
          f.FirstColumn = -pick(1, 3);
          f.LastRow = pick(0, 600);
          break;
        default:  // turned around
          // The last row now lies above the first, so the entry covers no cell, and neither the
          // lookup nor the walk may give it.
          f.LastRow = f.FirstRow - pick(1, 5);
          break;
      }
      // Worked out only once the shape is final, because a shared range whose two draws are both 0
      // ends up as a single cell.
      f.OwnCell = f.FirstRow == f.LastRow && f.FirstColumn == f.LastColumn;
      f.FormulaText = std::string("=").append(std::to_string(i));
      Formulas.push_back(f);
    }
  }

 private:
  uint32_t seed_;
};

TEST(FormulaLookup, ChoosesTheFirstCoveringEntryAndWalksInRowOrder) {
  // Ranges on the grid end at column 14 + 1 = 15, so 17 columns take in every one with a free
  // column after it. Tall ranges can reach below row 2200, which is why the walk below stops at
  // the same row as the grid.
  constexpr int32_t kRows = 2200, kCols = 17;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto built = std::make_unique<TScatteredFormulas>(seed);
    built->Build();
    // A copy, since the workbook is handed over on the next line. It keeps the order of the list,
    // on which the expected entry depends.
    const std::vector<TXLSSharedFormula> entries = built->Formulas;
    XLSHandle h = AdoptWorkbook(std::move(built));
    ASSERT_NE(h, nullptr);
    for (int32_t s = 0; s < 3; ++s) {
      std::vector<std::pair<int32_t, int32_t>> covered;
      for (int32_t r = 0; r < kRows; ++r) {
        for (int32_t c = 0; c < kCols; ++c) {
          // Goes through the whole list in order and stops at the first entry that covers the
          // cell, which is the rule itself without any index. A result of -1 means that no entry
          // covers it.
          int expected = -1;
          for (size_t i = 0; i < entries.size() && expected < 0; ++i) {
            const TXLSSharedFormula& f = entries[i];
            if (f.Sheet == s && f.FirstRow <= r && r <= f.LastRow && f.FirstColumn <= c &&
                c <= f.LastColumn)
              expected = static_cast<int>(i);
          }
          // The loops go row by row, so this list is already in the order the walk must follow.
          if (expected >= 0) covered.emplace_back(r, c);
          ASSERT_EQ(XLSIsCellFormula(h, s, r, c), expected >= 0 ? 1 : 0)
              << "sheet " << s << " row " << r << " col " << c;
          if (expected < 0) continue;
          std::vector<char> text(16, 0);
          char* p = text.data();
          // The longest text is "=399", so 15 characters hold any of them.
          XLSGetCellFormula(h, s, r, c, 15, &p);
          ASSERT_EQ(std::string(text.data()), "=" + std::to_string(expected))
              << "sheet " << s << " row " << r << " col " << c;
        }
      }
      std::vector<std::pair<int32_t, int32_t>> walked;
      int32_t r = 0, c = 0;
      while (XLSNextFormulaCell(h, s, &r, &c) == 1 && r < kRows) {
        // Cells are kept only within the compared columns, so that both lists describe the same
        // part of the grid.
        if (c < kCols) walked.emplace_back(r, c);
        ++c;
      }
      EXPECT_EQ(walked, covered) << "sheet " << s;
    }
    XLSCloseFile(h);
  }
}

}  // namespace
