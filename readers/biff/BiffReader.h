// The binary workbook reader: BIFF2 to BIFF8 record streams, plain or inside
// compound documents. Its record families live in readers/biff/.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "readers/Workbook.h"

namespace tabulon {

class TStorage;
class TBiffDecryptor;

class TMSExcel : public TCustomMSExcel {
 public:
  TMSExcel();
  ~TMSExcel() override;

  uint32_t MaxRecordLength = 0;
  uint16_t BofBuild = 0, BofYear = 0;
  // Code page of the workbook's 8-bit texts (CODEPAGE record); 1252 until
  // one is read.
  int32_t CodePage = 1252;

  bool IsEncrypted() const override { return Encrypted; }
  void PrepareLoad() override;
  void LoadFromFile(const std::u16string& fileName) override;
  void ParseStream(TStream& stream) override;
  // A compound document or a plain record file, as LoadFromFile tells them.
  void LoadFromMemory(const uint8_t* data, size_t size) override;
  std::u16string ExternalName(int externIndex, int nameIndex) const override;

  // Longest record data read: MaxRecordLength, else what the version allows.
  uint32_t MaxRecordLengthInForce() const;

  // View of one record's data with bounds-checked reads.
  struct Record;

 protected:
  // Worksheets of a compound document are read at first use (SheetsOnDemand):
  // each from the record after its BOF up to the next worksheet's BOF, with
  // the globals read at open. A header-only walk at open finds the
  // substreams as the record loop meets them; where that walk meets a
  // record that changes the globals, the stream is read whole as before.
  bool CanReadSheetsFromSource() const override;
  void ReadSheetFromSource(int32_t sheet) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;

  // Containers and the two record loops.
  void ReadStorage(std::unique_ptr<TStorage> storage);
  void ReadPlainStream(TStream& stream);
  // From the stream's start, or (resume) from where the input stands with
  // the loop's state as it is; records from stopAt on are left unread.
  void RunStorageRecordLoop(bool resume = false, uint64_t stopAt = UINT64_MAX);
  // The worksheet substreams after the one just begun, found by the record
  // loop's own rules from headers (and BOF records) alone; false when the
  // stream holds what must be read in order (a record of the globals past
  // them, a workbook BOF, a BOF too short to read).
  struct SheetStart;
  bool WalkSheetStarts(std::vector<SheetStart>& starts);
  bool BeginWorksheet(uint16_t type);
  // Whether HandleRecord reports the record as handled.
  static bool HasHandler(uint16_t id);
  // What the walk does with a record: nothing (not handled, or a record of
  // the sheet), give up (a record of the globals), or follow it (EOF, BOF).
  enum : uint8_t { kWalkPass, kWalkGlobalsRecord, kWalkEof, kWalkBof };
  static const uint8_t* WalkKinds();
  void RunPlainRecordLoop();
  bool TakeRecordData();
  bool HandleRecord();
  template <auto Handler>
  bool Dispatch(const Record& r);
  bool SkipDamagedRecord(const std::exception& error);
  bool HandleBof(bool plainPath);
  bool HandleEof();
  void HandleBundleHeader();

  // Look-ahead: handlers that read the records after their own do it only
  // through these. The first call keeps the current record in a buffer of
  // its own; every record handed out is a copy in the look-ahead buffer,
  // valid until the next call.
  void KeepCurrentRecord();
  // The next record's header; the input does not move. False at the end.
  bool PeekRecordHeader(TBIFFRecordHeader& next);
  // Reads the next record and moves past it. False, with the input left
  // before it, when nothing of it or none of its data is left; a record cut
  // short or longer than a record buffer is an error.
  bool TakeNextRecord(Record& out);
  // The next record, which must be a CONTINUE.
  Record ReadContinue();
  bool ContinueFollows();
  uint64_t LookAheadMark() const;
  void ReturnTo(uint64_t mark);

  // Text of the record being handled (or of the look-ahead buffer).
  std::u16string ReadRecordText(const Record& record, size_t position, size_t count,
                                bool eightBit) const;
  static void AppendRecordChars(const Record& record, size_t position, size_t byteCount,
                                uint8_t options, std::u16string& out);
  bool HasUnicodeBuild() const;
  // Appends 8-bit text of the workbook's code page as UTF-16.
  void AppendEightBitText(std::u16string& out, const uint8_t* bytes, size_t count) const;
  std::u16string RecordEightBitText(const Record& r, size_t position, size_t count) const;

  // Workbook records (BiffWorkbook.cpp).
  void HandleBoundSheet(const Record& r);
  void HandleExcel9File(const Record& r);
  void HandleCodePage(const Record& r);
  void HandleDateMode(const Record& r);
  // Encryption (BiffEncryption.cpp).
  void HandleFilePass(const Record& r);
  void DecryptRestOfStream(TBiffDecryptor& decryptor);
  // Strings (BiffStrings.cpp).
  void HandleSst(const Record& r);
  // Styles (BiffStyles.cpp).
  void HandleFont(const Record& r);
  void HandleFormat(const Record& r);
  void HandleFormatBiff2(const Record& r);
  void HandleXf(const Record& r);
  void HandleXfBiff2(const Record& r);
  void HandleXfBiff3(const Record& r);
  void HandleXfBiff4(const Record& r);
  void HandlePalette(const Record& r);
  // Names and external references (BiffNames.cpp).
  void HandleName(const Record& r);
  void HandleExternSheet(const Record& r);
  void HandleSupBook(const Record& r);
  void HandleExternName(const Record& r);
  // Notes and drawing objects (BiffNotes.cpp).
  void HandleObj(const Record& r);
  void HandleMsoDrawing(const Record& r);
  void HandleTxo(const Record& r);
  // Sheet structure: merged ranges, links, notes, panes, the tab's kind
  // (BiffStructure.cpp).
  void HandleMergedCells(const Record& r);
  void HandleHyperlink(const Record& r);
  void HandleNote(const Record& r);
  void HandleWindow2(const Record& r);
  void HandlePane(const Record& r);
  void HandleWsBool(const Record& r);
  void ReadNoteText(const Record& txo);
  // The layout of the sheet being read; a plain BIFF2 to BIFF4 worksheet is
  // read as sheet 0 before any sheet is counted.
  TXLSSheetLayout* CurrentLayout();

  // Sheet records: cells and layout (BiffSheet.cpp).
  void HandleDimensions(const Record& r);
  void HandleRow(const Record& r);
  void HandleDefaultRowHeight(const Record& r);
  void HandleColInfo(const Record& r);
  void HandleColWidth(const Record& r);
  void HandleNumber(const Record& r);
  void HandleRk(const Record& r);
  void HandleMulRk(const Record& r);
  void HandleMulBlank(const Record& r);
  void HandleLabel(const Record& r);
  void HandleLabelSst(const Record& r);
  void HandleBoolErr(const Record& r);
  void HandleBlankBiff2(const Record& r);
  void HandleIntegerBiff2(const Record& r);
  void HandleNumberBiff2(const Record& r);
  void HandleLabelBiff2(const Record& r);
  void HandleBoolErrBiff2(const Record& r);

  // Formula records (BiffFormulas.cpp).
  void HandleFormula(const Record& r);
  void HandleFormulaBiff2(const Record& r);
  void HandleFormulaString(const Record& r, int32_t styleIndex);
  // The ARRAY or TABLE record after the first cell of an array formula or
  // data table, when it follows; false when not.
  bool TakeArrayFormula(TXLSSharedFormula& formula);
  bool TakeTableFormula(TXLSSharedFormula& formula);

  // Cell reporting (BiffRecord.h, BiffSheet.cpp).
  void ReportCell(const Record& r, int32_t columnOffset, int32_t styleIndex, int32_t attributeAt,
                  const Variant& value, TQZICellType cellType);
  void ReportNumber(const Record& r, int32_t columnOffset, int32_t styleIndex, double value);
  void ReportText(const Record& r, int32_t styleIndex, int32_t attributeAt, std::u16string& text);
};

}  // namespace tabulon
