// The end records stage: finds the one end record, and the place of the directory that it and any
// zip64 end record give.

#include <limits>
#include <vector>

#include "host/zip/cursor.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr Damage kNotZip = {Refusal::kEndRecord, "not a zip file, or one cut short"};

std::string Entries(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// A zip64 field replaces its classic one where that holds the placeholder, and must agree with it
// elsewhere.
template <typename Classic>
uint64_t Agreed(Classic classic, uint64_t zip64) {
  constexpr Classic kPlaceholder = std::numeric_limits<Classic>::max();
  if (classic != kPlaceholder && classic != zip64)
    Refuse(Refusal::kZip64EndRecord, "its two end records disagree");
  return zip64;
}

uint32_t ReadSignature(const ZipBytes& bytes, uint64_t offset) {
  char signature[4];
  bytes.ReadAt(offset, signature);
  return Cursor(signature, kNotZip).Read32();
}

// Where the comment of an end record that starts at `at` of `bytes` ends, relative to `bytes`, if
// one starts there.
std::optional<size_t> CommentEnd(std::span<const char> bytes, size_t at) {
  Cursor record(bytes.subspan(at, kEndSize), kNotZip);
  if (record.Read32() != kEndSignature) return std::nullopt;
  record.Take(16);  // The disks, the counts, the directory's size and offset.
  return at + kEndSize + record.Read16();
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
    const std::optional<size_t> comment_end = CommentEnd(region, at);
    if (comment_end && start + *comment_end >= padding && start + *comment_end <= bytes.size()) {
      return true;
    }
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
    const std::optional<size_t> end = CommentEnd(tail, at);
    if (!end) continue;
    if (*end < padding || *end > tail_size) {
      followed |= *end < padding;
      others.push_back(tail_offset + at);
      continue;
    }
    if (found) Refuse(Refusal::kEndRecord, std::string("it has two end records") + kTwoWays);
    found = at;
    comment_end = *end;
  }
  if (!found) {
    if (followed) Refuse(Refusal::kEndRecord, "bytes follow its end record");
    // NUL bytes past the tail, so many that no reader looks for the record before them.
    const uint64_t padding_start = PaddingStart(bytes, tail_offset + padding);
    if (padding_start < bytes.size() && EndRecordBefore(bytes, padding_start)) {
      Refuse(Refusal::kEndRecord, "more NUL bytes follow its end record than readers look through");
    }
    Refuse(kNotZip);
  }
  // Readers that take the last signature in the file would find a record or directory there.
  if (HoldsSignature(std::string_view(tail.data(), tail_size).substr(*found + kEndSize))) {
    Refuse(Refusal::kEndRecord,
           std::string("its comment holds a signature of the format") + kTwoWays);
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
    Refuse(Refusal::kZip64EndRecord,
           "its end record leaves the place of its directory to a zip64 end record that it lacks");
  }
  // Bytes left between the directory and the end records, where the directory starts as they say.
  if (place.offset < place.end && place.size > 0 && place.size < place.end - place.offset &&
      ReadSignature(bytes, place.offset) == kDirectoryEntrySignature) {
    Refuse(Refusal::kDirectory,
           "its directory does not end where its end record starts: the bytes after it belong to "
           "no part");
  }
  // Bytes put before a zip file, as a self-extracting program is, move every part but leave the
  // offsets as they were. The directory then lies later than its end record says, by as much.
  if (place.size <= place.end && place.offset < place.end - place.size &&
      (place.size == 0 ||
       ReadSignature(bytes, place.end - place.size) == kDirectoryEntrySignature)) {
    if (bytes.size() < 4 || ReadSignature(bytes, 0) != kLocalHeaderSignature) Refuse(kPrefix);
    Refuse(Refusal::kSpan, "bytes before its directory belong to no member");
  }
  Refuse(Refusal::kDirectory, "its directory does not end where its end record starts");
}

// The fields of the end record that are read.
struct EndRecord {
  uint16_t disk;
  uint16_t directory_disk;
  uint16_t disk_entry_count;
  uint16_t entry_count;
  uint32_t size;
  uint32_t offset;
};

EndRecord ReadEndRecord(const ZipBytes& bytes, uint64_t offset) {
  char record_bytes[kEndSize];
  bytes.ReadAt(offset, record_bytes);
  Cursor record(record_bytes, kNotZip);
  record.Read32();
  return {.disk = record.Read16(),
          .directory_disk = record.Read16(),
          .disk_entry_count = record.Read16(),
          .entry_count = record.Read16(),
          .size = record.Read32(),
          .offset = record.Read32()};
}

// The place of the directory as a zip64 end record gives it, and whether the directory lies on one
// disk.
struct Zip64Place {
  DirectoryPlace place;
  bool one_disk;
};

// Reads the zip64 end record, if its locator stands right before the end record at `end_offset`.
std::optional<Zip64Place> ReadZip64EndRecord(const ZipBytes& bytes, uint64_t end_offset,
                                             const EndRecord& end) {
  if (end_offset < kZip64LocatorSize) return std::nullopt;
  const uint64_t locator_offset = end_offset - kZip64LocatorSize;
  char locator_bytes[kZip64LocatorSize];
  bytes.ReadAt(locator_offset, locator_bytes);
  Cursor locator(locator_bytes, kNotZip);
  if (locator.Read32() != kZip64LocatorSignature) return std::nullopt;
  const uint32_t record_disk = locator.Read32();
  const uint64_t record_offset = locator.Read64();
  const uint32_t disk_count = locator.Read32();
  constexpr Damage kNotRightBefore = {Refusal::kZip64EndRecord,
                                      "its zip64 end record does not lie right before its locator"};
  constexpr Damage kExtensibleData = {
      Refusal::kZip64EndRecord, "its zip64 end record holds extensible data, which is not read"};
  if (locator_offset < kZip64EndSize || record_offset > locator_offset - kZip64EndSize) {
    Refuse(kNotRightBefore);
  }
  char record_bytes[kZip64EndSize];
  bytes.ReadAt(record_offset, record_bytes);
  Cursor record(record_bytes, kNotRightBefore);
  const bool has_signature = record.Read32() == kZip64EndSignature;
  const uint64_t size_field = record.Read64();
  if (const uint64_t gap = locator_offset - kZip64EndSize - record_offset; gap > 0) {
    // Some readers look for the record where the locator says, others right before it. A record
    // that runs up to the locator, longer than its fixed part, holds the gap as extensible data.
    const bool extensible =
        has_signature && size_field > kZip64EndSizeField && size_field - kZip64EndSizeField == gap;
    Refuse(extensible ? kExtensibleData : kNotRightBefore);
  }
  if (!has_signature) Refuse(Refusal::kZip64EndRecord, "its zip64 end record is damaged");
  if (size_field != kZip64EndSizeField) Refuse(kExtensibleData);
  record.Take(4);  // The versions.
  const uint32_t disk = record.Read32();
  const uint32_t directory_disk = record.Read32();
  const uint64_t disk_entry_count = record.Read64();
  const DirectoryPlace place = {.entry_count = Agreed(end.entry_count, record.Read64()),
                                .size = Agreed(end.size, record.Read64()),
                                .offset = Agreed(end.offset, record.Read64()),
                                .end = record_offset};
  const bool one_disk = Agreed(end.disk, disk) == 0 &&
                        Agreed(end.directory_disk, directory_disk) == 0 && record_disk == 0 &&
                        disk_count <= 1 &&
                        Agreed(end.disk_entry_count, disk_entry_count) == place.entry_count;
  return Zip64Place{place, one_disk};
}

// Where the record is followed by padding, or leaves its fields to zip64 end records, a reader
// that cannot take it looks further back, and takes the last record that seems sound.
void RefuseOthersTakenLookingBack(const ZipBytes& bytes, const FoundEndRecord& found) {
  if (TakenByAReaderThatLooksBack(bytes, found.offset)) return;
  for (const uint64_t other : found.others) {
    if (TakenByAReaderThatLooksBack(bytes, other)) {
      Refuse(Refusal::kEndRecord,
             "a reader that looks back past its end record finds another" + std::string(kTwoWays));
    }
  }
}

// The place of the directory that the end records give.
DirectoryPlace PlaceDirectory(const ZipBytes& bytes) {
  const FoundEndRecord found = FindEndRecord(bytes);
  const EndRecord end = ReadEndRecord(bytes, found.offset);
  const std::optional<Zip64Place> zip64 = ReadZip64EndRecord(bytes, found.offset, end);
  const DirectoryPlace place =
      zip64 ? zip64->place : DirectoryPlace{end.entry_count, end.size, end.offset, found.offset};
  const bool one_disk =
      zip64 ? zip64->one_disk
            : end.disk == 0 && end.directory_disk == 0 && end.disk_entry_count == end.entry_count;
  if (!one_disk) Refuse(kSeveralDisks);
  if (found.padded || zip64) RefuseOthersTakenLookingBack(bytes, found);
  if (place.offset > place.end || place.size != place.end - place.offset) {
    RefuseDirectoryPlace(bytes, place, zip64.has_value());
  }
  // Both before anything is allocated for the entries, or read of them.
  if (place.entry_count > place.size / kDirectoryEntrySize) {
    Refuse(Refusal::kDirectory, "its directory is too small for " + Entries(place.entry_count));
  }
  if (place.size > 0 && (place.size - 1) / kMaxDirectoryEntrySize >= place.entry_count) {
    Refuse(Refusal::kDirectory, "its directory is too large for " + Entries(place.entry_count));
  }
  return place;
}

}  // namespace

void ReadEndRecords(ZipContents& zip) { zip.place = PlaceDirectory(zip.bytes); }

}  // namespace amdel8::host
