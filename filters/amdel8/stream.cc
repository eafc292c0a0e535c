// The exported routines that open, read and close a document, and the scan over its members.

#include <google/protobuf/arena.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "amdel8/filter.h"
#include "amdel8/host_file.h"
#include "filters/amdel8/archive_walker.h"
#include "filters/amdel8/block_pool.h"
#include "filters/amdel8/chunk_reader.h"
#include "filters/amdel8/data_buffer.h"
#include "filters/amdel8/filter_proc.h"
#include "filters/amdel8/output.h"
#include "filters/amdel8/scratch.h"

namespace amdel8 {
namespace {

// A thread's first arena allocates thread-local storage, the runtime's and the filter's, and the C
// library aborts if that fails. The loading thread gets it here; any other does at the start of its
// first read call, before a document can have used up the memory.
[[gnu::constructor]] void AllocateThreadStorage() {
  const google::protobuf::Arena arena(ChargedArenaOptions({}));
}

// A member of the document, open for as long as this object lives if the host agreed to open it.
class OpenedMember {
 public:
  OpenedMember(HostFile* document, uint64_t index) : exceptions_(std::uncaught_exceptions()) {
    MemberRequest record{};
    record.document = document;
    record.member_index = index;
    HostFile* file = nullptr;
    if (document->request(&file, Request::kOpenMember, &record, kOpenMemberArgument) == 0) {
      file_ = file;
    }
  }
  OpenedMember(const OpenedMember&) = delete;
  OpenedMember& operator=(const OpenedMember&) = delete;

  // An exception from the host's `close` passes to the host, like one from any of its routines,
  // unless another one is already on its way there: two at once would end the process.
  ~OpenedMember() noexcept(false) {
    if (file_ == nullptr) return;
    if (std::uncaught_exceptions() == exceptions_) {
      file_->close(file_);
      return;
    }
    try {
      file_->close(file_);
    } catch (...) {
      // The first exception is the one that the host hears of.
    }
  }

  // Null if the host refused.
  HostFile* file() const { return file_; }

 private:
  HostFile* file_ = nullptr;
  int exceptions_;  // Those on their way when the member was opened.
};

enum class LoadResult { kLoaded, kDamaged, kNoMemberLeft };

bool HoldsNextArchive(const StreamPart& stream) {
  return stream.loaded_member == stream.resume.member_index &&
         stream.resume.read_position < stream.buffer.data_length;
}

// A position and a placeholder kind mean something only within their own member.
void MoveToStartOf(uint64_t member_index, ResumePoint* resume) {
  resume->member_index = member_index;
  resume->read_position = 0;
  resume->placeholder_kind = 0;
}

// Replaces the buffer's contents by the member's data, or as much of it as precedes any damage.
LoadResult LoadMember(HostFile* member, uint64_t index, StreamPart* stream, BlockPool* spare) {
  stream->buffer.data_length = 0;
  ChunkStatus status = ChunkStatus::kAppended;
  try {
    while (status == ChunkStatus::kAppended) status = ReadIwaChunk(member, &stream->buffer, spare);
  } catch (...) {
    // Should the host throw half way, no resume point may find an archive in what was read: an
    // empty buffer holds none, whatever member it claims to be.
    stream->buffer.data_length = 0;
    throw;
  }

  stream->loaded_member = index;
  if (index != stream->resume.member_index) MoveToStartOf(index, &stream->resume);
  return status == ChunkStatus::kEndOfMember ? LoadResult::kLoaded : LoadResult::kDamaged;
}

// Loads the first ".iwa" member, from the resume point's onwards, that the host opens.
LoadResult LoadNextMember(StreamPart* stream, BlockPool* spare) {
  const auto* directory = reinterpret_cast<const MemberDirectory*>(stream->host_file);
  for (uint64_t index = stream->resume.member_index; index < directory->member_count; ++index) {
    if (!IsIwaName(&directory->name_pool[directory->entries[index].name_offset])) continue;
    const OpenedMember member(stream->host_file, index);
    if (member.file() != nullptr) return LoadMember(member.file(), index, stream, spare);
  }
  return LoadResult::kNoMemberLeft;
}

void FreeDocumentPool(FilterProc* state) { delete std::exchange(state->kept_blocks, nullptr); }

enum class ReadEnd { kSuspended, kDamaged, kDocumentEnd };

ReadEnd ReadOn(FilterProc* state, BlockPool* pool) {
  StreamPart& stream = state->stream;
  WalkerScratch scratch(*pool);
  while (true) {
    switch (HoldsNextArchive(stream) ? LoadResult::kLoaded : LoadNextMember(&stream, pool)) {
      case LoadResult::kNoMemberLeft:
        return ReadEnd::kDocumentEnd;
      case LoadResult::kDamaged:
        return ReadEnd::kDamaged;
      case LoadResult::kLoaded:
        if (WalkArchives(state, &scratch) != 0) return ReadEnd::kSuspended;
        MoveToStartOf(stream.resume.member_index + 1, &stream.resume);
    }
  }
}

}  // namespace

int32_t VwStreamOpen(HostFile* file, uintptr_t, uintptr_t, StreamInfo* info, FilterProc* state) {
  FreeDocumentPool(state);
  state->stream = {};
  state->stream.host_file = file;
  // A null handle is a refusal, as it is for a member.
  if (file->request(&state->stream.host_file, Request::kPrepareDirectory, nullptr, 0) != 0 ||
      state->stream.host_file == nullptr) {
    state->stream.host_file = nullptr;  // So that nothing of it is read or closed.
    return kUnreadable;
  }
  info->text_code = kTextCode;
  // The blocks that parsing takes stay with the document, for the messages of its later read calls.
  state->kept_blocks = new (std::nothrow) BlockPool();
  return 0;
}

int32_t VwStreamSection(HostFile*, FilterProc* state) {
  Output(state).OpenSection();
  return 0;
}

int32_t VwStreamRead(HostFile*, FilterProc* state) {
  const google::protobuf::LogSilencer silence;
  if (state->stream.host_file == nullptr) {  // The document was refused.
    Output(state).EndDocument();
    return 0;
  }
  std::optional<BlockPool> call_pool;  // Where the document's could not be had.
  BlockPool* const pool = state->kept_blocks != nullptr ? state->kept_blocks : &call_pool.emplace();
  ReadEnd end = ReadEnd::kSuspended;
  try {
    end = ReadOn(state, pool);
  } catch (const std::bad_alloc&) {
    pool->FreeKept();  // The host may want the memory.
    throw;
  }
  // Each end is told once the scratch has given its blocks back.
  if (end == ReadEnd::kDocumentEnd) {
    pool->FreeKept();
    Output(state).EndDocument();
  } else if (end == ReadEnd::kDamaged) {
    Output(state).ReadError();
  }
  return 0;
}

int32_t VwStreamClose(HostFile*, FilterProc* state) {
  FreeDocumentPool(state);
  const HeapBlock data = state->stream.buffer.Release();
  HostFile* const file = state->stream.host_file;
  if (file == nullptr) return kUnreadable;  // The document was refused.
  const int32_t result = file->close(file);
  return data != nullptr ? 0 : result;
}

}  // namespace amdel8
