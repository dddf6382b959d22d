#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "codecs/SummaryInformation.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace tabulon {
namespace {

using Info = TQZISummaryInformation;

// 2020-03-04 as a day count, and 05:06:07 / 05:06:06 as fractions of a day.
constexpr double kMarch4 = 43894;
constexpr double kTime050607 = (5 * 3600 + 6 * 60 + 7) / 86400.0;
constexpr double kTime050606 = (5 * 3600 + 6 * 60 + 6) / 86400.0;
// 2020-03-04T05:06:07Z as a file time.
constexpr uint64_t kFileTime20200304 = 132277719670000000ull;

class UtcZone {
 public:
  UtcZone() { SetZone("UTC"); }
  ~UtcZone() { SetZone("UTC"); }
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
};

// What a property is expected to land in: exactly one field set.
struct Target {
  std::string Info::*text = nullptr;
  int32_t Info::*integer = nullptr;
  double Info::*date = nullptr;
};

void ExpectOnlyTargetSet(const Info& actual, const Target& target, const std::string& what) {
  Info expected;
  if (target.text) expected.*target.text = "text";
  if (target.integer) expected.*target.integer = 7;
  if (target.date) expected.*target.date = kMarch4;
  EXPECT_TRUE(actual == expected) << what;
}

TEST(SummaryInformation, SetPropertyMapsIdsOfBothSets) {
  struct Case {
    int id;
    bool documentSet;
    Target target;
  };
  const Case cases[] = {
      {2, false, {&Info::Title}},           {3, false, {&Info::Subject}},
      {4, false, {&Info::Author}},          {5, false, {&Info::Keywords}},
      {6, false, {&Info::Comments}},        {7, false, {&Info::Template}},
      {8, false, {&Info::LastAuthor}},      {9, false, {&Info::RevNumber}},
      {10, false, {nullptr, &Info::EditTime}},
      {11, false, {nullptr, nullptr, &Info::LastPrinted}},
      {12, false, {nullptr, nullptr, &Info::Created}},
      {13, false, {nullptr, nullptr, &Info::LastSaved}},
      {14, false, {nullptr, &Info::PageCount}},
      {15, false, {nullptr, &Info::WordCount}},
      {16, false, {nullptr, &Info::CharCount}},
      {18, false, {&Info::AppName}},
      {2, true, {&Info::Category}},         {3, true, {&Info::PresentationTarget}},
      {4, true, {nullptr, &Info::ByteCount}},
      {5, true, {nullptr, &Info::LineCount}},
      {6, true, {nullptr, &Info::ParagraphCount}},
      {7, true, {nullptr, &Info::SlideCount}},
      {8, true, {nullptr, &Info::NoteCount}},
      {9, true, {nullptr, &Info::HiddenSlideCount}},
      {10, true, {nullptr, &Info::MMClipCount}},
      {14, true, {&Info::Manager}},         {15, true, {&Info::Company}},
      {17, true, {nullptr, &Info::CharCount2}},
      // Ids without a property in their set change nothing.
      {1, false, {}}, {17, false, {}}, {19, false, {}}, {11, true, {}}, {16, true, {}},
      {18, true, {}}, {-1, true, {}},
  };
  for (const Case& c : cases) {
    Info info;
    Variant value = c.target.integer ? Variant::FromInteger(7)
                    : c.target.date  ? Variant::FromDate(kMarch4)
                                     : Variant::FromAnsi("text");
    info.SetProperty(c.id, value, c.documentSet);
    ExpectOnlyTargetSet(info, c.target,
                        "id " + std::to_string(c.id) + (c.documentSet ? " document" : " summary"));
  }
}

TEST(SummaryInformation, SetPropertyConvertsToThePropertysKind) {
  Info info;
  info.SetProperty(2, Variant::FromInteger(-5), false);
  EXPECT_EQ(info.Title, "-5");
  info.SetProperty(3, Variant::FromWide(u"caf\u00E9"), false);
  EXPECT_EQ(info.Subject, "caf\xE9");
  // An editing time stored as a file time arrives as date 0.
  info.SetProperty(10, Variant::FromDate(0), false);
  EXPECT_EQ(info.EditTime, 0);
  info.SetProperty(14, Variant::FromDouble(2.5), false);
  EXPECT_EQ(info.PageCount, 2);
  info.SetProperty(4, Variant::FromAnsi("123"), true);
  EXPECT_EQ(info.ByteCount, 123);
  info.SetProperty(4, Variant::FromAnsi("12 bytes"), true);
  EXPECT_EQ(info.ByteCount, 0);
  info.SetProperty(5, Variant::FromDouble(1e30), true);
  EXPECT_EQ(info.LineCount, 0);
  info.SetProperty(12, Variant::FromInteger(40000), false);
  EXPECT_EQ(info.Created, 40000);
  info.SetProperty(12, Variant::FromAnsi("2020"), false);
  EXPECT_EQ(info.Created, 0);
}

TEST(SummaryInformation, AssignAndClear) {
  Info source;
  source.Title = "T";
  source.CharCount2 = 9;
  source.LastPrinted = 1.5;
  Info copy;
  copy.Company = "old";
  copy.Assign(source);
  EXPECT_TRUE(copy == source);
  copy.Clear();
  EXPECT_TRUE(copy == Info());
}

TEST(SummaryInformation, SetElementMapsElementNames) {
  struct Case {
    const char* name;
    Target target;
  };
  const Case cases[] = {
      {"Template", {&Info::Template}},
      {"TotalTime", {nullptr, &Info::EditTime}},
      {"Pages", {nullptr, &Info::PageCount}},
      {"Words", {nullptr, &Info::WordCount}},
      {"Characters", {nullptr, &Info::CharCount}},
      {"Application", {&Info::AppName}},
      {"Lines", {nullptr, &Info::LineCount}},
      {"Paragraphs", {nullptr, &Info::ParagraphCount}},
      {"Company", {&Info::Company}},
      {"CharactersWithSpaces", {nullptr, &Info::CharCount2}},
      {"Manager", {&Info::Manager}},
      {"dc:title", {&Info::Title}},
      {"dc:subject", {&Info::Subject}},
      {"dc:creator", {&Info::Author}},
      {"cp:keywords", {&Info::Keywords}},
      {"dc:description", {&Info::Comments}},
      {"cp:lastModifiedBy", {&Info::LastAuthor}},
      {"cp:revision", {&Info::RevNumber}},
      {"cp:category", {&Info::Category}},
      {"dcterms:created", {nullptr, nullptr, &Info::Created}},
      {"dcterms:modified", {nullptr, nullptr, &Info::LastSaved}},
      {"cp:lastPrinted", {nullptr, nullptr, &Info::LastPrinted}},
      // Exact names only.
      {"dc:Title", {}}, {"title", {}}, {"Properties", {}}, {"", {}},
  };
  for (const Case& c : cases) {
    Info info;
    const char* text = c.target.integer ? "7" : c.target.date ? "2020-03-04T00:00:00Z" : "text";
    info.SetElement(c.name, text);
    ExpectOnlyTargetSet(info, c.target, c.name);
  }
}

TEST(SummaryInformation, SetElementValues) {
  Info info;
  info.SetElement("dcterms:created", "2020-03-04T05:06:07Z");
  EXPECT_DOUBLE_EQ(info.Created, kMarch4 + kTime050607);
  info.SetElement("TotalTime", "15");
  EXPECT_EQ(info.EditTime, 15);
  info.SetElement("Pages", "many");
  EXPECT_EQ(info.PageCount, 0);
  info.SetElement("Words", "99999999999");
  EXPECT_EQ(info.WordCount, 0);
  info.SetElement("dc:title", "A &amp; B");
  EXPECT_EQ(info.Title, "A &amp; B");
  EXPECT_THROW(info.SetElement("cp:lastPrinted", "2021-02-30T00:00:00Z"), EConvertError);
}

TEST(SummaryInformation, IsoTextToDate) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"2020-03-04T05:06:07Z", kMarch4 + kTime050607},
      {"2020-03-04T05:06:07", kMarch4 + kTime050607},
      {"2020-03-04T05:06:07.123+02:00", kMarch4 + kTime050607},
      {"2020-03-04", kMarch4},
      {"2020-02-29T00:00:00Z", kMarch4 - 4},
      // Month or day out of range: the time of day alone.
      {"2020-13-04T05:06:07Z", kTime050607},
      {"2020-03-00T05:06:07Z", kTime050607},
      {"xxxx-xx-xxT05:06:07Z", kTime050607},
      {"", 0},
      // Before 1899-12-30 the day counts down and the time up.
      {"1899-12-29T06:00:00", -1.25},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Info::IsoTextToDate(c.text), c.expected) << c.text;

  for (const char* impossible : {"2021-02-29T00:00:00Z", "2020-04-31T00:00:00Z",
                                 "2020-03-04T24:00:00Z", "2020-03-04T23:60:00Z",
                                 "2020-03-04T23:59:60Z", "2020-03-04T-1:00:00Z",
                                 "0000-01-01T00:00:00Z"})
    EXPECT_THROW(Info::IsoTextToDate(impossible), EConvertError) << impossible;
}

TEST(SummaryInformation, FileTimeToDate) {
  UtcZone utc;
  // Seconds are kept to 2-second precision.
  EXPECT_DOUBLE_EQ(Info::FileTimeToDate(kFileTime20200304), kMarch4 + kTime050606);
  EXPECT_DOUBLE_EQ(Info::FileTimeToDate(119600064000000000ull), 29221);  // 1980-01-01
  // Before 1980 (editing-time durations among them), absurd times: 0.
  EXPECT_EQ(Info::FileTimeToDate(119600063990000000ull), 0);
  EXPECT_EQ(Info::FileTimeToDate(36000000000ull), 0);
  EXPECT_EQ(Info::FileTimeToDate(0), 0);
  EXPECT_EQ(Info::FileTimeToDate(~0ull), 0);
  EXPECT_EQ(Info::FileTimeToDate(0x7FFF'FFFF'FFFF'FFFFull), 0);

  // Local time follows the process's zone.
  UtcZone::SetZone("EST5");
  EXPECT_DOUBLE_EQ(Info::FileTimeToDate(kFileTime20200304),
                   kMarch4 + kTime050606 - 5 / 24.0);
}

// Builds a property-set stream: a 48-byte header whose last field points at
// one section holding the given (id, typed value) pairs.
class PropertySetBuilder {
 public:
  PropertySetBuilder& Add(uint32_t id, std::vector<uint8_t> typedValue) {
    properties_.push_back({id, std::move(typedValue)});
    return *this;
  }
  static std::vector<uint8_t> Int32(int32_t v) {
    std::vector<uint8_t> out;
    Put32(out, 3);
    Put32(out, static_cast<uint32_t>(v));
    return out;
  }
  static std::vector<uint8_t> Text(std::string_view bytes) {
    std::vector<uint8_t> out;
    Put32(out, 30);
    Put32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    while (out.size() % 4) out.push_back(0);
    return out;
  }
  static std::vector<uint8_t> WideText(std::u16string_view text) {
    std::vector<uint8_t> out;
    Put32(out, 31);
    Put32(out, static_cast<uint32_t>(text.size()));
    for (char16_t c : text) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    while (out.size() % 4) out.push_back(0);
    return out;
  }
  static std::vector<uint8_t> FileTime(uint64_t v) {
    std::vector<uint8_t> out;
    Put32(out, 64);
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
    return out;
  }
  static std::vector<uint8_t> Raw(uint32_t type, uint32_t value) {
    std::vector<uint8_t> out;
    Put32(out, type);
    Put32(out, value);
    return out;
  }
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out(44, 0);
    out[0] = 0xFE;
    out[1] = 0xFF;
    Put32(out, 48);
    std::vector<uint8_t> section;
    size_t offset = 8 + 8 * properties_.size();
    std::vector<uint8_t> values;
    Put32(section, 0);  // section size, not consulted
    Put32(section, static_cast<uint32_t>(properties_.size()));
    for (const auto& [id, value] : properties_) {
      Put32(section, id);
      Put32(section, static_cast<uint32_t>(offset + values.size()));
      values.insert(values.end(), value.begin(), value.end());
    }
    section.insert(section.end(), values.begin(), values.end());
    out.insert(out.end(), section.begin(), section.end());
    return out;
  }
  static void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> properties_;
};

Info ReadBytes(const std::vector<uint8_t>& bytes, bool documentSet, uint64_t elementSize) {
  TMemoryStream stream(bytes.data(), bytes.size());
  Info info;
  ReadPropertySetStream(stream, elementSize, info, documentSet);
  return info;
}
Info ReadBytes(const std::vector<uint8_t>& bytes, bool documentSet = false) {
  return ReadBytes(bytes, documentSet, bytes.size());
}

std::vector<uint8_t> SampleSummaryStream() {
  using B = PropertySetBuilder;
  return B()
      .Add(1, B::Raw(2, 1252))  // code page, a VT_I2
      .Add(2, B::Text(std::string("Title\0", 6)))
      .Add(14, B::Int32(3))
      .Add(12, B::FileTime(kFileTime20200304))
      .Add(10, B::FileTime(36000000000ull))  // one hour of editing
      .Add(5, B::Raw(7, 0))                  // VT_DATE: not read
      .Add(18, B::Text(std::string("Calc\0", 5)))
      .Build();
}

TEST(PropertySetStream, ReadsTheThreeValueTypes) {
  UtcZone utc;
  Info info = ReadBytes(SampleSummaryStream());
  EXPECT_EQ(info.Title, "Title");  // the stored NUL ends the text
  EXPECT_EQ(info.PageCount, 3);
  EXPECT_DOUBLE_EQ(info.Created, kMarch4 + kTime050606);
  EXPECT_EQ(info.EditTime, 0);
  EXPECT_EQ(info.Author, "");
  EXPECT_EQ(info.AppName, "Calc");

  using B = PropertySetBuilder;
  Info document = ReadBytes(
      B().Add(15, B::Text(std::string("Acme\0", 5))).Add(4, B::Int32(-2)).Build(), true);
  EXPECT_EQ(document.Company, "Acme");
  EXPECT_EQ(document.ByteCount, -2);
  EXPECT_EQ(document.Author, "");
}

TEST(PropertySetStream, ReadsUtf16TextsNarrowed) {
  using B = PropertySetBuilder;
  Info info = ReadBytes(B().Add(2, B::WideText(std::u16string(u"Caf\u00E9 \u0416\0", 7)))
                            .Add(4, B::WideText(u""))
                            .Add(6, B::Raw(31, 0x7FFFFFFF))  // count past the stream
                            .Build());
  EXPECT_EQ(info.Title, "Caf\xE9 ?");
  EXPECT_EQ(info.Author, "");
  EXPECT_EQ(info.Comments, "");
}

// The code page property, wherever it stands, decides how 8-bit texts read;
// they are narrowed to Windows-1252 like every text.
TEST(PropertySetStream, TextsFollowTheCodePage) {
  using B = PropertySetBuilder;
  const struct {
    uint32_t codePage;
    std::string stored;
    std::string title;
  } cases[] = {
      {65001, std::string("R\xC3\xA9" "capitulatif\0", 15), "R\xE9" "capitulatif"},
      {1251, std::string("\xCC\xE8\xF0 \x80\0", 6), "??? ?"},  // 0x80 is U+0402 there, not the euro
      {1250, std::string("\x8A\xE8\0", 3), "\x8A?"},
      {10000, std::string("\x8E\0", 2), "\xE9"},
      {1252, std::string("\x80\0", 2), "\x80"},
      {932, std::string("\x83\x65\x83\x58\x83\x67\0", 7), "???"},
      {1200, std::string("A\0\xE9\0\0\0", 6), "A\xE9"},
  };
  for (const auto& c : cases) {
    // Before and after the title: the list is read first.
    Info before = ReadBytes(B().Add(1, B::Raw(2, c.codePage)).Add(2, B::Text(c.stored)).Build());
    Info after = ReadBytes(B().Add(2, B::Text(c.stored)).Add(1, B::Raw(2, c.codePage)).Build());
    EXPECT_EQ(before.Title, c.title) << c.codePage;
    EXPECT_EQ(after.Title, c.title) << c.codePage;
  }
}

TEST(PropertySetStream, StopsAtTheElementSize) {
  UtcZone utc;
  std::vector<uint8_t> bytes = SampleSummaryStream();
  // An element size that ends where the Created value starts: the
  // properties before it are read, the rest not.
  const size_t valuesStart = 48 + 8 + 8 * 7;
  Info info = ReadBytes(bytes, false, valuesStart + 8 + 16 + 8);
  EXPECT_EQ(info.Title, "Title");
  EXPECT_EQ(info.PageCount, 3);
  EXPECT_EQ(info.Created, 0);
  EXPECT_EQ(info.AppName, "");
}

TEST(PropertySetStream, EveryTruncationReadsAPrefixSafely) {
  UtcZone utc;
  std::vector<uint8_t> bytes = SampleSummaryStream();
  Info full = ReadBytes(bytes);
  for (size_t length = 0; length <= bytes.size(); ++length) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
    Info info = ReadBytes(cut);
    // Whatever was read is what the whole stream holds.
    if (!info.Title.empty()) {
      EXPECT_EQ(info.Title, full.Title);
    }
    if (info.PageCount) {
      EXPECT_EQ(info.PageCount, full.PageCount);
    }
    if (info.Created) {
      EXPECT_EQ(info.Created, full.Created);
    }
    if (!info.AppName.empty()) {
      EXPECT_EQ(info.AppName, full.AppName);
    }
  }
}

TEST(PropertySetStream, HostileFieldsEndTheReadingQuickly) {
  using B = PropertySetBuilder;
  const size_t firstPair = 48 + 8;
  auto timed = [](const std::vector<uint8_t>& bytes) {
    auto start = std::chrono::steady_clock::now();
    Info info = ReadBytes(bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    return info;
  };

  // A text claiming 4 GB: nothing allocated, nothing stored.
  std::vector<uint8_t> hugeText = B().Add(2, B::Text("abc")).Build();
  B::Set32(hugeText, firstPair + 8 + 4, 0xFFFFFFF0u);
  EXPECT_EQ(timed(hugeText).Title, "");

  // A count of 4 billion with two real pairs.
  std::vector<uint8_t> hugeCount = B().Add(14, B::Int32(5)).Add(15, B::Int32(6)).Build();
  B::Set32(hugeCount, 48 + 4, 0xFFFFFFFFu);
  Info counted = timed(hugeCount);
  EXPECT_EQ(counted.PageCount, 5);
  EXPECT_EQ(counted.WordCount, 6);

  // Section offset past the end, and one whose sum with a value offset wraps
  // around 32 bits.
  std::vector<uint8_t> farSection = B().Add(14, B::Int32(5)).Build();
  B::Set32(farSection, 44, 0xFFFFFFF0u);
  EXPECT_TRUE(timed(farSection) == Info());
  std::vector<uint8_t> wrapping = B().Add(14, B::Int32(5)).Build();
  B::Set32(wrapping, firstPair + 4, 0xFFFFFFD0u + 16);  // 48 + this wraps to 16
  EXPECT_TRUE(timed(wrapping) == Info());

  // A value offset pointing into the pair list reads whatever lies there
  // without leaving the stream.
  std::vector<uint8_t> selfPointing = B().Add(14, B::Int32(5)).Build();
  B::Set32(selfPointing, firstPair + 4, 0);
  timed(selfPointing);

  EXPECT_TRUE(timed({}) == Info());
}

TEST(SummaryText, EmptyInformationGives25Lines) {
  const std::string expected =
      "AppName:\r\nTitle:\r\nSubject:\r\nAuthor:\r\nKeywords:\r\nComments:\r\nTemplate:\r\n"
      "LastAuthor:\r\nRevNumber:\r\nEditTime (min):0\r\nPageCount:0\r\nCharCount:0\r\n"
      "WordCount:0\r\nCategory:\r\nPresentationTarget:\r\nByteCount:0\r\nLineCount:0\r\n"
      "ParagraphCount:0\r\nSlideCount:0\r\nNoteCount:0\r\nHiddenSlideCount:0\r\n"
      "MMClipCount:0\r\nManager:\r\nCompany:\r\nCharCount2:0\r\n";
  EXPECT_EQ(SummaryText(Info()), expected);
}

TEST(SummaryText, ValuesDatesAndNulCharacters) {
  Info info;
  info.Title = std::string("Tit\0le\0", 7);
  info.Created = kMarch4;
  info.LastPrinted = kMarch4 + kTime050607;
  info.CharCount2 = -3;
  std::string text = SummaryText(info);
  EXPECT_NE(text.find("\r\nTitle:Tit le \r\n"), std::string::npos) << text;
  // Midnight shows the date alone; a zero LastSaved has no line at all.
  EXPECT_NE(text.find("\r\nLastAuthor:\r\nCreated:3/4/2020\r\n"
                      "LastPrinted:3/4/2020 5:06:07 AM\r\nRevNumber:\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\nCharCount2:-3\r\n"), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tabulon
