#include "host/chunk_trail.h"

#include <snappy.h>

#include <algorithm>
#include <string_view>

#include "amdel8/filter.h"

namespace amdel8::host {
namespace {

constexpr size_t kCacheLine = 64;

}  // namespace

void ChunkTrail::Restart() {
  start_size_ = 0;
  header_size_ = 0;
  block_asked_ = false;
  block_whole_ = false;
  ended_ = false;
  claimed_ = 0;
}

uint64_t ChunkTrail::Follow(std::span<const char> served) {
  const size_t kept = std::min(served.size(), start_.size() - start_size_);
  std::copy_n(served.begin(), kept, start_.begin() + start_size_);
  start_size_ += kept;
  if (header_size_ == kHeaderSize) block_asked_ = true;
  uint64_t claimed = 0;
  while (true) {
    if (header_size_ == kHeaderSize && block_asked_) {
      const size_t taken = std::min<size_t>(served.size(), block_length_ - block_size_);
      if (block_size_ == 0 && taken > 0) block_ = PlaceFor(served.data());
      std::copy_n(served.begin(), taken, block_ + block_size_);
      block_size_ += static_cast<uint32_t>(taken);
      served = served.subspan(taken);
      if (block_size_ < block_length_) return claimed;
      claimed += EndBlock();
    }
    if (served.empty()) return claimed;
    const size_t taken = std::min(served.size(), kHeaderSize - header_size_);
    std::copy_n(served.begin(), taken, &header_[header_size_]);
    header_size_ += taken;
    served = served.subspan(taken);
    if (header_size_ < kHeaderSize) return claimed;
    StartBlock();
    block_asked_ = !served.empty();
  }
}

// Each step rests on what `HostFile::read` promises: after routine 20 the filter reads no more, so
// every block before the last was sound.
ChunkFailure ChunkTrail::Failure() const {
  // The mark settles it, whatever the filter made of the bytes after it.
  if (std::string_view(start_.data(), start_size_) == kForeignMark) {
    return ChunkFailure::kForeignFormat;
  }
  // The filter takes room for a block before it asks for it.
  if (header_size_ == kHeaderSize && !block_asked_) return ChunkFailure::kOutOfMemory;
  // The filter takes a header cut short at the end for the member's end, and then holds the
  // member's data whole, so what it reports is a message.
  if (ended_ && header_size_ < kHeaderSize) return ChunkFailure::kMessageTooLarge;
  if (header_size_ > 0 || !block_whole_) return ChunkFailure::kCutShort;
  // Snappy cannot reach `kMaxBlockExpansion`, so no sound block claims past it.
  if (!snappy::IsValidCompressedBuffer(block_, block_length_)) return ChunkFailure::kDamaged;
  // A sound block decompresses to what it claims, wherever the filter found room for it.
  return claimed_ > kMaxMemberData ? ChunkFailure::kDataTooLarge : ChunkFailure::kOutOfMemory;
}

void ChunkTrail::StartBlock() {
  const auto byte = [this](size_t index) { return static_cast<uint8_t>(header_[index]); };
  block_length_ = byte(1) | byte(2) << 8 | byte(3) << 16;
  block_size_ = 0;
  const size_t needed = block_length_ + kCacheLine - 1;
  if (needed > room_size_) {
    // The old room goes first, so that the two are never held at once.
    room_.reset();
    room_size_ = 0;
    room_ = std::make_unique_for_overwrite<char[]>(needed);
    room_size_ = needed;
  }
  block_ = room_.get();
}

uint64_t ChunkTrail::EndBlock() {
  ++chunks_;
  header_size_ = 0;
  block_whole_ = true;
  // A claim that cannot be read is that of a block that the filter refuses, so it counts for none.
  size_t claim = 0;
  snappy::GetUncompressedLength(block_, block_length_, &claim);
  claimed_ = std::min(claimed_ + claim, kMaxMemberData + 1);
  // Nor does the filter make room for one past either of its bounds.
  return claim <= kMaxBlockExpansion * block_length_ && claimed_ <= kMaxMemberData ? claim : 0;
}

// A copy between two places that lie alike within their cache lines moves whole lines on both
// sides. Some processors copy more than ten times as slowly between places that lie otherwise.
char* ChunkTrail::PlaceFor(const char* served) const {
  const uintptr_t shift =
      reinterpret_cast<uintptr_t>(served) - reinterpret_cast<uintptr_t>(room_.get());
  return room_.get() + shift % kCacheLine;
}

}  // namespace amdel8::host
