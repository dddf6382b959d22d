// The converter exports: thin calls into exporters/.
#include "library/XLSConverters.h"

#include <utility>

#include "library/XLSMain.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "tabulon.h"

namespace tabulon {

std::unique_ptr<TSpreadSheetFile> OpenWorkbookForConversion(const std::string& source,
                                                            std::string& reason) {
  // Every converter opens through here, so each starts from its own open's
  // reason (or none) for XLSGetLastError.
  std::u16string wideSource = AnsiToWide(source);
  if (!FileExists(wideSource)) {
    reason = MissingFileReason(wideSource);
    SetLastError(reason);
    return nullptr;
  }
  std::unique_ptr<TSpreadSheetFile> workbook = OpenWorkbook(wideSource, &reason);
  SetLastError(workbook ? std::string_view() : std::string_view(reason));
  return workbook;
}

bool ConvertWorkbook(const std::string& source, const std::string& target,
                     const TextFormatOptions& options, int32_t sheetIndex, std::string* errors) {
  return ConvertWorkbookWith(source, target, sheetIndex, OpenWorkbookForConversion,
                             TextSheetWriter(options), {}, errors);
}

namespace {

using SheetsConverter = bool (*)(const TSpreadSheetFile&, const std::string&, int32_t,
                                 std::string*, std::string*);

bool ConvertWorkbookThrough(SheetsConverter convert, const std::string& source,
                            const std::string& target, int32_t sheetIndex, std::string* errors,
                            std::string* warnings) {
  std::string reason;
  std::unique_ptr<TSpreadSheetFile> workbook = OpenWorkbookForConversion(source, reason);
  if (!workbook) {
    if (errors) *errors = source + ": " + reason;
    return false;
  }
  return convert(*workbook, target, sheetIndex, errors, warnings);
}

}  // namespace

bool ConvertWorkbookToExcelXML(const std::string& source, const std::string& target,
                               int32_t sheetIndex, std::string* errors, std::string* warnings) {
  return ConvertWorkbookThrough(ConvertSheetsToExcelXML, source, target, sheetIndex, errors,
                                warnings);
}

bool ConvertWorkbookToXLSX(const std::string& source, const std::string& target,
                           int32_t sheetIndex, std::string* errors, std::string* warnings) {
  return ConvertWorkbookThrough(ConvertSheetsToXLSX, source, target, sheetIndex, errors, warnings);
}

bool ConvertWorkbookToLotus123(const std::string& source, const std::string& target,
                               int32_t sheetIndex, std::string* errors, std::string* warnings) {
  return ConvertWorkbookThrough(ConvertSheetsToLotus123, source, target, sheetIndex, errors,
                                warnings);
}

}  // namespace tabulon

using namespace tabulon;

namespace {

// The exports have no result: a failure leaves no target behind and its
// reason for XLSGetLastError.
void ConvertQuietly(const char* source, const char* target, TextFormatOptions options,
                    int32_t sheet) {
  if (!source || !target) {
    SetLastError(source ? "Target file is not defined." : "File is not defined.");
    return;
  }
  try {
    std::string errors;
    if (ConvertWorkbook(source, target, options, sheet, &errors)) SetLastError({});
    else SetLastError(errors.empty() ? std::string_view("The conversion failed.") : errors);
  } catch (...) {
    SetLastError("The conversion failed.");
  }
}

// The exporter-based exports: a failure removes the partial file and stops
// at the failing sheet; the reason is left for XLSGetLastError.
void ExportQuietly(SheetsConverter convert, const char* source, const char* target, int32_t sheet) {
  if (!source || !target) {
    SetLastError(source ? "Target file is not defined." : "File is not defined.");
    return;
  }
  try {
    std::string errors;
    if (ConvertWorkbookThrough(convert, source, target, sheet, &errors, nullptr)) SetLastError({});
    else SetLastError(errors.empty() ? std::string_view("The conversion failed.") : errors);
  } catch (...) {
    SetLastError("The conversion failed.");
  }
}

}  // namespace

extern "C" {

void XLSConvertToCSV(const char* source, const char* target, const char* delimiter,
                     const char* quote, int32_t sheet) {
  try {
    TextFormatOptions options;
    options.Format = TextFormat::Csv;
    if (delimiter) options.Delimiter = delimiter;
    if (quote) options.Quote = quote;
    ConvertQuietly(source, target, std::move(options), sheet);
  } catch (...) {
  }
}

void XLSConvertToHTML(const char* source, const char* target, int32_t sheet) {
  try {
    ConvertQuietly(source, target, TextFormatOptions{TextFormat::Html, {}, {}}, sheet);
  } catch (...) {
  }
}

void XLSConvertToXML(const char* source, const char* target, int32_t sheet) {
  try {
    ConvertQuietly(source, target, TextFormatOptions{TextFormat::Xml, {}, {}}, sheet);
  } catch (...) {
  }
}

void XLSConvertToExcelXML(const char* source, const char* target, int32_t sheet) {
  ExportQuietly(ConvertSheetsToExcelXML, source, target, sheet);
}

void XLSConvertToLotus123(const char* source, const char* target, int32_t sheet) {
  ExportQuietly(ConvertSheetsToLotus123, source, target, sheet);
}

void XLSConvertToXLSX(const char* source, const char* target, int32_t sheet) {
  ExportQuietly(ConvertSheetsToXLSX, source, target, sheet);
}

}  // extern "C"
