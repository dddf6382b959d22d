// Binary workbook parts: the record header, the record loop with its
// progress and error handling, and the dispatch of each record type.
#include "readers/XlsbRecords.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace tabulon {

namespace xlsb {

RecordHeader ReadRecordHeader(ByteReader& in) {
  RecordHeader header;
  for (int i = 0;; ++i) {
    if (!in.Has(1)) throw EQZIFileFormatException("binary part: record header cut short");
    const uint8_t b = in.U8();
    header.type |= uint32_t{b} << (8 * i);
    if (!(b & 0x80)) break;
    if (i == 3) throw EQZIFileFormatException("binary part: record type longer than 4 bytes");
  }
  for (int i = 0;; ++i) {
    if (!in.Has(1)) throw EQZIFileFormatException("binary part: record header cut short");
    const uint8_t b = in.U8();
    header.size |= uint32_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) break;
    if (i == 3) throw EQZIFileFormatException("binary part: record size longer than 4 bytes");
  }
  return header;
}

std::u16string ReadWideString(ByteReader& in) {
  const uint32_t count = in.U32();
  if (count > in.Remaining() / 2)
    throw EByteRangeError(in.View().what(), in.Position(), size_t{count} * 2, in.View().size());
  ByteView units = in.Bytes(size_t{count} * 2);
  std::u16string text(count, u'\0');
  LoadUtf16(units.data(), count, text.data());
  return text;
}

}  // namespace xlsb

using namespace xlsb;

namespace {

int32_t Clamp32(size_t value) { return static_cast<int32_t>(std::min<size_t>(value, INT32_MAX)); }

}  // namespace

void TMSExcelX::ReadBinaryPart(const std::string& bytes, BinaryPart kind) {
  XlsbRecordReader(*this, kind).Read(bytes);
}

void XlsbRecordReader::Read(const std::string& bytes) {
  r_.CurrentRow = 0;
  if (kind_ == TMSExcelX::BinaryPart::Sheet) {
    r_.DimensionsSeen = false;
    r_.DimLastRow = r_.DimLastColumn = r_.MaxRowSeen = r_.MaxColumnSeen = 0;
  }
  ByteReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "binary part record");
  const int32_t total = Clamp32(bytes.size());
  while (!in.AtEnd()) {
    const RecordHeader header = ReadRecordHeader(in);
    r_.DoLoadProgress(Clamp32(in.Position()), total);
    r_.BytesConsumed = in.Position();
    // A record is read whole, however long: its size is bounded by the part.
    if (header.size > in.Remaining())
      throw EQZIFileFormatException("binary part: record of " + std::to_string(header.size) + " bytes at offset " +
                                    std::to_string(in.Position()) + " runs past the part");
    const ByteView data = in.Bytes(header.size);
    if (header.size != 0) {
      r_.DoLoadProgress(Clamp32(in.Position()), total);
      r_.BytesConsumed = in.Position();
    }
    try {
      Dispatch(header, data);
    } catch (const std::exception& error) {
      if (!(dynamic_cast<const EByteRangeError*>(&error) && SkipDamaged(header.type)))
        r_.ProcessRecordError(error);
    }
  }
  if (kind_ == TMSExcelX::BinaryPart::Styles) FinishStyles();
  if (kind_ == TMSExcelX::BinaryPart::Sheet) FinishSheet();
}

// A style table entry, a format or a name that cannot be read still takes
// its place, so that later entries keep their numbers.
bool XlsbRecordReader::SkipDamaged(uint32_t type) {
  switch (type) {
    case kFont:
      r_.Fonts.emplace_back();
      fontColours_.emplace_back();
      break;
    case kFill: fills_.emplace_back(); break;
    case kCellFormat:
      if (inCellFormats_) formats_.emplace_back();
      break;
    case kFormat:
    case kName:
    case kSheetEntry:
    case kColumnInfo:
      break;
    default: return false;
  }
  ++r_.DamagedRecords;
  return true;
}

void XlsbRecordReader::Dispatch(const RecordHeader& header, ByteView data) {
  if (r_.OnRecord) {
    TBIFFRecordHeader reported;
    reported.Id = static_cast<uint16_t>(header.type);
    reported.Length = static_cast<uint16_t>(header.size);
    r_.OnRecord(r_, reported, data.data());
  }
  switch (header.type) {
    case kRowHeader: HandleRow(data); break;
    case kCellBlank:
    case kCellRk:
    case kCellError:
    case kCellBool:
    case kCellReal:
    case kCellText:
    case kCellSharedText:
    case kFormulaText:
    case kFormulaNumber:
    case kFormulaBool:
    case kFormulaError:
    case kShortBlank:
    case kShortRk:
    case kShortError:
    case kShortBool:
    case kShortReal:
    case kShortText:
    case kShortSharedText: HandleCell(header.type, data); break;
    case kSharedStringItem: HandleSharedString(data); break;
    case kName: HandleName(data); break;
    case kFont: HandleFont(data); break;
    case kFormat: HandleFormat(data); break;
    case kFill: HandleFill(data); break;
    case kCellFormat:
      if (inCellFormats_) HandleCellFormat(data);
      break;
    case kSheetBegin:
      r_.DimensionsSeen = false;
      r_.DimLastRow = r_.DimLastColumn = 0;
      r_.MaxRowSeen = r_.MaxColumnSeen = 0;
      anyCell_ = sheetFinished_ = false;
      break;
    case kSheetEnd: FinishSheet(); break;
    case kDimensions: HandleDimensions(data); break;
    case kWorkbookProperties: HandleWorkbookProperties(data); break;
    case kSheetEntry: HandleSheetEntry(data); break;
    case kCellFormatsBegin: inCellFormats_ = true; break;
    case kCellFormatsEnd: inCellFormats_ = false; break;
    // Sheet layout.
    case kColumnInfo: HandleColumnInfo(data); break;
    default: break;
  }
}

}  // namespace tabulon
