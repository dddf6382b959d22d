// Decoding the code pages that workbooks and property sets name.
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

namespace tabulon {
namespace {

TEST(CodePage, DecodesToUtf16) {
  const struct {
    int codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, "\x80\x81", u"\u20AC\u0081"},
      {1251, "\xC0\xFF", u"\u0410\u044F"},
      {1250, "\x8A", u"\u0160"},
      {874, "\x80", u"\u20AC"},
      {10000, "\x80", u"\u00C4"},
      {32768, "\x80", u"\u00C4"},            // Mac Roman under its BIFF2 to BIFF4 number
      {65001, "a\xE2\x82\xAC", u"a\u20AC"},
      {65001, "a\xFF" "b", u"a\uFFFD" "b"},   // an invalid byte, then decoding goes on
      {932, "\x82\xA0\x83", u"\u3042\uFFFD"},  // a lead byte cut off at the end
      {1200, std::string("A\0\xE9", 3), u"A\uFFFD"},
      {367, "\xE9", u"\u00E9"},             // ASCII, and numbers iconv lacks, read as 1252
      {12345, "\x80", u"\u20AC"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageToWide(c.codePage, c.bytes), c.text) << c.codePage;
}

TEST(CodePage, SingleByteTablesOnlyForSingleByteCodePages) {
  EXPECT_EQ(SingleByteCodePage(1252), kAnsiToUnicode);
  EXPECT_EQ(SingleByteCodePage(0), kAnsiToUnicode);
  ASSERT_NE(SingleByteCodePage(1253), nullptr);
  EXPECT_EQ(SingleByteCodePage(1253)[0xE1], u'\u03B1');
  EXPECT_EQ(SingleByteCodePage(1253), SingleByteCodePage(1253));  // built once
  for (int codePage : {932, 936, 949, 950, 65001, 1200}) EXPECT_EQ(SingleByteCodePage(codePage), nullptr);
  // A long double-byte text crosses the converter's buffer.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "\xA4\xA4";
  EXPECT_EQ(CodePageToWide(950, bytes), std::u16string(3000, u'\u4E2D'));
}

}  // namespace
}  // namespace tabulon
