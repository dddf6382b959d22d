// The cell store: sheets of rows of cell slots, filled by the storing
// handlers of TSpreadSheetFile and read by the queries.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "model/Variant.h"

namespace tabulon {

enum TQZICellType : uint8_t {
  ictUnknown = 0,
  ictEmpty = 1,
  ictString = 2,
  ictInteger = 3,
  ictDecimal = 4,
  ictDateTime = 5,
  ictBoolean = 6,
  ictMemo = 7,
  ictDate = 8,
  ictTime = 9,
};

enum TQZIRowStatus : uint8_t { rsNormal, rsDeleted, rsError };

// Hard limits of the store, the largest grid any supported format can
// address; positions beyond them are refused rather than allocated.
constexpr int32_t kMaxStoreRows = 1048576;
constexpr int32_t kMaxStoreColumns = 16384;
// Sheets a query may append by asking for an index beyond the count; an
// index past it is an error rather than billions of empty sheets.
constexpr int32_t kMaxStoreSheets = 65536;

struct TQZICell {
  TQZICell() = default;
  TQZICell(const Variant& value, uint8_t alignment, int32_t formatIndex, TQZICellType cellType)
      : Value(value) {
    SetFields(alignment, formatIndex, cellType);
  }
  TQZICell(const TQZICell& other) : Value(other.Value) { CopyFields(other); }
  TQZICell(TQZICell&& other) noexcept : Value(std::move(other.Value)) { CopyFields(other); }
  TQZICell& operator=(const TQZICell& other) {
    Value = other.Value;
    CopyFields(other);
    return *this;
  }
  TQZICell& operator=(TQZICell&& other) noexcept {
    Value = std::move(other.Value);
    CopyFields(other);
    return *this;
  }

  // Null marks an empty slot (a hole). The other three fields live in the
  // value's padding, which keeps a cell at sixteen bytes.
  Variant Value;

  uint8_t Alignment() const { return Value.spareByte0_; }
  TQZICellType CellType() const { return static_cast<TQZICellType>(Value.spareByte1_); }
  int32_t FormatIndex() const { return Value.spareWord_; }

  void Set(const Variant& value, uint8_t alignment, int32_t formatIndex, TQZICellType cellType) {
    Value = value;
    SetFields(alignment, formatIndex, cellType);
  }
  void Assign(const TQZICell& other) { *this = other; }

 private:
  void SetFields(uint8_t alignment, int32_t formatIndex, TQZICellType cellType) {
    Value.spareByte0_ = alignment;
    Value.spareByte1_ = cellType;
    Value.spareWord_ = formatIndex;
  }
  void CopyFields(const TQZICell& other) {
    SetFields(other.Alignment(), other.FormatIndex(), other.CellType());
  }
};

static_assert(sizeof(TQZICell) == 16, "the store's memory is mostly cells");

// The sheet's arena for row cells, with a count of what it handed out.
struct TCellArena {
  explicit TCellArena(size_t firstBlock, std::pmr::memory_resource* upstream)
      : memory(firstBlock, upstream) {}
  void* Take(size_t bytes) {
    taken += bytes;
    return memory.allocate(bytes, 16);
  }
  std::pmr::monotonic_buffer_resource memory;
  uint64_t taken = 0;
};

// The cells of one row, in one of two forms. Dense: slots indexed by column,
// a Null slot being a hole; a row filled left to right stays dense and takes
// the inline path of SetCell. Sparse: the cells in column order with their
// columns beside them, for a row whose cells are few for its width, so a
// lone cell far to the right costs one cell rather than every column before
// it. A row turns sparse when it would need more than four slots per cell
// (plus a few), and dense again once its cells fill half its width, or a
// quarter when a cell arrives out of column order (an insertion shifts the
// cells after it). The memory comes from the sheet's arena, which frees it;
// the list destroys its cells.
class TSpreadSheetCols {
 public:
  TSpreadSheetCols() = default;
  TSpreadSheetCols(const TSpreadSheetCols&) = delete;
  TSpreadSheetCols& operator=(const TSpreadSheetCols&) = delete;
  TSpreadSheetCols(TSpreadSheetCols&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TSpreadSheetCols& operator=(TSpreadSheetCols&& other) noexcept {
    if (this != &other) {
      DestroyCells();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~TSpreadSheetCols() { DestroyCells(); }

  // The row's width: its last cell's column plus one.
  size_t size() const { return IsSparse() ? Header().width : size_; }
  bool empty() const { return data_ == nullptr || (!IsSparse() && size_ == 0); }
  bool IsSparse() const { return capacity_ == 0 && data_ != nullptr; }
  // The cell at col; null for a hole or a column past the row.
  const TQZICell* Find(size_t col) const {
    if (col < size_) {
      const TQZICell& c = data_[col];
      return c.Value.IsNull() ? nullptr : &c;
    }
    return IsSparse() ? FindSparse(col) : nullptr;
  }
  // A dense row's slots from column 0, holes being Null cells; none for a
  // sparse row (its counts are zero).
  const TQZICell* DenseSlots() const { return data_; }
  size_t DenseCount() const { return size_; }
  // Calls visit(column, cell) for every cell in column order, holes skipped.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    if (IsSparse()) {
      const uint16_t* cols = Columns();
      for (uint32_t i = 0, n = Header().count; i < n; ++i) visit(size_t{cols[i]}, data_[i]);
    } else {
      for (uint32_t i = 0; i < size_; ++i)
        if (!data_[i].Value.IsNull()) visit(size_t{i}, data_[i]);
    }
  }

 private:
  friend class TSpreadSheetCells;
  // Just before a sparse row's cells; their columns follow the cells.
  struct SparseHeader {
    uint32_t count;
    uint32_t capacity;
    uint32_t width;
    uint32_t unused;
  };
  static_assert(sizeof(SparseHeader) == 16);

  SparseHeader& Header() const { return *(reinterpret_cast<SparseHeader*>(data_) - 1); }
  uint16_t* Columns() const { return reinterpret_cast<uint16_t*>(data_ + Header().capacity); }
  const TQZICell* FindSparse(size_t col) const;

  // SetCell's slow path: a new row, a dense row that needs more room or
  // fills a gap past its end, or a sparse row. `width` is the declared
  // width, a hint for a new row's room.
  void Put(size_t col, size_t width, TCellArena& arena, const Variant& value, uint8_t alignment,
           int32_t formatIndex, TQZICellType cellType);
  void PutDenseInRoom(size_t col, const Variant& value, uint8_t alignment, int32_t formatIndex,
                      TQZICellType cellType) {
    if (col < size_) {
      data_[col].Set(value, alignment, formatIndex, cellType);
      return;
    }
    for (size_t i = size_; i < col; ++i) new (data_ + i) TQZICell();
    new (data_ + col) TQZICell(value, alignment, formatIndex, cellType);
    size_ = static_cast<uint32_t>(col + 1);
  }
  void PutSparse(size_t col, TCellArena& arena, const Variant& value, uint8_t alignment,
                 int32_t formatIndex, TQZICellType cellType);
  void MoveToDense(size_t capacity, TCellArena& arena);
  void MoveToSparse(size_t capacity, TCellArena& arena);
  void DestroyCells() {
    if (IsSparse()) {
      for (uint32_t i = Header().count; i-- > 0;) data_[i].~TQZICell();
      data_ = nullptr;
    } else {
      for (uint32_t i = size_; i-- > 0;) data_[i].~TQZICell();
    }
    size_ = 0;
  }

  // Dense: the slots, how many are in use (the width) and how many there is
  // room for. Sparse: the cells, with both counts zero so that SetCell's
  // inline path never applies; the counts are in the header.
  TQZICell* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

class TSpreadSheetRow {
 public:
  explicit TSpreadSheetRow(int32_t index) : RowNumber(index), ListIndex(index) {}

  int32_t RowNumber;
  TQZIRowStatus Status = rsNormal;
  bool Valid = true;
  int32_t RowHeight = 0;
  int32_t ListIndex;
  TSpreadSheetCols Cols;

  const TQZICell* CellAt(int32_t col) const {
    return col < 0 ? nullptr : Cols.Find(static_cast<size_t>(col));
  }
};

class TSpreadSheetCells {
 public:
  TSpreadSheetCells();
  TSpreadSheetCells(const TSpreadSheetCells&) = delete;
  TSpreadSheetCells& operator=(const TSpreadSheetCells&) = delete;

  int32_t DeclaredColCount = 0;
  int32_t DeclaredRowCount = 0;
  int32_t UsedColCount = 0;
  int32_t UsedRowCount = 0;
  bool TrackUsed = true;

  // Throws EListError for a negative or out-of-limit position.
  void SetCell(int32_t col, int32_t row, const Variant& value, uint8_t alignment,
               int32_t formatIndex, uint8_t cellType);
  const TQZICell* GetCell(int32_t col, int32_t row) const {
    const TSpreadSheetRow* r = FindRow(row);
    return r ? r->CellAt(col) : nullptr;
  }
  // The row at `row`, or null where the sheet holds none.
  const TSpreadSheetRow* FindRow(int32_t row) const {
    if (row >= 0 && static_cast<size_t>(row) < rows_.size()) return &rows_[static_cast<size_t>(row)];
    return far_.empty() ? nullptr : FindFarRow(row);
  }
  Variant GetCellValue(int32_t col, int32_t row) const {
    const TQZICell* c = GetCell(col, row);
    return c ? c->Value : Variant();
  }
  // Makes the row at `row` if the sheet has none there; throws EListError
  // for a position outside the grid.
  int32_t EnsureRow(int32_t row) {
    WritableRow(row);
    return row;
  }
  void DeleteRow(int32_t index);
  void Clear();

  // Where reservations made for the declared extent are charged; none
  // means no limit.
  void SetReserveBudget(int64_t* budget) { reserveBudget_ = budget; }

  // Rows through the last one made: rows in between that hold nothing
  // read as empty rows.
  int32_t Count() const { return rowCount_; }
  // Bytes taken for this sheet's row list and cells (abandoned room
  // included), not counting the texts the cells share.
  uint64_t MemoryUsed() const {
    return rows_.capacity() * sizeof(TSpreadSheetRow) + far_.size() * kFarRowBytes +
           (cellMemory_ ? cellMemory_->taken : 0);
  }
  // Row `index` (below Count(), else EListError): made if the sheet has
  // none there; the const form gives an empty row instead.
  TSpreadSheetRow& Row(int32_t index) {
    if (index < 0 || index >= rowCount_) throw EListError("List index out of bounds");
    return WritableRow(index);
  }
  const TSpreadSheetRow& Row(int32_t index) const {
    if (index < 0 || index >= rowCount_) throw EListError("List index out of bounds");
    const TSpreadSheetRow* r = FindRow(index);
    return r ? *r : NoRow();
  }

  // Extents the queries report: used, falling back to declared.
  int32_t ReportedRowCount() const { return UsedRowCount ? UsedRowCount : DeclaredRowCount; }
  int32_t ReportedColCount() const { return UsedColCount ? UsedColCount : DeclaredColCount; }

 private:
  // The row list: rows 0 .. rows_.size() - 1 in one list indexed by row,
  // and past it, rows far beyond the list's end by number. The list may
  // reach about twice the rows that hold something (a far row with cells
  // counts twice), plus kDenseSlack, so that a lone cell on the grid's last
  // row costs one row, not a million; once the far rows are many for the
  // span they cover they join the list.
  static constexpr uint64_t kDenseSlack = 4096;
  static constexpr uint64_t kFarRowBytes = sizeof(TSpreadSheetRow) + 48;  // with the map's node
  uint64_t DenseRowLimit() const { return 2 * (heldRows_ + far_.size()) + kDenseSlack; }
  TSpreadSheetRow& WritableRow(int32_t row) {
    if (row >= 0 && static_cast<size_t>(row) < rows_.size()) return rows_[static_cast<size_t>(row)];
    return PlaceRow(row);
  }
  TSpreadSheetRow& PlaceRow(int32_t row);
  void GrowListThrough(int32_t row);
  const TSpreadSheetRow* FindFarRow(int32_t row) const;
  static const TSpreadSheetRow& NoRow();
  // Grants up to `bytes` of the reserve budget.
  uint64_t TakeReserve(uint64_t bytes);
  // SetCell's slow path: the slot lies past the row's room.
  void AppendCell(TSpreadSheetCols& cols, int32_t col, const Variant& value, uint8_t alignment,
                  int32_t formatIndex, TQZICellType cellType);

  // The arena, made when the first row needs slots: its first block is
  // sized for the declared extent, so a large sheet's cells take a few
  // huge pages and a small sheet's a small block.
  TCellArena& CellMemory() { return cellMemory_ ? *cellMemory_ : MakeCellMemory(); }
  TCellArena& MakeCellMemory();

  // The rows' cell slots live in one arena per sheet, released whole; the
  // arena is declared first so that it outlives the rows.
  std::optional<TCellArena> cellMemory_;
  int64_t* reserveBudget_ = nullptr;
  std::pmr::vector<TSpreadSheetRow> rows_;
  std::map<int32_t, TSpreadSheetRow> far_;
  int32_t rowCount_ = 0;
  // Rows that received a first cell (a far row may count here too).
  uint64_t heldRows_ = 0;
};

// Inline: storing cells is the inner loop of every load.
inline void TSpreadSheetCells::SetCell(int32_t col, int32_t row, const Variant& value,
                                       uint8_t alignment, int32_t formatIndex, uint8_t cellType) {
  if (col < 0 || value.IsNullOrEmpty()) return;
  if (col >= kMaxStoreColumns) throw EListError("Column index out of bounds");
  TSpreadSheetCols& cols = WritableRow(row).Cols;
  const auto type = static_cast<TQZICellType>(cellType);
  const auto slot = static_cast<uint32_t>(col);
  if (slot < cols.size_) {
    cols.data_[slot].Set(value, alignment, formatIndex, type);
  } else if (slot == cols.size_ && slot < cols.capacity_) {
    // The usual case: the next slot of a row already sized.
    new (cols.data_ + slot) TQZICell(value, alignment, formatIndex, type);
    ++cols.size_;
  } else {
    AppendCell(cols, col, value, alignment, formatIndex, type);
  }
  if (TrackUsed) {
    if (col >= UsedColCount) UsedColCount = col + 1;
    if (row >= UsedRowCount) UsedRowCount = row + 1;
  }
}

class TSpreadSheet {
 public:
  TSpreadSheetCells Cells;
  std::u16string SheetName;
  std::vector<int32_t> ColumnWidths;
  // The height of rows that state none of their own (twips), 0 when the
  // sheet states none either.
  int32_t DefaultRowHeight = 0;

 private:
  friend class TSpreadSheets;
  bool leftForLater_ = false;  // its cells still at the reader's source
};

// Where the cells of a sheet that a reader left for later come from: the
// store asks for them the first time anything reaches the sheet.
class SheetSource {
 public:
  virtual void LoadSheet(int32_t index) = 0;

 protected:
  ~SheetSource() = default;
};

class TSpreadSheets {
 public:
  TSpreadSheets() = default;
  TSpreadSheets(const TSpreadSheets&) = delete;  // the sheets point at ReserveBudget
  TSpreadSheets& operator=(const TSpreadSheets&) = delete;

  // Bytes that the declared extents of all sheets together may reserve
  // before cells arrive, whichever reader declared them: a few megabytes,
  // plus four times the input once a reader states its size (a stored cell
  // takes at most about that many times the bytes that describe it). A
  // small file that declares huge sheets cannot make the store hold memory
  // it will never fill; past the budget, rows and cells grow as they come.
  static constexpr int64_t kReserveFloor = int64_t{8} << 20;
  int64_t ReserveBudget = kReserveFloor;
  void BudgetForInput(uint64_t inputBytes) {
    constexpr uint64_t kCap = uint64_t{1} << 40;
    ReserveBudget = static_cast<int64_t>(
        std::min(kCap, inputBytes * 4 + static_cast<uint64_t>(kReserveFloor)));
  }

  int32_t AddSheet();
  // A negative index counts as 0; missing sheets are appended up to index.
  // Throws EListError for an index at or beyond kMaxStoreSheets.
  // A sheet whose cells are still at the source is loaded first.
  TSpreadSheet& GetSheet(int32_t index) {
    if (index >= 0 && index < Count()) {
      if (sheets_[static_cast<size_t>(index)]->leftForLater_) LoadPending(index);
      return *sheets_[static_cast<size_t>(index)];
    }
    return AppendSheetsThrough(index);
  }
  // GetSheet for the storing handlers, which write only the sheet being
  // read (never one still left for later): without the check per cell.
  TSpreadSheet& SheetBeingRead(int32_t index) {
    if (index >= 0 && index < Count()) return *sheets_[static_cast<size_t>(index)];
    return AppendSheetsThrough(index);
  }
  void DeleteSheet(int32_t index);
  void Clear() {
    sheets_.clear();
    pendingLeft_ = 0;
    source_ = nullptr;
    ReserveBudget = kReserveFloor;
  }
  int32_t IndexOfSheetName(std::u16string_view name) const;
  int32_t Count() const { return static_cast<int32_t>(sheets_.size()); }
  TSpreadSheet& operator[](int32_t index) {
    Require(index);
    return *sheets_.at(static_cast<size_t>(index));
  }
  const TSpreadSheet& operator[](int32_t index) const {
    Require(index);
    return *sheets_.at(static_cast<size_t>(index));
  }

  // Sheets read at first use. The reader names its source and marks the
  // sheets it has not read; the first access to one (GetSheet, the index
  // operator, Require) clears the mark and has the source read it, so a
  // sheet is read once, also when its reading fails.
  void SetSource(SheetSource* source) { source_ = source; }
  void MarkPending(int32_t index);
  // Lifts the mark without reading the sheet.
  void UnmarkPending(int32_t index) {
    if (!IsPending(index)) return;
    sheets_[static_cast<size_t>(index)]->leftForLater_ = false;
    --pendingLeft_;
  }
  bool IsPending(int32_t index) const {
    return index >= 0 && index < Count() && sheets_[static_cast<size_t>(index)]->leftForLater_;
  }
  int32_t PendingCount() const { return pendingLeft_; }
  // Loads the sheet when it is still at the source; nothing for any other
  // index (no sheet is appended).
  void Require(int32_t index) const {
    if (pendingLeft_ != 0 && IsPending(index)) LoadPending(index);
  }
  // Every sheet still at the source, in sheet order.
  void RequireAll() const;
  // The sheet as it was appended: no cells, widths or heights; the name
  // and the mark stay. For a reader that gives up on a sheet half read.
  void ResetSheet(int32_t index);
  // Exchanges sheet `index` with the same sheet of another store (a store
  // filled on another thread), marks lifted on both; each then draws on its
  // own store's reserve budget. Nothing for an index either lacks.
  void ExchangeSheet(int32_t index, TSpreadSheets& other);

 private:
  TSpreadSheet& AppendSheetsThrough(int32_t index);
  void LoadPending(int32_t index) const;

  std::vector<std::unique_ptr<TSpreadSheet>> sheets_;
  // Changes under const access: reading a sheet is no change of what the
  // store answers.
  mutable int32_t pendingLeft_ = 0;
  SheetSource* source_ = nullptr;
};

class TQZRange {
 public:
  int32_t FirstRow = 1;
  int32_t LastRow = 2147483647;
  int32_t FirstCol = 1;
  int32_t LastCol = 2147483647;
  void Assign(const TQZRange& other) { *this = other; }
};

}  // namespace tabulon
