// The whole binary open path from arbitrary bytes, followed by every query
// of the C interface on what was loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/XLSMain.h"
#include "platform/CodePage.h"
#include "platform/CompoundFile.h"
#include "readers/BiffReader.h"
#include "tabulon.h"

using namespace tabulon;

namespace {

void QueryEverything(XLSHandle h) {
  std::vector<char> text(70000);
  std::vector<uint16_t> wide(70000);
  char* tp = text.data();
  uint16_t* wp = wide.data();
  int32_t sheets = std::min(XLSGetSheetCount(h), 16);
  int32_t budget = 20000;
  for (int32_t s = 0; s < sheets; ++s) {
    int32_t rows = 0, cols = 0;
    XLSGetSheetInfo(h, s, &tp, 255, &rows, &cols);
    XLSGetSheetInfoW(h, s, &wp, 255, &rows, &cols);
    for (int32_t r = 0; r < rows && budget > 0; ++r) {
      for (int32_t c = 0; c < cols && budget > 0; ++c, --budget) {
        int32_t n = std::min(XLSGetCellValueLength(h, s, r, c), 65535);
        XLSGetCellValue(h, s, r, c, n, &tp);
        XLSGetCellValueW(h, s, r, c, n, &wp);
        XLSGetCellType(h, s, r, c);
        uint8_t style, ha, va;
        int32_t size, color, fill;
        char* fp = text.data();
        XLSGetCellAttr(h, s, r, c, &fp, 255, &tp, 255, &style, &size, &color, &fill, &ha, &va);
        if (XLSIsCellFormula(h, s, r, c)) {
          int32_t f = std::min(XLSGetCellFormulaLength(h, s, r, c), 65535);
          XLSGetCellFormula(h, s, r, c, f, &tp);
        }
      }
      XLSGetRowHeight(h, s, r);
    }
    for (int32_t c = 0; c < 260; ++c) XLSGetColumnWidth(h, s, c);
  }
  int32_t names = std::min(XLSGetNamedRangeCount(h), 1000);
  for (int32_t i = 0; i < names; ++i) {
    int32_t nl = 0, vl = 0;
    XLSGetNamedRangeLength(h, i, &nl, &vl);
    char* vp = text.data() + 35000;
    XLSGetNamedRangeInfo(h, i, &tp, 255, &vp, 255);
  }
  int32_t n = std::min(XLSGetSummaryInformationLength(h), 65535);
  XLSGetSummaryInformation(h, &tp, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TMSExcel> reader = std::make_unique<TMSExcel>();
  try {
    if (IsCompoundData(data, size)) {
      TMemoryStream stream(data, size);
      reader->ParseStream(stream);
    } else {
      // The plain record path reads files: give it one in memory.
      int fd = memfd_create("workbook", 0);
      if (fd < 0) return 0;
      size_t done = 0;
      while (done < size) {
        ssize_t w = write(fd, data + done, size - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      try {
        reader->LoadFromFile(AnsiToWide(path));
      } catch (...) {
        close(fd);
        throw;
      }
      close(fd);
    }
  } catch (const std::exception&) {
    return 0;
  }
  XLSHandle h = AdoptWorkbook(std::move(reader));
  QueryEverything(h);
  XLSCloseFile(h);
  return 0;
}
