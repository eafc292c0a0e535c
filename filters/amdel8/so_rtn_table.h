// The host's output routines as a stream's state holds them.

#ifndef FILTERS_AMDEL8_SO_RTN_TABLE_H_
#define FILTERS_AMDEL8_SO_RTN_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "amdel8/output_routines.h"

namespace amdel8 {

inline constexpr int16_t kNoNumber = 0;

// The routine number that owns each slot, in slot order.
// clang-format off
inline constexpr auto kSlotOwners = std::to_array<int16_t>({
      1, 138, 139, 129, 146, 131, 132,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,
     14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26, 135, 136,  27,  28,  29,  30,
    113, 109, 110, 111, 112,  31,  32,  33,  34,  35, 104,  36,  37,  38,  39,  40,  41,  42,  43,
     44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,
     63,  64,  65,  66,  67,  68,  69, 122,  70,  71,  72,  73,  74,  75, 114,  76,  77,  78,  79,
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,
     99, 100, 101, 102, 103, 105, 106, 107, 108, 115, 116, 117, 118, kNoNumber, kNoNumber,
    121, 123, 124, 125, 126, 127, 128, 130, 133, 134, 137, 140, 143, 141, 142, 144, 145, 147, 148,
    149,
});
// clang-format on

using SoRtnTable = std::array<SoRoutine, kSlotOwners.size()>;
static_assert(sizeof(SoRtnTable) == 149 * sizeof(SoRoutine));

// The slot that a routine number owns, if it owns one.
constexpr std::optional<size_t> SlotOf(int16_t number) {
  if (number == kNoNumber) return std::nullopt;
  for (size_t slot = 0; slot < kSlotOwners.size(); ++slot) {
    if (kSlotOwners[slot] == number) return slot;
  }
  return std::nullopt;
}

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_SO_RTN_TABLE_H_
