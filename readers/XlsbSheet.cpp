// Sheet parts of binary workbooks: rows, the cell records in their full
// and compact forms, formula results and the sheet's extent.
#include "readers/XlsbRecords.h"

namespace tabulon {

using namespace xlsb;

namespace {

constexpr uint8_t kAlignLeft = 0, kAlignRight = 1;

bool IsCompact(uint32_t type) { return type >= kShortBlank && type <= kShortSharedText; }

}  // namespace

void XlsbRecordReader::HandleRow(ByteView data) {
  const uint32_t row = data.U32(0);
  rowValid_ = row <= static_cast<uint32_t>(kLastRow);
  r_.CurrentRow = rowValid_ ? static_cast<int32_t>(row) : kLastRow;
  lastColumn_ = -1;
}

void XlsbRecordReader::HandleCell(uint32_t type, ByteView data) {
  // The full head is the column, then the style index and a flags byte;
  // the compact cells leave the column out: they follow the previous cell.
  ByteReader in(data);
  int64_t column = IsCompact(type) ? int64_t{lastColumn_} + 1 : int64_t{in.U32()};
  const int32_t style = static_cast<int32_t>(in.U24());
  in.Skip(1);
  if (!rowValid_ || column > kLastColumn) {
    ++r_.DamagedRecords;
    return;
  }
  lastColumn_ = static_cast<int32_t>(column);
  const int32_t row = r_.CurrentRow;
  auto report = [&](const Variant& value, TQZICellType cellType) {
    r_.ReportCellValue(r_.CurrentSheet, row, lastColumn_, style, value,
                       cellType == ictDecimal ? kAlignRight : kAlignLeft, cellType);
    r_.MaxRowSeen = std::max(r_.MaxRowSeen, row);
    r_.MaxColumnSeen = std::max(r_.MaxColumnSeen, lastColumn_);
    anyCell_ = true;
  };
  auto number = [&](double value) {
    TQZICellType cellType;
    const Variant v = r_.NumberOfKind(value, r_.StyleKindOf(style), cellType);
    report(v, cellType);
  };
  switch (type) {
    case kCellBlank:
    case kShortBlank:
      if (r_.LoadNULLs) report(Variant(), ictEmpty);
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
    case kFormulaText: report(Variant::FromWide(ReadWideString(in)), ictString); break;
    case kCellSharedText:
    case kShortSharedText: {
      const uint32_t index = in.U32();
      if (index >= r_.SharedStrings.size()) {
        ++r_.DamagedRecords;
        report(Variant::FromWide(std::u16string_view()), ictString);
      } else {
        report(Variant::FromShared(r_.SharedStrings[index]), ictString);
      }
      break;
    }
    default: break;
  }
  if (type >= kFormulaText && type <= kFormulaError) HandleCellFormula(row, lastColumn_, data.From(in.Position()));
}

// The declared extent lets the store size the sheet once; an extent
// outside the grid or turned around is ignored.
void XlsbRecordReader::HandleDimensions(ByteView data) {
  const uint32_t firstRow = data.U32(0), lastRow = data.U32(4);
  const uint32_t firstColumn = data.U32(8), lastColumn = data.U32(12);
  if (lastRow < firstRow || lastColumn < firstColumn || lastRow > static_cast<uint32_t>(kLastRow) ||
      lastColumn > static_cast<uint32_t>(kLastColumn))
    return;
  r_.DimensionsSeen = true;
  r_.DimLastRow = static_cast<int32_t>(lastRow) + 1;
  r_.DimLastColumn = static_cast<int32_t>(lastColumn) + 1;
  if (r_.OnDimensions)
    r_.OnDimensions(r_, r_.CurrentSheet, static_cast<int32_t>(firstRow), r_.DimLastRow,
                    static_cast<int32_t>(firstColumn), r_.DimLastColumn);
}

// Cells beyond the declared extent (or without one) widen it at the end.
void XlsbRecordReader::FinishSheet() {
  if (sheetFinished_ || !anyCell_) return;
  sheetFinished_ = true;
  if (r_.DimensionsSeen && r_.MaxRowSeen + 1 <= r_.DimLastRow && r_.MaxColumnSeen + 1 <= r_.DimLastColumn) return;
  if (r_.OnDimensions) r_.OnDimensions(r_, r_.CurrentSheet, 0, r_.MaxRowSeen + 1, 0, r_.MaxColumnSeen + 1);
}

}  // namespace tabulon
