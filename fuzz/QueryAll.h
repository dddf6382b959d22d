// Every query of the C interface on a loaded workbook, bounded so that a
// huge declared sheet costs a fuzz iteration no more than a small one.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/XLSMain.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "readers/OpenXmlReader.h"
#include "tabulon.h"

namespace tabulon::fuzz {

inline void QueryEverything(XLSHandle h) {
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
    // The formula walk must agree with the per-cell answer wherever it stops.
    int32_t r = 0, c = 0;
    for (int32_t steps = 0; steps < 2000 && XLSNextFormulaCell(h, s, &r, &c) == 1; ++steps, ++c)
      if (!XLSIsCellFormula(h, s, r, c)) __builtin_trap();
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

// Loads a package from memory with the reader given (its Version set by the
// caller) and queries what it loaded; a failed open is a defined end.
inline void LoadPackageAndQuery(std::unique_ptr<TMSExcelX> reader, const uint8_t* data, size_t size) {
  try {
    TMemoryStream stream(data, size);
    reader->LoadFromStream(stream);
  } catch (const EQZIException&) {
    return;
  }
  XLSHandle h = AdoptWorkbook(std::move(reader));
  QueryEverything(h);
  XLSCloseFile(h);
}

}  // namespace tabulon::fuzz
