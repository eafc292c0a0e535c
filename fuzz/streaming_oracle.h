// Holds the zip reader to its promise with another reader: libarchive's, which follows the stream
// as it would from a pipe, without seeking.

#ifndef FUZZ_STREAMING_ORACLE_H_
#define FUZZ_STREAMING_ORACLE_H_

#include <string_view>

namespace amdel8::fuzz {

// Where the zip reader accepts `bytes` as a document's zip file, libarchive must find the same
// members in the order in which they lie, under the same names, with the same bytes for each member
// that the zip reader reads whole; or else it must fail. The same holds for each "Index.zip" at the
// top or one folder down that the zip reader reads whole and accepts in its turn. Any other outcome
// is told on standard error, and aborts.
void CheckWithStreamingReader(std::string_view bytes);

}  // namespace amdel8::fuzz

#endif  // FUZZ_STREAMING_ORACLE_H_
