// The input is a member's decompressed data. This reaches the walker, the parsers and the decoder.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/support/document_builder.h"
#include "tests/support/invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  constexpr size_t kChunkSize = 1000;  // Small, so that archives straddle chunks.
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  amdel8::test::CheckInvariants(amdel8::test::Chunks(data, kChunkSize));
  return 0;
}
