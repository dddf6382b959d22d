// The tagged value of a cell: Null, Empty, 32-bit integer, double, date-time,
// boolean, 8-bit text, UTF-16 text or a percentage (a double that a percent
// format shows times 100 with its sign: 0.25 reads "25%"). Sixteen bytes; texts are immutable and
// shared by reference count (not thread-safe, like the rest of the store), so
// a shared string copied into thousands of cells costs no allocation.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tabulon {

enum class VarType : uint8_t {
  Null,
  Empty,
  Integer,
  Double,
  Date,
  Boolean,
  AnsiString,
  WideString,
  Percent,
};

namespace detail {
// Header of a shared text; the characters follow it.
struct TextRep {
  uint32_t refs;
  uint32_t length;  // in characters of the text's width
};
TextRep* NewTextRep(const void* chars, size_t length, size_t charSize);
inline void Retain(TextRep* r) { ++r->refs; }
void Release(TextRep* r);
}  // namespace detail

// A shared, immutable text that can be put into many values.
template <typename Char>
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::basic_string_view<Char> text)
      : rep_(detail::NewTextRep(text.data(), text.size(), sizeof(Char))) {}
  SharedText(const SharedText& o) : rep_(o.rep_) { if (rep_) detail::Retain(rep_); }
  SharedText(SharedText&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  SharedText& operator=(SharedText o) noexcept { std::swap(rep_, o.rep_); return *this; }
  ~SharedText() { if (rep_) detail::Release(rep_); }

  std::basic_string_view<Char> View() const {
    if (!rep_) return {};
    return {reinterpret_cast<const Char*>(rep_ + 1), rep_->length};
  }
  detail::TextRep* Rep() const { return rep_; }

 private:
  detail::TextRep* rep_ = nullptr;
};

using SharedAnsiText = SharedText<char>;
using SharedWideText = SharedText<char16_t>;

class Variant {
 public:
  Variant() = default;  // Null
  Variant(const Variant& o) : type_(o.type_), payload_(o.payload_) {
    if (IsText()) detail::Retain(payload_.text);
  }
  Variant(Variant&& o) noexcept : type_(o.type_), payload_(o.payload_) { o.type_ = VarType::Null; }
  Variant& operator=(Variant o) noexcept {
    std::swap(type_, o.type_);
    std::swap(payload_, o.payload_);
    return *this;
  }
  ~Variant() { if (IsText()) detail::Release(payload_.text); }

  static Variant Null() { return Variant(); }
  static Variant Empty() { Variant v; v.type_ = VarType::Empty; return v; }
  static Variant FromInteger(int32_t value) { Variant v; v.type_ = VarType::Integer; v.payload_.i = value; return v; }
  static Variant FromDouble(double value) { Variant v; v.type_ = VarType::Double; v.payload_.d = value; return v; }
  static Variant FromDate(double value) { Variant v; v.type_ = VarType::Date; v.payload_.d = value; return v; }
  static Variant FromPercent(double value) { Variant v; v.type_ = VarType::Percent; v.payload_.d = value; return v; }
  static Variant FromBool(bool value) { Variant v; v.type_ = VarType::Boolean; v.payload_.b = value; return v; }
  static Variant FromAnsi(std::string_view text) { return FromShared(SharedAnsiText(text)); }
  static Variant FromWide(std::u16string_view text) { return FromShared(SharedWideText(text)); }
  static Variant FromShared(const SharedAnsiText& text) { return FromRep(VarType::AnsiString, text.Rep()); }
  static Variant FromShared(const SharedWideText& text) { return FromRep(VarType::WideString, text.Rep()); }

  VarType Type() const { return type_; }
  bool IsNull() const { return type_ == VarType::Null; }
  bool IsNullOrEmpty() const { return type_ == VarType::Null || type_ == VarType::Empty; }
  bool IsText() const { return type_ == VarType::AnsiString || type_ == VarType::WideString; }

  int32_t AsInteger() const { return payload_.i; }
  double AsDouble() const { return payload_.d; }  // Double, Date and Percent
  bool AsBool() const { return payload_.b; }
  // The payload's eight bytes as they are, whatever the kind: for readers
  // that pick the meaning from a table instead of branching on the kind.
  uint64_t PayloadBits() const {
    uint64_t bits;
    std::memcpy(&bits, &payload_, sizeof bits);
    return bits;
  }
  std::string_view AnsiView() const {
    if (type_ != VarType::AnsiString || !payload_.text) return {};
    return {reinterpret_cast<const char*>(payload_.text + 1), payload_.text->length};
  }
  std::u16string_view WideView() const {
    if (type_ != VarType::WideString || !payload_.text) return {};
    return {reinterpret_cast<const char16_t*>(payload_.text + 1), payload_.text->length};
  }

 private:
  static Variant FromRep(VarType type, detail::TextRep* rep) {
    Variant v;
    v.type_ = type;
    v.payload_.text = rep;
    if (rep) detail::Retain(rep);
    else v.payload_.text = detail::NewTextRep("", 0, 1);  // empty text keeps its kind
    return v;
  }

  friend struct TQZICell;

  VarType type_ = VarType::Null;
  // The padding between the kind and the payload holds a cell's own fields
  // (see TQZICell), so a stored cell is sixteen bytes. A value's copies and
  // assignments neither carry nor change these bytes.
  uint8_t spareByte0_ = 0;
  uint8_t spareByte1_ = 0;
  int32_t spareWord_ = 0;
  union Payload {
    int32_t i;
    double d;
    bool b;
    detail::TextRep* text;
  } payload_{};
};

static_assert(sizeof(Variant) == 16, "cells rely on a compact value");

}  // namespace tabulon
