// Notes and drawing objects: pictures with their anchors and the text of
// notes, read only when the caller asks for them (MSODRAWINGGROUP,
// MSODRAWING, TXO), and the OBJ check.
#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "readers/biff/BiffRecord.h"

namespace tabulon {

namespace {

constexpr uint16_t kObjectTypeNote = 0x0019;

// The 14-byte file header that makes a device-independent bitmap a bitmap
// file: signature, file size, two reserved words, offset of the pixels.
std::vector<uint8_t> BitmapFileHeader(const uint8_t* dib, size_t size) {
  uint32_t pixels = 14;
  if (size >= 40) {
    const uint32_t headerSize = LoadU32(dib);
    const uint16_t bitCount = LoadU16(dib + 14);
    const uint32_t compression = LoadU32(dib + 16);
    uint32_t colours = LoadU32(dib + 32);
    if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
    pixels += headerSize + 4 * std::min<uint32_t>(colours, 256);
    if (compression == 3 && headerSize == 40) pixels += 12;  // the three bit-field masks
  } else if (size >= 12) {
    pixels += 12;  // core header
  }
  std::vector<uint8_t> header = {'B', 'M'};
  AppendU32(header, static_cast<uint32_t>(14 + size));
  AppendU32(header, 0);
  AppendU32(header, pixels);
  return header;
}

}  // namespace

void TMSExcel::HandleMsoDrawing(const Record& r) {
  Impl& s = *impl_;
  if (!HasParseItem(ipiPictures) || !s.storagePath) return;
  // The drawing data goes on in CONTINUE (and further MSODRAWINGGROUP) records.
  std::vector<uint8_t> buffer(r.Data, r.Data + r.Length);
  TBIFFRecordHeader next;
  Record part;
  while (PeekRecordHeader(next) && (next.Id == kContinue || next.Id == kMsoDrawingGroup) &&
         TakeNextRecord(part)) {
    if (part.Id == kContinue && OnRecord) OnRecord(*this, next, part.Data);
    buffer.insert(buffer.end(), part.Data, part.Data + part.Length);
  }
  const ByteView drawing(buffer.data(), buffer.size(), "drawing records");

  int32_t objectId = -1;
  uint16_t shapeType = 0;
  int32_t pictures = 0;
  size_t at = 0;
  while (at + 8 <= buffer.size()) {
    const uint16_t instance = drawing.U16(at) >> 4;
    const uint16_t type = drawing.U16(at + 2);
    const uint32_t length = drawing.U32(at + 4);
    const size_t body = at + 8;
    const size_t available = buffer.size() - body;
    const size_t bodyLength = std::min<size_t>(length, available);
    if (OnRecord)
      OnRecord(*this, TBIFFRecordHeader{type, static_cast<uint16_t>(length)}, buffer.data() + body);
    size_t skip = bodyLength;
    if (type >= 0xF000 && type <= 0xF004) {
      skip = 0;  // containers: their first child follows
    } else if (type == 0xF007) {
      ++pictures;
      skip = 36;  // the picture record embedded in the store entry follows
    } else if (type == 0xF008) {
      skip = 8;
    } else if (type == 0xF009 || type == 0xF11E) {
      skip = 16;
    } else if (type == 0xF00A) {
      shapeType = instance;
      skip = 8;
    } else if (type == 0xF00B) {
      for (size_t p = 0; p < instance && 6 * p + 6 <= bodyLength; ++p) {
        const uint16_t property = drawing.U16(body + 6 * p);
        if ((property & 0x4000) || (property & 0x3FFF) == 128)
          objectId = static_cast<int32_t>(drawing.U32(body + 6 * p + 2));
      }
    } else if (type == 0xF010) {
      if (bodyLength >= 18) {
        TXLSObjectInSheet anchor;
        anchor.ShapeType = shapeType;
        anchor.Sheet = SheetIndex;
        anchor.CellRange.FirstCol = drawing.U16(body + 2);
        anchor.OffsetRange.FirstCol = drawing.U16(body + 4);
        anchor.CellRange.FirstRow = drawing.U16(body + 6);
        anchor.OffsetRange.FirstRow = drawing.U16(body + 8);
        anchor.CellRange.LastCol = drawing.U16(body + 10);
        anchor.OffsetRange.LastCol = drawing.U16(body + 12);
        anchor.CellRange.LastRow = drawing.U16(body + 14);
        anchor.OffsetRange.LastRow = drawing.U16(body + 16);
        anchor.SharedIndex = FindSharedObject(objectId);
        if (anchor.SharedIndex == -1 && shapeType == 202) anchor.SharedIndex = objectId;
        ObjectsInSheet.push_back(std::move(anchor));
      }
    } else if (type == 0xF011) {
      // The OBJ record of the shape follows in the workbook stream.
      Record object;
      if (PeekRecordHeader(next) && next.Id == kObj && next.Length <= MaxRecordLengthInForce() &&
          TakeNextRecord(object) && OnRecord)
        OnRecord(*this, next, object.Data);
    } else if (type >= 0xF018 && type <= 0xF117) {
      auto picture = std::make_unique<TXLPictureSharedObject>();
      picture->ObjectId = pictures;
      picture->ObjectType = instance & ~uint16_t{1} & ~uint16_t{0x0800};
      picture->Sheet = SheetIndex;
      if (bodyLength > 17) {
        const uint8_t* bytes = buffer.data() + body + 17;
        const size_t size = bodyLength - 17;
        if (picture->ObjectType == 0x07A8) picture->Data = BitmapFileHeader(bytes, size);
        picture->Data.insert(picture->Data.end(), bytes, bytes + size);
      }
      SharedObjects.push_back(std::move(picture));
    }
    at = body + std::min(skip, available);
  }
}

void TMSExcel::HandleTxo(const Record& r) {
  if (impl_->substream.lastObjectIsNote) ReadNoteText(r);
  if (!HasParseItem(ipiComments) || ObjectsInSheet.empty() || !impl_->storagePath) return;
  auto note = std::make_unique<TXLNoteSharedObject>();
  note->ObjectId = ObjectsInSheet.back().SharedIndex;
  note->Sheet = SheetIndex;
  note->TextFlags[0] = r.U16(0);
  note->TextFlags[1] = r.U16(2);
  note->TextLength = r.U16(10);
  note->RunsLength = r.U16(12);
  if (note->TextLength > 0) {
    const Record text = ReadContinue();
    const bool wide = Version >= evExcel8 && (text.U8(0) & 1);
    const std::string narrow = WideToAnsi(ReadRecordText(text, 0, note->TextLength, !wide));
    note->Data.assign(narrow.begin(), narrow.begin() + std::min<size_t>(narrow.size(), note->TextLength));
  }
  if (note->RunsLength > 0) {
    const Record runs = ReadContinue();
    note->Runs.assign(runs.Data, runs.Data + std::min<size_t>(runs.Length, note->RunsLength));
  }
  SharedObjects.push_back(std::move(note));
}

void TMSExcel::HandleObj(const Record& r) {
  if (r.Length >= 6 && r.U16(4) == 0x0015)
    throw EQZIExcelException("CMO object type is not supported.");
  // The common object data comes first: its type and id pair a note's text
  // (TXO) with its cell (NOTE).
  if (r.Length >= 8 && r.U16(0) == 0x0015) {
    impl_->substream.lastObjectId = r.U16(6);
    impl_->substream.lastObjectIsNote = r.U16(4) == kObjectTypeNote;
  }
}

}  // namespace tabulon
