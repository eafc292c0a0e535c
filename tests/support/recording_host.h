// A host that serves a document from memory and records what the filter does with it.

#ifndef TESTS_SUPPORT_RECORDING_HOST_H_
#define TESTS_SUPPORT_RECORDING_HOST_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "amdel8/filter.h"
#include "host/filter_module.h"
#include "host/filter_state.h"
#include "host/member_list.h"
#include "tests/support/document_builder.h"

namespace amdel8::test {

// Ends the process with a message unless `condition` holds.
void Require(bool condition, const char* expectation);

// Loads the module and drives it through the routine table. It ends the process if the filter
// breaks the contract: a wrong context value or request record, a member left open, a read call
// that reports nothing.
class RecordingHost {
 public:
  explicit RecordingHost(Document document);
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;
  ~RecordingHost();

  // Starts a stream, after closing any earlier one. `Read` does so if none is open.
  int32_t Open();
  void Read();
  int32_t Close();

  // Reads until the filter reports the document's end, and returns `TakeText()`.
  std::u16string ReadToEnd();

  ResumePoint Save() const;
  void Restore(ResumePoint point);

  // The text since the last time it was taken, with a newline for the end of each string.
  std::u16string TakeText() { return std::exchange(text_, {}); }

  // The calls since the last time they were taken, such as "open(0) close(0) 129(2) 2(5) 5(11,0)".
  // Routine 129 shows its count of units only. Reads are left out; `on_call` sees them.
  std::string TakeCalls() { return std::exchange(calls_, {}); }

  bool ended() const { return ended_; }
  const StreamInfo& info() const { return info_; }
  const FilterRoutineTable& filter() const { return module_.routines(); }
  FilterProc* state() const { return state_.get(); }

  // How the host behaves. All of it may be changed between calls.
  struct Behaviour {
    bool records_calls = true;
    bool keeps_text = true;
    enum class Directory { kPrepared, kRefused, kNullHandle } directory = Directory::kPrepared;
    bool reopens_damaged_members = false;
    // How a member that does not open is refused. One refused with its file is never opened.
    enum class Refusal { kNonZero, kNonZeroWithFile, kNullHandle } refusal = Refusal::kNonZero;
    bool short_reads_succeed = false;
    int16_t archive_answer = 0;
    int32_t close_answer = 0;
    std::function<void(std::string_view call)> on_call;  // Runs first in each call; may throw.
  } behaviour;

 private:
  struct File {
    MemberDirectory directory;
    RecordingHost* host;
  };
  static RecordingHost& Of(HostFile* file) { return *reinterpret_cast<File*>(file)->host; }
  static RecordingHost& Of(UserContext context_1, UserContext context_2);

  template <typename Routine, typename... Codes>
  static void RecordOnly(Codes... codes, UserContext context_1, UserContext context_2);

  void OfferFileRoutines();
  void OfferOutputRoutines();
  int32_t OpenMember(const MemberRequest& request, HostFile** handle);
  int32_t ReadMember(void* buffer, uint32_t size, uint32_t* count);
  void Record(std::string_view name, std::initializer_list<uint64_t> arguments);
  void Record(int number, std::initializer_list<uint64_t> arguments);

  host::FilterModule module_;
  host::FilterState state_{module_.routines()};
  Document document_;
  host::MemberList names_;

  // The filter is given the first, and must go on with the second.
  File unprepared_file_{{}, this};
  File prepared_file_{{}, this};
  File member_file_{{}, this};

  StreamInfo info_{};
  bool open_ = false;
  bool ended_ = false;
  bool heard_from_filter_ = false;
  uint64_t member_index_ = 0;
  std::optional<std::string_view> unread_;  // Of the open member, if there is one.
  std::optional<uint64_t> damaged_index_;
  std::u16string text_;
  std::string calls_;
};

}  // namespace amdel8::test

#endif  // TESTS_SUPPORT_RECORDING_HOST_H_
