#include "platform/Bytes.h"
#include "codecs/SummaryInformation.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "model/CellText.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/CodePage.h"

namespace tabulon {

namespace {

using Info = TQZISummaryInformation;
using TextField = std::string Info::*;
using IntegerField = int32_t Info::*;
using DateField = double Info::*;

// Exactly one of the three is set for a known property.
struct Field {
  TextField text = nullptr;
  IntegerField integer = nullptr;
  DateField date = nullptr;
};
constexpr Field TextOf(TextField f) { return {f, nullptr, nullptr}; }
constexpr Field IntegerOf(IntegerField f) { return {nullptr, f, nullptr}; }
constexpr Field DateOf(DateField f) { return {nullptr, nullptr, f}; }

Field SummaryField(int id) {
  switch (id) {
    case 2: return TextOf(&Info::Title);
    case 3: return TextOf(&Info::Subject);
    case 4: return TextOf(&Info::Author);
    case 5: return TextOf(&Info::Keywords);
    case 6: return TextOf(&Info::Comments);
    case 7: return TextOf(&Info::Template);
    case 8: return TextOf(&Info::LastAuthor);
    case 9: return TextOf(&Info::RevNumber);
    case 10: return IntegerOf(&Info::EditTime);
    case 11: return DateOf(&Info::LastPrinted);
    case 12: return DateOf(&Info::Created);
    case 13: return DateOf(&Info::LastSaved);
    case 14: return IntegerOf(&Info::PageCount);
    case 15: return IntegerOf(&Info::WordCount);
    case 16: return IntegerOf(&Info::CharCount);
    case 18: return TextOf(&Info::AppName);
    default: return {};
  }
}

Field DocumentSummaryField(int id) {
  switch (id) {
    case 2: return TextOf(&Info::Category);
    case 3: return TextOf(&Info::PresentationTarget);
    case 4: return IntegerOf(&Info::ByteCount);
    case 5: return IntegerOf(&Info::LineCount);
    case 6: return IntegerOf(&Info::ParagraphCount);
    case 7: return IntegerOf(&Info::SlideCount);
    case 8: return IntegerOf(&Info::NoteCount);
    case 9: return IntegerOf(&Info::HiddenSlideCount);
    case 10: return IntegerOf(&Info::MMClipCount);
    case 14: return TextOf(&Info::Manager);
    case 15: return TextOf(&Info::Company);
    case 17: return IntegerOf(&Info::CharCount2);
    default: return {};
  }
}

struct ElementField {
  std::string_view name;
  Field field;
};
constexpr ElementField kElementFields[] = {
    {"Template", TextOf(&Info::Template)},
    {"TotalTime", IntegerOf(&Info::EditTime)},
    {"Pages", IntegerOf(&Info::PageCount)},
    {"Words", IntegerOf(&Info::WordCount)},
    {"Characters", IntegerOf(&Info::CharCount)},
    {"Application", TextOf(&Info::AppName)},
    {"Lines", IntegerOf(&Info::LineCount)},
    {"Paragraphs", IntegerOf(&Info::ParagraphCount)},
    {"Company", TextOf(&Info::Company)},
    {"CharactersWithSpaces", IntegerOf(&Info::CharCount2)},
    {"Manager", TextOf(&Info::Manager)},
    {"dc:title", TextOf(&Info::Title)},
    {"dc:subject", TextOf(&Info::Subject)},
    {"dc:creator", TextOf(&Info::Author)},
    {"cp:keywords", TextOf(&Info::Keywords)},
    {"dc:description", TextOf(&Info::Comments)},
    {"cp:lastModifiedBy", TextOf(&Info::LastAuthor)},
    {"cp:revision", TextOf(&Info::RevNumber)},
    {"cp:category", TextOf(&Info::Category)},
    {"dcterms:created", DateOf(&Info::Created)},
    {"dcterms:modified", DateOf(&Info::LastSaved)},
    {"cp:lastPrinted", DateOf(&Info::LastPrinted)},
};

// Decimal integer with optional leading blanks and sign; false for anything
// else, including values outside 32 bits.
bool ParseInteger(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

int32_t IntegerOrZero(std::string_view text) {
  int32_t value = 0;
  return ParseInteger(text, value) ? value : 0;
}

std::string ToText(const Variant& value) {
  switch (value.Type()) {
    case VarType::Null:
    case VarType::Empty: return {};
    case VarType::AnsiString: return std::string(value.AnsiView());
    case VarType::WideString: return WideToAnsi(value.WideView());
    case VarType::Integer: return std::to_string(value.AsInteger());
    default: return CellText(value);
  }
}

// A value that does not fit, or text that is no integer, gives 0 rather than
// a conversion error that would end the load over one property.
int32_t ToInteger(const Variant& value) {
  switch (value.Type()) {
    case VarType::Integer: return value.AsInteger();
    case VarType::Boolean: return value.AsBool() ? -1 : 0;
    case VarType::Double:
    case VarType::Date: {
      double rounded = std::nearbyint(value.AsDouble());
      if (!(rounded >= std::numeric_limits<int32_t>::min() &&
            rounded <= std::numeric_limits<int32_t>::max()))
        return 0;
      return static_cast<int32_t>(rounded);
    }
    case VarType::AnsiString: return IntegerOrZero(value.AnsiView());
    case VarType::WideString: return IntegerOrZero(WideToAnsi(value.WideView()));
    default: return 0;
  }
}

double ToDate(const Variant& value) {
  switch (value.Type()) {
    case VarType::Integer: return value.AsInteger();
    case VarType::Boolean: return value.AsBool() ? -1 : 0;
    case VarType::Double:
    case VarType::Date: return std::isfinite(value.AsDouble()) ? value.AsDouble() : 0;
    default: return 0;
  }
}

void Store(Info& info, const Field& field, const Variant& value) {
  if (field.text) info.*field.text = ToText(value);
  else if (field.integer) info.*field.integer = ToInteger(value);
  else if (field.date) info.*field.date = ToDate(value);
}

std::string_view Slice(std::string_view text, size_t first, size_t count) {
  if (first >= text.size()) return {};
  return text.substr(first, count);
}

}  // namespace

void TQZISummaryInformation::SetProperty(int id, const Variant& value, bool documentSet) {
  Store(*this, documentSet ? DocumentSummaryField(id) : SummaryField(id), value);
}

void TQZISummaryInformation::SetElement(std::string_view name, std::string_view text) {
  for (const ElementField& entry : kElementFields) {
    if (entry.name != name) continue;
    if (entry.field.text) this->*entry.field.text = std::string(text);
    else if (entry.field.integer) this->*entry.field.integer = IntegerOrZero(text);
    else this->*entry.field.date = IsoTextToDate(text);
    return;
  }
}

double TQZISummaryInformation::FileTimeToDate(uint64_t fileTime) {
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // Larger file times are rejected by the platform's local-time conversion.
  if (fileTime >= 0x8000'0000'0000'0000u) return 0;
  int64_t unixSeconds = static_cast<int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
  time_t seconds = static_cast<time_t>(unixSeconds);
  // Picks up a TZ changed since the last conversion.
  tzset();
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return 0;
  int year = local.tm_year + 1900;
  // The range a DOS date can hold.
  if (year < 1980 || year > 2107) return 0;
  int evenSecond = std::min(local.tm_sec, 59) / 2 * 2;
  double date = 0, time = 0;
  if (!EncodeDate(year, local.tm_mon + 1, local.tm_mday, date)) return 0;
  if (!EncodeTime(local.tm_hour, local.tm_min, evenSecond, 0, time)) return 0;
  return date + time;
}

double TQZISummaryInformation::IsoTextToDate(std::string_view text) {
  int year = IntegerOrZero(Slice(text, 0, 4));
  int month = IntegerOrZero(Slice(text, 5, 2));
  int day = IntegerOrZero(Slice(text, 8, 2));
  int hour = IntegerOrZero(Slice(text, 11, 2));
  int minute = IntegerOrZero(Slice(text, 14, 2));
  int second = IntegerOrZero(Slice(text, 17, 2));
  double date = 0;
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && !EncodeDate(year, month, day, date))
    throw EConvertError("Invalid date in '" + std::string(text) + "'");
  double time = 0;
  if (!EncodeTime(hour, minute, second, 0, time))
    throw EConvertError("Invalid time in '" + std::string(text) + "'");
  // Before 30 December 1899 the day counts down while the time still counts
  // up, so the time moves the value towards minus infinity.
  return date < 0 ? date - time : date + time;
}

namespace {

// Reads a little-endian value at an absolute position of the stream, inside
// the first limit bytes; false when it does not fit there.
bool ReadAt(TStream& stream, uint64_t limit, uint64_t position, void* buffer, size_t count) {
  if (position > limit || limit - position < count) return false;
  stream.Seek(static_cast<int64_t>(position), SeekOrigin::Begin);
  return stream.Read(buffer, count) == count;
}

bool ReadU32At(TStream& stream, uint64_t limit, uint64_t position, uint32_t& value) {
  uint8_t b[4];
  if (!ReadAt(stream, limit, position, b, 4)) return false;
  value = LoadU32(b);
  return true;
}

bool ReadU64At(TStream& stream, uint64_t limit, uint64_t position, uint64_t& value) {
  uint32_t low = 0, high = 0;
  if (!ReadU32At(stream, limit, position, low) || !ReadU32At(stream, limit, position + 4, high))
    return false;
  value = uint64_t{high} << 32 | low;
  return true;
}

constexpr uint32_t kTypeInt16 = 2;      // VT_I2
constexpr uint32_t kTypeInt32 = 3;      // VT_I4
constexpr uint32_t kTypeAnsiText = 30;  // VT_LPSTR
constexpr uint32_t kTypeFileTime = 64;  // VT_FILETIME
constexpr uint32_t kTypeWideText = 31;  // VT_LPWSTR
constexpr uint32_t kCodePageProperty = 1;

// A stored text ends at its first NUL; the terminator is not part of it.
template <typename Text>
Text UpToNul(Text text) {
  const size_t end = text.find(typename Text::value_type{});
  if (end != Text::npos) text.resize(end);
  return text;
}

// 8-bit property texts are in the set's code page. Windows-1252 ones are
// kept byte for byte; the rest are decoded and narrowed like every text.
std::string AnsiPropertyText(std::string bytes, int codePage) {
  if (codePage == kAnsiCodePage || codePage == 0) return UpToNul(std::move(bytes));
  // Under code page 1200 even these texts are UTF-16.
  if (codePage == kCodePageUtf16) return WideToAnsi(UpToNul(CodePageToWide(codePage, bytes)));
  return WideToAnsi(CodePageToWide(codePage, UpToNul(std::move(bytes))));
}

// Reads the typed value at position; false when the stream ends inside it.
// A type that is not read leaves value Null.
bool ReadTypedValue(TStream& stream, uint64_t limit, uint64_t position, int codePage, Variant& value) {
  uint32_t type = 0;
  if (!ReadU32At(stream, limit, position, type)) return false;
  position += 4;
  switch (type) {
    case kTypeInt32: {
      uint32_t raw = 0;
      if (!ReadU32At(stream, limit, position, raw)) return false;
      value = Variant::FromInteger(static_cast<int32_t>(raw));
      return true;
    }
    case kTypeAnsiText: {
      uint32_t length = 0;
      if (!ReadU32At(stream, limit, position, length)) return false;
      position += 4;
      // Checked against the stream before anything is allocated.
      if (position > limit || limit - position < length) return false;
      std::string text(length, '\0');
      if (length && !ReadAt(stream, limit, position, text.data(), length)) return false;
      value = Variant::FromAnsi(AnsiPropertyText(std::move(text), codePage));
      return true;
    }
    case kTypeWideText: {
      // Some writers store the properties as UTF-16; dropping them would lose
      // the title and author, so they are narrowed like every 8-bit text.
      uint32_t count = 0;
      if (!ReadU32At(stream, limit, position, count)) return false;
      position += 4;
      if (position > limit || (limit - position) / 2 < count) return false;
      std::string bytes(size_t{count} * 2, '\0');
      if (count && !ReadAt(stream, limit, position, bytes.data(), bytes.size())) return false;
      std::u16string text(count, u'\0');
      LoadUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), count, text.data());
      value = Variant::FromAnsi(WideToAnsi(UpToNul(std::move(text))));
      return true;
    }
    case kTypeFileTime: {
      uint64_t fileTime = 0;
      if (!ReadU64At(stream, limit, position, fileTime)) return false;
      value = Variant::FromDate(TQZISummaryInformation::FileTimeToDate(fileTime));
      return true;
    }
    default:
      return true;
  }
}

struct PropertyEntry {
  uint32_t id;
  uint64_t position;
};

}  // namespace

void ReadPropertySetStream(TStream& stream, uint64_t elementSize, TQZISummaryInformation& info,
                           bool documentSet) {
  const uint64_t limit = std::min(elementSize, stream.Size());
  uint32_t sectionOffset = 0, propertyCount = 0;
  if (!ReadU32At(stream, limit, 44, sectionOffset)) return;
  if (!ReadU32At(stream, limit, uint64_t{sectionOffset} + 4, propertyCount)) return;
  uint64_t position = uint64_t{sectionOffset} + 8;
  // The code page may come after the texts it governs, so the property
  // list is read first. Every pass moves position on by 8 and stops at the
  // stream's end, so a hostile count costs at most size / 8 passes.
  std::vector<PropertyEntry> entries;
  int codePage = 0;
  for (uint32_t i = 0; i < propertyCount; ++i) {
    uint32_t id = 0, offset = 0;
    if (!ReadU32At(stream, limit, position, id) || !ReadU32At(stream, limit, position + 4, offset))
      break;
    position += 8;
    const uint64_t valuePosition = uint64_t{sectionOffset} + offset;
    if (position >= elementSize || valuePosition >= elementSize) break;
    entries.push_back({id, valuePosition});
    uint32_t type = 0;
    uint8_t raw[2];
    if (id == kCodePageProperty && codePage == 0 && ReadU32At(stream, limit, valuePosition, type) &&
        type == kTypeInt16 && ReadAt(stream, limit, valuePosition + 4, raw, 2))
      codePage = LoadU16(raw);
  }
  for (const PropertyEntry& entry : entries) {
    Variant value;
    if (!ReadTypedValue(stream, limit, entry.position, codePage, value)) return;
    if (!value.IsNull()) info.SetProperty(static_cast<int>(entry.id), value, documentSet);
  }
}

namespace {

void AppendValue(std::string& out, std::string_view value) {
  size_t start = out.size();
  out += value;
  std::replace(out.begin() + static_cast<ptrdiff_t>(start), out.end(), '\0', ' ');
}

void AppendLine(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ':';
  AppendValue(out, value);
  out += "\r\n";
}

void AppendDateLine(std::string& out, std::string_view label, double date) {
  if (date == 0) return;
  std::string value = ShortDateText(date);
  double whole = 0;
  if (std::modf(date, &whole) != 0) {
    value += ' ';
    value += LongTimeText(date);
  }
  AppendLine(out, label, value);
}

}  // namespace

std::string SummaryText(const TQZISummaryInformation& info) {
  std::string out;
  out.reserve(512);
  AppendLine(out, "AppName", info.AppName);
  AppendLine(out, "Title", info.Title);
  AppendLine(out, "Subject", info.Subject);
  AppendLine(out, "Author", info.Author);
  AppendLine(out, "Keywords", info.Keywords);
  AppendLine(out, "Comments", info.Comments);
  AppendLine(out, "Template", info.Template);
  AppendLine(out, "LastAuthor", info.LastAuthor);
  AppendDateLine(out, "Created", info.Created);
  AppendDateLine(out, "LastSaved", info.LastSaved);
  AppendDateLine(out, "LastPrinted", info.LastPrinted);
  AppendLine(out, "RevNumber", info.RevNumber);
  AppendLine(out, "EditTime (min)", std::to_string(info.EditTime));
  AppendLine(out, "PageCount", std::to_string(info.PageCount));
  AppendLine(out, "CharCount", std::to_string(info.CharCount));
  AppendLine(out, "WordCount", std::to_string(info.WordCount));
  AppendLine(out, "Category", info.Category);
  AppendLine(out, "PresentationTarget", info.PresentationTarget);
  AppendLine(out, "ByteCount", std::to_string(info.ByteCount));
  AppendLine(out, "LineCount", std::to_string(info.LineCount));
  AppendLine(out, "ParagraphCount", std::to_string(info.ParagraphCount));
  AppendLine(out, "SlideCount", std::to_string(info.SlideCount));
  AppendLine(out, "NoteCount", std::to_string(info.NoteCount));
  AppendLine(out, "HiddenSlideCount", std::to_string(info.HiddenSlideCount));
  AppendLine(out, "MMClipCount", std::to_string(info.MMClipCount));
  AppendLine(out, "Manager", info.Manager);
  AppendLine(out, "Company", info.Company);
  AppendLine(out, "CharCount2", std::to_string(info.CharCount2));
  return out;
}

}  // namespace tabulon
