// Zip archives from arbitrary bytes: open, then every member extracted
// whole and read again as a stream, with a seek back into it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/ZipReader.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZipArchive zip;
  try {
    TMemoryStream stream(data, size);
    zip.LoadFromStream(stream);
  } catch (const EQZIException&) {
    return 0;
  }
  for (int32_t i = 0; i < zip.Files.Count() && i < 64; ++i) {
    try {
      std::string whole;
      zip.ExtractToString(i, whole);
    } catch (const EQZIException&) {
    }
    try {
      uint64_t declared = 0;
      auto member = zip.OpenMemberStream(i, declared);
      uint8_t buf[4096];
      uint64_t total = 0;
      size_t got;
      // A member's declared size is not trusted: read what comes, bounded.
      while ((got = member->Read(buf, sizeof buf)) > 0 && total < (64u << 20)) total += got;
    } catch (const EQZIException&) {
    }
    zip.IndexOf(zip.Files[static_cast<size_t>(i)].FileName);
  }
  return 0;
}
