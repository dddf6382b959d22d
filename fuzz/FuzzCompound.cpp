// Compound documents from arbitrary bytes: open, walk every storage, read
// every stream to its end.
#include <cstddef>
#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/CompoundFile.h"

using namespace tabulon;

namespace {
void Walk(const TStorage& storage, int depth) {
  if (depth > 8) return;
  for (const StorageElement& e : storage.EnumElements()) {
    try {
      if (e.type == StorageElementType::Stream) {
        auto stream = storage.OpenStream(e.name);
        uint8_t buf[4096];
        while (stream->Read(buf, sizeof buf) > 0) {
        }
        stream->Seek(3, SeekOrigin::Begin);
        stream->Read(buf, 7);
      } else {
        Walk(*storage.OpenStorage(e.name), depth + 1);
      }
    } catch (const EQZIException&) {
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto root = TStorage::OpenMemory(data, size);
    Walk(*root, 0);
  } catch (const EQZIException&) {
  }
  return 0;
}
