#include "host/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/engine.h"
#include "host/filter_module.h"
#include "host/text_writer.h"
#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {
namespace {

namespace fs = std::filesystem;

// Another process may swap a pipe in for the document at any moment. Opening a pipe that has no
// writer waits for one, so whoever opens it here would hang; the swapper then plays the writer.
TEST(Package, NeverWaitsForAPipeThatTakesTheDocumentsPlace) {
  const fs::path folder = fs::temp_directory_path() / ("amdel8-race-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path zip = folder / "zip";
  const fs::path pipe = folder / "pipe";
  const fs::path document = folder / "document.key";
  WriteZip(zip, {Iwa("a.iwa", {Storage("a")})});
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  // Enough attempts to lose the race nearly always, were it there to lose.
  const auto start = std::chrono::steady_clock::now();
  const auto attempting = [start] {
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
  };
  std::atomic<bool> done = false;
  std::atomic<bool> waited = false;
  std::thread swapper([&] {
    const auto deadline = start + std::chrono::seconds(10);
    while (!done) {
      for (const fs::path& source : {zip, pipe}) {
        fs::create_hard_link(source, folder / "next");
        fs::rename(folder / "next", document);
      }
      if (std::chrono::steady_clock::now() < deadline) continue;
      // Opening the pipe for writing succeeds only while somebody waits to read it.
      const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        waited = true;
        close(writer);
      }
    }
  });

  const auto ignore = [](std::string_view, std::string_view) {};
  for (int attempt = 0; attempt < 50000 && attempting(); ++attempt) {
    try {
      const host::Package package(document, ignore);
    } catch (const host::ReadError&) {
    }
  }
  done = true;
  swapper.join();
  fs::remove_all(folder);
  EXPECT_FALSE(waited);
}

// One line for the document, not one for each member left, each of which would fail the same way.
TEST(Package, EndsTheDocumentOnceItsFileBecomesShorter) {
  const fs::path document =
      fs::temp_directory_path() / ("amdel8-shorter-" + std::to_string(getpid()) + ".key");
  WriteZip(document, Copies(Iwa("", {Storage("text")}), 1000));
  int reported = 0;
  const auto count = [&reported](std::string_view, std::string_view) { ++reported; };
  host::Package package(document, count);
  fs::resize_file(document, fs::file_size(document) / 2);

  const host::FilterModule module;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"),
                                                             &std::fclose);
  host::TextWriter writer(sink.get());
  EXPECT_THROW(host::ExtractText(module.routines(), package, writer, count), host::DocumentError);
  EXPECT_EQ(reported, 0);
  fs::remove(document);
}

// An engine that loads the filter may set any locale. In these, the C library's comparisons that
// ignore case take `I` for no capital `i`, and the package and the filter alike would pass over
// members that end in ".IWA".
TEST(Package, ReadsTheIwaMembersOfAnyCaseUnderATurkishLocale) {
  const std::string zip = ZipOf(
      {Iwa("Index/Slide.IWA", {Storage("upper")}), Iwa("Index/Next.iwa", {Storage("lower")})});
  const auto fail = [](std::string_view member, std::string_view cause) {
    ADD_FAILURE() << member << ": " << cause;
  };
  const host::FilterModule module;
  struct RestoredLocale {
    ~RestoredLocale() { std::setlocale(LC_ALL, "C"); }
  } restored;
  int locales = 0;
  for (const char* locale : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8", "az_AZ.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    ++locales;
    host::Package package(host::Package::InMemory{zip}, fail);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* sink = open_memstream(&text, &size);
    ASSERT_NE(sink, nullptr);
    {
      host::TextWriter writer(sink);
      host::ExtractText(module.routines(), package, writer, fail);
      writer.Flush();
    }
    std::fclose(sink);
    EXPECT_EQ(std::string(text, size), "upper\nlower\n") << locale;
    std::free(text);
  }
  if (locales == 0) GTEST_SKIP() << "no Turkish or Azerbaijani locale is installed";
}

}  // namespace
}  // namespace amdel8::test
