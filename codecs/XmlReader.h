// A small, forgiving XML reader for the parts of a package. It scans one
// whole document held in memory, builds a tree of the items its owner
// accepts, and reports every start and end tag while it scans. Declined
// elements are skipped with their subtree and cost no item.
//
// Not a conforming parser: no document type, no namespaces (a prefix stays
// in the name), no well-formedness checks (an end tag closes the current
// element whatever its name), no entity definitions. Malformed input gives
// a differently shaped tree, never an error of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/ZipReader.h"
#include "platform/Stream.h"

namespace tabulon {

enum TQZXMLItemKind : uint8_t { xkElement = 0, xkAttribute = 1, xkComment = 2, xkCData = 3 };

class TQZXMLItem;
using TQZXMLItems = std::vector<std::unique_ptr<TQZXMLItem>>;

class TQZXMLItem {
 public:
  TQZXMLItem() = default;
  TQZXMLItem(const TQZXMLItem&) = delete;
  TQZXMLItem& operator=(const TQZXMLItem&) = delete;
  // Frees the subtree without recursion, so any depth of nesting is safe.
  ~TQZXMLItem();

  TQZXMLItemKind Kind = xkElement;
  std::string Name;          // as written, prefix included; "!--" for a comment, "![CDATA[" for CDATA
  std::u16string Value;      // element: its text runs joined; attribute: the raw quoted value
  std::string Attributes;    // raw attribute text of the start tag until ParseAttributes splits it
  int32_t Level = 0;
  TQZXMLItems Items;
  TQZXMLItem* Parent = nullptr;

  TQZXMLItem& AddChild();
  // Frees child (and its subtree); it must be one of Items.
  void RemoveChild(TQZXMLItem* child);
  // The first attribute item of that name (exact), or null.
  const TQZXMLItem* Attribute(std::string_view name) const;
};

class TQZXMLEngine {
 public:
  // Views point into the document and live for the call only. ATagValue is
  // the raw text after the start tag (entities as written; DecodeText turns
  // it into text); ATagAttributes the raw attribute text.
  using TQZIXMLOnTagEvent =
      std::function<void(TQZXMLEngine& Sender, TQZXMLItem& ParentNode, std::string_view ATagName,
                         std::string_view ATagValue, std::string_view ATagAttributes, bool& Accept)>;
  // Node may be freed by the handler (ParentNode->RemoveChild(Node)).
  using TQZIXMLOnAfterTagEvent = std::function<void(TQZXMLEngine& Sender, TQZXMLItem*& Node, bool& Cancel)>;

  TQZXMLEngine();

  TQZXMLItem& RootItem() { return *root_; }
  const TQZXMLItem& RootItem() const { return *root_; }
  bool AttributesAutoProcess = false;
  TQZIXMLOnTagEvent OnTag;
  TQZIXMLOnAfterTagEvent OnAfterTag;

  // Reads Count bytes from the stream (0: everything from its position)
  // and parses them as LoadFromBuffer does.
  void LoadFromStream(TStream& Stream, uint64_t Count = 0);
  // Takes the document and parses it in place: UTF-16 (by its byte-order
  // mark) is turned into UTF-8 first, a UTF-8 byte-order mark makes the
  // text UTF-8 whatever the declaration says, a final ESC byte is dropped.
  void LoadFromBuffer(std::string Buffer);
  // The worksheet route: the member is inflated once, straight into memory
  // the scan then reads in place (CRC-checked, as ExtractToString).
  void LoadFromMember(const TZipArchive& Zip, int32_t Index);
  // Parses bytes in the declared encoding; stops at a NUL byte.
  void Parse(std::string_view Buffer);

  // Depth-first pre-order from StartItem (the root when null), name
  // compared without regard to ASCII case.
  TQZXMLItem* FindItem(TQZXMLItem* StartItem, std::string_view Name);
  // Splits Item.Attributes into attribute child items.
  void ParseAttributes(TQZXMLItem& Item);
  // An attribute item's value without its quotes, entities decoded once.
  std::u16string GetAttributeValue(const TQZXMLItem& Item) const;
  // Text of the document (raw bytes of a tag value or attribute) as UTF-16:
  // UTF-8 when the document is UTF-8, otherwise widened through the
  // process's code page. Entities stay as written.
  std::u16string DecodeText(std::string_view raw) const;
  void AppendText(std::u16string& out, std::string_view raw) const;

  bool Utf8() const { return utf8_; }

 private:
  void ParseFrom(const char* data, size_t size);
  // Byte-order marks and the final ESC, then the parse; UTF-16 goes
  // through buffer_ as UTF-8.
  void ParseDocument(const char* data, size_t size);

  std::unique_ptr<TQZXMLItem> root_;
  std::string buffer_;
  bool forcedUtf8_ = false;  // byte-order mark or UTF-16 input: the declaration does not count
  bool utf8_ = false;
};

// Decodes each entity reference of text once: "&amp;#233;" gives "&#233;".
void DecodeEntitiesOnce(std::u16string& text);

}  // namespace tabulon
