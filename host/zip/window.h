// A range of a zip file, read in turn through a window that holds any field of it.

#ifndef HOST_ZIP_WINDOW_H_
#define HOST_ZIP_WINDOW_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "host/read_error.h"
#include "host/zip/cursor.h"
#include "host/zip/zip_file.h"

namespace amdel8::host {

// Holds any field of a directory entry or local header, and many whole ones of the usual size.
inline constexpr size_t kWindowSize = 128 << 10;
inline constexpr size_t kMaxPeekSize = kWindowSize / 2;

// Reading past the range's end is the damage that it was made with, which refuses the file.
class Window {
 public:
  Window(const ZipBytes& bytes, uint64_t offset, uint64_t end, const Damage& damage);

  uint64_t left() const { return end_ - next_ + (filled_ - start_); }

  // The next `count` bytes, which stay valid until the next call. `count` is at most
  // `kMaxPeekSize`, which each caller bounds it by. Should one have failed to, the document is
  // refused rather than memory read past the buffer; builds with assertions stop instead.
  std::span<const char> Peek(size_t count) {
    assert(count <= kMaxPeekSize);
    if (count > kMaxPeekSize) {
      throw DocumentError(Refusal::kUnreadable, "a read would pass the zip reader's window");
    }
    if (count > left()) Refuse(damage_);
    if (filled_ - start_ < count) Refill();
    return {&buffer_[start_], count};
  }

  // A piece of the next `left` bytes, to be scanned for a pattern of up to `lookahead` + 1 bytes:
  // its own bytes, which `Skip` then passes over, and after them as many more of the window's as
  // a pattern that starts in them may reach into.
  struct Piece {
    std::string_view bytes;
    size_t own;
  };
  Piece PeekPiece(uint64_t left, size_t lookahead) {
    const size_t own = std::min<uint64_t>(left, kMaxPeekSize - lookahead);
    const std::span<const char> bytes = Peek(std::min<uint64_t>(own + lookahead, this->left()));
    return {{bytes.data(), bytes.size()}, own};
  }

  // The same as `Peek`, and passes over them.
  std::span<const char> Take(size_t count) {
    const std::span<const char> taken = Peek(count);
    start_ += count;
    return taken;
  }

  void Skip(uint64_t count) {
    if (count > left()) Refuse(damage_);
    if (count <= filled_ - start_) {
      start_ += count;
      return;
    }
    next_ += count - (filled_ - start_);
    start_ = filled_ = 0;
  }

 private:
  void Refill();

  const ZipBytes& bytes_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;   // Of the next byte to take, in the buffer.
  size_t filled_ = 0;  // Bytes in the buffer.
  uint64_t next_;      // The first byte of the file that the buffer does not hold yet.
  uint64_t end_;
  Damage damage_;
};

}  // namespace amdel8::host

#endif  // HOST_ZIP_WINDOW_H_
