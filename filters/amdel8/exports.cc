// The exported routines that describe the module to the host.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "amdel8/filter.h"
#include "filters/amdel8/filter_proc.h"

namespace amdel8 {
namespace {

struct Format {
  uint16_t id;
  const char* description;
};

// Kept whole in the binary, where the description identifies the module.
[[gnu::used]] constexpr Format kFormat = {1200, "xIWork 2013/2014 Keynote"};

// Taking the slots by reference lets the template deduce their number, so the table's declaration
// alone decides how many are cleared.
template <typename Slots>
void SetToNull(Slots& slots) {
  std::fill(std::begin(slots), std::end(slots), nullptr);
}

// The host's address need not be aligned, nor have room for more than the value.
template <typename Value>
int32_t Answer(void* out, const Value& value) {
  // The type of `value` fixes how many bytes are written, which is why callers spell out the
  // width: `uint16_t{0}` writes two bytes, `uint32_t{0}` four.
  std::memcpy(out, &value, sizeof value);
  return 1;
}

}  // namespace

// Slots that `version` does not reach are left untouched, so the caller's values stay in them.
// Slots 34 and 35 are cleared before the version is looked at, hence even for version 0, which
// gets nothing else.
void VwGetRtns(FilterRoutineTable* table, uint16_t version) {
  SetToNull(table->slots_34_to_35);
  if (version == 0) return;

  table->stream_open = &VwStreamOpen;
  table->stream_section = &VwStreamSection;
  table->stream_read = &VwStreamRead;
  table->stream_seek = &VwStreamSeek;
  table->stream_tell = &VwStreamTell;
  table->get_info = &VwGetInfo;
  table->get_data = &VwGetData;
  table->set_data = &VwSetData;
  table->local_up = &VwLocalUp;
  table->local_down = &VwLocalDown;
  table->alloc_proc = &VwAllocProc;
  table->free_proc = &VwFreeProc;
  table->set_user = &VwSetUser;
  table->set_so_rtn = &VwSetSoRtn;
  table->stream_close = &VwStreamClose;
  SetToNull(table->slots_15_to_16);
  table->dummy = &SODummy;
  if (version >= kVersionWithSlot18) table->do_special = &VwDoSpecial;
  if (version >= kVersionWithSlots19To22) SetToNull(table->slots_19_to_22);
  if (version >= kVersionWithAllSlots) SetToNull(table->slots_23_to_33);
}

// Returns 1 once an answer is written; for an unlisted number it returns 0 and leaves `out`
// untouched.
int32_t VwGetInfo(void* out, Info number) {
  switch (number) {
    case Info::kResumePointSize:
      return Answer(out, uint16_t{sizeof(ResumePoint)});
    case Info::kStreamPartSize:
      // 32832, which fits 16 bits only as an unsigned value. The braces reject at compile time a
      // size that does not fit.
      return Answer(out, uint16_t{sizeof(StreamPart)});
    case Info::kNumber3:
    case Info::kNumber6:
      return Answer(out, uint16_t{1});
    case Info::kNumber4:
      return Answer(out, uint16_t{400});
    case Info::kNumber5:
      return Answer(out, uint16_t{440});
    case Info::kFormatId:
      return Answer(out, kFormat.id);
    case Info::kBuildDate:
      // Copied as an array, 12 bytes with the terminating null; the time takes 9.
      return Answer(out, __DATE__);
    case Info::kBuildTime:
      return Answer(out, __TIME__);
    case Info::kNumber10:
    case Info::kNumber11:
      return Answer(out, uint16_t{0});
    case Info::kNumber12:
      return Answer(out, uint32_t{0x12345678});
    case Info::kNumber13:
      return Answer(out, uint32_t{0});
  }
  return 0;
}

// An alias needs its target defined in this same file under exactly the quoted symbol name. Any
// change to this body also changes `VwStreamSeek` and `VwStreamTell`.
int32_t VwDoSpecial() { return 0; }
[[gnu::alias("VwDoSpecial")]] int32_t VwStreamSeek();
[[gnu::alias("VwDoSpecial")]] int32_t VwStreamTell();

// Also fills output slots without a host routine. `Output` recognises it by its address and skips
// the call.
void SODummy() {}
[[gnu::alias("SODummy")]] void VwStreamReadRecord();
[[gnu::alias("SODummy")]] void VwGetSectionDataFunc();
[[gnu::alias("SODummy")]] void VwSetSectionDataFunc();

}  // namespace amdel8
