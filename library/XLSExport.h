// Helpers shared by the exports: copying texts into caller buffers under the
// interface's conventions (maximum excludes the terminator, a NUL inside the
// text ends the copy, the terminator is always written).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tabulon.h"

namespace tabulon {

inline void CopyTextOut(char** buffer, int32_t maximum, std::string_view text) {
  if (!buffer || !*buffer) return;
  char* out = *buffer;
  size_t n = maximum > 0 ? std::min(static_cast<size_t>(maximum), text.size()) : 0;
  // The copy stops at an embedded NUL, as a C string would.
  if (n > 0) {
    if (const void* nul = std::memchr(text.data(), '\0', n))
      n = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    std::memcpy(out, text.data(), n);
  }
  out[n] = '\0';
}

inline void CopyTextOut(uint16_t** buffer, int32_t maximum, std::u16string_view text) {
  if (!buffer || !*buffer) return;
  uint16_t* out = *buffer;
  size_t limit = maximum > 0 ? static_cast<size_t>(maximum) : 0;
  size_t n = 0;
  while (n < limit && n < text.size() && text[n] != u'\0') {
    out[n] = static_cast<uint16_t>(text[n]);
    ++n;
  }
  out[n] = 0;
}

inline std::u16string WideFromC(const uint16_t* text) {
  std::u16string s;
  if (text)
    for (const uint16_t* p = text; *p; ++p) s += static_cast<char16_t>(*p);
  return s;
}

}  // namespace tabulon
