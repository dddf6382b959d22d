/*
 * Stores the cells of a workbook's sheets so that memory follows what they hold more than what
 * they declare. SetCell writes inline while a row has room and otherwise goes through AppendCell
 * to Put, which grows the row or switches it between dense and sparse form, in memory from the
 * sheet's arena. PlaceRow does the like for rows, keeping distant ones in a map until the row list
 * may reach them. The sheets of a store draw on one reserve budget through TakeReserve, and a
 * sheet marked pending is read from the source when first required.
 */
#include "model/CellStore.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/CodePage.h"
#include "platform/LargeMemory.h"

namespace tabulon {

// ---- TSpreadSheetCells ---------------------------------------------------

TSpreadSheetCells::TSpreadSheetCells() : rows_(LargeMemory()) {}

TCellArena& TSpreadSheetCells::MakeCellMemory() {
  {
    // The declared extent is only a hint (a file may declare more than it
    // holds, or nothing): the first block stays between 1 KiB and 64 MiB,
    // and later blocks grow geometrically from it. A small floor keeps a
    // workbook of many small sheets as small as its cells.
    constexpr uint64_t kFirstBlockMin = 1024, kFirstBlockMax = 64 * 1024 * 1024;
    uint64_t declared = static_cast<uint64_t>(std::max(DeclaredRowCount, 0)) *
                        static_cast<uint64_t>(std::max(DeclaredColCount, 0)) * sizeof(TQZICell);
    // Only what the first block can use is charged to the budget. 100 declared rows of 10 columns
    // ask for 16000 bytes; with the budget spent the grant is 0 and the block is still 1 KiB.
    uint64_t granted = TakeReserve(std::min(declared, kFirstBlockMax));
    cellMemory_.emplace(std::clamp(granted, kFirstBlockMin, kFirstBlockMax), LargeMemory());
  }
  return *cellMemory_;
}

namespace {

// A dense row may take up to four slots per cell plus a few: rows with
// scattered blanks stay dense, a row of a few far-apart cells does not.
constexpr size_t kSlotsPerCell = 4, kSlotSlack = 16;
// A lone cell gets 4 * 1 + 16 = 20 slots, so it stays dense up to column 19 and goes sparse from
// column 20.
constexpr size_t DenseRoomFor(size_t cells) { return kSlotsPerCell * cells + kSlotSlack; }
// A sparse row turns dense again once its cells fill half its width.
constexpr bool DenseEnough(size_t cells, size_t width) { return width <= 2 * cells + kSlotSlack; }
constexpr size_t kMaxSlots = kMaxStoreColumns;

// One allocation holds the 16-byte header, the cells and then their column numbers, rounded up to
// 16 bytes. A capacity of 2 takes 16 + 32 + 16 = 64 bytes.
size_t SparseBytes(size_t capacity) {
  const size_t columns = (capacity * sizeof(uint16_t) + 15) & ~size_t{15};
  return 16 + capacity * sizeof(TQZICell) + columns;
}

}  // namespace

const TQZICell* TSpreadSheetCols::FindSparse(size_t col) const {
  const uint16_t* cols = Columns();
  const uint16_t* end = cols + Header().count;
  // The column numbers are kept ascending without duplicates, and a column's position in them is
  // also its cell's position in data_.
  const uint16_t* at = std::lower_bound(cols, end, col);
  return at != end && *at == col ? data_ + (at - cols) : nullptr;
}

// The capacity must be at least the row's width and not zero, since a zero capacity_ marks a
// sparse row. Slots below the width are all constructed, those above stay raw: sparse columns 2
// and 5 become six slots, with Null cells at 0, 1, 3 and 4.
void TSpreadSheetCols::MoveToDense(size_t capacity, TCellArena& arena) {
  auto* slots = static_cast<TQZICell*>(arena.Take(capacity * sizeof(TQZICell)));
  uint32_t width = 0;
  if (IsSparse()) {
    const SparseHeader& h = Header();
    const uint16_t* cols = Columns();
    for (uint32_t i = 0; i < h.count; ++i) {
      for (; width < cols[i]; ++width) new (slots + width) TQZICell();
      new (slots + width++) TQZICell(std::move(data_[i]));
      data_[i].~TQZICell();
    }
  } else {
    for (; width < size_; ++width) {
      new (slots + width) TQZICell(std::move(data_[width]));
      data_[width].~TQZICell();
    }
  }
  // The old room stays in the arena until the sheet is cleared.
  data_ = slots;
  size_ = width;
  capacity_ = static_cast<uint32_t>(capacity);
}

// The capacity must cover every cell kept; holes of a dense row are dropped here. The old header
// and columns are found through data_, so data_ is replaced only after everything has been moved.
void TSpreadSheetCols::MoveToSparse(size_t capacity, TCellArena& arena) {
  auto* header = static_cast<SparseHeader*>(arena.Take(SparseBytes(capacity)));
  auto* cells = reinterpret_cast<TQZICell*>(header + 1);
  auto* cols = reinterpret_cast<uint16_t*>(cells + capacity);
  uint32_t count = 0, width = 0;
  if (IsSparse()) {
    const SparseHeader& h = Header();
    const uint16_t* oldCols = Columns();
    for (; count < h.count; ++count) {
      new (cells + count) TQZICell(std::move(data_[count]));
      data_[count].~TQZICell();
      cols[count] = oldCols[count];
    }
    width = h.width;
  } else {
    for (uint32_t i = 0; i < size_; ++i) {
      if (!data_[i].Value.IsNull()) {
        new (cells + count) TQZICell(std::move(data_[i]));
        cols[count++] = static_cast<uint16_t>(i);
      }
      data_[i].~TQZICell();
    }
    width = count ? cols[count - 1] + 1u : 0;
  }
  *header = SparseHeader{count, static_cast<uint32_t>(capacity), width, 0};
  data_ = cells;
  // Zero counts beside a non-null data_ are what IsSparse tests, and they send Find and SetCell
  // past their dense paths.
  size_ = capacity_ = 0;
}

void TSpreadSheetCols::PutSparse(size_t col, TCellArena& arena, const Variant& value,
                                 uint8_t alignment, int32_t formatIndex, TQZICellType cellType) {
  const uint32_t count = Header().count;
  const uint16_t* cols = Columns();
  // Cells usually come left to right: then the new one goes last.
  size_t pos = count;
  // Because col is not beyond the last column, the search below ends on an existing entry and
  // cols[pos] can be read.
  if (count && col <= cols[count - 1]) {
    pos = static_cast<size_t>(std::lower_bound(cols, cols + count, col) - cols);
    if (cols[pos] == col) {
      data_[pos].Set(value, alignment, formatIndex, cellType);
      return;
    }
    // An insertion shifts the cells after it: once the row could be dense,
    // it is, so a row written right to left is not shifted ever longer.
    const size_t width = Header().width;
    // With 3 cells held, the room for 4 is 32 slots, so a row 30 wide turns dense. Its width is
    // room enough, as the new column lies inside it.
    if (width <= std::min(DenseRoomFor(count + 1), kMaxSlots)) {
      MoveToDense(width, arena);
      PutDenseInRoom(col, value, alignment, formatIndex, cellType);
      return;
    }
  }
  if (count == Header().capacity) {
    const size_t width = std::max<size_t>(Header().width, col + 1);
    if (DenseEnough(count + 1, width)) {
      // The bounds cannot cross, since a width that passed DenseEnough is within DenseRoomFor too.
      // For a ninth cell and width 30, half as much again gives 45 slots, under the limit of 52.
      MoveToDense(std::clamp(width + width / 2, width, std::min(DenseRoomFor(count + 1), kMaxSlots)),
                  arena);
      PutDenseInRoom(col, value, alignment, formatIndex, cellType);
      return;
    }
    MoveToSparse(std::min<size_t>(size_t{count} * 2, kMaxSlots), arena);
  }
  // Header and columns are fetched anew because MoveToSparse may have moved the row, leaving the
  // earlier cols pointing at the old room.
  SparseHeader& h = Header();
  uint16_t* columns = Columns();
  // Working from the end keeps the target slot raw each time: a cell is built there and its source
  // destroyed, which frees the next target and at last the slot at pos.
  for (size_t i = count; i > pos; --i) {
    new (data_ + i) TQZICell(std::move(data_[i - 1]));
    data_[i - 1].~TQZICell();
    columns[i] = columns[i - 1];
  }
  new (data_ + pos) TQZICell(value, alignment, formatIndex, cellType);
  columns[pos] = static_cast<uint16_t>(col);
  h.count = count + 1;
  h.width = std::max<uint32_t>(h.width, static_cast<uint32_t>(col + 1));
}

void TSpreadSheetCols::Put(size_t col, size_t width, TCellArena& arena, const Variant& value,
                           uint8_t alignment, int32_t formatIndex, TQZICellType cellType) {
  if (col < capacity_) {  // a gap in a dense row's room
    PutDenseInRoom(col, value, alignment, formatIndex, cellType);
    return;
  }
  if (IsSparse()) {
    PutSparse(col, arena, value, alignment, formatIndex, cellType);
    return;
  }
  // Counts the cell about to be stored along with those held. With 10 held the room is 4 * 11 + 16
  // = 60 slots, so column 59 may stay dense and column 60 makes the row sparse.
  size_t cells = 1;
  for (uint32_t i = 0; i < size_; ++i) cells += !data_[i].Value.IsNull();
  const size_t need = col + 1, room = std::min(DenseRoomFor(cells), kMaxSlots);
  if (need > room) {
    // Too few cells for the width: the row goes sparse, with room for twice
    // its cells.
    MoveToSparse(std::max<size_t>(2, cells * 2), arena);
    PutSparse(col, arena, value, alignment, formatIndex, cellType);
    return;
  }
  // A new row is sized for the declared width as far as its room allows; a
  // growing row grows geometrically, so neither a reallocation per cell nor
  // doubling's slack is paid on every row.
  const size_t want = size_ == 0 ? width : static_cast<size_t>(capacity_) + capacity_ / 2;
  // A new row declared 50 wide whose first cell is in column 0 gets 20 slots, the room for one
  // cell. When those are full, column 20 asks for 30.
  MoveToDense(std::clamp(want, need, room), arena);
  PutDenseInRoom(col, value, alignment, formatIndex, cellType);
}

void TSpreadSheetCells::AppendCell(TSpreadSheetCols& cols, int32_t col, const Variant& value,
                                   uint8_t alignment, int32_t formatIndex, TQZICellType cellType) {
  // A declared width outside the grid counts as 0, and Put then sizes a new row by the column
  // alone.
  size_t width = DeclaredColCount > 0 && DeclaredColCount <= kMaxStoreColumns
                     ? static_cast<size_t>(DeclaredColCount)
                     : 0;
  // Must come before Put, after which the row is no longer empty. The count raises DenseRowLimit,
  // and so how far the row list may reach.
  if (cols.empty()) ++heldRows_;
  cols.Put(static_cast<size_t>(col), width, CellMemory(), value, alignment, formatIndex, cellType);
}

// Reached for rows past the list's end. In an empty sheet the limit is 4096, so row 5000 goes to
// the map. References into the list last only until it next grows, as growth may move the rows.
TSpreadSheetRow& TSpreadSheetCells::PlaceRow(int32_t row) {
  if (row < 0 || row >= kMaxStoreRows) throw EListError("Row index out of bounds");
  if (static_cast<uint64_t>(row) < DenseRowLimit()) {
    GrowListThrough(row);
    return rows_[static_cast<size_t>(row)];
  }
  auto [at, made] = far_.try_emplace(row, row);
  if (row >= rowCount_) rowCount_ = row + 1;
  // The new entry has already raised the limit by two. If even the highest far row now lies below
  // it, the whole map joins the list, this row included.
  if (made && static_cast<uint64_t>(far_.rbegin()->first) < DenseRowLimit()) {
    GrowListThrough(far_.rbegin()->first);
    return rows_[static_cast<size_t>(row)];
  }
  return at->second;
}

void TSpreadSheetCells::GrowListThrough(int32_t row) {
  if (rows_.capacity() <= static_cast<size_t>(row)) {
    size_t want = std::max<size_t>(static_cast<size_t>(row) + 1, rows_.capacity() * 2);
    // The declared count is used only for the list's first allocation and only as far as the
    // budget grants; a grant of 0 leaves the size needed for this row.
    if (rows_.empty() && DeclaredRowCount > row && DeclaredRowCount <= kMaxStoreRows) {
      const uint64_t granted =
          TakeReserve(static_cast<uint64_t>(DeclaredRowCount) * sizeof(TSpreadSheetRow));
      want = std::max(want, static_cast<size_t>(granted / sizeof(TSpreadSheetRow)));
    }
    rows_.reserve(want);
  }
  while (rows_.size() <= static_cast<size_t>(row))
    rows_.emplace_back(static_cast<int32_t>(rows_.size()));
  if (row >= rowCount_) rowCount_ = row + 1;
  // Far rows the list now reaches take their places in it.
  while (!far_.empty() && static_cast<size_t>(far_.begin()->first) < rows_.size()) {
    // Taking the node out lets its row move over the empty one just made. Afterwards every key
    // left in the map lies past the list's end, which FindRow and DeleteRow rely on.
    auto node = far_.extract(far_.begin());
    rows_[static_cast<size_t>(node.key())] = std::move(node.mapped());
  }
}

const TSpreadSheetRow* TSpreadSheetCells::FindFarRow(int32_t row) const {
  const auto at = far_.find(row);
  return at == far_.end() ? nullptr : &at->second;
}

// One shared empty row, numbered -1, stands for rows never made, so that reading through the const
// Row does not add any.
const TSpreadSheetRow& TSpreadSheetCells::NoRow() {
  static const TSpreadSheetRow none(-1);
  return none;
}

uint64_t TSpreadSheetCells::TakeReserve(uint64_t bytes) {
  if (!reserveBudget_) return bytes;
  // An overdrawn budget counts as 0; cast directly, a negative number would become a huge
  // allowance.
  const uint64_t left = *reserveBudget_ > 0 ? static_cast<uint64_t>(*reserveBudget_) : 0;
  const uint64_t granted = std::min(bytes, left);
  *reserveBudget_ -= static_cast<int64_t>(granted);
  return granted;
}

void TSpreadSheetCells::DeleteRow(int32_t index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds");
  if (static_cast<size_t>(index) < rows_.size()) rows_.erase(rows_.begin() + index);
  else far_.erase(index);
  // The rows after it move up one place.
  std::map<int32_t, TSpreadSheetRow> moved;
  // Keys in a map cannot be changed, so it is rebuilt: deleting row 5 turns far row 9000 into
  // 8999. The deleted key is already gone, so no two rows meet on one key.
  for (auto& [at, row] : far_) moved.try_emplace(at > index ? at - 1 : at, std::move(row));
  far_.swap(moved);
  --rowCount_;
}

void TSpreadSheetCells::Clear() {
  // The rows go before the arena, because destroying their cells touches arena memory, a sparse
  // row's header included. The budget pointer and TrackUsed are kept.
  rows_.clear();
  rows_.shrink_to_fit();
  far_.clear();
  rowCount_ = 0;
  heldRows_ = 0;
  cellMemory_.reset();
  DeclaredColCount = DeclaredRowCount = UsedColCount = UsedRowCount = 0;
}

// ---- TSpreadSheets ---------------------------------------------------------

int32_t TSpreadSheets::AddSheet() {
  auto sheet = std::make_unique<TSpreadSheet>();
  // The sheet keeps a pointer to this store's budget, so it must be set again whenever a sheet
  // changes stores, as ExchangeSheet does.
  sheet->Cells.SetReserveBudget(&ReserveBudget);
  sheet->SheetName = AnsiToWide("Sheet" + std::to_string(sheets_.size() + 1));
  sheets_.push_back(std::move(sheet));
  return Count() - 1;
}

TSpreadSheet& TSpreadSheets::AppendSheetsThrough(int32_t index) {
  if (index < 0) index = 0;
  // Checked before anything is appended, so a refused index leaves the store as it was. With 2
  // sheets, index 5 appends four.
  if (index >= Count() && index >= kMaxStoreSheets) throw EListError("Sheet index out of bounds");
  while (index >= Count()) AddSheet();
  return *sheets_[static_cast<size_t>(index)];
}

void TSpreadSheets::ExchangeSheet(int32_t index, TSpreadSheets& other) {
  if (index < 0 || index >= Count() || index >= other.Count()) return;
  // The mark travels with the sheet but pendingLeft_ belongs to the store, so swapping a marked
  // sheet would put both counts out.
  UnmarkPending(index);
  other.UnmarkPending(index);
  const auto at = static_cast<size_t>(index);
  std::swap(sheets_[at], other.sheets_[at]);
  sheets_[at]->Cells.SetReserveBudget(&ReserveBudget);
  other.sheets_[at]->Cells.SetReserveBudget(&other.ReserveBudget);
}

void TSpreadSheets::DeleteSheet(int32_t index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds");
  if (sheets_[static_cast<size_t>(index)]->leftForLater_) --pendingLeft_;
  sheets_.erase(sheets_.begin() + index);
}

void TSpreadSheets::MarkPending(int32_t index) {
  // Skipping a sheet already marked keeps pendingLeft_ equal to the number of marks, which Require
  // and RequireAll use to stop early.
  if (index < 0 || index >= Count() || source_ == nullptr || IsPending(index)) return;
  sheets_[static_cast<size_t>(index)]->leftForLater_ = true;
  ++pendingLeft_;
}

void TSpreadSheets::LoadPending(int32_t index) const {
  // The mark is cleared before the source runs, so that its own GetSheet calls for this sheet do
  // not start the load again. The caller has checked that the index is valid and marked.
  sheets_[static_cast<size_t>(index)]->leftForLater_ = false;
  --pendingLeft_;
  source_->LoadSheet(index);
}

void TSpreadSheets::RequireAll() const {
  for (int32_t i = 0; pendingLeft_ != 0 && i < Count(); ++i) Require(i);
}

void TSpreadSheets::ResetSheet(int32_t index) {
  if (index < 0 || index >= Count()) return;
  // A fresh sheet replaces the old one, so references to the old one end here. pendingLeft_ needs
  // no change because the mark is carried over.
  auto sheet = std::make_unique<TSpreadSheet>();
  sheet->Cells.SetReserveBudget(&ReserveBudget);
  sheet->SheetName = std::move(sheets_[static_cast<size_t>(index)]->SheetName);
  sheet->leftForLater_ = sheets_[static_cast<size_t>(index)]->leftForLater_;
  sheets_[static_cast<size_t>(index)] = std::move(sheet);
}

int32_t TSpreadSheets::IndexOfSheetName(std::u16string_view name) const {
  // Compares exactly, case included, and gives the first match or -1. Pending sheets are not
  // loaded for it.
  for (size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i]->SheetName == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace tabulon
