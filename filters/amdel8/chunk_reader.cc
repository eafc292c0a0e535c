#include "filters/amdel8/chunk_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "amdel8/filter.h"
#include "amdel8/qabfx.h"

namespace amdel8 {
namespace {

// A smaller buffer mostly grows into memory that the heap has used before.
constexpr uint64_t kLargeBuffer = uint64_t{4} << 20;

// Returns the part of `room` that the host filled, or nothing if it failed.
std::optional<std::span<uint8_t>> Read(HostFile* member, std::span<uint8_t> room) {
  const auto size = static_cast<uint32_t>(room.size());
  uint32_t count = size;
  if (member->read(member, room.data(), size, &count) != 0) return std::nullopt;
  return room.first(std::min(count, size));
}

std::optional<uint32_t> ReadBlockLength(HostFile* member) {
  std::array<uint8_t, 4> header{};
  const auto bytes = Read(member, header);
  if (!bytes || bytes->size() < header.size()) return std::nullopt;
  return header[1] | header[2] << 8 | header[3] << 16;
}

// Asks the kernel for the pages of `fresh` in one call, rather than in one fault each. It is only a
// hint, so a refusal does not matter.
void Prefault(std::span<uint8_t> fresh) {
  const auto page_size = static_cast<size_t>(getpagesize());
  void* start = fresh.data();
  size_t size = fresh.size();
  if (std::align(page_size, page_size, start, size) != nullptr) {
    madvise(start, size, MADV_POPULATE_WRITE);
  }
}

// Memory from `allocate`, asked for again once the spare blocks are freed if it fails.
template <typename Allocate>
void* WithSpare(BlockPool* spare, const Allocate& allocate) {
  void* memory = allocate();
  return memory == nullptr && spare->FreeKept() ? allocate() : memory;
}

bool Grow(DataBuffer* buffer, uint64_t extra, BlockPool* spare) {
  void* grown = WithSpare(
      spare, [buffer, extra] { return std::realloc(buffer->data, buffer->data_capacity + extra); });
  if (grown == nullptr) {
    buffer->Release().reset();
    return false;
  }
  buffer->data = static_cast<uint8_t*>(grown);
  if (buffer->data_capacity >= kLargeBuffer) {
    Prefault({buffer->data + buffer->data_capacity, extra});
  }
  buffer->data_capacity += extra;
  return true;
}

ChunkStatus AppendBlock(std::span<const uint8_t> block, DataBuffer* buffer, BlockPool* spare) {
  uint64_t claimed = 0;
  if (QZSnappyUncompressedLength(block.data(), block.size(), &claimed) != 0 ||
      claimed > kMaxBlockExpansion * block.size()) {
    return ChunkStatus::kBadBlock;
  }
  if (buffer->data_length + claimed > kMaxMemberData ||
      buffer->data_capacity >= std::numeric_limits<uint64_t>::max() - claimed) {
    return ChunkStatus::kOutOfMemory;
  }
  if (buffer->room() < claimed && !Grow(buffer, claimed, spare)) return ChunkStatus::kOutOfMemory;

  uint8_t* end = buffer->data + buffer->data_length;
  uint64_t size = buffer->room();
  if (QZSnappyUncompres(block.data(), block.size(), end, &size) != 0) return ChunkStatus::kBadBlock;
  buffer->data_length += size;
  return ChunkStatus::kAppended;
}

}  // namespace

ChunkStatus ReadIwaChunk(HostFile* member, DataBuffer* buffer, BlockPool* spare) {
  const auto length = ReadBlockLength(member);
  if (!length) return ChunkStatus::kEndOfMember;

  // `malloc(0)` may be null, which would pass for exhaustion.
  const HeapBlock room(static_cast<uint8_t*>(
      WithSpare(spare, [&length] { return std::malloc(std::max(*length, 1U)); })));
  if (room == nullptr) return ChunkStatus::kOutOfMemory;

  const auto block = Read(member, {room.get(), *length});
  return block ? AppendBlock(*block, buffer, spare) : ChunkStatus::kBadBlock;
}

}  // namespace amdel8
