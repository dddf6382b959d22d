/*
 * Parses a document in one forward pass, from one '<' to the next, into a tree of TQZXMLItem
 * nodes. The Load methods bring the bytes into memory and settle byte-order marks and UTF-16, then
 * ParseFrom scans. For a tag inside an open item it asks OnTag: an accepted tag becomes a child of
 * the current item, a declined element is jumped over by SkipSubtree. End tags move the scan back
 * to the parent and raise OnAfterTag. The flag utf8_ decides how AppendText widens text, so it
 * must be settled before the text it applies to.
 */
#include "codecs/XmlReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/LargeMemory.h"

namespace tabulon {
namespace {

constexpr size_t npos = std::string_view::npos;

// Bytes that may stand in a tag name, looked up by value. '!', '-' and '?' are among them so that
// "!--" and "?xml" are scanned as names. Other bytes end the name: "<a.b>" gives the name "a" and
// the attribute text ".b".
struct CharClasses {
  bool name[256] = {};
  constexpr CharClasses() {
    for (int c = '0'; c <= '9'; ++c) name[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) name[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) name[c] = true;
    for (char c : {'!', '-', ':', '?', '_'}) name[static_cast<unsigned char>(c)] = true;
  }
};
constexpr CharClasses kClasses;

bool IsNameChar(char c) { return kClasses.name[static_cast<unsigned char>(c)]; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}
bool EqualsNoCase(std::u16string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char y) {
           // The test for x below 128 comes before the narrowing, which would otherwise turn
           // U+0165 into 0x65 and match it with 'e'.
           return x < 128 && Lower(static_cast<char>(x)) == Lower(y);
         });
}

size_t Find(const char* d, size_t size, size_t from, std::string_view what) {
  if (from >= size) return npos;
  size_t at = std::string_view(d + from, size - from).find(what);
  return at == npos ? npos : from + at;
}
size_t FindByte(const char* d, size_t size, size_t from, char c) {
  if (from >= size) return npos;
  const void* p = std::memchr(d + from, c, size - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - d) : npos;
}
// Just past the next '<', or the end: the text before it is dropped.
size_t PastNextTagOpen(const char* d, size_t size, size_t from) {
  size_t lt = FindByte(d, size, from, '<');
  return lt == npos ? size : lt + 1;
}

// Handles one '<' or '/' at q inside a declined subtree. Returns true when
// the subtree has closed there (resume is then just past its end tag);
// otherwise resume is where scanning goes on.
inline bool SkipStep(const char* d, size_t size, size_t q, int64_t& depth, size_t& resume) {
  char next = q + 1 < size ? d[q + 1] : '\0';
  if (d[q] == '/') {
    resume = q + 1;
    if (next != '>') return false;
    resume = q + 2;
    return --depth == 0;
  }
  resume = q + 1;
  switch (next) {
    case '/': {
      if (--depth > 0) {
        resume = q + 2;
        return false;
      }
      size_t gt = FindByte(d, size, q + 2, '>');
      resume = gt == npos ? size : gt + 1;
      return true;
    }
    case '!': {
      // Comments and CDATA hold no elements; anything else (<!DOCTYPE) is passed over.
      std::string_view rest(d + q, size - q);
      std::string_view close = rest.substr(0, 4) == "<!--" ? "-->" : rest.substr(0, 9) == "<![CDATA[" ? "]]>" : "";
      if (!close.empty()) {
        // The search starts behind "<!--". For CDATA that is still inside the opening mark, which
        // does no harm because "]]>" cannot occur there. An unclosed section takes the rest of the
        // document.
        size_t end = Find(d, size, q + 4, close);
        resume = end == npos ? size : end + close.size();
      }
      return false;
    }
    case '?': {
      size_t end = Find(d, size, q + 2, "?>");
      resume = end == npos ? size : end + 2;
      return false;
    }
    default:
      ++depth;
      return false;
  }
}

#if defined(__SSE2__)
// Bits of the 64 bytes at p that equal c.
inline uint64_t ByteMask64(const char* p, __m128i c) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, c)))) << (16 * i);
  }
  return mask;
}
#endif

// Skips the content of a declined element whose start tag ended at from
// (its '>'), counting nested start and end tags. Returns the position just
// past its end tag, or the end of the document. The hot loop of a worksheet
// whose cells are declined: 64 bytes are classified at a time, and a block
// with fewer closing tags than the depth cannot close the subtree, so only
// its counts matter.
size_t SkipSubtree(const char* d, size_t size, size_t from) {
  int64_t depth = 1;
  size_t pos = from;
  size_t resume = pos;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i question = _mm_set1_epi8('?');
  // 65 bytes, not 64: the masks of following bytes also read d[pos + 64]. What is left over goes
  // to the loop at the end.
  while (pos + 65 <= size) {
    const uint64_t lts = ByteMask64(d + pos, lt);
    const uint64_t slashes = ByteMask64(d + pos, slash);
    // What follows each byte: this block shifted by one, and the first byte
    // of the next block.
    const uint64_t nextSlash = slashes >> 1 | uint64_t{d[pos + 64] == '/'} << 63;
    const uint64_t nextGt = ByteMask64(d + pos + 1, gt);
    const uint64_t special = lts & (ByteMask64(d + pos + 1, bang) | ByteMask64(d + pos + 1, question));
    if (special != 0) {
      // Comments, CDATA and processing instructions: the exact path.
      const size_t blockEnd = pos + 64;
      while (pos < blockEnd || pos < resume) {
        pos = std::max(pos, resume);
        if (pos >= size) return size;
        if (d[pos] != '<' && d[pos] != '/') {
          ++pos;
          continue;
        }
        if (SkipStep(d, size, pos, depth, resume)) return resume;
        pos = resume;
      }
      continue;
    }
    // An open is marked at its '<'. A close is marked at the '<' of "</" or at the '/' of "/>", so
    // "<a/>" sets one bit of each kind and leaves the depth as it was.
    const uint64_t opens = lts & ~nextSlash;
    const uint64_t closes = (lts & nextSlash) | (slashes & nextGt);
    const int64_t closeCount = __builtin_popcountll(closes);
    // With depth 3, two closes and five opens, the depth cannot fall below 1 in whatever order
    // they come, and the block ends at 6.
    if (closeCount < depth) {
      depth += __builtin_popcountll(opens) - closeCount;
      pos += 64;
      continue;
    }
    // The subtree may close in this block, so order matters now: the marks are taken from the
    // lowest bit up, which is document order, and events &= events - 1 clears the one just
    // handled.
    for (uint64_t events = opens | closes; events != 0; events &= events - 1) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(events));
      if (opens >> bit & 1) {
        ++depth;
      } else if (--depth == 0) {
        const size_t q = pos + bit;
        if (d[q] == '/') return q + 2;  // "/>"
        size_t end = FindByte(d, size, q + 2, '>');
        return end == npos ? size : end + 1;
      }
    }
    pos += 64;
  }
  // Puts resume level with pos, so the byte-wise loop below begins where the blocks stopped.
  // Without SSE2 that loop does the whole job from the start.
  resume = pos;
#endif
  pos = std::max(pos, resume);
  while (pos < size) {
    if (d[pos] != '<' && d[pos] != '/') {
      ++pos;
      continue;
    }
    if (SkipStep(d, size, pos, depth, resume)) return resume;
    pos = resume;
  }
  return size;
}

}  // namespace

TQZXMLItem::~TQZXMLItem() {
  // The children move to a local list, and an item's own children are moved there before the item
  // goes. Each nested destructor thus finds Items empty, and the call depth stays constant however
  // deep the tree is.
  TQZXMLItems pending = std::move(Items);
  while (!pending.empty()) {
    std::unique_ptr<TQZXMLItem> item = std::move(pending.back());
    pending.pop_back();
    for (auto& child : item->Items) pending.push_back(std::move(child));
    item->Items.clear();
  }
}

TQZXMLItem& TQZXMLItem::AddChild() {
  Items.push_back(std::make_unique<TQZXMLItem>());
  TQZXMLItem& child = *Items.back();
  child.Parent = this;
  child.Level = Level + 1;
  return child;
}

void TQZXMLItem::RemoveChild(TQZXMLItem* child) {
  // Searches from the back because a node just closed in OnAfterTag is normally its parent's last
  // item. A pointer that is not in Items changes nothing.
  for (size_t i = Items.size(); i-- > 0;) {
    if (Items[i].get() == child) {
      Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

const TQZXMLItem* TQZXMLItem::Attribute(std::string_view name) const {
  for (const auto& item : Items)
    if (item->Kind == xkAttribute && item->Name == name) return item.get();
  return nullptr;
}

TQZXMLEngine::TQZXMLEngine() : root_(std::make_unique<TQZXMLItem>()) {}

void TQZXMLEngine::LoadFromStream(TStream& Stream, uint64_t Count) {
  uint64_t available = Stream.Size() > Stream.Position() ? Stream.Size() - Stream.Position() : 0;
  std::string bytes(static_cast<size_t>(Count == 0 ? available : std::min(Count, available)), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    size_t n = Stream.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  LoadFromBuffer(std::move(bytes));
}

void TQZXMLEngine::LoadFromBuffer(std::string Buffer) {
  buffer_ = std::move(Buffer);
  ParseDocument(buffer_.data(), buffer_.size());
  std::string().swap(buffer_);
}

void TQZXMLEngine::LoadFromMember(const TZipArchive& Zip, int32_t Index) {
  if (Index < 0 || Index >= Zip.Files.Count()) throw EListError("Index out of bounds");
  size_t size = static_cast<size_t>(Zip.Files[Index].UncompressedSize);
  // Large parts get memory mapped on its own with huge pages and no
  // clearing: inflating writes every byte anyway.
  std::pmr::memory_resource* memory = LargeMemory();
  char* block = static_cast<char*>(memory->allocate(size + 1, 64));
  // Frees the block on every way out, exceptions from extracting or from an event handler
  // included. It gets size + 1, as deallocate must be given the size that was allocated.
  struct Release {
    std::pmr::memory_resource* memory;
    char* block;
    size_t size;
    ~Release() { memory->deallocate(block, size, 64); }
  } release{memory, block, size + 1};
  // Checks the size, the data and the CRC before it returns, so a damaged member throws before the
  // first event is raised.
  Zip.ExtractToBuffer(Index, block, size);
  block[size] = '\0';
  ParseDocument(block, size);
}

void TQZXMLEngine::ParseDocument(const char* data, size_t size) {
  root_->Items.clear();
  forcedUtf8_ = false;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  if (size >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    bool bigEndian = byte(0) == 0xFE;
    std::u16string wide((size - 2) / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      unsigned a = byte(2 + 2 * i), b = byte(3 + 2 * i);
      wide[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    // UTF-8 keeps every character; the process's code page would not.
    std::string utf8 = Utf16ToUtf8(wide);
    // The text is UTF-8 from here on, but its declaration may still say UTF-16. Without this flag
    // ParseFrom would believe it and widen the text through the code page.
    forcedUtf8_ = true;
    size_t length = utf8.size();
    if (length > 0 && utf8[length - 1] == '\x1B') --length;
    ParseFrom(utf8.data(), length);
    return;
  }
  size_t start = 0;
  if (size >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    start = 3;
    forcedUtf8_ = true;
  }
  if (size > start && data[size - 1] == '\x1B') --size;
  ParseFrom(data + start, size - start);
}

void TQZXMLEngine::Parse(std::string_view Buffer) {
  // Keeps a byte-order mark of an earlier load from deciding the encoding of this text.
  forcedUtf8_ = false;
  ParseFrom(Buffer.data(), Buffer.size());
}

void TQZXMLEngine::AppendText(std::u16string& out, std::string_view raw) const {
  if (raw.empty()) return;
  if (utf8_) {
    out += Utf8Decode(raw);
  } else {
    AppendAnsiToWide(out, raw);
  }
}

std::u16string TQZXMLEngine::DecodeText(std::string_view raw) const {
  std::u16string out;
  AppendText(out, raw);
  return out;
}

void TQZXMLEngine::ParseFrom(const char* d, size_t size) {
  utf8_ = forcedUtf8_;
  size_t pos = 0;
  while (pos < size && d[pos] == '>') ++pos;
  while (pos < size && d[pos] != '<' && !(d[pos] == '/' && pos + 1 < size && d[pos + 1] == '>')) ++pos;
  if (pos < size && d[pos] == '<') ++pos;
  // Null means that no item is open. The next named tag then fills the root item itself, without
  // an OnTag call: with an XML declaration the root is "?xml" and the document element its child,
  // without one the document element is the root.
  TQZXMLItem* current = nullptr;

  while (pos < size && d[pos] != '\0') {
    const size_t iterationStart = pos;
    std::string_view name, value, attributes;
    TQZXMLItemKind kind = xkElement;
    size_t tagEnd = npos;
    // Tested before the name scan, which would stop at the '[' and see just "!".
    if (size - pos > 8 && EqualsNoCase(std::string_view(d + pos, 8), "![CDATA[")) {
      kind = xkCData;
      name = std::string_view(d + pos, 8);
      pos += 8;
      size_t close = Find(d, size, pos, "]]");
      value = std::string_view(d + pos, (close == npos ? size : close) - pos);
      pos = close == npos ? size : close + 2;
    } else {
      size_t nameStart = pos;
      while (pos < size && IsNameChar(d[pos])) ++pos;
      name = std::string_view(d + nameStart, pos - nameStart);
      if (name.substr(0, 3) == "!--") {
        kind = xkComment;
        size_t close = Find(d, size, pos, "-->");
        size_t textEnd = close == npos ? size : close + 2;
        // The value keeps the marks but not the angle brackets: "<!-- x -->" gives "!-- x --".
        value = std::string_view(d + nameStart, textEnd - nameStart);
        pos = close == npos ? size : close + 3;
        while (pos < size && IsSpace(d[pos])) ++pos;
        if (pos < size && d[pos] == '<') ++pos;
      } else {
        // Attribute text: up to the '>' or '/' that ends the tag; either
        // quote protects what it encloses.
        size_t a = pos;
        char quote = 0;
        for (; a < size; ++a) {
          char c = d[a];
          if (quote != 0) {
            if (c == quote) quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '>' || c == '/') {
            break;
          }
        }
        attributes = std::string_view(d + pos, a - pos);
        tagEnd = a;
        pos = a;
        while (pos < size && d[pos] == '>') ++pos;
        size_t textStart = pos;
        while (pos < size && d[pos] != '<' && !(d[pos] == '/' && pos + 1 < size && d[pos + 1] == '>')) ++pos;
        value = std::string_view(d + textStart, pos - textStart);
        if (IsBlank(value)) value = {};
        // For "</a>" pos now stands on the '/', and for "/>" it never left it, so the end-tag loop
        // below handles both alike.
        if (pos < size && d[pos] == '<') ++pos;
      }
    }

    bool accept = true;
    // A round without a name raises no event. It comes up after a CDATA section, whose '>' is
    // still ahead: the text behind it is added to the current item.
    if (!name.empty()) {
      if (current == nullptr) {
        current = root_.get();
      } else {
        if (OnTag) OnTag(*this, *current, name, value, attributes, accept);
        if (accept) current = &current->AddChild();
      }
    }
    if (accept && current != nullptr) {
      if (!name.empty()) current->Name.assign(name);
      current->Kind = kind;
      AppendText(current->Value, value);
      if (kind != xkElement) {
        current = current->Parent;  // comments and CDATA hold no children
      } else {
        if (!attributes.empty()) {
          current->Attributes.assign(attributes);
          if (AttributesAutoProcess) ParseAttributes(*current);
        }
        // The declaration's attributes are split even without AttributesAutoProcess, as the
        // encoding must be known before the text that follows. If they were split already,
        // Attributes is empty and nothing is added twice. A declaration without an encoding means
        // the code page, unless a byte-order mark has decided.
        if (!name.empty() && EqualsNoCase(name, "?xml")) {
          ParseAttributes(*current);
          const TQZXMLItem* encoding = nullptr;
          for (const auto& item : current->Items)
            if (item->Kind == xkAttribute && EqualsNoCase(item->Name, "encoding")) encoding = item.get();
          if (!forcedUtf8_) utf8_ = encoding != nullptr && EqualsNoCase(GetAttributeValue(*encoding), "utf-8");
        }
      }
    } else if (!accept && kind == xkElement) {
      // A declined comment or CDATA section needs none of this, since its end has already been
      // passed. A self-closing element has no content; SkipSubtree would run on into its siblings.
      if (tagEnd < size && d[tagEnd] == '/' && tagEnd + 1 < size && d[tagEnd + 1] == '>') {
        pos = tagEnd + 2;
      } else {
        pos = SkipSubtree(d, size, tagEnd == npos ? size : tagEnd + 1);
      }
      pos = PastNextTagOpen(d, size, pos);
    }

    // End tags: their names are never compared.
    while (pos < size && d[pos] == '/' && current != nullptr) {
      if (pos + 2 == size && d[pos + 1] == '>') {
        ++pos;  // the document's last self-closing tag gets no event
        break;
      }
      size_t gt = FindByte(d, size, pos, '>');
      pos = gt == npos ? size : gt + 1;
      size_t lt = FindByte(d, size, pos, '<');
      // Text behind an end tag belongs to the parent: "<a>x<b/>y</a>" gives a the value "xy".
      std::string_view text(d + pos, (lt == npos ? size : lt) - pos);
      pos = lt == npos ? size : lt + 1;
      TQZXMLItem* closed = current;
      // The step to the parent and the appended text come before OnAfterTag, so the handler may
      // free the node: nothing below touches it again. The parent must stay, as current points to
      // it.
      current = current->Parent;
      if (current != nullptr && !IsBlank(text)) AppendText(current->Value, text);
      if (OnAfterTag) {
        bool cancel = false;
        TQZXMLItem* node = closed;
        OnAfterTag(*this, node, cancel);
        if (cancel) return;
      }
    }
    // A stray "/>" with nothing open consumes nothing above; every round
    // must move on.
    if (pos == iterationStart) pos = PastNextTagOpen(d, size, pos + 1);
  }
}

TQZXMLItem* TQZXMLEngine::FindItem(TQZXMLItem* StartItem, std::string_view Name) {
  // A stack in place of recursion. Children are pushed last to first so that the first is popped
  // first. Kind is not tested, so attribute items and comments can match too.
  std::vector<TQZXMLItem*> pending{StartItem ? StartItem : root_.get()};
  while (!pending.empty()) {
    TQZXMLItem* item = pending.back();
    pending.pop_back();
    if (EqualsNoCase(item->Name, Name)) return item;
    for (size_t i = item->Items.size(); i-- > 0;) pending.push_back(item->Items[i].get());
  }
  return nullptr;
}

void TQZXMLEngine::ParseAttributes(TQZXMLItem& Item) {
  // A view into Item.Attributes, which is therefore cleared only at the end; AddChild touches
  // Items alone. The clearing also makes a second call add nothing.
  std::string_view text = Item.Attributes;
  size_t i = 0;
  auto skipSpaces = [&] {
    while (i < text.size() && IsSpace(text[i])) ++i;
  };
  while (i < text.size()) {
    skipSpaces();
    size_t nameStart = i;
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '=') ++i;
    std::string_view name = text.substr(nameStart, i - nameStart);
    skipSpaces();
    if (i >= text.size() || text[i] != '=') continue;  // a name without a value is dropped
    ++i;
    skipSpaces();
    size_t valueStart = i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      size_t close = text.find(text[i], i + 1);
      i = close == npos ? text.size() : close + 1;
    } else {
      while (i < text.size() && !IsSpace(text[i])) ++i;
    }
    std::string_view value = text.substr(valueStart, i - valueStart);
    // A value that is empty here had not even quotes, as in "a=" at the end. An empty quoted
    // value, a="", is two characters long and is kept.
    if (name.empty() || value.empty()) continue;
    TQZXMLItem& attribute = Item.AddChild();
    attribute.Kind = xkAttribute;
    attribute.Name.assign(name);
    AppendText(attribute.Value, value);
  }
  Item.Attributes.clear();
}

std::u16string TQZXMLEngine::GetAttributeValue(const TQZXMLItem& Item) const {
  std::u16string value = Item.Value;
  if (!value.empty() && (value[0] == u'"' || value[0] == u'\'')) {
    size_t close = value.rfind(value[0]);
    value = close == 0 ? value.substr(1) : value.substr(1, close - 1);
  }
  DecodeEntitiesOnce(value);
  return value;
}

void DecodeEntitiesOnce(std::u16string& text) {
  size_t amp = text.find(u'&');
  if (amp == std::u16string::npos) return;
  std::u16string out(text, 0, amp);
  size_t i = amp;
  while (i < text.size()) {
    if (text[i] != u'&') {
      out += text[i++];
      continue;
    }
    // One reference: '&', its name or number, an optional ';'. Decoding it
    // alone means nothing it produces is read as a reference again.
    size_t end = i + 1;
    // In "&amp;#233;" the reference ends at the first ';', because a '#' is taken only directly
    // after the '&'. The "&amp;" is decoded to "&", and "#233;" is then copied as plain text. end
    // is at least i + 1, so a lone '&' also moves the loop on.
    if (end < text.size() && text[end] == u'#') ++end;
    while (end < text.size() && text[end] < 128 && std::isalnum(static_cast<int>(text[end]))) ++end;
    if (end < text.size() && text[end] == u';') ++end;
    std::u16string reference = text.substr(i, end - i);
    DecodeEntities(reference);
    out += reference;
    i = end;
  }
  text = std::move(out);
}

}  // namespace tabulon
