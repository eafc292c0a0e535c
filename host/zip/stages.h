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
#include "host/zip/cursor.h"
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

// How a member's directory entry describes it to extractors, for those that are not plain: whose
// kind differs from the one that its name gives, or that need a version that some extractors skip.
struct EntryForm {
  EntryKind kind;
  uint8_t host;  // That "version made by" names.
  uint8_t version_needed;
  bool repeated_otherwise;  // By a field of attributes in the directory.
  uint32_t attributes;      // External.
};
static_assert(sizeof(std::pair<size_t, EntryForm>) == 16);
// Told after what a member is: that not every extractor makes the kind wanted of it, by the
// attributes that its entry gives.
std::string NotMadeAlike(const EntryForm& form, EntryKind wanted);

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
  // Those that are not plain, in their order.
  std::vector<std::pair<size_t, EntryForm>> forms;
  std::vector<size_t> followed;  // The deflated members to follow as a reader of the stream does.
};

using Stage = void (*)(ZipContents& zip);

// What every stage may say.
constexpr Damage kPrefix = {Refusal::kSpan, "it starts with bytes that belong to no member"};
constexpr Damage kSeveralDisks = {Refusal::kDirectory, "it spans several disks, which is not read"};

[[noreturn]] inline void Refuse(Refusal refusal, const std::string& cause) {
  throw PackageError(refusal, cause);
}

inline std::string_view AsText(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

inline uint32_t Crc32(uint32_t crc, std::span<const char> bytes) {
  return static_cast<uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The cause of a refusal of a member of size 0 that holds more than its method needs to say so, or
// the checksum of data: an extractor that inflates whatever the size says writes what it holds.
inline std::string EmptyButHoldsData(std::string_view name) {
  return Quoted(name) + " has size 0, but holds data or its checksum, which extractors may write";
}

inline bool IsEncrypted(const ZipEntry& entry) {
  return (entry.flags & kEncrypted) != 0 || entry.method == kAesEncrypted;
}

// Whether `bytes` hold the signature of any part of a zip file, which another reader could take
// for that part.
inline bool HoldsSignature(std::string_view bytes) {
  for (size_t at = bytes.find(kSignatureLead); at != std::string_view::npos;
       at = bytes.find(kSignatureLead, at + 1)) {
    const std::string_view kind = bytes.substr(at + kSignatureLead.size(), 2);
    if (std::find(std::begin(kSignatureKinds), std::end(kSignatureKinds), kind) !=
        std::end(kSignatureKinds)) {
      return true;
    }
  }
  return false;
}

// end_records.cc: finds the one end record, and the place of the directory that the end records
// give, which must end where they start.
void ReadEndRecords(ZipContents& zip);

// directory.cc: reads the directory that the end records place, entry by entry.
void ReadDirectory(ZipContents& zip);
// What every extractor makes of a member with these external attributes under this host, and a
// name that ends in `/` or not; or `kDisputed`, unless they are in a form that writers write, which
// every extractor reads alike.
EntryKind KindOfAttributes(uint8_t host, uint32_t attributes, bool folder_name);
// The form of the member at `index`, plain or not.
EntryForm FormOf(const ZipContents& zip, size_t index);

// extra_fields.cc: the fields of an extra field that are read, each of which may stand in it once.
struct ExtraFields {
  std::optional<std::span<const char>> zip64;
  std::optional<std::span<const char>> unicode_path;
  std::optional<std::span<const char>> attributes;
  std::optional<std::span<const char>> aes;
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
                           const Damage& damage);
// What a field of attributes repeats of its directory entry: a bitmap in bytes of 7 bits each,
// then "version made by", the internal and the external attributes, each where its bit is set.
struct RepeatedFields {
  std::optional<uint16_t> version_made_by;
  std::optional<uint32_t> attributes;
};
RepeatedFields ParseAttributesField(std::span<const char> field, const Damage& damage);
// What AES encryption adds to a member's data, as its field gives its strength, if it does.
std::optional<uint64_t> AesOverhead(std::optional<std::span<const char>> aes);
// The name that a Unicode Path field gives the member, where it differs from the raw name. Readers
// differ on which versions of the field they honour, and on whether its checksum of the raw name
// must be right, so neither counts. Extractors write the name up to its first NUL.
std::optional<std::string_view> UnicodePathName(std::optional<std::span<const char>> unicode_path,
                                                std::string_view name);

// names.cc: no two names are one as extraction writes them, and no member is another's folder.
void CheckNames(ZipContents& zip);
// Refuses a name that extractors could write in different ways, or not at all.
void CheckName(std::string_view name);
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
// Whether a deflated member must be followed: where a reader that follows the stream could end it
// elsewhere, or where it is empty, so that its stream must inflate to nothing. Refuses one that
// holds a signature of the format and cannot be.
bool MustFollow(const ZipEntry& entry, bool has_descriptor, bool holds_signature);

// member_stream.cc: the methods that writers use besides the two that are read, by name.
std::string MethodName(uint16_t method);

}  // namespace amdel8::host

#endif  // HOST_ZIP_STAGES_H_
