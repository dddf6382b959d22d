#include "SheetRows.h"

#include <algorithm>
#include <climits>

#include "Book.h"

namespace tabulon::tool {

namespace {

// Cells per block: a few hundred kilobytes of kinds and places.
constexpr int32_t kBlockCells = 1 << 16;
// Text units a block may bring before it is read in fewer rows; a single
// row brings what it has.
constexpr int32_t kBlockTextUnits = 1 << 22;

}  // namespace

SheetRows::SheetRows(XLSHandle book, int32_t sheet, int32_t rows, int32_t cols)
    : book_(book), sheet_(sheet), rows_(std::max(rows, 0)), cols_(std::max(cols, 0)) {
  rowsPerBlock_ = cols_ > 0 ? std::max(1, std::min(rows_, kBlockCells / cols_)) : 1;
  texts_.resize(1 << 16);
}

bool SheetRows::Read(int32_t first, int32_t count, bool withBuffers, XLSRangeBlock& block) {
  block = XLSRangeBlock{};
  if (withBuffers) {
    block.kinds = kinds_.data();
    block.places = places_.data();
    block.texts = texts_.data();
    block.cellCapacity = static_cast<int32_t>(kinds_.size());
    block.textCapacity = static_cast<int32_t>(std::min<size_t>(texts_.size(), INT32_MAX));
  }
  // Numbers and text keys are not asked for: a number's text is.
  if (XLSGetRangeBlock(book_, sheet_, first, 0, count, cols_, &block) < 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool SheetRows::ReadBlock() {
  blockFirst_ = row_;
  XLSRangeBlock block;
  // After a block without values, the counts alone of a larger block tell
  // whether it can be passed over whole; a look that finds values is
  // halved until it fits a block.
  while (probeRows_ > rowsPerBlock_) {
    const int32_t span = std::min(probeRows_, rows_ - row_);
    if (!Read(row_, span, false, block)) return false;
    if (block.numberCount == 0 && block.textCount == 0) {
      blockRows_ = span;
      blockIsEmpty_ = true;
      probeRows_ = static_cast<int32_t>(std::min<int64_t>(int64_t{probeRows_} * 2, INT32_MAX / cols_));
      return true;
    }
    probeRows_ /= 2;
  }
  int32_t count = std::min(rowsPerBlock_, rows_ - row_);
  for (;;) {
    const size_t cells = static_cast<size_t>(count) * static_cast<size_t>(cols_);
    if (kinds_.size() < cells) {
      kinds_.resize(cells);
      places_.resize(cells);
    }
    if (!Read(row_, count, true, block)) return false;
    if (block.textUnits <= block.textCapacity) break;
    if (block.textUnits > kBlockTextUnits && count > 1) {
      count = std::max(1, count / 2);
      rowsPerBlock_ = count;
    } else {
      texts_.resize(static_cast<size_t>(block.textUnits));
    }
  }
  numberCount_ = block.numberCount;
  textStarts_.clear();
  size_t at = 0;
  for (int32_t t = 0; t < block.textCount; ++t) {
    textStarts_.push_back(at);
    while (texts_[at] != 0) ++at;
    ++at;
  }
  textStarts_.push_back(at);
  blockRows_ = count;
  blockIsEmpty_ = false;
  const bool empty = block.numberCount == 0 && block.textCount == 0;
  probeRows_ = empty ? static_cast<int32_t>(std::min<int64_t>(int64_t{rowsPerBlock_} * 4, INT32_MAX / cols_))
                     : 0;
  return true;
}

bool SheetRows::Next() {
  if (failed_ || row_ + 1 >= rows_) return false;
  ++row_;
  cellsBuilt_ = false;
  rowIsEmpty_ = true;
  if (cols_ == 0) return true;
  if (row_ >= blockFirst_ + blockRows_ && !ReadBlock()) return false;
  if (blockIsEmpty_) return true;
  const size_t first = static_cast<size_t>(row_ - blockFirst_) * static_cast<size_t>(cols_);
  const auto begin = kinds_.begin() + static_cast<std::ptrdiff_t>(first);
  rowIsEmpty_ = std::all_of(begin, begin + cols_, [](uint8_t k) { return k == XLS_VT_EMPTY; });
  return true;
}

const std::vector<std::u16string_view>& SheetRows::Cells() {
  if (cellsBuilt_) return cells_;
  cellsBuilt_ = true;
  cells_.assign(static_cast<size_t>(cols_), std::u16string_view());
  if (rowIsEmpty_) return cells_;
  const size_t first = static_cast<size_t>(row_ - blockFirst_) * static_cast<size_t>(cols_);
  others_.clear();
  otherCells_.clear();
  for (int32_t c = 0; c < cols_; ++c) {
    const size_t i = first + static_cast<size_t>(c);
    const uint8_t kind = kinds_[i];
    if (kind == XLS_VT_EMPTY) continue;
    if (kind == XLS_VT_BSTR) {
      const size_t t = static_cast<size_t>(places_[i] - 1 - numberCount_);
      if (t + 1 >= textStarts_.size()) continue;
      const auto* start = reinterpret_cast<const char16_t*>(texts_.data() + textStarts_[t]);
      cells_[static_cast<size_t>(c)] =
          std::u16string_view(start, textStarts_[t + 1] - textStarts_[t] - 1);
      continue;
    }
    const int32_t length = std::max(XLSGetCellValueLength(book_, sheet_, row_, c), 0);
    cell_.assign(static_cast<size_t>(length) + 1, 0);
    uint16_t* p = cell_.data();
    XLSGetCellValueW(book_, sheet_, row_, c, length, &p);
    otherCells_.emplace_back(c, others_.size());
    for (const uint16_t* u = cell_.data(); *u; ++u) others_ += static_cast<char16_t>(*u);
  }
  // others_ has stopped growing: its views can be handed out now.
  for (size_t k = 0; k < otherCells_.size(); ++k) {
    const size_t start = otherCells_[k].second;
    const size_t end = k + 1 < otherCells_.size() ? otherCells_[k + 1].second : others_.size();
    cells_[static_cast<size_t>(otherCells_[k].first)] =
        std::u16string_view(others_.data() + start, end - start);
  }
  return cells_;
}

namespace {

// Where each NUL-ended text of a block starts, and one past the last.
template <typename Unit>
void IndexTexts(const std::vector<Unit>& units, size_t count, std::vector<size_t>& starts) {
  starts.clear();
  size_t at = 0;
  for (size_t t = 0; t < count && at < units.size(); ++t) {
    starts.push_back(at);
    while (at < units.size() && units[at] != 0) ++at;
    ++at;
  }
  while (starts.size() < count) starts.push_back(at);
  starts.push_back(at);
}

}  // namespace

StreamedRows::StreamedRows(XLSHandle book, int32_t sheet, int32_t rows, int32_t cols, unsigned texts)
    : rows_(std::max(rows, 0)), cols_(std::max(cols, 0)), texts_(texts) {
  if (rows_ > 0 && cols_ > 0) {
    stream_ = XLSOpenRowStream(book, sheet, 0, cols_, 0);
    if (!stream_) {
      failed_ = true;
      reason_ = LastLibraryError();
    }
  } else {
    ended_ = true;
  }
}

StreamedRows::~StreamedRows() { XLSCloseRowStream(stream_); }

bool StreamedRows::ReadBlock() {
  int32_t first = 0, count = 0;
  const int32_t result = XLSNextRowBlock(stream_, &first, &count);
  if (result == 0) {
    ended_ = true;
    return true;
  }
  if (result < 0) {
    reason_ = LastLibraryError();
    failed_ = true;
    return false;
  }
  const size_t cells = static_cast<size_t>(count) * static_cast<size_t>(cols_);
  if (kinds_.size() < cells) {
    kinds_.resize(cells);
    places_.resize(cells);
  }
  XLSRangeBlock block{};
  for (;;) {
    block = XLSRangeBlock{};
    block.kinds = kinds_.data();
    block.places = places_.data();
    block.numbers = numbers_.data();
    block.texts = textUnits_.data();
    block.cellCapacity = static_cast<int32_t>(std::min<size_t>(kinds_.size(), INT32_MAX));
    block.numberCapacity = static_cast<int32_t>(std::min<size_t>(numbers_.size(), INT32_MAX));
    block.textCapacity = static_cast<int32_t>(std::min<size_t>(textUnits_.size(), INT32_MAX));
    if (XLSGetRowBlock(stream_, &block) < 0) {
      reason_ = "the library did not hand out the cells";
      failed_ = true;
      return false;
    }
    // Text keys are not asked for, so the result is never 1 with texts:
    // the counts tell whether everything fitted.
    if (block.numberCount <= block.numberCapacity && block.textUnits <= block.textCapacity) break;
    numbers_.resize(std::max<size_t>(numbers_.size(), static_cast<size_t>(block.numberCount)));
    textUnits_.resize(std::max<size_t>(textUnits_.size(), static_cast<size_t>(block.textUnits)));
  }
  numberCount_ = block.numberCount;
  IndexTexts(textUnits_, static_cast<size_t>(block.textCount), textStarts_);
  if (texts_ & kCellTexts) {
    int32_t units = XLSGetRowBlockCellText(stream_, nullptr, 0);
    if (units >= 0) {
      cellTexts_.resize(static_cast<size_t>(units));
      units = XLSGetRowBlockCellText(stream_, cellTexts_.data(), units);
    }
    if (units < 0) {
      reason_ = "the library did not hand out the cell texts";
      failed_ = true;
      return false;
    }
    IndexTexts(cellTexts_, cells, cellTextStarts_);
  }
  if (texts_ & kDisplayTexts) {
    int32_t bytes = XLSGetRowBlockDisplayText(stream_, nullptr, 0);
    if (bytes >= 0) {
      displayTexts_.resize(static_cast<size_t>(bytes));
      bytes = XLSGetRowBlockDisplayText(stream_, displayTexts_.data(), bytes);
    }
    if (bytes < 0) {
      reason_ = "the library did not hand out the display texts";
      failed_ = true;
      return false;
    }
    IndexTexts(displayTexts_, cells, displayStarts_);
  }
  blockFirst_ = first;
  blockRows_ = count;
  return true;
}

bool StreamedRows::Next() {
  if (failed_ || row_ + 1 >= rows_) return false;
  ++row_;
  // Blocks come in row order; a row before the next block is empty.
  while (!ended_ && row_ >= blockFirst_ + blockRows_)
    if (!ReadBlock()) return false;
  inBlock_ = row_ >= blockFirst_ && row_ < blockFirst_ + blockRows_;
  rowIsEmpty_ = true;
  if (inBlock_) {
    const auto begin = kinds_.begin() + static_cast<std::ptrdiff_t>(At(0));
    rowIsEmpty_ = std::all_of(begin, begin + cols_, [](uint8_t k) { return k == XLS_VT_EMPTY; });
  }
  return true;
}

double StreamedRows::Number(int32_t c) const {
  if (!inBlock_) return 0;
  const int32_t place = places_[At(c)];
  return place >= 1 && place <= numberCount_ ? numbers_[static_cast<size_t>(place - 1)] : 0;
}

std::u16string_view StreamedRows::Text(int32_t c) const {
  if (!inBlock_ || kinds_[At(c)] != XLS_VT_BSTR) return {};
  const int64_t t = int64_t{places_[At(c)]} - 1 - numberCount_;
  if (t < 0 || static_cast<size_t>(t) + 1 >= textStarts_.size()) return {};
  const size_t start = textStarts_[static_cast<size_t>(t)];
  const size_t end = textStarts_[static_cast<size_t>(t) + 1] - 1;
  return std::u16string_view(reinterpret_cast<const char16_t*>(textUnits_.data()) + start, end - start);
}

std::u16string_view StreamedRows::CellText(int32_t c) const {
  if (!inBlock_ || !(texts_ & kCellTexts)) return {};
  const size_t i = At(c);
  const size_t start = cellTextStarts_[i], end = cellTextStarts_[i + 1] - 1;
  return std::u16string_view(reinterpret_cast<const char16_t*>(cellTexts_.data()) + start,
                             end > start ? end - start : 0);
}

std::string_view StreamedRows::DisplayText(int32_t c) const {
  if (!inBlock_ || !(texts_ & kDisplayTexts)) return {};
  const size_t i = At(c);
  const size_t start = displayStarts_[i], end = displayStarts_[i + 1] - 1;
  return std::string_view(displayTexts_.data() + start, end > start ? end - start : 0);
}

}  // namespace tabulon::tool
