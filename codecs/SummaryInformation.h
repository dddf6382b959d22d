// Document properties of a workbook (title, author, dates, counts), filled
// from the two OLE property-set streams of a compound document or from the
// document-properties parts of an Open XML package.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "model/Variant.h"

namespace tabulon {

class TStream;

class TQZISummaryInformation {
 public:
  // Texts are 8-bit, dates are days since 30 December 1899 (0: none).
  std::string AppName;
  std::string Author;
  int32_t CharCount = 0;
  std::string Comments;
  double Created = 0;
  int32_t EditTime = 0;
  std::string Keywords;
  std::string LastAuthor;
  double LastPrinted = 0;
  double LastSaved = 0;
  int32_t PageCount = 0;
  std::string RevNumber;
  std::string Subject;
  std::string Template;
  std::string Title;
  int32_t WordCount = 0;
  std::string Category;
  std::string PresentationTarget;
  int32_t ByteCount = 0;
  int32_t LineCount = 0;
  int32_t ParagraphCount = 0;
  int32_t SlideCount = 0;
  int32_t NoteCount = 0;
  int32_t HiddenSlideCount = 0;
  int32_t MMClipCount = 0;
  std::string Manager;
  std::string Company;
  int32_t CharCount2 = 0;

  void Assign(const TQZISummaryInformation& source) { *this = source; }
  void Clear() { *this = TQZISummaryInformation(); }

  // Stores a property-set value by its property id, converted to the
  // property's kind; documentSet selects the document-summary ids. Unknown
  // ids are ignored.
  void SetProperty(int id, const Variant& value, bool documentSet);
  // Stores the text of a document-properties element by its element name
  // (exact, with case). Throws EConvertError for an impossible date.
  void SetElement(std::string_view name, std::string_view text);

  // File time (100 ns units since 1601, UTC) to a local date-time with
  // 2-second precision; 0 before 1980, after 2107 or when it can't convert.
  static double FileTimeToDate(uint64_t fileTime);
  // "YYYY-MM-DDTHH:MM:SS" by fixed positions, no time-zone shift. Throws
  // EConvertError for an impossible date or time of day.
  static double IsoTextToDate(std::string_view text);

  bool operator==(const TQZISummaryInformation&) const = default;
};

// Reads the first section of an OLE property-set stream (values of type
// VT_I4, VT_LPSTR, VT_LPWSTR narrowed to 8 bits, and VT_FILETIME) into info.
// A damaged or short stream ends the reading quietly; what was read before
// stays.
void ReadPropertySetStream(TStream& stream, uint64_t elementSize, TQZISummaryInformation& info,
                           bool documentSet);

// The "Label:value" lines, CR LF terminated, that the summary query returns.
std::string SummaryText(const TQZISummaryInformation& info);

}  // namespace tabulon
