// Room to parse messages of one type in, one after another.

#ifndef FILTERS_AMDEL8_SCRATCH_H_
#define FILTERS_AMDEL8_SCRATCH_H_

#include <google/protobuf/arena.h>

#include <array>
#include <cstddef>
#include <span>

#include "filters/amdel8/block_pool.h"
#include "filters/amdel8/whole_fields.h"

namespace amdel8 {

// The options of an arena that starts out in `initial_block` and takes further blocks from the
// pool that a `ChargedParse` names, or from the heap where none does. It also readies this thread
// to name one, which takes memory once per thread.
google::protobuf::ArenaOptions ChargedArenaOptions(std::span<char> initial_block);

// For as long as it lives, an arena of those options takes its blocks on this thread from `pool`,
// and gives them back to it, counting those it holds in `*held`. They may nest, as a release within
// a parse does: the outer one's pool and account hold again once the inner one ends.
class [[nodiscard]] ChargedParse {
 public:
  ChargedParse(BlockPool* pool, size_t* held);
  ChargedParse(const ChargedParse&) = delete;
  ChargedParse& operator=(const ChargedParse&) = delete;
  ~ChargedParse();

 private:
  BlockPool* outer_pool_;
  size_t* outer_account_;
};

// A message that is parsed into again keeps its embedded messages and strings, which saves most
// allocations. This one lives on an arena that starts out inside the object, and that also frees
// what the runtime would leak if an allocation failed during a parse.
//
// What is kept must not add up, and a false length makes the runtime reserve up to 50 MB. So the
// message is released when the lease on a damaged message ends, or on one that takes the bytes
// parsed since the last release past 64 KiB, and its arena's blocks go back to the scratch's pool
// for the next parse. The runtime holds an embedded message of 2 bytes in some 100, so the arena
// holds at most `kMaxMessageArena` bytes, and the pool no more together with it: a message that
// needs more is lent empty, as too large.
//
// `Message` need be complete only where `Parse` is called and where a lease is used.
template <typename Message>
class Scratch {
 public:
  // `pool` must outlive the scratch.
  explicit Scratch(BlockPool& pool) : pool_(&pool) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Gives the arena's blocks to the pool.
  ~Scratch() { Release(); }

  // Lends the message that one call to `Parse` returned, for as long as the lease lives.
  class [[nodiscard]] Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (!scratch_.whole_ || scratch_.bytes_parsed_ > kMaxBytesParsed) scratch_.Release();
    }

    const Message& operator*() const { return *scratch_.message_; }
    const Message* operator->() const { return scratch_.message_; }

    // Whether the bytes parsed did not break off. A message too large to parse is not whole.
    bool whole() const { return scratch_.whole_; }

    // Whether parsing the bytes would have taken the arena past its bound. The message is then
    // empty.
    bool too_large() const { return scratch_.too_large_; }

   private:
    friend class Scratch;
    explicit Lease(Scratch& scratch) : scratch_(scratch) {}

    Scratch& scratch_;
  };

  // Returns the whole fields of `bytes`, as a message that is valid until the lease ends. The lease
  // must end before the next call. If the parse throws, nothing of it is kept.
  Lease Parse(Bytes bytes) {
    const ChargedParse charged(pool_, &arena_held_);
    if (message_ == nullptr) message_ = google::protobuf::Arena::CreateMessage<Message>(&arena_);
    bytes_parsed_ += bytes.size();
    too_large_ = false;
    try {
      whole_ = ParseWholeFields(bytes, message_, damage_seen_);
      damage_seen_ = damage_seen_ || !whole_;
    } catch (const ArenaFull&) {
      Release();
      // Within the initial block, which the arena keeps.
      message_ = google::protobuf::Arena::CreateMessage<Message>(&arena_);
      whole_ = false;
      too_large_ = true;
    } catch (...) {
      Release();
      throw;
    }
    return Lease(*this);
  }

 private:
  static constexpr size_t kMaxBytesParsed = size_t{64} << 10;

  void Release() {
    const ChargedParse charged(pool_, &arena_held_);
    arena_.Reset();
    message_ = nullptr;
    bytes_parsed_ = 0;
  }

  alignas(std::max_align_t) std::array<char, 4096> block_;
  BlockPool* pool_;
  size_t arena_held_ = 0;  // In blocks besides the initial one.
  google::protobuf::Arena arena_{ChargedArenaOptions(block_)};
  Message* message_ = nullptr;
  size_t bytes_parsed_ = 0;
  bool whole_ = true;
  bool too_large_ = false;
  // Once one message has been damaged, more are expected: real documents hold none.
  bool damage_seen_ = false;
};

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_SCRATCH_H_
