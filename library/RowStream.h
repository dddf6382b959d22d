// Streaming a sheet's rows: a producer pushes the cells through a CellSink
// on a thread of its own, the sink gathers them into blocks of rows, and a
// bounded queue hands the blocks to the reading call, so that the reader
// never holds more than a few blocks of the sheet.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "model/CellStore.h"
#include "model/ReaderEvents.h"
#include "tabulon.h"

namespace tabulon {

struct TOpenWorkbook;
struct TDisplayState;
class TCustomMSExcel;

// One block of a stream: rows FirstRow .. FirstRow + RowCount - 1, in a
// store of its own whose rows count from FirstRow and whose columns count
// from the stream's first column. Its texts belong to the block alone (the
// store's texts are shared by a count no two threads may touch at once).
struct TRowBlock {
  int32_t FirstRow = 0;
  int32_t RowCount = 0;
  std::unique_ptr<TSpreadSheetCells> Cells;
};

// Pushes one sheet's cells into the sink, on the stream's thread, and
// returns when the sheet is done. An exception ends the stream: its message
// becomes the stream's error.
using TCellProducer = std::function<void(CellSink& sink)>;

class TRowStream {
 public:
  // Blocks queued ahead of the reader: one being read, one waiting, one
  // being filled keeps both threads busy.
  static constexpr size_t kQueueBlocks = 2;

  // Starts the producer. Cells outside columns firstCol .. firstCol +
  // colCount - 1 are left out; block k covers rows k * blockRows to its last
  // cell's row, and a block without cells is not queued.
  TRowStream(TCellProducer producer, int32_t firstCol, int32_t colCount, int32_t blockRows);
  ~TRowStream();
  TRowStream(const TRowStream&) = delete;
  TRowStream& operator=(const TRowStream&) = delete;

  // The next block, waiting for the producer: 1, 0 after the last block, -1
  // once the producer failed or the stream was stopped (Error() says why).
  // The blocks completed before a failure come first.
  int Next(TRowBlock& block);
  // Stops the producer and waits for its thread; Next gives -1 with reason
  // from then on, unless the stream had already ended.
  void Stop(std::string_view reason);
  const std::string& Error() const { return error_; }

 private:
  class Sink;
  void Run(const TCellProducer& producer);
  // Waits for room; false once the stream is stopped.
  bool Push(TRowBlock&& block);

  const int32_t firstCol_, colCount_, blockRows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TRowBlock> queue_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;  // the producer returned or failed; the queue holds the rest
  bool stopped_ = false;   // Stop() came before the end
  std::string error_;      // the producer's failure, or the reason of Stop()
  std::thread thread_;
};

// Sheet `sheet`'s cells of the handle's loaded store, in row order, through
// sink: what a stream reads when its sheet was read already (a sheet not
// read yet comes from the reader's ReadSheetCells instead).
void ProduceSheetCells(TOpenWorkbook& wb, int32_t sheet, CellSink& sink);

// XLSGetRangeBlock over a store (library/XLSCellQueries.cpp): the positions
// are checked by the caller.
int32_t FillRangeBlock(const TSpreadSheetCells& store, int32_t firstRow, int32_t firstCol,
                       int32_t rowCount, int32_t colCount, XLSRangeBlock* block);

// Display texts of cells that are not in the handle's store
// (library/XLSDisplayText.cpp): a state of their own over the reader's
// styles, and a cell's text through it.
std::shared_ptr<TDisplayState> NewDisplayState(const TCustomMSExcel& reader);
void AppendCellDisplayText(TDisplayState& state, const TQZICell& cell, std::string& out);

// Ends every stream open on the handle, before XLSCloseFile frees it.
void EndRowStreamsOf(const void* handle);

}  // namespace tabulon
