// Shared by the exporter suites: a scratch folder, workbooks filled straight
// into the store, and reading files back.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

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

// Runs work under a file-size limit of the given bytes, which stands in for
// a full disk: writes past it fail with EFBIG instead of the signal.
template <typename Work>
bool UnderFileSizeLimit(rlim_t bytes, Work&& work) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  small.rlim_cur = bytes;
  const bool limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
  const bool result = limited && work();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  return result;
}

}  // namespace tabulon::testing_support
