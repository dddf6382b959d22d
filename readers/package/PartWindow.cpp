#include "readers/package/PartWindow.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "codecs/XmlScanner.h"
#include "codecs/ZipReader.h"
#include "platform/CodePage.h"
#include "platform/Threads.h"

namespace tabulon::package {

namespace {

// UTF-16 bytes handed out as UTF-8 piece by piece: an odd byte or a high
// surrogate that a piece cuts waits for the next one, so the text reads as
// it would converted whole.
class Utf16AsUtf8 {
 public:
  Utf16AsUtf8(TStream& source, bool bigEndian, std::string_view head)
      : source_(source), bigEndian_(bigEndian), carry_(head) {}

  // Up to count bytes; 0 only at the end.
  size_t Read(char* out, size_t count) {
    while (position_ == pending_.size() && !ended_) Convert();
    const size_t n = std::min(count, pending_.size() - position_);
    std::memcpy(out, pending_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  void Convert() {
    char raw[65536];
    const size_t got = source_.Read(raw, sizeof raw);
    carry_.append(raw, got);
    std::u16string units;
    if (high_) units.push_back(high_);
    high_ = 0;
    const size_t whole = carry_.size() / 2;
    for (size_t i = 0; i < whole; ++i) {
      const unsigned a = static_cast<unsigned char>(carry_[2 * i]), b = static_cast<unsigned char>(carry_[2 * i + 1]);
      units.push_back(static_cast<char16_t>(bigEndian_ ? (a << 8 | b) : (b << 8 | a)));
    }
    carry_.erase(0, whole * 2);
    if (got == 0) {
      ended_ = true;  // an odd last byte is dropped, as a whole conversion drops it
    } else if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
      high_ = units.back();
      units.pop_back();
    }
    pending_ = Utf16ToUtf8(units);
    position_ = 0;
  }

  TStream& source_;
  const bool bigEndian_;
  std::string carry_;
  char16_t high_ = 0;
  std::string pending_;
  size_t position_ = 0;
  bool ended_ = false;
};

}  // namespace

PartPipeline::PartPipeline(Source source, uint64_t expected, bool threaded, size_t pieceBytes)
    : source_(std::move(source)) {
  pieceBytes = std::max<size_t>(pieceBytes, 8);
  // A part that fits one piece needs no room before it: nothing follows.
  if (expected < pieceBytes) {
    capacity_ = static_cast<size_t>(expected) + 1;
    reserve_ = 0;
  } else {
    capacity_ = pieceBytes;
    reserve_ = pieceBytes / 8;
  }
  // The caller holds at most two pieces at once (one while it carries the
  // tail of the other): the rest are the filling thread's to work ahead.
  pieces_.resize(threaded ? 4 : 2);
  for (Piece& piece : pieces_) free_.push_back(&piece);
  if (threaded) {
    try {
      thread_ = std::thread([this] { Produce(); });
    } catch (const std::system_error&) {
      // No thread to be had: the same pieces, filled as they are asked for.
    }
  }
}

PartPipeline::~PartPipeline() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  freed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartPipeline::Fill(Piece& piece) {
  piece.size = 0;
  piece.ended = false;
  piece.error = nullptr;
  try {
    if (!piece.buffer) {
      piece.buffer.reset(new char[reserve_ + capacity_]);
      piece.data = piece.buffer.get() + reserve_;
      piece.reserve = reserve_;
    }
    while (piece.size < capacity_ && !stop_.load(std::memory_order_relaxed)) {
      const size_t got = source_(piece.data + piece.size, capacity_ - piece.size);
      if (got == 0) {
        piece.ended = true;
        break;
      }
      piece.size += got;
    }
  } catch (...) {
    piece.error = std::current_exception();
  }
}

void PartPipeline::Produce() {
  while (true) {
    Piece* piece = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      freed_.wait(hold, [this] { return stop_.load(std::memory_order_relaxed) || !free_.empty(); });
      if (stop_.load(std::memory_order_relaxed)) return;
      piece = free_.back();
      free_.pop_back();
    }
    Fill(*piece);
    const bool last = piece->ended || piece->error;
    {
      std::lock_guard<std::mutex> hold(lock_);
      filled_.push_back(piece);
    }
    ready_.notify_one();
    if (last) return;
  }
}

PartPipeline::Piece& PartPipeline::Take() {
  if (finished_) throw std::logic_error("a part's pieces taken past its end");
  Piece* piece = nullptr;
  if (!thread_.joinable()) {
    piece = free_.back();
    free_.pop_back();
    Fill(*piece);
  } else {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return !filled_.empty(); });
    piece = filled_.front();
    filled_.erase(filled_.begin());
  }
  if (piece->ended || piece->error) finished_ = true;
  if (piece->error) {
    std::exception_ptr error = std::exchange(piece->error, nullptr);
    Give(*piece);
    std::rethrow_exception(error);
  }
  return *piece;
}

void PartPipeline::Give(Piece& piece) {
  if (!thread_.joinable()) {
    free_.push_back(&piece);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(&piece);
  }
  freed_.notify_one();
}

bool ThreadedPart(uint64_t size) {
  // Below this a thread costs about what it saves.
  constexpr uint64_t kThreadedFrom = uint64_t{256} << 10;
  return size >= kThreadedFrom && ThreadCount() >= 2;
}

void PipelineWindow::Advance(size_t used, size_t want) {
  data_ += used;
  size_ -= used;
  if (ended_) return;
  if (!joined_ || currentCopied_ == current_->size) {
    PartPipeline::Piece& next = pipeline_.Take();
    if (size_ <= next.reserve && (size_ + next.size >= want || next.ended)) {
      char* start = next.data - size_;
      if (size_ != 0) std::memcpy(start, data_, size_);
      if (current_) pipeline_.Give(*current_);
      current_ = &next;
      joined_ = false;
      data_ = start;
      size_ += next.size;
      ended_ = next.ended;
      return;
    }
    // The tail and what follows it, joined in a buffer of their own.
    if (joined_) {
      std::memmove(joinedBuffer_.get(), data_, size_);
    } else {
      if (!joinedBuffer_ || joinedCapacity_ < size_) {
        joinedCapacity_ = std::max(size_ * 2, size_t{1} << 17);
        joinedBuffer_.reset(new char[joinedCapacity_]);
      }
      std::memcpy(joinedBuffer_.get(), data_, size_);
    }
    if (current_) pipeline_.Give(*current_);
    current_ = &next;
    currentCopied_ = 0;
    joined_ = true;
  } else {
    std::memmove(joinedBuffer_.get(), data_, size_);
  }
  data_ = joinedBuffer_.get();
  while (true) {
    if (currentCopied_ == current_->size) {
      if (current_->ended) {
        ended_ = true;
        break;
      }
      // Leaving the piece whole in the buffer lets the next call go back
      // to reading pieces where they lie.
      if (size_ >= want) break;
      PartPipeline::Piece& next = pipeline_.Take();
      pipeline_.Give(*current_);
      current_ = &next;
      currentCopied_ = 0;
      continue;
    }
    if (size_ == joinedCapacity_) {
      if (size_ >= want) break;
      Grow(want);
    }
    const size_t n = std::min(current_->size - currentCopied_, joinedCapacity_ - size_);
    std::memcpy(joinedBuffer_.get() + size_, current_->data + currentCopied_, n);
    size_ += n;
    currentCopied_ += n;
  }
  data_ = joinedBuffer_.get();
}

// Doubles as the bytes arrive, so that what a size field claims costs only
// the bytes the part really holds.
void PipelineWindow::Grow(size_t want) {
  const size_t grown = std::min(std::max(joinedCapacity_ * 2, size_t{1} << 17),
                                std::max(want, joinedCapacity_ + (size_t{1} << 16)));
  std::unique_ptr<char[]> larger(new char[grown]);
  std::memcpy(larger.get(), joinedBuffer_.get(), size_);
  joinedBuffer_ = std::move(larger);
  joinedCapacity_ = grown;
  data_ = joinedBuffer_.get();
}

bool ScanStreamInWindows(TStream& stream, uint64_t size, PartScan& scan, size_t firstWindow) {
  // The first bytes say how the part is text.
  char head[256];
  size_t filled = 0;
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  for (size_t got; filled < headSize && (got = stream.Read(head + filled, headSize - filled)) != 0;) filled += got;
  scan.Head(std::string_view(head, filled));
  const char16_t* table = nullptr;
  const XmlEncoding encoding = DetectXmlEncoding(std::string_view(head, filled), table);
  std::optional<Utf16AsUtf8> utf16;
  if (encoding == XmlEncoding::Utf16LE || encoding == XmlEncoding::Utf16BE) {
    std::string_view bytes(head, filled);
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") bytes.remove_prefix(2);
    utf16.emplace(stream, encoding == XmlEncoding::Utf16BE, bytes);
    filled = 0;
    scan.Begin(true, nullptr);
  } else {
    scan.Begin(table == nullptr, table);
  }
  // The head first, then the rest as it is inflated (and converted).
  size_t headUsed = 0;
  PartPipeline pipeline(
      [&](char* out, size_t count) -> size_t {
        if (headUsed < filled) {
          const size_t n = std::min(count, filled - headUsed);
          std::memcpy(out, head + headUsed, n);
          headUsed += n;
          return n;
        }
        return utf16 ? utf16->Read(out, count) : stream.Read(out, count);
      },
      size, ThreadedPart(size), std::min(firstWindow, PartPipeline::kPieceBytes));
  PipelineWindow window(pipeline);
  size_t used = 0, want = 1;
  while (true) {
    window.Advance(used, want);
    used = scan.Scan(std::string_view(window.Data(), window.Size()), window.Ended());
    if (window.Ended() || scan.Done()) break;
    if (used == 0) {
      // Nothing whole in the window: it must grow, up to the ceiling.
      if (window.Size() >= kPartWindowCeiling) return false;
      want = std::min(window.Size() * 2, kPartWindowCeiling);
    } else {
      want = window.Size() - used + 1;
    }
  }
  // What follows the part of interest still counts for the size and CRC.
  while (!window.Ended()) window.Advance(window.Size(), 1);
  return true;
}

bool ScanPartInWindows(const TZipArchive& zip, int32_t memberIndex, PartScan& scan) {
  uint64_t declared = 0;
  std::unique_ptr<TStream> stream = zip.OpenMemberStream(memberIndex, declared);
  return ScanStreamInWindows(*stream, declared, scan, size_t{1} << 20);
}

namespace {

class TagScan : public PartScan {
 public:
  TagScan(const std::function<bool(XmlScanner&, const XmlTag&)>& handle,
          const std::function<void(std::string_view)>& head)
      : handle_(handle), head_(head) {}
  void Head(std::string_view bytes) override {
    if (head_) head_(bytes);
  }
  void Begin(bool utf8, const char16_t* table) override { xml_.emplace(std::string_view(), utf8, table); }
  size_t Scan(std::string_view window, bool final) override {
    xml_->Feed(window, final);
    XmlTag tag;
    while (xml_->Next(tag))
      if (!tag.cut && !handle_(*xml_, tag)) break;
    return xml_->Consumed();
  }

 private:
  const std::function<bool(XmlScanner&, const XmlTag&)>& handle_;
  const std::function<void(std::string_view)>& head_;
  std::optional<XmlScanner> xml_;
};

}  // namespace

bool ScanPartTags(const TZipArchive& zip, std::string_view part,
                  const std::function<bool(XmlScanner& xml, const XmlTag& tag)>& handle,
                  const std::function<void(std::string_view)>& head) {
  const int32_t member = zip.IndexOf(part);
  if (member < 0) return true;
  TagScan scan(handle, head);
  return ScanPartInWindows(zip, member, scan);
}

}  // namespace tabulon::package
