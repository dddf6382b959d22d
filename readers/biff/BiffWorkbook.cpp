// Opening a binary workbook (compound document or plain record file), the
// two record loops, the record dispatch and the records that shape the
// workbook: BOF, EOF, BOUNDSHEET, BUNDLEHEADER, EXCEL9FILE, CODEPAGE,
// DATEMODE.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/Bytes.h"
#include "codecs/SummaryInformation.h"
#include "platform/CodePage.h"
#include "platform/CompoundFile.h"
#include "platform/Files.h"
#include "readers/MacroProject.h"
#include "readers/biff/BiffRecord.h"

namespace tabulon {

namespace {

// Stop reading once this many bytes more than the stream holds were read;
// seeking back (skipped sheets, look-ahead) can never loop past it.
constexpr uint64_t kOverreadLimit = 20000;
constexpr uint64_t kEncryptedOverreadLimit = 1000;

int32_t Clamp32(uint64_t value) {
  return value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(value);
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// BOF identifiers name their generation in the high byte.
bool VersionOfBof(uint16_t id, TExcelVersion& version) {
  switch (id >> 8) {
    case 0x00: version = evExcel2; return true;
    case 0x02: version = evExcel3; return true;
    case 0x04: version = evExcel4; return true;
    case 0x08: version = evExcel5; return true;
    default: return false;
  }
}

}  // namespace

// ---- shared pieces ---------------------------------------------------------

namespace {
const char* RecordName(uint16_t id) {
  switch (id) {
#define TABULON_BIFF_NAME(constant, id, name, handler, damage) \
  case constant: return name;
    TABULON_BIFF_RECORDS(TABULON_BIFF_NAME)
#undef TABULON_BIFF_NAME
    default: return nullptr;
  }
}
}  // namespace

std::string RecordTitle(uint16_t id) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", id);
  if ((id & 0xFF) == 0x09) return std::string("BOF (") + code + ")";
  if (const char* name = RecordName(id)) return std::string(name) + " (" + code + ")";
  return std::string("record ") + code;
}

void ThrowShortRecord(uint16_t id) {
  throw EBiffDamagedRecord("Record " + RecordTitle(id) + " is too short for its contents.");
}

// ---- TMSExcel: open ----------------------------------------------------------

TMSExcel::TMSExcel() : impl_(std::make_unique<Impl>()) {}
TMSExcel::~TMSExcel() = default;

void TMSExcel::PrepareLoad() {
  TCustomMSExcel::PrepareLoad();
  Encrypted = false;
  DateOffset = 0;
  MaxRecordLength = 0;
  BofBuild = BofYear = 0;
  Version = evUnknown;
  BytesConsumed = 0;
  Impl& s = *impl_;
  s.substream = Impl::Substream{};
  s.implicitFormatIndex = 0;
  s.supBooks.clear();
  s.externNames.clear();
  s.externSheetKinds.clear();
  CodePage = 1252;
  s.eightBitTable = kAnsiToUnicode;
  s.sstCellTexts.clear();
  s.decrypted.reset();
  s.stream.reset();
  s.storage.reset();
  s.sheetStarts.clear();
  s.walkAtFirstSheet = s.stoppedForWalk = false;
  s.sheetIndexAfterOpen = -1;
  AddBuiltInFormats();
}

uint32_t TMSExcel::MaxRecordLengthInForce() const {
  // Never more than the record buffers hold, whatever a caller set.
  if (MaxRecordLength) return std::min<uint32_t>(MaxRecordLength, kRecordBufferSize);
  return Version < evExcel8 ? 2080 : 8224;
}

void TMSExcel::LoadFromFile(const std::u16string& fileName) {
  TSpreadSheetFile::LoadFromFile(fileName);
  const std::string path = FileSystemName(fileName);
  if (IsCompoundFile(path)) {
    ReadStorage(TStorage::OpenFile(path));
  } else {
    TFileStream stream(path);
    ReadPlainStream(stream);
  }
}

void TMSExcel::LoadFromMemory(const uint8_t* data, size_t size) {
  PrepareLoad();
  if (IsCompoundData(data, size)) {
    // The caller's bytes live for this call only: sheets read later read a
    // copy.
    ReadStorage(SheetsOnDemand ? TStorage::OpenMemory(std::vector<uint8_t>(data, data + size))
                               : TStorage::OpenMemory(data, size));
  } else {
    TMemoryStream stream(data, size);
    ReadPlainStream(stream);
  }
}

void TMSExcel::ParseStream(TStream& stream) {
  TSpreadSheetFile::ParseStream(stream);
  ReadStorage(TStorage::OpenMemory(stream.ReadRemaining()));
}

void TMSExcel::ReadStorage(std::unique_ptr<TStorage> document) {
  const TStorage& storage = *document;
  Impl& s = *impl_;
  s.storagePath = true;
  DamagedRecords += static_cast<int32_t>(std::min<uint32_t>(storage.DamageCount(), 0x7FFFFFFF));
  std::u16string workbook, macroStorage;
  for (const StorageElement& element : storage.EnumElements()) {
    const std::u16string upper = AsciiUpper(element.name);
    if (upper == u"WORKBOOK") {
      workbook = element.name;
    } else if (upper == u"BOOK") {
      if (workbook.empty()) workbook = element.name;
    } else if (upper == u"_VBA_PROJECT_CUR") {
      if (HasParseItem(ipiVBA)) macroStorage = element.name;
    } else if (HasParseItem(ipiSummaryInformation) &&
               (element.name == u"\005SummaryInformation" ||
                element.name == u"\005DocumentSummaryInformation")) {
      std::unique_ptr<TStream> properties;
      try {
        properties = storage.OpenStream(element.name);
      } catch (const EOleError&) {
        continue;
      }
      ReadPropertySetStream(*properties, element.size, SummaryInformation,
                            element.name == u"\005DocumentSummaryInformation");
    }
  }
  if (workbook.empty()) workbook = u"Workbook";
  if (workbook == u"Book") {
    Version = evExcel7;
    MaxRecordLength = 2080;
  } else {
    Version = evExcel8;
    MaxRecordLength = 8224;
  }
  std::unique_ptr<TStream> stream;
  try {
    stream = storage.OpenStream(workbook);
  } catch (const EOleError&) {
    throw EQZIFileFormatException();
  }
  bool keep = false;
  if (HasParseItem(ipiText)) {
    s.input.Reset(stream.get());
    // Objects and pictures are matched across sheets, a damaged document is
    // read as far as it goes, and a record watcher sees every record: those
    // read the whole stream in order. So does a workbook of one sheet, which
    // its first question reads anyway: the walk would only cost a pass.
    s.walkAtFirstSheet = SheetsOnDemand && !OnRecord && storage.DamageCount() == 0 &&
                         !HasParseItem(ipiPictures) && !HasParseItem(ipiComments);
    RunStorageRecordLoop();
    if (s.stoppedForWalk) {
      s.stoppedForWalk = s.walkAtFirstSheet = false;
      std::vector<SheetStart> starts;
      const uint64_t resumeAt = s.input.Position();
      const uint64_t consumed = BytesConsumed;
      // Cells met before the first sheet make the store's sheet numbers
      // differ from the loop's: read in order.
      if (!Encrypted && !s.decrypted && Sheets.Count() == SheetIndex + 1 && WalkSheetStarts(starts)) {
        // The first worksheet was begun by the loop; the others begin here,
        // in stream order, as the loop would have begun them.
        s.sheetStarts.assign(static_cast<size_t>(SheetIndex), SheetStart{});
        s.sheetStarts.push_back(SheetStart{s.recordStart, resumeAt, consumed});
        LeaveSheetForLater(SheetIndex);
        for (size_t i = 0; i < starts.size(); ++i) {
          s.recordStart = starts[i].recordStart;
          if (BeginWorksheet(starts[i].type)) break;
          if (s.substream.skipState) continue;
          s.sheetStarts.resize(static_cast<size_t>(SheetIndex), SheetStart{});
          s.sheetStarts.push_back(starts[i]);
          LeaveSheetForLater(SheetIndex);
        }
        s.sheetIndexAfterOpen = SheetIndex;
        keep = true;
      } else {
        s.input.Seek(resumeAt);
        BytesConsumed = consumed;
        RunStorageRecordLoop(true);
      }
    }
    ResolveFontColours();
    ResolveFillColours();
    Structure.Finish();
  }
  s.input.Reset(nullptr);
  s.decrypted.reset();
  if (!macroStorage.empty()) {
    std::unique_ptr<TStorage> macros;
    try {
      macros = storage.OpenStorage(macroStorage);
    } catch (const EOleError&) {
    }
    if (macros) ReadMacroProject(*macros, VBAItems, ProjectText, MacroText);
  }
  if (keep) {
    s.stream = std::move(stream);
    s.storage = std::move(document);
  }
}

void TMSExcel::ReadPlainStream(TStream& stream) {
  Impl& s = *impl_;
  s.storagePath = false;
  stream.Seek(0, SeekOrigin::Begin);
  uint8_t head[4];
  TExcelVersion version = evUnknown;
  if (stream.Read(head, sizeof head) != sizeof head || head[0] != 0x09 ||
      !VersionOfBof(LoadU16(head), version))
    throw EQZIFileFormatException();
  Version = version;
  stream.Seek(0, SeekOrigin::Begin);
  s.input.Reset(&stream);
  // -1 until a cell is met: a sheet without cells and without DIMENSIONS
  // has no rows and no columns, as in the other formats.
  MaxRowSeen = MaxColumnSeen = -1;
  RunPlainRecordLoop();
  s.input.Reset(nullptr);
  s.decrypted.reset();
  ResolveFontColours();
  ResolveFillColours();
  Structure.Finish();
  if (OnDimensions && (!DimensionsSeen || DimLastRow < MaxRowSeen || DimLastColumn < MaxColumnSeen))
    OnDimensions(*this, SheetIndex, 0, MaxRowSeen + 1, 0, MaxColumnSeen + 1);
}

// ---- record loops ----------------------------------------------------------

// Takes the current record's data from the input. False when the stream had
// no byte left; a record cut short by the end of the stream is an error.
inline bool TMSExcel::TakeRecordData() {
  Impl& s = *impl_;
  const uint16_t length = s.header.Length;
  if (length == 0) {
    s.data = s.emptyData.data();
    return true;
  }
  const uint8_t* bytes = s.input.Take(length);
  if (!bytes) {
    const size_t left = s.input.Available();
    BytesConsumed += left;
    s.input.Seek(s.input.Position() + left);
    if (left == 0) return false;
    throw EQZIExcelException("Record " + RecordTitle(s.header.Id) + " runs past the end of the stream.");
  }
  BytesConsumed += length;
  s.data = bytes;
  return true;
}

void TMSExcel::RunStorageRecordLoop(bool resume, uint64_t stopAt) {
  Impl& s = *impl_;
  const uint64_t size = s.input.Size();
  if (!resume) {
    BytesConsumed = 0;
    s.substream.skipState = false;
    Sheets.BudgetForInput(size);
  }
  const int32_t total = Clamp32(size);
  const uint64_t limit = size + kOverreadLimit, encryptedLimit = size + kEncryptedOverreadLimit;
  for (;;) {
    s.recordStart = s.input.Position();
    if (s.recordStart >= stopAt) break;
    const uint8_t* head = s.input.Take(4);
    if (!head) break;  // the end, or a header cut short that carries nothing
    BytesConsumed += 4;
    s.header.Id = LoadU16(head);
    s.header.Length = LoadU16(head + 2);
    DoLoadProgress(Clamp32(BytesConsumed), total);
    if (BytesConsumed > (Encrypted ? encryptedLimit : limit)) break;
    if (s.header.Length > MaxRecordLengthInForce()) {
      s.input.Seek(s.input.Position() + s.header.Length);
      continue;
    }
    try {
      if (s.header.Length) {
        if (!TakeRecordData()) break;
        DoLoadProgress(Clamp32(BytesConsumed), total);
      } else {
        s.data = s.emptyData.data();
      }
      if (s.substream.skipState) {
        if (OnRecord) OnRecord(*this, s.header, s.data);
      } else if (HandleRecord()) {
        continue;
      }
      if (s.header.Id == kEof) {
        if (s.substream.embeddedDepth > 0) {
          if (--s.substream.embeddedDepth == 0) s.substream.skipState = false;
        } else {
          s.substream.inSheet = false;
          if (HandleEof()) break;
        }
      } else if ((s.header.Id & 0xFF) == 0x09) {
        if (HandleBof(false)) break;
      }
    } catch (const std::exception& error) {
      if (!SkipDamagedRecord(error)) ProcessRecordError(error);
      if (s.input.Position() > size) break;
    }
  }
}

void TMSExcel::RunPlainRecordLoop() {
  Impl& s = *impl_;
  BytesConsumed = 0;
  const uint64_t size = s.input.Size();
  Sheets.BudgetForInput(size);
  const int32_t total = Clamp32(size);
  while (s.input.Position() < size) {
    s.recordStart = s.input.Position();
    const uint8_t* head = s.input.Take(4);
    if (!head) break;
    BytesConsumed += 4;
    s.header.Id = LoadU16(head);
    s.header.Length = LoadU16(head + 2);
    DoLoadProgress(Clamp32(s.input.Position()), total);
    if (s.header.Length > kRecordBufferSize) {
      s.input.Seek(s.input.Position() + s.header.Length);
      continue;
    }
    try {
      if (s.header.Length) {
        if (!TakeRecordData()) break;
        DoLoadProgress(Clamp32(s.input.Position()), total);
      } else {
        s.data = s.emptyData.data();
      }
      if (!HandleRecord()) {
        if (s.header.Id == kBundleHeader) HandleBundleHeader();
        else if ((s.header.Id & 0xFF) == 0x09) HandleBof(true);
      }
    } catch (const std::exception& error) {
      if (!SkipDamagedRecord(error)) ProcessRecordError(error);
      if (s.input.Position() > size) break;
    }
  }
}

// ---- sheets on demand ----------------------------------------------------------

bool TMSExcel::HasHandler(uint16_t id) {
  switch (id) {
#define TABULON_BIFF_HANDLED(constant, id, name, handler, damage) \
  case constant: return !std::is_null_pointer_v<decltype(handler)>;
    TABULON_BIFF_RECORDS(TABULON_BIFF_HANDLED)
#undef TABULON_BIFF_HANDLED
    default: return false;
  }
}

namespace {

// Records whose handlers change only the sheet being read (its cells,
// extents, widths, heights, formula entries, structure, notes).
bool IsSheetRecord(uint16_t id) {
  switch (id) {
    case kBlankBiff2: case kIntegerBiff2: case kNumberBiff2: case kLabelBiff2: case kBoolErrBiff2:
    case kFormula: case kNote: case kColWidth: case kDefaultRowHeightBiff2: case kWindow2Biff2:
    case kPane: case kObj: case kColInfo: case kRkBiff3: case kWsBool: case kMulRk: case kMulBlank:
    case kMergedCells: case kMsoDrawing: case kLabelSst: case kTxo: case kHyperlink: case kDimensions:
    case kNumber: case kLabel: case kBoolErr: case kFormulaBiff3: case kRow: case kDefaultRowHeight:
    case kWindow2: case kRk: case kFormulaBiff4:
      return true;
    default:
      return false;
  }
}

}  // namespace

// What the walk does with a record outside a skipped substream, by id: every
// record of a large workbook passes, so the answer is looked up.
const uint8_t* TMSExcel::WalkKinds() {
  static const std::vector<uint8_t> kinds = [] {
    std::vector<uint8_t> table(65536, kWalkPass);
    for (uint32_t id = 0; id < 65536; ++id) {
      const auto record = static_cast<uint16_t>(id);
      if (HasHandler(record)) table[id] = IsSheetRecord(record) ? kWalkPass : kWalkGlobalsRecord;
      else if (record == kEof) table[id] = kWalkEof;
      else if ((record & 0xFF) == 0x09) table[id] = kWalkBof;
    }
    return table;
  }();
  return kinds.data();
}

bool TMSExcel::WalkSheetStarts(std::vector<SheetStart>& starts) {
  Impl& s = *impl_;
  BiffInput& in = s.input;
  const uint32_t longest = MaxRecordLengthInForce();
  const int64_t lastSheet = static_cast<int64_t>(SheetNames.size()) - 1;
  const uint8_t* kinds = WalkKinds();
  // The walk reads every byte once, so the loop's count of bytes read is
  // where the walk stands, less the data of records too long to read; it
  // can pass the loop's stop (the stream's size and a margin) only when the
  // globals were counted more than once already: then read in order.
  const uint64_t startedAt = in.Position(), startCount = BytesConsumed;
  if (startCount > startedAt && startCount - startedAt > kOverreadLimit) return false;
  uint64_t unread = 0;  // data of records too long to read
  bool skip = false, inSheet = true;
  int32_t depth = 0;
  int64_t sheetIndex = SheetIndex;
  for (;;) {
    // The records lying whole in the window, without a call each: every
    // record of the workbook passes here.
    size_t available = 0;
    const uint8_t* window = in.Window(4 + size_t{0xFFFF}, available);
    const uint64_t base = in.Position();
    size_t at = 0;
    int verdict = 0;  // 1: the end of the walk, -1: read in order
    while (available - at >= 4) {
      const uint8_t* head = window + at;
      const uint16_t id = LoadU16(head), length = LoadU16(head + 2);
      if (available - at - 4 < length) break;
      const size_t next = at + 4 + length;
      uint8_t kind = kinds[id];
      if (length > longest) {
        unread += length;  // skipped unread, as the loop does
        kind = kWalkPass;
      } else if (skip && kind == kWalkGlobalsRecord) {
        kind = kWalkPass;  // a skipped substream's records reach no handler
      }
      if (kind != kWalkPass) {
        if (kind == kWalkGlobalsRecord) {
          verdict = -1;
        } else if (kind == kWalkEof) {
          if (depth > 0) {
            if (--depth == 0) skip = false;
          } else {
            inSheet = false;
            if (sheetIndex >= 0 && sheetIndex >= lastSheet) verdict = 1;
          }
        } else if (length < 4) {
          verdict = -1;  // the loop reads a BOF's type
        } else {
          const uint16_t type = LoadU16(head + 6);
          if (type == 0x0005) {
            verdict = -1;  // a workbook BOF sets the version
          } else if (type != 0x0010 && type != 0x0040) {
            if (depth > 0) ++depth;
            else if (inSheet && !skip) depth = 1;
            skip = true;
          } else {
            inSheet = true;
            depth = 0;
            skip = false;
            ++sheetIndex;
            const uint64_t after = base + next;
            starts.push_back(SheetStart{base + at, after, startCount + (after - startedAt) - unread, type});
          }
        }
        if (verdict != 0) {
          at = next;
          break;
        }
      }
      at = next;
    }
    in.Skip(at);
    if (verdict < 0) return false;
    if (verdict > 0) break;
    if (at != 0) continue;
    // A record the stream ends inside (the window holds any whole record).
    if (available < 4) break;
    if (LoadU16(window + 2) > longest) break;  // passed unread, then nothing
    if (available == 4) break;  // nothing of its data left: the end
    return false;               // cut short: an error, raised in order
  }
  return true;
}

bool TMSExcel::CanReadSheetsFromSource() const { return impl_->stream != nullptr; }

void TMSExcel::ReadSheetFromSource(int32_t sheet) {
  Impl& s = *impl_;
  if (!s.stream || sheet < 0 || static_cast<size_t>(sheet) >= s.sheetStarts.size()) return;
  const SheetStart start = s.sheetStarts[static_cast<size_t>(sheet)];
  if (start.after == 0) return;
  // Up to the next worksheet's BOF: what lies between two substreams
  // belongs to the one before, as in the loop.
  uint64_t stopAt = UINT64_MAX;
  for (size_t next = static_cast<size_t>(sheet) + 1; next < s.sheetStarts.size(); ++next)
    if (s.sheetStarts[next].after != 0) {
      stopAt = s.sheetStarts[next].recordStart;
      break;
    }
  struct Restore {
    TMSExcel& reader;
    ~Restore() {
      reader.impl_->input.Reset(nullptr);
      reader.SheetIndex = reader.impl_->sheetIndexAfterOpen;
    }
  } restore{*this};
  // The loop's state just after the sheet's BOF.
  s.input.Reset(s.stream.get());
  s.input.Seek(start.after);
  SheetIndex = sheet;
  s.substream = Impl::Substream{};
  s.substream.inSheet = true;
  BytesConsumed = start.bytesConsumed;
  RunStorageRecordLoop(true, stopAt);
}

// Damage to a record the table lets go is counted and the load goes on.
bool TMSExcel::SkipDamagedRecord(const std::exception& error) {
  if (!dynamic_cast<const EBiffDamagedRecord*>(&error) && !dynamic_cast<const EByteRangeError*>(&error))
    return false;
  Impl& s = *impl_;
  BiffDamage damage = BiffDamage::EndsLoad;
  switch (s.header.Id) {
#define TABULON_BIFF_DAMAGE(constant, id, name, handler, cost) \
  case constant: damage = BiffDamage::cost; break;
    TABULON_BIFF_RECORDS(TABULON_BIFF_DAMAGE)
#undef TABULON_BIFF_DAMAGE
    default: break;
  }
  switch (damage) {
    case BiffDamage::EndsLoad: return false;
    case BiffDamage::Skipped: break;
    case BiffDamage::SkippedFont: Fonts.emplace_back(); break;
    case BiffDamage::SkippedFormat: ++s.implicitFormatIndex; break;
  }
  ++DamagedRecords;
  return true;
}

// ---- look-ahead ------------------------------------------------------------

// The current record's data lives in the input's window, which any further
// read may refill; before the first look-ahead it moves to a buffer of its
// own, so the record a handler holds stays put.
void TMSExcel::KeepCurrentRecord() {
  Impl& s = *impl_;
  if (s.current.Data == s.heldData.data() || s.current.Length == 0) return;
  std::memcpy(s.heldData.data(), s.current.Data, s.current.Length);
  s.current.Data = s.heldData.data();
}

uint64_t TMSExcel::LookAheadMark() const { return impl_->input.Position(); }

void TMSExcel::ReturnTo(uint64_t mark) { impl_->input.Seek(mark); }

bool TMSExcel::PeekRecordHeader(TBIFFRecordHeader& next) {
  KeepCurrentRecord();
  BiffInput& input = impl_->input;
  const uint64_t mark = input.Position();
  uint8_t head[4];
  const size_t got = input.Read(head, sizeof head);
  input.Seek(mark);
  if (got < sizeof head) return false;
  next.Id = LoadU16(head);
  next.Length = LoadU16(head + 2);
  return true;
}

bool TMSExcel::TakeNextRecord(Record& out) {
  KeepCurrentRecord();
  Impl& s = *impl_;
  const uint64_t mark = s.input.Position();
  uint8_t head[4];
  size_t got = s.input.Read(head, sizeof head);
  BytesConsumed += got;
  if (got < sizeof head) {
    ReturnTo(mark);
    return false;
  }
  const uint16_t id = LoadU16(head), length = LoadU16(head + 2);
  if (length > kRecordBufferSize)
    throw EQZIExcelException("Record " + RecordTitle(id) + " is longer than a record may be.");
  got = s.input.Read(s.aheadData.data(), length);
  BytesConsumed += got;
  if (got == 0 && length != 0) {
    ReturnTo(mark);
    return false;
  }
  if (got < length)
    throw EQZIExcelException("Record " + RecordTitle(id) + " runs past the end of the stream.");
  out = Record{id, s.aheadData.data(), length};
  return true;
}

TMSExcel::Record TMSExcel::ReadContinue() {
  TBIFFRecordHeader next;
  Record record;
  if (!PeekRecordHeader(next) || next.Id != kContinue || !TakeNextRecord(record))
    throw EBiffDamagedRecord("CONTINUE record is not found in the stream");
  return record;
}

bool TMSExcel::ContinueFollows() {
  TBIFFRecordHeader next;
  return PeekRecordHeader(next) && next.Id == kContinue;
}

// Calls a record's handler; false for a record without one.
template <auto Handler>
inline bool TMSExcel::Dispatch(const Record& r) {
  if constexpr (std::is_null_pointer_v<decltype(Handler)>) {
    return false;
  } else {
    (this->*Handler)(r);
    return true;
  }
}

bool TMSExcel::HandleRecord() {
  Impl& s = *impl_;
  s.current = Record{s.header.Id, s.data, s.header.Length};
  const Record& r = s.current;
  if (OnRecord) OnRecord(*this, s.header, r.Data);
  switch (r.Id) {
#define TABULON_BIFF_DISPATCH(constant, id, name, handler, damage) \
  case constant: return Dispatch<handler>(r);
    TABULON_BIFF_RECORDS(TABULON_BIFF_DISPATCH)
#undef TABULON_BIFF_DISPATCH
    default: return false;
  }
}

// ---- substreams --------------------------------------------------------------

bool TMSExcel::HandleEof() {
  return SheetIndex >= 0 && static_cast<int64_t>(SheetIndex) >= static_cast<int64_t>(SheetNames.size()) - 1;
}

bool TMSExcel::HandleBof(bool plainPath) {
  Impl& s = *impl_;
  const Record r{s.header.Id, s.data, s.header.Length};
  if (plainPath) {
    TExcelVersion version = evUnknown;
    if (!VersionOfBof(r.Id, version)) throw EQZIFileFormatException();
    Version = version;
    return false;
  }
  const uint16_t type = r.U16(2);
  if (type == 0x0005) {
    BofBuild = BofYear = 0;
    TExcelVersion version = evUnknown;
    if (VersionOfBof(r.Id, version)) {
      Version = version;
      if (version == evExcel5) {
        // 0x0600 is BIFF8 whoever wrote it; EXCEL9FILE may raise it further.
        if (r.U16(0) == 0x0600) Version = evExcel8;
        BofBuild = r.U16(4);
        BofYear = r.U16(6);
      }
    }
    return false;
  }
  if (type != 0x0010 && type != 0x0040) {
    // Charts, modules, workspaces; one inside a worksheet (an embedded
    // chart) ends at its EOF and the worksheet goes on.
    if (s.substream.embeddedDepth > 0) ++s.substream.embeddedDepth;
    else if (s.substream.inSheet && !s.substream.skipState) s.substream.embeddedDepth = 1;
    s.substream.skipState = true;
    return false;
  }
  return BeginWorksheet(type);
}

// A worksheet or macro sheet begins at the BOF at s.recordStart. True when
// the loop stops there.
bool TMSExcel::BeginWorksheet(uint16_t type) {
  Impl& s = *impl_;
  s.substream.inSheet = true;
  s.substream.embeddedDepth = 0;
  ++SheetIndex;
  s.substream.skipState = SheetIndex < 0;
  // The sheet-list entry pointing at this BOF names the sheet, so chart
  // sheets listed between worksheets do not shift the names.
  std::u16string caption;
  bool named = false;
  for (size_t i = static_cast<size_t>(SheetIndex), seen = 0; i < SheetNames.size() && seen < 64;
       ++i, ++seen) {
    if (SheetNames[i].Offset == s.recordStart) {
      caption = SheetNames[i].Name;
      named = true;
      break;
    }
  }
  if (!named && static_cast<size_t>(SheetIndex) < SheetNames.size())
    caption = SheetNames[static_cast<size_t>(SheetIndex)].Name;
  for (size_t i = static_cast<size_t>(SheetIndex), seen = 0; i < Structure.BookSheets.size() && seen < 64;
       ++i, ++seen) {
    const bool match = named ? SheetNames[i].Offset == s.recordStart : i == static_cast<size_t>(SheetIndex);
    if (match) {
      Structure.BookSheets[i].Sheet = SheetIndex;
      if (type == 0x0040) Structure.BookSheets[i].Kind = SheetKind::Macro;
      break;
    }
  }
  s.substream.noteTexts.clear();
  s.substream.lastObjectId = -1;
  s.substream.lastObjectIsNote = false;
  bool skip = s.substream.skipState;
  if (OnSheet) OnSheet(*this, caption, SheetIndex, skip);
  s.substream.skipState = skip;
  if (s.substream.skipState) {
    if (static_cast<int64_t>(SheetIndex) >= static_cast<int64_t>(SheetNames.size()) - 1) return true;
    s.input.Seek(SheetNames[static_cast<size_t>(SheetIndex) + 1].Offset);
    return false;
  }
  if (s.walkAtFirstSheet && SheetNames.size() > 1) {
    s.stoppedForWalk = true;
    return true;
  }
  return false;
}

void TMSExcel::HandleBundleHeader() {
  Impl& s = *impl_;
  const Record r{s.header.Id, s.data, s.header.Length};
  const uint32_t offset = r.U32(0);
  const uint8_t length = r.U8(4);
  r.Need(5, length);
  std::u16string name;
  AppendEightBitText(name, r.Data + 5, length);
  Version = evExcel4;
  ++SheetIndex;
  TXLSSheetEntry entry{name, static_cast<uint32_t>(offset + s.input.Position())};
  if (static_cast<size_t>(SheetIndex) >= SheetNames.size()) SheetNames.push_back(entry);
  else SheetNames[static_cast<size_t>(SheetIndex)] = entry;
  bool skip = false;
  if (OnSheet) OnSheet(*this, name, SheetIndex, skip);
}

bool TMSExcel::HasUnicodeBuild() const {
  return Version >= evExcel9 || BofBuild == 21 || BofBuild == 3321 || BofBuild == 3515 ||
         BofBuild == 5618;
}

void TMSExcel::HandleBoundSheet(const Record& r) {
  const uint32_t offset = r.U32(0);
  std::u16string name;
  if (HasUnicodeBuild()) {
    const uint8_t options = r.U8(7);
    size_t length = r.U8(6);
    if (options & 1) length *= 2;
    AppendRecordChars(r, 8, length, options, name);
  } else {
    name = ReadRecordText(r, 7, r.U8(6), !((r.U8(7) & 1) && Version >= evExcel8));
  }
  TXLSBookSheet tab;
  tab.Name = name;
  const uint8_t state = r.U8(4) & 3;
  tab.Visibility = state == 0 ? SheetVisibility::Visible
                   : state == 2 ? SheetVisibility::VeryHidden
                                : SheetVisibility::Hidden;
  switch (r.U8(5)) {
    case 1: tab.Kind = SheetKind::Macro; break;
    case 2: tab.Kind = SheetKind::Chart; break;
    case 6: tab.Kind = SheetKind::Module; break;
    default: break;
  }
  SheetNames.push_back(TXLSSheetEntry{std::move(name), offset});
  // The tab list keeps step with the sheet list; the sheet index is set
  // when the sheet's substream is met.
  Structure.BookSheets.resize(SheetNames.size() - 1);
  Structure.BookSheets.push_back(std::move(tab));
}

void TMSExcel::HandleExcel9File(const Record&) { Version = evExcel9; }

namespace {
// 8-bit text in a workbook whose code page is UTF-16 is compressed UTF-16:
// each byte is the low byte of its character.
const char16_t* Latin1Table() {
  static const struct Table {
    char16_t units[256];
    Table() {
      for (int b = 0; b < 256; ++b) units[b] = static_cast<char16_t>(b);
    }
  } table;
  return table.units;
}
}  // namespace

void TMSExcel::HandleCodePage(const Record& r) {
  CodePage = r.U16(0);
  impl_->eightBitTable = CodePage == kCodePageUtf16 ? Latin1Table() : SingleByteCodePage(CodePage);
}

void TMSExcel::HandleDateMode(const Record& r) { DateOffset = r.U16(0) == 1 ? 1462 : 0; }

void TMSExcel::AppendEightBitText(std::u16string& out, const uint8_t* bytes, size_t count) const {
  if (const char16_t* table = impl_->eightBitTable) {
    const size_t base = out.size();
    out.resize(base + count);
    for (size_t i = 0; i < count; ++i) out[base + i] = table[bytes[i]];
  } else {
    AppendCodePageText(out, CodePage, bytes, count);
  }
}

// ---- text of records -------------------------------------------------------

std::u16string TMSExcel::ReadRecordText(const Record& r, size_t position, size_t count,
                                        bool eightBit) const {
  std::u16string text;
  if (count == 0) return text;
  if (eightBit || Version < evExcel8) {
    if (position < r.Length && r.Data[position] == 0) ++position;
    r.Need(position, count);
    AppendEightBitText(text, r.Data + position, count);
  } else {
    // 16-bit characters stay as they are: the code page could not hold most.
    r.Need(position + 1, count * 2);
    text.resize(count);
    LoadUtf16(r.Data + position + 1, count, text.data());
  }
  return text;
}

void TMSExcel::AppendRecordChars(const Record& r, size_t position, size_t byteCount,
                                 uint8_t options, std::u16string& out) {
  if (byteCount == 0) return;
  if (options & 1) {
    const size_t count = byteCount / 2;
    r.Need(position, count * 2);
    const size_t base = out.size();
    out.resize(base + count);
    LoadUtf16(r.Data + position, count, out.data() + base);
  } else {
    r.Need(position, byteCount);
    const uint8_t* p = r.Data + position;
    const size_t base = out.size();
    out.resize(base + byteCount);
    for (size_t i = 0; i < byteCount; ++i) out[base + i] = p[i];
  }
}

}  // namespace tabulon
