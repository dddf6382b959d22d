// A scratch file for writers that produce a part before they can place it.
// It has no name from the moment it is opened, so it disappears when the
// stream is freed, or when the process dies.
#pragma once
#include <cstdint>
#include <string_view>

#include "exporters/TargetFile.h"
#include "platform/Stream.h"

namespace tabulon {

class TTemporaryFileStream : public TStream {
 public:
  // Created in $TMPDIR (else /tmp) under a fresh name beginning "QZE".
  // Throws EQZIException "Unable to create temporary file: <reason>".
  TTemporaryFileStream();
  ~TTemporaryFileStream() override;
  TTemporaryFileStream(const TTemporaryFileStream&) = delete;
  TTemporaryFileStream& operator=(const TTemporaryFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  uint64_t Seek(int64_t offset, SeekOrigin origin) override;
  uint64_t Size() const override { return size_; }
  uint64_t Position() const override { return position_; }

  // Writes all of data at the position; throws ETargetFileError on failure.
  void Write(std::string_view data);
  // Copies the whole content, from the start, to target; throws
  // ETargetFileError on failure. The position ends at the end.
  void CopyTo(TargetFile& target);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

}  // namespace tabulon
