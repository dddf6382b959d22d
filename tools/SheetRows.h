// A sheet's cell texts row by row, read a block of rows at a time through
// XLSGetRangeBlock: a cell with no value costs its kind byte, each distinct
// text comes once with its block, and only numbers, dates and booleans are
// asked for one by one (their text is the library's). Runs of rows without
// a value are found by asking for the counts of ever larger blocks, so a
// sheet whose extent is the whole grid and whose cells are few costs what
// its cells cost, where a call per cell took hours.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tabulon.h"

namespace tabulon::tool {

class SheetRows {
 public:
  // Rows 0 .. rows - 1 and columns 0 .. cols - 1 of the sheet.
  SheetRows(XLSHandle book, int32_t sheet, int32_t rows, int32_t cols);

  // Moves to the next row; false after the last one, and when the library
  // refused a block (Failed()).
  bool Next();
  // Whether the current row has no cell with a value.
  bool RowIsEmpty() const { return rowIsEmpty_; }
  // The current row's number.
  int32_t Row() const { return row_; }
  // The current row's texts, one per column (empty for a cell without one),
  // as the library's wide cell texts give them (XLSGetCellValueW, up to the
  // first NUL). Valid until the next Next().
  const std::vector<std::u16string_view>& Cells();
  bool Failed() const { return failed_; }

 private:
  bool ReadBlock();
  bool Read(int32_t first, int32_t count, bool withBuffers, XLSRangeBlock& block);

  XLSHandle book_;
  int32_t sheet_, rows_, cols_;
  int32_t row_ = -1;                        // the current row
  int32_t blockFirst_ = 0, blockRows_ = 0;  // the rows the buffers hold
  bool blockIsEmpty_ = false;               // a run of rows without values, no buffers
  int32_t rowsPerBlock_ = 1;
  int32_t probeRows_ = 0;  // rows the next count-only look covers; 0: none
  int32_t numberCount_ = 0;
  bool rowIsEmpty_ = true;
  bool cellsBuilt_ = false;
  std::vector<uint8_t> kinds_;
  std::vector<int32_t> places_;
  std::vector<uint16_t> texts_;
  std::vector<size_t> textStarts_;  // of each distinct text in texts_, and one past the last
  std::vector<std::u16string_view> cells_;
  std::u16string others_;  // the row's texts of numbers, dates and booleans
  std::vector<uint16_t> cell_;
  std::vector<std::pair<int32_t, size_t>> otherCells_;  // column, start in others_
  bool failed_ = false;
};

// A sheet's rows through the library's row stream: the values of
// XLSGetRangeBlock, the cell texts of XLSGetCellValueW and the display texts
// of XLSGetCellDisplayText, a block at a time, without a call per cell and
// without the sheet being held whole. Rows 0 .. rows - 1, columns 0 ..
// cols - 1; rows the stream brings no cells for read as empty.
class StreamedRows {
 public:
  enum : unsigned { kCellTexts = 1, kDisplayTexts = 2 };
  // `texts`: which texts besides the values each block brings.
  StreamedRows(XLSHandle book, int32_t sheet, int32_t rows, int32_t cols, unsigned texts);
  ~StreamedRows();
  StreamedRows(const StreamedRows&) = delete;
  StreamedRows& operator=(const StreamedRows&) = delete;

  // Moves to the next row; false after the last one, and when the stream
  // failed (Failed(), the reason in Reason()).
  bool Next();
  int32_t Row() const { return row_; }
  // Whether the current row has no cell with a value.
  bool RowIsEmpty() const { return !inBlock_ || rowIsEmpty_; }
  bool Failed() const { return failed_; }
  const std::string& Reason() const { return reason_; }

  // The current row's cell in column c: its XLS_VT_ kind, its number (for
  // XLS_VT_I4, XLS_VT_R8, XLS_VT_DATE, XLS_VT_BOOL), its text (XLS_VT_BSTR),
  // its cell text and its display text (when asked for).
  uint8_t Kind(int32_t c) const { return inBlock_ ? kinds_[At(c)] : uint8_t{XLS_VT_EMPTY}; }
  double Number(int32_t c) const;
  std::u16string_view Text(int32_t c) const;
  std::u16string_view CellText(int32_t c) const;
  std::string_view DisplayText(int32_t c) const;

 private:
  bool ReadBlock();
  size_t At(int32_t c) const {
    return static_cast<size_t>(row_ - blockFirst_) * static_cast<size_t>(cols_) + static_cast<size_t>(c);
  }

  XLSRowStream stream_ = nullptr;
  int32_t rows_, cols_;
  unsigned texts_;
  int32_t row_ = -1;
  int32_t blockFirst_ = 0, blockRows_ = 0;
  bool ended_ = false, inBlock_ = false, rowIsEmpty_ = true, failed_ = false;
  std::string reason_;
  std::vector<uint8_t> kinds_;
  std::vector<int32_t> places_;
  std::vector<double> numbers_;
  std::vector<uint16_t> textUnits_;
  std::vector<size_t> textStarts_;  // of each distinct text, and one past the last
  int32_t numberCount_ = 0;
  std::vector<uint16_t> cellTexts_;
  std::vector<size_t> cellTextStarts_;  // per cell, and one past the last
  std::vector<char> displayTexts_;
  std::vector<size_t> displayStarts_;
};

}  // namespace tabulon::tool
