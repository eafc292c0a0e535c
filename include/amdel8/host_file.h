// The host's side of a document: the objects through which the filter lists, opens and reads the
// members of a package. The host allocates and owns all of them except `MemberRequest`.
//
// The document and each member are the start of an object of the host's own, which goes on with
// whatever the host needs:
//
//   struct Document { MemberDirectory directory; Job* job; };  // Given to `VwStreamOpen`.
//   struct Member { HostFile file; Job* job; };                 // Opened by request 40.
//
// The filter passes the address of the `HostFile` at the start back to the routines stored in it,
// which find the rest of the object from there. examples/example_host.cc is a whole host built so.

#ifndef AMDEL8_HOST_FILE_H_
#define AMDEL8_HOST_FILE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace amdel8 {

enum class Request : int32_t {
  // request(&document, kPrepareDirectory, nullptr, 0), once, from `VwStreamOpen`.
  // The handle holds the document given to `VwStreamOpen`. On success it points at the `file` of a
  // `MemberDirectory`, which must stay as it is until `VwStreamClose`. So a host that answers 0 and
  // leaves the handle alone must have given `VwStreamOpen` the start of a whole `MemberDirectory`
  // with its directory filled in. One that puts another object there has the filter use, and
  // finally close, that one; the filter then calls nothing more of the document it was given, and
  // never closes it. A non-zero answer, or a null handle, refuses the document.
  kPrepareDirectory = 39,

  // request(&member, kOpenMember, &member_request, kOpenMemberArgument), through the `request` of
  // the object that request 39 left at the handle, for ".iwa" members only (see `IsIwaName`).
  // On success the handle holds a new `HostFile`, which the filter reads and closes before it asks
  // for any other member, so at most one is open at a time.
  //
  // A non-zero answer, or 0 with a null handle, refuses the member, whether or not the filter had
  // reported it through routine 20: the filter neither reads nor closes what the handle holds,
  // tells no output routine, and goes on with the next ".iwa" entry of the directory, so a host
  // that refuses a member for a reason of its own reports it itself. Any of the member's text that
  // was still to be sent is then not sent. An exception passes to the caller of `VwStreamRead`,
  // whose next call looks for a member again from where this one began to look.
  //
  // The filter may ask for a member more than once in a stream: after routine 20 for it when none
  // of its data could be had, at the next read call after a suspension at its last archive, after
  // an exception broke off the reading of its bytes, and wherever a restored resume point leads.
  // Each time it must be served the same bytes, or refused.
  kOpenMember = 40,
};

inline constexpr int32_t kOpenMemberArgument = 9;

// The start of the host's object for a document or an opened member. Each routine answers 0 for
// success. It may throw, as an output routine may, and must not leave by `longjmp` either.
//
// Of the document given to `VwStreamOpen` the filter calls `request`; of the one that request 39
// leaves at the handle, `request` and `close`; of a member, `read` and `close`. It calls no other,
// so the others may be null.
struct HostFile {
  int32_t (*close)(HostFile* self);
  // Delivers the next `size` bytes, which may be 0, and sets `*count` to the number delivered, or
  // fails. The filter reads a member a chunk at a time, its 4-byte header and then its block, and
  // never asks for the rest of a short read, so a host that gets its bytes in pieces must gather
  // them:
  // - Where a chunk starts, a read that fails or delivers fewer than 4 bytes is taken for the
  //   member's end, and not reported: the member's text up to there is sent as if it were whole. A
  //   host reports a failure there itself.
  // - Inside a chunk, a read that fails is reported through routine 20 as a damaged chunk, whatever
  //   it delivered. One that succeeds short has its bytes taken for the whole block, which then
  //   does not decompress (a Snappy block cut short never does), and is reported alike.
  // - Between a chunk's header and its block, the filter takes room for the block, and asks for
  //   the block only once it has that room. Where there is none, it reports the chunk through
  //   routine 20 without asking.
  // - Once it has the block, and before it takes room for what the block decompresses to, it
  //   refuses the block, reported alike, if that claims to decompress to more than
  //   `kMaxBlockExpansion` times the bytes delivered for it, or would bring the member's data past
  //   `kMaxMemberData` (both in filter.h).
  // After routine 20 the filter closes the member and reads no more of it. So a host can tell from
  // what it served why a member was reported: a block never asked for, or a sound one within those
  // bounds, means that memory ran out, and a member read up to where a header falls short holds a
  // message too large to parse (see filter.h).
  int32_t (*read)(HostFile* self, void* buffer, uint32_t size, uint32_t* count);
  // The filter neither reads nor writes it; it fixes where `request` lies.
  std::byte reserved[32];
  int32_t (*request)(HostFile** handle, Request code, void* argument, int32_t argument_2);
};
static_assert(offsetof(HostFile, close) == 0);
static_assert(offsetof(HostFile, read) == 8);
static_assert(offsetof(HostFile, request) == 48);

// The filter reads `name_offset` alone. The reserved bytes may hold anything, zero will do, but
// they make an entry 64 bytes long, which is the step from one entry to the next.
struct MemberEntry {
  uint32_t name_offset;  // Where the member's zero-terminated name starts in the name pool.
  std::byte reserved[60];
};
static_assert(sizeof(MemberEntry) == 64);

// The start of the host's object for a document whose directory has been prepared.
//
// The entries are the package's members in the order in which their text is to come: the filter
// reads the ".iwa" ones among them in that order, and asks for each by its index here. In the order
// of the package's zip directory, the text comes as `keynote-text` gives it. Whether the other
// members are listed makes no difference, since they are never asked for, and two entries of one
// name are two members. Every entry below `member_count` must have a name in the pool.
//
// The filter reads `file`, `entries`, `member_count` and `name_pool`, all of them when it looks for
// a member, until `VwStreamClose`. It neither reads nor writes the reserved bytes, which may hold
// anything, zero will do; their sizes place the fields after them, so the object must be whole up
// to the end of `name_pool`.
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
// `member_index`: `name` is always empty, so a host finds the member by its index.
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

// `byte` with an ASCII capital in lower case, and every other byte as it stands. The process's
// locale plays no part: under a Turkish one, `I` is no capital `i`.
constexpr char AsciiLower(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Whether `name` ends in `suffix`, with ASCII letters in either case.
inline bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// Whether the filter reads a member of this name. It never asks for any other.
inline bool IsIwaName(std::string_view name) { return EndsWithIgnoringCase(name, ".iwa"); }

}  // namespace amdel8

#endif  // AMDEL8_HOST_FILE_H_
