// A part produced front to back whose head is completed at the end (counts
// and extents known only then). Small parts stay in memory; a part that
// outgrows the memory limit moves to a temporary file, so a sheet of any
// size costs a bounded amount of memory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "exporters/TemporaryFile.h"
#include "platform/Stream.h"

namespace tabulon {

class TPartBuffer : public TStream {
 public:
  explicit TPartBuffer(size_t memoryLimit) : memoryLimit_(memoryLimit) {}

  void Append(std::string_view data);
  // Replaces bytes appended before.
  void Overwrite(uint64_t offset, std::string_view data);
  bool InTemporaryFile() const { return file_ != nullptr; }

  // Reading, for handing the finished part on.
  size_t Read(void* buffer, size_t count) override;
  uint64_t Seek(int64_t offset, SeekOrigin origin) override;
  uint64_t Size() const override { return (file_ ? file_->Size() : 0) + bytes_.size(); }
  uint64_t Position() const override { return readPosition_; }

 private:
  void FlushToFile();

  size_t memoryLimit_;
  // The whole part while in memory; once in the file, what is not yet written there.
  std::string bytes_;
  std::unique_ptr<TTemporaryFileStream> file_;
  uint64_t readPosition_ = 0;
};

}  // namespace tabulon
