#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

namespace tabulon {

void TStream::ReadBuffer(void* buffer, size_t count) {
  if (Read(buffer, count) != count) throw EReadError("Stream read error");
}

std::vector<uint8_t> TStream::ReadRemaining() {
  uint64_t size = Size(), pos = Position();
  std::vector<uint8_t> out;
  if (pos >= size) return out;
  out.resize(static_cast<size_t>(size - pos));
  out.resize(Read(out.data(), out.size()));
  return out;
}

namespace {
uint64_t NewPosition(uint64_t current, uint64_t size, int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0
                 : origin == SeekOrigin::Current ? static_cast<int64_t>(current)
                                                 : static_cast<int64_t>(size);
  if ((offset < 0 && base + offset < 0)) throw EReadError("Stream seek error");
  return static_cast<uint64_t>(base + offset);
}
}  // namespace

TMemoryStream::TMemoryStream(std::vector<uint8_t> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

TMemoryStream::TMemoryStream(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(size) {}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= size_ || count == 0) return 0;
  size_t n = std::min<uint64_t>(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

uint64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = NewPosition(position_, size_, offset, origin);
  return position_;
}

TFileStream::TFileStream(const std::string& fileSystemName) {
  fd_ = ::open(fileSystemName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw EReadError("Cannot open file \"" + fileSystemName + "\". " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EReadError("Cannot open file \"" + fileSystemName + "\".");
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count && position_ < size_) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
      size_t offset = static_cast<size_t>(position_ - bufferStart_);
      size_t n = std::min(count - done, bufferLength_ - offset);
      std::memcpy(out + done, buffer_.data() + offset, n);
      done += n;
      position_ += n;
      continue;
    }
    size_t want = count - done;
    if (want >= 65536) {  // large reads bypass the buffer
      ssize_t r = ::pread(fd_, out + done, want, static_cast<off_t>(position_));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
      position_ += static_cast<uint64_t>(r);
      continue;
    }
    if (buffer_.empty()) buffer_.resize(65536);
    ssize_t r = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    bufferStart_ = position_;
    bufferLength_ = static_cast<size_t>(r);
  }
  return done;
}

uint64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = NewPosition(position_, size_, offset, origin);
  return position_;
}

}  // namespace tabulon
