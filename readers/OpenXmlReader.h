// The Open XML workbook reader: zip packages of XML (or binary) parts.
#pragma once
#include "readers/Workbook.h"

namespace tabulon {

class TMSExcelX : public TCustomMSExcel {
 public:
  TMSExcelX();
  ~TMSExcelX() override;
  int32_t MaxRowCount() const override { return 1048575; }
  int32_t MaxColumnCount() const override { return 16384; }
  void LoadFromFile(const std::u16string& fileName) override;
  void ParseStream(TStream& stream) override;
};

}  // namespace tabulon
