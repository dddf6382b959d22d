// Zip archive reader: the container of every Office Open XML package.
// Opening reads the central directory and every member's stored bytes into
// memory; members are then handed out whole (CRC-checked) or as a stream.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codecs/ZipFormat.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace tabulon {

// The fields the local file header and the central directory header share,
// in the format's order and widths. Sizes of 0xFFFFFFFF mean "see the zip64
// extra field"; TLocalFile carries the resolved values.
struct TCommonFileHeader {
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t LastModFileTimeDate = 0;  // DOS time low 16 bits, DOS date high 16 bits
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
};


// One member of an archive; also the record the zip writer fills.
struct TLocalFile {
  uint32_t LocalFileHeaderSignature = 0;  // the reader leaves it 0
  TCommonFileHeader CommonLocalHeader;
  std::string FileName;  // from the local header, backslashes turned into slashes
  std::string ExtraField;
  std::string CompressedData;  // the bytes as stored: raw deflate data or plain bytes
  uint32_t CentralFileHeaderSignature = kZipCentralFileHeaderSignature;
  uint16_t CentralVersionMadeBy = 0;
  TCommonFileHeader CommonCentralHeader;
  uint16_t CentralFileCommentLength = 0;
  uint16_t CentralDiskNumberStart = 0;
  uint16_t CentralInternalFileAttributes = 0;
  uint32_t CentralExternalFileAttributes = 0;
  uint32_t CentralRelativeOffsetOfLocalHeader = 0;
  std::string CentralFileName;
  std::string CentralExtraField;
  std::string CentralFileComment;
  bool LocalHeaderRead = false;

  // Resolved from the central directory and its zip64 extra field; the
  // central directory is authoritative (local sizes are 0 behind a data
  // descriptor).
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint64_t LocalHeaderOffset = 0;

  // Copies every field except LocalHeaderRead.
  void Assign(const TLocalFile& source);
  bool Encrypted() const { return (CommonCentralHeader.GeneralPurposeBitFlag & 1) != 0; }
  uint16_t Method() const { return CommonCentralHeader.CompressionMethod; }
  uint32_t Crc32() const { return CommonCentralHeader.Crc32; }
};

class TLocalFiles {
 public:
  TLocalFile& Add();
  TLocalFile& operator[](size_t index) { return *items_[index]; }
  const TLocalFile& operator[](size_t index) const { return *items_[index]; }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  // Shared, so that a view of the archive for another thread holds the
  // same members (ShareView).
  std::vector<std::shared_ptr<TLocalFile>> items_;
};

// The end of central directory record as read.
struct TEndOfCentralDir {
  uint32_t Signature = 0;
  uint16_t NumberOfThisDisk = 0;
  uint16_t DiskWhereCentralDirStarts = 0;
  uint16_t EntriesOnThisDisk = 0;
  uint16_t TotalEntries = 0;
  uint32_t CentralDirSize = 0;
  uint32_t CentralDirOffset = 0;
  uint16_t CommentLength = 0;
};

// The CRC-32 of the zip format; the empty string gives 0.
uint32_t ZipCrc32(std::string_view bytes);
uint32_t ZipCrc32(uint32_t crc, const void* data, size_t size);

class TZipArchive {
 public:
  TLocalFiles Files;
  TEndOfCentralDir EndOfCentralDir;
  std::string Comment;

  // Reads the archive that starts at the stream's position. A stream without
  // an end of central directory record gives no members; a damaged directory
  // or member raises EQZIFileFormatException naming what is wrong. With
  // deferData, a member's stored bytes are read from the stream when the
  // member is first extracted (or its stream opened), not now: the stream
  // must then outlive the archive.
  void LoadFromStream(TStream& Stream, bool deferData = false);

  // First member whose FileName equals name without regard to ASCII case, or -1.
  int32_t IndexOf(std::string_view Name) const;

  // The member's uncompressed bytes, checked against its CRC-32
  // (EZipFileCRCError "CRC Error in "NAME"."). Stored and deflated members
  // are read; any other method, an encrypted member or damaged data raise
  // EQZIFileFormatException naming the member.
  void ExtractToString(int32_t Index, std::string& Data) const;
  std::string ExtractToString(int32_t Index) const;
  // The same into Out, which holds exactly the member's UncompressedSize
  // bytes: the worksheet route inflates into memory the XML reader scans.
  void ExtractToBuffer(int32_t Index, char* Out, size_t Size) const;
  // What ExtractToBuffer would raise before it inflates anything (the
  // member's method, sizes, the inflation limit), so that a caller may size
  // its buffer safely first.
  void CheckExtractable(int32_t Index) const;
  // IndexOf, then ExtractToString; an unknown name gives "" and no error.
  void ExtractByName(std::string_view Name, std::string& Data) const;
  std::string ExtractByName(std::string_view Name) const;

  // A stream of the member's uncompressed bytes, inflated as they are read;
  // UncompressedSize receives their count. The CRC-32 is checked when the
  // last byte has been read. The stream refers to the member's data: the
  // archive must outlive it.
  std::unique_ptr<TStream> OpenMemberStream(int32_t Index, uint64_t& UncompressedSize) const;

  // The bytes every extraction and member stream together may inflate to;
  // each is charged its member's full size as it opens, so that a small
  // package cannot claim gigabytes one part at a time. Past it the opening
  // call raises EQZIFileFormatException "part NAME inflates past the limit
  // of N MB". Unlimited until set; LoadFromStream leaves it as it is.
  void SetInflationLimit(uint64_t bytes);
  uint64_t InflationLimit() const { return inflationLimit_; }
  // Charges the member now, after the checks an extraction makes first; it
  // is not charged again, however often it is read later. A reader that
  // reads a part later than its turn keeps the order of the charges, and so
  // which part a package too large fails on.
  void ChargeAhead(int32_t Index) const;
  uint64_t InflationLeft() const { return inflationLeft_; }
  // Whether every member not charged ahead could still be extracted
  // `times` times over without reaching the limit.
  bool RoomForEveryMember(uint64_t times) const;

  // A second archive over the same members for a reader on another thread:
  // the stored bytes are shared (deferred ones read once, under a lock,
  // whichever archive asks first); the inflation limit is the same and
  // counted afresh, nothing charged yet. This archive must outlive it.
  std::unique_ptr<TZipArchive> ShareView() const;

 private:
  // The member with its stored bytes read; MemberEntry without them.
  const TLocalFile& Member(int32_t Index) const;
  const TLocalFile& MemberEntry(int32_t Index) const;
  void Charge(int32_t Index, const TLocalFile& member) const;
  void InflateInto(const TLocalFile& member, char* Out, size_t Size) const;

  // Lower-case names to the first member of each: a package of 40,000
  // sheets looks up as many parts.
  std::unordered_map<std::string, int32_t> byName_;
  uint64_t inflationLimit_ = UINT64_MAX;
  mutable uint64_t inflationLeft_ = UINT64_MAX;
  mutable std::vector<uint8_t> chargedAhead_;  // by member index
  // With deferred data: the stream, and by member where its stored bytes
  // start (kDataRead once they are in CompressedData).
  static constexpr uint64_t kDataRead = UINT64_MAX;
  // Members from this size on stream their stored bytes from the source.
  static constexpr uint64_t kStreamedMember = uint64_t{4} << 20;
  struct DeferredData {
    std::mutex lock;
    TStream* source = nullptr;
    std::vector<uint64_t> at;
  };
  std::shared_ptr<DeferredData> deferred_;
};

}  // namespace tabulon
