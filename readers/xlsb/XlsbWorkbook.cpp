// The workbook part of binary workbooks (the sheet list and the date
// system) and the parts of an .xlsb package in the order the package layer
// reads them.
#include "readers/xlsb/XlsbReader.h"

#include "codecs/ZipReader.h"
#include "readers/package/ThemeColours.h"
#include "readers/package/PartWindow.h"

namespace tabulon {

using namespace xlsb;
using namespace package;

TXlsbReader::TXlsbReader() { Version = evExcel12Bin; }
TXlsbReader::~TXlsbReader() = default;

void TXlsbReader::PrepareLoad() {
  TPackageReader::PrepareLoad();
  CurrentRow = 0;
  supportingBooks_.clear();
  themeColours_.clear();
  tables_.clear();
}

// The binary workbook part names its sheets by relationship id as the XML
// one does; a sheet without an id falls back to the default part name.
void TXlsbReader::ReadWorkbookPart(const TZipArchive& zip, const std::vector<Relationship>& relationships,
                                   PartMap& parts) {
  sheetIds_.clear();
  ReadStreamedPart(zip, parts.workbook, PartKind::Workbook);
  parts.sheets.assign(SheetNames.size(), std::string());
  const RelationshipIds ids(relationships);
  for (size_t i = 0; i < SheetNames.size() && i < sheetIds_.size(); ++i) {
    const Relationship* r = sheetIds_[i].empty() ? nullptr : ids.Find(sheetIds_[i]);
    // As in the XML workbook part: a relationship that names no part of the
    // package leaves its sheet empty rather than taking another sheet's part.
    if (r) parts.sheets[i] = r->part.empty() ? std::string("\x01") : r->part;
  }
  SetTabKinds(relationships);
  sheetIds_.clear();
  themeColours_ = ReadThemeColours(zip.ExtractByName(ThemePart(zip, relationships, parts.workbook)));
}

void TXlsbReader::ReadSharedStringsPart(const TZipArchive& zip, const std::string& part) {
  ReadStreamedPart(zip, part, PartKind::SharedStrings);
}

void TXlsbReader::ReadStylesPart(const TZipArchive& zip, const std::string& part) {
  ReadStreamedPart(zip, part, PartKind::Styles);
}

// Every part through a window: what a part inflates to costs the window,
// not the part. A missing part reads as empty.
void TXlsbReader::ReadStreamedPart(const TZipArchive& zip, const std::string& part, PartKind kind) {
  const int32_t member = zip.IndexOf(part);
  if (member < 0) {
    ReadPart(std::string(), kind);
    return;
  }
  uint64_t size = 0;
  std::unique_ptr<TStream> stream = zip.OpenMemberStream(member, size);
  // Every record of these parts makes at most one item (a sheet, a name, a
  // string, a font, a cell format).
  const uint64_t stored = zip.Files[static_cast<size_t>(member)].CompressedSize;
  recordLimit_ = kind == PartKind::Workbook ? WorkbookItemLimit(stored)
                 : kind == PartKind::Styles ? StyleItemLimit(stored) + 1024
                                            : HonestItemLimit(stored);
  textLeft_ = kind == PartKind::SharedStrings ? HonestTextLimit(stored) : UINT64_MAX;
  ReadPart(*stream, size, kind);
  recordLimit_ = textLeft_ = UINT64_MAX;
}

void TXlsbReader::ReadSheetPart(const TZipArchive& zip, int32_t memberIndex, const std::string& part) {
  uint64_t size = 0;
  std::unique_ptr<TStream> stream = zip.OpenMemberStream(memberIndex, size);
  pendingLinks_.clear();
  ReadPart(*stream, size, PartKind::Sheet);
  // The targets of links and the comments are parts the sheet's
  // relationships name.
  const std::vector<Relationship> relationships = ReadRelationships(zip, part);
  if (TXLSSheetLayout* layout = Structure.LayoutFor(CurrentSheet))
    for (const auto& [index, id] : pendingLinks_) {
      const Relationship* r = FindById(relationships, id);
      if (r && index < layout->Hyperlinks.size() && !r->externalTarget.empty())
        layout->Hyperlinks[index].Target = r->externalTarget;
    }
  pendingLinks_.clear();
  for (const Relationship& r : relationships)
    if (r.type == "comments" && !r.part.empty()) ReadCommentsPart(zip.ExtractByName(r.part));
}

// The sheet's state and tab id, its relationship id (a null string is a
// count of 0xFFFFFFFF) and its name.
void TXlsbReader::HandleSheetEntry(uint32_t, ByteView data) {
  ByteReader in(data);
  in.Skip(8);
  std::u16string id;
  if (data.U32(8) == 0xFFFFFFFFu) in.Skip(4);
  else id = ReadWideString(in);
  std::u16string name = ReadWideString(in);
  TXLSBookSheet tab;
  tab.Name = name;
  tab.Sheet = static_cast<int32_t>(SheetNames.size());
  const uint32_t state = data.U32(0);
  if (state == 1) tab.Visibility = SheetVisibility::Hidden;
  else if (state == 2) tab.Visibility = SheetVisibility::VeryHidden;
  SheetNames.push_back({std::move(name), 0});
  Structure.BookSheets.resize(SheetNames.size() - 1);
  Structure.BookSheets.push_back(std::move(tab));
  std::string ascii;
  for (char16_t c : id) ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  sheetIds_.resize(SheetNames.size() - 1);
  sheetIds_.push_back(std::move(ascii));
}

void TXlsbReader::HandleWorkbookProperties(uint32_t, ByteView data) {
  DateOffset = (data.U32(0) & 1) ? 1462 : 0;
}

}  // namespace tabulon
