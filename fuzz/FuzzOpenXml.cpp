// The Open XML package open from arbitrary bytes, followed by every query
// of the C interface on what was loaded.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/QueryAll.h"
#include "library/XLSMain.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "readers/OpenXmlReader.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = std::make_unique<TMSExcelX>();
  try {
    TMemoryStream stream(data, size);
    reader->LoadFromStream(stream);
  } catch (const EQZIException&) {
    return 0;
  }
  XLSHandle h = AdoptWorkbook(std::move(reader));
  fuzz::QueryEverything(h);
  XLSCloseFile(h);
  return 0;
}
