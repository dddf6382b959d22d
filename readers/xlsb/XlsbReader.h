// The binary workbook reader (.xlsb, .xltb, .xlab): zip packages whose
// workbook, shared strings, styles and sheet parts are record streams
// (XlsbRecords.h), on the package layer of readers/package/. Its parts live
// in readers/xlsb/: the workbook part, strings, styles, sheets, formulas
// and defined names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Stream.h"
#include "readers/package/PackageReader.h"
#include "readers/xlsb/XlsbRecords.h"

namespace tabulon {

// Reads each part's records in turn. Damage confined to a style, format,
// font or name record costs that entry (counted in DamagedRecords); cells
// outside the grid and shared-string indexes outside the table are dropped
// or empty and counted; any other damage goes to OnErrorProcess and ends
// the load unless the handler clears Abort.
class TXlsbReader : public TPackageReader {
 public:
  TXlsbReader();
  ~TXlsbReader() override;

  int32_t CurrentRow = 0;

  void PrepareLoad() override;
  std::unique_ptr<TPackageReader> NewReaderOfSameKind() const override { return std::make_unique<TXlsbReader>(); }
  // External names: a name of this workbook, or one an add-in link lists.
  std::u16string ExternalName(int externIndex, int nameIndex) const override;
  // Table names and column captions, for the list token of formulas.
  const TTableInfo* FindTable(uint32_t tableId) const override;

 protected:
  std::string_view PartExtension() const override { return ".bin"; }
  void ReadWorkbookPart(const TZipArchive& zip, const std::vector<package::Relationship>& relationships,
                        package::PartMap& parts) override;
  void ReadSharedStringsPart(const TZipArchive& zip, const std::string& part) override;
  void ReadStylesPart(const TZipArchive& zip, const std::string& part) override;
  // A sheet part is read as it is inflated, through a window: sheets are
  // the large parts, and no copy of one is held whole.
  void ReadSheetPart(const TZipArchive& zip, int32_t memberIndex, const std::string& part) override;
  // The sheet's table parts: formulas of any sheet name their tables.
  void ReadSheetGlobals(const TZipArchive& zip, const std::string& part) override {
    ReadTableParts(zip, part);
  }

 private:
  enum class PartKind { Workbook, SharedStrings, Styles, Sheet, Table };
  // The parts a record of the table may appear in.
  enum class RecordPart { Sheet, Workbook, Table, AnyPart };
  class PartWindow;

  // XlsbRecords.cpp: the record loop and the dispatch over the table.
  void ReadPart(const std::string& bytes, PartKind kind);
  // The same from a stream of `size` bytes, read into a window that grows
  // only for a record larger than itself.
  void ReadPart(TStream& stream, uint64_t size, PartKind kind);
  void ReadStreamedPart(const TZipArchive& zip, const std::string& part, PartKind kind);
  void ReadRecords(PartWindow& window);
  void Dispatch(const xlsb::RecordHeader& header, ByteView data);
  bool InPart(RecordPart part) const {
    switch (part) {
      case RecordPart::Sheet: return kind_ == PartKind::Sheet;
      case RecordPart::Workbook: return kind_ == PartKind::Workbook;
      case RecordPart::Table: return kind_ == PartKind::Table;
      default: return true;
    }
  }
  // A record too short for its fields: whether the load goes on without it.
  bool SkipDamaged(uint32_t type);
  void ReportShortRecord(uint32_t type);
  // What the damage costs, by the table's last column; true when the load
  // goes on. A style table entry that cannot be read still takes its place,
  // so that later entries keep their numbers.
  bool DamageCostsLoad() { return false; }
  bool DamageCostsRecord() { return true; }
  bool DamageCostsFont();
  bool DamageCostsFill();
  bool DamageCostsCellFormat();

  // Handlers, one per record family; every record of the table names one.
  // XlsbWorkbook.cpp
  void HandleSheetEntry(uint32_t type, ByteView data);
  void HandleWorkbookProperties(uint32_t type, ByteView data);
  // XlsbStrings.cpp
  void HandleSharedString(uint32_t type, ByteView data);
  // XlsbNames.cpp
  void HandleName(uint32_t type, ByteView data);
  // XlsbStyles.cpp
  void HandleFont(uint32_t type, ByteView data);
  void HandleFormat(uint32_t type, ByteView data);
  void HandleFill(uint32_t type, ByteView data);
  void HandleCellFormat(uint32_t type, ByteView data);
  void HandleCellFormatsBegin(uint32_t type, ByteView data);
  void HandleCellFormatsEnd(uint32_t type, ByteView data);
  void FinishStyles();
  // XlsbFormulas.cpp
  // The formula after a formula cell's value, at `formula` in its record.
  void HandleCellFormula(int32_t row, int32_t column, ByteView formula);
  void HandleSharedFormula(uint32_t type, ByteView data);
  void HandleArrayFormula(uint32_t type, ByteView data);
  void ReadGroupFormula(ByteView data, bool array);
  void HandleSupportingBook(uint32_t type, ByteView data);
  void HandlePlaceholderName(uint32_t type, ByteView data);
  void HandleExternSheet(uint32_t type, ByteView data);
  // XlsbSheet.cpp
  void HandleSheetBegin(uint32_t type, ByteView data);
  void HandleSheetEnd(uint32_t type, ByteView data);
  void HandleRow(uint32_t type, ByteView data);
  void HandleCell(uint32_t type, ByteView data);
  void HandleDimensions(uint32_t type, ByteView data);
  void HandleColumnInfo(uint32_t type, ByteView data);
  void HandleSheetFormat(uint32_t type, ByteView data);
  void FinishSheet();
  // XlsbTables.cpp: the table parts of a sheet, whose names and columns
  // structured references in formulas use.
  void ReadTableParts(const TZipArchive& zip, const std::string& sheetPart);
  void HandleListBegin(uint32_t type, ByteView data);
  void HandleListColumnBegin(uint32_t type, ByteView data);
  // XlsbStructure.cpp: merged ranges, links, panes, the sheet's comments
  // part and the kinds of the tabs.
  void HandleMergeCell(uint32_t type, ByteView data);
  void HandleHyperlink(uint32_t type, ByteView data);
  void HandlePane(uint32_t type, ByteView data);
  void ReadCommentsPart(const std::string& bytes);
  void SetTabKinds(const std::vector<package::Relationship>& relationships);
  // Links of the sheet being read whose target is a relationship.
  std::vector<std::pair<size_t, std::string>> pendingLinks_;

  // Of the workbook: relationship ids of the sheets, one per SheetNames
  // entry (empty: none given), while the workbook part is read; the
  // supporting links in file order: whether the link is this workbook, and
  // the names it lists.
  std::vector<std::string> sheetIds_;
  struct SupportingBook {
    bool self = false;
    std::vector<std::u16string> names;
  };
  std::vector<SupportingBook> supportingBooks_;
  // The theme's colour scheme, for the styles' theme colours.
  std::vector<int32_t> themeColours_;
  // The tables of every sheet read so far, by the id formulas refer to them
  // by (the first table of an id holds it).
  std::map<uint32_t, TTableInfo> tables_;

  // Of the part being read; each part starts afresh.
  PartKind kind_ = PartKind::Workbook;
  // Records the part may hold beyond its sheet data: what its stored size
  // can honestly hold (set by ReadStreamedPart; unlimited otherwise).
  uint64_t recordLimit_ = UINT64_MAX;
  // Characters the shared strings may still keep (HonestTextLimit).
  uint64_t textLeft_ = UINT64_MAX;
  struct PendingFill {
    bool solid = false;
    xlsb::Colour colour;
  };
  struct PendingFormat {
    TXLSFormat style;
    int32_t fill = -1;
  };
  struct GroupFormula {
    std::vector<uint8_t> tokens, extra;
    bool relative = false;  // shared: decoded from the asking cell
  };
  struct PartState {
    bool inCellFormats = false;
    TTableInfo* table = nullptr;  // the table whose part this is, once its begin record is read
    bool rowValid = true;
    int32_t lastColumn = -1;  // the previous cell's column, for the compact cells
    bool anyCell = false;
    bool sheetFinished = false;
    int64_t widthsFired = 0;
    std::vector<xlsb::Colour> fontColours;
    std::u16string text;  // a cell's or shared string's text on its way to the store
    SharedWideText blankText;  // the one text blank shared strings share
    std::vector<PendingFill> fills;
    std::vector<PendingFormat> formats;
    // The formula entry of the previous record when that was the first
    // cell of a shared or array formula, whose own record comes next; else
    // -1. master is that of the record being handled.
    ptrdiff_t pendingMaster = -1;
    ptrdiff_t master = -1;
    // Shared and array formulas of this sheet by their first cell.
    std::map<std::pair<int32_t, int32_t>, GroupFormula> groupFormulas;
    size_t groupCopyBudget = 0;  // bytes of shared formulas still to copy into cells
  };
  PartState part_;
};

}  // namespace tabulon
