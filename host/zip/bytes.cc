// The bytes of a zip file. Each stage checks a range where it reads its length, before it reads
// there, so a read that would leave the file is a fault of the reader's own.

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/read_error.h"
#include "host/zip/zip_file.h"

namespace amdel8::host {

ZipBytes::ZipBytes(int descriptor, std::unique_ptr<char[]> memory, uint64_t size)
    : descriptor_(descriptor), memory_(std::move(memory)), size_(size) {}

ZipBytes ZipBytes::OfFile(int descriptor, uint64_t size) { return {descriptor, nullptr, size}; }

ZipBytes ZipBytes::OfMemory(std::unique_ptr<char[]> bytes, uint64_t size) {
  return {-1, std::move(bytes), size};
}

ZipBytes::ZipBytes(ZipBytes&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      memory_(std::move(other.memory_)),
      size_(other.size_) {}

ZipBytes::~ZipBytes() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ZipBytes::ReadAt(uint64_t offset, std::span<char> buffer) const {
  // Every caller has checked its range already. Should one have failed to, the file is refused
  // rather than memory read; builds with assertions, such as the fuzzers', stop instead.
  const bool within = offset <= size_ && buffer.size() <= size_ - offset;
  assert(within);
  if (!within) throw DocumentError(Refusal::kUnreadable, "a read would leave the file");
  if (memory_ != nullptr) {
    std::memcpy(buffer.data(), &memory_[offset], buffer.size());
    return;
  }
  while (!buffer.empty()) {
    const ssize_t count =
        pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      throw DocumentError(Refusal::kUnreadable, std::generic_category().message(errno));
    if (count == 0)
      throw DocumentError(Refusal::kUnreadable, "the file became shorter while it was read");
    buffer = buffer.subspan(count);
    offset += count;
  }
}

}  // namespace amdel8::host
