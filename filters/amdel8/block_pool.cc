/*
 * Recycles arena blocks through singly linked lists threaded through the blocks themselves. A
 * request pops a block of its exact size or falls back to the source, and a returned block is
 * pushed for a later request. Kept bytes plus the bytes the arena holds are bounded together, so
 * both directions adjust the same two counts.
 */
#include "filters/amdel8/block_pool.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "amdel8/filter.h"

namespace amdel8 {
namespace {

// 8192 to 16383 all give 13. The size must not be 0, which has no highest bit.
size_t BinOf(size_t size) { return std::bit_width(size) - 1; }

class Heap final : public BlockSource {
 public:
  void* Allocate(size_t size) override { return ::operator new(size); }
  void Free(void* block, size_t) override { ::operator delete(block); }
};

}  // namespace

BlockSource& HeapBlocks() {
  static Heap heap;
  return heap;
}

// An exact match may be a shelf without blocks, and the fallback may still carry another size, so
// Take checks both before popping.
BlockPool::Shelf* BlockPool::ShelfOf(size_t size) {
  Bin& bin = bins_[BinOf(size)];
  auto* const found = std::find_if(bin.begin(), bin.end(),
                                   [size](const Shelf& shelf) { return shelf.size == size; });
  if (found != bin.end()) return &*found;
  auto* const free = std::find_if(bin.begin(), bin.end(),
                                  [](const Shelf& shelf) { return shelf.first == nullptr; });
  return free != bin.end() ? &*free : nullptr;
}

void* BlockPool::Take(size_t size, size_t* held) {
  if (size > kMaxMessageArena - *held) throw ArenaFull();
  if (Shelf* shelf = ShelfOf(size);
      shelf != nullptr && shelf->size == size && shelf->first != nullptr) {
    Kept* const block = std::exchange(shelf->first, shelf->first->next);
    kept_bytes_ -= size;
    *held += size;
    return block;
  }
  // A new block raises the sum of held and kept bytes, unlike a reused one, which only moves
  // between them.
  KeepAtMost(kMaxMessageArena - *held - size);
  void* block = nullptr;
  try {
    block = source_.Allocate(size);
  } catch (const std::bad_alloc&) {
    // Retries only if something was freed; `*held` grows only after success.
    if (!FreeKept()) throw;
    block = source_.Allocate(size);
  }
  *held += size;
  return block;
}

void BlockPool::Keep(void* block, size_t size, size_t* held) {
  *held -= std::min(*held, size);
  Shelf* shelf = nullptr;
  // The runtime's blocks are far larger than the note that keeps them.
  if (size >= sizeof(Kept) && kept_bytes_ + *held <= kMaxMessageArena - size) {
    shelf = ShelfOf(size);
  }
  if (shelf == nullptr) {
    source_.Free(block, size);
    return;
  }
  shelf->size = size;
  shelf->first = new (block) Kept{shelf->first};
  kept_bytes_ += size;
  bins_kept_ |= uint64_t{1} << BinOf(size);
}

bool BlockPool::FreeKept() {
  const bool kept = kept_bytes_ > 0;
  KeepAtMost(0);
  return kept;
}

void BlockPool::KeepAtMost(size_t room) {
  // Bytes above `room` mean that some bin has its bit set, so `lowest` is a valid index.
  while (kept_bytes_ > room) {
    // A bin emptied by taking keeps its bit until here.
    const int lowest = std::countr_zero(bins_kept_);
    Bin& bin = bins_[lowest];
    for (Shelf& shelf : bin) {
      while (shelf.first != nullptr && kept_bytes_ > room) {
        Kept* const block = std::exchange(shelf.first, shelf.first->next);
        kept_bytes_ -= shelf.size;
        source_.Free(block, shelf.size);
      }
    }
    if (std::all_of(bin.begin(), bin.end(),
                    [](const Shelf& shelf) { return shelf.first == nullptr; })) {
      bins_kept_ &= ~(uint64_t{1} << lowest);
    }
  }
}

}  // namespace amdel8
