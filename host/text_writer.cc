#include "host/text_writer.h"

#include <cerrno>
#include <utility>

namespace amdel8::host {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(uint16_t unit) { return (unit & 0xFC00) == 0xDC00; }

}  // namespace

void TextWriter::Write(std::span<const uint16_t> units) {
  for (const uint16_t unit : units) WriteUnit(unit);
}

void TextWriter::EndLine() { WriteUnit('\n'); }

void TextWriter::Flush() {
  if (std::fflush(file_) != 0) NoteFailure();
}

void TextWriter::WriteUnit(uint16_t unit) {
  if (const uint16_t high = std::exchange(high_surrogate_, 0); high != 0) {
    if (IsLowSurrogate(unit)) {
      WriteCodePoint(0x10000 + ((high & 0x3FFU) << 10 | (unit & 0x3FFU)));
      return;
    }
    WriteCodePoint(kReplacement);
  }
  if (IsHighSurrogate(unit)) {
    high_surrogate_ = unit;
  } else {
    WriteCodePoint(IsLowSurrogate(unit) ? kReplacement : unit);
  }
}

void TextWriter::WriteCodePoint(uint32_t code_point) {
  if (code_point < 0x80) {
    WriteByte(code_point);
    return;
  }
  constexpr uint32_t kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  int following = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
  WriteByte(kLeadMarks[following] | code_point >> (6 * following));
  while (following-- > 0) WriteByte(0x80 | (code_point >> (6 * following) & 0x3F));
}

void TextWriter::WriteByte(uint32_t byte) {
  if (putc_unlocked(static_cast<int>(byte), file_) == EOF) NoteFailure();
}

void TextWriter::NoteFailure() {
  if (!error_) error_.assign(errno, std::generic_category());
}

}  // namespace amdel8::host
