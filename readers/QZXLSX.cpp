// Open XML packages are not read yet: opening one fails cleanly.
#include "platform/Exceptions.h"
#include "readers/QZXLS.h"

namespace tabulon {

TMSExcelX::TMSExcelX() = default;
TMSExcelX::~TMSExcelX() = default;

void TMSExcelX::LoadFromFile(const std::u16string& fileName) {
  TCustomMSExcel::LoadFromFile(fileName);
  throw EQZIFileFormatException();
}

void TMSExcelX::ParseStream(TStream& stream) {
  TCustomMSExcel::ParseStream(stream);
  throw EQZIFileFormatException();
}

}  // namespace tabulon
