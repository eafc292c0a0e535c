// The filter when memory runs out or the decoder throws. Under AddressSanitizer these also show
// that nothing leaks on the way out.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "filters/amdel8/filter_proc.h"
#include "tests/faults.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

TEST(Exhaustion, NoStateIsAllocated) {
  const host::FilterModule module;
  allocation_fault.Arm(1);
  EXPECT_EQ(module.routines().alloc_proc(), nullptr);
}

// A block is asked for only once there is room for it, as the host's file contract promises.
TEST(Exhaustion, ChunkReaderReleasesOnlyABufferThatItCannotGrow) {
  const Document document = {{"a.iwa", Chunks(std::string(100, 'x'), 60)}};
  const struct {
    const char* allocation;
    uint64_t held;
    int reads;  // A header and a block for each chunk, up to the failure.
  } rows[] = {{"first block", 0, 1}, {"buffer", 0, 2}, {"second block", 60, 3}, {"growth", 0, 4}};

  int nth = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.allocation);
    RecordingHost host(document);
    host.behaviour.records_calls = false;
    int reads = 0;
    host.behaviour.on_call = [&reads](std::string_view call) {
      if (call.starts_with("read(")) ++reads;
    };
    host.Open();
    allocation_fault.Arm(++nth);
    host.Read();
    EXPECT_TRUE(allocation_fault.Disarm());
    EXPECT_FALSE(host.ended()) << "the failure was not reported";
    EXPECT_EQ(reads, row.reads);

    const DataBuffer& buffer = host.state()->stream.buffer;
    EXPECT_EQ(buffer.data_length, row.held);
    EXPECT_EQ(buffer.data_capacity, row.held);
    EXPECT_EQ(buffer.data != nullptr, row.held > 0);
  }
}

TEST(Exhaustion, AnyAllocationMayFailAndReadingCanBeTakenUpAgain) {
  // Enough of everything to outgrow the arenas' first blocks, and a storage that is parsed twice.
  const std::string tables = Repeat(BytesField(5, BytesField(1, Hex("08 00 12 02 08 01"))), 300);
  const std::string text(40, 't');
  std::vector<Payload> payloads(200, {3000, ""});
  payloads.push_back({kStorageType, tables + Repeat(Storage(text).bytes, 3) + Hex("1a 05")});
  const Document document = {{"a.iwa", Chunks(Archive(payloads))}};

  int thrown = 0;
  for (int nth = 1;; ++nth) {
    RecordingHost host(document);
    host.behaviour.records_calls = host.behaviour.keeps_text = false;
    host.behaviour.reopens_damaged_members = true;
    host.Open();
    allocation_fault.Arm(nth);
    try {
      host.Read();
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    if (!allocation_fault.Disarm()) break;

    ASSERT_FALSE(host.ended()) << "allocation " << nth << " failed unnoticed";
    host.behaviour.keeps_text = true;
    EXPECT_EQ(host.ReadToEnd().size(), 3 * (text.size() + 1)) << "allocation " << nth;
  }
  EXPECT_GT(thrown, 0);
}

// The blocks that parsing one archive takes serve the next, though a read call ends between them.
TEST(Exhaustion, ReadCallsAfterTheFirstTakeNoMemoryForMessagesOfTheSameShape) {
  const std::string tables = Repeat(BytesField(5, BytesField(1, Hex("08 00 12 02 08 01"))), 300);
  const Payload storage = {kStorageType, tables + Storage("t").bytes};
  RecordingHost host({{"a.iwa", Chunks(Archive({storage}) + Archive({storage}))}});
  host.behaviour.records_calls = host.behaviour.keeps_text = false;
  host.behaviour.archive_answer = 1;
  host.Read();
  allocation_fault.Arm(1);
  EXPECT_NO_THROW(host.Read());
  EXPECT_FALSE(allocation_fault.Disarm()) << "memory taken anew";
}

// Growing the data buffer for the second member fails once: the blocks that the first member's
// message left in an earlier read call are freed, and the growth asked for again.
TEST(Exhaustion, BlocksKeptForParsingMakeWayForAMembersData) {
  const std::string tables = Repeat(BytesField(5, BytesField(1, Hex("08 00 12 02 08 01"))), 300);
  const struct {
    const char* name;
    std::string first;
    bool second_read;
  } rows[] = {
      {"with blocks kept", tables + Storage("a").bytes, true},
      {"with none", Storage("a").bytes, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Member second = Iwa("b.iwa", {Storage(std::string(50'000, 'b'))});
    RecordingHost host({Iwa("a.iwa", {{kStorageType, row.first}}), second});
    host.behaviour.archive_answer = 1;
    bool second_open = false;
    bool armed = false;
    host.behaviour.on_call = [&second_open, &armed](std::string_view call) {
      // At its first header: the block's room, then the growth.
      if (std::exchange(second_open, call == "open(1)") && !std::exchange(armed, true)) {
        allocation_fault.Arm(2);
      }
    };
    host.ReadToEnd();
    EXPECT_TRUE(allocation_fault.Disarm());
    EXPECT_EQ(host.TakeCalls().find("20(9)") == std::string::npos, row.second_read);
  }
}

TEST(DecoderFault, EndsTheStringButNotTheWalk) {
  const std::pair<int, std::string> rows[] = {{1, ""}, {2, "129(16384) "}};
  for (const auto& [slice, calls_before] : rows) {
    const std::string strings = Storage(std::string(40000, 'x')).bytes + Storage("next").bytes;
    RecordingHost host({Iwa("a.iwa", {{kStorageType, strings}})});
    decoder_fault.Arm(slice);
    host.Read();
    EXPECT_EQ(host.TakeCalls(),
              "open(0) close(0) " + calls_before + "2(5) 129(4) 2(5) 5(11,0) 5(2,0)");
  }
}

}  // namespace
}  // namespace amdel8::test
