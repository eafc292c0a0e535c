// The example host that the README quotes, run as an integrator would run it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"

namespace amdel8::test {
namespace {

namespace fs = std::filesystem;

class ExampleHost : public testing::Test {
 protected:
  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  ExampleHost() { fs::create_directories(folder_); }
  ~ExampleHost() override { fs::remove_all(folder_); }

  // Extracts the members of `document` but those named in `missing`, and runs the example host on
  // them with every name listed, in order.
  Result Run(const Document& document, const std::vector<std::string>& missing = {}) const {
    const fs::path members = folder_ / "members";
    std::string names;
    for (const Member& member : document) {
      names += member.name + '\n';
      if (std::find(missing.begin(), missing.end(), member.name) == missing.end()) {
        WriteFile(members / member.name, member.bytes);
      }
    }
    WriteFile(folder_ / "names", names);
    const std::string line = "cd '" + folder_.string() +
                             "' && '" EXAMPLE_HOST "' '" MODULE "' members <names >out 2>err";
    const int status = std::system(line.c_str());
    return {WEXITSTATUS(status), ReadFile(folder_ / "out"), ReadFile(folder_ / "err")};
  }

  const fs::path folder_ =
      fs::temp_directory_path() / ("amdel8-example-test-" + std::to_string(getpid()));
};

TEST_F(ExampleHost, PrintsTheTextOfEveryIwaMemberAsUtf8) {
  Document document = ExamplePresentation();
  // A character cut by the end of the filter's first slice, and one cut by the end of its string.
  const std::string long_line = std::string(16383, 'x') + "🎉";
  document.push_back(Iwa("Index/Slide4.iwa", {Storage(long_line), Storage("cut \xF0\x9F\x8E")}));

  const Result result = Run(document);
  EXPECT_EQ(result.out,
            "Hello from a presentation\nThree small slides\nAny script\n"
            "Grüße, Καλημέρα, こんにちは 🎉\nYour turn\nNow try a talk of your own\n" +
                long_line + "\ncut \uFFFD\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(ExampleHost, ReportsEachMemberThatItCannotReadAndReadsOn) {
  const Result result = Run(
      {
          {"before.iwa", Chunks(Archive({Storage("before")})) + BadChunk()},
          {"damaged.iwa", BadChunk()},  // Asked for again until the host refuses it.
          {"missing.iwa", ""},
          Iwa("../outside.iwa", {Storage("outside")}),  // Beside the folder, not in it.
          Iwa("after.iwa", {Storage("after")}),
      },
      {"missing.iwa"});
  EXPECT_EQ(result.out, "before\nafter\n");
  EXPECT_EQ(result.err,
            "example-host: before.iwa: cannot be read whole\n"
            "example-host: damaged.iwa: cannot be read whole\n"
            "example-host: missing.iwa: cannot be opened\n"
            "example-host: ../outside.iwa: leads out of the folder\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ExampleHost, PrintsTheExpectedTextOfRealPresentations) {
  const std::vector<Sample> samples = Samples();
  if (samples.empty()) GTEST_SKIP() << "AMDEL8_SAMPLES names no folder of NAME.key and NAME.txt";
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.presentation.string());
    fs::remove_all(folder_ / "members");
    const Result result = Run(LoadPresentation(sample.presentation));
    EXPECT_EQ(result.out, ReadFile(sample.text));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// So that the README's example stays one that builds.
TEST(ExampleHostSource, HoldsEachPieceOfCodeThatTheReadmeShowsForAnotherHost) {
  const std::string readme = ReadFile(fs::path(SOURCE_DIR) / "README.md");
  const std::string source = ReadFile(fs::path(SOURCE_DIR) / "examples" / "example_host.cc");
  const size_t start = readme.find("\n## Driving the module from another host\n");
  ASSERT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);

  int count = 0;
  for (size_t open = section.find("```cpp\n"); open != std::string::npos;
       open = section.find("```cpp\n", open + 1)) {
    const size_t code = open + 7;
    const std::string piece = section.substr(code, section.find("```\n", code) - code);
    EXPECT_NE(source.find(piece), std::string::npos) << "not in the example host:\n" << piece;
    ++count;
  }
  EXPECT_GE(count, 2);
}

}  // namespace
}  // namespace amdel8::test
