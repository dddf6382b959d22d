// The cells ExportSheet hands a writer, one line each, for the read-back
// scripts to compare against: row, column, type, number, text (TAB, LF, CR
// and backslash escaped); the cells the fixtures lack; running a script.
#pragma once
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "exporters/SpreadsheetMl2003.h"
#include "model/SpreadSheetFile.h"

namespace tabulon {

class ExpectationWriter : public TDataToExcelXML {
 public:
  std::ofstream out;
  void CreateTarget(const std::string&) override {}
  void WriteText(std::string_view) override {}
  void WriteFooter() override {}
  void WriteColumnWidth(int32_t, int32_t) override {}
  void WriteCell(const TExportCell& cell, int32_t row, int32_t column, TAlignment) override {
    if (cell.Type == ctEmpty) return;
    out << row << '\t' << column << '\t' << int(cell.Type) << '\t';
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", cell.Number);
    out << number << '\t';
    for (char c : cell.Text) {
      if (c == '\t') out << "\\t";
      else if (c == '\n') out << "\\n";
      else if (c == '\r') out << "\\r";
      else if (c == '\\') out << "\\\\";
      else out << c;
    }
    out << '\n';
  }
};

// Writes the expectation file of one converted sheet.
inline void WriteExpectation(const TSpreadSheet& sheet, const std::string& expectPath) {
  ExpectationWriter expect;
  expect.out.open(expectPath);
  ExportSheet(&sheet, &expect);
}

// Row 0 of the sheet: what the fixtures lack. Non-Latin scripts, line
// breaks, a text at the formats' length limit, edge spaces, a date, a time
// and a date-time, a percentage, large and tiny numbers.
inline void PutSyntheticCells(TSpreadSheet& sheet) {
  struct Cell {
    Variant value;
    TQZICellType type;
  };
  const Cell cells[] = {
      {Variant::FromWide(u"\u041F\u0440\u0438\u0432\u0435\u0442, \u03A9\u03BC\u03AD\u03B3\u03B1, "
                         u"\u4E2D\u6587, \u65E5\u672C\u8A9E"),
       ictString},
      {Variant::FromAnsi("line one\r\nline two\nthree & <four>"), ictString},
      {Variant::FromAnsi(std::string(32767, 'z')), ictString},
      {Variant::FromAnsi("  edge spaces  "), ictString},
      {Variant::FromDate(45306.75), ictDateTime},
      {Variant::FromDate(0.25), ictTime},
      {Variant::FromDate(45306), ictDate},
      {Variant::FromPercent(0.125), ictDecimal},
      {Variant::FromBool(true), ictBoolean},
      {Variant::FromDouble(-1.0 / 3.0), ictDecimal},
      {Variant::FromDouble(1e300), ictDecimal},
      {Variant::FromInteger(-2147483647), ictInteger},
  };
  for (int32_t c = 0; c < static_cast<int32_t>(std::size(cells)); ++c)
    sheet.Cells.SetCell(c, 0, cells[c].value, 0, 0, cells[c].type);
}

// Runs a read-back script of this folder on a folder of converted files:
// its exit status, 77 when none of its tools is installed (or python3 is
// missing), -1 when it did not exit.
inline int RunReadBack(const char* script, const std::filesystem::path& folder) {
  if (std::system("python3 -c '' 2>/dev/null") != 0) return 77;
  const std::string command =
      std::string("python3 '" TABULON_FIXTURES_DIR "/../library/") + script + "' '" + folder.string() + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tabulon
