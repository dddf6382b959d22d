// The byte kit: little-endian loads and stores, and bounds-checked views
// over byte ranges. Every file format the library reads or writes is
// little-endian; every reader takes its numbers through these so that no
// offset from a file is used unchecked.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"

namespace tabulon {

// Unchecked loads and stores; the caller has checked the range.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU24(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LoadU64(const uint8_t* p) {
  return uint64_t{LoadU32(p)} | uint64_t{LoadU32(p + 4)} << 32;
}
inline int16_t LoadI16(const uint8_t* p) { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
inline double LoadF64(const uint8_t* p) { return std::bit_cast<double>(LoadU64(p)); }
// UTF-16LE code units into a char16_t array (count units, 2 * count bytes).
inline void LoadUtf16(const uint8_t* p, size_t count, char16_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(LoadU16(p + 2 * i));
}

inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  StoreU16(p, static_cast<uint16_t>(v));
  StoreU16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreF64(uint8_t* p, double v) { StoreU64(p, std::bit_cast<uint64_t>(v)); }

// Appending stores for writers that build records in a byte string.
template <typename Bytes>
void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<typename Bytes::value_type>(v & 0xFF));
  out.push_back(static_cast<typename Bytes::value_type>(v >> 8));
}
template <typename Bytes>
void AppendU32(Bytes& out, uint32_t v) {
  AppendU16(out, static_cast<uint16_t>(v));
  AppendU16(out, static_cast<uint16_t>(v >> 16));
}
template <typename Bytes>
void AppendU64(Bytes& out, uint64_t v) {
  AppendU32(out, static_cast<uint32_t>(v));
  AppendU32(out, static_cast<uint32_t>(v >> 32));
}
template <typename Bytes>
void AppendF64(Bytes& out, double v) {
  AppendU64(out, std::bit_cast<uint64_t>(v));
}

// A read that does not fit its range; the message names what was being
// read and where.
class EByteRangeError : public EReadError {
 public:
  EByteRangeError(const char* what, size_t offset, size_t count, size_t size)
      : EReadError(std::string(what) + ": " + std::to_string(count) + " bytes at offset " +
                   std::to_string(offset) + " run past its end (" + std::to_string(size) +
                   " bytes)") {}
};

// Checked little-endian reads for any view of bytes that knows its data and
// how to refuse a range (`Require` throws); written once for every such view.
template <typename View>
class CheckedLoads {
 public:
  uint8_t U8(size_t offset) const { return *At(offset, 1); }
  uint16_t U16(size_t offset) const { return LoadU16(At(offset, 2)); }
  uint32_t U24(size_t offset) const { return LoadU24(At(offset, 3)); }
  uint32_t U32(size_t offset) const { return LoadU32(At(offset, 4)); }
  uint64_t U64(size_t offset) const { return LoadU64(At(offset, 8)); }
  int16_t I16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  double F64(size_t offset) const { return LoadF64(At(offset, 8)); }
  // The bytes at offset; throws when they run past the end.
  const uint8_t* At(size_t offset, size_t count) const {
    const View& view = static_cast<const View&>(*this);
    view.Require(offset, count);
    return view.data() + offset;
  }
};

// A read-only view over a byte range that checks every access. `what`
// names the range in errors ("SST record", "zip central directory") and must
// outlive the view (a string literal).
class ByteView : public CheckedLoads<ByteView> {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size, const char* what = "data")
      : data_(data), size_(size), what_(what) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* what() const { return what_; }

  // True when count bytes at offset lie inside the view (no overflow).
  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  void Require(size_t offset, size_t count) const {
    if (!Has(offset, count)) throw EByteRangeError(what_, offset, count, size_);
  }

  ByteView Sub(size_t offset, size_t count) const { return ByteView(At(offset, count), count, what_); }
  // Everything from offset on (empty at or past the end).
  ByteView From(size_t offset) const {
    return offset >= size_ ? ByteView(data_ + size_, 0, what_) : ByteView(data_ + offset, size_ - offset, what_);
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  const char* what_ = "data";
};

// A cursor over a ByteView: sequential reads that advance, each checked.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteView view, size_t position = 0) : view_(view), position_(position) {}
  ByteReader(const uint8_t* data, size_t size, const char* what = "data") : view_(data, size, what) {}

  size_t Position() const { return position_; }
  size_t Remaining() const { return position_ <= view_.size() ? view_.size() - position_ : 0; }
  bool AtEnd() const { return Remaining() == 0; }
  bool Has(size_t count) const { return view_.Has(position_, count); }
  const ByteView& View() const { return view_; }

  void Seek(size_t position) {
    view_.Require(position, 0);
    position_ = position;
  }
  void Skip(size_t count) {
    view_.Require(position_, count);
    position_ += count;
  }
  uint8_t U8() { return Take<uint8_t>(1, [](const uint8_t* p) { return *p; }); }
  uint16_t U16() { return Take<uint16_t>(2, LoadU16); }
  uint32_t U24() { return Take<uint32_t>(3, LoadU24); }
  uint32_t U32() { return Take<uint32_t>(4, LoadU32); }
  uint64_t U64() { return Take<uint64_t>(8, LoadU64); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64() { return std::bit_cast<double>(U64()); }
  ByteView Bytes(size_t count) {
    ByteView part = view_.Sub(position_, count);
    position_ += count;
    return part;
  }

 private:
  template <typename T, typename Load>
  T Take(size_t count, Load load) {
    const uint8_t* p = view_.At(position_, count);
    position_ += count;
    return load(p);
  }

  ByteView view_;
  size_t position_ = 0;
};

}  // namespace tabulon
