// Reads back the archives the writers produce, independently of the
// library: the central directory walked from the end record, each member
// inflated with zlib and checked against its CRC.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabulon::testing_support {

struct ZipPart {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0, compressedSize = 0, size = 0, externalAttributes = 0, localOffset = 0;
  std::string data;  // inflated
};

inline uint32_t ZipU16(const std::string& s, size_t at) {
  if (at + 2 > s.size()) throw std::runtime_error("zip: short read");
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8;
}
inline uint32_t ZipU32(const std::string& s, size_t at) {
  return ZipU16(s, at) | ZipU16(s, at + 2) << 16;
}

inline std::string InflateRaw(const std::string& in, size_t expected) {
  std::string out(expected, '\0');
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.avail_out != 0) throw std::runtime_error("zip: bad deflate data");
  return out;
}

// Members in central-directory order; throws on any inconsistency.
inline std::vector<ZipPart> ReadZip(const std::string& zip) {
  if (zip.size() < 22 || ZipU32(zip, zip.size() - 22) != 0x06054B50)
    throw std::runtime_error("zip: no end record at the end");
  const size_t end = zip.size() - 22;
  const uint32_t entries = ZipU16(zip, end + 10);
  if (ZipU16(zip, end + 8) != entries) throw std::runtime_error("zip: entry counts differ");
  size_t at = ZipU32(zip, end + 16);
  if (at + ZipU32(zip, end + 12) != end) throw std::runtime_error("zip: directory size");
  std::vector<ZipPart> parts;
  for (uint32_t i = 0; i < entries; ++i) {
    if (ZipU32(zip, at) != 0x02014B50) throw std::runtime_error("zip: central signature");
    ZipPart p;
    p.method = static_cast<uint16_t>(ZipU16(zip, at + 10));
    p.crc = ZipU32(zip, at + 16);
    p.compressedSize = ZipU32(zip, at + 20);
    p.size = ZipU32(zip, at + 24);
    const uint32_t nameLength = ZipU16(zip, at + 28);
    const uint32_t extra = ZipU16(zip, at + 30), comment = ZipU16(zip, at + 32);
    p.externalAttributes = ZipU32(zip, at + 38);
    p.localOffset = ZipU32(zip, at + 42);
    p.name = zip.substr(at + 46, nameLength);
    at += 46 + nameLength + extra + comment;

    const size_t local = p.localOffset;
    if (ZipU32(zip, local) != 0x04034B50) throw std::runtime_error("zip: local signature");
    // The local header repeats the central one's fields.
    if (zip.compare(local + 4, 26, zip, at - (46 + nameLength + extra + comment) + 6, 26) != 0)
      throw std::runtime_error("zip: local and central headers differ for " + p.name);
    const size_t dataAt = local + 30 + ZipU16(zip, local + 26) + ZipU16(zip, local + 28);
    if (dataAt + p.compressedSize > zip.size()) throw std::runtime_error("zip: data past end");
    std::string stored = zip.substr(dataAt, p.compressedSize);
    p.data = p.method == 8 ? InflateRaw(stored, p.size) : stored;
    if (p.data.size() != p.size) throw std::runtime_error("zip: size of " + p.name);
    if (crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), static_cast<uInt>(p.data.size())) != p.crc)
      throw std::runtime_error("zip: CRC of " + p.name);
    parts.push_back(std::move(p));
  }
  if (at != end) throw std::runtime_error("zip: directory does not end at the end record");
  return parts;
}

inline std::map<std::string, std::string> ZipContents(const std::string& zip) {
  std::map<std::string, std::string> byName;
  for (ZipPart& p : ReadZip(zip)) byName[p.name] = std::move(p.data);
  return byName;
}

}  // namespace tabulon::testing_support
