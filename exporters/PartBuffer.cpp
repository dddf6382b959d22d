/*
 * Collects appended bytes in bytes_ and, once they outgrow the memory limit, moves them to a
 * temporary file, after which bytes_ only buffers the tail still to be written. The part is then
 * the file followed by bytes_, so Overwrite, Seek and Read flush that tail first and deal with the
 * file alone. Reads keep their own place in readPosition_, since the file's position moves with
 * each flush and overwrite.
 */
#include "exporters/PartBuffer.h"

#include <algorithm>
#include <cstring>

namespace tabulon {

namespace {

// Appends to the temporary file go out in pieces of this size.
constexpr size_t kFileWriteSize = 1024 * 1024;

}  // namespace

void TPartBuffer::Append(std::string_view data) {
  bytes_ += data;
  if (!file_) {
    if (bytes_.size() <= memoryLimit_) return;
    file_ = std::make_unique<TTemporaryFileStream>();
  } else if (bytes_.size() < kFileWriteSize) {
    return;
  }
  FlushToFile();
}

void TPartBuffer::FlushToFile() {
  if (!file_ || bytes_.empty()) return;
  // Overwrite and Read leave the file position elsewhere, so each flush has to find the end again.
  file_->Seek(0, SeekOrigin::End);
  file_->Write(bytes_);
  // Keep the capacity of one piece, not the memory-sized part it once held.
  if (bytes_.capacity() > 2 * kFileWriteSize) std::string().swap(bytes_);
  bytes_.clear();
}

void TPartBuffer::Overwrite(uint64_t offset, std::string_view data) {
  // Subtracting from Size() instead of adding to offset keeps a huge offset from wrapping past the
  // check.
  if (offset > Size() || data.size() > Size() - offset)
    throw EQZIException("Part buffer: overwrite past the end");
  if (!file_) {
    bytes_.replace(static_cast<size_t>(offset), data.size(), data);
    return;
  }
  FlushToFile();
  file_->Seek(static_cast<int64_t>(offset), SeekOrigin::Begin);
  file_->Write(data);
}

uint64_t TPartBuffer::Seek(int64_t offset, SeekOrigin origin) {
  FlushToFile();
  const int64_t base = origin == SeekOrigin::Begin     ? 0
                       : origin == SeekOrigin::Current ? static_cast<int64_t>(readPosition_)
                                                       : static_cast<int64_t>(Size());
  if (offset < -base) throw EReadError("Stream position before the start");
  readPosition_ = static_cast<uint64_t>(base + offset);
  return readPosition_;
}

size_t TPartBuffer::Read(void* buffer, size_t count) {
  if (file_) {
    FlushToFile();
    file_->Seek(static_cast<int64_t>(readPosition_), SeekOrigin::Begin);
    const size_t n = file_->Read(buffer, count);
    readPosition_ += n;
    return n;
  }
  if (readPosition_ >= bytes_.size()) return 0;
  const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(readPosition_));
  std::memcpy(buffer, bytes_.data() + readPosition_, n);
  readPosition_ += n;
  return n;
}

}  // namespace tabulon
