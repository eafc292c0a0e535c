// example-host: prints the text of a presentation whose members have been extracted to a folder,
// with nothing but the module and its headers.
//
//   unzip -Z1 talk.key | example-host /opt/amdel8/lib/libamdel8.so talk/
//
// Standard input names the members, one to a line, in the order of the package's zip directory,
// which is the order of the text. Exits with 0 if every member was read whole, and 1 if not.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amdel8/filter.h"

namespace {

using amdel8::Boundary;
using amdel8::BoundaryRoutine;
using amdel8::FilterProc;
using amdel8::FilterRoutineTable;
using amdel8::HostFile;
using amdel8::kVersionWithAllSlots;
using amdel8::MemberDirectory;
using amdel8::MemberEntry;
using amdel8::MemberRequest;
using amdel8::ReadErrorRoutine;
using amdel8::Request;
using amdel8::SoRoutine;
using amdel8::StreamInfo;
using amdel8::StringEndRoutine;
using amdel8::TextRoutine;
using amdel8::UserContext;
using amdel8::VwGetRtns;

struct Job;

// Each object that the filter is given starts with what the filter reads, and leads back to the
// job. Request 39 leaves the handle as it is, so the document itself starts with its directory.
struct Document {
  MemberDirectory directory{};
  Job* job;
};
struct Member {
  HostFile file{};
  Job* job;
  std::FILE* stream = nullptr;
};

Job& JobOf(HostFile* file) { return *reinterpret_cast<Document*>(file)->job; }

struct Job {
  explicit Job(std::string folder_path) : folder(std::move(folder_path)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::string folder;
  std::vector<MemberEntry> entries;
  std::string name_pool;
  Document document{{}, this};
  Member member{{}, this};

  bool done = false;
  bool whole = true;
  uint64_t asked_for = 0;              // The member that the filter asked for last.
  std::optional<uint64_t> unreadable;  // Empty, not 0: 0 is the first member.
  uint16_t high_surrogate = 0;         // Waiting for its other half, unless 0.

  // Every member of the package, in its order; the filter picks the ".iwa" ones.
  void AddMember(const std::string& name) {
    entries.push_back({static_cast<uint32_t>(name_pool.size()), {}});
    name_pool.append(name).push_back('\0');
  }
  void FillDirectory() {
    document.directory.entries = entries.data();
    document.directory.member_count = entries.size();
    document.directory.name_pool = name_pool.data();
  }
  const char* NameOf(uint64_t index) const { return &name_pool[entries[index].name_offset]; }

  void Report(const char* cause) {
    whole = false;
    std::cerr << "example-host: " << NameOf(asked_for) << ": " << cause << '\n';
  }

  HostFile* OpenMember(uint64_t index);
  void Write(uint16_t unit);
};

// Delivers all the bytes asked for or fails: the filter never asks for the rest of a short read.
int32_t ReadMember(HostFile* file, void* buffer, uint32_t size, uint32_t* count) {
  *count =
      static_cast<uint32_t>(std::fread(buffer, 1, size, reinterpret_cast<Member*>(file)->stream));
  return *count == size ? 0 : 1;
}

// To the filter a failed read where a chunk starts is the member's end, so it is reported here.
int32_t CloseMember(HostFile* file) {
  Member& member = *reinterpret_cast<Member*>(file);
  if (std::ferror(member.stream) != 0) member.job->Report("cannot be read");
  std::fclose(std::exchange(member.stream, nullptr));
  return 0;
}

// Names come from a stranger's zip file, and extraction writes none that leads out of its folder.
bool StaysInFolder(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

HostFile* Job::OpenMember(uint64_t index) {
  if (!StaysInFolder(NameOf(index))) {
    Report("leads out of the folder");
    return nullptr;
  }
  member.stream = std::fopen((folder + '/' + NameOf(index)).c_str(), "rb");
  if (member.stream == nullptr) Report("cannot be opened");  // The filter passes it over silently.
  return member.stream != nullptr ? &member.file : nullptr;
}

int32_t OnRequest(HostFile** handle, Request code, void* argument, int32_t) {
  if (code == Request::kPrepareDirectory) return 0;  // The directory is filled in from the start.
  if (code != Request::kOpenMember) return 1;
  const auto& request = *static_cast<const MemberRequest*>(argument);
  Job& job = JobOf(request.document);  // The HostFile that request 39 left at the handle.
  job.asked_for = request.member_index;
  if (job.unreadable == request.member_index) return 1;  // The refusal that ends the retries.
  *handle = job.OpenMember(request.member_index);  // A HostFile that the filter reads and closes.
  return *handle != nullptr ? 0 : 1;
}

// For a chunk that cannot be read, or a message too large to parse.
void OnReadError(uint32_t, UserContext context, UserContext) {
  Job& job = *static_cast<Job*>(context);
  job.unreadable = job.asked_for;
  job.Report("cannot be read whole");
}

// Writes UTF-16 as UTF-8. A surrogate pair may come in two calls; a lone surrogate is U+FFFD.
void Job::Write(uint16_t unit) {
  const auto put = [](uint32_t code_point) {
    const int following = code_point < 0x80      ? 0
                          : code_point < 0x800   ? 1
                          : code_point < 0x10000 ? 2
                                                 : 3;
    constexpr uint32_t kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
    std::putchar(static_cast<int>(kLeadMarks[following] | code_point >> (6 * following)));
    for (int shift = 6 * (following - 1); shift >= 0; shift -= 6) {
      std::putchar(static_cast<int>(0x80 | (code_point >> shift & 0x3F)));
    }
  };
  const bool high = (unit & 0xFC00) == 0xD800;
  const bool low = (unit & 0xFC00) == 0xDC00;
  if (const uint16_t pending = std::exchange(high_surrogate, 0); pending != 0) {
    if (low) {
      put(0x10000 + ((pending & 0x3FFU) << 10 | (unit & 0x3FFU)));
      return;
    }
    put(0xFFFD);
  }
  if (high) {
    high_surrogate = unit;
  } else {
    put(low ? 0xFFFD : unit);
  }
}

void OnText(const uint16_t* units, uint16_t count, uint32_t, UserContext context, UserContext) {
  Job& job = *static_cast<Job*>(context);
  for (uint16_t index = 0; index < count; ++index) job.Write(units[index]);
}

void OnStringEnd(uint32_t, UserContext context, UserContext) {
  static_cast<Job*>(context)->Write('\n');
}

int16_t OnBoundary(Boundary boundary, uint32_t, UserContext context, UserContext) {
  static_cast<Job*>(context)->done = boundary == Boundary::kDocumentEnd;
  return 0;  // Read on without a pause.
}

int Run(const char* module_path, Job& job) {
  void* module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::cerr << "example-host: " << dlerror() << '\n';
    return 1;
  }
  FilterRoutineTable filter{};
  reinterpret_cast<decltype(&VwGetRtns)>(dlsym(module, "VwGetRtns"))(&filter, kVersionWithAllSlots);
  job.document.directory.file.request = &OnRequest;
  job.document.directory.file.close = [](HostFile*) { return 0; };
  job.member.file.read = &ReadMember;
  job.member.file.close = &CloseMember;
  HostFile* document = &job.document.directory.file;

  FilterProc* state = filter.alloc_proc();
  if (state == nullptr) throw std::bad_alloc();
  void* handle = nullptr;
  filter.local_up(nullptr, &handle, state);
  filter.set_so_rtn(TextRoutine::kNumber, reinterpret_cast<SoRoutine>(&OnText), state);
  filter.set_so_rtn(StringEndRoutine::kNumber, reinterpret_cast<SoRoutine>(&OnStringEnd), state);
  filter.set_so_rtn(BoundaryRoutine::kNumber, reinterpret_cast<SoRoutine>(&OnBoundary), state);
  filter.set_so_rtn(ReadErrorRoutine::kNumber, reinterpret_cast<SoRoutine>(&OnReadError), state);
  filter.set_user(&job, nullptr, state);

  StreamInfo info{};
  if (filter.stream_open(document, 0, 0, &info, state) == 0) {
    filter.stream_section(document, state);
    while (!job.done) filter.stream_read(document, state);  // OnBoundary sets it at kDocumentEnd.
    filter.stream_close(document, state);
  }
  filter.local_down(handle, &handle);
  filter.free_proc(state);
  return job.whole && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: example-host MODULE FOLDER < NAMES\n";
    return 2;
  }
  Job job(argv[2]);
  for (std::string name; std::getline(std::cin, name);) job.AddMember(name);
  job.FillDirectory();
  try {
    return Run(argv[1], job);
  } catch (const std::bad_alloc&) {
    std::cerr << "example-host: out of memory\n";
    return 1;
  }
}
