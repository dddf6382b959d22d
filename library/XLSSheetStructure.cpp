// Sheet structure exports: merged ranges, hyperlinks, comments, hidden rows
// and columns, frozen panes, visibility and the workbook's tabs.
#include <algorithm>
#include <cstdint>
#include <string>

#include "library/XLSExport.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"

using namespace tabulon;

namespace {

// Answers questions about a sheet's structure from the layout its reader keeps. Most exports go
// through LayoutOf, which checks handle and index and asks the reader for the sheet, then pick an
// entry by index and copy it out. A sheet without a layout shares the one empty layout here, so
// "nothing there" and "no such sheet" stay apart inside, even where an export returns 0 for both.
// Lengths and texts come in a UTF-8 and a UTF-16 form over one shared body. The tab exports
// instead work on the workbook's tab list, whose indexes need not match sheet indexes.
const TXLSSheetLayout kEmptyLayout;

// The reader of an open handle whose sheet index is one of its sheets.
TCustomMSExcel* ReaderWithSheet(XLSHandle handle, int32_t sheet) {
  // Handle and index are checked together, so callers need a single null test. The workbook keeps
  // ownership of the reader.
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb || sheet < 0 || sheet >= wb->Reader->Sheets.Count()) return nullptr;
  return wb->Reader.get();
}

// The layout of a sheet; an empty one for a sheet without any, nullptr for
// an unknown handle or sheet.
const TXLSSheetLayout* LayoutOf(XLSHandle handle, int32_t sheet) {
  TCustomMSExcel* reader = ReaderWithSheet(handle, sheet);
  if (!reader) return nullptr;
  // Must come before the lookup, so that a sheet not read until now has its layout in place when
  // Find looks for it.
  reader->RequireSheet(sheet);
  const TXLSSheetLayout* layout = reader->Structure.Find(sheet);
  return layout ? layout : &kEmptyLayout;
}

// Returns the entry at an index, or nullptr for a null list or an index out of range. Accepting a
// null list lets a caller pass the result of Links or Comments straight in. With three entries,
// indexes 0 to 2 succeed while -1 and 3 give nullptr. The pointer leads into the list and is not a
// copy.
template <typename T>
const T* Entry(const std::vector<T>* list, int32_t index) {
  if (!list || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index)];
}

// Every numeric output is optional: a null pointer means the caller does not want the value.
void Put(int32_t* out, int32_t value) {
  if (out) *out = value;
}

// A null area writes zeros. Since 0 is also a real row or column, only the export's return value
// tells the two apart.
void PutArea(const TXLSCellArea* area, int32_t* firstRow, int32_t* lastRow, int32_t* firstCol,
             int32_t* lastCol) {
  Put(firstRow, area ? area->FirstRow : 0);
  Put(lastRow, area ? area->LastRow : 0);
  Put(firstCol, area ? area->FirstColumn : 0);
  Put(lastCol, area ? area->LastColumn : 0);
}

// Counts UTF-16 units when wide and UTF-8 bytes otherwise: a single é is 1 wide and 2 narrow, and
// a character outside the basic plane is 2 and 4. The cap keeps the cast from overflowing.
int32_t Length(std::u16string_view text, bool wide) {
  const size_t n = wide ? text.size() : Utf16ToUtf8(text).size();
  return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

// The two overloads let the templates below share one body: the buffer's character type decides
// whether the text is converted to UTF-8 or passed on as it is.
void CopyOut(char** buffer, int32_t maximum, std::u16string_view text) {
  CopyTextOut(buffer, maximum, Utf16ToUtf8(text));
}
void CopyOut(uint16_t** buffer, int32_t maximum, std::u16string_view text) {
  CopyTextOut(buffer, maximum, text);
}

// Gives nullptr only for an unknown handle or sheet; a sheet without links gives an empty list.
const std::vector<TXLSHyperlink>* Links(XLSHandle handle, int32_t sheet) {
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  return layout ? &layout->Hyperlinks : nullptr;
}
const std::vector<TXLSComment>* Comments(XLSHandle handle, int32_t sheet) {
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  return layout ? &layout->Comments : nullptr;
}

void LinkLengths(XLSHandle handle, int32_t sheet, int32_t index, int32_t* target, int32_t* location,
                 int32_t* tooltip, bool wide) {
  // Zeros go out first, so that an unknown link or an exception, which is swallowed below, still
  // leaves defined lengths.
  Put(target, 0);
  Put(location, 0);
  Put(tooltip, 0);
  try {
    // The test in Entry covers a null list as well, so an unknown handle, sheet or index all end
    // at the same return.
    const TXLSHyperlink* link = Entry(Links(handle, sheet), index);
    if (!link) return;
    Put(target, Length(link->Target, wide));
    Put(location, Length(link->Location, wide));
    Put(tooltip, Length(link->Tooltip, wide));
  } catch (...) {
  }
}

// Shared by the narrow and wide exports, with Char deduced from the buffers passed in. Returns 1
// for a link that exists and 0 otherwise.
template <typename Char>
int32_t LinkInfo(XLSHandle handle, int32_t sheet, int32_t index, int32_t* firstRow, int32_t* lastRow,
                 int32_t* firstCol, int32_t* lastCol, Char** target, int32_t targetMaximum, Char** location,
                 int32_t locationMaximum, Char** tooltip, int32_t tooltipMaximum) {
  const TXLSHyperlink* link = nullptr;
  try {
    link = Entry(Links(handle, sheet), index);
    // A missing link takes the same path as a found one: it writes a zero area and passes on empty
    // texts, so that the caller does not keep values from an earlier call.
    PutArea(link ? &link->Area : nullptr, firstRow, lastRow, firstCol, lastCol);
    CopyOut(target, targetMaximum, link ? std::u16string_view(link->Target) : std::u16string_view());
    CopyOut(location, locationMaximum, link ? std::u16string_view(link->Location) : std::u16string_view());
    CopyOut(tooltip, tooltipMaximum, link ? std::u16string_view(link->Tooltip) : std::u16string_view());
  } catch (...) {
    // An exception must not cross the C interface, so it is reported as "no such link".
    return 0;
  }
  return link ? 1 : 0;
}

// Works as LinkLengths does: zeros first, then the real lengths if the comment exists, in the unit
// that wide selects.
void CommentLengths(XLSHandle handle, int32_t sheet, int32_t index, int32_t* author, int32_t* text,
                    bool wide) {
  Put(author, 0);
  Put(text, 0);
  try {
    const TXLSComment* comment = Entry(Comments(handle, sheet), index);
    if (!comment) return;
    Put(author, Length(comment->Author, wide));
    Put(text, Length(comment->Text, wide));
  } catch (...) {
  }
}

// Returns 1 for a comment that exists. Otherwise it returns 0, with row and column 0 and empty
// texts, so the caller must test the result before using the position.
template <typename Char>
int32_t CommentInfo(XLSHandle handle, int32_t sheet, int32_t index, int32_t* row, int32_t* col,
                    Char** author, int32_t authorMaximum, Char** text, int32_t textMaximum) {
  const TXLSComment* comment = nullptr;
  try {
    comment = Entry(Comments(handle, sheet), index);
    Put(row, comment ? comment->Row : 0);
    Put(col, comment ? comment->Column : 0);
    CopyOut(author, authorMaximum, comment ? std::u16string_view(comment->Author) : std::u16string_view());
    CopyOut(text, textMaximum, comment ? std::u16string_view(comment->Text) : std::u16string_view());
  } catch (...) {
    return 0;
  }
  return comment ? 1 : 0;
}

// Counts spans, not rows or columns: a single span over rows 3 to 7 counts as 1.
int32_t SpanCount(XLSHandle handle, int32_t sheet, bool columns) {
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  if (!layout) return 0;
  return static_cast<int32_t>((columns ? layout->HiddenColumns : layout->HiddenRows).size());
}

// Copies out the two ends of a span as the layout holds them. The columns flag must match the one
// given to SpanCount, since each list has its own indexes.
int32_t Span(XLSHandle handle, int32_t sheet, int32_t index, int32_t* first, int32_t* last, bool columns) {
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  const TXLSSpan* span =
      layout ? Entry(columns ? &layout->HiddenColumns : &layout->HiddenRows, index) : nullptr;
  Put(first, span ? span->First : 0);
  Put(last, span ? span->Last : 0);
  return span ? 1 : 0;
}

// The tabs of a workbook; a reader that keeps no tab list (BIFF2 to BIFF4)
// has one visible worksheet tab per sheet.
std::vector<TXLSBookSheet> BookSheets(const TCustomMSExcel& reader) {
  // Returns a copy in both cases, so a pointer into the result is valid only while the caller
  // keeps that vector.
  if (!reader.Structure.BookSheets.empty()) return reader.Structure.BookSheets;
  std::vector<TXLSBookSheet> tabs;
  const int32_t count = reader.Sheets.Count();
  for (int32_t i = 0; i < count; ++i) {
    TXLSBookSheet tab;
    tab.Name = reader.Sheets[i].SheetName;
    // In a built list, tab and sheet indexes are the same; kind and visibility keep the defaults
    // of TXLSBookSheet.
    tab.Sheet = i;
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

// Returns the length of the tab's name, or -1 if there is no such tab, so a tab with an empty name
// (0) can be told from a missing one. The full length is returned whatever nameMaximum is.
template <typename Char>
int32_t BookSheetInfo(XLSHandle handle, int32_t index, int32_t* kind, int32_t* visibility, int32_t* sheet,
                      Char** name, int32_t nameMaximum) {
  Put(kind, 0);
  Put(visibility, 0);
  Put(sheet, 0);
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (wb && index >= 0) {
      const std::vector<TXLSBookSheet> tabs = BookSheets(*wb->Reader);
      if (static_cast<size_t>(index) < tabs.size()) {
        const TXLSBookSheet& tab = tabs[static_cast<size_t>(index)];
        Put(kind, static_cast<int32_t>(tab.Kind));
        Put(visibility, static_cast<int32_t>(tab.Visibility));
        // A tab whose sheet index lies past the sheets that were read is reported with -1: with 3
        // sheets, an index of 3 or more gives -1, which callers must not use as a sheet index.
        Put(sheet, tab.Sheet < wb->Reader->Sheets.Count() ? tab.Sheet : -1);
        // The name must be copied here, while the local tab list still exists.
        CopyOut(name, nameMaximum, tab.Name);
        // The size of Char selects the unit: UTF-16 units for the wide export, bytes for the
        // narrow one.
        return Length(tab.Name, sizeof(Char) == 2);
      }
    }
  } catch (...) {
  }
  // Reached for an unknown handle, an index out of range or an exception; the name is then passed
  // on as empty.
  CopyOut(name, nameMaximum, std::u16string_view());
  return -1;
}

}  // namespace

extern "C" {

// 0 stands for a sheet without merged ranges as well as for an unknown handle or sheet.
int32_t XLSGetMergedRangeCount(XLSHandle handle, int32_t sheet) {
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  return layout ? static_cast<int32_t>(layout->MergedRanges.size()) : 0;
}

int32_t XLSGetMergedRange(XLSHandle handle, int32_t sheet, int32_t index, int32_t* firstRow, int32_t* lastRow,
                          int32_t* firstCol, int32_t* lastCol) {
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  const TXLSCellArea* area = layout ? Entry(&layout->MergedRanges, index) : nullptr;
  // Called for a missing range too, which sets the outputs to 0.
  PutArea(area, firstRow, lastRow, firstCol, lastCol);
  return area ? 1 : 0;
}

int32_t XLSGetHyperlinkCount(XLSHandle handle, int32_t sheet) {
  const std::vector<TXLSHyperlink>* links = Links(handle, sheet);
  return links ? static_cast<int32_t>(links->size()) : 0;
}

void XLSGetHyperlinkLength(XLSHandle handle, int32_t sheet, int32_t index, int32_t* targetLength,
                           int32_t* locationLength, int32_t* tooltipLength) {
  // The last argument asks for UTF-8 bytes, the unit of XLSGetHyperlinkInfo; the wide variant goes
  // with XLSGetHyperlinkInfoW.
  LinkLengths(handle, sheet, index, targetLength, locationLength, tooltipLength, false);
}

void XLSGetHyperlinkLengthW(XLSHandle handle, int32_t sheet, int32_t index, int32_t* targetLength,
                            int32_t* locationLength, int32_t* tooltipLength) {
  LinkLengths(handle, sheet, index, targetLength, locationLength, tooltipLength, true);
}

int32_t XLSGetHyperlinkInfo(XLSHandle handle, int32_t sheet, int32_t index, int32_t* firstRow, int32_t* lastRow,
                            int32_t* firstCol, int32_t* lastCol, char** target, int32_t targetMaximum,
                            char** location, int32_t locationMaximum, char** tooltip, int32_t tooltipMaximum) {
  return LinkInfo(handle, sheet, index, firstRow, lastRow, firstCol, lastCol, target, targetMaximum, location,
                  locationMaximum, tooltip, tooltipMaximum);
}

int32_t XLSGetHyperlinkInfoW(XLSHandle handle, int32_t sheet, int32_t index, int32_t* firstRow,
                             int32_t* lastRow, int32_t* firstCol, int32_t* lastCol, uint16_t** target,
                             int32_t targetMaximum, uint16_t** location, int32_t locationMaximum,
                             uint16_t** tooltip, int32_t tooltipMaximum) {
  return LinkInfo(handle, sheet, index, firstRow, lastRow, firstCol, lastCol, target, targetMaximum, location,
                  locationMaximum, tooltip, tooltipMaximum);
}

int32_t XLSGetCommentCount(XLSHandle handle, int32_t sheet) {
  const std::vector<TXLSComment>* comments = Comments(handle, sheet);
  return comments ? static_cast<int32_t>(comments->size()) : 0;
}

void XLSGetCommentLength(XLSHandle handle, int32_t sheet, int32_t index, int32_t* authorLength,
                         int32_t* textLength) {
  // Measured in UTF-8 bytes, to go with the char buffers of XLSGetCommentInfo.
  CommentLengths(handle, sheet, index, authorLength, textLength, false);
}

void XLSGetCommentLengthW(XLSHandle handle, int32_t sheet, int32_t index, int32_t* authorLength,
                          int32_t* textLength) {
  CommentLengths(handle, sheet, index, authorLength, textLength, true);
}

int32_t XLSGetCommentInfo(XLSHandle handle, int32_t sheet, int32_t index, int32_t* row, int32_t* col,
                          char** author, int32_t authorMaximum, char** text, int32_t textMaximum) {
  return CommentInfo(handle, sheet, index, row, col, author, authorMaximum, text, textMaximum);
}

int32_t XLSGetCommentInfoW(XLSHandle handle, int32_t sheet, int32_t index, int32_t* row, int32_t* col,
                           uint16_t** author, int32_t authorMaximum, uint16_t** text, int32_t textMaximum) {
  return CommentInfo(handle, sheet, index, row, col, author, authorMaximum, text, textMaximum);
}

int32_t XLSGetHiddenRowSpanCount(XLSHandle handle, int32_t sheet) { return SpanCount(handle, sheet, false); }

int32_t XLSGetHiddenRowSpan(XLSHandle handle, int32_t sheet, int32_t index, int32_t* firstRow,
                            int32_t* lastRow) {
  return Span(handle, sheet, index, firstRow, lastRow, false);
}

int32_t XLSGetHiddenColumnSpanCount(XLSHandle handle, int32_t sheet) { return SpanCount(handle, sheet, true); }

int32_t XLSGetHiddenColumnSpan(XLSHandle handle, int32_t sheet, int32_t index, int32_t* firstCol,
                               int32_t* lastCol) {
  return Span(handle, sheet, index, firstCol, lastCol, true);
}

// Returns 1 with the frozen counts, 0 when nothing is frozen and -1 for an unknown handle or
// sheet. One frozen row and no column gives 1 with rows 1 and cols 0.
int32_t XLSGetFrozenPanes(XLSHandle handle, int32_t sheet, int32_t* rows, int32_t* cols) {
  Put(rows, 0);
  Put(cols, 0);
  const TXLSSheetLayout* layout = LayoutOf(handle, sheet);
  if (!layout) return -1;
  // The flag alone does not make frozen panes: at least one count must be positive, and counts
  // without the flag are ignored.
  if (!layout->Frozen || (layout->FrozenRows <= 0 && layout->FrozenColumns <= 0)) return 0;
  // One count may be negative while the other passed the test above, so each is raised to 0 on its
  // own.
  Put(rows, std::max(layout->FrozenRows, 0));
  Put(cols, std::max(layout->FrozenColumns, 0));
  return 1;
}

int32_t XLSGetSheetVisibility(XLSHandle handle, int32_t sheet) {
  // Visibility belongs to the tab and not to the layout, so this goes past LayoutOf and its
  // RequireSheet call.
  TCustomMSExcel* reader = ReaderWithSheet(handle, sheet);
  if (!reader) return -1;
  const TXLSBookSheet* tab = reader->Structure.TabOf(sheet);
  // A sheet without a tab entry counts as visible, in line with the tabs BookSheets makes up.
  return tab ? static_cast<int32_t>(tab->Visibility) : XLS_SHEET_VISIBLE;
}

int32_t XLSGetBookSheetCount(XLSHandle handle) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb) return 0;
  const TCustomMSExcel& reader = *wb->Reader;
  // Follows the same choice as BookSheets without building the list. The two must agree, or valid
  // indexes would not run from 0 to this count less one.
  return static_cast<int32_t>(reader.Structure.BookSheets.empty() ? reader.Sheets.Count()
                                                                   : reader.Structure.BookSheets.size());
}

int32_t XLSGetBookSheetInfo(XLSHandle handle, int32_t index, int32_t* kind, int32_t* visibility, int32_t* sheet,
                            char** name, int32_t nameMaximum) {
  return BookSheetInfo(handle, index, kind, visibility, sheet, name, nameMaximum);
}

int32_t XLSGetBookSheetInfoW(XLSHandle handle, int32_t index, int32_t* kind, int32_t* visibility,
                             int32_t* sheet, uint16_t** name, int32_t nameMaximum) {
  return BookSheetInfo(handle, index, kind, visibility, sheet, name, nameMaximum);
}

}  // extern "C"
