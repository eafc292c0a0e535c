/*
 * Builds zip files as strings, from single fields up to whole archives. `MemberOf` turns a test
 * document's member into a `ZipMember`, `LocalHeader` and `DirectoryEntry` write its fields
 * unchecked, and `ZipOfMembers` joins headers, data, directory and end records in the chosen form.
 * Since the header writers take each field as given, a test can change a `ZipMember` between these
 * steps and get headers that contradict the data.
 */
#include "tests/support/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace amdel8::test {
namespace {

constexpr uint16_t kEncrypted = 1;
constexpr uint16_t kHasDataDescriptor = 1 << 3;
constexpr uint16_t kDeflate = 8;

// The lowest byte comes first, so 0x0403 in 2 bytes gives 03 04. Higher bytes are dropped without
// notice: 65536 in 2 bytes gives 00 00.
std::string LittleEndian(uint64_t value, int bytes) {
  std::string field;
  for (int at = 0; at < bytes; ++at) field += static_cast<char>(value >> (8 * at));
  return field;
}

}  // namespace

std::string Le16(uint64_t value) { return LittleEndian(value, 2); }
std::string Le32(uint64_t value) { return LittleEndian(value, 4); }
std::string Le64(uint64_t value) { return LittleEndian(value, 8); }

uint32_t Crc32(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string Deflated(std::string_view bytes) {
  z_stream stream{};
  // Negative window bits give a raw deflate stream, without zlib's header and checksum, which is
  // what a zip member holds.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("cannot deflate");
  }
  // `deflateBound` leaves room for the worst case, so a single call with `Z_FINISH` can complete
  // the stream. The string is then cut to the length really written.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Comes before the check of the result, so that the stream's memory is freed even when this
  // throws.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("cannot deflate");
  return out;
}

ZipMember MemberOf(const Member& member, Compression compression) {
  const bool deflated = compression == Compression::kDeflated;
  ZipMember zip;
  zip.name = member.name;
  zip.data = deflated ? Deflated(member.bytes) : member.bytes;
  // Only the flag says that the member is encrypted; its data is written as usual.
  zip.flags = member.opens ? 0 : kEncrypted;
  zip.method = deflated ? kDeflate : 0;
  // The checksum and `size` describe the unpacked bytes, while `compressed_size` describes `data`.
  // For a stored member the two sizes are equal.
  zip.crc = Crc32(member.bytes);
  zip.compressed_size = static_cast<uint32_t>(zip.data.size());
  zip.size = static_cast<uint32_t>(member.bytes.size());
  return zip;
}

ZipMember DeflatedWithTail(const Member& member, std::string_view tail) {
  ZipMember zip = MemberOf(member, Compression::kDeflated);
  zip.data += tail;
  // The checksum and the unpacked size still describe the member without its tail. With a stream
  // of 20 bytes and a tail of 5, the headers promise 25 compressed bytes.
  zip.compressed_size = static_cast<uint32_t>(zip.data.size());
  return zip;
}

std::string LocalHeader(const ZipMember& member) {
  return Hex("50 4b 03 04") + Le16(member.version_needed) + Le16(member.flags) +
         Le16(member.method) + Le32(0) + Le32(member.crc) + Le32(member.compressed_size) +
         Le32(member.size) + Le16(member.name.size()) + Le16(member.local_extra.size()) +
         member.name + member.local_extra;
}

std::string DirectoryEntry(const ZipMember& member) {
  // The byte 14 and `host` together form the "version made by" field: 20, for version 2.0, then
  // the system.
  return Hex("50 4b 01 02 14") + std::string(1, static_cast<char>(member.host)) +
         Le16(member.version_needed) + Le16(member.flags) + Le16(member.method) + Le32(0) +
         Le32(member.crc) + Le32(member.compressed_size) + Le32(member.size) +
         Le16(member.name.size()) + Le16(member.directory_extra.size()) + Le16(0) + Le16(0) +
         Le16(0) + Le32(member.external_attributes) + Le32(member.offset) + member.name +
         member.directory_extra;
}

std::string EndRecord(uint64_t entry_count, uint64_t directory_size, uint64_t directory_offset,
                      std::string_view comment) {
  return Hex("50 4b 05 06 00 00 00 00") + Le16(entry_count) + Le16(entry_count) +
         Le32(directory_size) + Le32(directory_offset) + Le16(comment.size()) +
         std::string(comment);
}

std::string Zip64EndRecords(uint64_t entry_count, uint64_t directory_size,
                            uint64_t directory_offset) {
  // The record follows the directory at once, and the locator must point to it: a directory of 100
  // bytes at 500 puts it at 600.
  const uint64_t record_offset = directory_offset + directory_size;
  // The 44 counts what follows the length field within the record: 4 bytes of versions, 8 of disk
  // numbers and 32 for the four 8-byte values.
  return Hex("50 4b 06 06") + Le64(44) + Hex("2d 03 2d 00") + Le32(0) + Le32(0) +
         Le64(entry_count) + Le64(entry_count) + Le64(directory_size) + Le64(directory_offset) +
         Hex("50 4b 06 07") + Le32(0) + Le64(record_offset) + Le32(1);
}

std::string PlaceholderEndRecord() {
  return Hex("50 4b 05 06 00 00 00 00 ff ff ff ff ff ff ff ff ff ff ff ff 00 00");
}

std::string UnicodePathField(std::string_view raw_name, std::string_view name, uint8_t version) {
  // The 5 covers the version byte and the 4-byte checksum, so a name of 3 bytes gives a length of
  // 8.
  return Hex("75 70") + Le16(5 + name.size()) + std::string(1, static_cast<char>(version)) +
         Le32(Crc32(raw_name)) + std::string(name);
}

std::string ZipOfMembers(std::vector<ZipMember> members, ZipForm form) {
  constexpr uint32_t kPlaceholder = 0xFFFFFFFF;
  std::string zip;
  for (ZipMember& member : members) {
    member.offset = static_cast<uint32_t>(zip.size());
    // Changes to this copy reach the local header alone, so `member` keeps the true sizes for the
    // descriptor and the directory.
    ZipMember local = member;
    std::string descriptor;
    if (form == ZipForm::kZip64) {
      // Zip64 field 1 with 16 bytes, the unpacked size before the compressed one. It replaces any
      // `local_extra` the caller has set.
      local.local_extra = Hex("01 00 10 00") + Le64(member.size) + Le64(member.compressed_size);
      local.compressed_size = local.size = kPlaceholder;
    } else if (form != ZipForm::kPlain) {
      const bool wide =
          form == ZipForm::kWideDataDescriptors || form == ZipForm::kUnsignedWideDataDescriptors;
      const bool signed_ =
          form == ZipForm::kDataDescriptors || form == ZipForm::kWideDataDescriptors;
      // The flag goes into `member` too, so that the directory entry agrees with the local header.
      local.flags = member.flags |= kHasDataDescriptor;
      // The local header holds zeros, and the real values follow the data in the descriptor.
      local.crc = local.compressed_size = local.size = 0;
      if (wide) {
        local.compressed_size = local.size = kPlaceholder;
        local.local_extra = Hex("01 00 10 00") + Le64(0) + Le64(0);
      }
      const auto size = [wide](uint64_t value) { return wide ? Le64(value) : Le32(value); };
      descriptor = (signed_ ? Hex("50 4b 07 08") : "") + Le32(member.crc) +
                   size(member.compressed_size) + size(member.size);
    }
    zip += LocalHeader(local) + member.data + descriptor;
  }
  std::string directory;
  // A copy again, since the placeholders below must not replace the real values in `members`.
  for (ZipMember member : members) {
    if (form == ZipForm::kZip64) {
      // The directory's field also carries the offset, hence 24 bytes where the local one has 16.
      member.directory_extra = Hex("01 00 18 00") + Le64(member.size) +
                               Le64(member.compressed_size) + Le64(member.offset);
      member.compressed_size = member.size = member.offset = kPlaceholder;
    }
    directory += DirectoryEntry(member);
  }
  if (form != ZipForm::kZip64) {
    // `zip` holds just the members at this point, so its size is where the directory starts.
    return zip + directory + EndRecord(members.size(), directory.size(), zip.size());
  }
  return zip + directory + Zip64EndRecords(members.size(), directory.size(), zip.size()) +
         PlaceholderEndRecord();
}

std::string ZipOf(const Document& document, Compression compression, ZipForm form) {
  std::vector<ZipMember> members;
  for (const Member& member : document) members.push_back(MemberOf(member, compression));
  return ZipOfMembers(std::move(members), form);
}

}  // namespace amdel8::test
