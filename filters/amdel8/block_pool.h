// The blocks that a parser's arenas give back, kept for the next message of the same document.

#ifndef FILTERS_AMDEL8_BLOCK_POOL_H_
#define FILTERS_AMDEL8_BLOCK_POOL_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace amdel8 {

// Thrown by a request for arena memory that would take what one arena holds past
// `kMaxMessageArena` (filter.h).
struct ArenaFull {};

// Where a pool's blocks come from, and go back to.
class BlockSource {
 public:
  // A block of `size` bytes, aligned for any object, or throws `std::bad_alloc`.
  virtual void* Allocate(size_t size) = 0;
  virtual void Free(void* block, size_t size) = 0;

 protected:
  ~BlockSource() = default;
};

// The heap's `operator new` and `operator delete`.
BlockSource& HeapBlocks();

// Keeps the blocks that arenas give back, so that parsing one message after another takes no memory
// anew from the system. An arena may hold up to `kMaxMessageArena` bytes of blocks, and the blocks
// kept stay within what the arena that gives one back or takes one leaves of that.
//
// A block is taken again only for a request of its very size, as an arena asks for few sizes:
// blocks of 8 KiB, and some more for a large repeated field. Taking and keeping cost the same
// whatever is kept: a size is found among the few of its power of two, and a block that finds
// none of them free for its size is freed rather than kept.
class BlockPool {
 public:
  explicit BlockPool(BlockSource& source = HeapBlocks()) : source_(source) {}
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() { FreeKept(); }

  // A kept block of `size` bytes, or a new one, for an arena that holds `*held` bytes of blocks,
  // which it adds to. Throws `ArenaFull` where the arena would hold more than `kMaxMessageArena`,
  // and `std::bad_alloc` where the source has no block even once the pool has freed all it kept.
  void* Take(size_t size, size_t* held);
  // Takes `block`, of `size` bytes, back from such an arena, to keep or to free. It takes no
  // memory.
  void Keep(void* block, size_t size, size_t* held);

  // Frees every block kept, for memory that is wanted elsewhere. Returns whether there was any.
  bool FreeKept();

  size_t kept_bytes() const { return kept_bytes_; }

 private:
  // The note that a kept block holds.
  struct Kept {
    Kept* next;
  };
  // Blocks of one size. A shelf without blocks may take any size.
  struct Shelf {
    size_t size;
    Kept* first;
  };
  static constexpr size_t kShelvesPerBin = 4;
  // The shelves of sizes of one highest bit.
  using Bin = std::array<Shelf, kShelvesPerBin>;

  // The shelf of blocks of `size`, else one without blocks that may take them, else null.
  Shelf* ShelfOf(size_t size);
  // Frees kept blocks, the smallest sizes first, until no more than `room` bytes are kept.
  void KeepAtMost(size_t room);

  BlockSource& source_;
  std::array<Bin, 64> bins_{};
  uint64_t bins_kept_ = 0;  // A bit for each bin that keeps a block.
  size_t kept_bytes_ = 0;
};

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_BLOCK_POOL_H_
