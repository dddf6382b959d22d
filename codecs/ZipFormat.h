// The fixed parts of the zip format that the reader and the writer share.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tabulon {

constexpr uint32_t kZipLocalFileHeaderSignature = 0x04034B50;
constexpr uint32_t kZipCentralFileHeaderSignature = 0x02014B50;
constexpr uint32_t kZipEndOfCentralDirSignature = 0x06054B50;
constexpr uint16_t kZipMethodStored = 0;
constexpr uint16_t kZipMethodDeflated = 8;
// Sizes of the fixed parts of the three records, before their names.
constexpr size_t kZipLocalHeaderSize = 30;
constexpr size_t kZipCentralHeaderSize = 46;
constexpr size_t kZipEndOfCentralDirSize = 22;

}  // namespace tabulon
