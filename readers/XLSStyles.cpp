// Fonts, number formats, cell styles and colours: the tables both workbook
// readers fill, their lookups, and the BIFF records that feed them.
#include "platform/CodePage.h"
#include "readers/XLSRecord.h"

namespace tabulon {

namespace {

// Colour indexes 0 to 64 without a PALETTE record (0x00BBGGRR).
constexpr uint32_t kColoursBeforeExcel7[65] = {
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000080,
    0x008000, 0x800000, 0x008080, 0x800080, 0x808000, 0xC0C0C0, 0x808080, 0xFF9999, 0x663399,
    0xCCFFFF, 0xFFFFCC, 0x660066, 0x8080FF, 0xCC6600, 0xFFCCCC, 0x800000, 0xFF00FF, 0x00FFFF,
    0xFFFF00, 0x800080, 0x000080, 0x808000, 0xFF0000, 0xFFCC00, 0xFFFFCC, 0xCCFFCC, 0x99FFFF,
    0xFFCC99, 0xCC99FF, 0xFF99CC, 0xE3E3E3, 0xFF6633, 0xCCCC33, 0x00CC99, 0x00CCFF, 0x0099FF,
    0x0066FF, 0x996666, 0x969696, 0x663300, 0x669933, 0x003300, 0x003333, 0x003399, 0x663399,
    0x993333, 0x333333, 0xFFFFFF, 0x639631, 0x003400, 0x003431, 0x003494, 0x633494, 0x943431,
    0x313431, 0xFFFFFF,
};
constexpr uint32_t kColoursFromExcel7[65] = {
    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000400,
    0xFFFFFE, 0x0004FF, 0x00FF00, 0xFF0400, 0x00FFFF, 0xFF04FF, 0xFFFF00, 0x000484, 0x008600,
    0x840400, 0x008684, 0x840484, 0x848600, 0xC6C7C6, 0x848684, 0xFF9694, 0x633494, 0xC6FFFF,
    0xFFFFC6, 0x630463, 0x8486FF, 0xC66500, 0xFFC7C6, 0x840400, 0xFF04FF, 0x00FFFF, 0xFFFF00,
    0x840484, 0x000484, 0x848600, 0xFF0400, 0xFFC700, 0xFFFFC6, 0xC6FFC6, 0x94FFFF, 0xFFCF94,
    0xC696FF, 0xFF96C6, 0x94CFFF, 0xFF6531, 0xC6C731, 0x00C794, 0x00C7FF, 0x0096FF, 0x0065FF,
    0x946563, 0x949694, 0x633400, 0x639631, 0x003400, 0x003431, 0x003494, 0x633494, 0x943431,
    0x313431, 0xFFFFFF,
};

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

}  // namespace

// ---- tables ------------------------------------------------------------------

void TCustomMSExcel::AddFormatString(int32_t index, const std::u16string& format) {
  if (index < 0) return;
  if (static_cast<size_t>(index) >= FormatStrings.size())
    FormatStrings.resize(static_cast<size_t>(index) + 1);
  FormatStrings[static_cast<size_t>(index)] = format;
  styleKindsValid_ = false;
}

int32_t TCustomMSExcel::AddCellStyle(const TXLSFormat& style) {
  CellStyles.push_back(style);
  styleKindsValid_ = false;
  return static_cast<int32_t>(CellStyles.size()) - 1;
}

uint32_t TCustomMSExcel::LookupColour(int32_t index) const {
  // A palette replaces the colours from index 8 on; the first eight are
  // fixed in every workbook.
  if (PaletteCount != 0 && index >= 8 && index - 8 < static_cast<int32_t>(PaletteCount) &&
      static_cast<size_t>(index - 8) < Palette.size())
    return Palette[static_cast<size_t>(index - 8)];
  if (index < 0 || index > 64) return 0;
  return Version < evExcel7 ? kColoursBeforeExcel7[index] : kColoursFromExcel7[index];
}

const std::u16string* TCustomMSExcel::StyleFormatString(int32_t styleIndex) const {
  if (styleIndex < 0) return nullptr;
  int32_t format = styleIndex;
  if (static_cast<size_t>(styleIndex) < CellStyles.size()) {
    format = CellStyles[static_cast<size_t>(styleIndex)].FormatStringIndex;
    if (format <= 0) return nullptr;
  }
  if (static_cast<size_t>(format) >= FormatStrings.size()) return nullptr;
  return &FormatStrings[static_cast<size_t>(format)];
}

TCustomMSExcel::StyleKind TCustomMSExcel::FormatKind(const std::u16string* format) {
  if (!format) return skPlain;
  std::u16string lower(*format);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (Contains(lower, u"dd") || Contains(lower, u"mm") || Contains(lower, u"yy")) return skDate;
  size_t percent = format->find(u'%');
  if (percent != std::u16string::npos &&
      (percent == 0 || ((*format)[percent - 1] != u'"' && (*format)[percent - 1] != u'\'')))
    return skPercent;
  return skPlain;
}

bool TCustomMSExcel::IsDateStyle(int32_t styleIndex) const {
  return FormatKind(StyleFormatString(styleIndex)) == skDate;
}

bool TCustomMSExcel::IsPercentStyle(int32_t styleIndex) const {
  return FormatKind(StyleFormatString(styleIndex)) == skPercent;
}

TCustomMSExcel::StyleKind TCustomMSExcel::LookUpStyleKind(int32_t styleIndex) const {
  if (!styleKindsValid_) {
    styleKinds_.resize(CellStyles.size());
    for (size_t i = 0; i < CellStyles.size(); ++i)
      styleKinds_[i] = FormatKind(StyleFormatString(static_cast<int32_t>(i)));
    styleKindsValid_ = true;
  }
  if (styleIndex >= 0 && static_cast<size_t>(styleIndex) < styleKinds_.size())
    return static_cast<StyleKind>(styleKinds_[static_cast<size_t>(styleIndex)]);
  return FormatKind(StyleFormatString(styleIndex));
}

void TCustomMSExcel::ResolveFontColours() {
  for (TXLSFont& font : Fonts) font.Color = static_cast<int32_t>(LookupColour(font.Color));
}

// ---- records -----------------------------------------------------------------

void TMSExcel::HandleFont(const Record& r) {
  TXLSFont font;
  const uint16_t height = r.U16(0);
  const uint16_t flags = r.U16(2);
  font.Size = height / 20;
  if (r.Id == kFontBiff3 || Version <= evExcel4) {
    // BIFF2 to BIFF4: flags carry bold; BIFF3 and BIFF4 add a colour index.
    size_t nameAt = 4;
    font.Color = -1;
    if (r.Id == kFontBiff3) {
      font.Color = r.U8(5) != 0 ? -1 : r.U8(4);
      nameAt = 6;
    }
    const uint8_t length = r.U8(nameAt);
    r.Need(nameAt + 1, length);
    for (size_t i = 0; i < length; ++i) font.Name.push_back(AnsiCharToWide(r.Data[nameAt + 1 + i]));
    if (flags & 0x0001) font.Style |= kFontBold;
  } else {
    font.Charset = r.U8(12);
    font.Color = r.U8(5) != 0 ? -1 : r.U8(4);
    const bool wide = Version >= evExcel8 && (r.U8(15) & 1);
    font.Name = ReadRecordText(r, 15, r.U8(14), !wide);
    if (r.U16(6) >= 700) font.Style |= kFontBold;
    if (r.U8(10) != 0) font.Style |= kFontUnderline;
  }
  if (flags & 0x0002) font.Style |= kFontItalic;
  if (flags & 0x0004) font.Style |= kFontUnderline;
  if (flags & 0x0008) font.Style |= kFontStrikeOut;
  Fonts.push_back(std::move(font));
}

void TMSExcel::HandleFormat(const Record& r) {
  int32_t index;
  std::u16string text;
  if (Version >= evExcel8) {
    index = r.U16(0);
    const uint16_t count = r.U16(2);
    const uint8_t options = r.U8(4);
    const bool unicodeBuild = BofBuild == 21 || BofBuild == 3321 || BofBuild == 3515 || BofBuild == 5618;
    if ((options & 1) && unicodeBuild) AppendRecordChars(r, 5, size_t{2} * count, options, text);
    else text = ReadRecordText(r, 4, count, !(options & 1));
  } else {
    // BIFF5 and BIFF7 store the index; BIFF4 numbers its formats in order.
    index = Version >= evExcel5 ? r.U16(0) : impl_->implicitFormatIndex++;
    const uint8_t count = r.U8(2);
    r.Need(3, count);
    for (size_t i = 0; i < count; ++i) text.push_back(AnsiCharToWide(r.Data[3 + i]));
  }
  AddFormatString(index, text);
}

void TMSExcel::HandleFormatBiff2(const Record& r) {
  const uint8_t count = r.U8(0);
  r.Need(1, count);
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text.push_back(AnsiCharToWide(r.Data[1 + i]));
  AddFormatString(impl_->implicitFormatIndex++, text);
}

void TMSExcel::HandleXf(const Record& r) {
  TXLSFormat style;
  style.FontIndex = r.U16(0);
  style.FormatStringIndex = r.U16(2);
  const uint16_t alignment = r.U16(6);
  style.HorzAlignment = alignment & 0x07;
  style.VertAlignment = (alignment >> 4) & 0x07;
  // The pattern colour index sits in the low 7 bits in both layouts.
  const uint16_t pattern = r.Length > 16 ? r.U16(18) : r.U16(8);
  style.FillColor = static_cast<int32_t>(LookupColour(pattern & 0x7F));
  AddCellStyle(style);
}

void TMSExcel::HandleXfBiff2(const Record& r) {
  TXLSFormat style;
  style.FontIndex = r.U8(0);
  style.FormatStringIndex = r.U8(2) & 0x3F;
  AddCellStyle(style);
}

void TMSExcel::HandleXfBiff3(const Record& r) {
  TXLSFormat style;
  style.FontIndex = r.U8(0);
  style.FormatStringIndex = r.U8(1);
  style.HorzAlignment = r.U16(4) & 0x07;
  AddCellStyle(style);
}

void TMSExcel::HandleXfBiff4(const Record& r) {
  TXLSFormat style;
  style.FontIndex = r.U8(0);
  style.FormatStringIndex = r.U8(1);
  const uint8_t alignment = r.U8(4);
  style.HorzAlignment = alignment & 0x07;
  style.VertAlignment = (alignment >> 4) & 0x03;
  AddCellStyle(style);
}

void TMSExcel::HandlePalette(const Record& r) {
  const uint16_t declared = r.U16(0);
  const size_t held = (r.Length - 2) / 4;
  const size_t count = std::min<size_t>(declared, held);
  Palette.resize(count);
  for (size_t i = 0; i < count; ++i) Palette[i] = r.U32(2 + 4 * i);
  PaletteCount = static_cast<uint16_t>(count);
}

}  // namespace tabulon
