// The streaming row reader: the queue of row blocks, the producer that fills
// it from a handle's sheet, and the exports over them.
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "library/RowStream.h"
#include "library/XLSMain.h"
#include "model/CellText.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace tabulon {

namespace {

// Unwinds the producer once the stream is stopped. Not a std::exception, so
// that a reader's handling of damaged records does not take it for one.
struct TStreamStopped {};

// Cells per block when the caller leaves it to the stream: a block's cells
// then take 256 KiB, which the heap hands out again from block to block
// (larger ones are mapped afresh, and each page of them faulted in).
constexpr int64_t kDefaultBlockCells = 1 << 14;

}  // namespace

// The producer's side: gathers cells into the block being filled and queues
// it once a cell lies past it.
class TRowStream::Sink final : public CellSink {
 public:
  explicit Sink(TRowStream& stream) : stream_(stream) {}

  void Cell(int32_t, int32_t row, int32_t column, int32_t formatIndex, const Variant& value,
            uint8_t alignment, TQZICellType cellType) override {
    if (stream_.stopping_.load(std::memory_order_relaxed)) throw TStreamStopped{};
    if (column < stream_.firstCol_ || column - stream_.firstCol_ >= stream_.colCount_ || row < 0)
      return;
    if (!block_.Cells) {
      Start(row);
    } else if (row < block_.FirstRow) {
      // The rows before this block are handed out already.
      throw EQZIException("cells come out of row order (row " + std::to_string(row + 1) +
                          " after row " + std::to_string(lastRow_ + 1) + ")");
    } else if (row - block_.FirstRow >= stream_.blockRows_) {
      Flush();
      Start(row);
    } else {
      lastRow_ = std::max(lastRow_, row);
    }
    block_.Cells->SetCell(column - stream_.firstCol_, row - block_.FirstRow, BlockValue(value),
                          alignment, formatIndex, cellType);
  }

  // Queues the block being filled, if any.
  void Flush() {
    if (!block_.Cells) return;
    block_.RowCount = lastRow_ - block_.FirstRow + 1;
    texts_.clear();
    if (!stream_.Push(std::move(block_))) throw TStreamStopped{};
    block_ = TRowBlock{};
  }

 private:
  // Blocks lie on multiples of the block's rows, so that cells out of order
  // within those rows still find their block.
  void Start(int32_t row) {
    block_.FirstRow = row - row % stream_.blockRows_;
    block_.RowCount = 0;
    block_.Cells = std::make_unique<TSpreadSheetCells>();
    // The block's extent sizes its memory at once and makes its rows dense.
    block_.Cells->DeclaredRowCount = stream_.blockRows_;
    block_.Cells->DeclaredColCount = stream_.colCount_;
    lastRow_ = row;
  }

  // A text gets a copy of its own in the block, one per distinct text: the
  // copy's count is then touched by one thread at a time.
  const Variant& BlockValue(const Variant& value) {
    const VarType type = value.Type();
    if (type != VarType::WideString && type != VarType::AnsiString) return value;
    const bool wide = type == VarType::WideString;
    const void* key = wide ? static_cast<const void*>(value.WideView().data())
                           : static_cast<const void*>(value.AnsiView().data());
    auto [it, isNew] = texts_.try_emplace(key);
    // A reader may hand a text out of a buffer of its own that the next
    // cell reuses: the copy stands for the address only while it holds the
    // same text.
    const bool same = !isNew && it->second.Type() == type &&
                      (wide ? it->second.WideView() == value.WideView() : it->second.AnsiView() == value.AnsiView());
    if (!same) it->second = wide ? Variant::FromWide(value.WideView()) : Variant::FromAnsi(value.AnsiView());
    return it->second;
  }

  TRowStream& stream_;
  TRowBlock block_;
  int32_t lastRow_ = 0;
  std::unordered_map<const void*, Variant> texts_;
};

TRowStream::TRowStream(TCellProducer producer, int32_t firstCol, int32_t colCount, int32_t blockRows)
    : firstCol_(firstCol), colCount_(colCount), blockRows_(std::max(blockRows, 1)) {
  thread_ = std::thread([this, producer = std::move(producer)] { Run(producer); });
}

TRowStream::~TRowStream() { Stop("the stream was closed"); }

void TRowStream::Run(const TCellProducer& producer) {
  std::string failure;
  try {
    Sink sink(*this);
    producer(sink);
    sink.Flush();
  } catch (const TStreamStopped&) {
  } catch (const std::exception& e) {
    failure = *e.what() ? e.what() : "the sheet could not be read";
  } catch (...) {
    failure = "the sheet could not be read";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_) error_ = std::move(failure);
  finished_ = true;
  changed_.notify_all();
}

bool TRowStream::Push(TRowBlock&& block) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || queue_.size() < kQueueBlocks; });
  if (stopped_) return false;
  queue_.push_back(std::move(block));
  changed_.notify_all();
  return true;
}

int TRowStream::Next(TRowBlock& block) {
  block = TRowBlock{};
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || finished_ || !queue_.empty(); });
  if (stopped_) return -1;
  if (!queue_.empty()) {
    block = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return 1;
  }
  return error_.empty() ? 0 : -1;
}

void TRowStream::Stop(std::string_view reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    // A stream that ended keeps its ending; its rest is dropped.
    if (!(finished_ && queue_.empty())) {
      stopped_ = true;
      error_ = reason;
    }
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
}

void ProduceSheetCells(TOpenWorkbook& wb, int32_t sheet, CellSink& sink) {
  // A sheet read already: its store is the source. Only the used extent
  // counts, as for XLSGetRangeBlock.
  const TSpreadSheetCells& cells = wb.Reader->Sheets[sheet].Cells;
  const int32_t rows = std::min(cells.Count(), cells.UsedRowCount);
  const size_t cols = static_cast<size_t>(std::max(cells.UsedColCount, 0));
  for (int32_t r = 0; r < rows; ++r) {
    const TSpreadSheetRow* row = cells.FindRow(r);
    if (!row) continue;
    row->Cols.ForEach([&](size_t c, const TQZICell& cell) {
      if (c < cols)
        sink.Cell(sheet, r, static_cast<int32_t>(c), cell.FormatIndex(), cell.Value,
                  cell.Alignment(), cell.CellType());
    });
  }
}

namespace {

// An open stream of the interface, with what the block queries keep of the
// current block.
struct TStreamEntry {
  const void* Handle = nullptr;
  int32_t ColCount = 0;
  std::unique_ptr<TRowStream> Stream;
  TRowBlock Current;
  bool Ended = false;                       // the handle was closed
  std::string EndReason;                    // what every read says from then on
  std::shared_ptr<TDisplayState> Display;   // over the handle's styles
  bool DisplayValid = false, TextsValid = false;
  std::string DisplayTexts;
  std::u16string CellTexts;
};

std::mutex gStreamsMutex;
std::vector<std::unique_ptr<TStreamEntry>>& Streams() {
  static std::vector<std::unique_ptr<TStreamEntry>> streams;
  return streams;
}

TStreamEntry* FindStream(const void* stream) {
  if (!stream) return nullptr;
  std::lock_guard<std::mutex> lock(gStreamsMutex);
  for (const auto& e : Streams())
    if (e.get() == stream) return e.get();
  return nullptr;
}

// A cell's text as XLSGetCellValueW gives it, up to its first NUL.
void AppendCellTextUnits(std::u16string& out, const TQZICell& cell) {
  const Variant& v = cell.Value;
  auto widen = [&out](std::string_view narrow) {
    for (char ch : narrow) {
      if (ch == '\0') break;
      out += AnsiCharToWide(static_cast<unsigned char>(ch));
    }
  };
  if (v.Type() == VarType::WideString) {
    for (char16_t ch : v.WideView()) {
      if (ch == u'\0') break;
      out += ch;
    }
  } else if (v.Type() == VarType::AnsiString) {
    widen(v.AnsiView());
  } else {
    char fast[kFastCellTextSize];
    if (const int n = FastCellText(v, fast); n >= 0) {
      widen(std::string_view(fast, static_cast<size_t>(n)));
    } else {
      std::string rendered;
      AppendCellText(rendered, v);
      widen(rendered);
    }
  }
}

// Calls each(cell or nullptr) for every position of the current block, rows first.
template <typename Each>
void ForEachPosition(const TStreamEntry& e, Each&& each) {
  const TSpreadSheetCells& cells = *e.Current.Cells;
  for (int32_t r = 0; r < e.Current.RowCount; ++r) {
    const TSpreadSheetRow* row = cells.FindRow(r);
    for (int32_t c = 0; c < e.ColCount; ++c) each(row ? row->CellAt(c) : nullptr);
  }
}

}  // namespace

void EndRowStreamsOf(const void* handle) {
  std::lock_guard<std::mutex> lock(gStreamsMutex);
  for (const auto& e : Streams()) {
    if (e->Handle != handle || e->Ended) continue;
    e->Stream->Stop("the workbook was closed");
    e->Current = TRowBlock{};
    e->Display.reset();
    e->DisplayValid = e->TextsValid = false;
    e->Ended = true;
    e->EndReason = "the workbook was closed";
  }
}

}  // namespace tabulon

using namespace tabulon;

extern "C" {

XLSRowStream XLSOpenRowStream(XLSHandle handle, int32_t sheet, int32_t firstCol, int32_t colCount,
                              int32_t blockRows) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) {
      SetLastError("no open workbook");
      return nullptr;
    }
    if (sheet < 0 || sheet >= wb->Reader->Sheets.Count() || firstCol < 0 || colCount < 0 ||
        int64_t{firstCol} + colCount > INT32_MAX) {
      SetLastError("no such sheet or columns");
      return nullptr;
    }
    // A block's cells must stay countable in 32 bits.
    const int64_t width = std::max(colCount, 1);
    int64_t rows = blockRows > 0 ? blockRows : std::max<int64_t>(1, kDefaultBlockCells / width);
    rows = std::clamp<int64_t>(rows, 1, std::min<int64_t>(kMaxStoreRows, INT32_MAX / width));
    auto entry = std::make_unique<TStreamEntry>();
    entry->Handle = handle;
    entry->ColCount = colCount;
    entry->Display = NewDisplayState(*wb->Reader);
    // A sheet not read yet is read from the workbook's source straight into
    // the blocks, nothing of it kept: the reader is the stream's until the
    // sheet is done, and the handle refuses other calls meanwhile.
    const bool fromSource = wb->Reader->Sheets.IsPending(sheet);
    if (fromSource) wb->StreamsReading.fetch_add(1, std::memory_order_acq_rel);
    struct Release {
      TOpenWorkbook* wb;
      bool held;
      ~Release() {
        if (held) wb->StreamsReading.fetch_sub(1, std::memory_order_acq_rel);
      }
    };
    try {
      entry->Stream = std::make_unique<TRowStream>(
          [wb, sheet, fromSource](CellSink& sink) {
            Release release{wb, fromSource};
            if (fromSource && wb->Reader->ReadSheetCells(sheet, sink, true)) return;
            ProduceSheetCells(*wb, sheet, sink);
          },
          firstCol, colCount, static_cast<int32_t>(rows));
    } catch (...) {
      if (fromSource) wb->StreamsReading.fetch_sub(1, std::memory_order_acq_rel);
      throw;
    }
    TStreamEntry* made = entry.get();
    std::lock_guard<std::mutex> lock(gStreamsMutex);
    Streams().push_back(std::move(entry));
    SetLastError({});
    return made;
  } catch (...) {
    SetLastError("the stream could not be started");
    return nullptr;
  }
}

int32_t XLSNextRowBlock(XLSRowStream stream, int32_t* firstRow, int32_t* rowCount) {
  if (firstRow) *firstRow = 0;
  if (rowCount) *rowCount = 0;
  try {
    TStreamEntry* e = FindStream(stream);
    if (!e) return -1;
    e->DisplayValid = e->TextsValid = false;
    e->Current = TRowBlock{};
    if (e->Ended) {
      SetLastError(e->EndReason);
      return -1;
    }
    const int result = e->Stream->Next(e->Current);
    if (result < 0) {
      SetLastError(e->Stream->Error());
      return -1;
    }
    if (result == 0) return 0;
    if (firstRow) *firstRow = e->Current.FirstRow;
    if (rowCount) *rowCount = e->Current.RowCount;
    return 1;
  } catch (...) {
    SetLastError("the stream failed");
    return -1;
  }
}

int32_t XLSGetRowBlock(XLSRowStream stream, XLSRangeBlock* block) {
  if (!block) return -1;
  block->cellCount = block->numberCount = block->textCount = block->textUnits = 0;
  try {
    TStreamEntry* e = FindStream(stream);
    if (!e || !e->Current.Cells) return -1;
    return FillRangeBlock(*e->Current.Cells, 0, 0, e->Current.RowCount, e->ColCount, block);
  } catch (...) {
    block->cellCount = block->numberCount = block->textCount = block->textUnits = 0;
    return -1;
  }
}

int32_t XLSGetRowBlockCellText(XLSRowStream stream, uint16_t* buffer, int32_t capacity) {
  try {
    if (capacity < 0 || (buffer == nullptr && capacity > 0)) return -1;
    TStreamEntry* e = FindStream(stream);
    if (!e || !e->Current.Cells) return -1;
    if (!e->TextsValid) {
      e->CellTexts.clear();
      ForEachPosition(*e, [e](const TQZICell* cell) {
        if (cell) AppendCellTextUnits(e->CellTexts, *cell);
        e->CellTexts += u'\0';
      });
      e->TextsValid = true;
    }
    if (e->CellTexts.size() > static_cast<size_t>(INT32_MAX)) return -1;
    const int32_t length = static_cast<int32_t>(e->CellTexts.size());
    if (buffer && length <= capacity)
      std::memcpy(buffer, e->CellTexts.data(), e->CellTexts.size() * sizeof(uint16_t));
    return length;
  } catch (...) {
    return -1;
  }
}

int32_t XLSGetRowBlockDisplayText(XLSRowStream stream, char* buffer, int32_t capacity) {
  try {
    if (capacity < 0 || (buffer == nullptr && capacity > 0)) return -1;
    TStreamEntry* e = FindStream(stream);
    if (!e || !e->Current.Cells || !e->Display) return -1;
    if (!e->DisplayValid) {
      e->DisplayTexts.clear();
      ForEachPosition(*e, [e](const TQZICell* cell) {
        const size_t start = e->DisplayTexts.size();
        if (cell) {
          AppendCellDisplayText(*e->Display, *cell, e->DisplayTexts);
          const size_t nul = e->DisplayTexts.find('\0', start);
          if (nul != std::string::npos) e->DisplayTexts.resize(nul);
        }
        e->DisplayTexts += '\0';
      });
      e->DisplayValid = true;
    }
    if (e->DisplayTexts.size() > static_cast<size_t>(INT32_MAX)) return -1;
    const int32_t length = static_cast<int32_t>(e->DisplayTexts.size());
    if (buffer && length <= capacity) std::memcpy(buffer, e->DisplayTexts.data(), e->DisplayTexts.size());
    return length;
  } catch (...) {
    return -1;
  }
}

int32_t XLSMeasureSheet(XLSHandle handle, int32_t sheet, int32_t* rowCount, int32_t* colCount) {
  if (rowCount) *rowCount = 0;
  if (colCount) *colCount = 0;
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb || sheet < 0 || sheet >= wb->Reader->Sheets.Count()) return 0;
    TCustomMSExcel& reader = *wb->Reader;
    // The used extent as the store counts it: cells with a value. A sheet
    // with none (its extent the declared one), a cell the store would
    // refuse or a sheet that fails is read the usual way, so that its
    // answer is the store's own.
    struct ExtentSink final : CellSink {
      int32_t rows = 0, cols = 0;
      bool outsideStore = false;
      void Cell(int32_t, int32_t row, int32_t column, int32_t, const Variant& value, uint8_t,
                TQZICellType) override {
        if (column < 0 || value.IsNullOrEmpty()) return;
        // Rows past the grid's last row stream (a database export can hold
        // millions more); a column past the grid is refused by the store.
        if (row < 0 || column >= kMaxStoreColumns) {
          outsideStore = true;
          return;
        }
        rows = std::max(rows, row + 1);
        cols = std::max(cols, column + 1);
      }
    } extent;
    bool measured = false;
    if (reader.Sheets.IsPending(sheet)) {
      try {
        measured = reader.ReadSheetCells(sheet, extent, true) && extent.rows > 0 && !extent.outsideStore;
      } catch (const std::exception&) {
        measured = false;
      }
    }
    int32_t rows = extent.rows, cols = extent.cols;
    if (!measured) {
      const TSpreadSheetCells& cells = reader.Sheets[sheet].Cells;
      rows = cells.ReportedRowCount();
      cols = cells.ReportedColCount();
    }
    if (rowCount) *rowCount = rows;
    if (colCount) *colCount = cols;
    return 1;
  } catch (...) {
    return 0;
  }
}

void XLSCloseRowStream(XLSRowStream stream) {
  try {
    std::unique_ptr<TStreamEntry> closing;
    {
      std::lock_guard<std::mutex> lock(gStreamsMutex);
      auto& list = Streams();
      auto it = std::find_if(list.begin(), list.end(),
                             [stream](const auto& e) { return e.get() == stream; });
      if (it == list.end()) return;
      closing = std::move(*it);
      list.erase(it);
    }
    // The producer stops and its thread ends here, outside the registry's lock.
    closing.reset();
  } catch (...) {
  }
}

}  // extern "C"
