// The macro-source decompressor and the "dir" stream parser.
#include <cstddef>
#include <cstdint>

#include "platform/Exceptions.h"
#include "readers/MacroProject.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    std::vector<uint8_t> out = DecompressContainer(data, size, 1 << 20);
    TVBAProjectItems items;
    ParseDirStream(out.data(), out.size(), items);
    ParseDirStream(data, size, items);
  } catch (const EQZIException&) {
  }
  return 0;
}
