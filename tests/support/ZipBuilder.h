// A small zip writer for tests that need packages made to measure: members
// stored or deflated (zlib, raw deflate), optionally declaring another
// uncompressed size than they hold.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tabulon::test {

class ZipBuilder {
 public:
  struct Member {
    std::string name;
    std::string data;
    bool deflate = false;
    uint64_t declaredSize = UINT64_MAX;  // UINT64_MAX: the data's size
    // A member deflated beforehand: data holds the raw deflate stream.
    bool predeflated = false;
    uint32_t crc = 0;
  };

  ZipBuilder& Add(std::string name, std::string data, bool deflate = false) {
    members_.push_back({std::move(name), std::move(data), deflate});
    return *this;
  }
  // Raw deflate data made elsewhere (for members too large to hold inflated).
  ZipBuilder& AddDeflated(std::string name, std::string deflated, uint32_t crc, uint64_t size) {
    Member m{std::move(name), std::move(deflated), true, size};
    m.predeflated = true;
    m.crc = crc;
    members_.push_back(std::move(m));
    return *this;
  }
  ZipBuilder& AddDeclaring(std::string name, std::string data, uint64_t declaredSize) {
    members_.push_back({std::move(name), std::move(data), true, declaredSize});
    return *this;
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out, directory;
    for (const Member& m : members_) {
      const std::string stored = m.predeflated ? m.data : m.deflate ? Deflate(m.data) : m.data;
      const uint32_t crc = m.predeflated ? m.crc : static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
      const auto size = static_cast<uint32_t>(m.declaredSize == UINT64_MAX ? m.data.size() : m.declaredSize);
      const auto offset = static_cast<uint32_t>(out.size());
      U32(out, 0x04034B50);
      Header(out, m, crc, static_cast<uint32_t>(stored.size()), size);
      out.insert(out.end(), m.name.begin(), m.name.end());
      out.insert(out.end(), stored.begin(), stored.end());
      U32(directory, 0x02014B50);
      U16(directory, 20);
      Header(directory, m, crc, static_cast<uint32_t>(stored.size()), size);
      U16(directory, 0);  // comment
      U16(directory, 0);  // disk
      U16(directory, 0);  // internal attributes
      U32(directory, 0);  // external attributes
      U32(directory, offset);
      directory.insert(directory.end(), m.name.begin(), m.name.end());
    }
    const auto directoryAt = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    U32(out, 0x06054B50);
    U16(out, 0);
    U16(out, 0);
    U16(out, static_cast<uint16_t>(members_.size()));
    U16(out, static_cast<uint16_t>(members_.size()));
    U32(out, static_cast<uint32_t>(directory.size()));
    U32(out, directoryAt);
    U16(out, 0);
    return out;
  }

  // Raw deflate data (no zlib header), as zip members hold it.
  static std::string Deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

 private:
  static void U16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void U32(std::vector<uint8_t>& out, uint32_t v) {
    U16(out, static_cast<uint16_t>(v));
    U16(out, static_cast<uint16_t>(v >> 16));
  }
  static void Header(std::vector<uint8_t>& out, const Member& m, uint32_t crc, uint32_t compressed, uint32_t size) {
    U16(out, 20);
    U16(out, 0);
    U16(out, m.deflate ? 8 : 0);
    U32(out, 0);  // time and date
    U32(out, crc);
    U32(out, compressed);
    U32(out, size);
    U16(out, static_cast<uint16_t>(m.name.size()));
    U16(out, 0);
  }

  std::vector<Member> members_;
};

}  // namespace tabulon::test
