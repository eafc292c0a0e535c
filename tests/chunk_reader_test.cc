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
  std::string bytes = Chunks("") + literal + RawChunk(Hex("00")) + Chunks(data.substr(69999), 1);
  bytes[0] = '\xff';
  EXPECT_EQ(RecordingHost({{"a.iwa", bytes}}).ReadToEnd(), std::u16string(70000, u'x') + u'\n');
}

TEST(ChunkReader, TellsTheEndOfAMemberFromDamageAndKeepsEarlierChunks) {
  const std::string data = Archive({Storage("before")});
  const std::string sound = Chunks(std::string(100, 'x'));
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
  host.behaviour.archive_answer = 1;
  for (const uint64_t capacity : {150, 150, 170}) {
    host.Read();
    EXPECT_EQ(Buffer(host).data_capacity, capacity);
  }
}

TEST(ChunkReader, RefusesAnImpossibleLengthBeforeAllocating) {
  for (const uint64_t claim : {uint64_t{23}, uint64_t{1} << 30, uint64_t{0xFFFFFFFF}}) {
    RecordingHost host({{"a.iwa", RawChunk(Varint(claim))}});
    host.Read();
    EXPECT_THAT(host.TakeCalls(), HasSubstr("20(9)")) << claim;
    EXPECT_EQ(Buffer(host).data, nullptr) << claim;
  }
}

TEST(ChunkReader, AcceptsTheDensestBlockThereIs) {
  const size_t size = 1 + 64 * 10000;
  const std::string block = Varint(size) + Hex("00 00") + Repeat(Hex("fe 01 00"), 10000);
  RecordingHost host({{"a.iwa", RawChunk(block)}});
  host.Read();
  EXPECT_EQ(Buffer(host).data_length, size);
}

TEST(ChunkReader, StopsAMemberShortOfTwoGibibytes) {
  constexpr uint64_t kPretended = (uint64_t{1} << 31) - 100;
  RecordingHost host({{"a.iwa", Chunks("first") + Chunks(std::string(100, 'x'))}});
  host.behaviour.on_call = [&host](std::string_view) {
    if (Buffer(host).data != nullptr && Buffer(host).data_length < kPretended) {
      Buffer(host).data_length = Buffer(host).data_capacity = kPretended;
    }
  };
  host.behaviour.archive_answer = 1;
  host.Read();
  EXPECT_THAT(host.TakeCalls(), HasSubstr("20(9)"));
  EXPECT_EQ(Buffer(host).data_length, kPretended);
  EXPECT_EQ(Buffer(host).data_capacity, kPretended);
}

}  // namespace
}  // namespace amdel8::test
