/*
 * Checks little-endian loads and stores, and the bounds checks of ByteView and ByteReader. A view
 * is read at explicit offsets, while a reader keeps a position that moves with successful reads,
 * so its checks depend on their order.
 */
#include "platform/Bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace tabulon {
namespace {

TEST(Bytes, LoadsAndStoresAreLittleEndianBothWays) {
  uint8_t b[8] = {};
  StoreU64(b, 0x0807060504030201ull);
  EXPECT_EQ(LoadU16(b), 0x0201);
  EXPECT_EQ(LoadU24(b), 0x030201u);
  EXPECT_EQ(LoadU32(b), 0x04030201u);
  EXPECT_EQ(LoadU64(b), 0x0807060504030201ull);
  StoreF64(b, -2.5);
  EXPECT_EQ(LoadF64(b), -2.5);
  StoreU16(b, 0xFFFE);
  // 0xFFFE read as a signed 16-bit number is 0xFFFE - 0x10000 = -2.
  EXPECT_EQ(LoadI16(b), -2);
  std::vector<uint8_t> out;
  AppendU32(out, 0xA1B2C3D4u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(Bytes, ViewRefusesEveryReadPastItsEndAndNamesIt) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  ByteView view(data, sizeof data, "FONT record");
  EXPECT_EQ(view.U32(1), 0x05040302u);
  EXPECT_TRUE(view.Has(5, 0));
  EXPECT_FALSE(view.Has(6, 0));
  EXPECT_FALSE(view.Has(1, SIZE_MAX));  // no wrap-around
  EXPECT_THROW(view.U16(4), EByteRangeError);
  EXPECT_THROW(view.Sub(3, 3), EByteRangeError);
  // From gives an empty view when it starts past the end, whereas Sub throws if its range does not
  // fit.
  EXPECT_TRUE(view.From(9).empty());
  try {
    view.U32(3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "FONT record: 4 bytes at offset 3 run past its end (5 bytes)");
  }
}

TEST(Bytes, ReaderAdvancesAndStopsAtTheEnd) {
  const uint8_t data[7] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF};
  ByteReader in(data, sizeof data, "test");
  EXPECT_EQ(in.U16(), 0x1234);
  EXPECT_EQ(in.U32(), 0x12345678u);
  EXPECT_EQ(in.Remaining(), 1u);
  EXPECT_THROW(in.U16(), EByteRangeError);
  EXPECT_EQ(in.Position(), 6u);  // a failed read does not move
  EXPECT_EQ(in.U8(), 0xFF);
  EXPECT_TRUE(in.AtEnd());
}

}  // namespace
}  // namespace tabulon
