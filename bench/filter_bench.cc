// Measures the filter against its floor, which is decompressing the same bytes and nothing else,
// how its time grows with the size and the number of members, and how the time of reading a zip
// directory grows with its size and with names that a sender chooses.
//
//   filter-bench [--benchmark_...] [PRESENTATION...]
//
// Times depend on the machine, so the result is the table of ratios at the end, each line naming
// the two documents that it compares: a presentation given by its file, or one made here of slides
// or of tiny members, by what it holds.

#include <benchmark/benchmark.h>
#include <snappy.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/package.h"
#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"
#include "tests/support/recording_host.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

size_t UncompressedLength(std::string_view block) {
  size_t length = 0;
  Require(snappy::GetUncompressedLength(block.data(), block.size(), &length), "a block is sound");
  return length;
}

// A document, with what the two benchmarks need to know of it in advance.
struct Workload {
  explicit Workload(Document members) : document(std::move(members)) {
    for (const Member& member : document) {
      for (const std::string_view block : Blocks(member.bytes)) {
        blocks.push_back(block);
        data_size += UncompressedLength(block);
        largest_block = std::max(largest_block, UncompressedLength(block));
      }
    }
  }

  Document document;
  std::vector<std::string_view> blocks;
  size_t data_size = 0;
  size_t largest_block = 0;
};

void Decompress(benchmark::State& state, const Workload& workload) {
  std::string room(workload.largest_block, '\0');
  while (state.KeepRunning()) {
    for (const std::string_view block : workload.blocks) {
      Require(snappy::RawUncompress(block.data(), block.size(), room.data()), "a block is sound");
    }
  }
}

// Every pass is a stream of its own, and so pays for growing and freeing its buffer.
void Filter(benchmark::State& state, const Workload& workload) {
  RecordingHost host(workload.document);
  host.behaviour.records_calls = false;
  host.behaviour.keeps_text = false;
  while (state.KeepRunning()) {
    host.Read();
    Require(host.ended(), "the document is read whole");
    host.Close();
  }
}

// Opens the package, which reads its directory and checks every local header.
void OpenPackage(benchmark::State& state, const std::string& zip) {
  const auto ignore = [](std::string_view, std::string_view) {};
  while (state.KeepRunning()) {
    const host::Package package(host::Package::InMemory{zip}, ignore);
    benchmark::DoNotOptimize(package.member_count());
  }
}

// Registers benchmarks in pairs, and ends the usual report with the ratio of each pair.
class Comparisons : public benchmark::ConsoleReporter {
 public:
  Comparisons() : ConsoleReporter(OO_Tabular) {}

  void AgainstFloor(const std::string& name, Document document) {
    const auto workload = std::make_shared<const Workload>(std::move(document));
    pairs_.emplace_back(Register("filter/" + name, &Filter, workload, workload->data_size),
                        Register("floor/" + name, &Decompress, workload, workload->data_size));
  }

  void Growth(const std::string& small_name, Document small, const std::string& large_name,
              Document large) {
    const auto add = [](const std::string& name, Document document) {
      const auto workload = std::make_shared<const Workload>(std::move(document));
      return Register("growth/" + name, &Filter, workload, workload->data_size);
    };
    const std::string baseline = add(small_name, std::move(small));
    pairs_.emplace_back(add(large_name, std::move(large)), baseline);
  }

  // Time per byte of the zip file.
  void Directories(const std::string& name, std::string zip, const std::string& baseline_name,
                   std::string baseline) {
    const auto add = [](const std::string& zip_name, std::string bytes) {
      const auto shared = std::make_shared<const std::string>(std::move(bytes));
      return Register("zip/" + zip_name, &OpenPackage, shared, shared->size());
    };
    const std::string baseline_full_name = add(baseline_name, std::move(baseline));
    pairs_.emplace_back(add(name, std::move(zip)), baseline_full_name);
  }

  // Noise only ever adds time, so the best of the repetitions counts.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      double& best = best_speed_[run.run_name.function_name];
      best = std::max(best, run.counters.at("bytes_per_second").value);
    }
  }

  void Finalize() override {
    std::puts("\nTime per byte of decompressed data, or of the zip file for zip/, as a ratio:");
    for (const auto& [name, baseline] : pairs_) {
      if (!best_speed_.contains(name) || !best_speed_.contains(baseline)) continue;
      std::printf("%6.2f  %s : %s\n", best_speed_[baseline] / best_speed_[name], name.c_str(),
                  baseline.c_str());
    }
  }

 private:
  // Each iteration of `body` counts as `bytes` processed.
  template <typename Input>
  static std::string Register(std::string name, void (*body)(benchmark::State&, const Input&),
                              const std::shared_ptr<const Input>& input, size_t bytes) {
    benchmark::RegisterBenchmark(name.c_str(), [body, input, bytes](benchmark::State& state) {
      body(state, *input);
      state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    })->Unit(benchmark::kMicrosecond);
    return name;
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> best_speed_;
};

Document Members(size_t count, size_t size) {
  Document document;
  document.push_back(Slides("Index/Slide.iwa", size));
  document.resize(count, document.front());
  return document;
}

// Tiny members, with names of the same length and as many capitals: numbered, or made of two
// pairs of letters that share their hash under a common string hash, as a sender who wants a slow
// table would choose.
std::string ManyMembers(size_t count, bool one_hash) {
  int bits = 1;
  while (size_t{1} << bits < count) ++bits;
  Document document;
  for (size_t index = 0; index < count; ++index) {
    std::string name;
    for (int bit = bits; bit-- > 0;) {
      const bool set = (index >> bit & 1) != 0;
      name += one_hash ? (set ? "FY" : "Ez") : (set ? "B1" : "A0");
    }
    document.push_back(Iwa(name + ".iwa", {Storage("x")}));
  }
  return ZipOf(document, Compression::kStored, ZipForm::kZip64);
}

// Tiny members with long names of one length, which differ only in their last bytes or already in
// their first: sorting compares the whole of a shared prefix.
std::string LongNames(size_t count, size_t length, bool shared_prefix) {
  Document document;
  for (size_t index = 0; index < count; ++index) {
    const std::string number = std::to_string(count + index);
    const std::string filler(length - number.size() - 4, 'x');
    const std::string name = shared_prefix ? filler + number : number + filler;
    document.push_back(Iwa(name + ".iwa", {Storage("x")}));
  }
  return ZipOf(document);
}

// Each presentation by its file name, or by its whole path where another one has the same name,
// and with its place among the arguments where the same one is given twice.
std::vector<std::string> NamesOf(std::span<char*> presentations) {
  std::vector<std::filesystem::path> paths;
  std::map<std::string, int> uses;
  for (const std::filesystem::path path : presentations) {
    paths.push_back(std::filesystem::canonical(path));
    ++uses[paths.back().filename()];
  }
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (size_t index = 0; index < paths.size(); ++index) {
    std::string name = paths[index].filename();
    if (uses[name] > 1) name = paths[index];
    if (++seen[name] > 1) name.append("#").append(std::to_string(index + 1));
    names.push_back(name);
  }
  return names;
}

void Measure(std::span<char*> presentations) {
  Comparisons comparisons;
  const std::vector<std::string> names = NamesOf(presentations);
  for (size_t index = 0; index < presentations.size(); ++index) {
    comparisons.AgainstFloor(names[index], LoadPresentation(presentations[index]));
  }
  if (presentations.empty()) {
    comparisons.AgainstFloor("50_members_of_16_KiB", Members(50, 16 * kKiB));
  }
  comparisons.Growth("1_member_of_1_MiB", Members(1, kMiB), "1_member_of_256_MiB",
                     Members(1, 256 * kMiB));
  comparisons.Growth("100_members_of_1_KiB", Members(100, kKiB), "100000_members_of_1_KiB",
                     Members(100'000, kKiB));
  comparisons.Directories("200000_members", ManyMembers(200'000, false), "2000_members",
                          ManyMembers(2'000, false));
  comparisons.Directories("65535_names_of_one_hash", ManyMembers(65'535, true), "65535_other_names",
                          ManyMembers(65'535, false));
  comparisons.Directories(
      "4000_names_of_16_KiB_sharing_a_prefix", LongNames(4'000, 16 * kKiB, true),
      "4000_names_of_16_KiB_differing_at_once", LongNames(4'000, 16 * kKiB, false));
  benchmark::RunSpecifiedBenchmarks(&comparisons);
}

}  // namespace
}  // namespace amdel8::test

int main(int argc, char** argv) try {
  benchmark::Initialize(&argc, argv);
  amdel8::test::Measure({argv + 1, argv + argc});
  benchmark::Shutdown();
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "filter-bench: %s\n", error.what());
  return 1;
}
