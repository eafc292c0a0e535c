// What UTF-8 allows of a character's lead byte and of the byte after it, for the decoder that the
// filter calls and for the host's own check of names before it prints them. It lives beside the
// decoder, which includes nothing of the host.

#ifndef PLATFORM_UTF8_H_
#define PLATFORM_UTF8_H_

#include <cstdint>

namespace amdel8 {

struct Utf8Lead {
  uint8_t size;  // Of the whole sequence: 1 for ASCII, 0 for a byte that cannot lead.
  // The range of the second byte, narrower after some leads, which rules out overlong forms,
  // surrogates and values beyond U+10FFFF. Every later byte lies in 0x80 to 0xBF.
  uint8_t low;
  uint8_t high;
  uint32_t bits;  // The lead's own bits of the code point.
};

constexpr Utf8Lead Utf8LeadOf(uint8_t lead) {
  if (lead < 0x80) return {.size = 1, .low = 0, .high = 0, .bits = lead};
  if (lead < 0xC2 || lead > 0xF4) return {.size = 0, .low = 0, .high = 0, .bits = 0};
  const uint8_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return {.size = size,
          .low = static_cast<uint8_t>(lead == 0xE0   ? 0xA0
                                      : lead == 0xF0 ? 0x90
                                                     : 0x80),
          .high = static_cast<uint8_t>(lead == 0xED   ? 0x9F
                                       : lead == 0xF4 ? 0x8F
                                                      : 0xBF),
          .bits = lead & (0x7FU >> size)};
}

}  // namespace amdel8

#endif  // PLATFORM_UTF8_H_
