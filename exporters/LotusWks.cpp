#include "exporters/LotusWks.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"

namespace tabulon {

namespace {

enum : uint16_t {
  kBof = 0x0000,
  kEof = 0x0001,
  kRange = 0x0006,
  kBlank = 0x000C,
  kNumber = 0x000E,
  kLabel = 0x000F,
};

constexpr uint16_t kFileVersion = 0x0404;
// Format bytes: protected, special format General; D1 (DD-MMM-YY) for
// dates; the blank cell's format as the format has always had it.
constexpr uint8_t kGeneralFormat = 0xF1;
constexpr uint8_t kDateFormat = 0xF2;
constexpr uint8_t kBlankFormat = 0x22;
constexpr char kLeftAlignedPrefix = '\'';

void AppendRecordHeader(std::string& out, uint16_t opcode, uint16_t length) {
  AppendU16(out, opcode);
  AppendU16(out, length);
}

void AppendCellPosition(std::string& out, uint8_t format, int32_t column, int32_t row) {
  out += static_cast<char>(format);
  AppendU16(out, static_cast<uint16_t>(column));
  AppendU16(out, static_cast<uint16_t>(row));
}

// Appends well-formed UTF-8 as Windows-1252 ("?" where it has no
// character), NULs dropped since they would end the label, at most limit
// bytes. False when the text was cut.
bool AppendAsAnsi(std::string& out, std::string_view text, size_t limit) {
  size_t written = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = lead;
    size_t n = 1;
    if (lead >= 0xF0) {
      n = 4;
      cp = 0xFFFF;  // beyond the code page's reach in any case
    } else if (lead >= 0xE0 && i + 2 < text.size()) {
      n = 3;
      cp = (lead & 0x0F) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
           (static_cast<unsigned char>(text[i + 2]) & 0x3F);
    } else if (lead >= 0xC0 && i + 1 < text.size()) {
      n = 2;
      cp = (lead & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
    }
    i += n;
    if (cp == 0) continue;
    if (written == limit) return false;
    out += cp < 0x80 ? static_cast<char>(cp) : WideCharToAnsi(static_cast<char16_t>(cp));
    ++written;
  }
  return true;
}

}  // namespace

void TDataToWKS::WriteHeader() {
  TCustomDataExport::WriteHeader();
  record_.clear();
  AppendRecordHeader(record_, kBof, 2);
  AppendU16(record_, kFileVersion);
  WriteText(record_);
  labelsCut_ = 0;
}

void TDataToWKS::WriteDimensions(int32_t rows, int32_t columns) {
  // An empty sheet gives FFFFh for both, as the format's readers expect.
  record_.clear();
  AppendRecordHeader(record_, kRange, 8);
  AppendU16(record_, 0);
  AppendU16(record_, 0);
  AppendU16(record_, static_cast<uint16_t>(columns - 1));
  AppendU16(record_, static_cast<uint16_t>(std::min(rows, 65536) - 1));
  WriteText(record_);
}

void TDataToWKS::WriteCell(const TExportCell& cell, int32_t row, int32_t column, TAlignment) {
  if (column > 255 || row > 0xFFFF) return;
  std::string& r = record_;
  r.clear();
  switch (cell.Type) {
    case ctEmpty:
      AppendRecordHeader(r, kBlank, 5);
      AppendCellPosition(r, kBlankFormat, column, row);
      break;
    case ctInteger:
    case ctNumber:
    case ctBoolean:
    case ctDate:
    case ctTime:
    case ctDateTime: {
      const bool date = (cell.Type == ctDate || cell.Type == ctDateTime) && cell.Number >= 1;
      AppendRecordHeader(r, kNumber, 13);
      AppendCellPosition(r, date ? kDateFormat : kGeneralFormat, column, row);
      AppendF64(r, cell.Number);
      break;
    }
    default: {
      if (cell.Text.empty()) {
        AppendRecordHeader(r, kBlank, 5);
        AppendCellPosition(r, kBlankFormat, column, row);
        break;
      }
      AppendRecordHeader(r, kLabel, 0);  // length filled in below
      AppendCellPosition(r, kGeneralFormat, column, row);
      r += kLeftAlignedPrefix;
      if (!AppendAsAnsi(r, cell.Text, kMaxLabelText)) ++labelsCut_;
      r += '\0';
      StoreU16(reinterpret_cast<uint8_t*>(r.data()) + 2, static_cast<uint16_t>(r.size() - 4));
      break;
    }
  }
  WriteText(r);
}

void TDataToWKS::WriteFooter() {
  record_.clear();
  AppendRecordHeader(record_, kEof, 0);
  WriteText(record_);
  if (labelsCut_ > 0) {
    std::string note = std::to_string(labelsCut_);
    note += labelsCut_ == 1 ? " text was" : " texts were";
    note += " cut to the format's 253 bytes.";
    AddWarning(note);
    labelsCut_ = 0;
  }
  TCustomDataExport::WriteFooter();
}

bool ConvertSheetsToLotus123(const TSpreadSheetFile& workbook, const std::string& target,
                             int32_t sheetIndex, std::string* errors, std::string* warnings) {
  SheetConversionOptions options;
  options.StopAtFirstFailure = true;
  return ConvertSheetsWith(workbook, target, sheetIndex,
                           ExporterSheetWriter([] { return std::make_unique<TDataToWKS>(); }),
                           options, errors, warnings);
}

}  // namespace tabulon
