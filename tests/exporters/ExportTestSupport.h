// Shared by the exporter suites: a scratch folder, workbooks filled straight
// into the store, and reading files back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/SpreadSheetFile.h"

namespace tabulon::testing_support {

namespace fs = std::filesystem;

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tabulon_export_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

inline void Put(TSpreadSheet& sheet, int32_t row, int32_t col, const Variant& value,
                TQZICellType type = ictString) {
  sheet.Cells.SetCell(col, row, value, 0, 0, type);
}

// rows[r][c] as text cells; an empty text stores no cell.
inline void PutGrid(TSpreadSheet& sheet, const std::vector<std::vector<std::string>>& rows) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        Put(sheet, static_cast<int32_t>(r), static_cast<int32_t>(c), Variant::FromAnsi(rows[r][c]));
}

}  // namespace tabulon::testing_support
