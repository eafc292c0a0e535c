// The host's side of a document: the objects through which the filter lists, opens and reads the
// members of a package. The host allocates and owns all of them except `MemberRequest`.

#ifndef AMDEL8_HOST_FILE_H_
#define AMDEL8_HOST_FILE_H_

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace amdel8 {

enum class Request : int32_t {
  // request(&document, kPrepareDirectory, nullptr, 0)
  // On success the handle points at the `file` of a `MemberDirectory`. That may be another object
  // than the one asked: the filter uses, and finally closes, whatever the handle then holds.
  kPrepareDirectory = 39,

  // request(&member, kOpenMember, &member_request, kOpenMemberArgument)
  // On success the handle holds a new `HostFile`, which the filter reads and closes.
  kOpenMember = 40,
};

inline constexpr int32_t kOpenMemberArgument = 9;

// The start of the host's object for a document or an opened member. Each routine answers 0 for
// success. It may throw, as an output routine may, and must not leave by `longjmp` either.
//
// Of the document given to `VwStreamOpen` the filter calls `request`; of the one that request 39
// leaves at the handle, `request` and `close`; of a member, `read` and `close`. It calls no other.
struct HostFile {
  int32_t (*close)(HostFile* self);
  // Delivers the next `size` bytes, or fails. Sets `*count` to the number of bytes read. The filter
  // reads a member a chunk at a time, its 4-byte header and then the rest. A read that fails or
  // falls short where a chunk starts looks like the member's end, and is not reported; one that
  // fails inside a chunk is reported as a damaged chunk.
  int32_t (*read)(HostFile* self, void* buffer, uint32_t size, uint32_t* count);
  std::byte reserved[32];
  int32_t (*request)(HostFile** handle, Request code, void* argument, int32_t argument_2);
};
static_assert(offsetof(HostFile, close) == 0);
static_assert(offsetof(HostFile, read) == 8);
static_assert(offsetof(HostFile, request) == 48);

struct MemberEntry {
  uint32_t name_offset;  // Where the member's zero-terminated name starts in the name pool.
  std::byte reserved[60];
};
static_assert(sizeof(MemberEntry) == 64);

// The start of the host's object for a document whose directory has been prepared.
struct MemberDirectory {
  HostFile file;
  std::byte reserved_1[72];
  const MemberEntry* entries;
  uint64_t member_count;
  std::byte reserved_2[8];
  const char* name_pool;
};
static_assert(offsetof(MemberDirectory, entries) == 128);
static_assert(offsetof(MemberDirectory, member_count) == 136);
static_assert(offsetof(MemberDirectory, name_pool) == 152);

// Says which member to open. It lives for the one request, and is zero but for `document` and
// `member_index`.
struct MemberRequest {
  // The object that request 39 left at the handle, through which the request is made: that need not
  // be the document given to `VwStreamOpen`.
  HostFile* document;
  char name[512];
  uint64_t member_index;
  std::byte reserved[6];
  uint16_t zero;
};
static_assert(offsetof(MemberRequest, name) == 8);
static_assert(offsetof(MemberRequest, member_index) == 520);
static_assert(offsetof(MemberRequest, zero) == 534);
static_assert(sizeof(MemberRequest) == 536);

// Whether the filter reads a member of this name. It never asks for any other.
inline bool IsIwaName(std::string_view name) {
  constexpr std::string_view kSuffix = ".iwa";
  return name.size() >= kSuffix.size() &&
         strncasecmp(&name[name.size() - kSuffix.size()], kSuffix.data(), kSuffix.size()) == 0;
}

}  // namespace amdel8

#endif  // AMDEL8_HOST_FILE_H_
