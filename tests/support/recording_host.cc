/*
 * Plays the host to the filter: the file routines serve members from memory, the output routines
 * collect the text and a log of calls, and `Require` aborts the process when an expectation fails.
 * Control passes from `Open` or `Read` into the filter, which calls back into the lambdas here;
 * these find their `RecordingHost` through the handle or the two context values. The callbacks
 * leave what they learn in shared fields, such as `unread_`, `ended_` and `heard_from_filter_`,
 * which `Read` and `ReadToEnd` check once the filter has returned.
 */
#include "tests/support/recording_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace amdel8::test {

void Require(bool condition, const char* expectation) {
  if (condition) return;
  std::fprintf(stderr, "Expected that %s.\n", expectation);
  std::abort();
}

RecordingHost::RecordingHost(Document document) : document_(std::move(document)) {
  for (const Member& member : document_) names_.Add(member.name);
  names_.Describe(&prepared_file_.directory);
  OfferFileRoutines();
  OfferOutputRoutines();
}

RecordingHost::~RecordingHost() {
  // Drops `on_call` before the last close: what it captured may be gone by now, and an exception
  // from it must not leave a destructor.
  behaviour = {};
  if (open_) Close();
}

int32_t RecordingHost::Open() {
  if (open_) Close();
  ended_ = false;
  damaged_index_.reset();
  const int32_t result =
      filter().stream_open(&unprepared_file_.directory.file, 0, 0, &info_, state());
  open_ = result == 0;
  return result;
}

void RecordingHost::Read() {
  if (!open_) {
    Require(Open() == 0, "the document opens");
    // Drops the calls of an implicit opening, so that the log holds those of reading alone. After
    // an explicit `Open` they stay in it.
    calls_.clear();
  }
  heard_from_filter_ = false;
  Require(filter().stream_read(nullptr, state()) == 0, "reading returns 0");
  Require(heard_from_filter_, "reading returns only on suspension, damage or the end");
  Require(!unread_, "no member stays open between calls");
}

int32_t RecordingHost::Close() {
  Require(!unread_, "every opened member is closed");
  // Cleared before the call, so that an exception out of `stream_close` does not make the
  // destructor close the stream again.
  open_ = false;
  return filter().stream_close(nullptr, state());
}

std::u16string RecordingHost::ReadToEnd() {
  // `Read` also returns on suspension and on damage, so this goes on until a boundary of
  // `kDocumentEnd` sets `ended_`.
  do {
    Read();
  } while (!ended_);
  return TakeText();
}

ResumePoint RecordingHost::Save() const {
  ResumePoint point{};
  filter().get_data(&point, state());
  return point;
}

void RecordingHost::Restore(ResumePoint point) {
  // The point may lie before an end already reported. `damaged_index_` stays, so a damaged member
  // is still refused after a restore; `Open` is what resets it.
  ended_ = false;
  filter().set_data(&point, state());
}

RecordingHost& RecordingHost::Of(UserContext context_1, UserContext context_2) {
  auto* host = static_cast<RecordingHost*>(context_1);
  Require(context_2 == &host->calls_, "both context values come back in their order");
  return *host;
}

void RecordingHost::OfferFileRoutines() {
  unprepared_file_.directory.file.request = [](HostFile** handle, Request code, void* argument,
                                               int32_t argument_2) {
    // `*handle` names the file that is asked on entry and takes the answer on return, so the host
    // must be found before it is overwritten.
    RecordingHost& host = Of(*handle);
    host.Record("request", {static_cast<uint32_t>(code), reinterpret_cast<uintptr_t>(argument),
                            static_cast<uint32_t>(argument_2)});
    using Directory = Behaviour::Directory;
    if (host.behaviour.directory == Directory::kRefused) return 1;
    *handle = host.behaviour.directory == Directory::kPrepared ? &host.prepared_file_.directory.file
                                                               : nullptr;
    return 0;
  };

  HostFile& document = prepared_file_.directory.file;
  document.request = [](HostFile** handle, Request code, void* argument, int32_t argument_2) {
    Require(code == Request{40} && argument_2 == 9, "a member is asked for with (40, record, 9)");
    const auto& request = *static_cast<const MemberRequest*>(argument);
    return Of(request.document).OpenMember(request, handle);
  };
  document.close = [](HostFile* self) {
    Of(self).Record("close", {});
    return Of(self).behaviour.close_answer;
  };

  HostFile& member = member_file_.directory.file;
  member.read = [](HostFile* self, void* buffer, uint32_t size, uint32_t* count) {
    return Of(self).ReadMember(buffer, size, count);
  };
  member.close = [](HostFile* self) {
    RecordingHost& host = Of(self);
    Require(host.unread_.has_value(), "a member is closed once");
    // An empty optional means that no member is open, whereas a member read to its end still holds
    // an empty view. It is reset before `Record`, which may throw through `on_call`.
    host.unread_.reset();
    host.Record("close", {host.member_index_});
    return 0;
  };
}

// For routines whose codes are only logged. The codes must be unsigned, since the braces refuse a
// narrowing conversion to `uint64_t`.
template <typename Routine, typename... Codes>
void RecordingHost::RecordOnly(Codes... codes, UserContext context_1, UserContext context_2) {
  Of(context_1, context_2).Record(Routine::kNumber, {codes...});
}

void RecordingHost::OfferOutputRoutines() {
  state_.Offer<SectionStep1Routine>(&RecordOnly<SectionStep1Routine, uint32_t, uint32_t, uint32_t>);
  state_.Offer<SectionStep2Routine>(&RecordOnly<SectionStep2Routine, uint32_t, uint32_t, uint32_t>);
  state_.Offer<SectionStep3Routine>(&RecordOnly<SectionStep3Routine, uint32_t>);
  state_.Offer<TextRoutine>([](const uint16_t* units, uint16_t count, uint32_t code,
                               UserContext context_1, UserContext context_2) {
    RecordingHost& host = Of(context_1, context_2);
    Require(code == 0x14b00000 && count <= 16384, "text comes in slices, with its code");
    host.Record(TextRoutine::kNumber, {count});
    if (host.behaviour.keeps_text) host.text_.append(units, units + count);
  });
  state_.Offer<StringEndRoutine>([](uint32_t code, UserContext context_1, UserContext context_2) {
    RecordingHost& host = Of(context_1, context_2);
    host.Record(StringEndRoutine::kNumber, {code});
    if (host.behaviour.keeps_text) host.text_ += u'\n';
  });
  state_.Offer<BoundaryRoutine>(
      [](Boundary boundary, uint32_t zero, UserContext context_1, UserContext context_2) {
        RecordingHost& host = Of(context_1, context_2);
        host.Record(BoundaryRoutine::kNumber, {static_cast<uint32_t>(boundary), zero});
        host.ended_ = boundary == Boundary::kDocumentEnd;
        // The document's end always counts as a report, but another boundary does so only if the
        // answer is not 0. With `archive_answer` 0, a filter that returned from reading right
        // after such a boundary would fail the check in `Read`. This assigns, so it also replaces
        // what an earlier report of damage has set.
        host.heard_from_filter_ = host.ended_ || host.behaviour.archive_answer != 0;
        return host.behaviour.archive_answer;
      });
  state_.Offer<ReadErrorRoutine>([](uint32_t code, UserContext context_1, UserContext context_2) {
    RecordingHost& host = Of(context_1, context_2);
    host.Record(ReadErrorRoutine::kNumber, {code});
    // The damage is laid to the member opened last. `OpenMember` refuses that index from now on,
    // unless `reopens_damaged_members` is set.
    host.damaged_index_ = host.member_index_;
    host.heard_from_filter_ = true;
  });
  filter().set_user(this, &calls_, state());
}

int32_t RecordingHost::OpenMember(const MemberRequest& request, HostFile** handle) {
  MemberRequest expected{};
  expected.document = &prepared_file_.directory.file;
  // The index is copied from the request, so the comparison checks the document and the remaining
  // bytes, not which member is asked for.
  expected.member_index = request.member_index;
  Require(std::memcmp(&request, &expected, sizeof expected) == 0, "the record is otherwise zero");
  Require(!unread_, "one member is open at a time");

  Record("open", {request.member_index});
  const Member& member = document_.at(request.member_index);
  // `kNonZero` returns 1 and leaves the handle as it was, `kNonZeroWithFile` returns 1 with a
  // file, and `kNullHandle` returns 0 with null. `unread_` stays empty in each case, so reading or
  // closing such a file fails a `Require`.
  if (!member.opens) {
    using Refusal = Behaviour::Refusal;
    if (behaviour.refusal != Refusal::kNonZero) {
      *handle = behaviour.refusal == Refusal::kNullHandle ? nullptr : &member_file_.directory.file;
    }
    return behaviour.refusal == Refusal::kNullHandle ? 0 : 1;
  }
  if (request.member_index == damaged_index_ && !behaviour.reopens_damaged_members) return 1;
  member_index_ = request.member_index;
  // A view into `document_`, which must keep its bytes unchanged while the member is open.
  unread_ = member.bytes;
  *handle = &member_file_.directory.file;
  return 0;
}

int32_t RecordingHost::ReadMember(void* buffer, uint32_t size, uint32_t* count) {
  Require(unread_.has_value(), "only an open member is read");
  if (behaviour.on_call) behaviour.on_call("read(" + std::to_string(size) + ")");
  *count = static_cast<uint32_t>(unread_->copy(static_cast<char*>(buffer), size));
  unread_->remove_prefix(*count);
  // With 10 bytes left, a read of 16 counts 10 and returns 1, or 0 if `short_reads_succeed`. A
  // read of exactly 10 returns 0 in either case, and the next one counts 0.
  return *count == size || behaviour.short_reads_succeed ? 0 : 1;
}

void RecordingHost::Record(std::string_view name, std::initializer_list<uint64_t> arguments) {
  if (!behaviour.records_calls) return;
  std::string call = std::string(name) + '(';
  for (const uint64_t argument : arguments) {
    char digits[24];
    // Values above 0xFFFFF appear in hexadecimal, so 0x14b00000 stays recognisable while 16384 is
    // decimal. The longest result has 20 digits, which fits the buffer with its terminator.
    std::snprintf(digits, sizeof digits, argument > 0xFFFFF ? "%#lx" : "%lu", argument);
    if (call.back() != '(') call += ',';
    call += digits;
  }
  call += ')';
  // Runs before the call is added to the log, so a call from which `on_call` throws is not logged.
  if (behaviour.on_call) behaviour.on_call(call);
  if (!calls_.empty()) calls_ += ' ';
  calls_ += call;
}

void RecordingHost::Record(int number, std::initializer_list<uint64_t> arguments) {
  if (behaviour.records_calls) Record(std::to_string(number), arguments);
}

}  // namespace amdel8::test
