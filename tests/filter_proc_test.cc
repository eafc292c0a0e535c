/*
 * Checks the filter's state object through the module's routine table. Each test gets a state of
 * its own from `alloc_proc`, which goes back through `free_proc` when the test ends. In between,
 * tests call the table's routines on it and compare its raw bytes or its routine slots with what
 * they expect.
 */
#include "filters/amdel8/filter_proc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/filter_module.h"

namespace amdel8::test {
namespace {

class State : public testing::Test {
 protected:
  ~State() override { filter_.free_proc(state_); }

  std::string Bytes() const { return {reinterpret_cast<const char*>(state_), sizeof *state_}; }

  // The order of these members matters: `filter_` comes from `module_`, and `state_` is made
  // through `filter_`. The destructor's body runs before any of them goes, so the module is still
  // there to free the state.
  const host::FilterModule module_;
  const FilterRoutineTable& filter_ = module_.routines();
  FilterProc* const state_ = filter_.alloc_proc();
};

// Never called: the address only has to tell the numbers apart.
SoRoutine Marker(int number) {
  static char markers[200];
  return reinterpret_cast<SoRoutine>(&markers[number + 10]);
}

TEST_F(State, StartsAsZeroButForItsOwnAddress) {
  std::string expected(34056, '\0');
  const void* address = state_;
  std::memcpy(&expected[34040], &address, sizeof address);
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(State, IsNotFreedWithoutItsOwnAddress) {
  FilterProc copy = *state_;
  copy.self = nullptr;
  filter_.free_proc(&copy);  // Freeing the stack would end the process.
  EXPECT_EQ(state_->self, state_);
}

TEST_F(State, EachRoutineNumberFillsItsOwnSlotAndNoOther) {
  // Routine numbers in the order of their slots, as the first and last of each run; a 0 is a slot
  // that no number fills. So slot 0 holds 1, slots 1 and 2 hold 138 and 139, and the zeros fall on
  // slots 127 and 128.
  const std::pair<int, int> runs[] = {
      {1, 1},     {138, 139}, {129, 129}, {146, 146}, {131, 132}, {2, 26},    {135, 136},
      {27, 30},   {113, 113}, {109, 112}, {31, 35},   {104, 104}, {36, 69},   {122, 122},
      {70, 75},   {114, 114}, {76, 103},  {105, 108}, {115, 118}, {0, 0},     {0, 0},
      {121, 121}, {123, 128}, {130, 130}, {133, 134}, {137, 137}, {140, 140}, {143, 143},
      {141, 142}, {144, 145}, {147, 149}};
  std::vector<SoRoutine> expected;
  for (const auto& [first, last] : runs) {
    for (int number = first; number <= last; ++number) {
      expected.push_back(number == 0 ? nullptr : Marker(number));
    }
  }

  // Numbers that are in no run, such as -2, 119, 120 and 151, must not show up in any slot.
  for (int16_t number = -2; number <= 151; ++number) {
    filter_.set_so_rtn(number, Marker(number), state_);
  }
  EXPECT_EQ(std::vector(state_->so_routines.begin(), state_->so_routines.end()), expected);
  EXPECT_EQ(state_->user_context_1, nullptr);

  filter_.set_so_rtn(1, nullptr, state_);
  EXPECT_EQ(state_->so_routines[0], filter_.dummy);
}

TEST_F(State, LocalUpResetsTheNumberedSlotsAndBothPassTheHandleOn) {
  // Gives one slot something other than the dummy, so that the reset has a routine to replace.
  filter_.set_so_rtn(1, Marker(1), state_);
  int handle = 0;
  void* out = nullptr;
  filter_.local_up(&handle, &out, state_);
  EXPECT_EQ(out, &handle);
  for (size_t slot = 0; slot < state_->so_routines.size(); ++slot) {
    EXPECT_EQ(state_->so_routines[slot], slot == 127 || slot == 128 ? nullptr : filter_.dummy)
        << "slot " << slot;
  }

  out = nullptr;
  filter_.local_down(&handle, &out);
  EXPECT_EQ(out, &handle);
}

TEST_F(State, ResumePointIsItsFirstTwentyFourBytes) {
  // Longer than 24 bytes, so that copying too much would show in the state's next bytes. `saved`
  // has one spare byte to the same end.
  std::string record = "twenty-four bytes, whole and some more";
  const std::string expected = Bytes().replace(0, 24, record, 0, 24);
  filter_.set_data(reinterpret_cast<ResumePoint*>(record.data()), state_);
  EXPECT_EQ(Bytes(), expected);

  std::string saved(25, '#');
  filter_.get_data(reinterpret_cast<ResumePoint*>(saved.data()), state_);
  EXPECT_EQ(saved, "twenty-four bytes, whole#");
}

}  // namespace
}  // namespace amdel8::test
