// A zip file from a stranger, read strictly. Whatever could be read in two ways, or would let one
// byte count for two members, is refused before any member is read.
//
// Checked when the file is opened, before anything is allocated for what is checked:
//  - There is one end record: the one in the last 65,557 bytes whose comment reaches exactly to the
//    end of the file. Any second record there that would pass that test makes the file ambiguous.
//  - A zip64 end record, where its locator stands before the end record, agrees with the end record
//    in every field that is not a placeholder (0xFFFF, 0xFFFFFFFF), and ends at the locator.
//  - The directory ends where the end records start, and holds exactly its entries, of 46 bytes at
//    least each, on one disk.
//  - No name holds NUL, and no two entries share a name. Both are found by sorting.
//  - Each member's span, from its local header through its data and any data descriptor, lies
//    before the next member's local header, or before the directory for the last one.
//  - Each local header agrees with its entry: name, method and flags, and, unless a data
//    descriptor is flagged, checksum and sizes. A data descriptor agrees with the entry too.
//
// Checked when a member is opened: it is stored or deflated, not encrypted, and its size is at
// most 100 KiB or 100 times its compressed size. While it is read, it yields exactly its size, and
// its checksum is compared at its end.

#ifndef HOST_ZIP_FILE_H_
#define HOST_ZIP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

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
  // `PackageError` if the file cannot be read, or has become shorter.
  void ReadAt(uint64_t offset, std::span<char> buffer) const;

 private:
  ZipBytes(int descriptor, std::unique_ptr<char[]> memory, uint64_t size);

  int descriptor_;
  std::unique_ptr<char[]> memory_;
  uint64_t size_;
};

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

// A member being read. It must not outlive its zip file.
class MemberStream {
 public:
  MemberStream(MemberStream&&) noexcept;
  MemberStream& operator=(MemberStream&&) noexcept;
  ~MemberStream();

  // Reads at least one byte into a non-empty `buffer`, or returns 0 at the member's end. Throws
  // `PackageError`: for a wrong checksum or size only at the end, after delivering every byte.
  size_t ReadSome(std::span<char> buffer);

 private:
  friend class ZipFile;
  struct Inflater;

  MemberStream(const ZipBytes& bytes, const ZipEntry& entry);
  size_t ReadStored(std::span<char> buffer);
  size_t Inflate(std::span<char> buffer);
  void Finish() const;

  const ZipBytes* bytes_;
  uint64_t input_offset_;  // Of the next compressed byte.
  uint64_t input_left_;
  uint64_t output_left_;  // What the member has yet to yield.
  uint32_t expected_crc_;
  uint32_t crc_ = 0;
  bool ended_ = false;
  std::unique_ptr<Inflater> inflater_;  // Null for a stored member.
};

class ZipFile {
 public:
  // Reads the directory and every local header. Throws `PackageError`.
  explicit ZipFile(ZipBytes bytes);
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  // In the order of the directory.
  std::span<const ZipEntry> entries() const { return entries_; }

  // Throws `PackageError` for a member that is encrypted, compressed in another way than deflate,
  // or that would inflate out of proportion.
  MemberStream Open(size_t index) const;

 private:
  // Reads the directory, which lies at `directory_offset_` and whose entry count fits its size.
  void ReadDirectory(uint64_t size, uint64_t entry_count);
  void CheckNames() const;
  void CheckSpans();
  // Returns the size of the local header, extra field included.
  uint64_t CheckLocalHeader(ZipEntry& entry, uint64_t room, std::vector<char>& scratch) const;
  void CheckDataDescriptor(const ZipEntry& entry, uint64_t room, std::vector<char>& scratch) const;

  ZipBytes bytes_;
  uint64_t directory_offset_ = 0;
  std::unique_ptr<char[]> directory_;  // The entries' names point into it.
  std::vector<ZipEntry> entries_;
};

}  // namespace amdel8::host

#endif  // HOST_ZIP_FILE_H_
