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

}  // namespace
}  // namespace amdel8::test
