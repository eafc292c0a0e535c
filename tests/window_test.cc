#include "host/zip/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "host/read_error.h"
#include "host/zip/zip_file.h"

namespace amdel8::test {
namespace {

using host::kMaxPeekSize;

// A window over a range larger than itself, with a byte already taken, so that a refill keeps
// some of its bytes.
TEST(Window, PeeksUpToItsLimitAndRefusesAPeekPastItOrPastTheRange) {
  const uint64_t size = 3 * host::kWindowSize;
  const host::ZipBytes file = host::ZipBytes::OfMemory(std::make_unique<char[]>(size), size);
  host::Window window(file, 0, size, {host::Refusal::kSpan, "damaged"});
  window.Take(1);
  EXPECT_EQ(window.Peek(kMaxPeekSize).size(), kMaxPeekSize);
  // A caller's fault, which builds with assertions stop at.
  EXPECT_DEBUG_DEATH(EXPECT_THROW(window.Peek(kMaxPeekSize + 1), host::DocumentError), "");

  window.Skip(window.left() - 1);
  EXPECT_EQ(window.Peek(1).size(), 1U);
  EXPECT_THROW(window.Peek(2), host::PackageError);
}

}  // namespace
}  // namespace amdel8::test
