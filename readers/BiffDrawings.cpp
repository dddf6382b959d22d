// Drawing objects (pictures with their anchors) and the text of notes, read
// only when the caller asks for them: MSODRAWINGGROUP, MSODRAWING, TXO.
#include "platform/CodePage.h"
#include "readers/BiffRecord.h"

namespace tabulon {

namespace {

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 14-byte file header that makes a device-independent bitmap a bitmap
// file: signature, file size, two reserved words, offset of the pixels.
std::vector<uint8_t> BitmapFileHeader(const uint8_t* dib, size_t size) {
  uint32_t pixels = 14;
  if (size >= 40) {
    const auto at32 = [&](size_t o) {
      return static_cast<uint32_t>(dib[o] | (dib[o + 1] << 8) | (dib[o + 2] << 16)) |
             (static_cast<uint32_t>(dib[o + 3]) << 24);
    };
    const uint32_t headerSize = at32(0);
    const uint16_t bitCount = static_cast<uint16_t>(dib[14] | (dib[15] << 8));
    const uint32_t compression = at32(16);
    uint32_t colours = at32(32);
    if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
    pixels += headerSize + 4 * std::min<uint32_t>(colours, 256);
    if (compression == 3 && headerSize == 40) pixels += 12;  // the three bit-field masks
  } else if (size >= 12) {
    pixels += 12;  // core header
  }
  std::vector<uint8_t> header = {'B', 'M'};
  Put32(header, static_cast<uint32_t>(14 + size));
  Put32(header, 0);
  Put32(header, pixels);
  return header;
}

}  // namespace

void TMSExcel::HandleMsoDrawing(const Record& r) {
  Impl& s = *impl_;
  if (!HasParseItem(ipiPictures) || !s.storagePath) return;
  // The drawing data goes on in CONTINUE (and further MSODRAWINGGROUP) records.
  std::vector<uint8_t> buffer(r.Data, r.Data + r.Length);
  for (;;) {
    uint8_t head[4];
    const size_t got = s.input.Read(head, sizeof head);
    BytesConsumed += got;
    const uint16_t id = got == 4 ? static_cast<uint16_t>(head[0] | (head[1] << 8)) : 0;
    const uint16_t length = got == 4 ? static_cast<uint16_t>(head[2] | (head[3] << 8)) : 0;
    if (id != kContinue && id != kMsoDrawingGroup) {
      StepBack(got);
      break;
    }
    if (length && !ReadRecordData(id, length, s.recordData.data())) break;
    if (id == kContinue && OnRecord)
      OnRecord(*this, TBIFFRecordHeader{id, length}, s.recordData.data());
    buffer.insert(buffer.end(), s.recordData.begin(), s.recordData.begin() + length);
  }

  int32_t objectId = -1;
  uint16_t shapeType = 0;
  int32_t pictures = 0;
  size_t at = 0;
  while (at + 8 <= buffer.size()) {
    const uint16_t instance = Get16(buffer, at) >> 4;
    const uint16_t type = Get16(buffer, at + 2);
    const uint32_t length = Get32(buffer, at + 4);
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
        const uint16_t property = Get16(buffer, body + 6 * p);
        if ((property & 0x4000) || (property & 0x3FFF) == 128)
          objectId = static_cast<int32_t>(Get32(buffer, body + 6 * p + 2));
      }
    } else if (type == 0xF010) {
      if (bodyLength >= 18) {
        TXLSObjectInSheet anchor;
        anchor.ShapeType = shapeType;
        anchor.Sheet = SheetIndex;
        anchor.CellRange.FirstCol = Get16(buffer, body + 2);
        anchor.OffsetRange.FirstCol = Get16(buffer, body + 4);
        anchor.CellRange.FirstRow = Get16(buffer, body + 6);
        anchor.OffsetRange.FirstRow = Get16(buffer, body + 8);
        anchor.CellRange.LastCol = Get16(buffer, body + 10);
        anchor.OffsetRange.LastCol = Get16(buffer, body + 12);
        anchor.CellRange.LastRow = Get16(buffer, body + 14);
        anchor.OffsetRange.LastRow = Get16(buffer, body + 16);
        anchor.SharedIndex = FindSharedObject(objectId);
        if (anchor.SharedIndex == -1 && shapeType == 202) anchor.SharedIndex = objectId;
        ObjectsInSheet.push_back(std::move(anchor));
      }
    } else if (type == 0xF011) {
      // The OBJ record of the shape follows in the workbook stream.
      uint8_t head[4];
      const size_t got = s.input.Read(head, sizeof head);
      BytesConsumed += got;
      const uint16_t id = got == 4 ? static_cast<uint16_t>(head[0] | (head[1] << 8)) : 0;
      const uint16_t objLength = got == 4 ? static_cast<uint16_t>(head[2] | (head[3] << 8)) : 0;
      if (id == kObj && objLength <= MaxRecordLengthInForce() &&
          (objLength == 0 || ReadRecordData(id, objLength, s.recordData.data()))) {
        if (OnRecord) OnRecord(*this, TBIFFRecordHeader{id, objLength}, s.recordData.data());
      } else {
        StepBack(got);
      }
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
  if (!HasParseItem(ipiComments) || ObjectsInSheet.empty() || !impl_->storagePath) return;
  auto note = std::make_unique<TXLNoteSharedObject>();
  note->ObjectId = ObjectsInSheet.back().SharedIndex;
  note->Sheet = SheetIndex;
  note->TextFlags[0] = r.U16(0);
  note->TextFlags[1] = r.U16(2);
  note->TextLength = r.U16(10);
  note->RunsLength = r.U16(12);
  if (note->TextLength > 0) {
    ReadContinue();
    const Record text = impl_->CurrentRecord();
    const bool wide = Version >= evExcel8 && (text.U8(0) & 1);
    const std::string narrow = WideToAnsi(ReadRecordText(text, 0, note->TextLength, !wide));
    note->Data.assign(narrow.begin(), narrow.begin() + std::min<size_t>(narrow.size(), note->TextLength));
  }
  if (note->RunsLength > 0) {
    ReadContinue();
    const Record runs = impl_->CurrentRecord();
    note->Runs.assign(runs.Data, runs.Data + std::min<size_t>(runs.Length, note->RunsLength));
  }
  SharedObjects.push_back(std::move(note));
}

}  // namespace tabulon
