// The filter's UTF-16 output, written as UTF-8, and names from strangers made safe to print.

#ifndef HOST_TEXT_WRITER_H_
#define HOST_TEXT_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace amdel8::host {

// Returns `bytes` with a '?' for each byte that is no part of a well-formed UTF-8 sequence, and for
// each character that could forge a line or reorder one: controls, Unicode's line and paragraph
// separators, and bidirectional controls.
std::string Printable(std::string_view bytes);

class TextWriter {
 public:
  explicit TextWriter(std::FILE* file) : file_(file) {}

  // A surrogate pair may be split over two calls. A lone surrogate becomes U+FFFD.
  void Write(std::span<const uint16_t> units);

  void EndLine();
  void Flush();

  // Why the first write failed, if one has.
  std::error_code error() const { return error_; }

 private:
  void WriteUnit(uint16_t unit);
  void WriteCodePoint(uint32_t code_point);
  void WriteByte(uint32_t byte);
  void NoteFailure();

  std::FILE* file_;
  uint16_t high_surrogate_ = 0;  // Waiting for its other half, unless 0.
  std::error_code error_;
};

}  // namespace amdel8::host

#endif  // HOST_TEXT_WRITER_H_
