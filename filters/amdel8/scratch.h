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
// `Message` need be complete only where `Parse` is called.
template <typename Message>
class Scratch {
 public:
  // Returns the whole fields of `bytes`, as a message that is valid until the next call.
  Message& Parse(Bytes bytes) {
    // What is kept must not add up, and a false length makes the runtime reserve up to 50 MB.
    if (damaged_ || bytes_parsed_ > kMaxBytesParsed) {
      arena_.Reset();
      message_ = nullptr;
      bytes_parsed_ = 0;
    }
    if (message_ == nullptr) message_ = google::protobuf::Arena::CreateMessage<Message>(&arena_);
    bytes_parsed_ += bytes.size();
    damaged_ = !ParseWholeFields(bytes, message_);
    return *message_;
  }

  // Whether the bytes parsed last broke off.
  bool damaged() const { return damaged_; }

 private:
  static constexpr size_t kMaxBytesParsed = size_t{64} << 10;

  alignas(std::max_align_t) std::array<char, 4096> block_;
  google::protobuf::Arena arena_{block_.data(), block_.size()};
  Message* message_ = nullptr;
  size_t bytes_parsed_ = 0;
  bool damaged_ = false;
};

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_SCRATCH_H_
