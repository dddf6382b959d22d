// Opening encrypted workbooks with a password, and naming how a workbook
// file is encrypted.
#include <cstring>
#include <string>

#include "codecs/crypto/CryptoPrimitives.h"
#include "exporters/OutputFormats.h"
#include "library/XLSConverters.h"
#include "library/XLSExport.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "readers/EncryptionScheme.h"
#include "readers/Workbook.h"

using namespace tabulon;

namespace {

XLSHandle OpenWithPassword(const char* fileNameUtf8, const char* passwordUtf8) {
  // A UTF-8 name is the file system's own bytes, whatever they hold.
  const std::u16string wide = WideFromFileSystemName(fileNameUtf8);
  if (!FileExists(wide)) {
    SetLastError(MissingFileReason(wide));
    return nullptr;
  }
  std::string reason;
  // XLSGetMacroText reads a workbook's file again, which an encrypted one
  // would refuse without the password: the project is read now instead.
  auto reader = OpenWorkbook(wide, &reason, ParseItemBit(ipiVBA), passwordUtf8);
  if (!reader) {
    SetLastError(reason);
    return nullptr;
  }
  SetLastError({});
  return AdoptWorkbook(std::move(reader));
}

}  // namespace

extern "C" {

XLSHandle XLSOpenFileWithPassword(const char* fileNameUtf8, const char* passwordUtf8) {
  if (!fileNameUtf8 || !*fileNameUtf8) {
    SetLastError("File is not defined.");
    return nullptr;
  }
  try {
    return OpenWithPassword(fileNameUtf8, passwordUtf8);
  } catch (...) {
    SetLastError("The file could not be opened.");
    return nullptr;
  }
}

XLSHandle XLSOpenMemoryWithPassword(const void* data, size_t size, const char* passwordUtf8) {
  if (!data && size) {
    SetLastError("The data is not defined.");
    return nullptr;
  }
  try {
    static const uint8_t kNothing = 0;
    return OpenMemoryHandle(data ? static_cast<const uint8_t*>(data) : &kNothing, data ? size : 0,
                            passwordUtf8);
  } catch (...) {
    SetLastError("The data could not be opened.");
    return nullptr;
  }
}

int32_t XLSConvertHandleUtf8(XLSHandle handle, const char* format, const char* target, int32_t sheet,
                             const char* delimiter, const char* quote) {
  try {
    SetLastWarnings({});
    TOpenWorkbook* workbook = FindOpenWorkbook(handle);
    if (!workbook) {
      SetLastError("The workbook is not open.");
      return 0;
    }
    const OutputFormatInfo* row = format ? FindOutputFormat(format) : nullptr;
    if (!row) {
      SetLastError(format ? "Unknown format " + WideToAnsi(Utf8ToUtf16(format)) + "." : "Format is not defined.");
      return 0;
    }
    if (!target || !*target) {
      SetLastError("Target file is not defined.");
      return 0;
    }
    const std::u16string wideTarget = Utf8ToUtf16(target);
    for (char16_t c : wideTarget) {
      if (!IsAnsiRepresentable(c)) {
        SetLastError("The target file name has characters outside the 8-bit code page.");
        return 0;
      }
    }
    ConversionOptions options;
    if (row->Format == OutputFormat::Csv) {
      if (delimiter) options.Delimiter = WideToAnsi(Utf8ToUtf16(delimiter));
      if (quote) options.Quote = WideToAnsi(Utf8ToUtf16(quote));
    }
    std::string errors, warnings;
    if (sheet < 0) workbook->Reader->RequireAllSheets();  // side by side where the thread count allows
    const bool ok = ConvertSheetsTo(row->Format, *workbook->Reader, WideToAnsi(wideTarget), sheet, &errors,
                                    &warnings, options);
    SetLastWarnings(std::move(warnings));
    SetLastError(ok ? std::string_view() : std::string_view(errors.empty() ? "The conversion failed." : errors));
    return ok ? 1 : 0;
  } catch (...) {
    SetLastError("The conversion failed.");
    return 0;
  }
}

int32_t XLSGetFileEncryption(const char* fileNameUtf8, char** text, int32_t maximum) {
  try {
    if (!fileNameUtf8 || !*fileNameUtf8) return -1;
    std::string scheme;
    if (!ReadEncryptionScheme(FileSystemName(Utf8ToUtf16(fileNameUtf8)), scheme)) return -1;
    CopyTextOut(text, maximum, scheme);
    return static_cast<int32_t>(scheme.size());
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
