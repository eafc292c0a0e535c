#include "host/zip_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "host/package_error.h"

namespace amdel8::host {
namespace {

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

// A member may inflate to this size, or to this many times its compressed size if that is more.
// The document's members together may inflate to this many times the compressed bytes read from
// its file, and to this much more once.
constexpr uint64_t kFreeSize = 100 << 10;
constexpr uint64_t kMaxRatio = 100;
constexpr uint64_t kFreeDocumentSize = 1 << 20;

constexpr size_t kInputWindowSize = 64 << 10;
// Most that one call inflates, so that a member is judged as it goes, not after a leap.
constexpr size_t kOutputStep = 64 << 10;
// Holds any field of a directory entry or local header, and many whole ones of the usual size.
constexpr size_t kWindowSize = 128 << 10;
constexpr size_t kMaxPeekSize = kWindowSize / 2;
constexpr size_t kNameBlockSize = 64 << 10;

constexpr char kNotZip[] = "not a zip file, or one cut short";
constexpr char kDamagedDirectory[] = "its directory is damaged";
constexpr char kDamagedLocalZip64[] = "the zip64 field of a local header is damaged";
constexpr char kOverlap[] = "members overlap: possibly a zip bomb";
constexpr char kPrefix[] = "it starts with bytes that belong to no member";
constexpr char kSeveralDisks[] = "it spans several disks, which is not read";
constexpr char kInflatesTooMuch[] =
    "inflates to more than 100 times its compressed size: possibly a zip bomb";

[[noreturn]] void Refuse(const std::string& cause) { throw PackageError(cause); }

std::string Entries(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

std::string_view AsText(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

uint32_t Crc32(uint32_t crc, std::span<const char> bytes) {
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Where a reader that follows the stream ends a deflated member, against where its entry does.
enum class StreamEnd {
  kAtCompressedSize,
  kBefore,
  kAfter,    // It reads on into what follows.
  kNowhere,  // The data is damaged, and no reader can go on.
};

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

  // Inflates the member's data through `input` into `output`, over and over, to find where its
  // deflate stream ends.
  StreamEnd FindEnd(const ZipBytes& bytes, const ZipEntry& entry, std::span<char> input,
                    std::span<char> output) {
    if (inflateReset(&stream_) != Z_OK) throw std::bad_alloc();
    uint64_t offset = entry.data_offset;
    uint64_t left = entry.compressed_size;
    stream_.avail_in = 0;
    while (true) {
      if (stream_.avail_in == 0 && left > 0) {
        const size_t count = std::min<uint64_t>(left, input.size());
        bytes.ReadAt(offset, input.first(count));
        offset += count;
        left -= count;
        stream_.next_in = reinterpret_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(count);
      }
      stream_.next_out = reinterpret_cast<Bytef*>(output.data());
      stream_.avail_out = static_cast<uInt>(output.size());
      switch (inflate(&stream_, Z_NO_FLUSH)) {
        case Z_OK:
          break;
        case Z_STREAM_END:
          return stream_.avail_in == 0 && left == 0 ? StreamEnd::kAtCompressedSize
                                                    : StreamEnd::kBefore;
        case Z_BUF_ERROR:  // Only for want of input, since there is room for output.
          return StreamEnd::kAfter;
        case Z_MEM_ERROR:
          throw std::bad_alloc();
        default:
          return StreamEnd::kNowhere;
      }
    }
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

// Whether `bytes` hold the signature of any part of a zip file, which another reader could take
// for that part.
bool HoldsSignature(std::string_view bytes) {
  constexpr std::string_view kKinds[] = {"\1\2", "\3\4", "\5\6", "\6\6", "\6\7", "\7\10"};
  for (size_t at = bytes.find("PK"); at != std::string_view::npos; at = bytes.find("PK", at + 1)) {
    const std::string_view kind = bytes.substr(at + 2, 2);
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds)) return true;
  }
  return false;
}

// Where the directory is, as the end records give it.
struct DirectoryPlace {
  uint64_t entry_count;
  uint64_t size;
  uint64_t offset;
  uint64_t end;  // Where the first end record starts.
};

// A zip64 field replaces its classic one where that holds the placeholder, and must agree with it
// elsewhere.
template <typename Classic>
uint64_t Agreed(Classic classic, uint64_t zip64) {
  constexpr Classic kPlaceholder = std::numeric_limits<Classic>::max();
  if (classic != kPlaceholder && classic != zip64) Refuse("its two end records disagree");
  return zip64;
}

uint32_t ReadSignature(const ZipBytes& bytes, uint64_t offset) {
  char signature[4];
  bytes.ReadAt(offset, signature);
  return Cursor(signature, "").Read32();
}

// The end record as it was found, with the others before it, whose comments do not reach to the
// end of the file.
struct FoundEndRecord {
  uint64_t offset;
  bool padded;  // Followed by NUL bytes past its comment.
  std::vector<uint64_t> others;
};

// Where the NUL bytes at the end of the file start, looking back from `end` as far as they go.
uint64_t PaddingStart(const ZipBytes& bytes, uint64_t end) {
  std::vector<char> block(kEndSize + kMaxCommentSize);
  while (end > 0) {
    const size_t count = std::min<uint64_t>(end, block.size());
    bytes.ReadAt(end - count, {block.data(), count});
    size_t kept = count;
    while (kept > 0 && block[kept - 1] == '\0') --kept;
    end -= count - kept;
    if (kept > 0) break;
  }
  return end;
}

// Whether an end record lies before the NUL bytes that start at `padding`, with a comment that
// reaches into them.
bool EndRecordBefore(const ZipBytes& bytes, uint64_t padding) {
  const uint64_t start = padding - std::min<uint64_t>(padding, kEndSize + kMaxCommentSize);
  const uint64_t end = std::min<uint64_t>(bytes.size(), padding + kEndSize);
  std::vector<char> region(end - start);
  bytes.ReadAt(start, region);
  for (size_t at = 0; at + kEndSize <= region.size(); ++at) {
    Cursor record({&region[at], kEndSize}, kNotZip);
    if (record.Read32() != kEndSignature) continue;
    record.Take(16);
    const uint64_t comment_end = start + at + kEndSize + record.Read16();
    if (comment_end >= padding && comment_end <= bytes.size()) return true;
  }
  return false;
}

// The one end record whose comment reaches to the end of the file, or to NUL bytes alone, with
// which some writers pad their output to a whole number of blocks.
FoundEndRecord FindEndRecord(const ZipBytes& bytes) {
  const size_t tail_size = std::min<uint64_t>(bytes.size(), kEndSize + kMaxCommentSize);
  if (tail_size < kEndSize) Refuse(kNotZip);
  std::vector<char> tail(tail_size);
  const uint64_t tail_offset = bytes.size() - tail_size;
  bytes.ReadAt(tail_offset, tail);
  size_t padding = tail_size;  // Where the NUL bytes at the end start.
  while (padding > 0 && tail[padding - 1] == '\0') --padding;

  std::optional<size_t> found;
  size_t comment_end = 0;  // Of the record found.
  std::vector<uint64_t> others;
  bool followed = false;  // By bytes that are neither its comment nor padding.
  for (size_t at = 0; at + kEndSize <= tail_size; ++at) {
    Cursor record({&tail[at], kEndSize}, kNotZip);
    if (record.Read32() != kEndSignature) continue;
    record.Take(16);
    const size_t end = at + kEndSize + record.Read16();
    if (end < padding || end > tail_size) {
      followed |= end < padding;
      others.push_back(tail_offset + at);
      continue;
    }
    if (found) Refuse(std::string("it has two end records") + kTwoWays);
    found = at;
    comment_end = end;
  }
  if (!found) {
    if (followed) Refuse("bytes follow its end record");
    // NUL bytes past the tail, so many that no reader looks for the record before them.
    const uint64_t padding_start = PaddingStart(bytes, tail_offset + padding);
    if (padding_start < bytes.size() && EndRecordBefore(bytes, padding_start)) {
      Refuse("more NUL bytes follow its end record than readers look through");
    }
    Refuse(kNotZip);
  }
  // Readers that take the last signature in the file would find a record or directory there.
  if (HoldsSignature(std::string_view(tail.data(), tail_size).substr(*found + kEndSize))) {
    Refuse(std::string("its comment holds a signature of the format") + kTwoWays);
  }
  // A record in the comment is refused just above, so the others lie before the one found.
  return {.offset = tail_offset + *found, .padded = comment_end < tail_size, .others = others};
}

// Whether a reader that looks back past a record that it cannot take, as Java's does, would take
// the one at `offset`: where its comment reaches to the end of the file, or else where its fields
// lead to the signatures of a directory entry and of a local header.
bool TakenByAReaderThatLooksBack(const ZipBytes& bytes, uint64_t offset) {
  char record_bytes[kEndSize];
  bytes.ReadAt(offset, record_bytes);
  Cursor record(record_bytes, kNotZip);
  record.Take(12);  // The signature, the disks and the counts.
  const uint32_t size = record.Read32();
  const uint32_t directory_offset = record.Read32();
  if (offset + kEndSize + record.Read16() == bytes.size()) return true;
  if (size > offset || directory_offset > offset - size) return false;
  const uint64_t directory = offset - size;
  return ReadSignature(bytes, directory) == kDirectoryEntrySignature &&
         ReadSignature(bytes, directory - directory_offset) == kLocalHeaderSignature;
}

// Explains a directory that does not end where the end records start.
[[noreturn]] void RefuseDirectoryPlace(const ZipBytes& bytes, const DirectoryPlace& place,
                                       bool zip64) {
  if (!zip64 && place.offset == kPlaceholder32) {
    Refuse("its end record leaves the place of its directory to a zip64 end record that it lacks");
  }
  // Bytes left between the directory and the end records, where the directory starts as they say.
  if (place.offset < place.end && place.size > 0 && place.size < place.end - place.offset &&
      ReadSignature(bytes, place.offset) == kDirectoryEntrySignature) {
    Refuse(
        "its directory does not end where its end record starts: the bytes after it belong to "
        "no part");
  }
  // Bytes put before a zip file, as a self-extracting program is, move every part but leave the
  // offsets as they were. The directory then lies later than its end record says, by as much.
  if (place.size <= place.end && place.offset < place.end - place.size &&
      (place.size == 0 ||
       ReadSignature(bytes, place.end - place.size) == kDirectoryEntrySignature)) {
    if (bytes.size() < 4 || ReadSignature(bytes, 0) != kLocalHeaderSignature) Refuse(kPrefix);
    Refuse("bytes before its directory belong to no member");
  }
  Refuse("its directory does not end where its end record starts");
}

DirectoryPlace ReadEndRecords(const ZipBytes& bytes) {
  const FoundEndRecord found = FindEndRecord(bytes);
  const uint64_t end_offset = found.offset;
  char end_bytes[kEndSize];
  bytes.ReadAt(end_offset, end_bytes);
  Cursor end(end_bytes, kNotZip);
  end.Read32();
  const uint16_t disk = end.Read16();
  const uint16_t directory_disk = end.Read16();
  const uint16_t disk_entry_count = end.Read16();
  const uint16_t entry_count = end.Read16();
  const uint32_t size = end.Read32();
  const uint32_t offset = end.Read32();
  DirectoryPlace place{entry_count, size, offset, end_offset};
  bool zip64 = false;
  bool one_disk = disk == 0 && directory_disk == 0 && disk_entry_count == entry_count;

  char locator_bytes[kZip64LocatorSize];
  if (end_offset >= kZip64LocatorSize) {
    bytes.ReadAt(end_offset - kZip64LocatorSize, locator_bytes);
    Cursor locator(locator_bytes, kNotZip);
    if (locator.Read32() == kZip64LocatorSignature) {
      const uint32_t record_disk = locator.Read32();
      const uint64_t record_offset = locator.Read64();
      const uint32_t disk_count = locator.Read32();
      // Some readers look for the record where the locator says, others right before it.
      const uint64_t locator_offset = end_offset - kZip64LocatorSize;
      if (locator_offset < kZip64EndSize || record_offset != locator_offset - kZip64EndSize) {
        Refuse("its zip64 end record does not lie right before its locator");
      }
      char record_bytes[kZip64EndSize];
      bytes.ReadAt(record_offset, record_bytes);
      Cursor record(record_bytes, "");
      if (record.Read32() != kZip64EndSignature) Refuse("its zip64 end record is damaged");
      if (record.Read64() != kZip64EndSizeField) {
        Refuse("its zip64 end record holds extensible data, which is not read");
      }
      record.Take(4);  // The versions.
      const uint32_t zip64_disk = record.Read32();
      const uint32_t zip64_directory_disk = record.Read32();
      const uint64_t zip64_disk_entry_count = record.Read64();
      place = {.entry_count = Agreed(entry_count, record.Read64()),
               .size = Agreed(size, record.Read64()),
               .offset = Agreed(offset, record.Read64()),
               .end = record_offset};
      zip64 = true;
      one_disk = Agreed(disk, zip64_disk) == 0 &&
                 Agreed(directory_disk, zip64_directory_disk) == 0 && record_disk == 0 &&
                 disk_count <= 1 &&
                 Agreed(disk_entry_count, zip64_disk_entry_count) == place.entry_count;
    }
  }
  if (!one_disk) Refuse(kSeveralDisks);
  // Where the record is followed by padding, or leaves its fields to zip64 end records, a reader
  // that cannot take it looks further back, and takes the last record that seems sound.
  if ((found.padded || zip64) && !TakenByAReaderThatLooksBack(bytes, end_offset)) {
    for (const uint64_t other : found.others) {
      if (TakenByAReaderThatLooksBack(bytes, other)) {
        Refuse("a reader that looks back past its end record finds another" +
               std::string(kTwoWays));
      }
    }
  }
  if (place.offset > place.end || place.size != place.end - place.offset) {
    RefuseDirectoryPlace(bytes, place, zip64);
  }
  // Both before anything is allocated for the entries, or read of them.
  if (place.entry_count > place.size / kDirectoryEntrySize) {
    Refuse("its directory is too small for " + Entries(place.entry_count));
  }
  if (place.size > 0 && (place.size - 1) / kMaxDirectoryEntrySize >= place.entry_count) {
    Refuse("its directory is too large for " + Entries(place.entry_count));
  }
  return place;
}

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
std::optional<ExtraFields> ParseExtraFields(std::span<const char> extra, Padding padding) {
  ExtraFields fields;
  while (!extra.empty()) {
    if (extra.size() < kExtraFieldHeaderSize) {
      const bool nul = std::all_of(extra.begin(), extra.end(), [](char byte) { return byte == 0; });
      if (padding == Padding::kAllowed && nul) break;
      return std::nullopt;
    }
    Cursor header(extra.first(kExtraFieldHeaderSize), "");
    const uint16_t id = header.Read16();
    const uint16_t size = header.Read16();
    extra = extra.subspan(kExtraFieldHeaderSize);
    if (size > extra.size()) return std::nullopt;
    auto* const field = id == kZip64ExtraField         ? &fields.zip64
                        : id == kUnicodePathExtraField ? &fields.unicode_path
                        : id == kAttributesExtraField  ? &fields.attributes
                                                       : nullptr;
    if (field != nullptr) {
      if (*field) return std::nullopt;
      *field = extra.first(size);
    }
    extra = extra.subspan(size);
  }
  return fields;
}

// A member's sizes as a local header gives them.
struct Sizes {
  uint64_t compressed_size;
  uint64_t size;
};

// A zip64 field holds, in this order, those sizes whose classic field holds the placeholder, and
// readers take no other from it.
Sizes SizesOfLocalHeader(uint32_t compressed_size, uint32_t size,
                         std::optional<std::span<const char>> zip64) {
  Sizes sizes = {compressed_size, size};
  if (!zip64) return sizes;
  Cursor field(*zip64, kDamagedLocalZip64);
  if (size == kPlaceholder32) sizes.size = field.Read64();
  if (compressed_size == kPlaceholder32) sizes.compressed_size = field.Read64();
  return sizes;
}

bool IsEncrypted(const ZipEntry& entry) {
  return (entry.flags & (kEncrypted | kStronglyEncrypted)) != 0 || entry.method == kAesEncrypted;
}

std::string DescriptorDisagrees(const ZipEntry& entry) {
  return "the data descriptor of " + Quoted(entry.name) + " disagrees with the directory";
}

// What external attributes make of a member once extracted, as extractors that keep Unix modes,
// or MS-DOS's folder bit, take them.
EntryKind KindOfAttributeBits(uint32_t external_attributes) {
  switch ((external_attributes >> 16) & kFileTypeMask) {
    case 0:  // No Unix mode.
      return (external_attributes & kDosFolder) != 0 ? EntryKind::kFolder : EntryKind::kFile;
    case kRegularFileType:
      return EntryKind::kFile;
    case kFolderType:
      return EntryKind::kFolder;
    case kSymbolicLinkType:
      return EntryKind::kLink;
    default:
      return EntryKind::kSpecialFile;
  }
}

// The external attributes that a local field of attributes repeats, if it does: a bitmap in
// bytes of 7 bits each, then the version that made it, the internal and the external attributes,
// each where its bit is set.
std::optional<uint32_t> RepeatedAttributes(std::span<const char> field, const char* damage) {
  Cursor cursor(field, damage);
  uint8_t bitmap = 0;
  for (uint8_t byte = 0x80, at = 0; (byte & 0x80) != 0; ++at) {
    byte = cursor.Read<uint8_t>();
    if (at == 0) bitmap = byte;
  }
  if ((bitmap & 1) != 0) cursor.Read16();  // The version that made it.
  if ((bitmap & 2) != 0) cursor.Read16();  // The internal attributes.
  if ((bitmap & 4) == 0) return std::nullopt;
  return cursor.Read32();
}

// The name that a Unicode Path field gives the member, where it differs from the raw name. Readers
// differ on which versions of the field they honour, and on whether its checksum of the raw name
// must be right, so neither counts. Extractors write the name up to its first NUL.
std::optional<std::string_view> UnicodePathName(std::optional<std::span<const char>> unicode_path,
                                                std::string_view name) {
  constexpr size_t kLeadSize = 5;  // The version, and the checksum of the raw name.
  if (!unicode_path || unicode_path->size() < kLeadSize) return std::nullopt;
  std::string_view other = AsText(unicode_path->subspan(kLeadSize));
  other = other.substr(0, other.find('\0'));
  if (other == name) return std::nullopt;
  return other;
}

// Whether extraction could write `name`, once its letters are in lower case and `\` is `/`, with
// segments dropped: empty ones, `.` and `..`. It may answer yes for a name that stays as it is.
bool MayDropSegments(std::string_view name) {
  return name.starts_with('/') || name.ends_with('/') || name.ends_with('.') ||
         name.find("//") != std::string_view::npos || name.find("./") != std::string_view::npos;
}

// The bytes that unzip drops from the names that it writes.
bool IsControl(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7F;
}

enum class Letters { kAsTheyStand, kInLowerCase };

// Whether extraction may write `name` otherwise than it stands, with its letters as given.
bool ChangesOnceExtracted(std::string_view name, Letters letters) {
  if (name.starts_with('/') || name.ends_with('/') || name.ends_with('.')) return true;
  // Without branches, so that the compiler makes the loops wide: a letter, `\`, or a control
  // byte, then an empty or `.` segment before a `/`.
  const unsigned folds = letters == Letters::kInLowerCase ? 1 : 0;
  unsigned changes = 0;
  for (const char byte : name) {
    const auto value = static_cast<unsigned char>(byte);
    changes |= (static_cast<unsigned>(static_cast<unsigned char>(value - 'A') < 26) & folds) |
               static_cast<unsigned>(value == '\\') | static_cast<unsigned>(value < 0x20) |
               static_cast<unsigned>(value == 0x7F);
  }
  for (size_t at = 1; at < name.size(); ++at) {
    changes |=
        static_cast<unsigned>(name[at] == '/') &
        (static_cast<unsigned>(name[at - 1] == '/') | static_cast<unsigned>(name[at - 1] == '.'));
  }
  return changes != 0;
}

// Writes `name` to `out` as extraction writes it, with its letters as given. Returns its size,
// which is at most that of `name`.
size_t Extract(std::string_view name, char* out, Letters letters) {
  // Byte by byte first, in a loop without branches that the compiler makes wide.
  const bool lower = letters == Letters::kInLowerCase;
  unsigned controls = 0;
  for (size_t at = 0; at < name.size(); ++at) {
    const char byte = name[at];
    const char folded =
        lower && byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    out[at] = folded == '\\' ? '/' : folded;
    controls |= static_cast<unsigned>(IsControl(byte));
  }
  // Then the bytes and segments that extraction drops, which few names have, in place: what is
  // kept of a segment never lies after where the segment stood.
  const size_t size =
      controls != 0 ? static_cast<size_t>(std::remove_if(out, out + name.size(), IsControl) - out)
                    : name.size();
  const std::string_view bytes(out, size);
  if (!MayDropSegments(bytes)) return bytes.size();
  char* next = out;
  for (size_t start = 0; start <= bytes.size();) {
    const size_t end = std::min(bytes.find('/', start), bytes.size());
    const std::string_view segment = bytes.substr(start, end - start);
    if (!segment.empty() && segment != "." && segment != "..") {
      if (next != out) *next++ = '/';
      std::memmove(next, segment.data(), segment.size());
      next += segment.size();
    }
    start = end + 1;
  }
  return static_cast<size_t>(next - out);
}

// Whether the package may read a member of this name, as an ".iwa" member or an "Index.zip".
bool MayBeRead(std::string_view name) {
  std::string extracted(name.size(), '\0');
  extracted.resize(Extract(name, extracted.data(), Letters::kInLowerCase));
  return extracted.ends_with(".iwa") || extracted.ends_with("index.zip");
}

// The methods that writers use besides the two that are read, by name.
std::string MethodName(uint16_t method) {
  constexpr std::pair<uint16_t, std::string_view> kNames[] = {
      {1, "shrinking"}, {6, "imploding"},  {9, "Deflate64"}, {12, "bzip2"},
      {14, "LZMA"},     {93, "Zstandard"}, {95, "XZ"},       {98, "PPMd"}};
  std::string number = "method " + std::to_string(method);
  for (const auto& [known, name] : kNames) {
    if (known == method) return std::string(name) + " (" + number + ")";
  }
  return number;
}

}  // namespace

bool MayExtractOtherwise(std::string_view name) {
  return ChangesOnceExtracted(name, Letters::kAsTheyStand);
}

std::string ExtractedName(std::string_view name) {
  std::string extracted(name.size(), '\0');
  extracted.resize(Extract(name, extracted.data(), Letters::kAsTheyStand));
  return extracted;
}

bool IsFolderName(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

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
  if (!within) throw DocumentError("a read would leave the file");
  if (memory_ != nullptr) {
    std::memcpy(buffer.data(), &memory_[offset], buffer.size());
    return;
  }
  while (!buffer.empty()) {
    const ssize_t count =
        pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw DocumentError(std::generic_category().message(errno));
    if (count == 0) throw DocumentError("the file became shorter while it was read");
    buffer = buffer.subspan(count);
    offset += count;
  }
}

void InflationBudget::Spend(uint64_t bytes) {
  spent_ += bytes;
  // What is earned is read from a file, so 100 times it cannot wrap.
  if (spent_ > kFreeDocumentSize && spent_ - kFreeDocumentSize > earned_ * kMaxRatio) {
    throw DocumentError(
        "its members together inflate to more than 1 MiB and 100 times the compressed data read "
        "from it: possibly a zip bomb");
  }
}

std::string_view NamePool::Keep(std::string_view name) {
  if (name.empty()) return {};
  if (name.size() > left_) {
    left_ = std::max(kNameBlockSize, name.size());
    next_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(left_)).get();
  }
  const std::string_view kept(next_, name.size());
  std::memcpy(next_, name.data(), name.size());
  next_ += name.size();
  left_ -= name.size();
  return kept;
}

// Reads a range of the file in turn, through a window that holds any field of it.
class ZipFile::Window {
 public:
  Window(const ZipBytes& bytes, uint64_t offset, uint64_t end, const char* damage)
      : bytes_(bytes),
        capacity_(std::min<uint64_t>(end - offset, kWindowSize)),
        buffer_(std::make_unique_for_overwrite<char[]>(capacity_)),
        next_(offset),
        end_(end),
        damage_(damage) {}

  uint64_t left() const { return end_ - next_ + (filled_ - start_); }

  // The next `count` bytes, which stay valid until the next call. `count` is at most
  // `kMaxPeekSize`.
  std::span<const char> Peek(size_t count) {
    if (count > left()) Refuse(damage_);
    if (filled_ - start_ < count) Refill();
    return {&buffer_[start_], count};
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
  void Refill() {
    const size_t kept = filled_ - start_;
    std::memmove(buffer_.get(), &buffer_[start_], kept);
    const size_t count = std::min<uint64_t>(capacity_ - kept, end_ - next_);
    bytes_.ReadAt(next_, {&buffer_[kept], count});
    next_ += count;
    start_ = 0;
    filled_ = kept + count;
  }

  const ZipBytes& bytes_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;   // Of the next byte to take, in the buffer.
  size_t filled_ = 0;  // Bytes in the buffer.
  uint64_t next_;      // The first byte of the file that the buffer does not hold yet.
  uint64_t end_;
  const char* damage_;
};

ZipFile::ZipFile(ZipBytes bytes, InflationBudget& budget, ZipLevel level)
    : bytes_(std::move(bytes)), budget_(&budget), level_(level) {
  const DirectoryPlace place = ReadEndRecords(bytes_);
  ReadDirectory(place.offset, place.end, place.entry_count);
  CheckNames();
  FollowDeflateStreams(CheckSpans(place.offset));
}

void ZipFile::ReadDirectory(uint64_t offset, uint64_t end, uint64_t entry_count) {
  Window directory(bytes_, offset, end, kDamagedDirectory);
  for (uint64_t count = 0; count < entry_count; ++count) {
    entries_.push_back(ReadDirectoryEntry(directory));
  }
  if (directory.left() != 0) Refuse(kDamagedDirectory);
  directory_other_names_ = other_names_.size();
}

// Reads one entry of the directory, with its zip64 field where its sizes or place need one.
ZipEntry ZipFile::ReadDirectoryEntry(Window& directory) {
  Cursor fixed(directory.Take(kDirectoryEntrySize), kDamagedDirectory);
  if (fixed.Read32() != kDirectoryEntrySignature) Refuse(kDamagedDirectory);
  fixed.Take(4);  // The versions.
  ZipEntry entry{};
  entry.flags = fixed.Read16();
  entry.method = fixed.Read16();
  fixed.Take(4);  // The time of the last change.
  entry.crc = fixed.Read32();
  entry.compressed_size = fixed.Read32();
  entry.size = fixed.Read32();
  const uint16_t name_size = fixed.Read16();
  const uint16_t extra_size = fixed.Read16();
  const uint16_t comment_size = fixed.Read16();
  uint32_t disk = fixed.Read16();
  fixed.Take(2);  // The internal attributes.
  const uint32_t external_attributes = fixed.Read32();
  entry.header_offset = fixed.Read32();

  const std::string_view name = AsText(directory.Take(name_size));
  if (name.find('\0') != std::string_view::npos) Refuse("the name of a member holds a NUL byte");
  entry.name = names_.Keep(name);
  const auto extra = ParseExtraFields(directory.Take(extra_size), Padding::kNone);
  if (!extra) Refuse("the extra field of " + Quoted(entry.name) + " is malformed");
  if (const auto other = UnicodePathName(extra->unicode_path, entry.name)) {
    other_names_.push_back({entries_.size(), names_.Keep(*other)});
  }

  // The zip64 field holds, in this order, those values whose classic field is a placeholder.
  if (extra->zip64) {
    Cursor field(*extra->zip64, kDamagedDirectory);
    if (entry.size == kPlaceholder32) entry.size = field.Read64();
    if (entry.compressed_size == kPlaceholder32) entry.compressed_size = field.Read64();
    if (entry.header_offset == kPlaceholder32) entry.header_offset = field.Read64();
    if (disk == kPlaceholder16) disk = field.Read32();
  }
  if (disk != 0) Refuse(kSeveralDisks);
  // Few entries are other than files by their attributes, so only those are kept.
  const EntryKind kind = KindOfAttributeBits(external_attributes);
  if (kind != EntryKind::kFile) attributed_kinds_.emplace_back(entries_.size(), kind);
  // Extraction makes a folder of it, and its data would go nowhere.
  if ((kind == EntryKind::kFolder || IsFolderName(entry.name)) &&
      (entry.size != 0 || (entry.method == kStored && entry.compressed_size != 0))) {
    Refuse(Quoted(entry.name) + " is a folder, but holds data");
  }
  directory.Skip(comment_size);
  return entry;
}

// A local header's field may name the member as its entry's does, or otherwise.
void ZipFile::KeepOtherName(size_t index, std::optional<std::span<const char>> unicode_path) {
  const auto other = UnicodePathName(unicode_path, entries_[index].name);
  if (!other) return;
  // Those of the directory come first, in the order of the entries.
  const auto directory_end = other_names_.begin() + static_cast<ptrdiff_t>(directory_other_names_);
  const auto kept =
      std::lower_bound(other_names_.begin(), directory_end, index,
                       [](const OtherName& name, size_t entry) { return name.entry < entry; });
  if (kept != directory_end && kept->entry == index && kept->name == *other) return;
  other_names_.push_back({index, names_.Keep(*other)});
}

EntryKind ZipFile::KindOf(size_t index) const {
  return IsFolderName(entries_[index].name) ? EntryKind::kFolder : KindOfAttributes(index);
}

EntryKind ZipFile::KindOfAttributes(size_t index) const {
  const auto kind = std::lower_bound(attributed_kinds_.begin(), attributed_kinds_.end(), index,
                                     [](const std::pair<size_t, EntryKind>& entry, size_t wanted) {
                                       return entry.first < wanted;
                                     });
  return kind != attributed_kinds_.end() && kind->first == index ? kind->second : EntryKind::kFile;
}

void ZipFile::CheckNames() const {
  // Names as extraction writes them, with their entries. Most stay as they are, and only the
  // others are copied.
  std::vector<std::pair<std::string_view, size_t>> names;
  names.reserve(entries_.size());
  std::vector<size_t> changing;
  size_t changing_size = 0;
  for (size_t index = 0; index < entries_.size(); ++index) {
    names.emplace_back(entries_[index].name, index);
    if (ChangesOnceExtracted(entries_[index].name, Letters::kInLowerCase)) {
      changing.push_back(index);
      changing_size += entries_[index].name.size();
    }
  }
  std::string extracted(changing_size, '\0');
  char* next = extracted.data();
  for (const size_t index : changing) {
    const size_t size = Extract(entries_[index].name, next, Letters::kInLowerCase);
    names[index].first = {next, size};
    next += size;
  }
  std::sort(names.begin(), names.end());
  const auto twin = std::adjacent_find(
      names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
  if (twin != names.end()) {
    const std::string_view first = entries_[twin->second].name;
    const std::string_view second = entries_[std::next(twin)->second].name;
    if (first == second) Refuse("two members are named " + Quoted(first));
    Refuse("two members are named alike: " + Quoted(first) + " and " + Quoted(second));
  }
  // Extraction cannot write a file where it writes a folder for another member, and which one
  // wins depends on the extractor. A name's members sort after it, from where it ends in `/`, and
  // every name between them starts with it, so only a name that the next one starts with can
  // have any.
  std::string folder;
  for (auto after = names.begin(); after != names.end();) {
    const auto& [name, index] = *after++;
    if (after == names.end() || !after->first.starts_with(name)) continue;
    if (KindOf(index) == EntryKind::kFolder) continue;
    folder.assign(name).push_back('/');
    const auto inside = std::lower_bound(
        after, names.end(), folder,
        [](const auto& candidate, const std::string& key) { return candidate.first < key; });
    if (inside != names.end() && inside->first.starts_with(folder)) {
      Refuse(Quoted(entries_[index].name) + " is a member, and the folder of " +
             Quoted(entries_[inside->second].name) + ", which extraction cannot write both");
    }
  }
}

// What a local header tells a reader that follows the stream.
struct ZipFile::LocalHeader {
  uint64_t size;  // With its extra field.
  bool has_descriptor;
  bool has_zip64_field;  // Then its data descriptor gives sizes in 8 bytes, else in 4.
};

// The members are visited in the order of their local headers. Each must end exactly where the
// next starts, so no byte is read twice, none is left to another reader, and a local header is
// read only where it can take bytes of its own.
//
// A reader that follows the stream finds where a member ends by its data where it can: stored data
// with a data descriptor at the first descriptor that it finds, deflated data where its deflate
// stream ends. Where that could be elsewhere than the entry says, and the rest hold a signature
// that such a reader would take for the next part, the member is followed as such a reader follows
// it. Returns the deflated members to follow.
std::vector<size_t> ZipFile::CheckSpans(uint64_t directory_offset) {
  std::vector<size_t> followed;
  std::vector<std::pair<uint64_t, size_t>> order;  // Offsets with their entries, sorted.
  order.reserve(entries_.size());
  for (size_t index = 0; index < entries_.size(); ++index) {
    order.emplace_back(entries_[index].header_offset, index);
  }
  std::sort(order.begin(), order.end());
  if (!order.empty() && order.back().first >= directory_offset) {
    Refuse("a member starts past the directory");
  }
  if ((order.empty() ? directory_offset : order.front().first) != 0) Refuse(kPrefix);
  // Each member ends where the next starts, so the file is read in turn.
  Window file(bytes_, 0, directory_offset, kOverlap);
  for (size_t rank = 0; rank < order.size(); ++rank) {
    const size_t index = order[rank].second;
    const ZipEntry& entry = entries_[index];
    const uint64_t limit = rank + 1 < order.size() ? order[rank + 1].first : directory_offset;
    if (entry.header_offset >= limit) Refuse(kOverlap);
    const uint64_t room = limit - entry.header_offset;
    const LocalHeader header = CheckLocalHeader(index, room, file);
    if (entry.compressed_size > room - header.size) Refuse(kOverlap);
    const uint64_t rest = room - header.size - entry.compressed_size;
    if (!header.has_descriptor && rest != 0) {
      Refuse("bytes after " + Quoted(entry.name) + " belong to no member");
    }
    if (rest > kMaxDescriptorSize) Refuse(DescriptorDisagrees(entry));

    const bool stored = entry.method == kStored;
    bool holds_signature = false;
    if (stored && header.has_descriptor) {
      CheckStoredEnd(entry, file);
    } else if (stored) {
      file.Skip(entry.compressed_size);  // Every reader takes its size as it stands.
    } else {
      holds_signature = PassSignatures(entry.compressed_size, file);
    }
    if (header.has_descriptor) {
      holds_signature |= CheckDataDescriptor(entry, header, file.Take(rest));
    }
    if (stored) continue;
    const bool followable = entry.method == kDeflated && !IsEncrypted(entry);
    if (holds_signature && !followable) {
      Refuse(Quoted(entry.name) + ": its data holds a signature of the format, and " +
             (IsEncrypted(entry) ? std::string("encrypted data") : MethodName(entry.method)) +
             " cannot be followed to its end here" + kTwoWays);
    }
    // A member that is read is followed all the same, so that its damage is found first.
    if (followable && (holds_signature || (header.has_descriptor && MayBeRead(entry.name)))) {
      followed.push_back(index);
    }
  }
  return followed;
}

ZipFile::LocalHeader ZipFile::CheckLocalHeader(size_t index, uint64_t room, Window& file) {
  const ZipEntry& entry = entries_[index];
  const auto disagrees = [&entry] {
    Refuse("the local header of " + Quoted(entry.name) + " disagrees with the directory");
  };
  const size_t fixed_size = kLocalHeaderSize + entry.name.size();
  if (fixed_size > room) Refuse(kOverlap);
  Cursor fixed(file.Take(kLocalHeaderSize), kOverlap);
  if (fixed.Read32() != kLocalHeaderSignature) disagrees();
  fixed.Take(2);  // The version needed.
  const uint16_t flags = fixed.Read16();
  const uint16_t method = fixed.Read16();
  fixed.Take(4);  // The time of the last change.
  const uint32_t crc = fixed.Read32();
  const uint32_t compressed_size = fixed.Read32();
  const uint32_t size = fixed.Read32();
  const uint16_t name_size = fixed.Read16();
  const uint16_t extra_size = fixed.Read16();
  // Every flag that changes how the member is read agrees. Deflate's level tells nothing of that,
  // and a writer that streams may announce a data descriptor in the local header alone, where a
  // reader that follows the stream needs it.
  const uint16_t differing = (flags ^ entry.flags) & ~kDeflateLevel;
  if ((differing & ~kHasDataDescriptor) != 0 || (differing & entry.flags) != 0 ||
      method != entry.method || name_size != entry.name.size() ||
      AsText(file.Take(name_size)) != entry.name) {
    disagrees();
  }
  if (extra_size > room - fixed_size) Refuse(kOverlap);
  entries_[index].data_offset = entry.header_offset + fixed_size + extra_size;

  const auto extra = ParseExtraFields(file.Take(extra_size), Padding::kAllowed);
  if (!extra) Refuse("the local extra field of " + Quoted(entry.name) + " is malformed");
  KeepOtherName(index, extra->unicode_path);
  // Readers that follow the stream make a folder or a link of it by this field alone.
  if (extra->attributes) {
    const std::optional<uint32_t> attributes =
        RepeatedAttributes(*extra->attributes, "the local extra field of a member is malformed");
    if (attributes && KindOfAttributeBits(*attributes) != KindOfAttributes(index)) disagrees();
  }
  const Sizes sizes = SizesOfLocalHeader(compressed_size, size, extra->zip64);
  const LocalHeader header = {
      .size = fixed_size + extra_size,
      .has_descriptor = (flags & kHasDataDescriptor) != 0,
      .has_zip64_field = extra->zip64.has_value(),
  };
  // Without a descriptor, a reader that follows the stream takes them as they stand. With one,
  // each may be left to it as 0; a value given is one that such a reader would take.
  const auto stands_for = [&header](uint64_t local, uint64_t value) {
    return local == value || (header.has_descriptor && local == 0);
  };
  if (!stands_for(crc, entry.crc) || !stands_for(sizes.compressed_size, entry.compressed_size) ||
      !stands_for(sizes.size, entry.size)) {
    disagrees();
  }
  return header;
}

// Passes over the next `size` bytes of `file`, and returns whether they hold a signature of the
// format. A signature that starts in them counts, whatever part of the file it ends in.
bool ZipFile::PassSignatures(uint64_t size, Window& file) {
  constexpr size_t kLookahead = 3;  // The rest of a signature that starts in a piece.
  for (uint64_t left = size; left > 0;) {
    const size_t own = std::min<uint64_t>(left, kMaxPeekSize - kLookahead);
    if (HoldsSignature(AsText(file.Peek(std::min<uint64_t>(own + kLookahead, file.left()))))) {
      file.Skip(left);
      return true;
    }
    file.Skip(own);
    left -= own;
  }
  return false;
}

// A reader that follows the stream finds the end of a stored member with a data descriptor by
// scanning for the descriptor's signature, whatever sizes its local header gives: some stop at the
// first signature followed by the checksum of the bytes before it, others at the first signature
// whatever follows. So the data may hold none, and its checksum must be the one that the real
// descriptor gives. Reads the data through `file`, which it leaves at the descriptor.
void ZipFile::CheckStoredEnd(const ZipEntry& entry, Window& file) {
  constexpr std::string_view kSignature("PK\7\10", 4);
  constexpr size_t kLookahead = kSignature.size() - 1;  // Of a signature that starts in a piece.
  uint32_t crc = 0;
  for (uint64_t left = entry.compressed_size; left > 0;) {
    const size_t own = std::min<uint64_t>(left, kMaxPeekSize - kLookahead);
    const std::string_view piece =
        AsText(file.Peek(std::min<uint64_t>(own + kLookahead, file.left())));
    if (piece.find(kSignature) < own) {
      Refuse(Quoted(entry.name) +
             " holds what a reader that follows the stream takes for its data descriptor" +
             kTwoWays);
    }
    crc = Crc32(crc, piece.substr(0, own));
    file.Skip(own);
    left -= own;
  }
  if (crc != entry.crc) {
    Refuse(Quoted(entry.name) + " has a wrong checksum, so a reader that follows the stream " +
           "would not find where it ends");
  }
}

// The descriptor fills the room to the next part. Whether it starts with its signature tells its
// size, and its sizes take 8 bytes exactly when the local header has a zip64 field, as readers that
// follow the stream expect. Returns whether it holds a signature of the format past its own.
bool ZipFile::CheckDataDescriptor(const ZipEntry& entry, const LocalHeader& header,
                                  std::span<const char> descriptor) {
  const size_t unsigned_size = 4 + (header.has_zip64_field ? 16 : 8);
  const bool has_signature = descriptor.size() == unsigned_size + 4;
  if (!has_signature && descriptor.size() != unsigned_size) Refuse(DescriptorDisagrees(entry));
  Cursor fields(descriptor, "");
  if (has_signature && fields.Read32() != kDataDescriptorSignature) {
    Refuse(DescriptorDisagrees(entry));
  }
  const uint32_t crc = fields.Read32();
  // Readers tell the two forms apart by the signature, find the end of stored data by it, and
  // some take sizes of 8 bytes only after it.
  if (!has_signature &&
      (crc == kDataDescriptorSignature || entry.method == kStored || header.has_zip64_field)) {
    Refuse("the data descriptor of " + Quoted(entry.name) + " lacks its signature" + kTwoWays);
  }
  const uint64_t compressed_size = header.has_zip64_field ? fields.Read64() : fields.Read32();
  const uint64_t size = header.has_zip64_field ? fields.Read64() : fields.Read32();
  if (crc != entry.crc || compressed_size != entry.compressed_size || size != entry.size) {
    Refuse(DescriptorDisagrees(entry));
  }
  return HoldsSignature(AsText(descriptor.subspan(has_signature ? 4 : 0)));
}

// A reader that follows the stream ends a deflated member where its deflate stream ends, so that
// must be where its compressed size ends. Following inflates the member, its output passed over,
// and spends none of the document's budget: deflate yields at most 1,032 bytes for each of its
// own, so the cost is bounded by the compressed size. Damage that leaves the end where the entry
// says, or where no reader can go on, is reported when the member is read.
void ZipFile::FollowDeflateStreams(std::span<const size_t> members) const {
  if (members.empty()) return;
  RawInflater inflater;
  const auto input = std::make_unique_for_overwrite<char[]>(kInputWindowSize);
  const auto output = std::make_unique_for_overwrite<char[]>(kOutputStep);
  for (const size_t index : members) {
    const ZipEntry& entry = entries_[index];
    switch (inflater.FindEnd(bytes_, entry, {input.get(), kInputWindowSize},
                             {output.get(), kOutputStep})) {
      case StreamEnd::kAtCompressedSize:
      case StreamEnd::kNowhere:
        break;
      case StreamEnd::kBefore:
        Refuse(Quoted(entry.name) +
               ": damaged: bytes follow its compressed data, and a reader that follows the stream "
               "ends it where its deflate stream ends" +
               kTwoWays);
      case StreamEnd::kAfter:
        Refuse(Quoted(entry.name) +
               ": its compressed data ends early, and a reader that follows the stream reads on "
               "past it" +
               kTwoWays);
    }
  }
}

MemberStream ZipFile::Open(size_t index) const {
  const ZipEntry& entry = entries_[index];
  if (IsEncrypted(entry)) Refuse("encrypted, which is not read");
  if ((entry.flags & kPatchedData) != 0) Refuse("compressed patched data, which is not read");
  if (entry.method != kStored && entry.method != kDeflated) {
    Refuse("compressed with " + MethodName(entry.method) + ", which is not read");
  }
  if (entry.compressed_size == 0 && entry.size != 0) {
    Refuse("damaged: " + std::to_string(entry.size) + " bytes without compressed data");
  }
  if (entry.method == kStored && entry.compressed_size != entry.size) {
    Refuse("damaged: stored, but its two sizes differ");
  }
  // Sound members yield exactly their size, so a member whose entry claims too much is refused
  // before it is read.
  const uint64_t allowed = std::max(kFreeSize, entry.compressed_size * kMaxRatio);
  if (entry.size > allowed && entry.compressed_size <= UINT64_MAX / kMaxRatio) {
    Refuse(kInflatesTooMuch);
  }
  return {bytes_, entry, *budget_, level_};
}

struct MemberStream::Inflater {
  RawInflater zlib;
  z_stream& stream = zlib.stream();
  std::unique_ptr<char[]> window = std::make_unique_for_overwrite<char[]>(kInputWindowSize);
};

MemberStream::MemberStream(const ZipBytes& bytes, const ZipEntry& entry, InflationBudget& budget,
                           ZipLevel level)
    : bytes_(&bytes),
      budget_(&budget),
      earns_(level == ZipLevel::kDocument),
      input_offset_(entry.data_offset),
      input_left_(entry.compressed_size),
      size_(entry.size),
      output_left_(entry.size),
      expected_crc_(entry.crc),
      inflater_(entry.method == kDeflated ? std::make_unique<Inflater>() : nullptr) {}

MemberStream::MemberStream(MemberStream&&) noexcept = default;
MemberStream& MemberStream::operator=(MemberStream&&) noexcept = default;
MemberStream::~MemberStream() = default;

size_t MemberStream::ReadSome(std::span<char> buffer) {
  const size_t count = inflater_ != nullptr ? Inflate(buffer) : ReadStored(buffer);
  budget_->Spend(count);
  crc_ = Crc32(crc_, buffer.first(count));
  output_left_ -= count;
  if (count == 0) Finish();
  return count;
}

size_t MemberStream::ReadStored(std::span<char> buffer) {
  const size_t count = std::min<uint64_t>(buffer.size(), output_left_);
  bytes_->ReadAt(input_offset_, buffer.first(count));
  input_offset_ += count;
  if (earns_) budget_->Earn(count);
  return count;
}

size_t MemberStream::Inflate(std::span<char> buffer) {
  z_stream& stream = inflater_->stream;
  // Once the member has yielded its size, one byte more may only be asked for, to meet the end.
  char probe;
  const std::span<char> out =
      output_left_ > 0 ? buffer.first(std::min({buffer.size(), output_left_, kOutputStep}))
                       : std::span<char>(&probe, 1);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const uint64_t consumed = stream.total_in;
  while (!ended_ && stream.avail_out == out.size()) {
    if (stream.avail_in == 0 && input_left_ > 0) {
      const size_t count = std::min<uint64_t>(input_left_, kInputWindowSize);
      bytes_->ReadAt(input_offset_, {inflater_->window.get(), count});
      input_offset_ += count;
      input_left_ -= count;
      stream.next_in = reinterpret_cast<Bytef*>(inflater_->window.get());
      stream.avail_in = static_cast<uInt>(count);
    }
    switch (inflate(&stream, Z_NO_FLUSH)) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        ended_ = true;
        break;
      case Z_BUF_ERROR:  // Only for want of input, since there is room for output.
        Refuse("its compressed data ends early");
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        Refuse("its compressed data is damaged");
    }
  }
  if (earns_) budget_->Earn(stream.total_in - consumed);
  const size_t count = out.size() - stream.avail_out;
  if (output_left_ == 0 && count > 0) Refuse("larger than its directory entry says");
  // Judged on the compressed bytes consumed, which a lying compressed size cannot raise.
  const uint64_t yielded = size_ - output_left_ + count;
  if (yielded > kFreeSize && yielded > stream.total_in * kMaxRatio) Refuse(kInflatesTooMuch);
  return count;
}

bool MemberStream::ended_at_compressed_size() const {
  return inflater_ != nullptr && ended_ && inflater_->stream.avail_in == 0 && input_left_ == 0;
}

void MemberStream::Finish() const {
  if (output_left_ != 0) Refuse("smaller than its directory entry says");
  if (inflater_ != nullptr && (inflater_->stream.avail_in != 0 || input_left_ != 0)) {
    Refuse("damaged: bytes follow its compressed data");
  }
  if (crc_ != expected_crc_) Refuse("its checksum is wrong");
}

}  // namespace amdel8::host
