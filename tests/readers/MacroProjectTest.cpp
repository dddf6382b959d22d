#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/CompoundFile.h"
#include "readers/MacroProject.h"

namespace tabulon {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Decompress(const Bytes& bytes, size_t maxOutput = kMaxDecompressedSize) {
  return DecompressContainer(bytes.data(), bytes.size(), maxOutput);
}

void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// A plain compressor of the same container format: greedy longest match
// within the chunk, a chunk stored raw when compression does not pay or when
// storeRaw asks for it (then padded to 4096 bytes, as the format has it).
Bytes Compress(const Bytes& input, const std::function<bool(size_t)>& storeRaw = nullptr) {
  Bytes out{0x01};
  for (size_t start = 0, index = 0; start < input.size(); start += 4096, ++index) {
    const size_t end = std::min(start + 4096, input.size());
    Bytes body;
    for (size_t pos = start; pos < end;) {
      const size_t flagAt = body.size();
      body.push_back(0);
      for (int bit = 0; bit < 8 && pos < end; ++bit) {
        const size_t produced = pos - start;
        unsigned offsetBits = 4;
        while ((size_t{1} << offsetBits) < produced) ++offsetBits;
        const size_t maxLength = (0xFFFFu >> offsetBits) + 3;
        size_t bestLength = 0, bestOffset = 0;
        for (size_t offset = 1; offset <= produced; ++offset) {
          size_t length = 0;
          while (length < maxLength && pos + length < end &&
                 input[pos + length] == input[pos + length - offset])
            ++length;
          if (length > bestLength) bestLength = length, bestOffset = offset;
        }
        if (bestLength >= 3) {
          body[flagAt] |= static_cast<uint8_t>(1u << bit);
          Put16(body, static_cast<uint16_t>((bestOffset - 1) << (16 - offsetBits) | (bestLength - 3)));
          pos += bestLength;
        } else {
          body.push_back(input[pos++]);
        }
      }
    }
    if ((storeRaw && storeRaw(index)) || body.size() > 4096) {
      Put16(out, 0x3FFF);
      out.insert(out.end(), input.begin() + static_cast<ptrdiff_t>(start),
                 input.begin() + static_cast<ptrdiff_t>(end));
      out.resize(out.size() + 4096 - (end - start), 0);
    } else {
      Put16(out, static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3)));
      out.insert(out.end(), body.begin(), body.end());
    }
  }
  return out;
}

// Source-like text: lines drawn from a small vocabulary, so it compresses.
Bytes SampleSource(size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"Sub ", "End Sub\r\n", "Dim x As Long\r\n", "    ",
                                       "x = x + 1\r\n", "' note ", "Range(\"A1\")", "MsgBox "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += static_cast<char>('a' + random() % 26);
  }
  text.resize(size);
  return FromText(text);
}

TEST(DecompressContainer, PublishedExamples) {
  // No compression possible: literals only.
  EXPECT_EQ(ToText(Decompress({0x01, 0x19, 0xB0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66,
                               0x67, 0x68, 0x00, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
                               0x70, 0x00, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x2E})),
            "abcdefghijklmnopqrstuv.");
  // Normal compression: copy tokens of several offsets and lengths.
  EXPECT_EQ(ToText(Decompress({0x01, 0x2F, 0xB0, 0x00, 0x23, 0x61, 0x61, 0x61, 0x62, 0x63, 0x64,
                               0x65, 0x82, 0x66, 0x00, 0x70, 0x61, 0x67, 0x68, 0x69, 0x6A, 0x01,
                               0x38, 0x08, 0x61, 0x6B, 0x6C, 0x00, 0x20, 0x6D, 0x6E, 0x6F, 0x70,
                               0x06, 0x71, 0x02, 0x70, 0x04, 0x00, 0x72, 0x73, 0x74, 0x75, 0x76,
                               0x10, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x2C})),
            "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa");
  // One literal, then a token repeating it with the longest length a token
  // can carry at that point (12 length bits): the overlapping copy.
  EXPECT_EQ(ToText(Decompress({0x01, 0x03, 0xB0, 0x02, 0x61, 0xFC, 0x0F})), std::string(4096, 'a'));
  EXPECT_TRUE(Decompress({0x01}).empty());
}

TEST(DecompressContainer, RoundTrips) {
  std::mt19937 random(7);
  Bytes noise(3 * 4096 + 17);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  struct Case {
    const char* what;
    Bytes input;
    std::function<bool(size_t)> storeRaw;
  };
  const Case cases[] = {
      {"one byte", {0x41}, nullptr},
      {"short text", SampleSource(100), nullptr},
      {"one chunk less a byte", SampleSource(4095), nullptr},
      {"exactly one chunk", SampleSource(4096), nullptr},
      {"one chunk and a byte", SampleSource(4097), nullptr},
      {"several chunks and a short last one", SampleSource(20000, 3), nullptr},
      {"a long run", Bytes(10000, 'z'), nullptr},
      {"incompressible: full chunks raw, last short chunk compressed", noise, nullptr},
      {"raw and compressed chunks mixed", SampleSource(5 * 4096 + 10, 5),
       [](size_t chunk) { return chunk == 1 || chunk == 3; }},
  };
  for (const Case& c : cases) {
    Bytes compressed = Compress(c.input, c.storeRaw);
    EXPECT_EQ(Decompress(compressed), c.input) << c.what;
  }
  // A short last chunk stored raw comes out at its full 4096 bytes.
  Bytes text = SampleSource(4096 + 10);
  Bytes padded = text;
  padded.resize(2 * 4096, 0);
  EXPECT_EQ(Decompress(Compress(text, [](size_t) { return true; })), padded);
}

TEST(DecompressContainer, DamagedDataIsReported) {
  Bytes truncatedRaw{0x01, 0xFF, 0x3F};
  truncatedRaw.resize(3 + 4095, 'r');
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"no signature byte", {0x00, 0x03, 0xB0, 0x00, 0x61}},
      {"chunk header cut off", {0x01, 0x03}},
      {"wrong chunk signature", {0x01, 0x03, 0x00, 0x00, 0x61}},
      {"copy token first in its chunk", {0x01, 0x01, 0xB0, 0x01, 0x00, 0x00}},
      {"copy token reaching before the chunk", {0x01, 0x03, 0xB0, 0x02, 0x61, 0x00, 0x10}},
      {"copy token cut off", {0x01, 0x02, 0xB0, 0x02, 0x61, 0x00}},
      {"chunk growing past 4096 bytes", {0x01, 0x03, 0xB0, 0x02, 0x61, 0xFF, 0x0F}},
      {"chunk header claiming more than remains", {0x01, 0xFF, 0xBF, 0x00, 0x61, 0x62}},
      {"raw chunk cut off", truncatedRaw},
  };
  for (const Case& c : cases)
    EXPECT_THROW(Decompress(c.bytes), EQZIExcelException) << c.what;

  // The output limit holds for compressed and for raw chunks.
  EXPECT_THROW(Decompress(Compress(Bytes(10000, 'a')), 5000), EQZIExcelException);
  EXPECT_THROW(Decompress(Compress(SampleSource(3 * 4096), [](size_t) { return true; }), 8192),
               EQZIExcelException);
  EXPECT_NO_THROW(Decompress(Compress(SampleSource(2 * 4096)), 8192));
}

// A "dir" stream record.
void Record(Bytes& out, uint16_t id, std::string_view data) {
  Put16(out, id);
  Put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}
std::string Le32(uint32_t v) {
  Bytes b;
  Put32(b, v);
  return ToText(b);
}
std::string Utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}

struct ModuleSpec {
  std::string name;
  std::string streamName;
  uint32_t offset;
};

// A decompressed "dir" stream as a writer lays it out: project information
// (with the compatibility version newer writers add), references of every
// kind, then the modules.
Bytes DirStream(const std::vector<ModuleSpec>& modules, int declaredCount = -1) {
  Bytes d;
  Record(d, 0x0001, Le32(1));
  Record(d, 0x004A, Le32(0x6B));
  Record(d, 0x0002, Le32(0x409));
  Record(d, 0x0014, Le32(0x409));
  Record(d, 0x0003, "\xE4\x04");
  Record(d, 0x0004, "VBAProject");
  Record(d, 0x0005, "doc");
  Record(d, 0x0040, Utf16("doc"));
  Record(d, 0x0006, "");
  Record(d, 0x003D, "");
  Record(d, 0x0007, Le32(0));
  Record(d, 0x0008, Le32(0));
  Put16(d, 0x0009);  // version: 4 in the size field, 6 bytes follow
  Put32(d, 4);
  Put32(d, 0x12345678);
  Put16(d, 0x19);
  Record(d, 0x000C, "");
  Record(d, 0x003C, "");
  Record(d, 0x0016, "stdole");
  Record(d, 0x003E, Utf16("stdole"));
  Record(d, 0x000D, Le32(4) + "*\\G{}" + std::string(6, '\0'));
  Record(d, 0x0016, "MSForms");
  Record(d, 0x003E, Utf16("MSForms"));
  Record(d, 0x002F, Le32(3) + "*\\G" + std::string(6, '\0'));
  Record(d, 0x0016, "Ext");
  Record(d, 0x003E, Utf16("Ext"));
  Record(d, 0x0030, std::string(20, 'x'));
  Record(d, 0x000E, Le32(2) + "*\\" + Le32(0) + std::string(6, '\0'));
  const int count = declaredCount < 0 ? static_cast<int>(modules.size()) : declaredCount;
  Record(d, 0x000F, std::string{static_cast<char>(count), '\0'});
  Record(d, 0x0013, "\xFF\xFF");
  for (const ModuleSpec& m : modules) {
    Record(d, 0x0019, m.name);
    Record(d, 0x0047, Utf16(m.name));
    Record(d, 0x001A, m.streamName);
    Record(d, 0x0032, Utf16(m.streamName));
    Record(d, 0x001C, "");
    Record(d, 0x0048, "");
    Record(d, 0x0031, Le32(m.offset));
    Record(d, 0x001E, Le32(0));
    Record(d, 0x002C, "\xFF\xFF");
    Record(d, 0x0021, "");
    Record(d, 0x0025, "");
    Record(d, 0x0028, "");
    Record(d, 0x002B, "");
  }
  Record(d, 0x0010, "");
  Put32(d, 0);  // the terminator's reserved field
  return d;
}

TEST(ParseDirStream, ReadsModulesPastAllOtherRecords) {
  Bytes dir = DirStream({{"Module1", "Module1", 0x2A3}, {"Caf\xE9", "Stream2", 7}});
  TVBAProjectItems items;
  ParseDirStream(dir.data(), dir.size(), items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ModuleName, u"Module1");
  EXPECT_EQ(items[0].StreamName, u"Module1");
  EXPECT_EQ(items[0].TextOffset, 0x2A3u);
  EXPECT_EQ(items[1].ModuleName, u"Caf\u00E9");
  EXPECT_EQ(items[1].StreamName, u"Stream2");
  EXPECT_EQ(items[1].TextOffset, 7u);
  EXPECT_TRUE(items[1].SourceText.empty());
}

TEST(ParseDirStream, DamagedStreams) {
  Bytes dir = DirStream({{"Module1", "Module1", 10}, {"Module2", "Module2", 20}});
  // Every cut either ends cleanly with the complete modules before it or
  // names the record that runs past the end.
  for (size_t length = 0; length < dir.size(); ++length) {
    TVBAProjectItems items;
    try {
      ParseDirStream(dir.data(), length, items);
    } catch (const EQZIExcelException& e) {
      EXPECT_NE(std::string(e.what()).find("\"dir\" stream runs past its end"), std::string::npos);
    }
    ASSERT_LE(items.size(), 2u);
    if (!items.empty()) {
      EXPECT_EQ(items[0].TextOffset, 10u);
    }
  }

  Bytes huge;
  Record(huge, 0x0001, Le32(1));
  Put16(huge, 0x0004);
  Put32(huge, 0xFFFFFFF0u);
  huge.resize(huge.size() + 10, 'x');
  TVBAProjectItems items;
  try {
    ParseDirStream(huge.data(), huge.size(), items);
    ADD_FAILURE() << "no exception";
  } catch (const EQZIExcelException& e) {
    EXPECT_NE(std::string(e.what()).find("record 0004"), std::string::npos) << e.what();
  }

  // The declared module count bounds the list; a count larger than the
  // modules present gives those present.
  struct CountCase {
    int declared;
    size_t expected;
  };
  for (CountCase c : {CountCase{0, 0}, CountCase{1, 1}, CountCase{3, 2}}) {
    Bytes counted = DirStream({{"A", "A", 1}, {"B", "B", 2}}, c.declared);
    items.clear();
    ParseDirStream(counted.data(), counted.size(), items);
    EXPECT_EQ(items.size(), c.expected) << c.declared;
  }
}

TEST(AppendMacroText, FramesEachModuleWithSource) {
  TVBAProjectItems items(3);
  items[0].ModuleName = u"Module1";
  items[0].SourceText = std::string(100, 'x');
  items[1].ModuleName = u"Empty";
  items[2].ModuleName = u"Caf\u00E9";
  items[2].SourceText = "Sub A()\r\nEnd Sub\r\n";
  std::string text = "before";
  AppendMacroText(items, text);
  const std::string line = "'===================================\r\n";
  EXPECT_EQ(text, "before" + line + "'  Macro(s) from Module1\r\n" + line + std::string(100, 'x') +
                      "\r\n\r\n" + line + "'  Macro(s) from Caf\xE9\r\n" + line +
                      "Sub A()\r\nEnd Sub\r\n\r\n\r\n");
}

// A minimal compound-document writer (version 3, 512-byte sectors, small
// streams in the mini stream) for macro storages built in the tests.
struct Node {
  std::u16string name;
  bool storage = false;
  Bytes data;
  std::vector<Node> children;
};

class CompoundWriter {
 public:
  static Bytes Write(const Node& root) {
    CompoundWriter w;
    w.entries_.push_back({});
    w.AddChildren(root, 0);
    return w.Layout();
  }

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFat = 0xFFFFFFFD;
  struct Entry {
    std::u16string name = u"Root Entry";
    uint8_t type = 5;
    uint32_t right = kFree, child = kFree;
    const Bytes* data = nullptr;
    uint32_t start = kEnd;
    uint32_t size = 0;
  };

  void AddChildren(const Node& node, size_t parent) {
    std::vector<const Node*> sorted;
    for (const Node& c : node.children) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) {
      if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
      return Upper(a->name) < Upper(b->name);
    });
    // Children chained through right siblings, in ascending order: a valid
    // (if unbalanced) search tree.
    uint32_t* link = &entries_[parent].child;
    for (const Node* c : sorted) {
      uint32_t index = static_cast<uint32_t>(entries_.size());
      *link = index;
      Entry e;
      e.name = c->name;
      e.type = c->storage ? 1 : 2;
      e.data = c->storage ? nullptr : &c->data;
      entries_.push_back(e);
      if (c->storage) AddChildren(*c, index);
      link = &entries_[index].right;
    }
  }
  static std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
      if (c >= u'a' && c <= u'z') c -= 32;
    return s;
  }

  Bytes Layout() {
    std::vector<Bytes> regions;  // each region is a sector chain
    Bytes mini;
    std::vector<uint32_t> miniFat;
    std::vector<std::pair<size_t, const Bytes*>> big;
    for (size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (!e.data) continue;
      e.size = static_cast<uint32_t>(e.data->size());
      if (e.data->empty()) continue;
      if (e.data->size() < 4096) {
        e.start = static_cast<uint32_t>(mini.size() / 64);
        mini.insert(mini.end(), e.data->begin(), e.data->end());
        mini.resize((mini.size() + 63) / 64 * 64, 0);
        for (uint32_t s = e.start; s < mini.size() / 64; ++s)
          miniFat.push_back(s + 1 == mini.size() / 64 ? kEnd : s + 1);
      } else {
        big.push_back({i, e.data});
      }
    }
    // Sector order: mini stream, big streams, mini FAT, directory, FAT.
    std::vector<uint32_t> fat;
    auto chain = [&](size_t bytes) {
      uint32_t first = static_cast<uint32_t>(fat.size());
      size_t count = (bytes + 511) / 512;
      for (size_t k = 0; k < count; ++k)
        fat.push_back(k + 1 == count ? kEnd : static_cast<uint32_t>(fat.size() + 1));
      return count ? first : kEnd;
    };
    Bytes body;
    auto append = [&](const Bytes& bytes) {
      body.insert(body.end(), bytes.begin(), bytes.end());
      body.resize((body.size() + 511) / 512 * 512, 0);
    };
    entries_[0].start = chain(mini.size());
    entries_[0].size = static_cast<uint32_t>(mini.size());
    append(mini);
    for (auto& [index, data] : big) {
      entries_[index].start = chain(data->size());
      append(*data);
    }
    Bytes miniFatBytes;
    for (uint32_t v : miniFat) Put32(miniFatBytes, v);
    uint32_t miniFatStart = chain(miniFatBytes.size());
    uint32_t miniFatSectors = static_cast<uint32_t>((miniFatBytes.size() + 511) / 512);
    append(miniFatBytes);
    Bytes directory;
    for (const Entry& e : entries_) WriteEntry(directory, e);
    uint32_t directoryStart = chain(directory.size());
    append(directory);
    size_t fatSectors = 1;
    while ((fat.size() + fatSectors) > fatSectors * 128) ++fatSectors;
    std::vector<uint32_t> fatSectorIds;
    for (size_t k = 0; k < fatSectors; ++k) {
      fatSectorIds.push_back(static_cast<uint32_t>(fat.size()));
      fat.push_back(kFat);
    }
    fat.resize(fatSectors * 128, kFree);
    Bytes fatBytes;
    for (uint32_t v : fat) Put32(fatBytes, v);
    append(fatBytes);

    Bytes header = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    header.resize(24, 0);
    Put16(header, 0x3E);
    Put16(header, 3);
    Put16(header, 0xFFFE);
    Put16(header, 9);
    Put16(header, 6);
    header.resize(44, 0);
    Put32(header, static_cast<uint32_t>(fatSectors));
    Put32(header, directoryStart);
    Put32(header, 0);
    Put32(header, 4096);
    Put32(header, miniFatStart);
    Put32(header, miniFatSectors);
    Put32(header, kEnd);
    Put32(header, 0);
    for (size_t k = 0; k < 109; ++k) Put32(header, k < fatSectorIds.size() ? fatSectorIds[k] : kFree);
    header.insert(header.end(), body.begin(), body.end());
    return header;
  }

  static void WriteEntry(Bytes& out, const Entry& e) {
    size_t at = out.size();
    for (char16_t c : e.name) Put16(out, c);
    out.resize(at + 64, 0);
    Put16(out, static_cast<uint16_t>((e.name.size() + 1) * 2));
    out.push_back(e.type);
    out.push_back(1);  // black
    Put32(out, kFree);
    Put32(out, e.right);
    Put32(out, e.child);
    out.resize(out.size() + 16 + 4 + 16, 0);  // class id, state bits, times
    Put32(out, e.start);
    Put32(out, e.size);
    Put32(out, 0);
  }

  std::vector<Entry> entries_;
};

Node Stream(std::u16string name, Bytes data) { return {std::move(name), false, std::move(data), {}}; }
Node Storage(std::u16string name, std::vector<Node> children) {
  return {std::move(name), true, {}, std::move(children)};
}

// A module stream: some compiled code, then the compressed source.
Bytes ModuleStream(const Bytes& source, size_t codeSize) {
  Bytes out(codeSize, 0xCC);
  Bytes compressed = Compress(source);
  out.insert(out.end(), compressed.begin(), compressed.end());
  return out;
}

struct Extracted {
  TVBAProjectItems items;
  std::string projectText;
  std::string macroText;
};

Extracted ReadFromDocument(const Bytes& document) {
  std::unique_ptr<TStorage> root = TStorage::OpenMemory(document);
  std::unique_ptr<TStorage> project = root->OpenStorage(u"_VBA_PROJECT_CUR");
  Extracted out;
  out.macroText = "stale";
  ReadMacroProject(*project, out.items, out.projectText, out.macroText);
  return out;
}

TEST(ReadMacroProject, SyntheticProject) {
  const Bytes big = SampleSource(9000, 11);  // three chunks
  const Bytes small = FromText("Sub Small()\r\nEnd Sub\r\n");
  const std::string projectText = "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n" +
                                  std::string(70000, 'p');  // beyond 64 KB
  Bytes dir = DirStream({{"Module1", "Module1", 300},
                         {"Missing", "Missing", 0},
                         {"Second", "SecondStream", 5}});
  Node root = Storage(u"Root", {
      Stream(u"Workbook", FromText("not a macro")),
      Storage(u"_VBA_PROJECT_CUR", {
          Stream(u"PROJECT", FromText(projectText)),
          Stream(u"PROJECTwm", FromText("Module1\0")),
          Storage(u"VBA", {
              Stream(u"dir", Compress(dir)),
              Stream(u"_VBA_PROJECT", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00}),
              Stream(u"MODULE1", ModuleStream(big, 300)),
              Stream(u"secondstream", ModuleStream(small, 5)),
          }),
      }),
  });
  Extracted x = ReadFromDocument(CompoundWriter::Write(root));

  EXPECT_EQ(x.projectText, projectText);
  ASSERT_EQ(x.items.size(), 3u);
  EXPECT_EQ(x.items[0].ModuleName, u"Module1");
  EXPECT_EQ(x.items[0].SourceText, ToText(big));
  EXPECT_EQ(x.items[1].SourceText, "");  // its stream is missing
  EXPECT_EQ(x.items[2].StreamName, u"SecondStream");
  EXPECT_EQ(x.items[2].SourceText, ToText(small));
  const std::string line = "'===================================\r\n";
  EXPECT_EQ(x.macroText, line + "'  Macro(s) from Module1\r\n" + line + ToText(big) + "\r\n\r\n" +
                             line + "'  Macro(s) from Second\r\n" + line + ToText(small) +
                             "\r\n\r\n");
}

TEST(ReadMacroProject, DamagedModules) {
  const Bytes source = SampleSource(500);
  struct Case {
    const char* what;
    uint32_t offset;
    Bytes stream;
  };
  Bytes cut = ModuleStream(source, 10);
  cut.erase(cut.end() - 5, cut.end());
  const Case cases[] = {
      {"offset beyond the stream", 4000, ModuleStream(source, 10)},
      {"offset at the stream's end", 10 + static_cast<uint32_t>(Compress(source).size()),
       ModuleStream(source, 10)},
      {"offset missing the container", 9, ModuleStream(source, 10)},
      {"container cut off", 10, cut},
  };
  for (const Case& c : cases) {
    Node root = Storage(u"Root", {Storage(u"_VBA_PROJECT_CUR", {Storage(u"VBA", {
        Stream(u"dir", Compress(DirStream({{"Broken", "Broken", c.offset}}))),
        Stream(u"Broken", c.stream),
    })})});
    try {
      ReadFromDocument(CompoundWriter::Write(root));
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EQZIExcelException& e) {
      EXPECT_NE(std::string(e.what()).find("\"Broken\""), std::string::npos) << e.what();
    }
  }

  // A damaged "dir" stream.
  Bytes dir = Compress(DirStream({{"M", "M", 0}}));
  dir[1] ^= 0x40;  // chunk signature
  Node root = Storage(u"Root", {Storage(u"_VBA_PROJECT_CUR", {Stream(u"dir", dir)})});
  EXPECT_THROW(ReadFromDocument(CompoundWriter::Write(root)), EQZIExcelException);
}

TEST(ReadMacroProject, StorageWithoutProject) {
  Node root = Storage(u"Root", {Storage(u"_VBA_PROJECT_CUR", {Stream(u"Other", FromText("x"))})});
  Extracted x = ReadFromDocument(CompoundWriter::Write(root));
  EXPECT_TRUE(x.items.empty());
  EXPECT_EQ(x.projectText, "");
  EXPECT_EQ(x.macroText, "");
}

Bytes ReadFixture(const char* name) {
  std::ifstream file(std::string(TABULON_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

TEST(ReadMacroProject, WorkbookWrittenByLibreOffice) {
  Bytes workbook = ReadFixture("biff8-lo-vba.xls");
  ASSERT_FALSE(workbook.empty());
  Extracted x = ReadFromDocument(workbook);
  const std::string source =
      "Attribute VB_Name = \"FixtureModule\"\r\n"
      "Sub FixtureMacro()\r\n"
      "    ' Writes a greeting into A2\r\n"
      "    ActiveSheet.Range(\"A2\").Value = \"Hello from the fixture macro\"\r\n"
      "End Sub\r\n";
  ASSERT_EQ(x.items.size(), 1u);
  EXPECT_EQ(x.items[0].ModuleName, u"FixtureModule");
  EXPECT_EQ(x.items[0].StreamName, u"FixtureModule");
  EXPECT_EQ(x.items[0].SourceText, source);
  EXPECT_EQ(x.projectText.rfind("ID=\"{", 0), 0u) << x.projectText;
  EXPECT_NE(x.projectText.find("Module=FixtureModule"), std::string::npos);
  const std::string line = "'===================================\r\n";
  EXPECT_EQ(x.macroText, line + "'  Macro(s) from FixtureModule\r\n" + line + source + "\r\n\r\n");
}

}  // namespace
}  // namespace tabulon
