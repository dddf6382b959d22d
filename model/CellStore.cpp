#include "model/CellStore.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/CodePage.h"
#include "platform/LargeMemory.h"

namespace tabulon {

// ---- TSpreadSheetCells ---------------------------------------------------

TSpreadSheetCells::TSpreadSheetCells() : rows_(LargeMemory()) {}

std::pmr::memory_resource& TSpreadSheetCells::MakeCellMemory() {
  {
    // The declared extent is only a hint (a file may declare more than it
    // holds, or nothing): the first block stays between 64 KiB and 64 MiB,
    // and later blocks grow geometrically from it.
    constexpr uint64_t kFirstBlockMin = 64 * 1024, kFirstBlockMax = 64 * 1024 * 1024;
    uint64_t declared = static_cast<uint64_t>(std::max(DeclaredRowCount, 0)) *
                        static_cast<uint64_t>(std::max(DeclaredColCount, 0)) * sizeof(TQZICell);
    uint64_t granted = TakeReserve(std::min(declared, kFirstBlockMax));
    cellMemory_.emplace(std::clamp(granted, kFirstBlockMin, kFirstBlockMax), LargeMemory());
  }
  return *cellMemory_;
}

void TSpreadSheetCols::Append(size_t col, size_t width, std::pmr::memory_resource& memory,
                              const Variant& value, uint8_t alignment, int32_t formatIndex,
                              TQZICellType cellType) {
  if (col >= capacity_) {
    // Rows fill left to right: size a new row for the declared width at
    // once, and grow geometrically past it, so neither a reallocation per
    // cell nor doubling's slack is paid on every row.
    size_t want = col + 1;
    if (size_ == 0 && width > col) want = width;
    else if (size_ != 0) want = std::max(want, static_cast<size_t>(capacity_) + capacity_ / 2);
    auto* grown = static_cast<TQZICell*>(memory.allocate(want * sizeof(TQZICell), alignof(TQZICell)));
    for (uint32_t i = 0; i < size_; ++i) {
      new (grown + i) TQZICell(std::move(data_[i]));
      data_[i].~TQZICell();
    }
    // The old slots stay in the arena until the sheet is cleared.
    data_ = grown;
    capacity_ = static_cast<uint32_t>(want);
  }
  for (size_t i = size_; i < col; ++i) new (data_ + i) TQZICell();
  new (data_ + col) TQZICell(value, alignment, formatIndex, cellType);
  size_ = static_cast<uint32_t>(col + 1);
}

void TSpreadSheetCells::AppendCell(TSpreadSheetCols& cols, int32_t col, const Variant& value,
                                   uint8_t alignment, int32_t formatIndex, TQZICellType cellType) {
  size_t width = DeclaredColCount > 0 && DeclaredColCount <= kMaxStoreColumns
                     ? static_cast<size_t>(DeclaredColCount)
                     : 0;
  cols.Append(static_cast<size_t>(col), width, CellMemory(), value, alignment, formatIndex, cellType);
}

void TSpreadSheetCells::AddRowsThrough(int32_t row) {
  if (row < 0 || row >= kMaxStoreRows) throw EListError("Row index out of bounds");
  if (rows_.capacity() <= static_cast<size_t>(row)) {
    size_t want = std::max<size_t>(static_cast<size_t>(row) + 1, rows_.capacity() * 2);
    if (rows_.empty() && DeclaredRowCount > row && DeclaredRowCount <= kMaxStoreRows) {
      const uint64_t granted =
          TakeReserve(static_cast<uint64_t>(DeclaredRowCount) * sizeof(TSpreadSheetRow));
      want = std::max(want, static_cast<size_t>(granted / sizeof(TSpreadSheetRow)));
    }
    rows_.reserve(want);
  }
  while (rows_.size() <= static_cast<size_t>(row))
    rows_.emplace_back(static_cast<int32_t>(rows_.size()));
}

uint64_t TSpreadSheetCells::TakeReserve(uint64_t bytes) {
  if (!reserveBudget_) return bytes;
  const uint64_t left = *reserveBudget_ > 0 ? static_cast<uint64_t>(*reserveBudget_) : 0;
  const uint64_t granted = std::min(bytes, left);
  *reserveBudget_ -= static_cast<int64_t>(granted);
  return granted;
}

void TSpreadSheetCells::DeleteRow(int32_t index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds");
  rows_.erase(rows_.begin() + index);
}

void TSpreadSheetCells::Clear() {
  rows_.clear();
  rows_.shrink_to_fit();
  cellMemory_.reset();
  DeclaredColCount = DeclaredRowCount = UsedColCount = UsedRowCount = 0;
}

// ---- TSpreadSheets ---------------------------------------------------------

int32_t TSpreadSheets::AddSheet() {
  auto sheet = std::make_unique<TSpreadSheet>();
  sheet->Cells.SetReserveBudget(&ReserveBudget);
  sheet->SheetName = AnsiToWide("Sheet" + std::to_string(sheets_.size() + 1));
  sheets_.push_back(std::move(sheet));
  return Count() - 1;
}

TSpreadSheet& TSpreadSheets::AppendSheetsThrough(int32_t index) {
  if (index < 0) index = 0;
  if (index >= Count() && index >= kMaxStoreSheets) throw EListError("Sheet index out of bounds");
  while (index >= Count()) AddSheet();
  return *sheets_[static_cast<size_t>(index)];
}

void TSpreadSheets::DeleteSheet(int32_t index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds");
  sheets_.erase(sheets_.begin() + index);
}

int32_t TSpreadSheets::IndexOfSheetName(std::u16string_view name) const {
  for (size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i]->SheetName == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace tabulon
