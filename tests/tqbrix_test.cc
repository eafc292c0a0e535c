/*
 * Decodes UTF-8 handed over in runs and compares the joined UTF-16 with what is expected. One
 * decoder serves all runs of a call, so a sequence cut between two runs has to carry over inside
 * it. The extra capacity sets how much room each run has for replacement marks.
 */
#include "amdel8/tqbrix.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/document_builder.h"

namespace amdel8::test {
namespace {

// Gives each run the capacity of its own length, and `extra` more.
std::u16string Decode(std::initializer_list<std::string> runs, int32_t extra) {
  qev::UTF8Decoder decoder;
  std::u16string text;
  for (const std::string& run : runs) {
    const auto length = static_cast<int32_t>(run.size());
    // One unit past the capacity holds '#', so a write beyond the limit shows. For "abcd" with
    // extra -2, the capacity is 2 and the buffer 3.
    std::vector<uint16_t> out(length + extra + 1, u'#');
    const int32_t count = decoder.decode(out.data(), length + extra,
                                         reinterpret_cast<const uint8_t*>(run.data()), length);
    EXPECT_EQ(out.back(), u'#');
    text.append(out.begin(), out.begin() + count);
  }
  return text;
}

TEST(Decoder, ConvertsValidTextWhereverItIsCut) {
  // The first and last characters of each encoded length, and the neighbours of the surrogate
  // range.
  const std::string bytes = "\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000a\U0010FFFFz";
  const std::u16string units = u"\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000a\U0010FFFFz";
  for (size_t first = 0; first <= bytes.size(); ++first) {
    // Equal cuts make the middle run empty, which must not disturb a pending character.
    for (size_t second = first; second <= bytes.size(); ++second) {
      EXPECT_EQ(Decode({bytes.substr(0, first), bytes.substr(first, second - first),
                        bytes.substr(second)},
                       0),
                units)
          << "cut at " << first << " and " << second;
    }
  }
}

TEST(Decoder, MarksEachIllFormedSequenceAndGoesOn) {
  const std::pair<const char*, size_t> rows[] = {
      {"80", 1},           // No lead byte.
      {"ff", 1},           // Never a lead byte.
      {"c0 af", 2},        // Overlong.
      {"e0 9f bf", 3},     // Overlong.
      {"f0 8f bf bf", 4},  // Overlong.
      {"ed a0 80", 3},     // A surrogate.
      {"f4 90 80 80", 4},  // Beyond U+10FFFF.
      {"e2 82", 1},        // Cut short.
      {"f0 9f 8e", 1},     // Cut short.
  };
  for (const auto& [bytes, marks] : rows) {
    // The valid character after each sequence shows that decoding resumes there.
    EXPECT_EQ(Decode({Hex(bytes) + "é"}, 0), std::u16string(marks, u'\uFFFD') + u"é") << bytes;
  }
}

TEST(Decoder, CharacterThatIsNeverFinishedCostsNoText) {
  EXPECT_EQ(Decode({"a\xE2", "yz"}, 1), u"a\uFFFDyz");
  EXPECT_EQ(Decode({"a\xE2", "yz"}, 0), u"ayz");
  // Three bytes already fix the high surrogate, 0xD83C, so it went out with the first run and
  // stays unpaired.
  EXPECT_EQ(Decode({"a\xF0\x9F\x8E", "yz"}, 0), u"a\xD83Cyz");
  // Nothing says where the text ends, so a character cut off there stays unmarked.
  EXPECT_EQ(Decode({"a\xC3"}, 2), u"a");
  EXPECT_EQ(Decode({"a\xE2\x82"}, 2), u"a");
  EXPECT_EQ(Decode({"a\xF0\x9F"}, 2), u"a");
  EXPECT_EQ(Decode({"a\xF0\x9F\x8E"}, 2), u"a\xD83C");
}

TEST(Decoder, DropsWhatExceedsTheCapacity) { EXPECT_EQ(Decode({"abcd"}, -2), u"ab"); }

}  // namespace
}  // namespace amdel8::test
