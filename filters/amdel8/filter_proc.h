// The state of one stream. Its layout belongs to the binary interface, so it is plain data.

#ifndef FILTERS_AMDEL8_FILTER_PROC_H_
#define FILTERS_AMDEL8_FILTER_PROC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "amdel8/filter.h"
#include "filters/amdel8/data_buffer.h"
#include "filters/amdel8/so_rtn_table.h"

namespace amdel8 {

class BlockPool;

// What belongs to one document. `VwStreamOpen` clears it.
struct StreamPart {
  ResumePoint resume;
  HostFile* host_file;
  std::array<uint16_t, 16384> text_units;  // Receives each decoded slice of a string.
  DataBuffer buffer;
  uint64_t loaded_member;  // The member whose data `buffer` holds.
};
static_assert(offsetof(StreamPart, host_file) == 24);
static_assert(offsetof(StreamPart, text_units) == 32);
static_assert(offsetof(StreamPart, buffer) == 32800);
static_assert(offsetof(StreamPart, loaded_member) == 32824);
static_assert(sizeof(StreamPart) == 32832);

struct FilterProc {
  StreamPart stream;
  SoRtnTable so_routines;
  UserContext user_context_1;
  UserContext user_context_2;
  FilterProc* self;
  // The document's blocks kept for parsing, from its first read call until it ends (stream.cc).
  BlockPool* kept_blocks;
};
static_assert(offsetof(FilterProc, so_routines) == 32832);
static_assert(offsetof(FilterProc, user_context_1) == 34024);
static_assert(offsetof(FilterProc, self) == 34040);
static_assert(offsetof(FilterProc, kept_blocks) == 34048);
static_assert(sizeof(FilterProc) == 34056);
static_assert(std::is_trivial_v<FilterProc>);

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_FILTER_PROC_H_
