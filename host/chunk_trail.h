// What the host sees of a member's chunks as it serves them. The filter reports every chunk that it
// cannot read in the same way, whether the chunk is damaged or memory ran out, so the host tells
// which it was from what it served, as `HostFile::read` lets it: from what the filter promises of
// the reads it makes and the bounds it keeps, not from how it reads.

#ifndef HOST_CHUNK_TRAIL_H_
#define HOST_CHUNK_TRAIL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace amdel8::host {

enum class ChunkFailure {
  kForeignFormat,    // The member is in another block format than Snappy chunks.
  kMessageTooLarge,  // The member was read to its end: the filter reports a message too large.
  kCutShort,         // The member ends inside a chunk.
  kDamaged,          // Its block is no sound Snappy block: damaged, or encrypted.
  kOutOfMemory,      // There was no room for the block, or for what it decompresses to.
  kDataTooLarge,     // The member's data would pass `kMaxMemberData`.
};

// Follows one member at a time through its chunks, each a 4-byte header whose upper 24 bits give
// the length of a raw Snappy block, and then that block. It keeps a copy of the latest block only,
// in room that it keeps for the blocks that follow, those of later members included.
class ChunkTrail {
 public:
  // Starts on a member.
  void Restart();

  // Follows the bytes that one read call served, which may be none: the filter reads a block of
  // length 0 with a call for 0 bytes. Returns what the blocks that they complete claim to
  // decompress to, before the filter makes room for it, counting none for a block that the filter
  // refuses for its claim. Throws `std::bad_alloc` if there is no room for a copy of the block that
  // a header announces.
  uint64_t Follow(std::span<const char> served);

  // The chunks whose blocks have been served whole, of every member followed.
  uint64_t chunks() const { return chunks_; }

  // Follows the member's end, once a read call has met it.
  void End() { ended_ = true; }

  // Why the filter reported the member through routine 20: why it could not read the chunk where
  // the member's reading stopped, or, where none stopped it, that a message was too large.
  ChunkFailure Failure() const;

 private:
  static constexpr size_t kHeaderSize = 4;
  // Newer versions of the application write some members in a block format of their own, whose
  // blocks all start with this mark, rather than in Snappy chunks.
  static constexpr std::string_view kForeignMark = "bvx";

  void StartBlock();
  // Returns the block's claim.
  uint64_t EndBlock();
  // Where in the room the copy of a block goes whose first bytes were served at `served`.
  char* PlaceFor(const char* served) const;

  std::array<char, kForeignMark.size()> start_{};  // The member's first bytes.
  size_t start_size_ = 0;
  std::array<char, kHeaderSize> header_{};
  // Of the chunk being served. Once it is whole, its block is due, until that is whole as well.
  size_t header_size_ = 0;
  bool block_asked_ = false;  // Whether a read call has come for the due block.
  uint32_t block_length_ = 0;
  uint32_t block_size_ = 0;   // What has been served of the due block.
  bool block_whole_ = false;  // Whether a block of the member has been served whole.
  bool ended_ = false;
  // What the member's whole blocks claim together, up to just past `kMaxMemberData`.
  uint64_t claimed_ = 0;
  uint64_t chunks_ = 0;
  std::unique_ptr<char[]> room_;
  size_t room_size_ = 0;
  char* block_ = nullptr;  // The copy of the latest block, in the room.
};

}  // namespace amdel8::host

#endif  // HOST_CHUNK_TRAIL_H_
