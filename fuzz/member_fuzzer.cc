// The input is a member as it lies in the package. This mostly reaches the chunk reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  amdel8::test::CheckInvariants(std::string(bytes, bytes + size));
  return 0;
}
