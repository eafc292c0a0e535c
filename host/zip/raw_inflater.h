// zlib's state for deflate data without a header, as zip files hold it.

#ifndef HOST_ZIP_RAW_INFLATER_H_
#define HOST_ZIP_RAW_INFLATER_H_

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "host/zip/zip_file.h"

namespace amdel8::host {

// Compressed data read at a time while a member is inflated.
inline constexpr size_t kInputWindowSize = 64 << 10;
// Most that one call inflates, so that a member is judged as it goes, not after a leap.
inline constexpr size_t kOutputStep = 64 << 10;

class RawInflater {
 public:
  RawInflater() {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  ~RawInflater() { inflateEnd(&stream_); }

  z_stream& stream() { return stream_; }

  // Once zlib has taken all that it was given, gives it the next of the `left` compressed bytes
  // that lie from `offset` on, as many as `window` holds, and moves both past them.
  void Feed(const ZipBytes& bytes, uint64_t& offset, uint64_t& left, std::span<char> window) {
    if (stream_.avail_in != 0 || left == 0) return;
    const size_t count = std::min<uint64_t>(left, window.size());
    bytes.ReadAt(offset, window.first(count));
    offset += count;
    left -= count;
    stream_.next_in = reinterpret_cast<Bytef*>(window.data());
    stream_.avail_in = static_cast<uInt>(count);
  }

 private:
  z_stream stream_{};
};

}  // namespace amdel8::host

#endif  // HOST_ZIP_RAW_INFLATER_H_
