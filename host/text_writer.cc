/*
 * Turns UTF-16 units into UTF-8 on a stdio stream, and masks untrusted bytes for printing. Units
 * pass through surrogate pairing, then encoding, where a character is charged against the room
 * before its bytes go out. Once one does not fit, `full_` stays set and later units are swallowed
 * until `Limit` is called again. A failed write does not stop the output: the first error is kept
 * for `error()`, and since stdio may buffer, it may show only at `Flush`.
 */
#include "host/text_writer.h"

#include <cerrno>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "platform/utf8.h"

namespace amdel8::host {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(uint16_t unit) { return (unit & 0xFC00) == 0xDC00; }

struct Decoded {
  uint32_t code_point;
  size_t size;
};

// The character at the start of `bytes`, if they start with a well-formed UTF-8 sequence.
std::optional<Decoded> DecodeFirst(std::string_view bytes) {
  const auto byte = [&bytes](size_t index) { return static_cast<uint8_t>(bytes[index]); };
  const Utf8Lead lead = Utf8LeadOf(byte(0));
  if (lead.size == 1) return Decoded{lead.bits, 1};
  if (lead.size == 0 || bytes.size() < lead.size) return std::nullopt;
  if (byte(1) < lead.low || byte(1) > lead.high) return std::nullopt;
  uint32_t code_point = lead.bits;
  for (size_t index = 1; index < lead.size; ++index) {
    if ((byte(index) & 0xC0) != 0x80) return std::nullopt;
    code_point = code_point << 6 | (byte(index) & 0x3FU);
  }
  return Decoded{code_point, lead.size};
}

// Controls, of either range, and Unicode's line separators and bidirectional controls.
bool IsMasked(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x061C ||
         code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x2028 && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string printable;
  while (!bytes.empty()) {
    const std::optional<Decoded> character = DecodeFirst(bytes);
    // A broken sequence gives up one byte at a time, so E2 80 alone becomes two marks, while the
    // whole of U+202E, E2 80 AE, becomes one.
    const size_t size = character ? character->size : 1;
    if (character && !IsMasked(character->code_point)) {
      printable += bytes.substr(0, size);
    } else {
      printable += '?';
    }
    bytes.remove_prefix(size);
  }
  return printable;
}

void TextWriter::Limit(Allowance* room) {
  high_surrogate_ = 0;
  room_ = room;
  line_open_ = false;
  full_ = false;
}

bool TextWriter::Write(std::span<const uint16_t> units) {
  for (const uint16_t unit : units) WriteUnit(unit);
  return !full_;
}

bool TextWriter::EndLine() {
  // Going through `WriteUnit` turns a high surrogate still waiting into U+FFFD ahead of the
  // newline.
  WriteUnit('\n');
  return !full_;
}

void TextWriter::Flush() {
  if (std::fflush(file_) != 0) NoteFailure();
}

void TextWriter::WriteUnit(uint16_t unit) {
  if (const uint16_t high = std::exchange(high_surrogate_, 0); high != 0) {
    if (IsLowSurrogate(unit)) {
      // D83D then DE00 give 0x10000 + (0x3D << 10 | 0x200), which is U+1F600.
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
  int following = code_point < 0x80 ? 0 : code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
  // Charged whole, before its first byte is written, so the limit never cuts a character in two.
  if (!Spend(following + 1, code_point == '\n')) return;
  if (following == 0) {
    WriteByte(code_point);
    return;
  }
  constexpr uint32_t kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  WriteByte(kLeadMarks[following] | code_point >> (6 * following));
  while (following-- > 0) WriteByte(0x80 | (code_point >> (6 * following) & 0x3F));
}

bool TextWriter::Spend(uint64_t size, bool ends_line) {
  if (full_) return false;
  // A character other than a newline leaves a byte for the newline that may have to end its line.
  const uint64_t left = room_ != nullptr ? room_->left() : std::numeric_limits<uint64_t>::max();
  // With 3 bytes left, a character of 3 is refused, since it needs 4, but one of 2 fits and leaves
  // 1 for the newline.
  if (size + (ends_line ? 0 : 1) <= left) {
    if (room_ != nullptr) room_->Spend(size);
    line_open_ = !ends_line;
    return true;
  }
  full_ = true;
  // The check above held back the byte for this when it accepted the open line's last character.
  if (line_open_) WriteByte('\n');
  return false;
}

void TextWriter::WriteByte(uint32_t byte) {
  if (putc_unlocked(static_cast<int>(byte), file_) == EOF) NoteFailure();
}

void TextWriter::NoteFailure() {
  if (!error_) error_.assign(errno, std::generic_category());
}

}  // namespace amdel8::host
