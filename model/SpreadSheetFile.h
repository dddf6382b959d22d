// The reader base classes: TCustomSpreadSheetFile raises events and stores
// nothing; TSpreadSheetFile binds storing handlers, and the store as the
// sink of its cells, that fill its sheets.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "model/CellStore.h"
#include "model/CellText.h"
#include "model/ReaderEvents.h"
#include "model/TextUtils.h"
#include "model/Variant.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace tabulon {

using TQZIRowStatuses = uint8_t;  // bit i = TQZIRowStatus i
enum TQZIColumnNameKind : uint8_t { nkAlphabet, nkFieldName };
enum TQZIParseItem : uint8_t { ipiText, ipiBLOB, ipiVBA, ipiPictures, ipiSummaryInformation, ipiComments };
using TQZIParseItems = uint8_t;  // bit i = TQZIParseItem i
constexpr TQZIParseItems ParseItemBit(TQZIParseItem item) { return static_cast<TQZIParseItems>(1u << item); }

// A reader that reports what it finds through events and stores nothing.
class TCustomSpreadSheetFile {
 public:
  TCustomSpreadSheetFile() = default;
  virtual ~TCustomSpreadSheetFile() = default;
  TCustomSpreadSheetFile(const TCustomSpreadSheetFile&) = delete;
  TCustomSpreadSheetFile& operator=(const TCustomSpreadSheetFile&) = delete;

  std::string FileName;
  // The name as given, which FileName (8-bit) may not hold whole.
  std::u16string WideFileName;
  TErrorParseRecord OnErrorProcess;
  bool LoadNULLs = false;
  TQZRange Range;
  TOnColumnWidth OnColumnWidth;
  TOnRowHeight OnRowHeight;
  TOnDimensions OnDimensions;
  TOnCellValue OnCellValue;
  TOnGetCellValue OnGetCellValue;
  TOnSheet OnSheet;
  TOnSheetName OnSheetName;
  TOnRecord OnRecord;
  TOnRecordStatusChanged OnRecordStatusChanged;

  virtual bool IsEncrypted() const { return false; }

 protected:
  // Reader contract: report a record error; returns normally only when a
  // handler cleared Abort, otherwise rethrows the current exception.
  void ProcessRecordError(const std::exception& error);
};

// Adds the cell store, filled by storing handlers bound at every load.
class TSpreadSheetFile : public TCustomSpreadSheetFile {
 public:
  TSpreadSheetFile() = default;

  TOnLoadProgress OnLoadProgress;
  TQZIColumnNameKind NameKind = nkAlphabet;
  TQZIRowStatuses LoadRowStatutes = 1u << rsNormal;
  TQZIParseItems ParseItems =
      ParseItemBit(ipiText) | ParseItemBit(ipiBLOB) | ParseItemBit(ipiSummaryInformation);
  TSpreadSheets Sheets;
  int32_t RecNo = 0;

  virtual void PrepareLoad();
  virtual std::string GetText() { return {}; }
  virtual std::u16string GetWideText() { return {}; }
  virtual void LoadFromStream(TStream& stream) { ParseStream(stream); }
  // Checks the name (trimmed, 8-bit) and that the file exists, then runs
  // PrepareLoad; readers override it to parse after calling this.
  virtual void LoadFromFile(const std::u16string& fileName);
  virtual void ParseStream(TStream& stream);
  // Loads from bytes the caller keeps alive for the call; nothing of them
  // is referred to afterwards.
  virtual void LoadFromMemory(const uint8_t* data, size_t size) {
    TMemoryStream stream(data, size);
    LoadFromStream(stream);
  }
  virtual void LoadFromWrappedStream(TStream& stream);
  virtual void First() { RecNo = -1; }
  virtual void Next() {}
  virtual bool Eof() { return true; }
  virtual bool MoveTo(int32_t n) { RecNo = n; return true; }
  virtual int32_t FieldIndex(const std::string& name);
  virtual void GetFieldNames(TStringList& list, const std::string& spec);

  bool HasParseItem(TQZIParseItem item) const { return (ParseItems & ParseItemBit(item)) != 0; }
  void DoLoadProgress(int32_t position, int32_t totalSize) {
    if (OnLoadProgress) OnLoadProgress(*this, position, totalSize);
  }

  // Where readers report cells: the sink the cell event is bound to (the
  // store, unless a caller bound a handler of its own), else a sink that
  // fires the event's handler.
  CellSink& CellTarget() {
    if (CellSink* sink = OnCellValue.Sink()) return *sink;
    return eventSink_;
  }
  void ReportCellValue(int32_t sheetNo, int32_t row, int32_t column, int32_t formatIndex,
                       const Variant& value, uint8_t alignment, TQZICellType cellType) {
    CellTarget().Cell(sheetNo, row, column, formatIndex, value, alignment, cellType);
  }

  // Whether every event a sheet's reading fires is the store's own (as
  // PrepareLoad sets them), so that another reader may read the sheet and
  // hand over the stored result.
  bool EventsAreTheStores() const {
    return OnCellValue.Sink() == &storeSink_ && !OnRecord && !OnRecordStatusChanged && !OnLoadProgress &&
           !OnErrorProcess;
  }

  // The storing handlers.
  void StoreDimensions(int32_t sheetNo, int32_t firstRow, int32_t lastRow, int32_t firstColumn,
                       int32_t lastColumn);
  void StoreCellValue(int32_t sheetNo, int32_t row, int32_t column, int32_t formatIndex,
                      const Variant& value, uint8_t alignment, TQZICellType cellType) {
    if (column > Range.LastCol || row > Range.LastRow) return;
    try {
      Sheets.SheetBeingRead(sheetNo).Cells.SetCell(column, row, value, alignment, formatIndex, cellType);
    } catch (const EListError&) {
      // A cell at an impossible position is simply not stored.
    }
  }
  void FetchCellValue(int32_t sheetNo, int32_t row, int32_t column, Variant& value);
  void StoreSheet(const std::u16string& caption);
  void StoreSheetName(const std::u16string& caption, int32_t index);
  void StoreColumnWidth(int32_t sheetNo, int32_t columnNo, int32_t width);
  void StoreRowHeight(int32_t sheetNo, int32_t rowNo, int32_t height);
  // The sheet's default row height, as the readers find it stated.
  void StoreDefaultRowHeight(int32_t sheetNo, int32_t height);

 private:
  // The sink every load binds to the cell event: the store.
  struct StoreSink final : CellSink {
    explicit StoreSink(TSpreadSheetFile& owner) : file(owner) {}
    void Cell(int32_t sheetNo, int32_t row, int32_t column, int32_t formatIndex,
              const Variant& value, uint8_t alignment, TQZICellType cellType) override {
      file.StoreCellValue(sheetNo, row, column, formatIndex, value, alignment, cellType);
    }
    TSpreadSheetFile& file;
  };
  // The sink for a cell event that holds a handler (or nothing).
  struct EventSink final : CellSink {
    explicit EventSink(TSpreadSheetFile& owner) : file(owner) {}
    void Cell(int32_t sheetNo, int32_t row, int32_t column, int32_t formatIndex,
              const Variant& value, uint8_t alignment, TQZICellType cellType) override {
      if (file.OnCellValue)
        file.OnCellValue(file, sheetNo, row, column, formatIndex, value, alignment, cellType);
    }
    TSpreadSheetFile& file;
  };
  StoreSink storeSink_{*this};
  EventSink eventSink_{*this};
};

}  // namespace tabulon
