#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tabulon.h"

namespace {

std::string Fixture(const char* name) { return std::string(TABULON_FIXTURES_DIR "/") + name; }

std::string TempPath(const char* name) {
  return testing::TempDir() + "tabulon_extensions_" + std::to_string(getpid()) + "_" + name;
}

std::string LastError() {
  int32_t n = XLSGetLastErrorLength();
  std::vector<char> buffer(static_cast<size_t>(n) + 1, 'x');
  char* p = buffer.data();
  XLSGetLastError(&p, n);
  return std::string(buffer.data());
}

TEST(LastError, ReasonOfEachFailedOpen) {
  std::string missing = TempPath("missing.xls");
  EXPECT_EQ(XLSOpenFile(missing.c_str()), nullptr);
  EXPECT_EQ(LastError(), "File " + missing + " does not exist.");

  std::string dir = TempPath("dir.xls");
  mkdir(dir.c_str(), 0700);
  EXPECT_EQ(XLSOpenFile(dir.c_str()), nullptr);
  EXPECT_EQ(LastError(), "File " + dir + " is a directory.");
  rmdir(dir.c_str());

  EXPECT_EQ(XLSOpenFile(nullptr), nullptr);
  EXPECT_EQ(LastError(), "File is not defined.");
  EXPECT_EQ(XLSOpenFile(""), nullptr);
  EXPECT_EQ(LastError(), "File is not defined.");

  const uint16_t cyrillic[] = {'/', 't', 'm', 'p', '/', 0x0416, '.', 'x', 'l', 's', 0};
  EXPECT_EQ(XLSOpenFileW(cyrillic), nullptr);
  EXPECT_NE(LastError().find("outside the 8-bit code page"), std::string::npos);

  EXPECT_EQ(XLSOpenFile(Fixture("xls-lo-encrypted.xls").c_str()), nullptr);
  EXPECT_EQ(LastError(), "Unknown encryption for data file.");

  // An empty file and a file of another kind fail with the reader's reason.
  std::string empty = TempPath("empty.xls");
  { std::ofstream(empty).flush(); }
  EXPECT_EQ(XLSOpenFile(empty.c_str()), nullptr);
  EXPECT_FALSE(LastError().empty());
  std::remove(empty.c_str());

  std::string text = TempPath("text.xls");
  { std::ofstream(text) << "name,value\nx,1\n"; }
  EXPECT_EQ(XLSOpenFile(text.c_str()), nullptr);
  EXPECT_FALSE(LastError().empty());
  std::remove(text.c_str());
}

TEST(LastError, SuccessClearsTheReason) {
  EXPECT_EQ(XLSOpenFile(TempPath("missing.xls").c_str()), nullptr);
  EXPECT_FALSE(LastError().empty());
  XLSHandle h = XLSOpenFile(Fixture("biff8-xlwt-basic.xls").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(XLSGetLastErrorLength(), 0);
  EXPECT_EQ(LastError(), "");
  XLSCloseFile(h);
}

TEST(LastError, BufferFollowsTheTextConventions) {
  XLSOpenFile(nullptr);  // "File is not defined."
  char buffer[8] = "xxxxxxx";
  char* p = buffer;
  XLSGetLastError(&p, 4);
  EXPECT_STREQ(buffer, "File");
  XLSGetLastError(nullptr, 4);  // no buffer: nothing happens
  char** none = &p;
  p = nullptr;
  XLSGetLastError(none, 4);
}

TEST(LastError, ConvertersLeaveTheirReason) {
  std::string target = TempPath("out.csv");
  std::string missing = TempPath("missing.xls");
  XLSConvertToCSV(missing.c_str(), target.c_str(), ",", "\"", 0);
  EXPECT_NE(LastError().find("does not exist"), std::string::npos) << LastError();
  XLSConvertToHTML(Fixture("biff8-xlwt-basic.xls").c_str(), target.c_str(), 0);
  EXPECT_EQ(LastError(), "");
  XLSConvertToXML(Fixture("biff8-xlwt-basic.xls").c_str(), nullptr, 0);
  EXPECT_EQ(LastError(), "Target file is not defined.");
  std::remove(target.c_str());
  // The writers too: a target in a folder that does not exist, then success.
  const std::string nowhere = TempPath("no-such-folder/out.xlsx");
  XLSConvertToXLSX(Fixture("biff8-xlwt-basic.xls").c_str(), nowhere.c_str(), 0);
  EXPECT_NE(LastError(), "");
  const std::string wks = TempPath("out.wks");
  XLSConvertToLotus123(Fixture("biff8-xlwt-basic.xls").c_str(), wks.c_str(), 0);
  EXPECT_EQ(LastError(), "");
  std::remove(wks.c_str());
}

TEST(LastError, EachThreadHasItsOwn) {
  EXPECT_EQ(XLSOpenFile(TempPath("missing.xls").c_str()), nullptr);
  std::string other = "unset";
  std::thread([&other] { other = LastError(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_FALSE(LastError().empty());
}

TEST(FreeRangeValues, FreesTheTextsAndEmptiesTheirElements) {
  XLSHandle h = XLSOpenFile(Fixture("biff8-lo-basic.xls").c_str());
  ASSERT_NE(h, nullptr);
  // Rows 1 to 3 into row elements counted from 1; the third row element has
  // no column array and is skipped by both calls.
  XLSVariant cells[2][4] = {};
  XLSSafeArray colArrays[2] = {{0, 4, cells[0]}, {0, 4, cells[1]}};
  XLSVariant rowElements[3] = {};
  for (int r = 0; r < 2; ++r) {
    rowElements[r].vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    rowElements[r].value.parray = &colArrays[r];
  }
  XLSSafeArray rows = {1, 3, rowElements};
  XLSVariant values{};
  values.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
  values.value.parray = &rows;

  XLSGetRangeValues(h, 0, "A2:D4", &values);
  ASSERT_EQ(cells[0][0].vt, XLS_VT_BSTR);  // "abc"
  EXPECT_EQ(cells[0][1].vt, XLS_VT_R8);
  EXPECT_EQ(cells[0][3].vt, XLS_VT_BOOL);
  XLSFreeRangeValues(&values);  // a leak here fails the sanitizer build
  for (auto& row : cells) {
    EXPECT_EQ(row[0].vt, XLS_VT_EMPTY);
    EXPECT_EQ(row[0].value.bstrVal, nullptr);
  }
  EXPECT_EQ(cells[0][1].vt, XLS_VT_R8);
  EXPECT_EQ(cells[0][1].value.dblVal, 42.0);
  EXPECT_EQ(cells[1][3].vt, XLS_VT_BOOL);

  XLSFreeRangeValues(&values);  // nothing left to free
  XLSFreeRangeValues(nullptr);
  XLSVariant scalar{};
  XLSFreeRangeValues(&scalar);
  XLSCloseFile(h);
}

TEST(TakeRangeTexts, PacksTheTextsInElementOrderAndFreesThem) {
  XLSHandle h = XLSOpenFile(Fixture("biff8-lo-basic.xls").c_str());
  ASSERT_NE(h, nullptr);
  XLSVariant cells[2][2] = {};  // A2:B3: "abc" 42 / "Café crème..." 1.5
  XLSSafeArray colArrays[2] = {{0, 2, cells[0]}, {0, 2, cells[1]}};
  XLSVariant rowElements[2] = {};
  for (int r = 0; r < 2; ++r) {
    rowElements[r].vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
    rowElements[r].value.parray = &colArrays[r];
  }
  XLSSafeArray rows = {1, 2, rowElements};
  XLSVariant values{};
  values.vt = XLS_VT_ARRAY | XLS_VT_VARIANT;
  values.value.parray = &rows;
  XLSGetRangeValues(h, 0, "A2:B3", &values);
  ASSERT_EQ(cells[1][0].vt, XLS_VT_BSTR);

  const std::u16string second = u"Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade, \u00c6r\u00f8";
  const int32_t needed = static_cast<int32_t>(3 + 1 + second.size() + 1);
  // Too small, or no buffer: only the count, nothing taken.
  std::vector<uint16_t> buffer(static_cast<size_t>(needed), 0xFFFF);
  uint16_t* p = buffer.data();
  EXPECT_EQ(XLSTakeRangeTexts(&values, &p, needed - 1), needed);
  EXPECT_EQ(XLSTakeRangeTexts(&values, nullptr, 1000), needed);
  EXPECT_EQ(buffer[0], 0xFFFF);
  EXPECT_EQ(cells[0][0].vt, XLS_VT_BSTR);

  EXPECT_EQ(XLSTakeRangeTexts(&values, &p, needed), needed);
  std::u16string packed(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size());
  EXPECT_EQ(packed, u"abc" + std::u16string(1, u'\0') + second + std::u16string(1, u'\0'));
  EXPECT_EQ(cells[0][0].vt, XLS_VT_EMPTY);
  EXPECT_EQ(cells[1][0].vt, XLS_VT_EMPTY);
  EXPECT_EQ(cells[1][1].vt, XLS_VT_R8);
  // Nothing left: no units needed.
  EXPECT_EQ(XLSTakeRangeTexts(&values, &p, needed), 0);
  XLSCloseFile(h);
}

}  // namespace
