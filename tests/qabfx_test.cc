/*
 * Checks that decompressing into too small a buffer fails without touching the bytes beyond it,
 * and that success replaces the room given with the length written.
 */
#include "amdel8/qabfx.h"

#include <gtest/gtest.h>

#include <string>

namespace amdel8::test {
namespace {

TEST(Snappy, NeverWritesPastTheRoomGiven) {
  // Length 3, then the tag of a three-byte literal: (3 - 1) * 4 = 8.
  const uint8_t block[] = {3, 0x08, 'a', 'b', 'c'};
  std::string out = "#####";
  auto* room = reinterpret_cast<uint8_t*>(out.data());

  uint64_t size = 2;
  EXPECT_NE(QZSnappyUncompres(block, sizeof block, room, &size), 0);
  EXPECT_EQ(out.substr(2), "###");

  size = 4;
  EXPECT_EQ(QZSnappyUncompres(block, sizeof block, room, &size), 0);
  EXPECT_EQ(size, 3U);
  EXPECT_EQ(out, "abc##");
}

}  // namespace
}  // namespace amdel8::test
