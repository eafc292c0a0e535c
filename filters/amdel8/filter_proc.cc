// The exported routines that create, set up, save, restore and end a stream's state.

#include "filters/amdel8/filter_proc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "amdel8/filter.h"
#include "filters/amdel8/block_pool.h"
#include "filters/amdel8/so_rtn_table.h"

namespace amdel8 {

FilterProc* VwAllocProc() {
  auto* state = static_cast<FilterProc*>(std::calloc(1, sizeof(FilterProc)));
  if (state != nullptr) state->self = state;
  return state;
}

void VwFreeProc(FilterProc* state) {
  delete state->kept_blocks;  // Should the stream not have been closed.
  std::free(state->self);
}

void VwLocalUp(void* handle, void** out, FilterProc* state) {
  *out = handle;
  for (size_t slot = 0; slot < kSlotOwners.size(); ++slot) {
    if (kSlotOwners[slot] != kNoNumber) state->so_routines[slot] = &SODummy;
  }
}

void VwLocalDown(void* handle, void** out) { *out = handle; }

void VwSetSoRtn(int16_t number, SoRoutine routine, FilterProc* state) {
  if (const auto slot = SlotOf(number)) {
    state->so_routines[*slot] = routine != nullptr ? routine : &SODummy;
  }
}

void VwSetUser(UserContext context_1, UserContext context_2, FilterProc* state) {
  state->user_context_1 = context_1;
  state->user_context_2 = context_2;
}

// To the host a record is 24 bytes of any alignment, hence no assignment.

void VwGetData(ResumePoint* record, FilterProc* state) {
  std::memcpy(static_cast<void*>(record), &state->stream.resume, sizeof(ResumePoint));
}

void VwSetData(ResumePoint* record, FilterProc* state) {
  std::memcpy(&state->stream.resume, static_cast<void*>(record), sizeof(ResumePoint));
}

}  // namespace amdel8
