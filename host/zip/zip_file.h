// A zip file from a stranger, read strictly. Every byte of it belongs to exactly one part: the
// members lie end to end from byte 0, each its local header, data and any data descriptor, then
// comes the directory, then the end records. Each local header tells a reader that follows the
// stream nothing that its directory entry does not, and such a reader ends each member where this
// one does. An entry is read only in the forms that writers write and every extractor reads alike,
// so a reader that follows the directory, one that follows the stream and one that extracts to disk
// see the same members under the same names and kinds. Any other form is refused before any member
// is read.
//
// Each rule is checked by one stage of the reader, a file of this folder, named in brackets, and
// declared in `stages.h`; the format's numbers are in `format.h`.
//
// Checked when the file is opened, each before anything is allocated for what it checks:
//  - (end_records.cc) There is one end record: the one in the last 65,557 bytes whose comment
//    reaches to the end of the file, or to NUL bytes alone that pad it, fewer than readers look
//    through. Any second record there that would pass that test makes the file ambiguous, and so
//    does a comment that holds any of the format's signatures; other bytes after the comment belong
//    to no part. Where the record is padded, or leaves its fields to zip64 end
//    records, and a reader that looks back past a record it cannot take (Java's) would not take it,
//    no earlier record there may seem sound to that reader: none whose fields lead to a directory
//    entry and a local header.
//  - (end_records.cc) A zip64 end record, where its locator stands before the end record, lies
//    right before the locator, holds no extensible data, and agrees with the end record in every
//    field that is not a placeholder (0xFFFF, 0xFFFFFFFF).
//  - (end_records.cc, directory.cc) The directory ends where the end records start. Its size lies
//    between 46 bytes and 196,651 bytes (the largest entry) for each of its entries, on one disk.
//    It is read through a window, entry by entry, so that what is held grows with the entries that
//    pass, and comments are skipped unread.
//  - (directory.cc) Flags are those that writers set: encryption, deflate's level, a data
//    descriptor and UTF-8 names.
//  - (names.cc) Every name, raw or by a Unicode Path field, is one that every extractor writes as
//  it
//    stands: of plain segments, each neither empty, `.` nor `..`, without a control byte, `\` or
//    `:`, and ending in `/` for a folder, but for a leading `./`, which every extractor drops, and
//    the entry `./` alone. No two names are one with their ASCII letters in one case, found by
//    sorting, and no member is also the folder of another.
//  - (directory.cc) A member's kind is the one that every extractor makes of it: by its name, where
//    its external attributes are 0, or else by attributes in a form that writers write under the
//    host that "version made by" names: MS-DOS (0, 10, 14), read-only and archive, and the folder's
//    bit on a folder's name; Unix (3, 19), a mode of permissions alone, a file's or a pipe's, which
//    every extractor writes as a file, a link's, or a folder's on a folder's name, beside those
//    MS-DOS bits and 7-Zip's mark of a Unix mode. Any other form, or a field of attributes (0x6c78)
//    in the directory that repeats other values than the entry's, makes a kind that extractors may
//    make in different ways: `EntryKind::kDisputed`. A folder holds no data, and a member that
//    holds others is a folder to every extractor.
//  - (extra_fields.cc) Every extra field, in the directory and in local headers, is made of whole
//    fields that fill it, with at most one zip64 field, one Unicode Path field, one field of
//    attributes and one AES field; a local one may end in fewer than 4 NUL bytes, where writers
//    align the data after it. A zip64 field holds, in this order, the size, the compressed size,
//    the local header's offset and the disk, each only where its classic field holds the
//    placeholder. A Unicode Path field's name, up to its first NUL, names a folder exactly where
//    the raw name does.
//  - (directory.cc, stream_ends.cc) A member of size 0 has checksum 0, and holds no more than its
//    method needs to say so: stored, nothing; encrypted, traditional encryption's header or AES's
//    salt, verifier and MAC; deflated, a stream that inflates to nothing and ends at its compressed
//    size; of another method, nothing where it is a folder.
//  - (spans.cc) The first local header is at byte 0, or at byte 4 after the marker of a split zip
//    file joined again, which every offset counts; each member's span ends exactly where the next
//    one's local header starts, or the directory for the last one.
//  - (spans.cc) Each local header agrees with its entry in name, method, every flag that changes
//    how the member is read, and a version needed past 4.6: deflate's level may differ, and a data
//    descriptor may be announced by the local header alone. A field of attributes in it makes the
//    same kind as the entry, and not a disputed one. Without a data descriptor its checksum and
//    sizes are the entry's; with one, each of them is 0 or the entry's, and the descriptor, with
//    its signature, and sizes of 8 bytes exactly where the local header has a zip64 field, fills
//    the room to the next part and agrees with the entry. One that lacks its signature gives sizes
//    of 4 bytes, after deflated data, and a checksum that is not the signature.
//  - (stream_ends.cc) Where a reader that follows the stream could end a member elsewhere, it ends
//    where its entry says. A stored member with a descriptor holds none that a reader scanning for
//    one would stop at and take, by its checksum or size, for the true one, nor one that a
//    signature of another part follows within its data; its checksum is right unless it is
//    encrypted. A deflated member that has a descriptor, is empty, or whose data or descriptor
//    holds a signature of the format (`PK` and 01 02, 03 04, 05 06, 06 06, 06 07 or 07 08), is
//    inflated for the purpose, its output passed over and spent from the document's budget for
//    following, and its deflate stream ends exactly at its compressed size. A member of another
//    method, or deflated and encrypted, holds no signature in its data or descriptor, and one of
//    another method that is not encrypted has no descriptor.
//
// (zip_file.cc) Checked for each member that the package reads or chooses, by `CheckReadAlike`:
// every extractor makes a file of it, and it needs version 4.6 at most, unless it is encrypted and
// so never read.
//
// (member_stream.cc) Checked when a member is opened: it is stored or deflated, not encrypted, its
// compressed size is 0 only where its size is, a stored one's two sizes are equal, and its entry
// claims at most `kMemberFreeSize` (100 KiB) or `kMaxMemberRatio` (100) times its compressed size.
// While it is read, once it has yielded `kMemberFreeSize`, it has yielded at most `kMaxMemberRatio`
// times the compressed bytes consumed; it yields exactly its size, its deflate stream ends exactly
// at its compressed size, and its checksum is compared at its end. What it yields is spent from the
// document's budget for inflation.

#ifndef HOST_ZIP_ZIP_FILE_H_
#define HOST_ZIP_ZIP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/document_budget.h"

namespace amdel8::host {

// The bytes of a zip file: a regular file, read through `pread`, or a block of memory.
class ZipBytes {
 public:
  // Takes over `descriptor`.
  static ZipBytes OfFile(int descriptor, uint64_t size);
  static ZipBytes OfMemory(std::unique_ptr<char[]> bytes, uint64_t size);

  ZipBytes(ZipBytes&& other) noexcept;
  ZipBytes& operator=(ZipBytes&&) = delete;
  ~ZipBytes();

  uint64_t size() const { return size_; }

  // Fills `buffer` with the bytes from `offset` on, which must lie within `size()`. Throws
  // `DocumentError` if the file cannot be read, or has become shorter.
  void ReadAt(uint64_t offset, std::span<char> buffer) const;

 private:
  ZipBytes(int descriptor, std::unique_ptr<char[]> memory, uint64_t size);

  int descriptor_;
  std::unique_ptr<char[]> memory_;
  uint64_t size_;
};

// Whether a zip file is the document's own file, whose reads earn what its members may inflate to,
// or one inside it.
enum class ZipLevel { kDocument, kInner };

// A member as its directory entry and local header, which agree, describe it.
struct ZipEntry {
  std::string_view name;  // Raw bytes, without NUL.
  uint64_t header_offset;
  uint64_t data_offset;
  uint64_t compressed_size;
  uint64_t size;
  uint32_t crc;
  uint16_t method;
  uint16_t flags;
};
static_assert(sizeof(ZipEntry) == 56);  // As the README counts an entry.

// A member being read. It must not outlive its zip file.
class MemberStream {
 public:
  MemberStream(MemberStream&&) noexcept;
  MemberStream& operator=(MemberStream&&) noexcept;
  ~MemberStream();

  // Reads at least one byte into a non-empty `buffer`, or returns 0 at the member's end. Throws
  // `PackageError`: for a wrong checksum or size, or bytes after the deflate stream, only at the
  // end, after delivering every byte. Throws `DocumentError` where the document cannot go on.
  size_t ReadSome(std::span<char> buffer);

 private:
  friend class ZipFile;
  struct State;

  explicit MemberStream(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// A name that a Unicode Path field, in the directory or in a local header, gives the member at
// `entry` in place of its raw name. Readers differ on when they honour such a field, so any of them
// may.
struct OtherName {
  size_t entry;
  std::string_view name;
};

// `name` as extraction writes it, which the reader refuses to be anything but the name itself
// less a leading `./`.
std::string_view ExtractedName(std::string_view name);

// Whether extraction makes a folder of a member of this name.
bool IsFolderName(std::string_view name);

// What every extractor makes of a member; or, for `kDisputed`, what extractors make in different
// ways, or what its entry's form is not known to make alike.
enum class EntryKind : uint8_t { kFile, kFolder, kLink, kDisputed };

// What opening has found in a zip file, which only the reader's own stages see.
struct ZipContents;

class ZipFile {
 public:
  // Reads the directory and every local header, and follows the streams that need it. Throws
  // `PackageError`, or `DocumentError` where the file cannot be read or following passes what the
  // document's budget allows. `budget` must outlive the zip file.
  ZipFile(ZipBytes bytes, DocumentBudget& budget, ZipLevel level);
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;
  ~ZipFile();

  // In the order of the directory.
  std::span<const ZipEntry> entries() const;
  // Only those that differ from the raw name, in the order of the entries.
  std::span<const OtherName> other_names() const;
  // By its name and its external attributes, under the host that its entry names.
  EntryKind KindOf(size_t index) const;
  // Throws `PackageError` unless every extractor writes the member at `index` as a file: a
  // symbolic link, a kind that not every extractor makes a file of, and, unless it is encrypted
  // and so never read, a member that needs a version of the format past 4.6, which some skip.
  void CheckReadAlike(size_t index) const;

  // Throws `PackageError` for a member that is encrypted, compressed in another way than deflate,
  // or that would inflate out of proportion.
  MemberStream Open(size_t index) const;

 private:
  std::unique_ptr<const ZipContents> contents_;
};

}  // namespace amdel8::host

#endif  // HOST_ZIP_ZIP_FILE_H_
