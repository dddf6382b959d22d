// Defined names, the EXTERNSHEET table that 3-D references point into, the
// OBJ check, and what the formula decoder asks of the workbook.
#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "readers/BiffRecord.h"

namespace tabulon {

namespace {

// Built-in names are stored as one character, their code.
constexpr const char* kBuiltInNames[] = {
    "Consolidate_Area", "Auto_Open",     "Auto_Close",      "Extract",     "Database",
    "Criteria",         "Print_Area",    "Print_Titles",    "Recorder",    "Data_Form",
    "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",   "_FilterDatabase",
};

std::u16string EightBitText(const TMSExcel::Record& r, size_t position, size_t count) {
  r.Need(position, count);
  std::u16string text(count, u'\0');
  for (size_t i = 0; i < count; ++i) text[i] = AnsiCharToWide(r.Data[position + i]);
  return text;
}

}  // namespace

void TMSExcel::HandleName(const Record& r) {
  TXLSName name;
  std::u16string text;
  size_t tokensAt;
  size_t tokenCount;
  if (Version <= evExcel2) {
    name.Flags = r.U8(0);
    const uint8_t length = r.U8(2);
    tokenCount = r.U8(3);
    text = EightBitText(r, 4, length);
    tokensAt = 4 + length;
  } else {
    name.Flags = r.U16(0);
    const uint8_t length = r.U8(3);
    tokenCount = r.U16(4);
    if (Version <= evExcel4) {
      text = EightBitText(r, 6, length);
      tokensAt = 6 + length;
    } else if (Version < evExcel8) {
      text = EightBitText(r, 14, length);
      tokensAt = 14 + length;
    } else if (r.U8(14) & 1) {
      AppendRecordChars(r, 15, size_t{2} * length, 1, text);
      tokensAt = 15 + size_t{2} * length;
    } else {
      text = EightBitText(r, 15, length);
      tokensAt = 15 + length;
    }
  }
  if (text.size() == 1 && text[0] < std::size(kBuiltInNames)) name.NameText = kBuiltInNames[text[0]];
  else name.NameText = WideToAnsi(text);
  r.Bytes(tokensAt, tokenCount, name.Tokens);
  Names.push_back(std::move(name));
}

void TMSExcel::HandleSupBook(const Record& r) {
  if (Version < evExcel8) return;
  // A SUPBOOK whose name length field holds 0x0401 stands for this workbook.
  impl_->supBooks.push_back(r.Length >= 4 && r.U16(2) == 0x0401 ? SupBookKind::ThisWorkbook
                                                                   : SupBookKind::Other);
}

void TMSExcel::HandleExternSheet(const Record& r) {
  // BIFF5 and BIFF7 keep one EXTERNSHEET per sheet in another layout, which
  // their tokens do not index; only the BIFF8 table is read.
  if (Version < evExcel8) return;
  Impl& s = *impl_;
  const uint16_t count = r.U16(0);
  const size_t wanted = size_t{6} * count;
  std::vector<uint8_t> bytes(r.Data + 2, r.Data + r.Length);
  // A long table goes on in CONTINUE records, entries split anywhere.
  while (bytes.size() < wanted && s.storagePath && ContinueFollows()) {
    const Record next = ReadContinue();
    bytes.insert(bytes.end(), next.Data, next.Data + next.Length);
  }
  const bool anySupBook = !s.supBooks.empty();
  for (size_t i = 0; i < count && 6 * i + 6 <= bytes.size(); ++i) {
    const uint8_t* e = bytes.data() + 6 * i;
    TXLSExternSheet entry;
    entry.SupBook = LoadU16(e);
    const uint16_t first = LoadU16(e + 2);
    const uint16_t last = LoadU16(e + 4);
    const bool local = !anySupBook || (entry.SupBook < s.supBooks.size() &&
                                       s.supBooks[entry.SupBook] == SupBookKind::ThisWorkbook);
    // 0xFFFE and 0xFFFF mark workbook-level and deleted sheets.
    if (local && first < 0xFFFE && last < 0xFFFE) {
      entry.FirstSheet = first;
      entry.LastSheet = last;
    }
    ExternSheets.push_back(entry);
  }
  HasExternSheets = true;
}

void TMSExcel::HandleObj(const Record& r) {
  if (r.Length >= 6 && r.U16(4) == 0x0015)
    throw EQZIExcelException("CMO object type is not supported.");
}

}  // namespace tabulon
