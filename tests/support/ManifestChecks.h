// Checks of stored cells against fixture manifests, shared by the readers'
// fixture tests: references, ISO date-times as serials, expected texts and
// one cell's value of a manifest kind.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

#include "model/CellText.h"
#include "readers/Workbook.h"
#include "tests/support/Fixtures.h"

namespace tabulon::test {

inline bool ParseRef(const std::string& ref, int32_t& col, int32_t& row) {
  size_t i = 0;
  col = row = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])))
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i++])) - 'A' + 1);
  if (i == 0 || i == ref.size()) return false;
  col -= 1;
  row = std::stoi(ref.substr(i)) - 1;
  return true;
}

inline double IsoSerial(const std::string& iso) {
  int y = std::stoi(iso.substr(0, 4)), mo = std::stoi(iso.substr(5, 2)), d = std::stoi(iso.substr(8, 2));
  int h = std::stoi(iso.substr(11, 2)), mi = std::stoi(iso.substr(14, 2)), s = std::stoi(iso.substr(17, 2));
  double date = 0, time = 0;
  EncodeDate(y, mo, d, date);
  EncodeTime(h, mi, s, 0, time);
  return date + time;
}

// The manifest's text as a reader delivers it; binary readers turn a lone
// LF into CR LF.
inline std::u16string ExpectedText(const std::string& utf8, bool crLf) {
  std::u16string text = Utf8ToUtf16(utf8);
  if (crLf && text.find(u'\n') != std::u16string::npos && text.find(u"\r\n") == std::u16string::npos) {
    std::u16string out;
    for (char16_t c : text) {
      if (c == u'\n') out += u'\r';
      out += c;
    }
    return out;
  }
  return text;
}

struct ValueRules {
  bool crLf = true;                      // lone LF delivered as CR LF
  TQZICellType errorType = ictUnknown;   // the cell type of an error value
};

// Compares one stored cell with a manifest value of the given kind.
inline void CheckValue(const std::string& where, const TQZICell* cell, const std::string& kind, const Json& value,
                       const std::string& format, const ValueRules& rules = {}) {
  ASSERT_NE(cell, nullptr) << where << " missing";
  const Variant& v = cell->Value;
  if (kind == "string") {
    EXPECT_EQ(cell->CellType(), ictString) << where;
    EXPECT_EQ(CellTextW(v), ExpectedText(value.s, rules.crLf)) << where;
  } else if (kind == "number" || kind == "integer") {
    // A percent format keeps the file's value and marks it a percentage.
    const bool percent = format.find('%') != std::string::npos;
    ASSERT_EQ(v.Type(), percent ? VarType::Percent : v.Type() == VarType::Integer ? VarType::Integer
                                                                                  : VarType::Double)
        << where;
    double got = v.Type() == VarType::Integer ? v.AsInteger() : v.AsDouble();
    double want = value.n;
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-12 + 1e-12) << where;
  } else if (kind == "date") {
    EXPECT_EQ(cell->CellType(), ictDateTime) << where;
    ASSERT_EQ(v.Type(), VarType::Date) << where;
    EXPECT_NEAR(v.AsDouble(), IsoSerial(value.s), 1e-6) << where;
  } else if (kind == "bool") {
    EXPECT_EQ(cell->CellType(), ictBoolean) << where;
    ASSERT_EQ(v.Type(), VarType::Boolean) << where;
    EXPECT_EQ(v.AsBool(), value.b) << where;
  } else if (kind == "error") {
    EXPECT_EQ(cell->CellType(), rules.errorType) << where;
    EXPECT_EQ(CellText(v), value.s) << where;
  } else {
    ADD_FAILURE() << where << " unknown kind " << kind;
  }
}

// Checks every sheet's name, its cells and its formula results against the
// manifest. `formula(sheetIndex, col, row, entry, where)` runs for each
// formula of the manifest, for the caller's own checks of its text.
template <typename FormulaCheck>
void CheckSheets(const std::string& file, const TSpreadSheets& stored, const Json& manifest,
                 const ValueRules& rules, FormulaCheck&& formula) {
  const auto& sheets = manifest["sheets"].a;
  ASSERT_EQ(stored.Count(), static_cast<int32_t>(sheets.size())) << file;
  for (size_t si = 0; si < sheets.size(); ++si) {
    const Json& sheet = sheets[si];
    const TSpreadSheet& got = stored[static_cast<int32_t>(si)];
    const std::string at = file + " " + sheet["name"].s + "!";
    EXPECT_EQ(got.SheetName, Utf8ToUtf16(sheet["name"].s));
    for (const Json& c : sheet["cells"].a) {
      int32_t col, row;
      ASSERT_TRUE(ParseRef(c["ref"].s, col, row));
      CheckValue(at + c["ref"].s, got.Cells.GetCell(col, row), c["kind"].s, c["value"], c["format"].s, rules);
    }
    for (const Json& f : sheet["formulas"].a) {
      int32_t col, row;
      ASSERT_TRUE(ParseRef(f["ref"].s, col, row));
      const std::string where = at + f["ref"].s + " formula";
      if (f["result_kind"].s != "none")
        CheckValue(where, got.Cells.GetCell(col, row), f["result_kind"].s, f["result"], "", rules);
      formula(static_cast<int32_t>(si), col, row, f, where);
    }
  }
}

}  // namespace tabulon::test
