// The window through which the directory and the members' spans are read in turn.

#include "host/zip/window.h"

#include <algorithm>
#include <cstring>

namespace amdel8::host {

Window::Window(const ZipBytes& bytes, uint64_t offset, uint64_t end, const Damage& damage)
    : bytes_(bytes),
      capacity_(std::min<uint64_t>(end - offset, kWindowSize)),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
      next_(offset),
      end_(end),
      damage_(damage) {}

void Window::Refill() {
  const size_t kept = filled_ - start_;
  std::memmove(buffer_.get(), &buffer_[start_], kept);
  const size_t count = std::min<uint64_t>(capacity_ - kept, end_ - next_);
  bytes_.ReadAt(next_, {&buffer_[kept], count});
  next_ += count;
  start_ = 0;
  filled_ = kept + count;
}

}  // namespace amdel8::host
