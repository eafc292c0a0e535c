// The filter's UTF-16 output, written as UTF-8, and names from strangers made safe to print.

#ifndef HOST_TEXT_WRITER_H_
#define HOST_TEXT_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "host/document_budget.h"

namespace amdel8::host {

// Returns `bytes` with a '?' for each byte that is no part of a well-formed UTF-8 sequence, and for
// each character that could forge a line or reorder one: controls, Unicode's line and paragraph
// separators, and bidirectional controls.
std::string Printable(std::string_view bytes);

class TextWriter {
 public:
  explicit TextWriter(std::FILE* file) : file_(file) {}

  // From here on, writes only what `room` has left, which it spends, and drops half a surrogate
  // pair that waits for its other half. A character is written only if it leaves room to end its
  // line; once one does not, the line ends in its place, and nothing more is written. Without a
  // room, as until this is first called, there is no limit. `room` must outlive its use.
  void Limit(Allowance* room);

  // A surrogate pair may be split over two calls. A lone surrogate becomes U+FFFD. Each returns
  // false once the limit has been reached.
  bool Write(std::span<const uint16_t> units);
  bool EndLine();

  void Flush();

  // Why the first write failed, if one has.
  std::error_code error() const { return error_; }

 private:
  void WriteUnit(uint16_t unit);
  void WriteCodePoint(uint32_t code_point);
  // Whether a character of `size` bytes, a newline if `ends_line`, fits within the limit, which it
  // then spends. Once one does not, ends the line in its place.
  bool Spend(uint64_t size, bool ends_line);
  void WriteByte(uint32_t byte);
  void NoteFailure();

  std::FILE* file_;
  uint16_t high_surrogate_ = 0;  // Waiting for its other half, unless 0.
  Allowance* room_ = nullptr;
  bool line_open_ = false;  // Whether the limit's text has a line that no newline has ended yet.
  bool full_ = false;
  std::error_code error_;
};

}  // namespace amdel8::host

#endif  // HOST_TEXT_WRITER_H_
