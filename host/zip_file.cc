#include "host/zip_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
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
constexpr size_t kZip64EndLeadSize = 12;  // The signature and the size, which leaves them out.
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;

constexpr uint16_t kZip64ExtraField = 0x0001;
constexpr uint16_t kPlaceholder16 = 0xFFFF;
constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;

constexpr uint16_t kEncrypted = 1 << 0;
constexpr uint16_t kHasDataDescriptor = 1 << 3;
constexpr uint16_t kStronglyEncrypted = 1 << 6;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kAesEncrypted = 99;

// A member may inflate to this size, or to this many times its compressed size if that is more.
constexpr uint64_t kFreeSize = 100 << 10;
constexpr uint64_t kMaxRatio = 100;

constexpr size_t kInputWindowSize = 64 << 10;

constexpr char kNotZip[] = "not a zip file";
constexpr char kDamagedDirectory[] = "its directory is damaged";
constexpr char kDamagedLocalZip64[] = "the zip64 field of a local header is damaged";
constexpr char kOverlap[] = "members overlap: possibly a zip bomb";
constexpr char kSeveralDisks[] = "it spans several disks, which is not read";

[[noreturn]] void Refuse(const std::string& cause) { throw PackageError(cause); }

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted.append(name).push_back('"');
  return quoted;
}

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
  std::string_view TakeText(size_t count) {
    const std::span<const char> taken = Take(count);
    return {taken.data(), taken.size()};
  }

 private:
  std::span<const char> bytes_;
  const char* damage_;
};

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

// The one end record whose comment reaches exactly to the end of the file.
uint64_t FindEndRecord(const ZipBytes& bytes) {
  const size_t tail_size = std::min<uint64_t>(bytes.size(), kEndSize + kMaxCommentSize);
  if (tail_size < kEndSize) Refuse(kNotZip);
  std::vector<char> tail(tail_size);
  const uint64_t tail_offset = bytes.size() - tail_size;
  bytes.ReadAt(tail_offset, tail);

  std::optional<size_t> found;
  for (size_t at = 0; at + kEndSize <= tail_size; ++at) {
    Cursor record({&tail[at], kEndSize}, kNotZip);
    if (record.Read32() != kEndSignature) continue;
    record.Take(16);
    if (record.Read16() != tail_size - at - kEndSize) continue;
    if (found) Refuse("it has two end records, so it can be read in two ways");
    found = at;
  }
  if (!found) Refuse(kNotZip);
  return tail_offset + *found;
}

DirectoryPlace ReadEndRecords(const ZipBytes& bytes) {
  const uint64_t end_offset = FindEndRecord(bytes);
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
  bool one_disk = disk == 0 && directory_disk == 0 && disk_entry_count == entry_count;

  char locator_bytes[kZip64LocatorSize];
  if (end_offset >= kZip64LocatorSize) {
    bytes.ReadAt(end_offset - kZip64LocatorSize, locator_bytes);
    Cursor locator(locator_bytes, kNotZip);
    if (locator.Read32() == kZip64LocatorSignature) {
      constexpr char kDamaged[] = "its zip64 end record is damaged";
      const uint32_t record_disk = locator.Read32();
      const uint64_t record_offset = locator.Read64();
      const uint32_t disk_count = locator.Read32();
      const uint64_t locator_offset = end_offset - kZip64LocatorSize;
      if (record_offset > locator_offset || locator_offset - record_offset < kZip64EndSize) {
        Refuse(kDamaged);
      }
      char record_bytes[kZip64EndSize];
      bytes.ReadAt(record_offset, record_bytes);
      Cursor record(record_bytes, kDamaged);
      if (record.Read32() != kZip64EndSignature) Refuse(kDamaged);
      // The record ends at its locator, so that no bytes lie between them unaccounted for.
      if (record.Read64() != locator_offset - record_offset - kZip64EndLeadSize) Refuse(kDamaged);
      record.Take(4);  // The versions.
      const uint32_t zip64_disk = record.Read32();
      const uint32_t zip64_directory_disk = record.Read32();
      const uint64_t zip64_disk_entry_count = record.Read64();
      place = {.entry_count = Agreed(entry_count, record.Read64()),
               .size = Agreed(size, record.Read64()),
               .offset = Agreed(offset, record.Read64()),
               .end = record_offset};
      one_disk = Agreed(disk, zip64_disk) == 0 &&
                 Agreed(directory_disk, zip64_directory_disk) == 0 && record_disk == 0 &&
                 disk_count <= 1 &&
                 Agreed(disk_entry_count, zip64_disk_entry_count) == place.entry_count;
    }
  }
  if (!one_disk) Refuse(kSeveralDisks);
  if (place.offset > place.end || place.size != place.end - place.offset) {
    Refuse("its directory does not end where its end record starts");
  }
  if (place.entry_count > place.size / kDirectoryEntrySize) {
    Refuse("its directory is too small for " + std::to_string(place.entry_count) + " entries");
  }
  return place;
}

// The data of the one zip64 field in `extra`, if there is one.
std::optional<std::span<const char>> FindZip64Field(std::span<const char> extra,
                                                    const char* damage) {
  std::optional<std::span<const char>> found;
  Cursor fields(extra, damage);
  while (fields.left() > 0) {
    const uint16_t id = fields.Read16();
    const std::span<const char> data = fields.Take(fields.Read16());
    if (id != kZip64ExtraField) continue;
    if (found) Refuse(damage);
    found = data;
  }
  return found;
}

// Each data descriptor form: whether it has a signature, and whether its sizes take 8 bytes.
struct DescriptorForm {
  bool signed_;
  bool wide;
  size_t size() const { return (signed_ ? 4 : 0) + 4 + (wide ? 16 : 8); }
};

// The size of the data descriptor at the start of `bytes` that agrees with `entry`, or 0. Where
// several forms agree, the longest is taken, so that the span is never too short.
size_t MatchDataDescriptor(std::span<const char> bytes, const ZipEntry& entry) {
  constexpr DescriptorForm kForms[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const DescriptorForm form : kForms) {
    if (form.size() > bytes.size()) continue;
    Cursor descriptor(bytes, "");
    if (form.signed_ && descriptor.Read32() != kDataDescriptorSignature) continue;
    const uint32_t crc = descriptor.Read32();
    const uint64_t compressed_size = form.wide ? descriptor.Read64() : descriptor.Read32();
    const uint64_t size = form.wide ? descriptor.Read64() : descriptor.Read32();
    if (crc == entry.crc && compressed_size == entry.compressed_size && size == entry.size) {
      return form.size();
    }
  }
  return 0;
}

// Reads one entry of the directory, with its zip64 field where its sizes or place need one.
ZipEntry ReadDirectoryEntry(Cursor& directory) {
  if (directory.Read32() != kDirectoryEntrySignature) Refuse(kDamagedDirectory);
  directory.Take(4);  // The versions.
  ZipEntry entry{};
  entry.flags = directory.Read16();
  entry.method = directory.Read16();
  directory.Take(4);  // The time of the last change.
  entry.crc = directory.Read32();
  entry.compressed_size = directory.Read32();
  entry.size = directory.Read32();
  const uint16_t name_size = directory.Read16();
  const uint16_t extra_size = directory.Read16();
  const uint16_t comment_size = directory.Read16();
  uint32_t disk = directory.Read16();
  directory.Take(6);  // The attributes.
  entry.header_offset = directory.Read32();
  entry.name = directory.TakeText(name_size);
  const std::span<const char> extra = directory.Take(extra_size);
  directory.Take(comment_size);

  // The zip64 field holds, in this order, those values whose classic field is a placeholder.
  const bool wide_size = entry.size == kPlaceholder32;
  const bool wide_compressed_size = entry.compressed_size == kPlaceholder32;
  const bool wide_offset = entry.header_offset == kPlaceholder32;
  const bool wide_disk = disk == kPlaceholder16;
  const auto zip64 = wide_size || wide_compressed_size || wide_offset || wide_disk
                         ? FindZip64Field(extra, kDamagedDirectory)
                         : std::nullopt;
  if (zip64) {
    Cursor field(*zip64, kDamagedDirectory);
    if (wide_size) entry.size = field.Read64();
    if (wide_compressed_size) entry.compressed_size = field.Read64();
    if (wide_offset) entry.header_offset = field.Read64();
    if (wide_disk) disk = field.Read32();
  }
  if (disk != 0) Refuse(kSeveralDisks);
  return entry;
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
  if (!within) Refuse("a read would leave the file");
  if (memory_ != nullptr) {
    std::memcpy(buffer.data(), &memory_[offset], buffer.size());
    return;
  }
  while (!buffer.empty()) {
    const ssize_t count =
        pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw PackageError(std::generic_category().message(errno));
    if (count == 0) Refuse("the file became shorter while it was read");
    buffer = buffer.subspan(count);
    offset += count;
  }
}

ZipFile::ZipFile(ZipBytes bytes) : bytes_(std::move(bytes)) {
  const DirectoryPlace place = ReadEndRecords(bytes_);
  directory_offset_ = place.offset;
  ReadDirectory(place.size, place.entry_count);
  CheckNames();
  CheckSpans();
}

void ZipFile::ReadDirectory(uint64_t size, uint64_t entry_count) {
  directory_ = std::make_unique_for_overwrite<char[]>(size);
  bytes_.ReadAt(directory_offset_, {directory_.get(), size});
  entries_.reserve(entry_count);
  Cursor directory({directory_.get(), size}, kDamagedDirectory);
  for (uint64_t count = 0; count < entry_count; ++count) {
    entries_.push_back(ReadDirectoryEntry(directory));
  }
  if (directory.left() != 0) Refuse(kDamagedDirectory);
}

void ZipFile::CheckNames() const {
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const ZipEntry& entry : entries_) {
    if (entry.name.find('\0') != std::string_view::npos) {
      Refuse("the name of a member holds a NUL byte");
    }
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  const auto twin = std::adjacent_find(names.begin(), names.end());
  if (twin != names.end()) Refuse("two members are named " + Quoted(*twin));
}

// The members are visited in the order of their local headers, each bounded by the next: so no
// byte is read twice, and a local header is read only where it can take bytes of its own.
void ZipFile::CheckSpans() {
  std::vector<std::pair<uint64_t, size_t>> order;  // Offsets with their entries, sorted.
  order.reserve(entries_.size());
  for (size_t index = 0; index < entries_.size(); ++index) {
    order.emplace_back(entries_[index].header_offset, index);
  }
  std::sort(order.begin(), order.end());
  // So that each span is bounded by the next header or the directory, whichever comes first.
  if (!order.empty() && order.back().first >= directory_offset_) {
    Refuse("a member starts past the directory");
  }
  std::vector<char> scratch;
  for (size_t rank = 0; rank < order.size(); ++rank) {
    ZipEntry& entry = entries_[order[rank].second];
    const uint64_t limit = rank + 1 < order.size() ? order[rank + 1].first : directory_offset_;
    if (entry.header_offset >= limit) Refuse(kOverlap);
    const uint64_t room = limit - entry.header_offset;
    const uint64_t header_size = CheckLocalHeader(entry, room, scratch);
    if (entry.compressed_size > room - header_size) Refuse(kOverlap);
    if ((entry.flags & kHasDataDescriptor) != 0) {
      CheckDataDescriptor(entry, room - header_size - entry.compressed_size, scratch);
    }
  }
}

uint64_t ZipFile::CheckLocalHeader(ZipEntry& entry, uint64_t room,
                                   std::vector<char>& scratch) const {
  const auto disagrees = [&entry] {
    Refuse("the local header of " + Quoted(entry.name) + " disagrees with the directory");
  };
  const size_t fixed_size = kLocalHeaderSize + entry.name.size();
  if (fixed_size > room) Refuse(kOverlap);
  scratch.resize(fixed_size);
  bytes_.ReadAt(entry.header_offset, scratch);

  Cursor header(scratch, kOverlap);
  if (header.Read32() != kLocalHeaderSignature) disagrees();
  header.Take(2);  // The version needed.
  const uint16_t flags = header.Read16();
  const uint16_t method = header.Read16();
  header.Take(4);  // The time of the last change.
  const uint32_t crc = header.Read32();
  uint64_t compressed_size = header.Read32();
  uint64_t size = header.Read32();
  const uint16_t name_size = header.Read16();
  const uint16_t extra_size = header.Read16();
  if (flags != entry.flags || method != entry.method || name_size != entry.name.size() ||
      header.TakeText(name_size) != entry.name) {
    disagrees();
  }
  if (extra_size > room - fixed_size) Refuse(kOverlap);
  entry.data_offset = entry.header_offset + fixed_size + extra_size;
  if ((flags & kHasDataDescriptor) != 0) return fixed_size + extra_size;

  // A local zip64 field holds both sizes, whichever of them needs it.
  if (size == kPlaceholder32 || compressed_size == kPlaceholder32) {
    scratch.resize(extra_size);
    bytes_.ReadAt(entry.data_offset - extra_size, scratch);
    if (const auto zip64 = FindZip64Field(scratch, kDamagedLocalZip64)) {
      Cursor field(*zip64, kDamagedLocalZip64);
      size = field.Read64();
      compressed_size = field.Read64();
    }
  }
  if (crc != entry.crc || compressed_size != entry.compressed_size || size != entry.size) {
    disagrees();
  }
  return fixed_size + extra_size;
}

void ZipFile::CheckDataDescriptor(const ZipEntry& entry, uint64_t room,
                                  std::vector<char>& scratch) const {
  scratch.resize(std::min<uint64_t>(room, DescriptorForm{true, true}.size()));
  bytes_.ReadAt(entry.data_offset + entry.compressed_size, scratch);
  if (MatchDataDescriptor(scratch, entry) == 0) {
    Refuse("the data descriptor of " + Quoted(entry.name) + " disagrees with the directory");
  }
}

MemberStream ZipFile::Open(size_t index) const {
  const ZipEntry& entry = entries_[index];
  if ((entry.flags & (kEncrypted | kStronglyEncrypted)) != 0 || entry.method == kAesEncrypted) {
    Refuse("encrypted, which is not read");
  }
  if (entry.method != kStored && entry.method != kDeflated) {
    Refuse("compressed with " + MethodName(entry.method) + ", which is not read");
  }
  if (entry.compressed_size == 0 && entry.size != 0) {
    Refuse("damaged: " + std::to_string(entry.size) + " bytes without compressed data");
  }
  if (entry.method == kStored && entry.compressed_size != entry.size) {
    Refuse("damaged: stored, but its two sizes differ");
  }
  // Sound members yield exactly their size, so that this bounds what any member yields.
  const uint64_t allowed = std::max(kFreeSize, entry.compressed_size * kMaxRatio);
  if (entry.size > allowed && entry.compressed_size <= UINT64_MAX / kMaxRatio) {
    Refuse("inflates to more than " + std::to_string(kMaxRatio) +
           " times its compressed size: possibly a zip bomb");
  }
  return {bytes_, entry};
}

struct MemberStream::Inflater {
  Inflater() {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream); }

  z_stream stream{};
  std::unique_ptr<char[]> window = std::make_unique_for_overwrite<char[]>(kInputWindowSize);
};

MemberStream::MemberStream(const ZipBytes& bytes, const ZipEntry& entry)
    : bytes_(&bytes),
      input_offset_(entry.data_offset),
      input_left_(entry.compressed_size),
      output_left_(entry.size),
      expected_crc_(entry.crc),
      inflater_(entry.method == kDeflated ? std::make_unique<Inflater>() : nullptr) {}

MemberStream::MemberStream(MemberStream&&) noexcept = default;
MemberStream& MemberStream::operator=(MemberStream&&) noexcept = default;
MemberStream::~MemberStream() = default;

size_t MemberStream::ReadSome(std::span<char> buffer) {
  const size_t count = inflater_ != nullptr ? Inflate(buffer) : ReadStored(buffer);
  crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer.data()), count));
  output_left_ -= count;
  if (count == 0) Finish();
  return count;
}

size_t MemberStream::ReadStored(std::span<char> buffer) {
  const size_t count = std::min<uint64_t>(buffer.size(), output_left_);
  bytes_->ReadAt(input_offset_, buffer.first(count));
  input_offset_ += count;
  return count;
}

size_t MemberStream::Inflate(std::span<char> buffer) {
  z_stream& stream = inflater_->stream;
  // Once the member has yielded its size, one byte more may only be asked for, to meet the end.
  char probe;
  const std::span<char> out =
      output_left_ > 0 ? buffer.first(std::min({buffer.size(), output_left_, uint64_t{UINT32_MAX}}))
                       : std::span<char>(&probe, 1);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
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
  const size_t count = out.size() - stream.avail_out;
  if (output_left_ == 0 && count > 0) Refuse("larger than its directory entry says");
  return count;
}

void MemberStream::Finish() const {
  if (output_left_ != 0) Refuse("smaller than its directory entry says");
  if (crc_ != expected_crc_) Refuse("its checksum is wrong");
}

}  // namespace amdel8::host
