// XML documents from arbitrary bytes: the tree, the tag events, declined
// elements (skipped with their subtree) and the attribute splitting, then a
// walk of whatever tree came out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/XmlReader.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options, so both ways of reading attributes
  // and of declining elements are explored.
  const uint8_t mode = data[0];
  std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
  TQZXMLEngine engine;
  engine.AttributesAutoProcess = (mode & 1) != 0;
  int64_t open = 0;
  size_t events = 0;
  engine.OnTag = [&](TQZXMLEngine& sender, TQZXMLItem&, std::string_view name, std::string_view value,
                     std::string_view, bool& accept) {
    ++events;
    if ((mode & 2) && !name.empty() && (static_cast<uint8_t>(name[0]) % 3) == 0) accept = false;
    if ((mode & 4) && !value.empty()) sender.DecodeText(value);
    if (accept) ++open;
  };
  engine.OnAfterTag = [&](TQZXMLEngine&, TQZXMLItem*& node, bool& cancel) {
    --open;
    // Freeing the node as the sheet reader does for rows it has taken.
    if ((mode & 8) && node->Parent != nullptr && node->Items.empty()) {
      node->Parent->RemoveChild(node);
      node = nullptr;
    }
    if ((mode & 16) && ++events > 100000) cancel = true;
  };
  engine.LoadFromBuffer(std::move(document));

  std::vector<TQZXMLItem*> pending{&engine.RootItem()};
  while (!pending.empty()) {
    TQZXMLItem* item = pending.back();
    pending.pop_back();
    if (item->Kind == xkElement && !item->Attributes.empty() && !(mode & 1)) engine.ParseAttributes(*item);
    if (item->Kind == xkAttribute) {
      std::u16string value = engine.GetAttributeValue(*item);
      DecodeEntitiesOnce(value);
    }
    for (auto& child : item->Items) pending.push_back(child.get());
  }
  engine.FindItem(nullptr, "sheetData");
  return 0;
}
