// The zip reader's stages, for its own files alone. Opening a file runs them in turn over one
// record of what has been found so far, each a function of the same form that reads the record,
// checks its rules, and adds what it finds. Each section below stands for the file of this folder
// that defines it; `zip_file.h` states the rules.

#ifndef HOST_ZIP_STAGES_H_
#define HOST_ZIP_STAGES_H_

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/read_error.h"
#include "host/zip/format.h"
#include "host/zip/window.h"
#include "host/zip/zip_file.h"

namespace amdel8::host {

// Keeps names where they stay put, in blocks that grow with the names kept.
class NamePool {
 public:
  std::string_view Keep(std::string_view name);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// What a member's external attributes make of it.
struct AttributedKind {
  EntryKind kind;
  // Some extractors make a folder of it and others not: a Unix mode of another kind beside the
  // folder bit of MS-DOS.
  bool disputed = false;
  bool operator==(const AttributedKind&) const = default;
};

// Where the directory is, as the end records give it.
struct DirectoryPlace {
  uint64_t entry_count;
  uint64_t size;
  uint64_t offset;
  uint64_t end;  // Where the first end record starts.
};

// What opening a zip file has found in it. A `ZipFile` keeps it once every stage has passed.
struct ZipContents {
  ZipContents(ZipBytes file, DocumentBudget& document_budget, ZipLevel file_level)
      : bytes(std::move(file)), budget(&document_budget), level(file_level) {}

  ZipBytes bytes;
  DocumentBudget* budget;
  ZipLevel level;
  DirectoryPlace place{};
  NamePool names;  // The entries' names, and the other names, point into it.
  std::vector<ZipEntry> entries;
  std::vector<OtherName> other_names;
  size_t directory_other_names = 0;  // Those found in the directory, which come first.
  // Those not plain files, in their order.
  std::vector<std::pair<size_t, AttributedKind>> attributed_kinds;
  std::vector<size_t> followed;  // The deflated members to follow as a reader of the stream does.
};

using Stage = void (*)(ZipContents& zip);

// What every stage may say.
constexpr char kPrefix[] = "it starts with bytes that belong to no member";
constexpr char kSeveralDisks[] = "it spans several disks, which is not read";

[[noreturn]] inline void Refuse(const std::string& cause) { throw PackageError(cause); }

inline std::string_view AsText(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

inline uint32_t Crc32(uint32_t crc, std::span<const char> bytes) {
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The deflate streams of no data that writers make: a final block of fixed codes, its end alone, as
// zlib writes it, or a final stored block of no bytes, as Go's writer does.
inline bool IsEmptyDeflateStream(std::string_view data) {
  return data == std::string_view("\3\0", 2) || data == std::string_view("\1\0\0\xFF\xFF", 5);
}
constexpr bool MayBeEmptyDeflateStream(uint64_t size) { return size == 2 || size == 5; }

// The cause of a refusal of a member of size 0 that holds more than its method needs to say so, or
// the checksum of data: an extractor that inflates whatever the size says writes what it holds.
inline std::string EmptyButHoldsData(std::string_view name) {
  return Quoted(name) + " has size 0, but holds data or its checksum, which extractors may write";
}

inline bool IsEncrypted(const ZipEntry& entry) {
  return (entry.flags & (kEncrypted | kStronglyEncrypted)) != 0 || entry.method == kAesEncrypted;
}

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

// end_records.cc: finds the one end record, and the place of the directory that the end records
// give, which must end where they start.
void ReadEndRecords(ZipContents& zip);

// directory.cc: reads the directory that the end records place, entry by entry.
void ReadDirectory(ZipContents& zip);
// What external attributes make of a member of this name once extracted. Extractors read the Unix
// mode or MS-DOS's folder bit as the host that the version made by names, which costs a writer
// nothing to name falsely, so both count whatever the host; and some go by the name alone.
AttributedKind KindOfAttributeBits(uint32_t external_attributes, std::string_view name);
// What extraction makes of the member at `index`: by its name, or by its attributes.
EntryKind KindOf(const ZipContents& zip, size_t index);
AttributedKind KindOfAttributes(const ZipContents& zip, size_t index);

// extra_fields.cc: the fields of an extra field that are read, each of which may stand in it once.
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

// names.cc: no two names are one as extraction writes them, and no member is another's folder.
void CheckNames(ZipContents& zip);
// Keeps the name that a local header's Unicode Path field gives the member at `index`, where it
// differs from the raw name and from the name that the directory's field gives it.
void KeepOtherName(ZipContents& zip, size_t index,
                   std::optional<std::span<const char>> unicode_path);

// spans.cc: the members' spans, end to end, their local headers and data descriptors. Lists the
// deflated members to follow.
void CheckSpans(ZipContents& zip);

// stream_ends.cc: follows the listed members as a reader that follows the stream does.
void FollowStreams(ZipContents& zip);
// Passes over the member's data at the start of `file`, checking where a reader that follows the
// stream ends a stored one, and returns whether it holds a signature of the format.
bool PassData(const ZipEntry& entry, bool has_descriptor, Window& file);
// Whether a deflated member must be followed. Refuses one that holds a signature of the format
// and cannot be.
bool MustFollow(const ZipEntry& entry, bool has_descriptor, bool holds_signature);

// member_stream.cc: the methods that writers use besides the two that are read, by name.
std::string MethodName(uint16_t method);

}  // namespace amdel8::host

#endif  // HOST_ZIP_STAGES_H_
