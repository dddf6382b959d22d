#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/XmlReader.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace tabulon {
namespace {

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TQZXMLItem& Child(TQZXMLItem& item, size_t index) {
  EXPECT_LT(index, item.Items.size()) << item.Name;
  return *item.Items.at(index);
}

// Names of the tree in pre-order, children in brackets.
std::string Shape(const TQZXMLItem& item) {
  std::string out = item.Name;
  if (item.Items.empty()) return out;
  out += "[";
  for (size_t i = 0; i < item.Items.size(); ++i) {
    if (i > 0) out += ' ';
    out += Shape(*item.Items[i]);
  }
  return out + "]";
}

TEST(XmlReaderTest, DeclarationBecomesTheRootAndTagsAreReported) {
  TQZXMLEngine engine;
  std::vector<std::string> opened, closed;
  engine.OnTag = [&](TQZXMLEngine&, TQZXMLItem& parent, std::string_view name, std::string_view, std::string_view,
                     bool&) { opened.push_back(parent.Name + ">" + std::string(name)); };
  engine.OnAfterTag = [&](TQZXMLEngine&, TQZXMLItem*& node, bool&) { closed.push_back(node->Name); };
  engine.LoadFromBuffer(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sheet><c r="A1" t="s"/><v>12</v><!-- note --></sheet>)");
  TQZXMLItem& root = engine.RootItem();
  EXPECT_EQ(root.Name, "?xml");
  EXPECT_EQ(root.Level, 0);
  EXPECT_EQ(Shape(root), "?xml[version encoding standalone sheet[c v !--]]");
  EXPECT_EQ(engine.GetAttributeValue(*root.Attribute("standalone")), u"yes");
  TQZXMLItem& sheet = Child(root, 3);
  EXPECT_EQ(sheet.Level, 1);
  EXPECT_EQ(sheet.Items[0]->Attributes, " r=\"A1\" t=\"s\"");
  EXPECT_EQ(sheet.Items[1]->Value, u"12");
  EXPECT_EQ(sheet.Items[2]->Kind, xkComment);
  EXPECT_EQ(sheet.Items[2]->Value, u"!-- note --");
  EXPECT_EQ(opened, (std::vector<std::string>{"?xml>sheet", "sheet>c", "sheet>v", "sheet>!--"}));
  EXPECT_EQ(closed, (std::vector<std::string>{"c", "v", "sheet"}));
}

// Runs keep their blanks; blank runs between elements are dropped; runs
// of an element and the runs after its children's end tags are joined.
TEST(XmlReaderTest, TextRuns) {
  struct Case {
    const char* xml;
    const char* path;  // child indexes from the root
    std::u16string value;
  } cases[] = {
      {"<si>\n  <t> total </t>\n</si>", "0", u" total "},
      {"<si>\n  <t> total </t>\n</si>", "", u""},
      {"<p>one<b>two</b>three</p>", "", u"onethree"},
      {"<p>one<b>two</b>three</p>", "0", u"two"},
      {"<p>one <b>two</b> three</p>", "", u"one  three"},
      {"<v>a &amp; b</v>", "", u"a &amp; b"},
      {"<t><![CDATA[a<b>& ]]></t>", "0", u"a<b>& "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    TQZXMLEngine engine;
    engine.LoadFromBuffer(c.xml);
    TQZXMLItem* item = &engine.RootItem();
    for (const char* p = c.path; *p; ++p) item = &Child(*item, static_cast<size_t>(*p - '0'));
    EXPECT_EQ(item->Value, c.value);
  }
}

TEST(XmlReaderTest, AttributeValues) {
  struct Case {
    const char* attributes;
    const char* name;
    std::u16string value;
  } cases[] = {
      {R"(formatCode="# ??/??" x="1")", "formatCode", u"# ?\?/?\?"},
      {R"(formatCode="0.00 " )", "formatCode", u"0.00 "},
      {R"(a='it is = "so"' b="2")", "a", u"it is = \"so\""},
      {R"(a='it is = "so"' b="2")", "b", u"2"},
      {R"(v="&amp;#233;")", "v", u"&#233;"},
      {R"(v="&#233;&lt;&gt;&quot;")", "v", u"\u00E9<>\""},
      {R"(v = "spaced")", "v", u"spaced"},
      {R"(v=bare w="x")", "v", u"bare"},
      {R"(v="unclosed)", "v", u"unclosed/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    TQZXMLEngine engine;
    engine.AttributesAutoProcess = true;
    engine.LoadFromBuffer(std::string("<x ") + c.attributes + "/>");
    const TQZXMLItem* attribute = engine.RootItem().Attribute(c.name);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(engine.GetAttributeValue(*attribute), c.value);
  }
  // A '>' or '/' inside quotes does not end the tag.
  TQZXMLEngine engine;
  engine.LoadFromBuffer(R"(<a><numFmt formatCode="[>=100]0/0" id="5"/><b/></a>)");
  EXPECT_EQ(Shape(engine.RootItem()), "a[numFmt b]");
  engine.ParseAttributes(Child(engine.RootItem(), 0));
  EXPECT_EQ(engine.GetAttributeValue(*Child(engine.RootItem(), 0).Attribute("formatCode")), u"[>=100]0/0");
}

TEST(XmlReaderTest, Encodings) {
  const std::u16string text = u"Zelen\u00FD \u0416 \u6771 \u20AC";
  auto utf16 = [&](bool bigEndian) {
    std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><t>" + text + u"</t>";
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : doc) {
      char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
  };
  struct Case {
    const char* what;
    std::string document;
    std::u16string value;
  } cases[] = {
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><t>" + Utf8(text) + "</t>", text},
      {"byte-order mark beats the declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>" + Utf8(text) + "</t>", text},
      {"UTF-16 little endian", utf16(false), text},
      {"UTF-16 big endian", utf16(true), text},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>\x80 \xE9</t>", u"\u20AC \u00E9"},
      {"unknown encoding widened", "<?xml version=\"1.0\" encoding=\"x-mac\"?><t>\xE9</t>", u"\u00E9"},
      {"undeclared stays bytes", "<t>\xC3\xA9</t>", u"\u00C3\u00A9"},
      {"BB EF is ordinary bytes", "\xBB\xEF<t>x</t>", u"x"},
      {"final ESC dropped", "<t>x</t>\x1B", u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQZXMLEngine engine;
    TMemoryStream stream(c.document.data(), c.document.size());
    engine.LoadFromStream(stream);
    TQZXMLItem* t = engine.FindItem(nullptr, "T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Value, c.value);
  }
  TQZXMLEngine empty;
  TMemoryStream nothing;
  empty.LoadFromStream(nothing);
  EXPECT_TRUE(empty.RootItem().Items.empty());
}

// The worksheet pattern: cells handled in OnTag and declined, rows freed
// when they close.
TEST(XmlReaderTest, DecliningAndFreeing) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><dimension ref=\"A1:B2\"><!-- <x> --><x><y/></x><?pi <z>?></dimension>"
      "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t> a </t></is></c></row>"
      "<row r=\"2\"><!-- <c> inside a comment --><c r=\"A2\"><v>2</v></c><c r=\"B2\"/></row>"
      "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells><after/></worksheet>";
  TQZXMLEngine engine;
  std::vector<std::u16string> values;
  int tags = 0, rows = 0;
  engine.OnTag = [&](TQZXMLEngine& sender, TQZXMLItem& parent, std::string_view name, std::string_view value,
                     std::string_view, bool& accept) {
    ++tags;
    if (name == "v" || name == "t") values.push_back(sender.DecodeText(value));
    accept = name == "worksheet" || name == "sheetData" || name == "row" || name == "c" || name == "is" ||
             name == "after";
    (void)parent;
  };
  engine.OnAfterTag = [&](TQZXMLEngine&, TQZXMLItem*& node, bool&) {
    if (node->Name == "row") {
      ++rows;
      node->Parent->RemoveChild(node);
    }
  };
  engine.LoadFromBuffer(xml);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"1", u" a ", u"2"}));
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(Shape(engine.RootItem()), "?xml[version encoding worksheet[sheetData after]]");
  EXPECT_EQ(tags, 16);
}

// A declined element is skipped whatever its content and wherever its end
// falls among the blocks the skip classifies at once: the element after it
// is always found, under the right parent.
TEST(XmlReaderTest, DeclinedSubtreesOfAnyShapeEndWhereTheyEnd) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::function<void(std::string&, int)> content = [&](std::string& out, int depth) {
    const int parts = pick(6);
    for (int i = 0; i < parts; ++i) {
      switch (pick(depth > 6 ? 3 : 6)) {
        case 0: out += std::string(static_cast<size_t>(pick(40)), 'x'); break;
        case 1: out += "<e a=\"1\"/>"; break;
        case 2: out += pick(2) ? "<!-- </skip> <b> -->" : "<![CDATA[ </skip> <b> ]]>"; break;
        default:
          out += "<n>";
          content(out, depth + 1);
          out += "</n>";
      }
    }
  };
  for (int round = 0; round < 400; ++round) {
    std::string document = "<r>" + std::string(static_cast<size_t>(pick(70)), ' ') + "<skip>";
    content(document, 0);
    document += "</skip><after/></r>";
    TQZXMLEngine engine;
    std::string seen;
    engine.OnTag = [&](TQZXMLEngine&, TQZXMLItem& parent, std::string_view name, std::string_view,
                       std::string_view, bool& accept) {
      accept = name != "skip";
      if (name == "after") seen = parent.Name;
    };
    engine.Parse(document);
    ASSERT_EQ(seen, "r") << document;
  }
}

TEST(XmlReaderTest, CancelStopsTheParse) {
  TQZXMLEngine engine;
  engine.OnAfterTag = [](TQZXMLEngine&, TQZXMLItem*& node, bool& cancel) { cancel = node->Name == "b"; };
  engine.LoadFromBuffer("<a><b/><c/></a>");
  EXPECT_EQ(Shape(engine.RootItem()), "a[b]");
}

TEST(XmlReaderTest, FindItemSearchesInPreOrderWithoutCase) {
  TQZXMLEngine engine;
  engine.LoadFromBuffer("<a><b><Name>1</Name></b><name>2</name></a>");
  TQZXMLItem* found = engine.FindItem(nullptr, "NAME");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Value, u"1");
  EXPECT_EQ(engine.FindItem(&Child(engine.RootItem(), 1), "name")->Value, u"2");
  EXPECT_EQ(engine.FindItem(nullptr, "missing"), nullptr);
}

TEST(XmlReaderTest, EntitiesAreDecodedOnce) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"&amp;#233;", u"&#233;"}, {u"&amp;amp;", u"&amp;"}, {u"&amp#233;", u"&#233;"},
      {u"a&lt;b&gt;c", u"a<b>c"}, {u"&#x41;&#66;", u"AB"},    {u"& &unknown; &", u"& &unknown; &"},
  };
  for (const Case& c : cases) {
    std::u16string text = c.in;
    DecodeEntitiesOnce(text);
    EXPECT_EQ(text, c.out);
  }
}

TEST(XmlReaderTest, HostileDocumentsEndInATree) {
  // Deep nesting, built and freed without recursion.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  {
    TQZXMLEngine engine;
    engine.LoadFromBuffer(deep);
    EXPECT_EQ(engine.FindItem(nullptr, "b"), nullptr);
  }
  {
    TQZXMLEngine engine;
    engine.OnTag = [](TQZXMLEngine&, TQZXMLItem& parent, std::string_view, std::string_view, std::string_view,
                      bool& accept) { accept = parent.Level < 2; };
    engine.LoadFromBuffer("<r>" + deep + "<late/>");
    EXPECT_EQ(Shape(engine.RootItem()), "r[a[a]]");
  }
  // Entity definitions are not expanded: the text stays as written.
  TQZXMLEngine laughs;
  laughs.LoadFromBuffer(
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
      "<lolz>&lol2;</lolz>");
  TQZXMLItem* lolz = laughs.FindItem(nullptr, "lolz");
  ASSERT_NE(lolz, nullptr);
  EXPECT_EQ(lolz->Value, u"&lol2;");
  // Scraps of markup: any tree, no stray reads (checked by the sanitizers).
  std::mt19937 random(3);
  const std::string pieces[] = {"<", ">", "/", "/>", "</", "<a", "<!--", "-->", "<![CDATA[", "]]>", "\"", "'",
                                "=", " ", "x", "<?xml encoding=\"utf-8\"?>", "\xC3", "&amp;", "\x1B", std::string(1, '\0')};
  for (int round = 0; round < 2000; ++round) {
    std::string doc;
    for (int n = random() % 40; n > 0; --n) doc += pieces[random() % std::size(pieces)];
    TQZXMLEngine engine;
    engine.AttributesAutoProcess = round % 2 == 0;
    engine.OnTag = [&](TQZXMLEngine&, TQZXMLItem&, std::string_view, std::string_view, std::string_view,
                       bool& accept) { accept = random() % 3 != 0; };
    engine.LoadFromBuffer(doc);
  }
}

}  // namespace
}  // namespace tabulon

namespace tabulon {
namespace {

// The worksheet route reads stored and deflated members alike.
TEST(XmlReaderTest, LoadFromMemberScansTheInflatedPart) {
  for (const char* name : {"zip-stored-sheet-comment.xlsx", "xlsx-lo-basic.xlsx"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(TABULON_FIXTURES_DIR) + "/" + name;
    TFileStream file(path);
    TZipArchive zip;
    zip.LoadFromStream(file);
    TQZXMLEngine engine;
    engine.LoadFromMember(zip, zip.IndexOf("xl/worksheets/sheet1.xml"));
    EXPECT_NE(engine.FindItem(nullptr, "sheetData"), nullptr);
    EXPECT_TRUE(engine.Utf8());
    EXPECT_THROW(engine.LoadFromMember(zip, -1), EQZIException);
  }
}

}  // namespace
}  // namespace tabulon
