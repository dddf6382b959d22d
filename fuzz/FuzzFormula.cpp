// The formula decoder on raw token bytes, with and without an EXTERNSHEET
// table, at several base cells.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formula/FormulaDecoder.h"

using namespace tabulon;

namespace {
class Source : public TFormulaSource {
 public:
  explicit Source(bool extern_sheets) : externSheets_(extern_sheets) {}
  int NameCount() const override { return 3; }
  std::u16string NameText(int index) const override {
    return u"Name" + std::u16string(1, static_cast<char16_t>(u'0' + index));
  }
  int SheetNameCount() const override { return 2; }
  std::u16string SheetNameAt(int index) const override {
    return index == 0 ? u"Data" : u"My Sheet";
  }
  bool ResolveExternSheet(int index, int& first, int& last) const override {
    if (!externSheets_) return false;
    first = last = index < 3 ? index - 1 : -1;
    return true;
  }

 private:
  bool externSheets_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Source plain(false), withTable(true);
  DecodeFormula(plain, data, size);
  DecodeFormula(withTable, data, size, 3, 7);
  return 0;
}
