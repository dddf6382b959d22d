// Internal side of the exports: the registry of open workbooks and the open
// routine shared by XLSOpenFile, XLSOpenFileW and the converters.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "readers/Workbook.h"

namespace tabulon {

// The display-text state of a workbook (library/XLSDisplayText.cpp).
struct TDisplayState;

// Per-handle state besides the reader: a one-cell text cache, since callers
// ask for a cell's length and then its text.
struct TOpenWorkbook {
  std::unique_ptr<TCustomMSExcel> Reader;
  // Row streams reading a sheet from the workbook's source on a thread of
  // their own: the reader is theirs until they are done, and the handle
  // answers nothing else meanwhile.
  std::atomic<int32_t> StreamsReading{0};

  struct CellTextCache {
    bool valid = false;
    int32_t sheet = 0, row = 0, col = 0;
    bool isWide = false;      // the text is a stored UTF-16 text
    bool isFast = false;      // the text is in `fast` (and so holds no NUL)
    char fast[kFastCellTextSize];  // numbers, booleans and dates, when they fit here
    std::string rendered;     // 8-bit text of every other kind
    // The text: a view of the stored text of a text cell (the store does not
    // change while the workbook is open), of `fast` or of `rendered`.
    std::string_view narrow;  // when !isWide
    std::u16string_view wide; // when isWide
  } Cache;

  // Lazily built index of the formula entries by cell.
  struct FormulaIndex {
    // Shared ranges of one sheet: each entry, in entry order, under every
    // band of RangeBand rows it overlaps, so that a cell is asked only of the
    // ranges near it (a shared formula covers at most 255 cells, and a large
    // sheet has thousands); a range over more than two bands in a list that
    // every question reads.
    static constexpr int32_t RangeBand = 256;
    struct SheetRanges {
      std::map<int32_t, std::vector<size_t>> bands;
      std::vector<size_t> tall;
    };
    bool built = false;
    uint32_t sheetLoads = 0;                      // the reader's SheetLoads() when built
    std::unordered_map<uint64_t, size_t> cells;   // first own-cell entry per cell
    std::vector<uint64_t> sortedCells;            // the own-cell keys in order: sheet, row, column
    std::unordered_map<int32_t, SheetRanges> ranges;
  } Formulas;

  // Number formats parsed for display text, made by its first call.
  std::shared_ptr<TDisplayState> Display;
};

// Opens a workbook the way XLSOpenFile does: the reader is told by the
// file's bytes (ChooseReader), the extension breaking ties; the file must
// exist. Returns nullptr on any failure and puts the
// reason into error when given. extraItems adds to what the reader parses
// by default (the macro project, for instance). password (UTF-8, or
// nullptr) opens an encrypted workbook; the reader's copy of it is wiped
// once the load is over, whatever its outcome.
std::unique_ptr<TCustomMSExcel> OpenWorkbook(const std::u16string& fileName,
                                             std::string* error = nullptr,
                                             TQZIParseItems extraItems = 0,
                                             const char* password = nullptr);

// Opens a workbook from bytes the caller keeps alive for the call, the
// reader told by the bytes (nameForTies, when known, breaks ties). The
// reader keeps nothing of the bytes.
std::unique_ptr<TCustomMSExcel> OpenWorkbookFromMemory(const uint8_t* data, size_t size,
                                                       std::string* error = nullptr,
                                                       std::string_view nameForTies = {},
                                                       const char* password = nullptr);
// XLSOpenMemory and XLSOpenMemoryWithPassword: the handle, or nullptr with
// the reason set.
void* OpenMemoryHandle(const uint8_t* data, size_t size, const char* password = nullptr);

// The calling thread's reason for the last failed open or conversion, read
// by XLSGetLastError; an empty reason marks a success.
void SetLastError(std::string_view reason);
const std::string& LastError();
// Why an existing-file test failed: no name, a directory, or no such file.
std::string MissingFileReason(const std::u16string& fileName);

// True for the nine Open XML extensions (case-insensitive).
bool IsOpenXmlName(const std::string& ansiFileName);
// The reader a file's name calls for, not yet loaded: by extension, the
// binary-parts package reader for .xlsb, .xltb and .xlab, the Open XML reader
// for the other six package extensions, the binary reader for anything else.
std::unique_ptr<TCustomMSExcel> NewReaderFor(const std::string& ansiFileName);

namespace detail {
// The entry found last by any thread (every cell query asks for the same
// handle again): set by a search and cleared by the close of its handle,
// both under the registry's lock, so it is always an open handle.
extern std::atomic<TOpenWorkbook*> lastFoundWorkbook;
// The entry this thread found last, good while no handle has closed since:
// threads reading different workbooks at once each keep theirs.
struct FoundWorkbook {
  TOpenWorkbook* workbook = nullptr;
  uint64_t closes = 0;
};
extern thread_local FoundWorkbook lastFoundHere __attribute__((tls_model("initial-exec")));
// How many handles have closed, ever.
extern std::atomic<uint64_t> handleCloses;
TOpenWorkbook* SearchOpenWorkbook(const void* handle);
}  // namespace detail

namespace detail {
// nullptr, with the reason, for a workbook a row stream is reading.
TOpenWorkbook* RefuseWhileStreaming(TOpenWorkbook* workbook);
inline TOpenWorkbook* Available(TOpenWorkbook* workbook) {
  if (workbook && workbook->StreamsReading.load(std::memory_order_acquire) != 0)
    return RefuseWhileStreaming(workbook);
  return workbook;
}
}  // namespace detail

// The registry entry of a handle, or nullptr when the handle is not open
// (or while a row stream reads its sheet from the file: see
// FindOpenWorkbookEvenWhileStreaming).
inline TOpenWorkbook* FindOpenWorkbook(const void* handle) {
  if (!handle) return nullptr;
  TOpenWorkbook* last = detail::lastFoundWorkbook.load(std::memory_order_relaxed);
  if (handle == last) return detail::Available(last);
  const detail::FoundWorkbook& here = detail::lastFoundHere;
  if (handle == here.workbook && here.closes == detail::handleCloses.load(std::memory_order_acquire))
    return detail::Available(here.workbook);
  return detail::Available(detail::SearchOpenWorkbook(handle));
}
// The same, also while a row stream reads the workbook.
inline TOpenWorkbook* FindOpenWorkbookEvenWhileStreaming(const void* handle) {
  return handle ? detail::SearchOpenWorkbook(handle) : nullptr;
}

// Registers an already loaded reader as an open handle (for readers loaded
// from memory); XLSCloseFile releases it.
void* AdoptWorkbook(std::unique_ptr<TCustomMSExcel> reader);

}  // namespace tabulon
