// The XML reader every part of a package is read with: a pull scanner that
// hands out the next start or end tag as views into the document, the raw
// text between tags, and skips an element with everything in it. No tree is
// built and nothing is allocated per tag.
//
// What it does of XML: character and entity references are decoded once
// (a decoded "&amp;lt;" stays "&lt;"); CDATA sections are element text as
// written; CR LF and a lone CR read as LF in decoded text and attribute
// values; comments, processing instructions and the document type
// declaration are passed over (its entity definitions are not expanded);
// elements nest at most kMaxDepth deep. Encodings: UTF-8 (the default, with
// or without its byte-order mark), UTF-16 in either byte order (by its
// byte-order mark or, without one, by its first bytes), a declared
// single-byte Windows code page by its table, and any other declared
// encoding byte by byte through the process's code page (Windows-1252),
// which is right for ASCII and Latin-1; UnreadableXmlEncoding names the
// encodings that reading gets wrong.
//
// Not a validating parser: an end tag closes the current element whatever
// its name; markup that is cut or malformed yields fewer or odder tags,
// never a read outside the document.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "model/TextUtils.h"

namespace tabulon {

// The name without its namespace prefix ("x:c" gives "c"): strict and
// transitional packages, and writers that prefix every element, all name
// their elements alike.
inline std::string_view XmlLocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The attributes of a start tag (the raw text after its name), one by one:
// local name and raw value (between its quotes, references as written).
// A name without '=' is passed over; an unquoted value runs to a blank.
class XmlAttributes {
 public:
  explicit XmlAttributes(std::string_view text) : t_(text) {}
  bool Next(std::string_view& name, std::string_view& value) {
    const size_t n = t_.size();
    while (i_ < n) {
      while (i_ < n && (IsSpace(t_[i_]) || t_[i_] == '/')) ++i_;
      size_t localStart = i_;
      for (; i_ < n && !IsSpace(t_[i_]) && t_[i_] != '='; ++i_)
        if (t_[i_] == ':') localStart = i_ + 1;
      const std::string_view local = t_.substr(localStart, i_ - localStart);
      while (i_ < n && IsSpace(t_[i_])) ++i_;
      if (i_ >= n || t_[i_] != '=') continue;
      ++i_;
      while (i_ < n && IsSpace(t_[i_])) ++i_;
      if (i_ >= n) return false;
      size_t valueStart, valueEnd;
      if (t_[i_] == '"' || t_[i_] == '\'') {
        const char quote = t_[i_];
        valueStart = ++i_;
        while (i_ < n && t_[i_] != quote) ++i_;
        valueEnd = i_;
        if (i_ < n) ++i_;
      } else {
        valueStart = i_;
        while (i_ < n && !IsSpace(t_[i_])) ++i_;
        valueEnd = i_;
      }
      name = local;
      value = t_.substr(valueStart, valueEnd - valueStart);
      return true;
    }
    return false;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

// The raw value of the first attribute whose local name is name; false when
// there is none.
bool FindXmlAttribute(std::string_view attributes, std::string_view name, std::string_view& value);

// How a document's bytes are text.
enum class XmlEncoding : uint8_t { Utf8, Utf16LE, Utf16BE, SingleByte };

// The encoding of a document from its first bytes (a byte-order mark, the
// shape of a UTF-16 declaration, the declaration's encoding); table gets the
// code page of a single-byte document. UTF-8 when nothing says otherwise.
XmlEncoding DetectXmlEncoding(std::string_view head, const char16_t*& table);

// The encoding a document declares (lower case) when it is none this
// scanner reads as such: UTF-8, UTF-16, the single-byte Windows code pages
// (874, 1250 to 1258, as "windows-NNNN" or "cpNNNN"), ASCII and Latin-1.
// Empty for every document it reads, and for one whose byte-order mark
// decides. The scanner still reads such a document byte by byte through
// the process's code page; the package readers refuse it instead.
std::string UnreadableXmlEncoding(std::string_view head);

// A start or end tag; views into the scanned bytes.
struct XmlTag {
  std::string_view name;        // as written, prefix included
  std::string_view local;       // name without its prefix
  std::string_view attributes;  // raw, after the name, without a closing '/'
  bool end = false;             // </name>
  bool selfClosing = false;     // <name/>
  bool cut = false;             // the document ends inside this tag
};

class XmlScanner {
 public:
  // Deeper nesting ends the scan (TooDeep): no writer comes near it, and
  // readers that keep something per open element stay bounded.
  static constexpr int32_t kMaxDepth = 10000;

  // A whole document: its encoding detected, UTF-16 turned into UTF-8 (kept
  // by the scanner), a UTF-8 byte-order mark passed over.
  explicit XmlScanner(std::string_view document);
  // A piece of a document whose encoding is known already (utf8 false: the
  // single-byte table, the process's code page when null). Without text, a
  // scanner for a document read in windows (Feed).
  XmlScanner(std::string_view text, bool utf8, const char16_t* table = nullptr);
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;

  // Windowed reading: the next window of the document, its first byte where
  // the last one was consumed (Consumed). Unless final, Next and SkipElement
  // stop at markup the window cuts (NeedsMore), to be handed over again
  // whole with more bytes behind it. The nesting depth carries over.
  void Feed(std::string_view window, bool final);
  size_t Consumed() const { return starved_ ? resume_ : d_.size(); }
  bool NeedsMore() const { return starved_; }

  // The next start or end tag; false at the end of the document, at markup
  // the window cuts, or past kMaxDepth.
  bool Next(XmlTag& tag);
  // Raw text from the end of the last tag to the next '<'.
  std::string_view Text() const;
  // The character data after the last tag up to the next tag, decoded and
  // appended: text runs with their references decoded, CDATA sections as
  // written; comments and processing instructions between them are passed
  // over. The scan does not move.
  void AppendElementText(std::u16string& out) const;
  // Windowed reading: true when that character data lies whole in the
  // window (always, for the final one); otherwise the scan stops at the
  // tag Next just returned (NeedsMore), which comes again with more bytes
  // behind it.
  bool HasElementText(const XmlTag& start);
  // Skips the content of the element whose start tag Next just returned and
  // its end tag; content gets the raw bytes between the two. An end tag of
  // the element's own name ends it whatever was left open inside. False when the
  // window cuts the element (then Consumed is the start tag's place).
  bool SkipElement(const XmlTag& start, std::string_view& content);
  bool SkipElement(const XmlTag& start) {
    std::string_view content;
    return SkipElement(start, content);
  }

  // Raw text of this document (a text run or an attribute value) decoded.
  void AppendDecoded(std::u16string& out, std::string_view raw) const;
  std::u16string Decoded(std::string_view raw) const {
    std::u16string out;
    AppendDecoded(out, raw);
    return out;
  }
  // Decoded and narrowed to the process's code page.
  std::string DecodedAnsi(std::string_view raw) const;

  // The bytes scanned: UTF-8 for a document that came as UTF-16.
  std::string_view Document() const { return d_; }
  bool Utf8() const { return table_ == nullptr; }
  const char16_t* Table() const { return table_; }
  int32_t Depth() const { return depth_; }
  bool TooDeep() const { return tooDeep_; }

 private:
  // Past the markup declaration, comment, CDATA or processing instruction
  // at lt; npos when it does not end in the bytes at hand.
  size_t PastSpecial(size_t lt) const;
  // The end of the bytes at hand: a window that cuts markup at lt asks for
  // more. Always false.
  bool Stop(size_t lt) {
    if (!final_) {
      starved_ = true;
      resume_ = lt;
    }
    pos_ = d_.size();
    return false;
  }
  // The '>' ending a tag whose name ends at i, past any inside quoted
  // values; npos when the bytes end first.
  static size_t TagEnd(const char* d, size_t n, size_t i);
  static size_t FindByte(const char* d, size_t n, size_t from, char c);

  std::string converted_;  // the document as UTF-8 when it came as UTF-16
  std::string_view d_;
  size_t pos_ = 0;
  size_t tagStart_ = 0;
  size_t resume_ = 0;
  const char16_t* table_ = nullptr;  // null: UTF-8
  int32_t depth_ = 0;
  bool final_ = true;
  bool starved_ = false;
  bool tooDeep_ = false;
};

// The scan's hot path, inline: a worksheet is millions of tags.
inline size_t XmlScanner::TagEnd(const char* d, size_t n, size_t i) {
  for (char quote = 0; i < n; ++i) {
    const char ch = d[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '>') {
      return i;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    }
  }
  return std::string_view::npos;
}

inline size_t XmlScanner::FindByte(const char* d, size_t n, size_t from, char c) {
  if (from >= n) return std::string_view::npos;
  // Markup is dense: the byte sought is mostly among the next few, nearer
  // than a call to memchr pays off.
  for (const size_t near = n - from < 4 ? n : from + 4; from < near; ++from)
    if (d[from] == c) return from;
  if (from == n) return std::string_view::npos;
  const void* p = std::memchr(d + from, c, n - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - d) : std::string_view::npos;
}

inline bool XmlScanner::Next(XmlTag& tag) {
  if (tooDeep_ || starved_) return false;
  const char* const d = d_.data();
  const size_t n = d_.size();
  for (;;) {
    const size_t lt = FindByte(d, n, pos_, '<');
    if (lt == std::string_view::npos) {
      pos_ = n;
      return false;
    }
    if (lt + 1 >= n) return Stop(lt);
    const char c = d[lt + 1];
    if (c == '!' || c == '?') {
      const size_t past = PastSpecial(lt);
      if (past == std::string_view::npos) return Stop(lt);
      pos_ = past;
      continue;
    }
    tag = XmlTag();
    size_t i = lt + 1;
    if (c == '/') {
      tag.end = true;
      ++i;
    }
    const size_t nameStart = i;
    size_t localStart = i;
    for (; i < n; ++i) {
      const char ch = d[i];
      if (IsSpace(ch) || ch == '>' || ch == '/') break;
      if (ch == ':') localStart = i + 1;
    }
    tag.name = std::string_view(d + nameStart, i - nameStart);
    tag.local = std::string_view(d + localStart, i - localStart);
    const size_t gt = TagEnd(d, n, i);
    size_t attributesEnd = gt;
    if (gt == std::string_view::npos) {
      if (!final_) return Stop(lt);
      tag.cut = true;
      attributesEnd = n;
    }
    if (attributesEnd > i && d[attributesEnd - 1] == '/') {
      tag.selfClosing = true;
      --attributesEnd;
    }
    tag.attributes = std::string_view(d + i, attributesEnd - i);
    tagStart_ = lt;
    pos_ = gt == std::string_view::npos ? n : gt + 1;
    if (tag.end) {
      if (depth_ > 0) --depth_;
    } else if (!tag.selfClosing && !tag.cut && ++depth_ > kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }
}

[[gnu::always_inline]] inline bool XmlScanner::SkipElement(const XmlTag& start, std::string_view& content) {
  content = {};
  if (start.end || start.selfClosing || start.cut || starved_) return !starved_;
  const char* const d = d_.data();
  const size_t n = d_.size();
  const size_t from = pos_;
  const char* const name = start.name.data();
  const size_t nameSize = start.name.size();
  int64_t depth = 1;
  size_t i = pos_;
  for (;;) {
    const size_t lt = FindByte(d, n, i, '<');
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    const char c = d[lt + 1];
    if (c == '/') {
      // An end tag of the element's own name ends it even where an inner
      // element was left open: these parts never nest an element in itself.
      const size_t after = lt + 2 + nameSize;
      if (--depth > 0 && after < n && nameSize > 0 && d[lt + 2] == name[0] &&
          std::memcmp(d + lt + 2, name, nameSize) == 0 &&
          (d[after] == '>' || IsSpace(d[after])))
        depth = 0;
      if (depth == 0) {
        const size_t gt = FindByte(d, n, lt + 2, '>');
        if (gt == std::string_view::npos) break;
        content = d_.substr(from, lt - from);
        pos_ = gt + 1;
        --depth_;
        return true;
      }
      i = lt + 2;
    } else if (c == '!' || c == '?') {
      i = PastSpecial(lt);
      if (i == std::string_view::npos) break;
    } else {
      const size_t gt = TagEnd(d, n, lt + 1);
      if (gt == std::string_view::npos) break;
      if (d[gt - 1] != '/') ++depth;
      i = gt + 1;
    }
  }
  // The bytes end inside the element.
  --depth_;
  if (!final_) return Stop(tagStart_);
  content = d_.substr(from);
  pos_ = n;
  return true;
}

// Raw XML text (a text run, an attribute value) to UTF-16, appended: each
// character or entity reference decoded once, CR LF and CR as LF. table null
// reads UTF-8 (a malformed sequence gives its first byte through the
// process's code page); otherwise each byte through table.
void AppendXmlDecoded(std::u16string& out, std::string_view raw, const char16_t* table);

}  // namespace tabulon
