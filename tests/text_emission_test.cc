/*
 * Checks how the filter cuts a string's text into slices, what it sends at a string's end, and
 * what becomes of a UTF-8 character that is cut. The strings are sized around `kSlice`, and a
 * `RecordingHost` shows the calls or the text that come out.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

constexpr size_t kSlice = 16384;

TEST(TextEmission, SendsOneCallForEachSliceAndEndsNonEmptyStrings) {
  // An empty string sends neither text nor a string end, and an exactly full slice is not followed
  // by an empty one.
  const std::pair<size_t, std::string> rows[] = {
      {0, ""},
      {kSlice, "129(16384) 2(5) "},
      {kSlice + 1, "129(16384) 129(1) 2(5) "},
      {2 * kSlice + 1, "129(16384) 129(16384) 129(1) 2(5) "},
  };
  for (const auto& [size, calls] : rows) {
    RecordingHost host({Iwa("a.iwa", {Storage(std::string(size, 'x'))})});
    host.Read();
    EXPECT_EQ(host.TakeCalls(), "open(0) close(0) " + calls + "5(11,0) 5(2,0)") << size;
  }
}

TEST(TextEmission, CharacterArrivesWhereverItIsCutEvenBeforeAFullLastSlice) {
  const std::pair<std::string, std::u16string> characters[] = {
      {"é", u"é"}, {"€", u"€"}, {"🎉", u"🎉"}};
  for (const auto& [bytes, units] : characters) {
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(bytes + " cut after " + std::to_string(cut));
      // The first `cut` bytes of the character end the first 16384 bytes, and its other bytes
      // begin a second run of 16384.
      const size_t before = kSlice - cut;
      const size_t after = kSlice - (bytes.size() - cut);
      RecordingHost host(
          {Iwa("a.iwa", {Storage(std::string(before, 'a') + bytes + std::string(after, 'z'))})});
      int slices = 0;
      host.behaviour.on_call = [&slices](std::string_view call) {
        if (call.starts_with("129")) ++slices;
      };
      EXPECT_TRUE(host.ReadToEnd() ==
                  std::u16string(before, u'a') + units + std::u16string(after, u'z') + u'\n');
      EXPECT_EQ(slices, 2);
    }
  }
}

TEST(TextEmission, CutCharacterDoesNotReachTheNextString) {
  RecordingHost host({Iwa("a.iwa", {Storage("a\xE2\x82"), Storage("\xAC!")})});
  // The first string ends with two of the three bytes of "€", which vanish. Were they kept, \xAC
  // would complete the character; alone it becomes U+FFFD.
  EXPECT_EQ(host.ReadToEnd(), u"a\n\uFFFD!\n");
}

}  // namespace
}  // namespace amdel8::test
