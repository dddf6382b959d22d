// Sheet parts of binary workbooks: rows with their heights, column widths,
// the cell records in their full and compact forms, formula results and the
// sheet's extent.
#include "readers/xlsb/XlsbReader.h"

namespace tabulon {

using namespace xlsb;

namespace {

constexpr uint8_t kAlignLeft = 0, kAlignRight = 1;

bool IsCompact(uint32_t type) { return type >= kShortBlank && type <= kShortSharedText; }

// Column-width entries one sheet may fire, as for XML sheets: every column a
// few times over, so overlapping ranges cannot make a small part costly.
constexpr int64_t kColumnWidthBudget = int64_t{16384} * 16;
// The widest column an XML sheet may state (65,535 characters), in the
// 1/256 character the events carry.
constexpr uint32_t kWidestColumn = 65535u * 256u;

}  // namespace

// Every row header states its row's height in twips, custom or not, as an
// XML row with a height attribute and a BIFF row record do; all are
// reported. A header too short for the height still sets the row.
void TXlsbReader::HandleRow(uint32_t, ByteView data) {
  const uint32_t row = data.U32(0);
  const uint32_t lastRow = RowsPastGrid ? uint32_t{INT32_MAX} - 1 : static_cast<uint32_t>(kLastRow);
  part_.rowValid = row <= lastRow;
  CurrentRow = part_.rowValid ? static_cast<int32_t>(row) : kLastRow;
  part_.lastColumn = -1;
  if (!part_.rowValid || data.size() < 10) {
    ++DamagedRecords;
    return;
  }
  if (OnRowHeight) OnRowHeight(*this, CurrentSheet, static_cast<int32_t>(row), data.U16(8));
  // Bit 12 of the flags after the height hides the row.
  if (data.size() >= 12 && (data.U16(10) & 0x1000))
    if (TXLSSheetLayout* layout = Structure.LayoutFor(CurrentSheet))
      TXLSSheetLayout::AddHidden(layout->HiddenRows, static_cast<int32_t>(row), static_cast<int32_t>(row));
}

// The sheet's default row height (twips), after the default column width.
void TXlsbReader::HandleSheetFormat(uint32_t, ByteView data) {
  const uint16_t height = data.U16(6);
  if (height > 0 && height < 8192 * 20) StoreDefaultRowHeight(CurrentSheet, height);
}

// A width for a range of columns, in 1/256 of a character as the events
// carry it. A range running past the last column is cut there.
void TXlsbReader::HandleColumnInfo(uint32_t, ByteView data) {
  const uint32_t first = data.U32(0), width = data.U32(8);
  uint32_t last = data.U32(4);
  if (first > last || first > static_cast<uint32_t>(kLastColumn) || width > kWidestColumn) {
    ++DamagedRecords;
    return;
  }
  if (last > static_cast<uint32_t>(kLastColumn)) {
    ++DamagedRecords;
    last = static_cast<uint32_t>(kLastColumn);
  }
  if (data.size() >= 18 && (data.U16(16) & 1))
    if (TXLSSheetLayout* layout = Structure.LayoutFor(CurrentSheet))
      TXLSSheetLayout::AddHidden(layout->HiddenColumns, static_cast<int32_t>(first), static_cast<int32_t>(last));
  if (!OnColumnWidth) return;
  for (uint32_t column = first; column <= last; ++column) {
    if (++part_.widthsFired > kColumnWidthBudget) {
      ++DamagedRecords;
      return;
    }
    OnColumnWidth(*this, CurrentSheet, static_cast<int32_t>(column), static_cast<int32_t>(width));
  }
}

void TXlsbReader::HandleCell(uint32_t type, ByteView data) {
  // The full head is the column, then the style index and a flags byte;
  // the compact cells leave the column out: they follow the previous cell.
  ByteReader in(data);
  int64_t column = IsCompact(type) ? int64_t{part_.lastColumn} + 1 : int64_t{in.U32()};
  const int32_t style = static_cast<int32_t>(in.U24());
  in.Skip(1);
  if (!part_.rowValid || column > kLastColumn) {
    ++DamagedRecords;
    return;
  }
  part_.lastColumn = static_cast<int32_t>(column);
  const int32_t row = CurrentRow;
  auto report = [&](const Variant& value, TQZICellType cellType) {
    ReportCellValue(CurrentSheet, row, part_.lastColumn, style, value,
                       cellType == ictDecimal ? kAlignRight : kAlignLeft, cellType);
    MaxRowSeen = std::max(MaxRowSeen, row);
    MaxColumnSeen = std::max(MaxColumnSeen, part_.lastColumn);
    part_.anyCell = true;
  };
  auto number = [&](double value) {
    TQZICellType cellType;
    const Variant v = NumberOfKind(value, StyleKindOf(style), cellType);
    report(v, cellType);
  };
  switch (type) {
    case kCellBlank:
    case kShortBlank:
      if (LoadNULLs) report(Variant(), ictEmpty);
      break;
    case kCellRk:
    case kShortRk: number(RkValue(in.U32())); break;
    case kCellReal:
    case kShortReal:
    case kFormulaNumber: number(in.F64()); break;
    case kCellError:
    case kShortError:
    case kFormulaError: report(Variant::FromAnsi(ErrorText(in.U8())), ictUnknown); break;
    case kCellBool:
    case kShortBool:
    case kFormulaBool: report(Variant::FromBool(in.U8() != 0), ictBoolean); break;
    case kCellText:
    case kShortText:
    case kFormulaText:
      ReadWideString(in, part_.text);
      report(Variant::FromWide(part_.text), ictString);
      break;
    case kCellRichText:
      // A flags byte (runs, phonetic text), the text, then the runs and
      // readings, which add nothing to the text.
      in.Skip(1);
      ReadWideString(in, part_.text);
      report(Variant::FromWide(part_.text), ictString);
      break;
    case kCellSharedText:
    case kShortSharedText: {
      const uint32_t index = in.U32();
      if (index >= SharedStrings.size()) {
        ++DamagedRecords;
        report(Variant::FromWide(std::u16string_view()), ictString);
      } else {
        report(Variant::FromShared(SharedStrings[index]), ictString);
      }
      break;
    }
    default: break;
  }
  if (type >= kFormulaText && type <= kFormulaError) HandleCellFormula(row, part_.lastColumn, data.From(in.Position()));
}

// The declared extent lets the store size the sheet once; an extent
// outside the grid or turned around is ignored, and so is one of a single
// cell, which is what an empty sheet declares: its cells, if any, give the
// extent at the sheet's end.
void TXlsbReader::HandleDimensions(uint32_t, ByteView data) {
  const uint32_t firstRow = data.U32(0), lastRow = data.U32(4);
  const uint32_t firstColumn = data.U32(8), lastColumn = data.U32(12);
  if (lastRow < firstRow || lastColumn < firstColumn || lastRow > static_cast<uint32_t>(kLastRow) ||
      lastColumn > static_cast<uint32_t>(kLastColumn) || (lastRow == firstRow && lastColumn == firstColumn))
    return;
  DimensionsSeen = true;
  DimLastRow = static_cast<int32_t>(lastRow) + 1;
  DimLastColumn = static_cast<int32_t>(lastColumn) + 1;
  if (OnDimensions)
    OnDimensions(*this, CurrentSheet, static_cast<int32_t>(firstRow), DimLastRow,
                    static_cast<int32_t>(firstColumn), DimLastColumn);
}

// A sheet's extent and cells start afresh at its begin record.
void TXlsbReader::HandleSheetBegin(uint32_t, ByteView) {
  DimensionsSeen = false;
  DimLastRow = DimLastColumn = 0;
  MaxRowSeen = MaxColumnSeen = 0;
  part_.anyCell = part_.sheetFinished = false;
}

void TXlsbReader::HandleSheetEnd(uint32_t, ByteView) { FinishSheet(); }

// Cells beyond the declared extent (or without one) widen it at the end.
void TXlsbReader::FinishSheet() {
  if (part_.sheetFinished || !part_.anyCell) return;
  part_.sheetFinished = true;
  if (DimensionsSeen && MaxRowSeen + 1 <= DimLastRow && MaxColumnSeen + 1 <= DimLastColumn) return;
  if (OnDimensions) OnDimensions(*this, CurrentSheet, 0, MaxRowSeen + 1, 0, MaxColumnSeen + 1);
}

}  // namespace tabulon
