// The routines that libamdel8.so exports. A host needs to look up only `VwGetRtns`, which hands it
// the others in a table. For one document it calls, in this order:
//
//   VwAllocProc, VwLocalUp, VwSetSoRtn..., VwSetUser,
//   VwStreamOpen, VwStreamSection, VwStreamRead..., VwStreamClose,
//   VwLocalDown, VwFreeProc
//
// No routine checks the pointers it is given. A state serves one caller at a time; separate states
// may be used on separate threads at once. While a state is in one of the host's routines, an
// output routine or a file's, none of its own routines may be called but `VwGetData`, which only
// copies.
//
// A thread that calls the stream routines needs 64 KiB of stack, the size given to
// `pthread_attr_setstacksize`. A member may nest fields 100 levels deep before the parser gives
// up, and reading it takes up to 59 KiB; real documents take 22 KiB. The filter calls the host's
// routines, the output routines and the files' `request`, `read` and `close`, about 19 KiB deep
// and never deeper than 24 KiB, so they may take 40 KiB themselves. These figures include what
// glibc keeps in every thread's stack, the descriptor and the static thread-local storage, for
// libraries that hold 2 KiB of such storage; a host whose libraries hold more needs the excess too.

#ifndef AMDEL8_FILTER_H_
#define AMDEL8_FILTER_H_

#include <cstddef>
#include <cstdint>

#include "amdel8/host_file.h"
#include "amdel8/output_routines.h"

namespace amdel8 {

struct FilterProc;  // The whole state of one stream. Opaque to the host.
struct FilterRoutineTable;

// Where reading stands between two archives.
struct ResumePoint {
  uint64_t member_index;     // The member being read, or the one at which the search goes on.
  uint64_t read_position;    // The offset of the next archive in that member's decompressed data.
  int32_t placeholder_kind;  // The kind of the member's last placeholder before that offset, or 0.
  uint32_t padding;
};
static_assert(offsetof(ResumePoint, read_position) == 8);
static_assert(offsetof(ResumePoint, placeholder_kind) == 16);
static_assert(sizeof(ResumePoint) == 24);

// The start of the host's record about an opened stream. The filter writes `text_code` alone, and
// leaves the reserved bytes as they are.
struct StreamInfo {
  std::byte reserved[4];
  uint32_t text_code;
};
static_assert(offsetof(StreamInfo, text_code) == 4);

// The questions of `VwGetInfo`. Those named by number have a meaning to the host alone.
enum class Info : uint16_t {
  kResumePointSize = 1,  // uint16_t
  kStreamPartSize = 2,   // uint16_t: how much of the state `VwStreamOpen` clears
  kNumber3 = 3,          // uint16_t
  kNumber4 = 4,          // uint16_t
  kNumber5 = 5,          // uint16_t
  kNumber6 = 6,          // uint16_t
  kFormatId = 7,         // uint16_t
  kBuildDate = 8,        // char[12], as in "Apr 11 2022"
  kBuildTime = 9,        // char[9], as in "03:19:23"
  kNumber10 = 10,        // uint16_t
  kNumber11 = 11,        // uint16_t
  kNumber12 = 12,        // uint32_t
  kNumber13 = 13,        // uint32_t
};

// The bounds that the filter keeps whatever the host serves. A member's data is held whole, as its
// chunks decompress, up to `kMaxMemberData` bytes: a chunk that would pass it is reported as one
// that cannot be read, and so is one whose block claims to decompress to more than
// `kMaxBlockExpansion` times its length, which Snappy's densest element, 64 bytes at the cost of 3,
// cannot reach. `HostFile::read` says when, between the reads of a chunk, each is checked. Parsing
// a message holds at most `kMaxMessageArena` bytes besides its strings' contents, which take no
// more than about twice its own bytes, and only the first `kMaxMessageSize` bytes of a message are
// parsed. A message that would take more is left out, with a report through `ReadErrorRoutine`,
// and reading goes on after it.
inline constexpr uint64_t kMaxMemberData = (uint64_t{1} << 31) - 1;
inline constexpr uint64_t kMaxBlockExpansion = 22;
inline constexpr uint64_t kMaxMessageArena = uint64_t{64} << 20;
inline constexpr uint64_t kMaxMessageSize = uint64_t{64} << 20;

#pragma GCC visibility push(default)
extern "C" {

// Fills the slots that a table of this interface version has, and leaves the others as they are.
// `table` must be a whole `FilterRoutineTable` for every version: its last two slots are always
// set, so a table sized for an older version is written past its end.
void VwGetRtns(FilterRoutineTable* table, uint16_t version);

// Writes the answer at `out` and returns 1, or writes nothing and returns 0 for an unknown number.
int32_t VwGetInfo(void* out, Info number);

// Returns a new state without any output routine, or null when memory is exhausted.
FilterProc* VwAllocProc();

// Ends a state. A stream opened on it must have been closed.
void VwFreeProc(FilterProc* state);

// Sets every output routine to `SODummy`, and copies `handle` to `*out`. Call it before
// `VwSetSoRtn`: until then the output routines are null, and it replaces any set before it.
void VwLocalUp(void* handle, void** out, FilterProc* state);

// Copies `handle` to `*out`.
void VwLocalDown(void* handle, void** out);

// Sets one output routine, after `VwLocalUp`; null stands for `SODummy`. Numbers run from 1 to 149
// without 119 and 120, and any other is ignored.
void VwSetSoRtn(int16_t number, SoRoutine routine, FilterProc* state);

// Sets the last two arguments of every output call.
void VwSetUser(UserContext context_1, UserContext context_2, FilterProc* state);

// Saves and restores the resume point. A point is valid only for the document that it came from, in
// any state. A restored point takes effect with the next `VwStreamRead`, so restore one between
// reads: inside a routine of the host it redirects the read under way, and a member's text is lost.
// Saved in `BoundaryRoutine` at an archive's end, the point is the one after that archive.
void VwGetData(ResumePoint* record, FilterProc* state);
void VwSetData(ResumePoint* record, FilterProc* state);

// Starts on a document, which must be the start of a `MemberDirectory` unless request 39 puts one
// at the handle (see host_file.h). Returns 0 and sets `info->text_code`, or returns `kUnreadable`
// if the host refuses to prepare the member directory or leaves a null handle; the filter then
// keeps nothing of the document: `VwStreamRead` only reports the document's end, and
// `VwStreamClose` closes nothing and returns `kUnreadable`. A stream opened on this state before
// must have been closed; output routines and context values stay.
int32_t VwStreamOpen(HostFile* file, uintptr_t, uintptr_t, StreamInfo* info, FilterProc* state);

// Opens the document's only section. Returns 0.
int32_t VwStreamSection(HostFile*, FilterProc* state);

// Sends text to the output routines until the host suspends, a member cannot be read or the
// document ends. Returns 0 in each case: the output routines say which it was. Throws what the
// host's routines throw, and `std::bad_alloc` if memory runs out while a message is parsed; the
// state then stays fit to be read on or closed. The next call starts again at the start of the
// archive that was broken off, so whatever text of it had been sent comes again; an exception from
// `BoundaryRoutine` breaks off none. Should a member's `close` throw while such an exception is on
// its way, the first one passes.
int32_t VwStreamRead(HostFile*, FilterProc* state);

// Closes the document's `HostFile` and frees the stream's data. Returns 0 if there was data to
// free, and otherwise what `close` returned; `kUnreadable` for a document that was refused, which
// it does not close.
int32_t VwStreamClose(HostFile*, FilterProc* state);

// One routine under three names. It ignores any arguments and returns 0.
int32_t VwDoSpecial();
int32_t VwStreamSeek();
int32_t VwStreamTell();

// One routine under four names. It ignores any arguments and does nothing.
void SODummy();
void VwStreamReadRecord();
void VwGetSectionDataFunc();
void VwSetSectionDataFunc();

}  // extern "C"
#pragma GCC visibility pop

// The interface versions from which on the table has further slots.
inline constexpr uint16_t kVersionWithSlot18 = 19;
inline constexpr uint16_t kVersionWithSlots19To22 = 23;
inline constexpr uint16_t kVersionWithAllSlots = 30;

// The host's table of the filter's routines. Slots named by number are set to null: the filter has
// no routine for them. Version 0 sets only the last two.
struct FilterRoutineTable {
  decltype(&VwStreamOpen) stream_open;
  decltype(&VwStreamSection) stream_section;
  decltype(&VwStreamRead) stream_read;
  decltype(&VwStreamSeek) stream_seek;
  decltype(&VwStreamTell) stream_tell;
  decltype(&VwGetInfo) get_info;
  decltype(&VwGetData) get_data;
  decltype(&VwSetData) set_data;
  decltype(&VwLocalUp) local_up;
  decltype(&VwLocalDown) local_down;
  decltype(&VwAllocProc) alloc_proc;
  decltype(&VwFreeProc) free_proc;
  decltype(&VwSetUser) set_user;
  decltype(&VwSetSoRtn) set_so_rtn;
  decltype(&VwStreamClose) stream_close;
  void* slots_15_to_16[2];
  decltype(&SODummy) dummy;
  decltype(&VwDoSpecial) do_special;
  void* slots_19_to_22[4];
  void* slots_23_to_33[11];
  void* slots_34_to_35[2];
};
static_assert(offsetof(FilterRoutineTable, stream_close) == 14 * sizeof(void*));
static_assert(offsetof(FilterRoutineTable, do_special) == 18 * sizeof(void*));
static_assert(sizeof(FilterRoutineTable) == 36 * sizeof(void*));

}  // namespace amdel8

#endif  // AMDEL8_FILTER_H_
