/*
 * Checks the text helpers: UTF-8 decoding, entity replacement, spreadsheet column names and the
 * bounds rules of TWideStrings. The first two run tables of input and expected output, with
 * entities decoded in place. The list test is one sequence in which each check depends on the
 * edits before it.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "model/TextUtils.h"

using namespace tabulon;

namespace {

TEST(Utf8Decode, DecodesAndRejects) {
  const struct {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC3", u""},
      {"A\xC3" "A", u""},
      {"\xE2\x82", u""},
  };
  // Malformed input yields an empty result for the whole string, not just for the bad part:
  // "A\xC3" "A" loses both letters.
  for (const auto& c : cases) EXPECT_EQ(Utf8Decode(c.in), c.out) << c.in;
}

TEST(Entities, NamedAndNumericReferences) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"a&nbsp;b", u"ab"},
      {u"&ampersand", u"&ersand"},
      {u"&AMP;", u"&AMP;"},
      {u"&lt;b&gt;", u"<b>"},
      {u"&#65;&#x42;", u"AB"},
      {u"&#65535;", u"&#65535;"},
      {u"&#abc;", u"&#abc;"},
      {u"&amp;#65;", u"A"},
      {u"&#99999999999;x", u"&#99999999999;x"},
      {u"&deg;&car&ret", u"\u00B0\n\r"},
  };
  for (const auto& c : cases) {
    std::u16string t = c.in;
    DecodeEntities(t);
    EXPECT_EQ(t, c.out);
  }
  std::u16string t = u"&amp;amp;";
  // The result is scanned again after a replacement: "&amp;amp;" becomes "&amp;" and then "&".
  ReplaceEntity(u"&amp", u"&", t);
  EXPECT_EQ(t, u"&");
}

TEST(Columns, NamesAndIndexes) {
  EXPECT_EQ(ColumnIndexFromName("a", 10), 0);
  EXPECT_EQ(ColumnIndexFromName("K", 10), -1);
  EXPECT_EQ(ColumnIndexFromName("A1", 100), -1);
  EXPECT_EQ(ColumnIndexFromName("", 100), -1);
  EXPECT_EQ(ColumnIndexFromName("IV", 256), 255);
  EXPECT_EQ(ColumnIndexFromName("ZZZZZZZZZZZZ", 1000), -1);
  EXPECT_EQ(ColumnNameFromNumber(1), "A");
  EXPECT_EQ(ColumnNameFromNumber(26), "Z");
  EXPECT_EQ(ColumnNameFromNumber(27), "AA");
  EXPECT_EQ(ColumnNameFromNumber(256), "IV");
  EXPECT_EQ(ColumnNameFromNumber(0), "");
  TStringList list;
  FillColumnNames(3, "", list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], (std::pair<std::string, int32_t>("C", 3)));
  // The call replaces the list's contents. The empty name and Z, which lies beyond 3 columns, stay
  // as entries with -1, and the trailing semicolon adds none.
  FillColumnNames(3, "B;;Z;", list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].second, 1);
  EXPECT_EQ(list[1].second, -1);
  EXPECT_EQ(list[2].second, -1);
}

TEST(TWideStrings, BoundsAndObjects) {
  TWideStrings list;
  list.AddObject(u"a", 1);
  list.Add(u"b");
  // Put at an index equal to the count appends; one further on throws.
  list.Put(2, u"c");
  EXPECT_THROW(list.Put(4, u"x"), EListError);
  list.SetString(0, u"z");
  EXPECT_EQ(list.Get(0), u"z");
  EXPECT_EQ(list.GetObject(0), 1);
  EXPECT_EQ(list.Count(), 3);
  list.Delete(0);
  EXPECT_EQ(list.Get(0), u"b");
  EXPECT_EQ(list.Get(1), u"c");
  EXPECT_EQ(list.Get(7), u"");
  EXPECT_EQ(list.GetObject(-1), 0);
  EXPECT_THROW(list.PutObject(5, 1), EListError);
  try {
    list.Delete(9);
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "WideStrings index out of bounds");
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
