// Formula, defined-name and document-property queries.
#include <algorithm>

#include "codecs/SummaryInformation.h"
#include "formula/FormulaDecoder.h"
#include "library/XLSExport.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"

using namespace tabulon;

namespace {

// Sheet, row (21 bits) and column (15 bits) in one key, room to spare
// beyond the largest grid so that no two positions share a key.
uint64_t CellKey(int32_t sheet, int32_t row, int32_t col) {
  return uint64_t{static_cast<uint32_t>(sheet)} << 36 | uint64_t{static_cast<uint32_t>(row)} << 15 |
         static_cast<uint32_t>(col);
}

// The first formula entry that covers the cell, or nullptr. Entries are
// indexed once per workbook: own-cell entries by position, shared ranges by
// sheet and band of rows, so asking every cell of a large sheet stays linear.
TOpenWorkbook::FormulaIndex& IndexOf(TOpenWorkbook& wb, int32_t sheet) {
  // The sheet's entries are there once the sheet is read; reading one after
  // the index was built makes it stale.
  wb.Reader->RequireSheet(sheet);
  TOpenWorkbook::FormulaIndex& index = wb.Formulas;
  if (index.built && index.sheetLoads == wb.Reader->SheetLoads()) return index;
  index = TOpenWorkbook::FormulaIndex();
  index.sheetLoads = wb.Reader->SheetLoads();
  const std::vector<TXLSSharedFormula>& list = wb.Reader->Formulas;
  for (size_t i = 0; i < list.size(); ++i) {
    const TXLSSharedFormula& f = list[i];
    if (f.FirstRow == f.LastRow && f.FirstColumn == f.LastColumn) {
      // An entry off the grid is never asked for, and its key would spill
      // into another position's (row and column have fixed widths in it).
      const bool onGrid = f.Sheet >= 0 && f.Sheet < kMaxStoreSheets && f.FirstRow >= 0 &&
                          f.FirstRow < kMaxStoreRows && f.FirstColumn >= 0 &&
                          f.FirstColumn < kMaxStoreColumns;
      if (onGrid && index.cells.emplace(CellKey(f.Sheet, f.FirstRow, f.FirstColumn), i).second)
        index.sortedCells.push_back(CellKey(f.Sheet, f.FirstRow, f.FirstColumn));
    } else {
      // Rows past the grid are never asked for; a range with none left is
      // never a cell's formula.
      const int32_t top = std::max(f.FirstRow, 0), bottom = std::min(f.LastRow, kMaxStoreRows - 1);
      if (top > bottom || f.FirstColumn > f.LastColumn) continue;
      TOpenWorkbook::FormulaIndex::SheetRanges& sheet = index.ranges[f.Sheet];
      constexpr int32_t band = TOpenWorkbook::FormulaIndex::RangeBand;
      if (bottom / band - top / band >= 2) {
        sheet.tall.push_back(i);
      } else {
        for (int32_t b = top / band; b <= bottom / band; ++b) sheet.bands[b].push_back(i);
      }
    }
  }
  std::sort(index.sortedCells.begin(), index.sortedCells.end());
  index.built = true;
  return index;
}

// The largest row and column a formula cell can have in this workbook.
int32_t LastFormulaRow(const TOpenWorkbook& wb) {
  return std::min(wb.Reader->MaxRowCount(), kMaxStoreRows - 1);
}
int32_t LastFormulaColumn(const TOpenWorkbook& wb) {
  return std::min(wb.Reader->MaxColumnCount(), kMaxStoreColumns - 1);
}

const TXLSSharedFormula* FindFormula(TOpenWorkbook& wb, int32_t sheet, int32_t row, int32_t col) {
  if (sheet < 0 || row < 0 || col < 0 || row > LastFormulaRow(wb) || col > LastFormulaColumn(wb))
    return nullptr;
  const std::vector<TXLSSharedFormula>& list = wb.Reader->Formulas;
  TOpenWorkbook::FormulaIndex& index = IndexOf(wb, sheet);
  size_t best = list.size();
  auto hit = index.cells.find(CellKey(sheet, row, col));
  if (hit != index.cells.end()) best = hit->second;
  // The earliest entry wins: each list is in entry order.
  auto earliestCovering = [&](const std::vector<size_t>& entries) {
    for (size_t i : entries) {
      if (i >= best) break;
      const TXLSSharedFormula& f = list[i];
      if (f.FirstRow <= row && row <= f.LastRow && f.FirstColumn <= col && col <= f.LastColumn) {
        best = i;
        break;
      }
    }
  };
  if (auto s = index.ranges.find(sheet); s != index.ranges.end()) {
    const auto& bands = s->second.bands;
    if (auto b = bands.find(row / TOpenWorkbook::FormulaIndex::RangeBand); b != bands.end())
      earliestCovering(b->second);
    earliestCovering(s->second.tall);
  }
  return best < list.size() ? &list[best] : nullptr;
}

TFormulaBytes BytesOf(const std::vector<uint8_t>& tokens, const std::vector<uint8_t>& extra) {
  TFormulaBytes bytes;
  bytes.tokens = tokens.data();
  bytes.count = tokens.size();
  bytes.extra = extra.data();
  bytes.extraCount = extra.size();
  return bytes;
}

// Formula and name texts are UTF-16; the 8-bit exports narrow them.
std::u16string FormulaTextOf(TOpenWorkbook& wb, const TXLSSharedFormula& f, int32_t row,
                             int32_t col) {
  if (f.SharedText >= 0 || !f.FormulaText.empty()) return Utf8ToUtf16(wb.Reader->StoredFormulaText(f));
  // A shared range is decoded relative to the asking cell.
  int baseColumn = f.OwnCell ? -1 : col;
  int baseRow = f.OwnCell ? -1 : row;
  return DecodeFormulaW(*wb.Reader, BytesOf(f.Tokens, f.Extra), baseColumn, baseRow);
}

bool NameTexts(XLSHandle handle, int32_t index, std::u16string& name, std::u16string& value) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb || index < 0 || static_cast<size_t>(index) >= wb->Reader->Names.size()) return false;
  const TXLSName& n = wb->Reader->Names[static_cast<size_t>(index)];
  name = wb->Reader->NameText(index);
  value = n.Tokens.empty() && !n.RangeText.empty() ? u"=" + n.RangeText
                                                  : DecodeFormulaW(*wb->Reader, BytesOf(n.Tokens, n.Extra));
  return true;
}

// Both texts of a name, empty for a bad index or any failure.
void NameTextsOrEmpty(XLSHandle handle, int32_t index, std::u16string& name,
                      std::u16string& value) {
  try {
    if (NameTexts(handle, index, name, value)) return;
  } catch (...) {
  }
  name.clear();
  value.clear();
}

// The first formula cell at or after (row, col) in row order, the way
// FindFormula answers: own cells from the sorted keys, shared ranges by
// their rectangles, each cut to the workbook's grid.
bool NextFormulaCell(TOpenWorkbook& wb, int32_t sheet, int32_t& row, int32_t& col) {
  const int64_t lastRow = LastFormulaRow(wb), lastCol = LastFormulaColumn(wb);
  int64_t r = row, c = col;
  if (c > lastCol) {
    ++r;
    c = 0;
  }
  if (r > lastRow) return false;
  TOpenWorkbook::FormulaIndex& index = IndexOf(wb, sheet);
  int64_t bestRow = lastRow + 1, bestCol = 0;
  auto consider = [&](int64_t atRow, int64_t atCol) {
    if (atRow < bestRow || (atRow == bestRow && atCol < bestCol)) {
      bestRow = atRow;
      bestCol = atCol;
    }
  };
  const uint64_t sheetKey = CellKey(sheet, 0, 0);
  for (auto at = std::lower_bound(index.sortedCells.begin(), index.sortedCells.end(),
                                  CellKey(sheet, static_cast<int32_t>(r), static_cast<int32_t>(c)));
       at != index.sortedCells.end() && (*at >> 36) == (sheetKey >> 36); ++at) {
    const auto atRow = static_cast<int64_t>((*at >> 15) & 0x1FFFFF);
    const auto atCol = static_cast<int64_t>(*at & 0x7FFF);
    if (atRow > lastRow) break;
    if (atCol > lastCol) continue;  // past the grid: never a formula cell
    consider(atRow, atCol);
    break;
  }
  auto considerRange = [&](size_t i) {
    const TXLSSharedFormula& f = wb.Reader->Formulas[i];
    const int64_t top = std::max<int64_t>(f.FirstRow, 0), left = std::max<int64_t>(f.FirstColumn, 0);
    const int64_t bottom = std::min<int64_t>(f.LastRow, lastRow);
    const int64_t right = std::min<int64_t>(f.LastColumn, lastCol);
    if (top > bottom || left > right || r > bottom) return;
    if (r < top) consider(top, left);
    else if (c <= right) consider(r, std::max(c, left));
    else if (r < bottom) consider(r + 1, left);
  };
  if (auto s = index.ranges.find(sheet); s != index.ranges.end()) {
    for (size_t i : s->second.tall) considerRange(i);
    // A range's first cell at or after the start lies in the first band it
    // is listed under from the start's band on, so once a band begins below
    // the best cell found, no later band can offer an earlier one.
    constexpr int32_t band = TOpenWorkbook::FormulaIndex::RangeBand;
    const auto& bands = s->second.bands;
    for (auto b = bands.lower_bound(static_cast<int32_t>(r / band)); b != bands.end(); ++b) {
      if (int64_t{b->first} * band > bestRow) break;
      for (size_t i : b->second) considerRange(i);
    }
  }
  if (bestRow > lastRow) return false;
  row = static_cast<int32_t>(bestRow);
  col = static_cast<int32_t>(bestCol);
  return true;
}

}  // namespace

extern "C" {

int32_t XLSNextFormulaCell(XLSHandle handle, int32_t sheet, int32_t* row, int32_t* col) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb || !row || !col || sheet < 0 || *row < 0 || *col < 0) return -1;
    return NextFormulaCell(*wb, sheet, *row, *col) ? 1 : 0;
  } catch (...) {
    return -1;
  }
}

uint8_t XLSIsCellFormula(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    return wb && FindFormula(*wb, sheet, row, col) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void XLSGetCellFormula(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                       int32_t maximum, char** formula) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return;
    const TXLSSharedFormula* f = FindFormula(*wb, sheet, row, col);
    if (!f) return;
    CopyTextOut(formula, maximum, WideToAnsi(FormulaTextOf(*wb, *f, row, col)));
  } catch (...) {
  }
}

int32_t XLSGetCellFormulaLength(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return 0;
    const TXLSSharedFormula* f = FindFormula(*wb, sheet, row, col);
    return f ? static_cast<int32_t>(WideToAnsi(FormulaTextOf(*wb, *f, row, col)).size()) : 0;
  } catch (...) {
    return 0;
  }
}

void XLSGetCellFormulaW(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                        int32_t maximum, uint16_t** formula) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return;
    const TXLSSharedFormula* f = FindFormula(*wb, sheet, row, col);
    if (!f) return;
    CopyTextOut(formula, maximum, FormulaTextOf(*wb, *f, row, col));
  } catch (...) {
  }
}

int32_t XLSGetCellFormulaLengthW(XLSHandle handle, int32_t sheet, int32_t row, int32_t col) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) return 0;
    const TXLSSharedFormula* f = FindFormula(*wb, sheet, row, col);
    return f ? static_cast<int32_t>(FormulaTextOf(*wb, *f, row, col).size()) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t XLSGetNamedRangeCount(XLSHandle handle) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  return wb ? static_cast<int32_t>(wb->Reader->Names.size()) : 0;
}

void XLSGetNamedRangeLength(XLSHandle handle, int32_t index, int32_t* nameLength,
                            int32_t* valueLength) {
  if (nameLength) *nameLength = 0;
  if (valueLength) *valueLength = 0;
  try {
    std::u16string name, value;
    if (!NameTexts(handle, index, name, value)) return;
    // One 8-bit character per UTF-16 unit: the lengths serve both forms.
    if (nameLength) *nameLength = static_cast<int32_t>(name.size());
    if (valueLength) *valueLength = static_cast<int32_t>(value.size());
  } catch (...) {
  }
}

void XLSGetNamedRangeInfo(XLSHandle handle, int32_t index, char** name, int32_t nameMaximum,
                          char** value, int32_t valueMaximum) {
  std::u16string n, v;
  NameTextsOrEmpty(handle, index, n, v);
  CopyTextOut(name, nameMaximum, WideToAnsi(n));
  CopyTextOut(value, valueMaximum, WideToAnsi(v));
}

void XLSGetNamedRangeInfo_W(XLSHandle handle, int32_t index, uint16_t** name,
                            int32_t nameMaximum, uint16_t** value, int32_t valueMaximum) {
  std::u16string n, v;
  NameTextsOrEmpty(handle, index, n, v);
  CopyTextOut(name, nameMaximum, n);
  CopyTextOut(value, valueMaximum, v);
}

void XLSGetSummaryInformation(XLSHandle handle, char** text, int32_t maximum) {
  std::string s;
  try {
    if (TOpenWorkbook* wb = FindOpenWorkbook(handle)) s = SummaryText(wb->Reader->SummaryInformation);
  } catch (...) {
    s.clear();
  }
  CopyTextOut(text, maximum, s);
}

int32_t XLSGetSummaryInformationLength(XLSHandle handle) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    return wb ? static_cast<int32_t>(SummaryText(wb->Reader->SummaryInformation).size()) : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

// For the workbook writers, which ask every cell of a sheet.
namespace tabulon {

bool CellFormulaText(TOpenWorkbook& wb, int32_t sheet, int32_t row, int32_t col, std::u16string& text) {
  const TXLSSharedFormula* f = FindFormula(wb, sheet, row, col);
  if (!f) return false;
  text = FormulaTextOf(wb, *f, row, col);
  return true;
}

bool DefinedNameTexts(XLSHandle handle, int32_t index, std::u16string& name, std::u16string& value) {
  return NameTexts(handle, index, name, value);
}

}  // namespace tabulon
