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
  std::u16string wideSource = WideFromAnsiFileName(source);
  if (!FileExists(wideSource)) {
    reason = MissingFileReason(wideSource);
    SetLastError(reason);
    return nullptr;
  }
  std::unique_ptr<TSpreadSheetFile> workbook = OpenWorkbook(wideSource, &reason);
  SetLastError(workbook ? std::string_view() : std::string_view(reason));
  return workbook;
}

bool ConvertWorkbook(OutputFormat format, const std::string& source, const std::string& target,
                     int32_t sheetIndex, std::string* errors, std::string* warnings,
                     const ConversionOptions& options) {
  const OutputFormatInfo& row = OutputFormatOf(format);
  SheetConversionOptions conversion;
  conversion.StopAtFirstFailure = row.StopAtFirstFailure;
  // Every sheet is converted: they are read together first, side by side
  // where the thread count allows.
  auto open = [sheetIndex](const std::string& path, std::string& reason) {
    std::unique_ptr<TSpreadSheetFile> workbook = OpenWorkbookForConversion(path, reason);
    if (auto* reader = dynamic_cast<TCustomMSExcel*>(workbook.get()); reader && sheetIndex < 0)
      reader->RequireAllSheets();
    return workbook;
  };
  return ConvertWorkbookWith(source, target, sheetIndex, open, row.Writer(options), conversion, errors,
                             warnings);
}

bool ConvertWorkbook(const std::string& source, const std::string& target,
                     const TextFormatOptions& options, int32_t sheetIndex, std::string* errors) {
  const OutputFormat format = options.Format == TextFormat::Csv    ? OutputFormat::Csv
                              : options.Format == TextFormat::Html ? OutputFormat::Html
                                                                   : OutputFormat::Xml;
  return ConvertWorkbook(format, source, target, sheetIndex, errors, nullptr,
                         {options.Delimiter, options.Quote});
}

bool ConvertWorkbookToExcelXML(const std::string& source, const std::string& target,
                               int32_t sheetIndex, std::string* errors, std::string* warnings) {
  return ConvertWorkbook(OutputFormat::ExcelXml, source, target, sheetIndex, errors, warnings);
}

bool ConvertWorkbookToXLSX(const std::string& source, const std::string& target,
                           int32_t sheetIndex, std::string* errors, std::string* warnings) {
  return ConvertWorkbook(OutputFormat::Xlsx, source, target, sheetIndex, errors, warnings);
}

bool ConvertWorkbookToLotus123(const std::string& source, const std::string& target,
                               int32_t sheetIndex, std::string* errors, std::string* warnings) {
  return ConvertWorkbook(OutputFormat::Wks, source, target, sheetIndex, errors, warnings);
}

}  // namespace tabulon

using namespace tabulon;

namespace {

// The exports have no result: a failure leaves no target behind (a
// spreadsheet format also stops at the failing sheet) and its reason for
// XLSGetLastError.
void ConvertQuietly(OutputFormat format, const char* source, const char* target, int32_t sheet,
                    const ConversionOptions& options = {}) {
  if (!source || !target) {
    SetLastError(source ? "Target file is not defined." : "File is not defined.");
    return;
  }
  try {
    std::string errors;
    if (ConvertWorkbook(format, source, target, sheet, &errors, nullptr, options)) SetLastError({});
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
    ConversionOptions options;
    if (delimiter) options.Delimiter = delimiter;
    if (quote) options.Quote = quote;
    ConvertQuietly(OutputFormat::Csv, source, target, sheet, options);
  } catch (...) {
  }
}

void XLSConvertToHTML(const char* source, const char* target, int32_t sheet) {
  ConvertQuietly(OutputFormat::Html, source, target, sheet);
}

void XLSConvertToXML(const char* source, const char* target, int32_t sheet) {
  ConvertQuietly(OutputFormat::Xml, source, target, sheet);
}

void XLSConvertToExcelXML(const char* source, const char* target, int32_t sheet) {
  ConvertQuietly(OutputFormat::ExcelXml, source, target, sheet);
}

void XLSConvertToLotus123(const char* source, const char* target, int32_t sheet) {
  ConvertQuietly(OutputFormat::Wks, source, target, sheet);
}

void XLSConvertToXLSX(const char* source, const char* target, int32_t sheet) {
  ConvertQuietly(OutputFormat::Xlsx, source, target, sheet);
}

}  // extern "C"
