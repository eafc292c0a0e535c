// The module as a host without our headers sees it: names, slot numbers and bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "host/filter_module.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

using host::FilterModule;

TEST(Exports, EntryPointsThatShareCodeShareTheirAddress) {
  const FilterModule module;
  for (const char* name : {"VwStreamSeek", "VwStreamTell"}) {
    EXPECT_EQ(module.Find(name), module.Find("VwDoSpecial")) << name;
  }
  for (const char* name : {"VwStreamReadRecord", "VwGetSectionDataFunc", "VwSetSectionDataFunc"}) {
    EXPECT_EQ(module.Find(name), module.Find("SODummy")) << name;
  }
  EXPECT_EQ(module.routines().do_special(), 0);
}

// Version 1 brings 18 slots and version 19 one more. Version 22 still fills 19, 23 fills 23, and
// 30 fills 34. The entries of `names` past the 19 listed are null, so the later slots are expected
// to be set to null.
TEST(Exports, RoutineTableIsFilledAsFarAsTheVersionGoes) {
  const std::array<const char*, 36> names = {
      "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwDoSpecial", "VwDoSpecial",
      "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",   "VwLocalDown",
      "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",  "VwStreamClose",
      nullptr,        nullptr,           "SODummy",      "VwDoSpecial"};
  const struct {
    uint16_t version;
    size_t leading_slots;
  } rows[] = {{0, 0},   {1, 18},  {18, 18}, {19, 19},    {22, 19},
              {23, 23}, {29, 23}, {30, 34}, {0xFFFF, 34}};

  FilterModule module;
  // Only the type comes from the header: `decltype` does not evaluate its operand, so the function
  // called is the one found in the module.
  const auto get_rtns = reinterpret_cast<decltype(&VwGetRtns)>(module.Find("VwGetRtns"));
  for (const auto& row : rows) {
    // One slot longer than `names` and filled with an address that is not null, so that a write
    // past slot 35 shows, and a slot set to null differs from one left alone.
    std::array<void*, 37> table{};
    table.fill(&module);
    std::array<void*, 37> expected = table;
    for (size_t slot = 0; slot < row.leading_slots; ++slot) {
      expected[slot] = names[slot] != nullptr ? module.Find(names[slot]) : nullptr;
    }
    // Null at every version, even 0, at which no other slot is touched.
    expected[34] = expected[35] = nullptr;

    get_rtns(reinterpret_cast<FilterRoutineTable*>(table.data()), row.version);
    EXPECT_EQ(table, expected) << "version " << row.version;
  }
}

TEST(Exports, InformationTakesExactlyItsOwnBytes) {
  const FilterModule module;
  const auto ask = [&module](uint16_t number) {
    std::string out(16, '#');
    const int32_t known = module.routines().get_info(out.data(), Info{number});
    // What the routine left untouched is still `#` and is cut off. With nothing written the search
    // gives `npos`, which plus 1 is 0, so the string becomes empty.
    out.erase(out.find_last_not_of('#') + 1);
    EXPECT_EQ(known, out.empty() ? 0 : 1) << "number " << number;
    return out;
  };

  const std::pair<uint16_t, const char*> rows[] = {
      {0, ""},       {1, "18 00"},  {2, "40 80"},        {3, "01 00"},
      {4, "90 01"},  {5, "b8 01"},  {6, "01 00"},        {7, "b0 04"},
      {10, "00 00"}, {11, "00 00"}, {12, "78 56 34 12"}, {13, "00 00 00 00"},
      {14, ""}};
  for (const auto& [number, bytes] : rows)
    EXPECT_EQ(ask(number), Hex(bytes)) << "number " << number;

  const std::string date = ask(8);
  // Eleven characters and a closing NUL, at which `c_str()` ends the text to match. The time takes
  // 8 and its NUL.
  EXPECT_EQ(date.size(), 12U);
  EXPECT_THAT(date.c_str(), testing::MatchesRegex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}"));
  const std::string time = ask(9);
  EXPECT_EQ(time.size(), 9U);
  EXPECT_THAT(time.c_str(), testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST(Exports, ModuleCanBeLoadedAgainAndAgain) {
  for (int load = 0; load < 10; ++load) {
    // The host is a temporary, gone at the end of the statement, so no two are alive at once.
    EXPECT_EQ(RecordingHost({Iwa("a.iwa", {Storage("text")})}).ReadToEnd(), u"text\n");
  }
}

}  // namespace
}  // namespace amdel8::test
