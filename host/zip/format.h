// The zip format's numbers and record layouts, and the few helpers that the stages of the zip
// reader share: a cursor over fields, a window over the file, the refusal of a file, and the
// signatures that another reader could take for a part. Only the zip reader's own files include
// this; `host/zip/zip_file.h` is the table of the rules that its stages check.

#ifndef HOST_ZIP_FORMAT_H_
#define HOST_ZIP_FORMAT_H_

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host/read_error.h"
#include "host/zip/zip_file.h"

namespace amdel8::host {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr size_t kEndSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr uint64_t kZip64EndSizeField = kZip64EndSize - 12;  // Less its signature and this field.
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kMaxDirectoryEntrySize = kDirectoryEntrySize + 3 * 0xFFFF;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kExtraFieldHeaderSize = 4;
constexpr size_t kMaxDescriptorSize = 24;  // With its signature, and sizes of 8 bytes.

constexpr uint16_t kZip64ExtraField = 0x0001;
constexpr uint16_t kUnicodePathExtraField = 0x7075;
// Repeats fields of the directory entry, the external attributes among them, in a local header,
// for readers that follow the stream.
constexpr uint16_t kAttributesExtraField = 0x6c78;
constexpr uint16_t kPlaceholder16 = 0xFFFF;
constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;

constexpr uint16_t kEncrypted = 1 << 0;
constexpr uint16_t kDeflateLevel = 3 << 1;  // Says how hard the writer tried, nothing more.
constexpr uint16_t kHasDataDescriptor = 1 << 3;
constexpr uint16_t kPatchedData = 1 << 5;
constexpr uint16_t kStronglyEncrypted = 1 << 6;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kAesEncrypted = 99;

// The file type in the Unix mode that external attributes hold in their upper half, and the
// folder's bit of MS-DOS in their lowest byte.
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kRegularFileType = 0100000;
constexpr uint32_t kFolderType = 0040000;
constexpr uint32_t kSymbolicLinkType = 0120000;
constexpr uint32_t kDosFolder = 0x10;

// The deflate streams of no data that writers make: a final block of fixed codes, its end alone, as
// zlib writes it, or a final stored block of no bytes, as Go's writer does.
inline bool IsEmptyDeflateStream(std::string_view data) {
  return data == std::string_view("\3\0", 2) || data == std::string_view("\1\0\0\xFF\xFF", 5);
}
constexpr bool MayBeEmptyDeflateStream(uint64_t size) { return size == 2 || size == 5; }

// Compressed data read at a time while a member is inflated.
constexpr size_t kInputWindowSize = 64 << 10;
// Most that one call inflates, so that a member is judged as it goes, not after a leap.
constexpr size_t kOutputStep = 64 << 10;
// Holds any field of a directory entry or local header, and many whole ones of the usual size.
constexpr size_t kWindowSize = 128 << 10;
constexpr size_t kMaxPeekSize = kWindowSize / 2;

constexpr char kPrefix[] = "it starts with bytes that belong to no member";
constexpr char kSeveralDisks[] = "it spans several disks, which is not read";

[[noreturn]] inline void Refuse(const std::string& cause) { throw PackageError(cause); }

inline std::string_view AsText(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

inline uint32_t Crc32(uint32_t crc, std::span<const char> bytes) {
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

inline bool IsEncrypted(const ZipEntry& entry) {
  return (entry.flags & (kEncrypted | kStronglyEncrypted)) != 0 || entry.method == kAesEncrypted;
}

// The cause of a refusal of a member of size 0 that holds more than its method needs to say so, or
// the checksum of data: an extractor that inflates whatever the size says writes what it holds.
inline std::string EmptyButHoldsData(std::string_view name) {
  return Quoted(name) + " has size 0, but holds data or its checksum, which extractors may write";
}

// The methods that writers use besides the two that are read, by name.
std::string MethodName(uint16_t method);

// Whether `bytes` hold the signature of any part of a zip file, which another reader could take
// for that part.
inline bool HoldsSignature(std::string_view bytes) {
  constexpr std::string_view kKinds[] = {"\1\2", "\3\4", "\5\6", "\6\6", "\6\7", "\7\10"};
  for (size_t at = bytes.find("PK"); at != std::string_view::npos; at = bytes.find("PK", at + 1)) {
    const std::string_view kind = bytes.substr(at + 2, 2);
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds)) return true;
  }
  return false;
}

// zlib's state for deflate data without a header, as zip files hold it.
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

// Reads little-endian fields in turn. Running past the end is the damage that it was made with.
class Cursor {
 public:
  Cursor(std::span<const char> bytes, const char* damage) : bytes_(bytes), damage_(damage) {}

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
  const char* damage_;
};

// Reads a range of the file in turn, through a window that holds any field of it.
class ZipFile::Window {
 public:
  Window(const ZipBytes& bytes, uint64_t offset, uint64_t end, const char* damage);

  uint64_t left() const { return end_ - next_ + (filled_ - start_); }

  // The next `count` bytes, which stay valid until the next call. `count` is at most
  // `kMaxPeekSize`.
  std::span<const char> Peek(size_t count) {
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
    return {AsText(Peek(std::min<uint64_t>(own + lookahead, this->left()))), own};
  }

  // The same, and passes over them.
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
  const char* damage_;
};

// Where the directory is, as the end records give it.
struct DirectoryPlace {
  uint64_t entry_count;
  uint64_t size;
  uint64_t offset;
  uint64_t end;  // Where the first end record starts.
};

// Finds the one end record, and the place of the directory that the end records give, which must
// end where they start.
DirectoryPlace ReadEndRecords(const ZipBytes& bytes);

// The fields of an extra field that are read, each of which may stand in it once.
struct ExtraFields {
  std::optional<std::span<const char>> zip64;
  std::optional<std::span<const char>> unicode_path;
  std::optional<std::span<const char>> attributes;
};

// Whether a local extra field may end in NUL bytes too few for a field, as writers that align the
// data after it leave them. Readers pass over them.
enum class Padding { kNone, kAllowed };

// Empty unless `extra` is made of whole fields that fill it, none of them twice over.
std::optional<ExtraFields> ParseExtraFields(std::span<const char> extra, Padding padding);

// What a zip64 field may stand in for, as a directory entry gives it. A local header has no
// offset or disk, which stay 0 there.
struct Zip64Values {
  uint64_t size;
  uint64_t compressed_size;
  uint64_t header_offset = 0;
  uint32_t disk = 0;
};

// `classic` with the values that a zip64 field holds in place of those that hold the placeholder.
// Running past the field's end is `damage`.
Zip64Values WithZip64Field(Zip64Values classic, std::optional<std::span<const char>> zip64,
                           const char* damage);

// The external attributes that a local field of attributes repeats, if it does: a bitmap in
// bytes of 7 bits each, then the version that made it, the internal and the external attributes,
// each where its bit is set.
std::optional<uint32_t> RepeatedAttributes(std::span<const char> field, const char* damage);

// The name that a Unicode Path field gives the member, where it differs from the raw name. Readers
// differ on which versions of the field they honour, and on whether its checksum of the raw name
// must be right, so neither counts. Extractors write the name up to its first NUL.
std::optional<std::string_view> UnicodePathName(std::optional<std::span<const char>> unicode_path,
                                                std::string_view name);

// What external attributes make of a member of this name once extracted. Extractors read the Unix
// mode or MS-DOS's folder bit as the host that the version made by names, which costs a writer
// nothing to name falsely, so both count whatever the host; and some go by the name alone.
AttributedKind KindOfAttributeBits(uint32_t external_attributes, std::string_view name);

}  // namespace amdel8::host

#endif  // HOST_ZIP_FORMAT_H_
