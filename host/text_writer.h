// The filter's UTF-16 output, written as UTF-8.

#ifndef HOST_TEXT_WRITER_H_
#define HOST_TEXT_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <system_error>

namespace amdel8::host {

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
