/*
 * Drives the filter through a recording host and compares the calls it makes, and the text it
 * delivers, with those expected. Taking the calls or the text empties the record, so each
 * comparison covers what happened since the last one. Reads are cut short by a host's answer, by
 * damaged data or by an exception thrown from `on_call`, and a later read must go on from the
 * state left behind. Saving and restoring that state moves the reading to another archive or
 * member.
 */
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/invariants.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

TEST(Stream, MakesTheCallsOfAWholeDocumentInOrder) {
  // The image is member 0 and is not opened. The text "hi" shows as 129(2), its length, and each
  // of the two archives ends with 5(11,0).
  RecordingHost host({{"image.png", "no chunks"}, Iwa("a.iwa", {Storage("hi"), Placeholder(2)})});

  EXPECT_EQ(host.Open(), 0);
  EXPECT_EQ(host.info().text_code, 0x14b00000U);
  EXPECT_EQ(host.filter().stream_section(nullptr, host.state()), 0);
  EXPECT_EQ(host.TakeCalls(), "request(39,0,0) 18(0,0,0) 105(0x14b00000,0,0) 90(0x14b00000)");

  EXPECT_EQ(host.ReadToEnd(), u"hi\n");
  EXPECT_EQ(host.TakeCalls(), "open(1) close(1) 129(2) 2(5) 5(11,0) 5(11,0) 5(2,0)");

  // A read after the end only reports the end again.
  host.Read();
  host.Close();
  EXPECT_EQ(host.TakeCalls(), "5(2,0) close()");
}

// A host that reads and closes whatever it opened, as one that owns its stream in an object does,
// is told that the document has ended, and its document is not closed: the host keeps it.
TEST(Stream, RefusedDocumentLeavesTheInformationAloneAndIsNeitherReadNorClosed) {
  using Directory = RecordingHost::Behaviour::Directory;
  for (const Directory refusal : {Directory::kRefused, Directory::kNullHandle}) {
    RecordingHost host({Iwa("a.iwa", {Storage("a")})});
    host.behaviour.directory = refusal;
    EXPECT_EQ(host.Open(), 9);
    EXPECT_EQ(host.info().text_code, 0U);
    // Drops the calls of the failed opening, so that the last check sees those of reading and
    // closing alone.
    host.TakeCalls();
    EXPECT_EQ(host.filter().stream_read(nullptr, host.state()), 0);
    EXPECT_EQ(host.filter().stream_close(nullptr, host.state()), 9);
    EXPECT_EQ(host.TakeCalls(), "5(2,0)");
  }
}

TEST(Stream, CloseReturnsTheHostsAnswerOnlyWhenNoDataIsHeld) {
  RecordingHost host({Iwa("a.iwa", {Storage("a")})});
  host.behaviour.close_answer = 7;
  host.Open();
  // Nothing has been read yet, so the host's 7 passes through. After a read the same 7 becomes 0.
  EXPECT_EQ(host.Close(), 7);
  host.ReadToEnd();
  EXPECT_EQ(host.Close(), 0);
}

TEST(Stream, ReadsTheIwaMembersThatOpenInDirectoryOrder) {
  Document document;
  // The suffix counts with its dot and in any case, so "iwa", "aiwa" and "a.iwa.bak" are passed
  // over, while ".iwa" alone is read.
  for (const char* name : {"z.iwa", "iwa", "", "a.IwA", "a.iwa.bak", ".iwa", "aiwa"}) {
    document.push_back(Iwa(name, {Storage(name)}));
  }
  document.push_back({"refused.iwa", Chunks(Archive({Storage("refused")})), false});
  document.push_back({"empty.iwa", ""});
  document.push_back(Iwa("last.iwa", {Storage("last")}));
  using Refusal = RecordingHost::Behaviour::Refusal;
  // A refusal must count as one even if the host hands over a file along with it, and that file is
  // not closed either.
  for (const Refusal refusal :
       {Refusal::kNonZero, Refusal::kNonZeroWithFile, Refusal::kNullHandle}) {
    RecordingHost host(document);
    host.behaviour.refusal = refusal;
    EXPECT_EQ(host.ReadToEnd(), u"z.iwa\na.IwA\n.iwa\nlast\n") << static_cast<int>(refusal);
    // Refused without a word, and neither read nor closed.
    EXPECT_NE(host.TakeCalls().find(" open(7) open(8) close(8) "), std::string::npos);
  }
}

TEST(Stream, UnsetRoutinesDoNothingAndNeverSuspend) {
  RecordingHost host({Iwa("a.iwa", {Storage("a"), Storage("b")})});
  // The answer of routine 5 is what can suspend a read. Without it, one call reads both archives,
  // and without routine 2 no line break follows the text.
  host.filter().set_so_rtn(5, nullptr, host.state());
  host.filter().set_so_rtn(2, nullptr, host.state());
  host.Open();
  host.filter().stream_read(nullptr, host.state());
  EXPECT_EQ(host.TakeText(), u"ab");
}

TEST(Stream, SuspendsAfterAnArchiveAndReadsAMemberAgainOnlyAtItsEnd) {
  RecordingHost host({Iwa("a.iwa", {Storage("a"), Placeholder(1)}), Iwa("b.iwa", {Storage("b")})});
  host.behaviour.archive_answer = -256;
  // The second read goes on in the loaded member without opening it. The third starts at the end
  // of member 0, opens it once more, finds nothing left and moves on to member 1.
  for (const char* calls : {
           "open(0) close(0) 129(1) 2(5) 5(11,0)",
           "5(11,0)",
           "open(0) close(0) open(1) close(1) 129(1) 2(5) 5(11,0)",
           "open(1) close(1) 5(2,0)",
       }) {
    host.Read();
    EXPECT_EQ(host.TakeCalls(), calls);
    EXPECT_EQ(host.Save().placeholder_kind, 0);
  }
}

TEST(Stream, ResumesFromEveryArchiveWithTheRestOfTheText) {
  RecordingHost host(ExamplePresentation());
  std::vector<std::pair<ResumePoint, size_t>> points;
  std::u16string text;
  // Notes the state at the end of each archive, with the length of the text delivered up to there.
  host.behaviour.on_call = [&](std::string_view call) {
    text += host.TakeText();
    if (call == "5(11,0)") points.emplace_back(host.Save(), text.size());
  };
  host.ReadToEnd();
  // Must go before the resumed reads, which would otherwise add to `points` during the loop over
  // it and take the text that is to be compared.
  host.behaviour.on_call = nullptr;
  // Without the count, a run that recorded no points would pass the loop unnoticed.
  ASSERT_EQ(points.size(), 42U);

  // Backwards, so that some points find their member loaded and some another one.
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    host.Restore(point->first);
    EXPECT_EQ(host.ReadToEnd(), text.substr(point->second))
        << "member " << point->first.member_index << " at " << point->first.read_position;
  }
}

TEST(Stream, PositionAndKindDoNotLeakIntoALaterMember) {
  RecordingHost host({{"gone.iwa", "", false}, Iwa("b.iwa", {Storage("b")})});
  host.Open();
  // Member 0 cannot be opened, so its position and kind must be dropped. Carried over, position 3
  // would start inside the data of "b.iwa", and kind 4 would hide its storage.
  host.Restore({.member_index = 0, .read_position = 3, .placeholder_kind = 4, .padding = 0});
  EXPECT_EQ(host.ReadToEnd(), u"b\n");
}

TEST(Stream, GoesOnWithTheDataBeforeADamagedChunk) {
  const std::string bytes = Chunks(Archive({Storage("a")})) + BadChunk() + Chunks("unread");
  RecordingHost host({{"a.iwa", bytes}});
  // The first read stops at the report of the damage, 20(9). The second delivers what was loaded
  // before it, without opening the member again.
  host.Read();
  EXPECT_EQ(host.TakeCalls(), "open(0) close(0) 20(9)");
  host.Read();
  EXPECT_EQ(host.TakeCalls(), "129(1) 2(5) 5(11,0) 5(2,0)");
  EXPECT_EQ(CheckInvariants(bytes), u"a\n");
}

TEST(Stream, TriesAMemberWithoutAnySoundChunkUntilTheHostRefuses) {
  RecordingHost host({{"a.iwa", BadChunk()}, Iwa("b.iwa", {Storage("b")})});
  host.behaviour.reopens_damaged_members = true;
  host.Read();
  // The reading stays at member 0 as long as the host opens it, and moves on only once it is
  // refused.
  host.Read();
  EXPECT_EQ(host.TakeCalls(), "open(0) close(0) 20(9) open(0) close(0) 20(9)");
  host.behaviour.reopens_damaged_members = false;
  EXPECT_EQ(host.ReadToEnd(), u"b\n");
}

// Puts in a handler of its own, logs a warning and restores the former handler. The flag is static
// because a handler is a plain function pointer and its lambda can capture nothing.
bool LogIsSilenced() {
  static bool heard = false;
  heard = false;
  auto* previous = google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) { heard = true; });
  GOOGLE_LOG(WARNING) << "Is anybody there?";
  google::protobuf::SetLogHandler(previous);
  return !heard;
}

TEST(Stream, ExceptionFromAnyHostRoutinePassesAndLosesNoText) {
  const std::string two_chunks = Chunks(Archive({Storage("a")})) + Chunks(Archive({Storage("b")}));
  const Document document = {{"image.png", ""}, {"a.iwa", two_chunks}};
  const struct {
    std::string_view call;
    int occurrence;
    std::u16string text;
  } rows[] = {
      {"open(1)", 1, u"a\nb\n"},
      {"read(4)", 2, u"a\nb\n"},
      {"close(1)", 1, u"a\nb\n"},
      {"129(1)", 2, u"a\nb\n"},
      {"5(11,0)", 1, u"a\nb\n"},
      // An archive that was broken off is read again.
      {"2(5)", 1, u"aa\nb\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    RecordingHost host(document);
    host.Open();
    // The count runs past `occurrence`, so the exception comes once and the second read can finish
    // with the callback still set.
    host.behaviour.on_call = [&row, seen = 0](std::string_view call) mutable {
      EXPECT_TRUE(LogIsSilenced());
      if (call == row.call && ++seen == row.occurrence) throw std::runtime_error("from the host");
    };
    EXPECT_THROW(host.Read(), std::runtime_error);
    // The log is silenced only while the filter runs, and an exception on its way out must undo
    // that too.
    EXPECT_FALSE(LogIsSilenced());
    EXPECT_EQ(host.ReadToEnd(), row.text);
    EXPECT_FALSE(LogIsSilenced());
  }
}

TEST(Stream, ArchiveBrokenOffIsReadAgainWithTheKindItStartedWith) {
  // The second archive starts under kind 4, which hides "hidden", and changes to kind 2 before the
  // exception at "shown". Read again under kind 2, it would deliver "hidden" as well.
  const std::string data =
      Archive({Placeholder(4)}) + Archive({Storage("hidden"), Placeholder(2), Storage("shown")});
  RecordingHost host({{"a.iwa", Chunks(data)}});
  host.Open();
  host.behaviour.on_call = [](std::string_view call) {
    if (call == "129(5)") throw std::runtime_error("from the host");
  };
  EXPECT_THROW(host.Read(), std::runtime_error);
  host.behaviour.on_call = nullptr;
  EXPECT_EQ(host.ReadToEnd(), u"shown\n");
}

TEST(Stream, ExceptionFromAMemberReachesTheHostEvenIfClosingThrowsToo) {
  RecordingHost host({Iwa("a.iwa", {Storage("a")}), Iwa("b.iwa", {Storage("b")})});
  host.Open();
  host.TakeCalls();
  // The file is closed while the first exception is already on its way. A second one escaping then
  // would end the process.
  host.behaviour.on_call = [](std::string_view call) {
    if (call == "read(4)") throw std::runtime_error("from read");
    if (call == "close(0)") throw std::logic_error("from close");
  };
  EXPECT_THROW(host.Read(), std::runtime_error);
  EXPECT_EQ(host.TakeCalls(),
            "open(0)");  // The host's `close` ran, and threw before it was recorded.
  host.behaviour.on_call = nullptr;
  EXPECT_EQ(host.ReadToEnd(), u"a\nb\n");
}

TEST(Stream, DataBrokenOffByTheHostPassesForNoMember) {
  const std::string two_chunks = Chunks(Archive({Storage("a")})) + Chunks(Archive({Storage("b")}));
  RecordingHost host({{"a.iwa", two_chunks}});
  host.Open();
  // Throws at the second read of four bytes, when part of the member has already been read.
  host.behaviour.on_call = [seen = 0](std::string_view call) mutable {
    if (call == "read(4)" && ++seen == 2) throw std::runtime_error("from the host");
  };
  EXPECT_THROW(host.Read(), std::runtime_error);
  host.behaviour.on_call = nullptr;
  host.TakeCalls();

  // No index can be the mark of a member that is not loaded: the largest one is none either.
  host.Restore(
      {.member_index = UINT64_MAX, .read_position = 0, .placeholder_kind = 0, .padding = 0});
  // The index lies past the directory, so the document ends at once. Were the broken-off data
  // taken for that member, "a" would come out.
  host.Read();
  EXPECT_EQ(host.TakeCalls(), "5(2,0)");
  EXPECT_EQ(host.TakeText(), u"");
}

TEST(Threads, SeparateStatesWorkAtOnce) {
  std::vector<std::jthread> threads;
  for (char letter = 'a'; letter < 'i'; ++letter) {
    // The letter is captured by value, since the loop goes on changing it. Each thread expects its
    // own letter 20 times, so text from another thread's state would show. The threads are joined
    // when the vector is destroyed.
    threads.emplace_back([letter] {
      const std::string data = Repeat(SlideData({&letter, 1}, "", letter), 20);
      std::u16string expected;
      for (int slide = 0; slide < 20; ++slide) expected += {static_cast<char16_t>(letter), u'\n'};
      for (int round = 0; round < 10; ++round) EXPECT_EQ(CheckInvariants(Chunks(data)), expected);
    });
  }
}

}  // namespace
}  // namespace amdel8::test
