#include "amdel8/qabfx.h"

#include <snappy-c.h>

#include <cstdint>

int32_t QZSnappyUncompressedLength(const uint8_t* block, uint64_t length, uint64_t* result) {
  return snappy_uncompressed_length(reinterpret_cast<const char*>(block), length, result);
}

// Snappy's C interface, unlike its C++ one, refuses a block that claims more than the room given.
int32_t QZSnappyUncompres(const uint8_t* block, uint64_t length, uint8_t* out, uint64_t* size) {
  return snappy_uncompress(reinterpret_cast<const char*>(block), length,
                           reinterpret_cast<char*>(out), size);
}
