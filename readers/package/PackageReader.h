// What both package readers share (.xlsx and .xlsb): a file or stream
// becomes a zip archive (a compound document holding an encrypted package
// is decrypted with the first password that opens it, one holding a
// "Package" stream is read as the zip inside),
// the parts are found through relationships and read in one order, and the
// package-level parts (document properties, the sheet list of the
// application properties, the macro project) are read the same way. Each
// format reads its own workbook, strings, styles and sheet parts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readers/Workbook.h"
#include "readers/package/PackageParts.h"

namespace tabulon {

class TStorage;
class TZipArchive;

namespace package {

// What the parts of one package may inflate to in all: a base plus a
// multiple of the package's own size, so that honest workbooks of any size
// open and a small bomb fails early with "part NAME inflates past the limit
// of N MB". Process-wide; 64 MB + 100 x the package by default.
struct InflationLimit {
  uint64_t baseBytes = uint64_t{64} << 20;
  uint32_t timesPackageSize = 100;
};
InflationLimit CurrentInflationLimit();
void SetInflationLimit(const InflationLimit& limit);
uint64_t InflationLimitFor(uint64_t packageSize);

}  // namespace package

class TPackageReader : public TCustomMSExcel {
 public:
  TPackageReader();
  ~TPackageReader() override;

  int32_t CurrentSheet = 0;

  int32_t MaxRowCount() const override { return 1048575; }
  int32_t MaxColumnCount() const override { return 16384; }
  bool IsEncrypted() const override { return Encrypted; }
  void PrepareLoad() override;
  void LoadFromFile(const std::u16string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  void ParseStream(TStream& stream) override;

 protected:
  // The parts of one format. Part names not found through relationships
  // default to the names writers use, with this extension (".xml", ".bin").
  virtual std::string_view PartExtension() const = 0;
  // The sheet list, date system and defined names; the sheet parts as the
  // list names them. The strings and styles parts are in parts already.
  virtual void ReadWorkbookPart(const TZipArchive& zip, const std::vector<package::Relationship>& relationships,
                                package::PartMap& parts) = 0;
  virtual void ReadSharedStringsPart(const TZipArchive& zip, const std::string& part) = 0;
  virtual void ReadStylesPart(const TZipArchive& zip, const std::string& part) = 0;
  // One sheet's part, the zip member memberIndex named part, as sheet
  // CurrentSheet.
  virtual void ReadSheetPart(const TZipArchive& zip, int32_t memberIndex, const std::string& part) = 0;
  // What of a sheet the globals depend on, read at open in sheet order
  // (the table parts of binary workbooks, which formulas name).
  virtual void ReadSheetGlobals(const TZipArchive&, const std::string&) {}

  // The archive stays with the reader (its members' stored bytes are in
  // memory, decrypted ones included), so that sheets are read at first use.
  bool CanReadSheetsFromSource() const override { return zip_ != nullptr; }
  void ReadSheetFromSource(int32_t sheet) override;
  // Readers for other threads: a reader of the same kind over a view of
  // the archive (TZipArchive::ShareView), the globals read again from it.
  std::unique_ptr<TCustomMSExcel> NewSheetReader(int32_t readers) const override;
  bool CanReadSheetsApart(int32_t sheets) const override;
  virtual std::unique_ptr<TPackageReader> NewReaderOfSameKind() const = 0;

 private:
  void ReadCompoundDocument(TStream& stream);
  std::vector<uint8_t> DecryptPackage(const TStorage& storage);
  void ReadPackage(const TZipArchive& zip, uint64_t packageSize);
  void ReadSheetListFromAppProperties(const TZipArchive& zip);
  void ReadMacroProjectPart(const TZipArchive& zip, const std::string& workbookPart);
  // The document-properties parts (PackageProperties.cpp).
  void ReadDocumentProperties(const TZipArchive& zip, const std::string& part);

  std::unique_ptr<TZipArchive> zip_;
  uint64_t packageSize_ = 0;  // the zip's bytes, for the inflation limit and the reserve budget
  // A file-opened package with sheets left for later: the file, kept open,
  // whose members' stored bytes are read as they are needed.
  std::unique_ptr<TStream> file_;
  // Per sheet: its part's member (-1: none, or a part an earlier sheet
  // reads) and name.
  std::vector<int32_t> sheetMembers_;
  std::vector<std::string> sheetParts_;
};

}  // namespace tabulon
