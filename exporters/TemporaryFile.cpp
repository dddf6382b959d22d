/*
 * Provides a stream over a temporary file that has no name in the file system once it is open. Its
 * name is unlinked straight after creation, so the system frees the space when the descriptor
 * closes, even if the process dies. Reads and writes share position_ and pass it to pread and
 * pwrite, leaving the descriptor's own offset unused, while size_ records the furthest byte
 * written.
 */
#include "exporters/TemporaryFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Exceptions.h"

namespace tabulon {

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

}  // namespace

TTemporaryFileStream::TTemporaryFileStream() {
  const char* folder = ::getenv("TMPDIR");
  std::string pattern = folder && *folder ? folder : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "QZEXXXXXX";
  // mkostemp replaces the six X characters in place, so pattern then holds the actual name.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw EQZIException("Unable to create temporary file: " + Reason(errno));
  ::unlink(pattern.c_str());
}

TTemporaryFileStream::~TTemporaryFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TTemporaryFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done,
                        static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError("Temporary file: " + Reason(errno));
    // Only the end of the file gives a short count; partial reads are resumed.
    if (n == 0) break;
    done += static_cast<size_t>(n);
    position_ += static_cast<uint64_t>(n);
  }
  return done;
}

uint64_t TTemporaryFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin     ? 0
                 : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                 : static_cast<int64_t>(size_);
  // Positions past the end are accepted: a read there returns 0, and a write leaves a gap of
  // zeros.
  if (offset < -base) throw EReadError("Stream position before the start");
  position_ = static_cast<uint64_t>(base + offset);
  return position_;
}

void TTemporaryFileStream::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ETargetFileError(Reason(errno));
    data.remove_prefix(static_cast<size_t>(n));
    position_ += static_cast<uint64_t>(n);
    // Overwriting earlier bytes leaves the size alone.
    if (position_ > size_) size_ = position_;
  }
}

void TTemporaryFileStream::CopyTo(TargetFile& target) {
  std::vector<char> buffer(256 * 1024);
  // Copies from the start wherever the position was, and leaves it at the end.
  position_ = 0;
  for (;;) {
    size_t n = Read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (!target.Write(std::string_view(buffer.data(), n))) throw ETargetFileError(target.Reason());
  }
}

}  // namespace tabulon
