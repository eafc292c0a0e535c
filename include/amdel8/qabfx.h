// libqabfx.so, the host's utility library: decompression of raw Snappy blocks.
//
// The module is linked to a library of this name and calls these two routines of it, no others. A
// host may use the one built with the module, on Snappy, or its own in its place. The loader takes
// a library whose soname is libqabfx.so that the process has loaded already, wherever it lies, and
// otherwise looks for a file of this name in the folders of LD_LIBRARY_PATH, then in the module's
// own folder, where an installation puts the one built with it, then in the system's. A library of
// the host's own must export both routines under these C names and keep to what they promise here:
// the module trusts the sizes that they write.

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
