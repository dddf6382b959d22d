#include "model/TextUtils.h"

#include <limits>

#include "platform/Exceptions.h"

namespace tabulon {

std::u16string Utf8Decode(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  auto cont = [&](size_t k) {
    return k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
  };
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
    } else if ((b & 0xF8) == 0xF0) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return {};
      uint32_t c = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                   ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
        out += u'\uFFFD';
      }
      i += 4;
    } else if ((b & 0xA0) == 0xA0) {
      // Bit 7 and bit 5 set: a three-byte sequence.
      if (!cont(i + 1) || !cont(i + 2)) return {};
      uint32_t c = (static_cast<uint32_t>(b) * 4096u + (text[i + 1] & 0x3Fu) * 64u +
                    (text[i + 2] & 0x3Fu)) & 0xFFFFu;
      out += static_cast<char16_t>(c);
      i += 3;
    } else {
      if (!cont(i + 1)) return {};
      out += static_cast<char16_t>((b & 0x3Fu) * 64u + (text[i + 1] & 0x3Fu));
      i += 2;
    }
  }
  return out;
}

int32_t TWideStrings::GetObject(int32_t index) const {
  return InRange(index) ? entries_[static_cast<size_t>(index)].object : 0;
}

void TWideStrings::PutObject(int32_t index, int32_t value) {
  if (!InRange(index)) throw EListError("WideStrings index out of bounds");
  entries_[static_cast<size_t>(index)].object = value;
}

void TWideStrings::PutWithObject(int32_t index, const std::u16string& text, int32_t value) {
  Put(index, text);
  PutObject(index, value);
}

void TWideStrings::Delete(int32_t index) {
  if (!InRange(index)) throw EListError("WideStrings index out of bounds");
  entries_.erase(entries_.begin() + index);
}

int32_t TWideStrings::AddObject(const std::u16string& text, int32_t value) {
  int32_t index = Add(text);
  PutObject(index, value);
  return index;
}

std::u16string TWideStrings::Get(int32_t index) const {
  return InRange(index) ? entries_[static_cast<size_t>(index)].text : std::u16string();
}

int32_t TWideStrings::Add(const std::u16string& text) {
  entries_.push_back(Entry{text, 0});
  return Count() - 1;
}

void TWideStrings::Put(int32_t index, const std::u16string& text) {
  if (index == Count()) {
    Add(text);
    return;
  }
  if (!InRange(index)) throw EListError("WideStrings index out of bounds");
  entries_[static_cast<size_t>(index)].text = text;
}

void TWideStrings::SetString(int32_t index, const std::u16string& text) {
  if (!InRange(index)) throw EListError("WideStrings index out of bounds");
  entries_[static_cast<size_t>(index)].text = text;
}

void TWideStrings::Clear() {
  for (int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

void ReplaceEntity(std::u16string_view entity, std::u16string_view replacement,
                   std::u16string& text) {
  if (entity.empty()) return;
  // A replacement that contains the entity would never finish; it is put in
  // once per occurrence of the original text instead.
  bool selfFeeding = replacement.find(entity) != std::u16string_view::npos;
  size_t from = 0;
  for (;;) {
    size_t p = text.find(entity, selfFeeding ? from : 0);
    if (p == std::u16string::npos) return;
    size_t len = entity.size();
    if (p + len < text.size() && text[p + len] == u';') ++len;
    text.replace(p, len, replacement);
    from = p + replacement.size();
  }
}

void DecodeEntities(std::u16string& text) {
  static const struct {
    const char16_t* entity;
    const char16_t* replacement;
  } kNamed[] = {
      {u"&brvbar", u"|"}, {u"&deg", u"\u00B0"}, {u"&#176", u"\u00B0"}, {u"&plusmn", u"+"},
      {u"&para", u"\u00B6"}, {u"&amp", u"&"}, {u"&lt", u"<"}, {u"&gt", u">"},
      {u"&copy", u"c"}, {u"&quot", u"\""}, {u"&apos", u"'"}, {u"&trade", u"T"},
      {u"&nbsp", u""}, {u"&car", u"\n"}, {u"&ret", u"\r"},
  };
  if (text.find(u'&') == std::u16string::npos) return;
  for (const auto& e : kNamed) ReplaceEntity(e.entity, e.replacement, text);

  size_t scan = 0;
  while ((scan = text.find(u"&#", scan)) != std::u16string::npos) {
    size_t p = scan + 2;
    bool hex = p < text.size() && (text[p] == u'x' || text[p] == u'X');
    if (hex) ++p;
    size_t digitsStart = p;
    uint64_t value = 0;
    bool tooLarge = false;
    while (p < text.size()) {
      char16_t c = text[p];
      int d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else break;
      value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) tooLarge = true;
      if (tooLarge) value = static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + 1;
      ++p;
    }
    if (p == digitsStart || tooLarge || value >= 0xFFFF) {
      scan += 2;
      continue;
    }
    size_t end = p;
    if (end < text.size() && text[end] == u';') ++end;
    std::u16string reference = text.substr(scan, end - scan);
    std::u16string replacement(1, static_cast<char16_t>(value));
    ReplaceEntity(reference, replacement, text);
    // Past the produced character, so a decoded '&' never starts a new reference.
    ++scan;
  }
}

int32_t ColumnIndexFromName(std::string_view name, int32_t maximum) {
  if (name.empty()) return -1;
  int64_t number = 0;
  for (char ch : name) {
    char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    if (c < 'A' || c > 'Z') return -1;
    number = number * 26 + (c - 'A' + 1);
    if (number > maximum || number > std::numeric_limits<int32_t>::max()) return -1;
  }
  return static_cast<int32_t>(number - 1);
}

void AppendColumnName(std::string& out, int32_t number) {
  char buf[8];
  int n = 0;
  while (number > 0 && n < 8) {
    buf[n++] = static_cast<char>('A' + (number - 1) % 26);
    number = (number - 1) / 26;
  }
  while (n > 0) out += buf[--n];
}

std::string ColumnNameFromNumber(int32_t number) {
  std::string s;
  AppendColumnName(s, number);
  return s;
}

void FillColumnNames(int32_t count, std::string_view spec, TStringList& list) {
  list.clear();
  if (spec.empty()) {
    for (int32_t i = 1; i <= count; ++i) list.emplace_back(ColumnNameFromNumber(i), i);
    return;
  }
  size_t start = 0;
  while (start < spec.size()) {
    size_t semi = spec.find(';', start);
    size_t end = semi == std::string_view::npos ? spec.size() : semi;
    std::string part(spec.substr(start, end - start));
    list.emplace_back(part, ColumnIndexFromName(part, count));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
}

}  // namespace tabulon
