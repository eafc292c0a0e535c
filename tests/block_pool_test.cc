#include "filters/amdel8/block_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "amdel8/filter.h"

namespace amdel8 {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The pages of kept blocks that the pool touched since they were forbidden.
volatile sig_atomic_t touched_pages = 0;

void AllowTouchedPage(int, siginfo_t* info, void*) {
  const auto page_size = static_cast<uintptr_t>(getpagesize());
  char* const address = static_cast<char*>(info->si_addr);
  char* const page = address - reinterpret_cast<uintptr_t>(address) % page_size;
  if (mprotect(page, page_size, PROT_READ | PROT_WRITE) != 0) {
    signal(SIGSEGV, SIG_DFL);  // No page of ours: the fault is real.
    return;
  }
  touched_pages = touched_pages + 1;
}

// Blocks of whole pages from the system, counted. While it lives, a touch of a forbidden page is
// counted and then allowed.
class CountedPages final : public BlockSource {
 public:
  CountedPages() {
    struct sigaction action {};
    action.sa_sigaction = &AllowTouchedPage;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &outer_);
  }
  CountedPages(const CountedPages&) = delete;
  CountedPages& operator=(const CountedPages&) = delete;
  ~CountedPages() { sigaction(SIGSEGV, &outer_, nullptr); }

  void* Allocate(size_t size) override {
    if (fails_next) {
      fails_next = false;
      throw std::bad_alloc();
    }
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    ++allocated;
    held_bytes += size;
    return block;
  }
  void Free(void* block, size_t size) override {
    munmap(block, size);
    ++freed;
    held_bytes -= size;
  }

  bool fails_next = false;
  int allocated = 0;
  int freed = 0;
  size_t held_bytes = 0;  // Taken from the system and not given back.

 private:
  struct sigaction outer_ {};
};

// Forbids the page where a kept block holds its note.
void Forbid(void* block) { mprotect(block, getpagesize(), PROT_NONE); }

// An arena's account of the blocks it holds.
struct Arena {
  explicit Arena(BlockPool& from) : pool(from) {}

  BlockPool& pool;
  size_t held = 0;
  std::vector<std::pair<void*, size_t>> blocks;

  void Take(size_t size) { blocks.emplace_back(pool.Take(size, &held), size); }
  void GiveBack() {
    for (const auto& [block, size] : blocks) pool.Keep(block, size, &held);
    blocks.clear();
  }
};

TEST(BlockPool, TakesAKeptBlockAgainForItsOwnSizeAlone) {
  const struct {
    const char* name;
    size_t kept;
    size_t asked;
    bool new_block;
  } rows[] = {
      {"the same size", 8192, 8192, false},
      {"a larger size of the same power of two", 8192, 8216, true},
      {"a smaller one", 8216, 8192, true},
      {"another power of two", 8192, 16408, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CountedPages pages;
    BlockPool pool(pages);
    Arena arena(pool);
    arena.Take(row.kept);
    arena.GiveBack();
    EXPECT_EQ(pool.kept_bytes(), row.kept);
    arena.Take(row.asked);
    EXPECT_EQ(pages.allocated, row.new_block ? 2 : 1);
    EXPECT_EQ(arena.held, row.asked);
  }
}

// A pool that walked a list of its kept blocks for one of the right size would touch the blocks of
// the other size on its way.
TEST(BlockPool, TakesEachBlockWithoutVisitingOthers) {
  constexpr int kEach = 1000;
  const struct {
    const char* name;
    size_t first;   // The size of the blocks that are kept first, and taken last.
    size_t second;  // Kept next.
    bool alternating;
  } rows[] = {
      {"8 KiB blocks over larger ones", 8216, 8192, false},
      {"larger blocks over 8 KiB ones", 8192, 8216, false},
      {"the two alternating", 8216, 8192, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CountedPages pages;
    BlockPool pool(pages);
    Arena arena(pool);
    for (int index = 0; index < 2 * kEach; ++index) {
      const bool first = row.alternating ? index % 2 == 0 : index < kEach;
      arena.Take(first ? row.first : row.second);
    }
    // Given back in turn, so that the last taken is kept last.
    std::vector<std::pair<void*, size_t>> blocks = arena.blocks;
    arena.GiveBack();
    ASSERT_EQ(pool.kept_bytes(), kEach * (row.first + row.second));
    for (const auto& [block, size] : blocks) Forbid(block);

    touched_pages = 0;
    for (int index = 0; index < kEach; ++index) arena.Take(row.first);
    EXPECT_EQ(touched_pages, kEach) << "blocks visited, one of them taken each time";
    for (int index = 0; index < kEach; ++index) arena.Take(row.second);
    EXPECT_EQ(touched_pages, 2 * kEach);
    EXPECT_EQ(pages.allocated, 2 * kEach);
  }
}

TEST(BlockPool, KeepsBlocksWithinWhatTheArenaLeavesOfItsBound) {
  // An arena gives back a block of 1 MiB, beside the blocks kept already, while it holds 2 MiB
  // more.
  const struct {
    const char* name;
    size_t kept;
    bool kept_too;
  } rows[] = {
      {"filling the bound", kMaxMessageArena - 3 * kMiB, true},
      {"one byte past it", kMaxMessageArena - 3 * kMiB + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CountedPages pages;
    BlockPool pool(pages);
    size_t held = 2 * kMiB;
    void* block = pool.Take(kMiB, &held);
    Arena before(pool);
    before.Take(row.kept);
    before.GiveBack();
    ASSERT_EQ(pool.kept_bytes(), row.kept);

    pool.Keep(block, kMiB, &held);
    EXPECT_EQ(held, 2 * kMiB);
    EXPECT_EQ(pool.kept_bytes(), row.kept + (row.kept_too ? kMiB : 0));
    EXPECT_EQ(pages.freed, row.kept_too ? 0 : 1);
  }
}

TEST(BlockPool, TakesUpToTheArenasBoundAndFreesKeptBlocksToStayWithinIt) {
  const struct {
    const char* name;
    size_t held;
    bool taken;
  } rows[] = {
      {"to the bound", kMaxMessageArena - 8 * kMiB, true},
      {"one byte past it", kMaxMessageArena - 8 * kMiB + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CountedPages pages;
    BlockPool pool(pages);
    Arena before(pool);
    for (int index = 0; index < 60; ++index) before.Take(kMiB);
    before.GiveBack();

    size_t held = row.held;
    if (row.taken) {
      pool.Take(8 * kMiB, &held);
      EXPECT_EQ(held, kMaxMessageArena);
      EXPECT_EQ(pool.kept_bytes(), 0U);
      EXPECT_EQ(pages.held_bytes, 8 * kMiB);
    } else {
      EXPECT_THROW(pool.Take(8 * kMiB, &held), ArenaFull);
      EXPECT_EQ(held, row.held);
      EXPECT_EQ(pool.kept_bytes(), 60 * kMiB);
    }
  }
}

TEST(BlockPool, FreesAllItKeepsWhenItEndsOrMemoryIsWanted) {
  enum class Moment { kEnd, kWanted, kSourceRunsOut };
  const struct {
    const char* name;
    Moment moment;
  } rows[] = {
      {"when the pool ends", Moment::kEnd},
      {"when memory is wanted elsewhere", Moment::kWanted},
      {"when the source has no new block", Moment::kSourceRunsOut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CountedPages pages;
    {
      BlockPool pool(pages);
      Arena arena(pool);
      for (const size_t size : {size_t{8192}, size_t{8192}, size_t{8216}, size_t{16408}, 3 * kMiB})
        arena.Take(size);
      arena.GiveBack();
      ASSERT_EQ(pages.held_bytes, pool.kept_bytes());
      switch (row.moment) {
        case Moment::kEnd:
          break;
        case Moment::kWanted:
          EXPECT_TRUE(pool.FreeKept());
          EXPECT_FALSE(pool.FreeKept());
          EXPECT_EQ(pages.held_bytes, 0U);
          break;
        case Moment::kSourceRunsOut:
          pages.fails_next = true;
          arena.Take(kMiB);
          EXPECT_EQ(pages.held_bytes, kMiB);
          arena.GiveBack();
          break;
      }
      EXPECT_EQ(pages.held_bytes, pool.kept_bytes());
    }
    EXPECT_EQ(pages.held_bytes, 0U);
    EXPECT_EQ(pages.freed, pages.allocated);
  }
}

}  // namespace
}  // namespace amdel8
