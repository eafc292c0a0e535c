// How far one document may go, in each of the ways that it is bounded: what its members together
// inflate to, against the compressed bytes read from its file; an "Index.zip" held whole, what its
// members' blocks claim to decompress to, and its text, against the size of its file. Each is
// counted apart, and each may come to the same proportion of what it is measured against.

#ifndef HOST_DOCUMENT_BOUND_H_
#define HOST_DOCUMENT_BOUND_H_

#include <cstdint>

namespace amdel8::host {

// 100 times `file_bytes`, plus 1 MiB once. `file_bytes` are bytes of a file, so 100 times them
// cannot wrap.
constexpr uint64_t DocumentBound(uint64_t file_bytes) {
  constexpr uint64_t kRatio = 100;
  constexpr uint64_t kAllowance = uint64_t{1} << 20;
  return kRatio * file_bytes + kAllowance;
}

}  // namespace amdel8::host

#endif  // HOST_DOCUMENT_BOUND_H_
