// libqabfx.so, the host's utility library: decompression of raw Snappy blocks.

#ifndef AMDEL8_QABFX_H_
#define AMDEL8_QABFX_H_

#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

// Sets `*result` to the uncompressed length that the block claims, which nothing has checked yet.
// Returns 0 for success.
int32_t QZSnappyUncompressedLength(const uint8_t* block, uint64_t length, uint64_t* result);

// Decompresses the block into `out`. `*size` holds the room at `out` on entry, which is never
// exceeded, and the number of bytes written on return. Returns 0 for success.
int32_t QZSnappyUncompres(const uint8_t* block, uint64_t length, uint8_t* out, uint64_t* size);

}  // extern "C"
#pragma GCC visibility pop

#endif  // AMDEL8_QABFX_H_
