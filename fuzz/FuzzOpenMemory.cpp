// The open every caller reaches from bytes: the format told by the bytes,
// then the reader it names, then every query on what was loaded.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/QueryAll.h"
#include "tabulon.h"

namespace {

// Each sheet measured and streamed before anything reads it, so that the
// stream reads it from the bytes, bounded in blocks.
void StreamEverySheet(XLSHandle h) {
  std::vector<uint8_t> kinds;
  std::vector<int32_t> places;
  std::vector<double> numbers;
  std::vector<uint16_t> texts(4096), cellTexts(8192);
  std::vector<char> display(8192);
  const int32_t sheets = std::min(XLSGetSheetCount(h), 16);
  for (int32_t s = 0; s < sheets; ++s) {
    int32_t rows = 0, cols = 0;
    if (XLSMeasureSheet(h, s, &rows, &cols) != 1 || cols <= 0) continue;
    const int32_t width = std::min(cols, 256);
    XLSRowStream stream = XLSOpenRowStream(h, s, 0, width, 0);
    if (!stream) continue;
    int32_t first = 0, count = 0;
    for (int32_t blocks = 0; blocks < 64 && XLSNextRowBlock(stream, &first, &count) == 1; ++blocks) {
      const size_t cells = static_cast<size_t>(count) * static_cast<size_t>(width);
      kinds.resize(cells);
      places.resize(cells);
      numbers.resize(cells);
      XLSRangeBlock b = {kinds.data(), places.data(), numbers.data(), texts.data(), nullptr,
                         static_cast<int32_t>(cells), static_cast<int32_t>(cells),
                         static_cast<int32_t>(texts.size()), 0, 0, 0, 0};
      XLSGetRowBlock(stream, &b);
      XLSGetRowBlockCellText(stream, cellTexts.data(), static_cast<int32_t>(cellTexts.size()));
      XLSGetRowBlockDisplayText(stream, display.data(), static_cast<int32_t>(display.size()));
    }
    XLSCloseRowStream(stream);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XLSHandle h = XLSOpenMemory(data, size);
  if (!h) return 0;
  StreamEverySheet(h);
  // Every sheet not read yet, read side by side.
  XLSGetDamagedRecordCount(h);
  tabulon::fuzz::QueryEverything(h);
  XLSCloseFile(h);
  return 0;
}
