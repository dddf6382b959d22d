// The package: how a file or stream becomes a zip archive, encrypted
// packages, and the order in which the parts are read.
#include "readers/package/PackageReader.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "codecs/ZipReader.h"
#include "readers/package/PartWindow.h"
#include "platform/CompoundFile.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "codecs/XmlScanner.h"

namespace tabulon {

using namespace package;

namespace package {
namespace {
// The two numbers change together: an open on another thread sees the old
// pair or the new one, never half of each.
std::mutex inflationLock;
InflationLimit inflationLimit;
}  // namespace

InflationLimit CurrentInflationLimit() {
  std::lock_guard<std::mutex> hold(inflationLock);
  return inflationLimit;
}

void SetInflationLimit(const InflationLimit& limit) {
  std::lock_guard<std::mutex> hold(inflationLock);
  inflationLimit = limit;
}

uint64_t InflationLimitFor(uint64_t packageSize) {
  const InflationLimit limit = CurrentInflationLimit();
  const uint64_t room = UINT64_MAX - limit.baseBytes;
  if (limit.timesPackageSize != 0 && packageSize > room / limit.timesPackageSize) return UINT64_MAX;
  return limit.baseBytes + packageSize * limit.timesPackageSize;
}

}  // namespace package

TPackageReader::TPackageReader() = default;
TPackageReader::~TPackageReader() = default;

void TPackageReader::PrepareLoad() {
  TCustomMSExcel::PrepareLoad();
  zip_.reset();
  sheetMembers_.clear();
  sheetParts_.clear();
  Encrypted = false;
  DateOffset = 0;
  CurrentSheet = 0;
  AddBuiltInFormats();
  // The package format's own built-in text for 8 lacks the opening parenthesis.
  AddFormatString(8, u"$#,##0.00_);[Red]($#,##0.00)");
}

void TPackageReader::LoadFromFile(const std::u16string& fileName) {
  TSpreadSheetFile::LoadFromFile(fileName);
  const std::string path = FileSystemName(fileName);
  file_.reset();
  auto stream = std::make_unique<TFileStream>(path);
  if (IsCompoundFile(path)) {
    ReadCompoundDocument(*stream);
    return;
  }
  if (!SheetsOnDemand) {
    ParseStream(*stream);
    return;
  }
  file_ = std::move(stream);
  ParseStream(*file_);
  if (!zip_) file_.reset();
}

void TPackageReader::LoadFromStream(TStream& stream) {
  file_.reset();
  PrepareLoad();
  const uint64_t start = stream.Position();
  uint8_t head[8] = {};
  size_t got = stream.Read(head, sizeof head);
  stream.Seek(static_cast<int64_t>(start), SeekOrigin::Begin);
  // The signature alone: eight bytes are too few for the header test, and a
  // damaged compound document should fail as one, not as a zip.
  static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (got == sizeof head && std::equal(head, head + sizeof head, kSignature)) {
    ReadCompoundDocument(stream);
    return;
  }
  ParseStream(stream);
}

void TPackageReader::ReadCompoundDocument(TStream& stream) {
  std::unique_ptr<TStorage> storage = TStorage::OpenMemory(stream.ReadRemaining());
  if (storage->HasStream(u"EncryptionInfo")) {
    Encrypted = true;
    TMemoryStream package(DecryptPackage(*storage));
    storage.reset();
    std::string scheme = std::move(EncryptionScheme);
    ParseStream(package);  // prepares the load afresh, which forgets the encryption
    Encrypted = true;
    EncryptionScheme = std::move(scheme);
    return;
  }
  if (!storage->HasStream(u"Package")) throw EQZIFileFormatException();
  std::unique_ptr<TStream> package = storage->OpenStream(u"Package");
  ParseStream(*package);
}

// The zip package inside an encrypted compound document, decrypted into
// memory with the first password that opens it.
std::vector<uint8_t> TPackageReader::DecryptPackage(const TStorage& storage) {
  std::vector<uint8_t> info;
  {
    std::unique_ptr<TStream> stream = storage.OpenStream(u"EncryptionInfo");
    // A description is a few kilobytes; a huge one is no description.
    if (stream->Size() > (1u << 20))
      RefuseEncryption(DecryptionResult::Damaged("EncryptionInfo stream is too large"));
    info = stream->ReadRemaining();
  }
  TPackageDecryptor decryptor(info);
  EncryptionScheme = decryptor.SchemeName();
  DecryptionResult result = decryptor.State();
  if (result.Ok()) result = RequestPassword([&](std::string_view password) { return decryptor.Verify(password); });
  std::vector<uint8_t> zip;
  if (result.Ok()) {
    if (!storage.HasStream(u"EncryptedPackage")) {
      result = DecryptionResult::Damaged("EncryptedPackage stream missing");
    } else {
      std::unique_ptr<TStream> package = storage.OpenStream(u"EncryptedPackage");
      result = decryptor.Decrypt(*package, zip);
    }
  }
  if (!result.Ok()) RefuseEncryption(result);
  return zip;
}

void TPackageReader::ParseStream(TStream& stream) {
  TSpreadSheetFile::ParseStream(stream);
  const uint64_t size = stream.Size() > stream.Position() ? stream.Size() - stream.Position() : 0;
  zip_ = std::make_unique<TZipArchive>();
  // Only the file this reader keeps may be read from later.
  zip_->LoadFromStream(stream, file_ != nullptr && &stream == file_.get());
  zip_->SetInflationLimit(InflationLimitFor(size));
  // Not a zip at all: nothing of a workbook can come out of it.
  if (zip_->Files.Count() == 0) throw EQZIFileFormatException();
  packageSize_ = size;
  ReadPackage(*zip_, size);
  // Kept while a sheet is left to read, and for reading sheets again
  // (ReadSheetCells); a workbook read whole lets it go.
  if (!SheetsOnDemand) zip_.reset();
}

void TPackageReader::ReadPackage(const TZipArchive& zip, uint64_t packageSize) {
  Sheets.BudgetForInput(packageSize);
  const std::vector<Relationship> packageRelationships = ReadRelationships(zip, "");
  if (HasParseItem(ipiSummaryInformation)) {
    ReadDocumentProperties(zip, PartOfType(zip, packageRelationships, "extended-properties", "docProps/app.xml"));
    ReadDocumentProperties(zip, PartOfType(zip, packageRelationships, "core-properties", "docProps/core.xml"));
  }
  const std::string extension(PartExtension());
  PartMap parts;
  parts.workbook = MainPart(zip, packageRelationships, "xl/workbook" + extension);
  {
    const std::string_view other = extension == ".xml" ? ".bin" : ".xml";
    const std::string_view main = parts.workbook;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    if (main.size() >= other.size() &&
        std::equal(other.begin(), other.end(), main.end() - static_cast<std::ptrdiff_t>(other.size()),
                   [&](char a, char b) { return a == lower(b); }))
      throw EOtherPackageKind();
  }
  if (!HasParseItem(ipiText)) return;

  {
    const std::vector<Relationship> relationships = ReadRelationships(zip, parts.workbook);
    std::string dir = parts.workbook.substr(0, parts.workbook.rfind('/') + 1);
    parts.sharedStrings = PartOfType(zip, relationships, "sharedStrings", dir + "sharedStrings" + extension);
    parts.styles = PartOfType(zip, relationships, "styles", dir + "styles" + extension);
    ReadWorkbookPart(zip, relationships, parts);
  }
  if (SheetNames.empty()) ReadSheetListFromAppProperties(zip);
  if (SheetNames.empty())
    for (char16_t n = u'1'; n <= u'3'; ++n) SheetNames.push_back({std::u16string(u"Sheet") + n, 0});
  parts.sheets.resize(SheetNames.size());

  ReadSharedStringsPart(zip, parts.sharedStrings);
  ReadStylesPart(zip, parts.styles);
  // A part that several sheets name is read for the first of them only:
  // reading it again for each would let a few kilobytes of relationships
  // cost minutes; the others stay empty, counted as damage. Which sheet is
  // first is settled here, in sheet order, whatever order they are asked in.
  // Each sheet part is charged to the inflation limit here too, so that a
  // part too large still fails the open; it is read at first use.
  std::unordered_set<int32_t> sheetPartsRead;
  sheetMembers_.assign(parts.sheets.size(), -1);
  sheetParts_.assign(parts.sheets.size(), std::string());
  for (size_t i = 0; i < parts.sheets.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    bool skip = false;
    if (OnSheet) OnSheet(*this, SheetNames[i].Name, index, skip);
    if (skip) continue;
    CurrentSheet = index;
    std::string part = parts.sheets[i];
    if (part.empty()) part = "xl/worksheets/sheet" + std::to_string(i + 1) + extension;
    int32_t member = zip.IndexOf(part);
    if (member < 0) continue;  // a sheet without its part stays empty
    if (!sheetPartsRead.insert(member).second) {
      ++DamagedRecords;
      continue;
    }
    zip.ChargeAhead(member);
    ReadSheetGlobals(zip, part);
    sheetMembers_[i] = member;
    sheetParts_[i] = std::move(part);
    LeaveSheetForLater(index);
  }
  if (!SheetsOnDemand) ReadSheetsLeftForLater();
  Structure.Finish();
  if (HasParseItem(ipiVBA)) ReadMacroProjectPart(zip, parts.workbook);
}

void TPackageReader::ReadSheetFromSource(int32_t sheet) {
  if (!zip_ || sheet < 0 || static_cast<size_t>(sheet) >= sheetMembers_.size()) return;
  const int32_t member = sheetMembers_[static_cast<size_t>(sheet)];
  if (member < 0) return;
  // A sheet read while another is being read (nothing does today) must not
  // leave the other's number behind.
  const int32_t outer = CurrentSheet;
  CurrentSheet = sheet;
  struct RestoreSheet {
    int32_t& current;
    int32_t outer;
    ~RestoreSheet() { current = outer; }
  } restore{CurrentSheet, outer};
  ReadSheetPart(*zip_, member, sheetParts_[static_cast<size_t>(sheet)]);
}

bool TPackageReader::CanReadSheetsApart(int32_t sheets) const {
  // The charges of what a sheet's reading extracts besides its part (its
  // relationships, comments) are counted by each reader on its own: side
  // by side only when no count could reach the limit, read in any order.
  return zip_ != nullptr && EventsAreTheStores() &&
         zip_->RoomForEveryMember(4 * static_cast<uint64_t>(sheets) + 4);
}

std::unique_ptr<TCustomMSExcel> TPackageReader::NewSheetReader(int32_t readers) const {
  if (!zip_) return nullptr;
  std::unique_ptr<TPackageReader> reader = NewReaderOfSameKind();
  // The settings that shape what a sheet's reading stores; document
  // properties and the macro project are no part of a sheet.
  reader->ParseItems = ParseItems & static_cast<TQZIParseItems>(~(ParseItemBit(ipiVBA) | ParseItemBit(ipiSummaryInformation)));
  reader->LoadNULLs = LoadNULLs;
  reader->Range = Range;
  reader->LoadRowStatutes = LoadRowStatutes;
  reader->NameKind = NameKind;
  reader->FileName = FileName;
  reader->WideFileName = WideFileName;
  reader->SheetsOnDemand = true;
  reader->PrepareLoad();
  reader->zip_ = zip_->ShareView();
  reader->packageSize_ = packageSize_;
  reader->ReadPackage(*reader->zip_, packageSize_);
  reader->Sheets.ReserveBudget = Sheets.ReserveBudget / std::max(readers, 1);
  return reader;
}

void TPackageReader::ReadSheetListFromAppProperties(const TZipArchive& zip) {
  bool inTitles = false;
  const int32_t member = zip.IndexOf("docProps/app.xml");
  if (member < 0) return;
  const uint64_t limit = WorkbookItemLimit(zip.Files[static_cast<size_t>(member)].CompressedSize);
  ScanPartTags(zip, "docProps/app.xml", [&](XmlScanner& scanner, const XmlTag& tag) {
    std::string_view local = tag.local;
    if (local == "TitlesOfParts") {
      inTitles = !tag.end && !tag.selfClosing;
    } else if (inTitles && local == "lpstr" && !tag.end && !tag.selfClosing && SheetNames.size() < limit) {
      if (!scanner.HasElementText(tag)) return false;
      std::u16string name;
      scanner.AppendElementText(name);
      SheetNames.push_back({std::move(name), 0});
    }
    return true;
  });
}

void TPackageReader::ReadMacroProjectPart(const TZipArchive& zip, const std::string& workbookPart) {
  const std::vector<Relationship> relationships = ReadRelationships(zip, workbookPart);
  std::string dir = workbookPart.substr(0, workbookPart.rfind('/') + 1);
  const int32_t member = zip.IndexOf(PartOfType(zip, relationships, "vbaProject", dir + "vbaProject.bin"));
  if (member < 0) return;
  // Inflated straight into the storage's own buffer: one copy of the part.
  zip.CheckExtractable(member);
  std::vector<uint8_t> bytes(static_cast<size_t>(zip.Files[static_cast<size_t>(member)].UncompressedSize));
  zip.ExtractToBuffer(member, reinterpret_cast<char*>(bytes.data()), bytes.size());
  if (bytes.empty()) return;
  std::unique_ptr<TStorage> storage = TStorage::OpenMemory(std::move(bytes));
  ReadMacroProject(*storage, VBAItems, ProjectText, MacroText);
}

}  // namespace tabulon
