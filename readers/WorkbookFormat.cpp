#include "readers/WorkbookFormat.h"

#include <cstring>

#include "codecs/ZipReader.h"
#include "platform/CompoundFile.h"
#include "platform/Exceptions.h"
#include "readers/biff/BiffReader.h"
#include "readers/openxml/OpenXmlReader.h"
#include "readers/package/PackageParts.h"
#include "readers/xlsb/XlsbReader.h"

namespace tabulon {

namespace {

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

// The binary-parts extensions; every other name leans to XML parts.
bool NameSaysBinaryParts(std::string_view name) {
  return EndsWithNoCase(name, ".xlsb") || EndsWithNoCase(name, ".xltb") || EndsWithNoCase(name, ".xlab");
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A BIFF2 to BIFF5 record file starts with its BOF: identifier 0x0009,
// 0x0209, 0x0409 or 0x0809 and a length that fits a BOF.
bool IsPlainBiff(const uint8_t* head, size_t got) {
  if (got < 4 || head[0] != 0x09) return false;
  if (head[1] != 0x00 && head[1] != 0x02 && head[1] != 0x04 && head[1] != 0x08) return false;
  const uint16_t length = static_cast<uint16_t>(head[2] | (head[3] << 8));
  return length >= 4 && length <= 32;
}

// A workbook stream wins over the streams of a package, whatever their
// order in the storage.
WorkbookFormat CompoundFormat(const TStorage& storage) {
  bool encrypted = false, package = false;
  for (const StorageElement& element : storage.EnumElements()) {
    if (element.type != StorageElementType::Stream) continue;
    if (EqualsNoCase(element.name, u"Workbook") || EqualsNoCase(element.name, u"Book")) return WorkbookFormat::Biff;
    encrypted |= element.name == u"EncryptionInfo";
    package |= element.name == u"Package";
  }
  if (encrypted) return WorkbookFormat::EncryptedPackage;
  return package ? WorkbookFormat::OpenXml : WorkbookFormat::NotWorkbook;
}

WorkbookFormat PackageFormat(const TZipArchive& zip, std::string_view nameForTies) {
  const std::vector<package::Relationship> relationships = package::ReadRelationships(zip, "");
  const std::string main = package::MainPart(zip, relationships, "");
  if (!main.empty()) return EndsWithNoCase(main, ".bin") ? WorkbookFormat::Xlsb : WorkbookFormat::OpenXml;
  const bool xml = zip.IndexOf("xl/workbook.xml") >= 0, binary = zip.IndexOf("xl/workbook.bin") >= 0;
  if (xml && binary) return NameSaysBinaryParts(nameForTies) ? WorkbookFormat::Xlsb : WorkbookFormat::OpenXml;
  if (binary) return WorkbookFormat::Xlsb;
  if (xml) return WorkbookFormat::OpenXml;
  return WorkbookFormat::NotWorkbook;
}

}  // namespace

WorkbookFormat DetectWorkbookFormat(const WorkbookSource& source, std::string_view nameForTies) {
  std::unique_ptr<TStream> stream;
  if (source.InMemory()) stream = std::make_unique<TMemoryStream>(source.data, source.size);
  else stream = std::make_unique<TFileStream>(source.path);
  uint8_t head[8] = {};
  const size_t got = stream->Read(head, sizeof head);
  stream->Seek(0, SeekOrigin::Begin);

  if (got == sizeof head && std::memcmp(head, kCompoundSignature, sizeof head) == 0) {
    try {
      std::unique_ptr<TStorage> storage = source.InMemory() ? TStorage::OpenMemory(source.data, source.size)
                                                            : TStorage::OpenFile(source.path);
      return CompoundFormat(*storage);
    } catch (const EOleError&) {
      return WorkbookFormat::Biff;  // the binary reader names the damage
    }
  }
  if (IsPlainBiff(head, got)) return WorkbookFormat::Biff;

  TZipArchive zip;
  try {
    // Only the few parts that tell the format are read, from the stream,
    // which outlives the archive here.
    zip.LoadFromStream(*stream, true);
  } catch (const std::exception&) {
    // A zip whose directory is damaged: its reader says how.
    if (got >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0)
      return NameSaysBinaryParts(nameForTies) ? WorkbookFormat::Xlsb : WorkbookFormat::OpenXml;
    return WorkbookFormat::NotWorkbook;
  }
  if (zip.Files.Count() == 0) return WorkbookFormat::NotWorkbook;
  return PackageFormat(zip, nameForTies);
}

std::unique_ptr<TCustomMSExcel> NewReaderForFormat(WorkbookFormat format, std::string_view nameForTies) {
  switch (format) {
    case WorkbookFormat::Biff: return std::make_unique<TMSExcel>();
    case WorkbookFormat::OpenXml: return std::make_unique<TMSExcelX>();
    case WorkbookFormat::Xlsb: return std::make_unique<TXlsbReader>();
    case WorkbookFormat::EncryptedPackage:
      // Either package reader recognises the encryption; the name says
      // which format is probably inside.
      if (NameSaysBinaryParts(nameForTies)) return std::make_unique<TXlsbReader>();
      return std::make_unique<TMSExcelX>();
    case WorkbookFormat::NotWorkbook: break;
  }
  throw EQZIFileFormatException(kNotWorkbookMessage);
}

std::unique_ptr<TCustomMSExcel> ChooseReader(const WorkbookSource& source, std::string_view nameForTies) {
  return NewReaderForFormat(DetectWorkbookFormat(source, nameForTies), nameForTies);
}

}  // namespace tabulon
