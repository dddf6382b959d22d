// The file a conversion writes. It is removed again when the conversion
// fails, so a failed conversion leaves no partial file under the target name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace tabulon {

// A target that could not be created, written or closed; the message is the
// system's reason ("No such file or directory").
class ETargetFileError : public EQZIException {
 public:
  using EQZIException::EQZIException;
};

// A target file written through POSIX calls. On failure it is removed only
// when this object created it: replacing a file the caller already had
// cannot be undone, and deleting it (or a device such as /dev/null) would
// lose more.
class TargetFile {
 public:
  TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile();

  // The 8-bit (Windows-1252) name, created or truncated.
  bool Create(const std::string& ansiName);
  // Writes all of data; a short write is resumed.
  bool Write(std::string_view data);
  // Replaces bytes written before, at offset from the start.
  bool WriteAt(uint64_t offset, std::string_view data);
  bool Close();
  // Closes the file and removes it when this object created it.
  void Discard();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Reason() const { return reason_; }

 private:
  bool Fail(int error);

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  std::string reason_;
};

}  // namespace tabulon
