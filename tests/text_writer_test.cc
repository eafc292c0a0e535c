#include "host/text_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace amdel8::test {
namespace {

TEST(TextWriter, JoinsSurrogatePairsAcrossCallsAndMarksLoneHalves) {
  const struct {
    std::vector<std::vector<uint16_t>> calls;
    std::string line;
  } rows[] = {
      {{{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}}, "\x7F\u0080\u07FF\u0800\uFFFF\n"},
      {{{0xD800, 0xDC00, 0xDBFF}, {}, {0xDFFF}}, "\U00010000\U0010FFFF\n"},
      {{{0xDC00, 'a', 0xD800, 'z'}}, "\uFFFDa\uFFFDz\n"},
      {{{0xD800, 0xD83C, 0xDF89, 0xD800}}, "\uFFFD🎉\uFFFD\n"},
  };
  for (const auto& row : rows) {
    char written[64] = {};
    std::FILE* file = fmemopen(written, sizeof written, "w");
    host::TextWriter writer(file);
    for (const auto& units : row.calls) writer.Write(units);
    writer.EndLine();
    std::fclose(file);
    EXPECT_EQ(written, row.line);
  }
}

TEST(TextWriter, WritesWholeCharactersWithinItsLimitAndEndsALineThatItCuts) {
  const struct {
    std::vector<uint16_t> before;  // Written before the limit is set.
    uint64_t limit;
    std::vector<uint16_t> units;
    std::string written;
    bool whole;
  } rows[] = {
      {{}, 3, {'a', 'b'}, "ab\n", true},  // Its newline fills the limit.
      {{}, 5, {0xE9, 0xE9}, "éé\n", true},
      {{}, 4, {0xE9, 0xE9}, "é\n", false},      // The second would leave no room for the newline.
      {{}, 4, {0xD83C, 0xDF89}, "", false},     // No part of a character is written.
      {{}, 2, {'a', '\n', 'b'}, "a\n", false},  // A line that has ended is not ended again.
      {{'a', 0xD83C}, 2, {'b'}, "ab\n", true},  // The waiting half is dropped.
      {{'a'}, 0, {'b'}, "a", false},            // A line begun before it is not ended past it.
  };
  for (const auto& row : rows) {
    char written[64] = {};
    std::FILE* file = fmemopen(written, sizeof written, "w");
    host::TextWriter writer(file);
    writer.Write(row.before);
    host::Allowance room(row.limit);
    writer.Limit(&room);
    writer.Write(row.units);
    EXPECT_EQ(writer.EndLine(), row.whole) << row.written;
    std::fclose(file);
    EXPECT_EQ(written, row.written);
  }
}

TEST(Printable, MasksWhatCouldForgeOrReorderALineAndEachByteOfIllFormedUtf8) {
  const struct {
    std::string bytes;
    std::string printable;
  } rows[] = {
      {"Grüße 🎉 \u00A0\u0800\uD7FF\u2027\u202F\u2065\u206A\U00010000\U0010FFFF",
       "Grüße 🎉 \u00A0\u0800\uD7FF\u2027\u202F\u2065\u206A\U00010000\U0010FFFF"},
      {"\t\n\r\x1B[2J\x7F", "????[2J?"},
      {"\u0080\u0085\u009B\u009F", "????"},
      {"\u2028\u2029", "??"},
      {"\u202A\u202C\u202B\u202C\u202D\u202C\u202E\u202C\u2066\u2069\u2067\u2069\u2068\u2069",
       "??????????????"},
      {"\u061C\u200E\u200F", "???"},
      {"\x80\xBF\xC0\xC1\xF5\xFF", "??????"},
      {"\xC0\xAF \xE0\x9F\xBF \xF0\x8F\xBF\xBF", "?? ??? ????"},  // Overlong.
      {"\xED\xA0\x80 \xF4\x90\x80\x80", "??? ????"},              // Surrogate, too large.
      {"\xE2\x80z\xF0\x9F\x8E", "??z???"},                        // Cut short.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(host::Printable(row.bytes), row.printable);
  }
}

}  // namespace
}  // namespace amdel8::test
