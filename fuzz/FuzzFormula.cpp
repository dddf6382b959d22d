// The formula decoder on raw token bytes in every generation's layout and
// that of .xlsb parts, with and without an EXTERNSHEET table, at several
// base cells. The first byte picks the layout and where the tokens end and
// the data after them begins.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formula/FormulaDecoder.h"

using namespace tabulon;

namespace {
class Source : public TFormulaSource {
 public:
  Source(bool extern_sheets, TTokenLayout layout) : externSheets_(extern_sheets), layout_(layout) {}
  TTokenLayout TokenLayout() const override { return layout_; }
  std::u16string ExternalName(int externIndex, int nameIndex) const override {
    return externIndex == 0 && nameIndex == 1 ? u"_xlfn.CONCAT" : u"";
  }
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
  TTokenLayout layout_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Biff2 to Biff8, then Xlsb.
  const TTokenLayout layout = static_cast<TTokenLayout>(data[0] % 6);
  const size_t rest = size - 1;
  const size_t split = rest == 0 ? 0 : (data[0] >> 3) % (rest + 1);
  TFormulaBytes bytes;
  bytes.tokens = data + 1;
  bytes.count = split;
  bytes.extra = data + 1 + split;
  bytes.extraCount = rest - split;
  Source plain(false, layout), withTable(true, layout);
  DecodeFormulaW(plain, bytes);
  DecodeFormulaW(withTable, bytes, 3, 7);
  DecodeFormula(plain, data, size);
  return 0;
}
