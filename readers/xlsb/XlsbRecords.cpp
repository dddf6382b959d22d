// Binary workbook parts: the record header, the record titles, the record
// loop with its progress and error handling, and the dispatch of each
// record type through the table.
#include "readers/xlsb/XlsbRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "codecs/ZipReader.h"
#include "platform/Exceptions.h"
#include "readers/package/PartWindow.h"
#include "readers/xlsb/XlsbReader.h"

namespace tabulon {

namespace xlsb {

std::string RecordTitle(uint32_t type) {
  // The published number: the type bytes' 7-bit groups.
  const uint32_t number =
      (type & 0x7F) | (type >> 8 & 0x7F) << 7 | (type >> 16 & 0x7F) << 14 | (type >> 24 & 0x7F) << 21;
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", number);
  switch (type) {
#define TABULON_XLSB_TITLE(name, streamType, title, handler, part, damage) \
  case name: return std::string(title) + " (" + code + ")";
    TABULON_XLSB_RECORDS(TABULON_XLSB_TITLE)
#undef TABULON_XLSB_TITLE
    default: return std::string("record ") + code;
  }
}

RecordHeader ReadRecordHeader(ByteReader& in) {
  RecordHeader header;
  for (int i = 0;; ++i) {
    if (!in.Has(1)) throw EQZIFileFormatException("binary part: record header cut short");
    const uint8_t b = in.U8();
    header.type |= uint32_t{b} << (8 * i);
    if (!(b & 0x80)) break;
    if (i == 3) throw EQZIFileFormatException("binary part: record type longer than 4 bytes");
  }
  for (int i = 0;; ++i) {
    if (!in.Has(1)) throw EQZIFileFormatException("binary part: record header cut short");
    const uint8_t b = in.U8();
    header.size |= uint32_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) break;
    if (i == 3) throw EQZIFileFormatException("binary part: record size longer than 4 bytes");
  }
  return header;
}

void ReadWideString(ByteReader& in, std::u16string& text) {
  const uint32_t count = in.U32();
  if (count > in.Remaining() / 2)
    throw EByteRangeError(in.View().what(), in.Position(), size_t{count} * 2, in.View().size());
  ByteView units = in.Bytes(size_t{count} * 2);
  text.resize(count);
  LoadUtf16(units.data(), count, text.data());
}

std::u16string ReadWideString(ByteReader& in) {
  std::u16string text;
  ReadWideString(in, text);
  return text;
}

}  // namespace xlsb

using namespace xlsb;

namespace {

int32_t Clamp32(size_t value) { return static_cast<int32_t>(std::min<size_t>(value, INT32_MAX)); }

// Copies of shared formulas into their cells may use this much, or 16 times
// the part's size when that is more; past it the cells keep their bare
// pointer to the first cell.
constexpr size_t kGroupCopyAllowance = size_t{64} << 20;

// The largest record a streamed part's window takes in: far above any
// honest record (a string holds at most 32,767 characters), far below what
// a size field of 28 bits may claim.
constexpr uint32_t kStreamedRecordCeiling = uint32_t{16} << 20;

}  // namespace

// The bytes of a part from the record being read on: the whole part, or a
// window over the part as it is inflated (on a thread of its own for a
// large part), refilled as records are consumed.
class TXlsbReader::PartWindow {
 public:
  explicit PartWindow(const std::string& bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())), filled_(bytes.size()), total_(bytes.size()) {}
  PartWindow(TStream& stream, uint64_t size) : total_(size), ended_(size == 0), streamed_(true) {
    if (ended_) return;
    pipeline_.emplace([&stream](char* out, size_t count) { return stream.Read(out, count); }, size,
                      package::ThreadedPart(size));
    window_.emplace(*pipeline_);
  }

  // True when `count` bytes from the current position are at hand; false
  // when the part ends before them. A record larger than a piece is
  // gathered as its bytes arrive, so a size field alone cannot claim
  // memory the part does not hold.
  bool Have(size_t count) {
    if (filled_ - position_ >= count) return true;
    if (ended_) return false;
    window_->Advance(position_, count);
    base_ += position_;
    position_ = 0;
    data_ = reinterpret_cast<const uint8_t*>(window_->Data());
    filled_ = window_->Size();
    ended_ = window_->Ended();
    return filled_ >= count;
  }
  const uint8_t* Here() const { return data_ + position_; }
  size_t Available() const { return filled_ - position_; }
  void Advance(size_t count) { position_ += count; }
  uint64_t Offset() const { return base_ + position_; }
  uint64_t Total() const { return total_; }
  bool Streamed() const { return streamed_; }

 private:
  // Declared after the pipeline whose pieces it holds, so it goes first.
  std::optional<package::PartPipeline> pipeline_;
  std::optional<package::PipelineWindow> window_;
  const uint8_t* data_ = nullptr;
  size_t filled_ = 0, position_ = 0;
  uint64_t base_ = 0;  // the part offset of data_[0]
  uint64_t total_ = 0;
  bool ended_ = true;
  bool streamed_ = false;
};

void TXlsbReader::ReadPart(const std::string& bytes, PartKind kind) {
  kind_ = kind;
  PartWindow window(bytes);
  ReadRecords(window);
}

void TXlsbReader::ReadPart(TStream& stream, uint64_t size, PartKind kind) {
  kind_ = kind;
  PartWindow window(stream, size);
  ReadRecords(window);
}

void TXlsbReader::ReadRecords(PartWindow& window) {
  part_ = PartState();
  CurrentRow = 0;
  part_.groupCopyBudget = std::max(kGroupCopyAllowance, static_cast<size_t>(16 * window.Total()));
  if (kind_ == PartKind::Sheet) {
    DimensionsSeen = false;
    DimLastRow = DimLastColumn = MaxRowSeen = MaxColumnSeen = 0;
  }
  const int32_t total = Clamp32(window.Total());
  // A header takes at most 8 bytes; fewer may remain at the part's end.
  constexpr size_t kLongestHeader = 8;
  uint64_t records = 0;
  while (window.Have(1)) {
    if (++records > recordLimit_) {
      ++DamagedRecords;
      break;
    }
    window.Have(kLongestHeader);
    ByteReader in(window.Here(), window.Available(), "record header");
    const RecordHeader header = ReadRecordHeader(in);
    window.Advance(in.Position());
    const uint64_t start = window.Offset();
    DoLoadProgress(Clamp32(start), total);
    BytesConsumed = start;
    // A record is read whole, however long: its size is bounded by the part,
    // and in a streamed part by the window's ceiling, past which the part is
    // damaged and what came before stands.
    if (window.Streamed() && header.size > kStreamedRecordCeiling) {
      ++DamagedRecords;
      break;
    }
    if (!window.Have(header.size))
      throw EQZIFileFormatException("Record " + RecordTitle(header.type) + " runs past the end of the part (" +
                                    std::to_string(header.size) + " bytes at offset " + std::to_string(start) + ").");
    const ByteView data(window.Here(), header.size, "record");
    window.Advance(header.size);
    if (header.size != 0) {
      DoLoadProgress(Clamp32(window.Offset()), total);
      BytesConsumed = window.Offset();
    }
    try {
      Dispatch(header, data);
    } catch (const EByteRangeError&) {
      if (!SkipDamaged(header.type)) ReportShortRecord(header.type);
    } catch (const std::exception& error) {
      ProcessRecordError(error);
    }
  }
  if (kind_ == PartKind::Styles) FinishStyles();
  if (kind_ == PartKind::Sheet) FinishSheet();
}

// A record whose fields run past its data goes to the error handler as a
// binary workbook's records do, by name.
void TXlsbReader::ReportShortRecord(uint32_t type) {
  try {
    throw EQZIExcelException("Record " + RecordTitle(type) + " is too short for its contents.");
  } catch (const std::exception& error) {
    ProcessRecordError(error);
  }
}

bool TXlsbReader::SkipDamaged(uint32_t type) {
  bool skipped = false;
  switch (type) {
#define TABULON_XLSB_DAMAGE(name, streamType, title, handler, part, damage) \
  case name: skipped = DamageCosts##damage(); break;
    TABULON_XLSB_RECORDS(TABULON_XLSB_DAMAGE)
#undef TABULON_XLSB_DAMAGE
    default: break;
  }
  if (skipped) ++DamagedRecords;
  return skipped;
}

void TXlsbReader::Dispatch(const RecordHeader& header, ByteView data) {
  if (OnRecord) {
    TBIFFRecordHeader reported;
    reported.Id = static_cast<uint16_t>(header.type);
    reported.Length = static_cast<uint16_t>(header.size);
    OnRecord(*this, reported, data.data());
  }
  // A shared or array formula record belongs to the cell just before it.
  part_.master = part_.pendingMaster;
  part_.pendingMaster = -1;
  switch (header.type) {
#define TABULON_XLSB_DISPATCH(name, streamType, title, handler, part, damage) \
  case name:                                                           \
    if (InPart(RecordPart::part)) handler(header.type, data);          \
    break;
    TABULON_XLSB_RECORDS(TABULON_XLSB_DISPATCH)
#undef TABULON_XLSB_DISPATCH
    default: break;
  }
}

}  // namespace tabulon
