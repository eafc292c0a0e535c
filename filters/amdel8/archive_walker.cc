#include "filters/amdel8/archive_walker.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KNArchives.pb.h"
#include "TSPArchiveMessages.pb.h"
#include "TSWPArchives.pb.h"
#include "filters/amdel8/output.h"
#include "filters/amdel8/text_emission.h"
#include "filters/amdel8/whole_fields.h"

namespace amdel8 {
namespace {

constexpr uint32_t kPlaceholderType = 7;
constexpr uint32_t kStorageType = 2001;

constexpr size_t kMaxHeaderLengthSize = 8;

bool EmitsTextAfter(int32_t placeholder_kind) {
  return placeholder_kind == KN::PlaceholderArchive::KIND_0 ||
         placeholder_kind == KN::PlaceholderArchive::KIND_2 ||
         placeholder_kind == KN::PlaceholderArchive::KIND_3;
}

// A message too large to parse counts as one damaged before its first field, and is reported.
template <typename Message>
void ReportTooLarge(const typename Scratch<Message>::Lease& message, const FilterProc* state) {
  if (message.too_large()) Output(state).ReadError();
}

void ReadMessage(uint32_t type, Bytes payload, FilterProc* state, WalkerScratch* scratch) {
  int32_t& kind = state->stream.resume.placeholder_kind;
  if (type == kPlaceholderType) {
    const auto placeholder = scratch->placeholder.Parse(payload);
    ReportTooLarge<KN::PlaceholderArchive>(placeholder, state);
    kind = placeholder->kind();
  } else if (type == kStorageType && EmitsTextAfter(kind)) {
    const auto storage = scratch->storage.Parse(payload);
    ReportTooLarge<TSWP::StorageArchive>(storage, state);
    for (const std::string& text : storage->text()) EmitText(state, text);
  }
}

// Reads the payloads of one archive, each as an entry of its header describes it.
class PayloadReader {
 public:
  PayloadReader(Bytes payloads, FilterProc* state, WalkerScratch* scratch)
      : rest_(payloads), state_(state), scratch_(scratch) {}

  // Reads the payload that `entry` describes, and returns whether to go on with the next entry. Of
  // a damaged header, even the entry in which it breaks counts as far as its fields are whole.
  bool ReadNext(Bytes entry) {
    const Entry info = ParseEntry(entry);
    if (info.length > rest_.size()) {
      rest_ = {};
      return false;
    }
    ReadMessage(info.type, rest_.first(info.length), state_, scratch_);
    rest_ = rest_.subspan(info.length);
    return info.whole;
  }

  // What follows the payloads read so far: nothing once the framing broke.
  Bytes rest() const { return rest_; }

 private:
  struct Entry {
    uint32_t type;
    uint32_t length;
    bool whole;
  };

  // Copies out what the walk needs, so that a large entry's memory is released before its payload
  // is parsed.
  Entry ParseEntry(Bytes entry) {
    const auto info = scratch_->entry.Parse(entry);
    ReportTooLarge<TSP::MessageInfo>(info, state_);
    return {info->type(), info->length(), info.whole()};
  }

  Bytes rest_;
  FilterProc* state_;
  WalkerScratch* scratch_;
};

// Reads the archive at the start of `data` and returns its size. An archive whose framing is broken
// takes up all of `data`, as nothing says where the next one starts.
size_t ReadArchive(Bytes data, FilterProc* state, WalkerScratch* scratch) {
  google::protobuf::io::CodedInputStream window(
      data.data(), static_cast<int>(std::min(data.size(), kMaxHeaderLengthSize)));
  uint32_t header_length = 0;
  if (!window.ReadVarint32(&header_length)) return data.size();
  const Bytes rest = data.subspan(window.CurrentPosition());
  if (header_length == 0 || header_length > rest.size()) return data.size();

  // The header's entries are parsed one at a time, so that a header costs no more memory than its
  // largest entry. The skipper follows the runtime's rules, to the same depth of groups, so of a
  // header that parses whole it finds the very entries that a whole parse yields.
  PayloadReader payloads(rest.subspan(header_length), state, scratch);
  ForEachEmbedded(rest.first(header_length), TSP::ArchiveInfo::kMessageInfosFieldNumber,
                  [&payloads](Bytes entry) { return payloads.ReadNext(entry); });
  return data.size() - payloads.rest().size();
}

}  // namespace

int16_t WalkArchives(FilterProc* state, WalkerScratch* scratch) {
  ResumePoint& resume = state->stream.resume;
  const Bytes data(state->stream.buffer.data, state->stream.buffer.data_length);

  int16_t answer = 0;
  while (answer == 0 && resume.read_position < data.size()) {
    const int32_t kind_before = resume.placeholder_kind;
    try {
      resume.read_position += ReadArchive(data.subspan(resume.read_position), state, scratch);
    } catch (...) {
      // An archive that is broken off is read again from its start, which must find the kind
      // that it found the first time.
      resume.placeholder_kind = kind_before;
      throw;
    }
    answer = Output(state).EndArchive();
  }
  if (resume.read_position >= data.size()) resume.placeholder_kind = 0;
  return answer;
}

}  // namespace amdel8
