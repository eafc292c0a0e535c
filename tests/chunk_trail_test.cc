#include "host/chunk_trail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "amdel8/filter.h"
#include "tests/support/document_builder.h"

namespace amdel8::test {
namespace {

using host::ChunkFailure;

// The read calls that the filter makes for `member`: a header and then its block, until one of
// them falls short.
std::vector<std::string> FilterReads(std::string_view member) {
  std::vector<std::string> reads;
  while (true) {
    const std::string header(member.substr(0, 4));
    member.remove_prefix(header.size());
    reads.push_back(header);
    if (header.size() < 4) return reads;
    const auto byte = [&header](size_t index) { return static_cast<uint8_t>(header[index]); };
    const size_t length = byte(1) | byte(2) << 8 | byte(3) << 16;
    const std::string block(member.substr(0, length));
    member.remove_prefix(block.size());
    reads.push_back(block);
    if (block.size() < length) return reads;
  }
}

TEST(ChunkTrail, TellsWhyTheFilterStoppedAtAChunkWhereverTheReadsCutIt) {
  const std::string sound = Chunks("sound");
  // The filter has decompressed every block before the last, so only their claims count. A block
  // that is a claim alone stands in for those that would take 2 GiB to build.
  const std::string nearly_full = RawChunk(Varint(std::numeric_limits<int32_t>::max() - 5));
  const std::string foreign = "bvx2" + std::string(40, '\x11') + "bvx$";
  const struct {
    const char* name;
    std::vector<std::string> reads;
    ChunkFailure failure;
    bool ends = false;  // Whether the last read call meets the member's end.
  } rows[] = {
      {"a member read to its end", FilterReads(sound + sound), ChunkFailure::kMessageTooLarge,
       true},
      {"a header cut short at the end", FilterReads(sound + Hex("00 05")),
       ChunkFailure::kMessageTooLarge, true},
      {"a block cut short at the end", FilterReads(sound + sound.substr(0, 6)),
       ChunkFailure::kCutShort, true},
      {"a header cut short", FilterReads(sound + Hex("00 05")), ChunkFailure::kCutShort},
      {"a block cut short", FilterReads(sound + sound.substr(0, sound.size() - 1)),
       ChunkFailure::kCutShort},
      {"a header alone, cut short", FilterReads(sound + sound.substr(0, 4)),
       ChunkFailure::kCutShort},
      {"a header whose block is never asked for", {sound.substr(0, 4)}, ChunkFailure::kOutOfMemory},
      {"blocks that claim 2 GiB together", FilterReads(nearly_full + Chunks("sixth!")),
       ChunkFailure::kDataTooLarge},
      {"blocks that claim a byte less", FilterReads(nearly_full + Chunks("fifth")),
       ChunkFailure::kOutOfMemory},
      {"a sound block", FilterReads(sound + sound), ChunkFailure::kOutOfMemory},
      {"an empty block", FilterReads(RawChunk("")), ChunkFailure::kDamaged},
      {"a block that does not decompress", FilterReads(sound + BadChunk()), ChunkFailure::kDamaged},
      {"a block that claims more than it can hold", FilterReads(RawChunk(Varint(1 << 30))),
       ChunkFailure::kDamaged},
      {"a member in another block format", FilterReads(foreign), ChunkFailure::kForeignFormat},
      {"another block format read to its end", FilterReads("bvx"), ChunkFailure::kForeignFormat,
       true},
      {"the mark of another block format after a chunk", FilterReads(sound + foreign),
       ChunkFailure::kCutShort},
  };
  // One trail follows every row, as the engine's follows every member.
  host::ChunkTrail trail;
  for (const bool bytewise : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + std::string(bytewise ? ", a byte at a time" : ""));
      trail.Restart();
      for (const std::string& read : row.reads) {
        if (bytewise && !read.empty()) {
          for (const char& byte : read) trail.Follow({&byte, 1});
        } else {
          trail.Follow(read);
        }
      }
      if (row.ends) trail.End();
      EXPECT_EQ(trail.Failure(), row.failure);
    }
  }
}

TEST(ChunkTrail, CountsWhatBlocksClaimAsEachIsServedWhole) {
  const std::string data(100'000, 'd');
  const struct {
    const char* name;
    std::string member;
    uint64_t claimed;
  } rows[] = {
      {"sound blocks", Chunks(data, 30'000), data.size()},
      {"a block of literal zeros", ZeroChunk(5000), 5000},
      {"a claim that no block of its length can meet", RawChunk(Varint(1 << 30)), 0},
      {"a claim that cannot be read", RawChunk(Hex("ff ff")), 0},
  };
  host::ChunkTrail trail;
  for (const auto& row : rows) {
    trail.Restart();
    uint64_t claimed = 0;
    std::vector<uint64_t> per_read;
    for (const std::string& read : FilterReads(row.member)) {
      per_read.push_back(trail.Follow(read));
      claimed += per_read.back();
    }
    EXPECT_EQ(claimed, row.claimed) << row.name;
    // A header claims nothing: a claim comes with the read that completes its block.
    for (size_t index = 0; index < per_read.size(); index += 2) {
      EXPECT_EQ(per_read[index], 0U) << row.name << ", read " << index;
    }
  }
}

// The filter refuses such a block before it makes room for what it decompresses to.
TEST(ChunkTrail, CountsNoneForABlockThatWouldBringTheMembersDataPastItsBound) {
  // A block of `length` bytes that claims `claim`.
  const auto chunk = [](uint64_t claim, uint64_t length) {
    std::string block = Varint(claim);
    block.resize(length, '\0');
    return RawChunk(block);
  };
  // The longest block that a header can announce, claiming as much as its length allows.
  const uint64_t length = (1 << 24) - 1;
  const uint64_t claim = kMaxBlockExpansion * length;
  const uint64_t blocks = kMaxMemberData / claim;
  const uint64_t rest = kMaxMemberData - blocks * claim;
  const struct {
    const char* name;
    uint64_t last_claim;
    uint64_t counted;
  } rows[] = {
      {"to the bound", rest, rest},
      {"one byte past it", rest + 1, 0},
  };
  const std::string largest = chunk(claim, length);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host::ChunkTrail trail;
    trail.Restart();
    for (uint64_t index = 0; index < blocks; ++index) {
      EXPECT_EQ(trail.Follow(largest), claim) << "block " << index;
    }
    EXPECT_EQ(trail.Follow(chunk(row.last_claim, length)), row.counted);
    EXPECT_EQ(trail.Follow(chunk(1, 1)), 0U) << "past the bound";
  }
}

}  // namespace
}  // namespace amdel8::test
