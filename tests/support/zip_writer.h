// Zip files written byte by byte: sound ones, as a writer lays them out, and forged ones, from
// fields that tests set at will.

#ifndef TESTS_SUPPORT_ZIP_WRITER_H_
#define TESTS_SUPPORT_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/document_builder.h"

namespace amdel8::test {

enum class Compression { kStored, kDeflated };

// Little-endian fields.
std::string Le16(uint64_t value);
std::string Le32(uint64_t value);
std::string Le64(uint64_t value);

uint32_t Crc32(std::string_view bytes);
std::string Deflated(std::string_view bytes);

// One member, as both of its headers describe it. Sizes at 0xFFFFFFFF need zip64 fields in the
// extra fields, which are left to the test.
struct ZipMember {
  std::string name;
  std::string data;  // As it lies in the file.
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  std::string local_extra;
  std::string directory_extra;
  uint32_t offset = 0;               // Of the local header, as the directory gives it.
  uint32_t external_attributes = 0;  // A Unix mode in the upper half.
  uint8_t host = 3;                  // Which "version made by" names, as Unix.
  uint8_t version_needed = 20;       // In tenths, in both headers.
};

// A member stored or deflated. One that does not open is flagged as encrypted.
ZipMember MemberOf(const Member& member, Compression compression = Compression::kStored);
// `member`, deflated, with `tail` after its deflate stream and within its compressed size.
ZipMember DeflatedWithTail(const Member& member, std::string_view tail);

std::string LocalHeader(const ZipMember& member);
std::string DirectoryEntry(const ZipMember& member);
std::string EndRecord(uint64_t entry_count, uint64_t directory_size, uint64_t directory_offset,
                      std::string_view comment = "");

// How a writer lays out a zip file: plainly, with zip64 fields wherever they can stand, or with a
// data descriptor after each member, as one does that streams. A descriptor may start with its
// signature or not, and give its sizes in 4 bytes or, after a local zip64 field, in 8.
enum class ZipForm {
  kPlain,
  kZip64,
  kDataDescriptors,  // Signed, with sizes in 4 bytes, as most writers stream them.
  kUnsignedDataDescriptors,
  kWideDataDescriptors,
  kUnsignedWideDataDescriptors,
};
// Those that every reader that follows the stream reads alike: some take sizes of 8 bytes only
// after a signature.
inline constexpr ZipForm kDataDescriptorForms[] = {
    ZipForm::kDataDescriptors, ZipForm::kUnsignedDataDescriptors, ZipForm::kWideDataDescriptors};

// A zip file of these members, one after another, each with its local header and data, then the
// directory and the end records. It sets each member's offset.
std::string ZipOfMembers(std::vector<ZipMember> members, ZipForm form = ZipForm::kPlain);
std::string ZipOf(const Document& document, Compression compression = Compression::kStored,
                  ZipForm form = ZipForm::kPlain);

// A zip64 end record and its locator, which stand between a directory and the end record.
std::string Zip64EndRecords(uint64_t entry_count, uint64_t directory_size,
                            uint64_t directory_offset);
// The end record that leaves every field to a zip64 end record.
std::string PlaceholderEndRecord();

// A Unicode Path field that names a member `raw_name` as `name`. The field holds the checksum of
// the raw name, and readers honour the version 1 alone, or some others as well.
std::string UnicodePathField(std::string_view raw_name, std::string_view name, uint8_t version = 1);

}  // namespace amdel8::test

#endif  // TESTS_SUPPORT_ZIP_WRITER_H_
