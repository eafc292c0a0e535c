// The buffer that holds the decompressed data of one member.

#ifndef FILTERS_AMDEL8_DATA_BUFFER_H_
#define FILTERS_AMDEL8_DATA_BUFFER_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace amdel8 {

struct FreeBlock {
  void operator()(uint8_t* block) const { std::free(block); }
};

// Owns a block from `malloc` or `realloc`.
using HeapBlock = std::unique_ptr<uint8_t, FreeBlock>;

// One buffer serves every member of a document. Only the chunk reader grows it.
struct DataBuffer {
  uint64_t data_length;    // Bytes held.
  uint64_t data_capacity;  // Bytes allocated.
  uint8_t* data;           // Null, with both counts zero, while nothing is allocated.

  uint64_t room() const { return data_capacity - data_length; }

  // Empties the buffer and hands its allocation to the caller.
  HeapBlock Release() { return HeapBlock(std::exchange(*this, {}).data); }
};

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_DATA_BUFFER_H_
