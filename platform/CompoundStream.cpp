// Streams of a compound document. The chain was turned into extents when the
// stream was opened, so a Read is a bounds check and one memcpy from the
// current window: the extent in place for a document in memory, or for a file
// the part of the extent that a buffer of file bytes (filled with pread)
// holds. Pieces of at least the buffer's size go from the file straight into
// the caller's buffer.
//
// Reading a file with pread rather than mapping it was measured faster for
// the BIFF reader's many small reads, and a file that shrinks while it is
// read then fails with an error instead of a fault.
#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/CompoundDocument.h"

namespace tabulon {
namespace {

constexpr size_t kWindowSize = 64 * 1024;

class CompoundStream final : public TStream {
 public:
  CompoundStream(std::shared_ptr<const CompoundDocument> document, std::vector<CompoundExtent> extents,
                 uint64_t size)
      : document_(std::move(document)), memory_(document_->Memory()), extents_(std::move(extents)), size_(size) {}

  size_t Read(void* buffer, size_t count) override {
    // Most reads are small and fall inside the window. A count of 0 wraps
    // around and takes the slow path, which never touches the buffer.
    uint64_t offset = position_ - windowStart_;
    if (position_ >= windowStart_ && offset < windowLength_ && count - 1 < windowLength_ - offset) {
      std::memcpy(buffer, window_ + offset, count);
      position_ += count;
      return count;
    }
    return ReadAcrossWindows(static_cast<uint8_t*>(buffer), count);
  }

  uint64_t Seek(int64_t offset, SeekOrigin origin) override {
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                   : static_cast<int64_t>(size_);
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) throw EReadError("Stream seek error");
    position_ = static_cast<uint64_t>(target);
    return position_;
  }

  uint64_t Size() const override { return size_; }
  uint64_t Position() const override { return position_; }

 private:
  bool InWindow() const { return position_ >= windowStart_ && position_ - windowStart_ < windowLength_; }

  // The extent that holds position, which lies below size_.
  const CompoundExtent& ExtentAt(uint64_t position) {
    const CompoundExtent* e = &extents_[extentIndex_];
    if (position >= e->streamOffset && position - e->streamOffset < e->length) return *e;
    if (extentIndex_ + 1 < extents_.size() && extents_[extentIndex_ + 1].streamOffset == position) {
      ++extentIndex_;
    } else {
      auto next = std::upper_bound(extents_.begin(), extents_.end(), position,
                                   [](uint64_t p, const CompoundExtent& x) { return p < x.streamOffset; });
      extentIndex_ = static_cast<size_t>(next - extents_.begin()) - 1;
    }
    return extents_[extentIndex_];
  }

  // Points the window at the position's extent: in place in memory, or in the
  // buffer of file bytes, which is refilled from the position's file offset
  // unless it holds that offset already. The buffer holds a range of the file,
  // not of the stream, so the sectors of a fragmented stream that lie near
  // one another cost one read between them.
  void MoveWindow(const CompoundExtent& e) {
    uint64_t inExtent = position_ - e.streamOffset;
    uint64_t fileOffset = e.fileOffset + inExtent;
    windowStart_ = position_;
    if (memory_) {
      windowLength_ = e.length - inExtent;
      window_ = memory_ + fileOffset;
      return;
    }
    windowLength_ = 0;  // stays empty if the read fails
    if (fileOffset < bufferStart_ || fileOffset - bufferStart_ >= bufferLength_) {
      if (buffer_.empty()) {
        // Small streams get a small buffer.
        uint64_t wanted = std::max<uint64_t>(4096, (size_ + 4095) & ~uint64_t{4095});
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowSize, wanted)));
      }
      bufferLength_ = 0;
      size_t length = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), document_->Size() - fileOffset));
      document_->ReadAt(fileOffset, buffer_.data(), length);
      bufferStart_ = fileOffset;
      bufferLength_ = length;
    }
    windowLength_ = std::min(e.length - inExtent, bufferStart_ + bufferLength_ - fileOffset);
    window_ = buffer_.data() + (fileOffset - bufferStart_);
  }

  size_t ReadAcrossWindows(uint8_t* out, size_t count) {
    if (position_ >= size_ || count == 0) return 0;
    size_t total = static_cast<size_t>(std::min<uint64_t>(count, size_ - position_));
    for (size_t done = 0; done < total;) {
      if (!InWindow()) {
        const CompoundExtent& e = ExtentAt(position_);
        uint64_t inExtent = position_ - e.streamOffset;
        size_t direct = static_cast<size_t>(std::min<uint64_t>(total - done, e.length - inExtent));
        if (!memory_ && direct >= kWindowSize) {
          // Large pieces go from the file straight to the caller.
          document_->ReadAt(e.fileOffset + inExtent, out + done, direct);
          done += direct;
          position_ += direct;
          continue;
        }
        MoveWindow(e);
      }
      uint64_t offset = position_ - windowStart_;
      size_t n = static_cast<size_t>(std::min<uint64_t>(total - done, windowLength_ - offset));
      std::memcpy(out + done, window_ + offset, n);
      done += n;
      position_ += n;
    }
    return total;
  }

  std::shared_ptr<const CompoundDocument> document_;
  const uint8_t* memory_;
  std::vector<CompoundExtent> extents_;
  uint64_t size_;
  uint64_t position_ = 0;
  size_t extentIndex_ = 0;
  // Bytes [windowStart_, windowStart_ + windowLength_) of the stream are at window_.
  uint64_t windowStart_ = 0;
  uint64_t windowLength_ = 0;
  const uint8_t* window_ = nullptr;
  std::vector<uint8_t> buffer_;  // file bytes [bufferStart_, bufferStart_ + bufferLength_)
  uint64_t bufferStart_ = 0;
  uint64_t bufferLength_ = 0;
};

}  // namespace

std::unique_ptr<TStream> MakeCompoundStream(std::shared_ptr<const CompoundDocument> document,
                                            std::vector<CompoundExtent> extents, uint64_t size) {
  return std::make_unique<CompoundStream>(std::move(document), std::move(extents), size);
}

}  // namespace tabulon
