#include "host/engine.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/chunk_trail.h"
#include "host/document_budget.h"
#include "host/filter_state.h"
#include "host/member_list.h"

namespace amdel8::host {
namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kFailure = 1;

std::string CauseOf(ChunkFailure failure) {
  switch (failure) {
    case ChunkFailure::kForeignFormat:
      return "compressed in another format than Snappy, which is not read";
    case ChunkFailure::kMessageTooLarge:
      return "a message is too large to parse, and is left out";
    case ChunkFailure::kCutShort:
      return "a chunk is cut short";
    case ChunkFailure::kOutOfMemory:
      return "out of memory";
    case ChunkFailure::kDataTooLarge:
      return "its data reaches " + SizeWords(kMaxMemberData + 1) + ", which is not read";
    case ChunkFailure::kDamaged:
      break;
  }
  return "a chunk is damaged or encrypted";
}

// One reading of one package. The filter has at most one member open at a time.
class Engine {
 public:
  Engine(const FilterRoutineTable& filter, Package& package, TextWriter& writer,
         const DamageHandler& on_damage);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  void Run();

 private:
  // The filter calls a file's routines with the address of the file, which leads back to us.
  struct File {
    MemberDirectory directory;  // Of a member, only the routines at its start are used.
    Engine* engine;
  };
  static Engine& OfFile(HostFile* file) { return *reinterpret_cast<File*>(file)->engine; }
  static Engine& OfContext(UserContext context) { return *static_cast<Engine*>(context); }

  void OfferFileRoutines();
  void OfferOutputRoutines();
  void ReadOn();
  void Write(std::span<const uint16_t> units);
  void EndLine();
  int32_t OpenMember(uint64_t index, HostFile** handle);
  int32_t ReadMember(std::span<char> buffer, uint32_t* count);
  void ReportMember(std::string_view cause);

  const FilterRoutineTable& filter_;
  Package& package_;
  TextWriter& writer_;
  const DamageHandler& on_damage_;

  FilterState state_{filter_};
  MemberList names_;
  File document_{{}, this};
  File member_{{}, this};
  std::optional<MemberStream> member_stream_;
  ChunkTrail trail_;           // Of the member opened last, which stays after it is closed.
  uint64_t member_index_ = 0;  // The member that the filter asked for last.
  std::optional<uint64_t> reported_index_;
  bool done_ = false;
};

Engine::Engine(const FilterRoutineTable& filter, Package& package, TextWriter& writer,
               const DamageHandler& on_damage)
    : filter_(filter), package_(package), writer_(writer), on_damage_(on_damage) {
  for (uint64_t index = 0; index < package.member_count(); ++index) {
    names_.Add(package.member_name(index));
  }
  names_.Describe(&document_.directory);
  OfferFileRoutines();
  OfferOutputRoutines();
  writer_.Limit(&package.budget().text());
}

// The budget goes with the package, which the writer outlives.
Engine::~Engine() { writer_.Limit(nullptr); }

void Engine::OfferFileRoutines() {
  HostFile& document = document_.directory.file;
  document.close = [](HostFile*) { return kSuccess; };
  document.request = [](HostFile** handle, Request code, void* argument, int32_t) {
    if (code == Request::kPrepareDirectory) return kSuccess;  // It is prepared from the start.
    if (code != Request::kOpenMember) return kFailure;
    const auto* request = static_cast<const MemberRequest*>(argument);
    return OfFile(request->document).OpenMember(request->member_index, handle);
  };

  HostFile& member = member_.directory.file;
  member.read = [](HostFile* self, void* buffer, uint32_t size, uint32_t* count) {
    return OfFile(self).ReadMember({static_cast<char*>(buffer), size}, count);
  };
  member.close = [](HostFile* self) {
    OfFile(self).member_stream_.reset();
    return kSuccess;
  };
}

void Engine::OfferOutputRoutines() {
  state_.Offer<TextRoutine>(
      [](const uint16_t* units, uint16_t count, uint32_t, UserContext engine, UserContext) {
        OfContext(engine).Write({units, count});
      });
  state_.Offer<StringEndRoutine>(
      [](uint32_t, UserContext engine, UserContext) { OfContext(engine).EndLine(); });
  state_.Offer<BoundaryRoutine>(
      [](Boundary boundary, uint32_t, UserContext engine, UserContext) -> int16_t {
        Engine& self = OfContext(engine);
        if (boundary == Boundary::kArchiveEnd) self.package_.budget().Claim(kArchiveCharge);
        self.done_ = boundary == Boundary::kDocumentEnd || self.writer_.error();
        return self.done_ ? 1 : 0;
      });
  state_.Offer<ReadErrorRoutine>([](uint32_t, UserContext engine, UserContext) {
    Engine& self = OfContext(engine);
    self.ReportMember(CauseOf(self.trail_.Failure()));
  });
  filter_.set_user(this, nullptr, state_.get());
}

void Engine::Run() {
  HostFile* document = &document_.directory.file;
  StreamInfo info{};
  if (filter_.stream_open(document, 0, 0, &info, state_.get()) != 0) {
    throw PackageError(Refusal::kFilter, "the filter refuses the document");
  }
  const auto close = [this](HostFile* file) { filter_.stream_close(file, state_.get()); };
  const std::unique_ptr<HostFile, decltype(close)> open_stream(document, close);

  filter_.stream_section(document, state_.get());
  while (!done_) ReadOn();
}

void Engine::ReadOn() {
  try {
    filter_.stream_read(&document_.directory.file, state_.get());
  } catch (const std::bad_alloc&) {
    ReportMember("out of memory");
    ResumePoint next_member{};
    next_member.member_index = member_index_ + 1;
    filter_.set_data(&next_member, state_.get());
  }
}

// The filter passes the error on, which ends the reading.
void Engine::Write(std::span<const uint16_t> units) {
  if (!writer_.Write(units)) DocumentBudget::EndText();
}

void Engine::EndLine() {
  if (!writer_.EndLine()) DocumentBudget::EndText();
}

int32_t Engine::OpenMember(uint64_t index, HostFile** handle) {
  member_index_ = index;
  // Left to itself, the filter would try a member without any sound chunk for ever.
  if (index == reported_index_) return kFailure;
  try {
    member_stream_ = package_.Open(index);
    trail_.Restart();
  } catch (const PackageError& error) {
    ReportMember(error.what());
    return kFailure;
  }
  *handle = &member_.directory.file;
  return kSuccess;
}

// To the filter a failed read may look like the member's end, so it is reported here. Damage that
// ends the document goes through the filter, which passes it on, and ends the reading.
int32_t Engine::ReadMember(std::span<char> buffer, uint32_t* count) {
  *count = 0;
  int32_t result = kSuccess;
  bool ended = false;
  try {
    while (*count < buffer.size() && result == kSuccess) {
      const size_t more = member_stream_->ReadSome(buffer.subspan(*count));
      ended = more == 0;
      if (ended) result = kFailure;
      *count += static_cast<uint32_t>(more);
    }
  } catch (const PackageError& error) {
    ReportMember(error.what());
    result = kFailure;
  }
  const uint64_t chunks = trail_.chunks();
  const uint64_t claimed = trail_.Follow(buffer.first(*count));
  if (ended) trail_.End();
  // Snappy lets a block claim up to `kMaxBlockExpansion` times its bytes, so what blocks claim is
  // bounded against the file as what the members inflate to is, and the two ratios cannot multiply.
  package_.budget().Claim(claimed + kChunkCharge * (trail_.chunks() - chunks));
  return result;
}

void Engine::ReportMember(std::string_view cause) {
  if (reported_index_ == member_index_) return;
  reported_index_ = member_index_;
  on_damage_(package_.member_name(member_index_), cause);
}

}  // namespace

void ExtractText(const FilterRoutineTable& filter, Package& package, TextWriter& writer,
                 const DamageHandler& on_damage) {
  Engine(filter, package, writer, on_damage).Run();
}

}  // namespace amdel8::host
