#include "readers/MacroProject.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/CodePage.h"
#include "platform/CompoundFile.h"

namespace tabulon {

namespace {

constexpr size_t kChunkSize = 4096;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

[[noreturn]] void Damaged(const std::string& what) {
  throw EQZIExcelException("Damaged macro project: " + what + ".");
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// Offset bits of a copy token: enough to reach back over the d bytes already
// produced in the chunk, at least 4.
unsigned OffsetBits(size_t d) {
  unsigned bits = 4;
  while ((size_t{1} << bits) < d) ++bits;
  return bits;
}

// One compressed chunk's token sequences, from pos up to end.
void DecompressTokens(const uint8_t* data, size_t pos, size_t end, size_t maxOutput,
                      std::vector<uint8_t>& out) {
  const size_t chunkStart = out.size();
  auto reserve = [&](size_t count) {
    if (out.size() - chunkStart + count > kChunkSize)
      Damaged("a compressed chunk holds more than 4096 bytes");
    if (out.size() + count > maxOutput) Damaged("decompressed text exceeds the size limit");
  };
  while (pos < end) {
    const uint8_t flags = data[pos++];
    for (int bit = 0; bit < 8 && pos < end; ++bit) {
      if (!(flags & (1u << bit))) {
        reserve(1);
        out.push_back(data[pos++]);
        continue;
      }
      if (end - pos < 2) Damaged("a copy token is cut off at the end of its chunk");
      const uint16_t token = U16(data + pos);
      pos += 2;
      const size_t produced = out.size() - chunkStart;
      const unsigned offsetBits = OffsetBits(produced);
      const size_t length = (token & (0xFFFFu >> offsetBits)) + 3;
      const size_t offset = (token >> (16 - offsetBits)) + 1;
      if (offset > produced) Damaged("a copy token points before the start of its chunk");
      reserve(length);
      // Byte by byte: source and destination may overlap.
      for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
    }
  }
}

}  // namespace

std::vector<uint8_t> DecompressContainer(const uint8_t* data, size_t size, size_t maxOutput) {
  if (size == 0 || data[0] != 0x01) Damaged("a compressed container lacks its signature byte");
  std::vector<uint8_t> out;
  size_t pos = 1;
  while (pos < size) {
    if (size - pos < 2) Damaged("a chunk header is cut off");
    const uint16_t header = U16(data + pos);
    if ((header & 0x7000) != 0x3000) Damaged("a chunk header has a wrong signature");
    const size_t chunkSize = (header & 0x0FFF) + 3;
    pos += 2;
    if (header & 0x8000) {
      // Rather than decode what is there, a cut-off chunk is reported: its
      // text would end silently in the middle.
      if (chunkSize - 2 > size - pos) Damaged("a chunk header claims more bytes than remain");
      DecompressTokens(data, pos, pos + chunkSize - 2, maxOutput, out);
      pos += chunkSize - 2;
    } else {
      // Stored raw: always a full chunk, whatever its size field says.
      if (size - pos < kChunkSize) Damaged("a chunk stored uncompressed is cut off");
      if (out.size() + kChunkSize > maxOutput) Damaged("decompressed text exceeds the size limit");
      out.insert(out.end(), data + pos, data + pos + kChunkSize);
      pos += kChunkSize;
    }
  }
  return out;
}

namespace {

// "dir" record identifiers that this reader acts on.
constexpr uint16_t kProjectVersion = 0x0009;
constexpr uint16_t kProjectModules = 0x000F;
constexpr uint16_t kDirTerminator = 0x0010;
constexpr uint16_t kModuleName = 0x0019;
constexpr uint16_t kModuleStreamName = 0x001A;
constexpr uint16_t kModuleTerminator = 0x002B;
constexpr uint16_t kModuleOffset = 0x0031;

std::u16string WidenBytes(const uint8_t* p, size_t n) {
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace

// Every record is an identifier, a 32-bit size and that many bytes, except the
// project version whose size field holds 4 while 6 bytes follow. Walking the
// records that way passes over all the project information and references,
// including records this reader has no use for (the compatibility version of
// newer writers among them).
void ParseDirStream(const uint8_t* data, size_t size, TVBAProjectItems& items) {
  size_t pos = 0;
  bool inModules = false;
  size_t modulesLeft = 0;
  TVBAProjectItem module;
  while (size - pos >= 6) {
    const uint16_t id = U16(data + pos);
    size_t length = U32(data + pos + 2);
    pos += 6;
    if (id == kProjectVersion) length = 6;
    if (length > size - pos)
      Damaged("record " + Hex4(id) + " of the \"dir\" stream runs past its end");
    const uint8_t* body = data + pos;
    pos += length;

    if (id == kDirTerminator) return;
    if (id == kProjectModules && length == 2 && !inModules) {
      inModules = true;
      modulesLeft = U16(body);
      if (modulesLeft == 0) return;
      continue;
    }
    if (!inModules) continue;
    switch (id) {
      case kModuleName: module.ModuleName = WidenBytes(body, length); break;
      case kModuleStreamName: module.StreamName = WidenBytes(body, length); break;
      case kModuleOffset:
        if (length != 4) Damaged("a module offset record has " + std::to_string(length) + " bytes");
        module.TextOffset = U32(body);
        break;
      case kModuleTerminator:
        items.push_back(std::move(module));
        module = TVBAProjectItem();
        if (--modulesLeft == 0) return;
        break;
      default: break;
    }
  }
}

void AppendMacroText(const TVBAProjectItems& items, std::string& macroText) {
  static constexpr std::string_view kSeparator = "'===================================\r\n";
  for (const TVBAProjectItem& item : items) {
    if (item.SourceText.empty()) continue;
    macroText += kSeparator;
    macroText += "'  Macro(s) from ";
    AppendWideToAnsi(macroText, item.ModuleName);
    macroText += "\r\n";
    macroText += kSeparator;
    macroText += item.SourceText;
    macroText += "\r\n\r\n";
  }
}

namespace {

// Storage trees of real projects are two levels deep; the limits only keep a
// malformed document from costing unbounded time.
constexpr int kMaxStorageDepth = 16;
constexpr size_t kMaxElementsVisited = 100000;

using StreamVisitor = std::function<void(const TStorage&, const StorageElement&)>;

void WalkStreams(const TStorage& storage, int depth, size_t& budget, const StreamVisitor& visit) {
  for (const StorageElement& element : storage.EnumElements()) {
    if (budget == 0) Damaged("its storage holds too many elements");
    --budget;
    if (element.type == StorageElementType::Stream) {
      visit(storage, element);
    } else if (element.type == StorageElementType::Storage && depth < kMaxStorageDepth) {
      std::unique_ptr<TStorage> child;
      try {
        child = storage.OpenStorage(element.name);
      } catch (const EOleError&) {
        continue;
      }
      WalkStreams(*child, depth + 1, budget, visit);
    }
  }
}

void WalkStreams(const TStorage& storage, const StreamVisitor& visit) {
  size_t budget = kMaxElementsVisited;
  WalkStreams(storage, 0, budget, visit);
}

// Null when the stream cannot be opened, which passes it over.
std::unique_ptr<TStream> TryOpenStream(const TStorage& storage, std::u16string_view name) {
  try {
    return storage.OpenStream(name);
  } catch (const EOleError&) {
    return nullptr;
  }
}

char16_t FoldCase(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  return c;
}

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

// The stream a module's source lives in: the name its stream record gives,
// or the module's name when it has none.
const std::u16string& ModuleStreamName(const TVBAProjectItem& item) {
  return item.StreamName.empty() ? item.ModuleName : item.StreamName;
}

void ReadModuleSource(TStream& stream, TVBAProjectItem& item) {
  stream.Seek(0, SeekOrigin::Begin);
  const std::vector<uint8_t> bytes = stream.ReadRemaining();
  if (item.TextOffset >= bytes.size())
    Damaged("the source of module \"" + WideToAnsi(item.ModuleName) +
            "\" starts beyond the end of its stream");
  try {
    std::vector<uint8_t> text =
        DecompressContainer(bytes.data() + item.TextOffset, bytes.size() - item.TextOffset);
    item.SourceText.assign(text.begin(), text.end());
  } catch (const EQZIExcelException& e) {
    throw EQZIExcelException(std::string(e.what()) + " (module \"" +
                             WideToAnsi(item.ModuleName) + "\")");
  }
}

}  // namespace

void ReadMacroProject(const TStorage& storage, TVBAProjectItems& items, std::string& projectText,
                      std::string& macroText) {
  items.clear();
  projectText.clear();
  macroText.clear();

  WalkStreams(storage, [&](const TStorage& parent, const StorageElement& element) {
    if (element.name != u"PROJECT" && element.name != u"dir") return;
    std::unique_ptr<TStream> stream = TryOpenStream(parent, element.name);
    if (!stream) return;
    std::vector<uint8_t> bytes = stream->ReadRemaining();
    if (element.name == u"PROJECT") {
      projectText.assign(bytes.begin(), bytes.end());
    } else {
      std::vector<uint8_t> dir = DecompressContainer(bytes.data(), bytes.size());
      ParseDirStream(dir.data(), dir.size(), items);
    }
  });

  if (!items.empty()) {
    WalkStreams(storage, [&](const TStorage& parent, const StorageElement& element) {
      auto module = std::find_if(items.begin(), items.end(), [&](const TVBAProjectItem& item) {
        return SameNameIgnoringCase(element.name, ModuleStreamName(item));
      });
      if (module == items.end()) return;
      std::unique_ptr<TStream> stream = TryOpenStream(parent, element.name);
      if (!stream) return;
      module->SourceText.clear();
      ReadModuleSource(*stream, *module);
    });
  }

  AppendMacroText(items, macroText);
}

}  // namespace tabulon
