// The stack that filter.h asks of a thread that reads.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/document_builder.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

// Sanitizers, and a build without optimisation, take far more stack than an optimised build. GCC
// and Clang say in different ways that a sanitizer is on.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AMDEL8_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(AMDEL8_SANITIZED) || \
    !defined(__OPTIMIZE__)
constexpr bool kMeasurable = false;
#else
constexpr bool kMeasurable = true;
#endif

// As filter.h states them.
constexpr size_t kStackSize = size_t{64} << 10;
constexpr size_t kOutputRoutinesShare = size_t{40} << 10;

// A thread's stack, painted, so that what the thread touched shows afterwards. glibc keeps the
// thread's descriptor and static thread-local storage at its top, as in a stack that it allocates
// for `pthread_attr_setstacksize`. Below lies a guard wider than any frame: an overflow ends the
// process.
class PaintedStack {
 public:
  PaintedStack() {
    void* mapping = mmap(nullptr, kGuardSize + kStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    Require(mapping != MAP_FAILED, "a stack can be mapped");
    mapping_ = static_cast<uint8_t*>(mapping);
    Require(mprotect(mapping_, kGuardSize, PROT_NONE) == 0, "the guard can be protected");
    std::memset(bottom(), kPaint, kStackSize);
  }
  PaintedStack(const PaintedStack&) = delete;
  PaintedStack& operator=(const PaintedStack&) = delete;
  ~PaintedStack() { munmap(mapping_, kGuardSize + kStackSize); }

  // Runs `work` on a thread of its own with this stack.
  void Run(std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, bottom(), kStackSize);
    pthread_t thread;
    const auto start = [](void* argument) -> void* {
      (*static_cast<std::function<void()>*>(argument))();
      return nullptr;
    };
    Require(pthread_create(&thread, &attributes, start, &work) == 0, "the thread starts");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
  }

  // How far below the top lies `local`, a variable of the running thread.
  size_t DepthOf(const void* local) const {
    return bottom() + kStackSize - static_cast<const uint8_t*>(local);
  }

  // How far below the top the lowest byte that the thread touched lies.
  size_t used() const {
    const uint8_t* untouched =
        std::find_if(bottom(), bottom() + kStackSize, [](uint8_t byte) { return byte != kPaint; });
    return bottom() + kStackSize - untouched;
  }

 private:
  static constexpr size_t kGuardSize = size_t{64} << 10;
  static constexpr uint8_t kPaint = 0xa5;

  uint8_t* bottom() const { return mapping_ + kGuardSize; }

  uint8_t* mapping_;
};

// Groups of an unknown field, nested one past the runtime's limit of 100 levels. The runtime
// follows a group to its end, one call deeper for each level, so no parse goes deeper. At level
// 100, a long field makes it allocate.
std::string TooDeep() {
  constexpr int kUnknown = 13;
  const std::string start = Varint(kUnknown << 3 | 3);
  const std::string end = Varint(kUnknown << 3 | 4);
  return Repeat(start, 100) + BytesField(kUnknown, std::string(size_t{1} << 20, 'u')) + start +
         end + Repeat(end, 100);
}

TEST(Stack, TheStatedSizeHoldsTheDeepestNesting) {
  if (!kMeasurable) GTEST_SKIP() << "Only an optimised build without sanitizers is measured.";

  const std::string storage = Storage("x").bytes;
  const struct {
    const char* deepest;
    std::string data;
    std::u16string text;
  } rows[] = {
      // A header's entries are parsed one at a time, each with the whole limit to itself. This
      // one's type and length come before the break.
      {"a header entry",
       Archive(VarintField(1, 1) + BytesField(2, VarintField(1, kStorageType) +
                                                     VarintField(3, storage.size()) + TooDeep()),
               storage),
       u"x\n"},
      // Its kind comes before the break, and leaves out the storage.
      {"a placeholder",
       Archive({{kPlaceholderType, Placeholder(1).bytes + TooDeep()}, Storage("hidden")}), u""},
      {"a storage", Archive({{kStorageType, storage + TooDeep()}}), u"x\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.deepest);
    RecordingHost host({{"a.iwa", Chunks(row.data)}});
    PaintedStack stack;
    size_t routines_depth = 0;
    size_t file_routines_depth = 0;
    host.behaviour.on_call = [&](std::string_view call) {
      const char local = 0;
      const bool of_file = call.starts_with("request(") || call.starts_with("open(") ||
                           call.starts_with("read(") || call.starts_with("close(");
      size_t& depth = of_file ? file_routines_depth : routines_depth;
      depth = std::max(depth, stack.DepthOf(&local));
    };
    std::u16string text;
    stack.Run([&] { text = host.ReadToEnd(); });

    EXPECT_EQ(text, row.text);
    EXPECT_LE(routines_depth + kOutputRoutinesShare, kStackSize);
    EXPECT_LE(file_routines_depth + kOutputRoutinesShare, kStackSize);
    std::printf(
        "Nesting in %s took %zu bytes of stack, of %zu. Output routines ran %zu deep, and those "
        "of the files %zu.\n",
        row.deepest, stack.used(), kStackSize, routines_depth, file_routines_depth);
  }
}

}  // namespace
}  // namespace amdel8::test
