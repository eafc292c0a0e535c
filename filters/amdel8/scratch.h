// Room to parse messages of one type in, one after another.

#ifndef FILTERS_AMDEL8_SCRATCH_H_
#define FILTERS_AMDEL8_SCRATCH_H_

#include <google/protobuf/arena.h>

#include <array>
#include <cstddef>

#include "filters/amdel8/whole_fields.h"

namespace amdel8 {

// A message that is parsed into again keeps its embedded messages and strings, which saves most
// allocations. This one lives on an arena that starts out inside the object, and that also frees
// what the runtime would leak if an allocation failed during a parse.
//
// What is kept must not add up, and a false length makes the runtime reserve up to 50 MB. So the
// memory is released when the lease on a damaged message ends, or on one that takes the bytes
// parsed since the last release past 64 KiB. Between leases, a scratch holds only what parsing
// those 64 KiB took.
//
// `Message` need be complete only where `Parse` is called and where a lease is used.
template <typename Message>
class Scratch {
 public:
  // Lends the message that one call to `Parse` returned, for as long as the lease lives.
  class [[nodiscard]] Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (!scratch_.whole_ || scratch_.bytes_parsed_ > kMaxBytesParsed) scratch_.Release();
    }

    const Message& operator*() const { return *scratch_.message_; }
    const Message* operator->() const { return scratch_.message_; }

    // Whether the bytes parsed did not break off.
    bool whole() const { return scratch_.whole_; }

   private:
    friend class Scratch;
    explicit Lease(Scratch& scratch) : scratch_(scratch) {}

    Scratch& scratch_;
  };

  // Returns the whole fields of `bytes`, as a message that is valid until the lease ends. The lease
  // must end before the next call. If the parse throws, nothing of it is kept.
  Lease Parse(Bytes bytes) {
    if (message_ == nullptr) message_ = google::protobuf::Arena::CreateMessage<Message>(&arena_);
    bytes_parsed_ += bytes.size();
    try {
      whole_ = ParseWholeFields(bytes, message_);
    } catch (...) {
      Release();
      throw;
    }
    return Lease(*this);
  }

 private:
  static constexpr size_t kMaxBytesParsed = size_t{64} << 10;

  void Release() {
    arena_.Reset();
    message_ = nullptr;
    bytes_parsed_ = 0;
  }

  alignas(std::max_align_t) std::array<char, 4096> block_;
  google::protobuf::Arena arena_{block_.data(), block_.size()};
  Message* message_ = nullptr;
  size_t bytes_parsed_ = 0;
  bool whole_ = true;
};

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_SCRATCH_H_
