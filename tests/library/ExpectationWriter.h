// The cells ExportSheet hands a writer, one line each, for the read-back
// scripts to compare against: row, column, type, number, text (TAB, LF, CR
// and backslash escaped).
#pragma once
#include <cstdio>
#include <fstream>

#include "exporters/SpreadsheetMl2003.h"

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

}  // namespace tabulon
