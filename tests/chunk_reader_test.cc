/*
 * Checks how the filter joins a member's chunks in one buffer and tells the member's end from
 * damage. A chunk is a type byte, a length of three bytes and a Snappy block. The tests feed such
 * bytes to a `RecordingHost`, then look at its calls and at the buffer in the filter's state,
 * which later members use again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "filters/amdel8/filter_proc.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

using testing::HasSubstr;

DataBuffer& Buffer(const RecordingHost& host) { return host.state()->stream.buffer; }

TEST(ChunkReader, JoinsChunksOfAnyTypeAndSize) {
  const std::string text(70000, 'x');
  const std::string data = Archive({Storage(text)});
  // A block that is one literal, and so long that its length takes all three bytes of the header.
  const std::string literal = RawChunk(Varint(69999) + Hex("f8 6e 11 01") + data.substr(0, 69999));
  // In the literal, `f8` announces three length bytes, and `6e 11 01` is 69998, the length less
  // one. Chunks without data stand on both sides of it, and the rest of the archive comes one byte
  // to a chunk.
  std::string bytes = Chunks("") + literal + RawChunk(Hex("00")) + Chunks(data.substr(69999), 1);
  bytes[0] = '\xff';
  EXPECT_EQ(RecordingHost({{"a.iwa", bytes}}).ReadToEnd(), std::u16string(70000, u'x') + u'\n');
}

TEST(ChunkReader, TellsTheEndOfAMemberFromDamageAndKeepsEarlierChunks) {
  const std::string data = Archive({Storage("before")});
  const std::string sound = Chunks(std::string(100, 'x'));
  // A header of fewer than four bytes counts as the member's end, but a whole one promises a sound
  // block. `05 00 61` claims five bytes and holds one; `01 04 61 61` claims one and holds two.
  const struct {
    const char* name;
    std::string rest;
    bool damaged;
  } rows[] = {
      {"nothing", "", false},
      {"three bytes of a header", Hex("00 05 00"), false},
      {"header alone", sound.substr(0, 4), true},
      {"block cut short", sound.substr(0, sound.size() - 1), true},
      {"empty block", RawChunk(""), true},
      {"endless length", RawChunk(Hex("ff ff ff ff ff ff")), true},
      {"less than claimed", RawChunk(Hex("05 00 61")), true},
      {"more than claimed", RawChunk(Hex("01 04 61 61")), true},
  };
  for (const auto& row : rows) {
    for (const bool short_reads_succeed : {false, true}) {
      SCOPED_TRACE(row.name + std::string(short_reads_succeed ? ", short reads succeed" : ""));
      RecordingHost host({{"a.iwa", Chunks(data) + row.rest}});
      host.behaviour.short_reads_succeed = short_reads_succeed;
      EXPECT_EQ(host.ReadToEnd(), u"before\n");
      EXPECT_EQ(host.TakeCalls().find("20(9)") != std::string::npos, row.damaged);
      EXPECT_EQ(Buffer(host).data_length, data.size());
    }
  }
}

TEST(ChunkReader, GrowsByExactlyTheBlockAndOnlyWhenItDoesNotFit) {
  const auto zeros = [](size_t size) { return Chunks(std::string(size, '\0')); };
  RecordingHost host({{"a.iwa", zeros(100) + zeros(50)},
                      {"b.iwa", zeros(150)},
                      {"c.iwa", zeros(140) + zeros(20)}});
  // Suspends reading at the archive end, so that each `Read` below takes one member.
  host.behaviour.archive_answer = 1;
  // 100 + 50 makes 150, which is enough for the second member. The third fills 140, and its next
  // 20 do not fit, so the capacity grows by those 20 to 170, not just to the 160 in use.
  for (const uint64_t capacity : {150, 150, 170}) {
    host.Read();
    EXPECT_EQ(Buffer(host).data_capacity, capacity);
  }
}

TEST(ChunkReader, RefusesAnImpossibleLengthBeforeAllocating) {
  // Each block is the claim's varint alone, so that room is made for the claim only within
  // `kMaxBlockExpansion` times that varint's length, and the block then fails to decompress.
  const struct {
    // The second row needs a claim whose varint is one byte long, since a second byte would double
    // the room allowed. The two largest claims take five bytes each.
    uint64_t claim;
    bool allocated;
  } rows[] = {
      {kMaxBlockExpansion, true},
      {kMaxBlockExpansion + 1, false},
      {uint64_t{1} << 30, false},
      {uint64_t{0xFFFFFFFF}, false},
  };
  for (const auto& row : rows) {
    RecordingHost host({{"a.iwa", RawChunk(Varint(row.claim))}});
    host.Read();
    EXPECT_THAT(host.TakeCalls(), HasSubstr("20(9)")) << row.claim;
    EXPECT_EQ(Buffer(host).data != nullptr, row.allocated) << row.claim;
  }
}

TEST(ChunkReader, AcceptsTheDensestBlockThereIs) {
  const size_t size = 1 + 64 * 10000;
  // After a literal of one zero byte, each `fe 01 00` copies 64 bytes from one byte back: three
  // bytes of input for 64 of output, the most that a Snappy copy gives.
  const std::string block = Varint(size) + Hex("00 00") + Repeat(Hex("fe 01 00"), 10000);
  RecordingHost host({{"a.iwa", RawChunk(block)}});
  host.Read();
  EXPECT_EQ(Buffer(host).data_length, size);
}

TEST(ChunkReader, HoldsAMembersDataUpToItsBoundAndNoFurther) {
  // The data is pretended to reach this far before a last chunk of 100 bytes. The first chunk is a
  // zero, which ends the walk at once.
  const struct {
    const char* name;
    uint64_t before;
    bool held;
  } rows[] = {
      {"to the bound", kMaxMemberData - 100, true},
      {"one byte past it", kMaxMemberData - 99, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingHost host({{"a.iwa", ZeroChunk(1) + Chunks(std::string(100, 'x'))}});
    host.behaviour.on_call = [&host, &row](std::string_view) {
      // Runs at the host's calls, but changes the buffer only once, as the length is no longer
      // below `before` afterwards. With length and capacity equal, the last chunk must grow the
      // buffer: kMaxMemberData - 99 + 100 is one byte too many.
      if (Buffer(host).data != nullptr && Buffer(host).data_length < row.before) {
        Buffer(host).data_length = Buffer(host).data_capacity = row.before;
      }
    };
    host.behaviour.archive_answer = 1;
    host.Read();
    EXPECT_EQ(host.TakeCalls().find("20(9)") == std::string::npos, row.held);
    EXPECT_EQ(Buffer(host).data_length, row.held ? kMaxMemberData : row.before);
    EXPECT_EQ(Buffer(host).data_capacity, row.held ? kMaxMemberData : row.before);
  }
}

}  // namespace
}  // namespace amdel8::test
