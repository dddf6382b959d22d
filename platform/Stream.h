// Byte streams: the readers parse from these, whether the bytes come from a
// plain file, memory or a compound-document stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tabulon {

enum class SeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves the position and returns it. A position before 0 throws
  // EReadError; a position past the end is allowed (reads then return 0).
  virtual uint64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual uint64_t Size() const = 0;
  virtual uint64_t Position() const = 0;

  // Reads exactly count bytes or throws EReadError.
  void ReadBuffer(void* buffer, size_t count);
  // Reads everything from the position to the end.
  std::vector<uint8_t> ReadRemaining();
};

// A stream over bytes in memory, owned (moved in) or borrowed.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes);
  // Borrows: the bytes must outlive the stream.
  TMemoryStream(const void* data, size_t size);

  size_t Read(void* buffer, size_t count) override;
  uint64_t Seek(int64_t offset, SeekOrigin origin) override;
  uint64_t Size() const override { return size_; }
  uint64_t Position() const override { return position_; }
  const uint8_t* Data() const { return data_; }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t position_ = 0;
};

// A read-only file stream with its own read buffer.
class TFileStream : public TStream {
 public:
  // Throws EReadError naming the file when it cannot be opened.
  explicit TFileStream(const std::string& fileSystemName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  uint64_t Seek(int64_t offset, SeekOrigin origin) override;
  uint64_t Size() const override { return size_; }
  uint64_t Position() const override { return position_; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  size_t bufferLength_ = 0;
};

}  // namespace tabulon
