// Private parts of the binary workbook reader shared by its record-family
// files: the record view with bounds-checked little-endian reads, the
// buffered input over the workbook stream and the reader's load state.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "readers/biff/BiffReader.h"

namespace tabulon {

// Every record the reader knows, one row each: its constant, identifier,
// name in error messages, handler, and what damage to it (its own fields not
// fitting its data) costs. The identifiers below, RecordTitle, the dispatch
// in TMSExcel::HandleRecord and TMSExcel::SkipDamagedRecord all expand this
// list. A row without a handler is read by the record loop (EOF,
// BUNDLEHEADER) or by the handler of the record before it (CONTINUE and the
// records that follow a formula). BOF is no row: every generation's BOF
// identifier ends in 0x09, and the loops go by that.
#define TABULON_BIFF_RECORDS(ROW)                                                                 \
  ROW(kBlankBiff2, 0x0001, "BLANK", &TMSExcel::HandleBlankBiff2, EndsLoad)                        \
  ROW(kIntegerBiff2, 0x0002, "INTEGER", &TMSExcel::HandleIntegerBiff2, EndsLoad)                  \
  ROW(kNumberBiff2, 0x0003, "NUMBER", &TMSExcel::HandleNumberBiff2, EndsLoad)                     \
  ROW(kLabelBiff2, 0x0004, "LABEL", &TMSExcel::HandleLabelBiff2, EndsLoad)                        \
  ROW(kBoolErrBiff2, 0x0005, "BOOLERR", &TMSExcel::HandleBoolErrBiff2, EndsLoad)                  \
  ROW(kFormula, 0x0006, "FORMULA", &TMSExcel::HandleFormula, EndsLoad)                            \
  ROW(kStringBiff2, 0x0007, "STRING", nullptr, EndsLoad)                                          \
  ROW(kEof, 0x000A, "EOF", nullptr, EndsLoad)                                                     \
  ROW(kExternSheet, 0x0017, "EXTERNSHEET", &TMSExcel::HandleExternSheet, Skipped)                 \
  ROW(kNameBiff2, 0x0018, "NAME", &TMSExcel::HandleName, Skipped)                                 \
  ROW(kNote, 0x001C, "NOTE", &TMSExcel::HandleNote, Skipped)                                      \
  ROW(kFormatBiff2, 0x001E, "FORMAT", &TMSExcel::HandleFormatBiff2, SkippedFormat)                \
  ROW(kArrayBiff2, 0x0021, "ARRAY", nullptr, EndsLoad)                                            \
  ROW(kDateMode, 0x0022, "DATEMODE", &TMSExcel::HandleDateMode, EndsLoad)                         \
  ROW(kExternName, 0x0023, "EXTERNNAME", &TMSExcel::HandleExternName, EndsLoad)                   \
  ROW(kColWidth, 0x0024, "COLWIDTH", &TMSExcel::HandleColWidth, EndsLoad)                         \
  ROW(kDefaultRowHeightBiff2, 0x0025, "DEFAULTROWHEIGHT", &TMSExcel::HandleDefaultRowHeight, Skipped) \
  ROW(kFilePass, 0x002F, "FILEPASS", &TMSExcel::HandleFilePass, EndsLoad)                         \
  ROW(kFont, 0x0031, "FONT", &TMSExcel::HandleFont, SkippedFont)                                  \
  ROW(kContinue, 0x003C, "CONTINUE", nullptr, EndsLoad)                                           \
  ROW(kWindow2Biff2, 0x003E, "WINDOW2", &TMSExcel::HandleWindow2, Skipped)                        \
  ROW(kPane, 0x0041, "PANE", &TMSExcel::HandlePane, Skipped)                                      \
  ROW(kCodePage, 0x0042, "CODEPAGE", &TMSExcel::HandleCodePage, EndsLoad)                         \
  ROW(kXfBiff2, 0x0043, "XF", &TMSExcel::HandleXfBiff2, EndsLoad)                                 \
  ROW(kObj, 0x005D, "OBJ", &TMSExcel::HandleObj, Skipped)                                         \
  ROW(kColInfo, 0x007D, "COLINFO", &TMSExcel::HandleColInfo, EndsLoad)                            \
  ROW(kRkBiff3, 0x007E, "RK", &TMSExcel::HandleRk, EndsLoad)                                      \
  ROW(kWsBool, 0x0081, "WSBOOL", &TMSExcel::HandleWsBool, Skipped)                               \
  ROW(kBoundSheet, 0x0085, "BOUNDSHEET", &TMSExcel::HandleBoundSheet, EndsLoad)                   \
  ROW(kBundleHeader, 0x008F, "BUNDLEHEADER", nullptr, EndsLoad)                                   \
  ROW(kPalette, 0x0092, "PALETTE", &TMSExcel::HandlePalette, Skipped)                             \
  ROW(kShrFmla, 0x00BC, "SHRFMLA", nullptr, EndsLoad)                                             \
  ROW(kMulRk, 0x00BD, "MULRK", &TMSExcel::HandleMulRk, EndsLoad)                                  \
  ROW(kMulBlank, 0x00BE, "MULBLANK", &TMSExcel::HandleMulBlank, EndsLoad)                         \
  ROW(kXf, 0x00E0, "XF", &TMSExcel::HandleXf, EndsLoad)                                           \
  ROW(kMergedCells, 0x00E5, "MERGEDCELLS", &TMSExcel::HandleMergedCells, Skipped)                \
  ROW(kMsoDrawingGroup, 0x00EB, "MSODRAWINGGROUP", &TMSExcel::HandleMsoDrawing, Skipped)          \
  ROW(kMsoDrawing, 0x00EC, "MSODRAWING", &TMSExcel::HandleMsoDrawing, Skipped)                    \
  ROW(kSst, 0x00FC, "SST", &TMSExcel::HandleSst, EndsLoad)                                        \
  ROW(kLabelSst, 0x00FD, "LABELSST", &TMSExcel::HandleLabelSst, EndsLoad)                         \
  ROW(kSupBook, 0x01AE, "SUPBOOK", &TMSExcel::HandleSupBook, Skipped)                             \
  ROW(kTxo, 0x01B6, "TXO", &TMSExcel::HandleTxo, Skipped)                                         \
  ROW(kHyperlink, 0x01B8, "HLINK", &TMSExcel::HandleHyperlink, Skipped)                          \
  ROW(kExcel9File, 0x01C0, "EXCEL9FILE", &TMSExcel::HandleExcel9File, EndsLoad)                   \
  ROW(kDimensions, 0x0200, "DIMENSIONS", &TMSExcel::HandleDimensions, EndsLoad)                   \
  ROW(kNumber, 0x0203, "NUMBER", &TMSExcel::HandleNumber, EndsLoad)                               \
  ROW(kLabel, 0x0204, "LABEL", &TMSExcel::HandleLabel, EndsLoad)                                  \
  ROW(kBoolErr, 0x0205, "BOOLERR", &TMSExcel::HandleBoolErr, EndsLoad)                            \
  ROW(kFormulaBiff3, 0x0206, "FORMULA", &TMSExcel::HandleFormula, EndsLoad)                       \
  ROW(kString, 0x0207, "STRING", nullptr, EndsLoad)                                               \
  ROW(kRow, 0x0208, "ROW", &TMSExcel::HandleRow, EndsLoad)                                        \
  ROW(kName, 0x0218, "NAME", &TMSExcel::HandleName, Skipped)                                      \
  ROW(kArray, 0x0221, "ARRAY", nullptr, EndsLoad)                                                 \
  ROW(kExternNameBiff3, 0x0223, "EXTERNNAME", &TMSExcel::HandleExternName, EndsLoad)              \
  ROW(kDefaultRowHeight, 0x0225, "DEFAULTROWHEIGHT", &TMSExcel::HandleDefaultRowHeight, Skipped)    \
  ROW(kFontBiff3, 0x0231, "FONT", &TMSExcel::HandleFont, SkippedFont)                             \
  ROW(kTable, 0x0236, "TABLE", nullptr, EndsLoad)                                                 \
  ROW(kWindow2, 0x023E, "WINDOW2", &TMSExcel::HandleWindow2, Skipped)                             \
  ROW(kXfBiff3, 0x0243, "XF", &TMSExcel::HandleXfBiff3, EndsLoad)                                 \
  ROW(kRk, 0x027E, "RK", &TMSExcel::HandleRk, EndsLoad)                                           \
  ROW(kFormulaBiff4, 0x0406, "FORMULA", &TMSExcel::HandleFormula, EndsLoad)                       \
  ROW(kFormat, 0x041E, "FORMAT", &TMSExcel::HandleFormat, Skipped)                                \
  ROW(kXfBiff4, 0x0443, "XF", &TMSExcel::HandleXfBiff4, EndsLoad)                                 \
  ROW(kShrFmlaBiff4, 0x04BC, "SHRFMLA", nullptr, EndsLoad)                                        \
  ROW(kHyperlinkTooltip, 0x0800, "HLINKTOOLTIP", nullptr, Skipped)

// Record identifiers.
enum : uint16_t {
#define TABULON_BIFF_ID(constant, id, name, handler, damage) constant = id,
  TABULON_BIFF_RECORDS(TABULON_BIFF_ID)
#undef TABULON_BIFF_ID
};

// What damage to a record costs. A record beside the cells (a name, font,
// format, drawing object, note, palette or external reference) costs its own
// entry, not the workbook; damage to cells, to the substream structure or to
// the shared strings ends the load.
enum class BiffDamage : uint8_t {
  EndsLoad,
  Skipped,
  SkippedFont,    // an empty font holds its place: cell styles name fonts by position
  SkippedFormat,  // its implicit number is used up, so the formats after it keep theirs
};

// Every binary generation's sheet has 256 columns; rows keep the whole 16-bit
// range, since some writers go past 16,384 rows in BIFF5.
constexpr int32_t kBiffColumnCount = 256;

// The record data buffers hold this much; longer records are never read.
constexpr size_t kRecordBufferSize = 32768;

// Name of a record for error messages ("LABELSST (0x00FD)", "record 0x1234"
// for one the reader does not know).
std::string RecordTitle(uint16_t id);

// A record whose own fields do not fit its data, or whose CONTINUE is
// missing: the record is damaged, the stream around it is not.
class EBiffDamagedRecord : public EQZIExcelException {
 public:
  using EQZIExcelException::EQZIExcelException;
};

[[noreturn]] void ThrowShortRecord(uint16_t id);

// One record's data as the handlers see it. Every read is checked against
// the record's length; a read past it raises EQZIExcelException naming the
// record.
struct TMSExcel::Record : CheckedLoads<TMSExcel::Record> {
  Record() = default;
  Record(uint16_t id, const uint8_t* data, size_t length) : Id(id), Data(data), Length(length) {}

  uint16_t Id = 0;
  const uint8_t* Data = nullptr;
  size_t Length = 0;

  const uint8_t* data() const { return Data; }
  void Need(size_t offset, size_t count) const {
    if (offset > Length || count > Length - offset) ThrowShortRecord(Id);
  }
  void Require(size_t offset, size_t count) const { Need(offset, count); }
  // Copies count bytes from offset into out.
  void Bytes(size_t offset, size_t count, std::vector<uint8_t>& out) const {
    const uint8_t* bytes = At(offset, count);
    out.assign(bytes, bytes + count);
  }
};

// Reads a workbook stream through a window of its own, so that the record
// loop costs two small copies per record and no stream call.
class BiffInput {
 public:
  void Reset(TStream* stream) {
    stream_ = stream;
    size_ = stream ? stream->Size() : 0;
    windowStart_ = stream ? stream->Position() : 0;
    cursor_ = filled_ = 0;
    if (window_.empty()) window_.resize(kWindowSize);
  }
  uint64_t Size() const { return size_; }
  uint64_t Position() const { return windowStart_ + cursor_; }
  TStream* Stream() const { return stream_; }

  // Reads up to count bytes; fewer only at the end of the stream.
  size_t Read(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      if (cursor_ == filled_) {
        windowStart_ += filled_;
        cursor_ = filled_ = 0;
        if (!stream_) break;
        if (stream_->Position() != windowStart_)
          stream_->Seek(static_cast<int64_t>(windowStart_), SeekOrigin::Begin);
        if (count - done >= kWindowSize) {  // large reads bypass the window
          size_t n = stream_->Read(out + done, count - done);
          windowStart_ += n;
          done += n;
          break;
        }
        filled_ = stream_->Read(window_.data(), window_.size());
        if (filled_ == 0) break;
      }
      size_t n = std::min(count - done, filled_ - cursor_);
      std::memcpy(out + done, window_.data() + cursor_, n);
      cursor_ += n;
      done += n;
    }
    return done;
  }

  // Makes the next count bytes (at most a window) contiguous and returns
  // them, moving past them; nullptr when the stream ends first, leaving
  // Available() bytes unread. The bytes stay valid until the next call.
  const uint8_t* Take(size_t count) {
    if (filled_ - cursor_ < count) {
      if (!stream_ || count > kWindowSize) return nullptr;
      Refill();
      if (filled_ < count) return nullptr;
    }
    const uint8_t* bytes = window_.data() + cursor_;
    cursor_ += count;
    return bytes;
  }
  // The unread bytes of the window, at least want of them (at most a
  // window) unless the stream ends first; the input does not move until
  // Skip, for callers that walk many records in one go.
  const uint8_t* Window(size_t want, size_t& available) {
    if (filled_ - cursor_ < want && stream_ && want <= kWindowSize) Refill();
    available = filled_ - cursor_;
    return window_.data() + cursor_;
  }
  void Skip(size_t count) { cursor_ += count; }  // at most what Window made available
  size_t Available() const { return filled_ - cursor_; }

  void Seek(uint64_t position) {
    if (position >= windowStart_ && position <= windowStart_ + filled_) {
      cursor_ = static_cast<size_t>(position - windowStart_);
      return;
    }
    windowStart_ = position;
    cursor_ = filled_ = 0;
  }

 private:
  // Keeps the unread bytes and fills the rest of the window after them.
  void Refill() {
    const size_t kept = filled_ - cursor_;
    std::memmove(window_.data(), window_.data() + cursor_, kept);
    windowStart_ += cursor_;
    cursor_ = 0;
    filled_ = kept;
    const uint64_t end = windowStart_ + filled_;
    if (stream_->Position() != end) stream_->Seek(static_cast<int64_t>(end), SeekOrigin::Begin);
    while (filled_ < window_.size()) {
      const size_t n = stream_->Read(window_.data() + filled_, window_.size() - filled_);
      if (n == 0) break;
      filled_ += n;
    }
  }

  // Larger than the compound stream's own buffer, so that refills go from the
  // file straight into this window instead of being copied twice.
  static constexpr size_t kWindowSize = 256 * 1024;

  TStream* stream_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;  // stream position of window_[0]
  size_t cursor_ = 0;
  size_t filled_ = 0;
};

// Kind of a supporting workbook (SUPBOOK) as far as sheet references care.
enum class SupBookKind : uint8_t { ThisWorkbook, AddIn, Other };

// Where a worksheet's substream begins and the loop's byte count there.
struct TMSExcel::SheetStart {
  uint64_t recordStart = 0;   // its BOF
  uint64_t after = 0;         // the record after its BOF
  uint64_t bytesConsumed = 0;
  uint16_t type = 0x0010;     // worksheet or macro sheet
};

struct TMSExcel::Impl {
  BiffInput input;
  // Kept while sheets are left for later: the document (a file stays open,
  // bytes in memory are the reader's own copy) and its workbook stream.
  std::unique_ptr<TStorage> storage;
  std::unique_ptr<TStream> stream;
  std::vector<SheetStart> sheetStarts;  // by sheet index
  // The open stops at the first worksheet's BOF to walk the rest.
  bool walkAtFirstSheet = false;
  bool stoppedForWalk = false;
  int32_t sheetIndexAfterOpen = -1;
  bool storagePath = false;
  TBIFFRecordHeader header;
  uint64_t recordStart = 0;  // stream position of the current header
  // The current record's data: in the input's window until a handler reads
  // ahead, then in heldData.
  const uint8_t* data = nullptr;
  Record current;
  std::array<uint8_t, kRecordBufferSize> heldData{};
  std::array<uint8_t, kRecordBufferSize> aheadData{};
  std::array<uint8_t, 1> emptyData{};
  // FORMAT records of BIFF2 to BIFF4 carry no index: they count from 0.
  int32_t implicitFormatIndex = 0;
  std::vector<SupBookKind> supBooks;
  // External names (EXTERNNAME) of each SUPBOOK in BIFF8, of each
  // EXTERNSHEET record before; externSheetKinds holds what those BIFF2 to
  // BIFF7 records stand for.
  std::vector<std::vector<std::u16string>> externNames;
  std::vector<SupBookKind> externSheetKinds;
  // Byte table of a single-byte CodePage, nullptr for a multi-byte one.
  const char16_t* eightBitTable = kAnsiToUnicode;
  // Shared strings in the form a cell gets them (line feeds made CR LF);
  // empty where the shared string itself serves.
  std::vector<SharedWideText> sstCellTexts;
  SharedWideText emptyText{std::u16string_view()};
  std::u16string scratch;
  // The workbook stream decrypted after its FILEPASS record; the input
  // reads from it from there on.
  std::unique_ptr<TStream> decrypted;
  // The state of the substream being read, apart from the workbook's: each
  // worksheet read at first use starts it afresh after its BOF.
  struct Substream {
    // Records reach no handler (charts, modules, workspaces).
    bool skipState = false;
    // Inside a worksheet's substream; substreams nested in it (embedded
    // charts) are skipped and the sheet goes on after their EOF.
    bool inSheet = false;
    int32_t embeddedDepth = 0;
    // Notes of the sheet being read (BIFF8): the object id of the last OBJ
    // record and whether it was a note, then the texts its TXO gave, by id.
    int32_t lastObjectId = -1;
    bool lastObjectIsNote = false;
    std::vector<std::pair<uint16_t, std::u16string>> noteTexts;
  } substream;
};

// BIFF2 cell records hold three attribute bytes: the cell style (XF) index
// in byte 0, the number format in byte 1 and the alignment in byte 2.
constexpr int32_t kBiff2Attributes = 4;
constexpr int32_t kBiff2Alignment = 6;

// Every cell goes through here: inline, since it is the hot path of a load.
inline void TMSExcel::ReportCell(const Record& r, int32_t columnOffset, int32_t styleIndex,
                                 int32_t attributeAt, const Variant& value, TQZICellType cellType) {
  const int32_t row = r.U16(0);
  const int32_t column = r.U16(2) + columnOffset;
  if (column >= kBiffColumnCount) {  // beyond the sheet's grid: a damaged record
    ++DamagedRecords;
    return;
  }
  uint8_t alignment = 0;
  if (attributeAt > 0) {
    const uint8_t attribute = r.U8(static_cast<size_t>(attributeAt));
    alignment = (attribute & 3) == 3 ? 1 : (attribute & 2) ? 2 : 0;
  } else if (styleIndex >= 0 && static_cast<size_t>(styleIndex) < CellStyles.size()) {
    alignment = CellStyles[static_cast<size_t>(styleIndex)].HorzAlignment;
  }
  ReportCellValue(SheetIndex, row, column, styleIndex, value, alignment, cellType);
  if (row > MaxRowSeen) MaxRowSeen = row;
  if (column > MaxColumnSeen) MaxColumnSeen = column;
}

inline void TMSExcel::ReportNumber(const Record& r, int32_t columnOffset, int32_t styleIndex,
                                   double value) {
  TQZICellType cellType;
  const Variant number = NumberOfKind(value, StyleKindOf(styleIndex), cellType);
  ReportCell(r, columnOffset, styleIndex, 0, number, cellType);
}

// A string cell's text with lone line feeds made CR LF; false when it
// needs no change.
bool NeedsCrLf(std::u16string_view text);
std::u16string WithCrLf(std::u16string_view text);
std::string WithCrLf(std::string_view text);

}  // namespace tabulon
