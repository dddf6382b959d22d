// XLSSaveWorkbook and XLSSaveWorkbookSheet: an open workbook written whole
// (or one of its sheets) as an .xlsx package or a SpreadsheetML 2003 file.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "exporters/TargetFile.h"
#include "library/XLSConverters.h"
#include "exporters/WorkbookWriter.h"
#include "exporters/XmlText.h"
#include "library/WorkbookQueries.h"
#include "library/XLSMain.h"
#include "platform/CodePage.h"

using namespace tabulon;

namespace {

// Gathers a reader's cell formats, sheets, merged ranges and defined names into one
// TWorkbookContent and hands it to the writer of the chosen format. The content points into the
// reader and calls back to it for formulas and error texts, so the reader and the locals of Save
// must live until the writer returns. The target is created only after the gathering, so a wrong
// argument never touches it. The writer reaches the target through FileOutput, which turns a
// failed write into an exception; Save then discards the target and leaves the reason with
// SetLastError.
enum class SaveFormat { Xlsx, Xml2003 };

// The target file under the zip writer and the XML writer.
class FileOutput : public TZipOutput {
 public:
  explicit FileOutput(TargetFile& file) : file_(file) {}
  // The interface returns nothing, so a failed write can only reach Save as an exception, which
  // also ends the writer at once.
  void Write(std::string_view bytes) override {
    if (!file_.Write(bytes)) throw ETargetFileError(file_.Reason());
  }
  // Replaces bytes at an absolute offset instead of appending, for output that is completed after
  // later parts are written.
  void Overwrite(uint64_t offset, std::string_view bytes) override {
    if (!file_.WriteAt(offset, bytes)) throw ETargetFileError(file_.Reason());
  }

 private:
  // Borrowed: Save declares the file before this object and closes or discards it itself.
  TargetFile& file_;
};

// The built-in number formats as a reader enters them before a load: a
// format whose code is still its built-in one is written by id alone.
const std::vector<std::u16string>& BuiltInFormatCodes() {
  // The probe reader is built on the first call only; later calls share the list, whose position
  // is the format id.
  static const std::vector<std::u16string> codes = [] {
    TCustomMSExcel probe;
    probe.AddBuiltInFormats();
    return probe.FormatStrings;
  }();
  return codes;
}

constexpr int32_t kBuiltInFormatCount = 50;

// Translates one reader style into the writers' terms. Whatever the style leaves unset, such as an
// empty font name or a size of 0, keeps the default of TWorkbookCellFormat.
TWorkbookCellFormat CellFormatOf(const TCustomMSExcel& reader, const TXLSFormat& style) {
  TWorkbookCellFormat f;
  const int32_t id = style.FormatStringIndex;
  // Id 0, an id past the table and an id with an empty code all count as unknown and fall to
  // General below.
  const bool known = id > 0 && static_cast<size_t>(id) < reader.FormatStrings.size() &&
                     !reader.FormatStrings[static_cast<size_t>(id)].empty();
  if (known) {
    f.NumberFormatId = id;
    f.NumberFormatCode = reader.FormatStrings[static_cast<size_t>(id)];
    const std::vector<std::u16string>& builtIn = BuiltInFormatCodes();
    // The id alone is not enough, since a file can redefine a built-in id: if id 14 carries a code
    // other than the probe's, the flag stays false and the code counts as a custom one.
    f.NumberFormatBuiltIn = id < kBuiltInFormatCount && static_cast<size_t>(id) < builtIn.size() &&
                            builtIn[static_cast<size_t>(id)] == f.NumberFormatCode;
    // General may also sit under a custom id; for example id 164 with the code General becomes the
    // built-in id 0.
    if (f.NumberFormatCode == u"General") {
      f.NumberFormatId = 0;
      f.NumberFormatBuiltIn = true;
    }
  } else {
    f.NumberFormatCode = u"General";
  }
  if (const TXLSFont* font = reader.FontOfStyle(style.FontIndex)) {
    if (!font->Name.empty()) f.Font.Name = font->Name;
    if (font->Size > 0) f.Font.Size = font->Size;
    f.Font.Bold = (font->Style & kFontBold) != 0;
    f.Font.Italic = (font->Style & kFontItalic) != 0;
    f.Font.Underline = (font->Style & kFontUnderline) != 0;
    f.Font.StrikeOut = (font->Style & kFontStrikeOut) != 0;
    // Black is what the automatic colour shows; it is left automatic.
    f.Font.Colour = font->Color > 0 ? (font->Color & 0xFFFFFF) : -1;
  }
  // The package readers give white to cells without a fill: both are no fill.
  f.FillColour = style.FillColor >= 0 && (style.FillColor & 0xFFFFFF) != 0xFFFFFF ? (style.FillColor & 0xFFFFFF) : -1;
  // Values from 8 up are outside the range passed on and become 0.
  f.Horizontal = style.HorzAlignment < 8 ? style.HorzAlignment : 0;
  // The oldest binary cell formats have no vertical alignment: bottom.
  f.Vertical = reader.Version <= evExcel3 || style.VertAlignment > 4 ? 2 : style.VertAlignment;
  f.Wrap = style.WrapText;
  return f;
}

// Names the binary formats keep as a single code; the package spells them
// with the "_xlnm." prefix.
constexpr std::u16string_view kBuiltInNames[] = {
    u"Consolidate_Area", u"Auto_Open",     u"Auto_Close",    u"Extract",       u"Database",
    u"Criteria",         u"Print_Area",    u"Print_Titles",  u"Recorder",      u"Data_Form",
    u"Auto_Activate",    u"Auto_Deactivate", u"Sheet_Title", u"_FilterDatabase"};
constexpr uint32_t kBiffNameHidden = 0x01;
constexpr uint32_t kBiffNameBuiltIn = 0x20;

// Recognises a formula text that is really a message of the decoder, with or without its leading
// equals sign. Such text must not be written as a formula.
bool IsDecoderProblem(std::u16string_view text) {
  return text.starts_with(u"#Error") || text.starts_with(u"Error:") || text.starts_with(u"=#Error") ||
         text.starts_with(u"=Error:");
}

// Drops one leading equals sign at most. The result is a view into the caller's text and is valid
// only as long as that text.
std::u16string_view WithoutEquals(std::u16string_view text) {
  if (!text.empty() && text[0] == u'=') text.remove_prefix(1);
  return text;
}

// Whether every sheet a formula names is this one (a one-sheet workbook
// keeps only names it can resolve).
bool RefersOnlyTo(std::u16string_view formula, std::u16string_view sheetName) {
  std::u16string quoted;
  quoted.reserve(sheetName.size() + 2);
  quoted.push_back(u'\'');
  quoted.append(sheetName);
  quoted.push_back(u'\'');
  // Each exclamation mark ends a sheet reference, so the text before it must end with the sheet's
  // name, bare or quoted. For the sheet Data, Data!A1+'Data'!B2 passes, while Data!A1+Other!B2
  // fails at the second mark. A formula without any mark passes.
  for (size_t bang = formula.find(u'!'); bang != std::u16string_view::npos; bang = formula.find(u'!', bang + 1)) {
    const std::u16string_view before = formula.substr(0, bang);
    if (!(before.ends_with(quoted) || before.ends_with(sheetName))) return false;
  }
  return true;
}

// Adds the defined names that can be written, in the reader's order. With onlySheet at 0 or above,
// names local to other sheets and names that refer to other sheets are left out.
void AddNames(XLSHandle handle, TCustomMSExcel& reader, int32_t onlySheet, const std::u16string& onlySheetName,
              TWorkbookContent& content) {
  std::unordered_set<std::u16string> seen;
  for (size_t i = 0; i < reader.Names.size(); ++i) {
    const TXLSName& source = reader.Names[i];
    std::u16string shownName, value;
    if (!DefinedNameTexts(handle, static_cast<int32_t>(i), shownName, value)) continue;
    const std::u16string_view definition = WithoutEquals(value);
    // "_xlfn." names only mark functions newer than the binary format.
    if (source.NameText.empty() || definition.empty() || IsDecoderProblem(definition) ||
        std::u16string_view(source.NameText).starts_with(u"_xlfn."))
      continue;
    TWorkbookName name;
    name.Name = source.NameText;
    // The flag bits are read only for versions before evExcel12. The built-in flag must be joined
    // by a known name, so Print_Area with the flag becomes _xlnm.Print_Area and an unlisted name
    // stays as it is.
    if (reader.Version < evExcel12) {
      const bool builtIn = (source.Flags & kBiffNameBuiltIn) != 0 &&
                           std::find(std::begin(kBuiltInNames), std::end(kBuiltInNames), name.Name) !=
                               std::end(kBuiltInNames);
      if (builtIn) name.Name = u"_xlnm." + name.Name;
      name.Hidden = (source.Flags & kBiffNameHidden) != 0;
    }
    name.Formula.assign(definition);
    // SheetIndex counts from 1, and 0 or less means the whole workbook: 3 stands for the sheet at
    // index 2.
    if (source.SheetIndex > 0) {
      const int32_t sheet = source.SheetIndex - 1;
      if (sheet >= reader.Sheets.Count()) continue;
      if (onlySheet >= 0 && sheet != onlySheet) continue;
      // In a one-sheet workbook the chosen sheet is the first, whatever its index was in the
      // source.
      name.LocalSheet = onlySheet >= 0 ? 0 : sheet;
    } else if (onlySheet >= 0 && !RefersOnlyTo(name.Formula, onlySheetName)) {
      continue;
    }
    // The package allows one name per scope.
    std::u16string key = name.Name;
    // Names that differ only in the case of ASCII letters are treated as the same name; other
    // letters are compared as they are.
    for (char16_t& c : key)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    // The NUL separates the name from its scope, so TAX and Tax on one sheet collide while the
    // same name on two sheets gives two keys.
    key += u'\0';
    key += static_cast<char16_t>(name.LocalSheet + 1);
    // The first name of a scope wins; later duplicates are dropped.
    if (!seen.insert(key).second) continue;
    content.Names.push_back(std::move(name));
  }
}

// The sheet's merged ranges, as the reader found them.
std::vector<TWorkbookRange> MergedRangesOf(const TCustomMSExcel& reader, int32_t sheet) {
  std::vector<TWorkbookRange> ranges;
  // A sheet without a layout gives an empty list.
  if (const TXLSSheetLayout* layout = reader.Structure.Find(sheet)) {
    ranges.reserve(layout->MergedRanges.size());
    for (const TXLSCellArea& a : layout->MergedRanges)
      ranges.push_back({a.FirstRow, a.LastRow, a.FirstColumn, a.LastColumn});
  }
  return ranges;
}

// Does the work of both exports and returns 1 on success or 0 with the reason set. A negative
// onlySheet means every sheet. No exception leaves it, which matters because its callers are C
// exports.
int32_t Save(XLSHandle handle, const char* targetUtf8, const char* formatName, int32_t onlySheet) {
  try {
    TOpenWorkbook* wb = FindOpenWorkbook(handle);
    if (!wb) {
      SetLastError("The workbook is not open.");
      return 0;
    }
    // A null format name becomes an empty one and is refused below like any unknown format. Case
    // does not matter: XLSX is taken as xlsx.
    std::string lower = formatName ? formatName : "";
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    SaveFormat format;
    if (lower == "xlsx") format = SaveFormat::Xlsx;
    else if (lower == "xml2003") format = SaveFormat::Xml2003;
    else {
      SetLastError("Unknown workbook format '" + lower + "' (xlsx or xml2003).");
      return 0;
    }
    if (!targetUtf8 || !*targetUtf8) {
      SetLastError("File is not defined.");
      return 0;
    }
    TCustomMSExcel& reader = *wb->Reader;
    // The writers walk the formula entries and structure of every sheet.
    reader.RequireAllSheets();
    // The upper bound alone is tested, because -1 stands for the whole workbook.
    if (onlySheet >= reader.Sheets.Count()) {
      SetLastError("Sheet " + std::to_string(onlySheet) + " does not exist.");
      return 0;
    }

    TWorkbookContent content;
    content.Date1904 = reader.DateOffset != 0;
    // One format is made per style, in the same order, so a style's index also finds its converted
    // format.
    content.CellFormats.reserve(reader.CellStyles.size());
    for (const TXLSFormat& style : reader.CellStyles) content.CellFormats.push_back(CellFormatOf(reader, style));
    // Declared out here because the content may keep a pointer to it until the writing is done.
    TSpreadSheet emptySheet;
    for (int32_t s = 0; s < reader.Sheets.Count(); ++s) {
      if (onlySheet >= 0 && s != onlySheet) continue;
      TWorkbookSheet sheet;
      sheet.Name = reader.Sheets[s].SheetName;
      // The cells are not copied; the writer reads them from the reader's own sheet.
      sheet.Data = &reader.Sheets[s];
      // Keeps the reader's index, which the callbacks below look up by. A sheet saved alone from
      // index 2 is first in the content but still has its formulas under 2.
      sheet.SourceIndex = s;
      sheet.MergedRanges = MergedRangesOf(reader, s);
      if (const TXLSSheetLayout* layout = reader.Structure.Find(s)) {
        for (const TXLSSpan& span : layout->HiddenRows) sheet.HiddenRows.push_back({span.First, span.Last});
        for (const TXLSSpan& span : layout->HiddenColumns) sheet.HiddenColumns.push_back({span.First, span.Last});
      }
      // A one-sheet workbook shows its sheet.
      if (const TXLSBookSheet* tab = reader.Structure.TabOf(s); tab && onlySheet < 0)
        sheet.Visibility = static_cast<int32_t>(tab->Visibility);
      content.Sheets.push_back(std::move(sheet));
    }
    // A workbook holds at least one sheet.
    if (content.Sheets.empty()) content.Sheets.push_back({u"Sheet1", &emptySheet, -1, {}, {}, {}, 0});
    AddNames(handle, reader, onlySheet, onlySheet >= 0 ? reader.Sheets[onlySheet].SheetName : std::u16string(),
             content);

    // Without any such cells the callback stays unset.
    if (!reader.TextErrorCells.empty())
      content.TextIsError = [&reader](int32_t sheet, int32_t row, int32_t column) {
        return reader.TextErrorCells.count(TCustomMSExcel::ErrorCellKey(sheet, row, column)) != 0;
      };
    // One flag per sheet, filled in a single pass over the formulas, answers whether a sheet has
    // any without searching the list again. The callback holds it by reference, so it must outlive
    // the writing.
    std::vector<bool> sheetHasFormulas(static_cast<size_t>(reader.Sheets.Count()), false);
    for (const TXLSSharedFormula& f : reader.Formulas)
      if (f.Sheet >= 0 && f.Sheet < reader.Sheets.Count()) sheetHasFormulas[static_cast<size_t>(f.Sheet)] = true;
    if (!reader.Formulas.empty()) {
      content.SheetHasFormulas = [&sheetHasFormulas](int32_t sheet) {
        return sheet >= 0 && static_cast<size_t>(sheet) < sheetHasFormulas.size() &&
               sheetHasFormulas[static_cast<size_t>(sheet)];
      };
      content.Formula = [wb](int32_t sheet, int32_t row, int32_t col, std::u16string& text) {
        return CellFormulaText(*wb, sheet, row, col, text) && !IsDecoderProblem(text);
      };
    }

    TargetFile file;
    if (!file.Create(NarrowName(targetUtf8))) {
      SetLastError(std::string(targetUtf8) + ": " + file.Reason());
      return 0;
    }
    // From here on the target exists, so a failure must discard it as well as report it; the outer
    // handlers only report.
    try {
      FileOutput output(file);
      TWorkbookWriteReport report;
      if (format == SaveFormat::Xlsx) WriteWorkbookXlsx(content, output, report);
      else WriteWorkbookXml2003(content, output, report);
      // A failure to close is thrown too, so that it takes the same way through Discard as a
      // failed write.
      if (!file.Close()) throw ETargetFileError(file.Reason());
    } catch (const std::exception& e) {
      file.Discard();
      SetLastError(std::string(targetUtf8) + ": " + e.what());
      return 0;
    }
    // Clears the message of an earlier failure.
    SetLastError({});
    return 1;
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return 0;
  } catch (...) {
    SetLastError("The workbook could not be written.");
    return 0;
  }
}

}  // namespace

extern "C" {

int32_t XLSSaveWorkbook(XLSHandle handle, const char* targetUtf8, const char* format) {
  return Save(handle, targetUtf8, format, -1);
}

int32_t XLSSaveWorkbookSheet(XLSHandle handle, const char* targetUtf8, const char* format, int32_t sheet) {
  // Refused here because Save would take a negative index as the whole workbook.
  if (sheet < 0) {
    SetLastError("Sheet " + std::to_string(sheet) + " does not exist.");
    return 0;
  }
  return Save(handle, targetUtf8, format, sheet);
}

}  // extern "C"
