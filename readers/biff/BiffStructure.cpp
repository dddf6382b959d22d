// What a sheet holds besides its cells: merged ranges (MERGEDCELLS),
// hyperlinks (HLINK with its HLINKTOOLTIP), notes (NOTE with the text of
// the TXO of its object), frozen panes (WINDOW2, PANE) and the dialog flag
// of WSBOOL.
#include <cstring>

#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "readers/biff/BiffRecord.h"

namespace tabulon {

namespace {

// Hyperlink object flags.
constexpr uint32_t kLinkHasMoniker = 0x0001;
constexpr uint32_t kLinkHasLocation = 0x0008;
constexpr uint32_t kLinkHasDisplayName = 0x0010;
constexpr uint32_t kLinkHasFrameName = 0x0080;
constexpr uint32_t kLinkMonikerIsString = 0x0100;

// Class identifiers of the two monikers links use, as stored.
constexpr uint8_t kUrlMoniker[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                     0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr uint8_t kFileMoniker[16] = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// UTF-16 units up to the first NUL.
std::u16string Utf16UpToNul(ByteView bytes) {
  std::u16string text;
  const size_t units = bytes.size() / 2;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(LoadU16(bytes.data() + 2 * i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// A string of the hyperlink object: a count of UTF-16 units with the
// terminating NUL, then the units.
std::u16string ReadLinkString(ByteReader& in) {
  const uint32_t count = in.U32();
  return Utf16UpToNul(in.Bytes(size_t{count} * 2));
}

// The target a moniker names; false for a kind of moniker not read, after
// which nothing more of the object can be found.
bool ReadMoniker(ByteReader& in, std::u16string& target) {
  const ByteView id = in.Bytes(16);
  if (std::memcmp(id.data(), kUrlMoniker, 16) == 0) {
    const uint32_t length = in.U32();
    target = Utf16UpToNul(in.Bytes(length));
    return true;
  }
  if (std::memcmp(id.data(), kFileMoniker, 16) == 0) {
    const uint16_t parents = in.U16();
    const uint32_t ansiLength = in.U32();
    const ByteView ansi = in.Bytes(ansiLength);
    in.Skip(2 + 2 + 16 + 4);  // end server, version, reserved
    const uint32_t unicodeSize = in.U32();
    target.clear();
    if (unicodeSize > 0) {
      // The UTF-16 form is the whole path as the link was made.
      const uint32_t unicodeBytes = in.U32();
      in.Skip(2);  // key value
      target = Utf16UpToNul(in.Bytes(unicodeBytes));
      return true;
    }
    // The 8-bit form leaves out the parent folders it climbs.
    for (uint16_t i = 0; i < parents && i < 256; ++i) target += u"..\\";
    for (size_t i = 0; i < ansi.size() && ansi.data()[i] != 0; ++i) target.push_back(kAnsiToUnicode[ansi.data()[i]]);
    return true;
  }
  return false;
}

}  // namespace

TXLSSheetLayout* TMSExcel::CurrentLayout() {
  return Structure.LayoutFor(SheetIndex < 0 && !impl_->storagePath ? 0 : SheetIndex);
}

void TMSExcel::HandleMergedCells(const Record& r) {
  TXLSSheetLayout* layout = CurrentLayout();
  if (!layout) return;
  const size_t count = r.U16(0);
  r.Need(2, count * 8);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 2 + 8 * i;
    TXLSCellArea area{r.U16(at), r.U16(at + 2), r.U16(at + 4), r.U16(at + 6)};
    if (area.LastRow < area.FirstRow || area.LastColumn < area.FirstColumn) continue;
    layout->MergedRanges.push_back(area);
  }
}

void TMSExcel::HandleHyperlink(const Record& r) {
  TXLSSheetLayout* layout = CurrentLayout();
  if (!layout) return;
  ByteReader in(r.Data, r.Length, "HLINK");
  TXLSHyperlink link;
  link.Area.FirstRow = in.U16();
  link.Area.LastRow = in.U16();
  link.Area.FirstColumn = in.U16();
  link.Area.LastColumn = in.U16();
  in.Skip(16 + 4);  // class id, stream version
  const uint32_t flags = in.U32();
  if (flags & kLinkHasDisplayName) ReadLinkString(in);
  if (flags & kLinkHasFrameName) ReadLinkString(in);
  bool readable = true;
  if (flags & kLinkHasMoniker) {
    if (flags & kLinkMonikerIsString) link.Target = ReadLinkString(in);
    else readable = ReadMoniker(in, link.Target);
  }
  if (readable && (flags & kLinkHasLocation)) link.Location = ReadLinkString(in);
  // The tooltip, when there is one, is the next record.
  TBIFFRecordHeader next;
  Record tip;
  if (PeekRecordHeader(next) && next.Id == kHyperlinkTooltip && next.Length <= MaxRecordLengthInForce() &&
      TakeNextRecord(tip) && tip.Length > 10)
    link.Tooltip = Utf16UpToNul(ByteView(tip.Data + 10, tip.Length - 10));
  layout->Hyperlinks.push_back(std::move(link));
}

void TMSExcel::ReadNoteText(const Record& txo) {
  Impl& s = *impl_;
  const size_t count = txo.U16(10);
  std::u16string text;
  // The text lies in the CONTINUE records that follow, each opening with
  // its own flag byte (bit 0: 16-bit characters). They are read ahead and
  // left in place, so that the record loop, and the drawing reader when a
  // caller asked for notes, still meet them.
  const uint64_t mark = LookAheadMark();
  const uint64_t consumed = BytesConsumed;
  Record part;
  TBIFFRecordHeader next;
  try {
    while (text.size() < count && PeekRecordHeader(next) && next.Id == kContinue &&
           next.Length <= MaxRecordLengthInForce() && TakeNextRecord(part)) {
      if (part.Length == 0) continue;
      const bool wide = Version >= evExcel8 && (part.Data[0] & 1);
      const size_t available = (part.Length - 1) / (wide ? 2 : 1);
      const size_t take = std::min(available, count - text.size());
      for (size_t i = 0; i < take; ++i) {
        if (wide) text.push_back(static_cast<char16_t>(LoadU16(part.Data + 1 + 2 * i)));
        else if (Version >= evExcel8) text.push_back(part.Data[1 + i]);
        else text.push_back(kAnsiToUnicode[part.Data[1 + i]]);
      }
    }
  } catch (const std::exception&) {
    // A record cut short: the note keeps what was read, and the record loop
    // meets the damage itself.
  }
  ReturnTo(mark);
  BytesConsumed = consumed;
  s.substream.noteTexts.emplace_back(static_cast<uint16_t>(s.substream.lastObjectId), std::move(text));
  s.substream.lastObjectIsNote = false;
}

void TMSExcel::HandleNote(const Record& r) {
  TXLSSheetLayout* layout = CurrentLayout();
  if (!layout) return;
  const uint16_t row = r.U16(0), column = r.U16(2);
  if (Version >= evExcel8) {
    const uint16_t objectId = r.U16(6);
    TXLSComment comment;
    comment.Row = row;
    comment.Column = column;
    const size_t authorLength = r.U16(8);
    if (authorLength > 0) {
      const uint8_t options = r.U8(10);
      AppendRecordChars(r, 11, (options & 1) ? authorLength * 2 : authorLength, options, comment.Author);
    }
    for (const auto& [id, text] : impl_->substream.noteTexts)
      if (id == objectId) {
        comment.Text = text;
        break;
      }
    layout->Comments.push_back(std::move(comment));
    return;
  }
  // Before BIFF8 the text is in the record, continued by NOTE records whose
  // row is 0xFFFF.
  const size_t length = r.U16(4);
  const size_t stored = std::min(length, r.Length >= 6 ? r.Length - 6 : 0);
  std::u16string text;
  AppendEightBitText(text, r.Data + 6, stored);
  if (row == 0xFFFF) {
    if (!layout->Comments.empty()) layout->Comments.back().Text += text;
    return;
  }
  layout->Comments.push_back(TXLSComment{row, column, {}, std::move(text)});
}

void TMSExcel::HandleWindow2(const Record& r) {
  TXLSSheetLayout* layout = CurrentLayout();
  if (!layout) return;
  layout->Frozen = r.Id == kWindow2Biff2 ? r.U8(3) != 0 : (r.U16(0) & 0x0008) != 0;
}

void TMSExcel::HandlePane(const Record& r) {
  TXLSSheetLayout* layout = CurrentLayout();
  if (!layout) return;
  layout->FrozenColumns = r.U16(0);
  layout->FrozenRows = r.U16(2);
}

void TMSExcel::HandleWsBool(const Record& r) {
  if (!(r.U8(0) & 0x10)) return;
  for (TXLSBookSheet& tab : Structure.BookSheets)
    if (tab.Sheet == SheetIndex && SheetIndex >= 0) tab.Kind = SheetKind::Dialog;
}

}  // namespace tabulon
