#include "amdel8/tqbrix.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/utf8.h"

namespace qev {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kFirstSupplementary = 0x10000;

uint32_t HighSurrogate(uint32_t code_point) {
  return 0xD800 + ((code_point - kFirstSupplementary) >> 10);
}

uint32_t LowSurrogate(uint32_t code_point) { return 0xDC00 + (code_point & 0x3FF); }

// Collects units in the caller's buffer, and drops those that do not fit.
class UnitWriter {
 public:
  UnitWriter(uint16_t* out, int32_t capacity) : out_(out), capacity_(capacity) {}

  void Append(uint32_t unit) {
    if (count_ < capacity_) out_[count_++] = static_cast<uint16_t>(unit);
  }

  void AppendCharacter(uint32_t code_point, bool high_surrogate_sent) {
    if (code_point < kFirstSupplementary) {
      Append(code_point);
      return;
    }
    if (!high_surrogate_sent) Append(HighSurrogate(code_point));
    Append(LowSurrogate(code_point));
  }

  void Prepend(uint32_t unit) {
    if (count_ >= capacity_) return;
    Append(unit);
    std::rotate(out_, out_ + count_ - 1, out_ + count_);
  }

  int32_t count() const { return count_; }

 private:
  uint16_t* out_;
  int32_t capacity_;
  int32_t count_ = 0;
};

}  // namespace

inline bool UTF8Decoder::OpenCharacter::Accepts(uint8_t byte) const {
  return missing > 0 && byte >= lowest && byte <= highest;
}

inline void UTF8Decoder::OpenCharacter::Add(uint8_t byte) {
  bits = bits << 6 | (byte & 0x3FU);
  --missing;
  lowest = 0x80;
  highest = 0xBF;
}

// ASCII, and a byte that cannot lead, give a character with nothing missing.
inline UTF8Decoder::OpenCharacter UTF8Decoder::OpenCharacter::StartingWith(uint8_t lead) {
  const amdel8::Utf8Lead start = amdel8::Utf8LeadOf(lead);
  if (start.size < 2) return {};
  return {start.bits, static_cast<uint8_t>(start.size - 1), start.low, start.high};
}

UTF8Decoder::UTF8Decoder() = default;

UTF8Decoder::~UTF8Decoder() = default;

int32_t UTF8Decoder::decode(uint16_t* out, int32_t capacity, const uint8_t* in, int32_t length) {
  if (length <= 0) return 0;
  UnitWriter units(out, capacity);
  OpenCharacter open = open_;

  // No byte of this run pays for the mark of a character that the last run left unfinished.
  bool mark_owed = false;
  if (open.missing > 0 && !open.Accepts(in[0])) {
    mark_owed = !open.high_surrogate_sent;
    open = {};
  }

  for (const uint8_t byte : std::span(in, length)) {
    if (open.Accepts(byte)) {
      open.Add(byte);
      if (open.missing == 0) units.AppendCharacter(open.bits, open.high_surrogate_sent);
    } else {
      if (open.missing > 0) units.Append(kReplacement);
      open = OpenCharacter::StartingWith(byte);
      if (open.missing == 0) units.Append(byte < 0x80 ? byte : kReplacement);
    }
  }

  // The last byte of a character does not affect its high surrogate.
  if (open.missing == 1 && open.bits << 6 >= kFirstSupplementary) {
    units.Append(HighSurrogate(open.bits << 6));
    open.high_surrogate_sent = true;
  }
  if (mark_owed) units.Prepend(kReplacement);
  open_ = open;
  return units.count();
}

}  // namespace qev
