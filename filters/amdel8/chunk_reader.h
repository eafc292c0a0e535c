// An ".iwa" member is a sequence of chunks, without gaps:
//
//   1 byte    the chunk's type, which makes no difference
//   3 bytes   the length of the block, little-endian
//   block     a raw Snappy block

#ifndef FILTERS_AMDEL8_CHUNK_READER_H_
#define FILTERS_AMDEL8_CHUNK_READER_H_

#include <cstdint>

#include "amdel8/host_file.h"
#include "filters/amdel8/block_pool.h"
#include "filters/amdel8/data_buffer.h"

namespace amdel8 {

enum class ChunkStatus : int32_t {
  kAppended = 0,
  kOutOfMemory = -3,  // No memory is to be had, or the member's data would pass `kMaxMemberData`.
  kEndOfMember = -9,  // No further whole header can be read.
  kBadBlock = -12,    // The block cannot be read, or is no valid Snappy block.
};

// Appends the member's next chunk, decompressed, to `buffer`, which grows by exactly the chunk's
// length when it has too little room. Earlier chunks survive any failure but one: a buffer that
// cannot be grown is released. Where memory runs out, the blocks that `spare` keeps are freed
// first.
ChunkStatus ReadIwaChunk(HostFile* member, DataBuffer* buffer, BlockPool* spare);

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_CHUNK_READER_H_
