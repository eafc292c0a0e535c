// Little-endian fields of a record, read in turn.

#ifndef HOST_ZIP_CURSOR_H_
#define HOST_ZIP_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/read_error.h"

namespace amdel8::host {

// What running out of bytes says of a part of the file, and the rule that it breaks.
struct Damage {
  Refusal refusal;
  const char* cause;
};

[[noreturn]] inline void Refuse(const Damage& damage) {
  throw PackageError(damage.refusal, damage.cause);
}

// Running past the end of its bytes is the damage that it was made with, which refuses the file.
class Cursor {
 public:
  Cursor(std::span<const char> bytes, const Damage& damage) : bytes_(bytes), damage_(damage) {}

  size_t left() const { return bytes_.size(); }

  template <typename Unsigned>
  Unsigned Read() {
    const std::span<const char> field = Take(sizeof(Unsigned));
    Unsigned value = 0;
    for (size_t at = sizeof(Unsigned); at-- > 0;) {
      value = static_cast<Unsigned>(value << 8 | static_cast<uint8_t>(field[at]));
    }
    return value;
  }
  uint16_t Read16() { return Read<uint16_t>(); }
  uint32_t Read32() { return Read<uint32_t>(); }
  uint64_t Read64() { return Read<uint64_t>(); }

  std::span<const char> Take(size_t count) {
    if (count > bytes_.size()) Refuse(damage_);
    const std::span<const char> taken = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return taken;
  }

 private:
  std::span<const char> bytes_;
  Damage damage_;
};

}  // namespace amdel8::host

#endif  // HOST_ZIP_CURSOR_H_
