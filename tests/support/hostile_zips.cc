#include "tests/support/hostile_zips.h"

#include <cstdint>
#include <utility>

#include "tests/support/document_builder.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {
namespace {

using host::Refusal;

constexpr char kOverlap[] = "members overlap: possibly a zip bomb";
constexpr char kTwoEndRecords[] = "it has two end records, so it can be read in two ways";
constexpr char kLocalDisagrees[] = "the local header of \"a.iwa\" disagrees with the directory";
constexpr uint16_t kHasDataDescriptor = 1 << 3;

ZipMember StoredIwa(std::string name, std::string_view text) {
  return MemberOf(Iwa(std::move(name), {Storage(text)}));
}

// A member without data of its own: its local header and entry give the data that lies at
// `offset`, which is what the next header would give too.
ZipMember Alias(std::string name, const ZipMember& data, uint32_t offset) {
  ZipMember alias = data;
  alias.name = std::move(name);
  alias.data.clear();
  alias.offset = offset;
  return alias;
}

std::string Directory(const std::vector<ZipMember>& members) {
  std::string directory;
  for (const ZipMember& member : members) directory += DirectoryEntry(member);
  return directory;
}

// Members whose local headers and data the test has laid out itself, then their directory.
std::string Listed(const std::string& body, const std::vector<ZipMember>& members) {
  const std::string directory = Directory(members);
  return body + directory + EndRecord(members.size(), directory.size(), body.size());
}

// Two members, one after the other, each with its local header and data: the first for the
// directory to list, the second for a decoy directory.
struct TwoMembers {
  ZipMember first;
  ZipMember second;
  std::string body;
};
TwoMembers FirstAndSecond() {
  const ZipMember first = StoredIwa("a.iwa", "first");
  ZipMember second = StoredIwa("b.iwa", "second");
  second.offset = static_cast<uint32_t>(LocalHeader(first).size() + first.data.size());
  return {first, second, LocalHeader(first) + first.data + LocalHeader(second) + second.data};
}

// Three entries that name one local header, whose extra field would be copied for each.
HostileZip SharedHeader() {
  ZipMember a = StoredIwa("a.iwa", "shared");
  a.local_extra = Hex("fe ca e8 03") + std::string(1000, '\0');
  const std::string body = LocalHeader(a) + a.data;
  return {"shared-header.key",
          Listed(body, {Alias("a.iwa", a, 0), Alias("b.iwa", a, 0), Alias("c.iwa", a, 0)}),
          kOverlap, Refusal::kSpan};
}

// The first member holds the second, whose local header agrees with its entry. A zip64 member
// that no one reads claims sizes whose end wraps round to byte 100, and which bring the sum of all
// sizes back below the size of the file.
HostileZip WrappedSum() {
  const ZipMember inner = StoredIwa("a.iwa", "wrapped");
  ZipMember outer = MemberOf({"outer.iwa", LocalHeader(inner) + inner.data});
  std::string body = LocalHeader(outer) + outer.data;

  const uint64_t pad_data_offset = body.size() + 30 + 3 + 20;
  const uint64_t wrapping_size = 100 - pad_data_offset;
  ZipMember pad;
  pad.name = "pad";
  pad.offset = static_cast<uint32_t>(body.size());
  pad.compressed_size = pad.size = 0xFFFFFFFF;
  pad.local_extra = Hex("01 00 10 00") + Le64(wrapping_size) + Le64(wrapping_size);
  body += LocalHeader(pad);
  pad.directory_extra = pad.local_extra;
  return {"wrapped-sum.key", Listed(body, {outer, Alias("a.iwa", inner, 39), pad}), kOverlap,
          Refusal::kSpan};
}

// Each local header sits in the extra field of the one before, so that all end where one data
// block starts.
HostileZip HeadersInExtraFields() {
  const ZipMember data = StoredIwa("", "nested");
  std::vector<ZipMember> members;
  std::string headers;
  for (const char* name : {"c.iwa", "b.iwa", "a.iwa"}) {
    ZipMember member = data;
    member.name = name;
    member.data.clear();
    if (!headers.empty()) member.local_extra = Hex("fe ca") + Le16(headers.size()) + headers;
    headers = LocalHeader(member);
    members.insert(members.begin(), member);
  }
  uint32_t offset = 0;
  for (ZipMember& member : members) {
    member.offset = offset;
    offset += 30 + 5 + 4;
  }
  return {"extra-fields.key", Listed(headers + data.data, members), kOverlap, Refusal::kSpan};
}

// A second directory and end record after the first end record, whose comment covers them:
// a reader that takes the first sees other members than one that takes the last.
HostileZip TwoDirectories() {
  const auto [a, b, body] = FirstAndSecond();
  const std::string first = Directory({a});
  const std::string second = Directory({b});
  const std::string last = second + EndRecord(1, second.size(), body.size() + first.size() + 22);
  return {"two-directories.key", body + first + EndRecord(1, first.size(), body.size(), last),
          kTwoEndRecords, Refusal::kEndRecord};
}

// End records one after another, each with a comment that reaches the end of the file, and each
// pointing at a decoy directory of its own.
HostileZip StackedEndRecords() {
  const ZipMember a = StoredIwa("a.iwa", "decoy");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  const int kCount = 3;
  std::string zip = body + Repeat(directory, kCount);
  std::string records;
  for (int decoy = kCount; decoy-- > 0;) {
    records = EndRecord(1, directory.size(), body.size() + decoy * directory.size(), records);
  }
  return {"stacked-end-records.key", zip + records, kTwoEndRecords, Refusal::kEndRecord};
}

// A zip64 end record that claims 2^27 entries for a directory of one.
HostileZip Zip64EntryCount() {
  const ZipMember a = StoredIwa("a.iwa", "count");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  return {"zip64-count.key",
          body + directory + Zip64EndRecords(uint64_t{1} << 27, directory.size(), body.size()) +
              PlaceholderEndRecord(),
          "its directory is too small for 134217728 entries", Refusal::kDirectory};
}

HostileZip Zip64Disagreement() {
  const ZipMember a = StoredIwa("a.iwa", "disagree");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  return {"zip64-disagrees.key",
          body + directory + Zip64EndRecords(1, directory.size(), body.size()) +
              EndRecord(2, directory.size(), body.size()),
          "its two end records disagree", Refusal::kZip64EndRecord};
}

// Without its NUL, the name is another reader's "notes.txt".
HostileZip NulInName() {
  return {"nul.key",
          ZipOfMembers(
              {StoredIwa(std::string("notes.txt\0x.iwa", 15), "nul"), StoredIwa("a.iwa", "a")}),
          "the name of a member holds a NUL byte", Refusal::kName};
}

HostileZip TwinNames() {
  return {"twins.key", ZipOfMembers({StoredIwa("a.iwa", "one"), StoredIwa("a.iwa", "two")}),
          "two members are named \"a.iwa\"", Refusal::kName};
}

HostileZip DisagreeingLocalHeader() {
  ZipMember a = StoredIwa("a.iwa", "local");
  std::string zip = ZipOfMembers({a});
  zip[22] = static_cast<char>(zip[22] + 1);  // The size in the local header.
  return {"local-header.key", zip, kLocalDisagrees, Refusal::kLocalHeader};
}

HostileZip DisagreeingDataDescriptor() {
  std::string zip = ZipOfMembers({StoredIwa("a.iwa", "descriptor")}, ZipForm::kDataDescriptors);
  const size_t descriptor = zip.find(Hex("50 4b 07 08"));
  zip[descriptor + 8] = static_cast<char>(zip[descriptor + 8] + 1);  // The compressed size.
  return {"descriptor.key", zip, "the data descriptor of \"a.iwa\" disagrees with the directory",
          Refusal::kLocalHeader};
}

// Bytes between the directory and its end record, where a second directory could hide. Where they
// are as long as an entry, the directory seems to end at the end record, and to lie later.
HostileZip GapAfterDirectory() {
  const ZipMember a = StoredIwa("a.iwa", "gap");
  ZipMember b = StoredIwa("b.iwa", "gap");
  b.offset = static_cast<uint32_t>(LocalHeader(a).size() + a.data.size());
  const std::string body = LocalHeader(a) + a.data + LocalHeader(b) + b.data;
  const std::string directory = Directory({a, b});
  const std::string gap(DirectoryEntry(a).size(), 'x');
  return {"entry-gap.key", body + directory + gap + EndRecord(2, directory.size(), body.size()),
          "its directory does not end where its end record starts: the bytes after it belong to "
          "no part",
          Refusal::kDirectory};
}

// Bytes between the directory and its end record, where a second directory could hide.
HostileZip GapBeforeEndRecord() {
  const ZipMember a = StoredIwa("a.iwa", "gap");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  return {"gap.key", body + directory + "gap" + EndRecord(1, directory.size(), body.size()),
          "its directory does not end where its end record starts", Refusal::kDirectory};
}

// Local headers past the directory and the end of the file, where a span bounded only by the
// next header would lie outside the file. Found by fuzzing.
HostileZip HeadersPastTheDirectory() {
  ZipMember a = StoredIwa("a.iwa", "past");
  ZipMember b = StoredIwa("b.iwa", "past");
  a.offset = 0x7FFFFF00;
  b.offset = 0x7FFFFFF0;
  return {"past.key", Listed("", {a, b}), "a member starts past the directory", Refusal::kSpan};
}

// Where a second directory hides from a reader that takes the first end record, but not from one
// that takes the last end record in the file: in the comment of the first, or in the last entry's
// comment or extra field.
enum class Hideout { kEndComment, kEntryComment, kExtraField };

// The end record's comment holds a second end record, whose own comment does not reach the end of
// the file, and which lists another member.
HostileZip SecondDirectoryIn(Hideout hideout, std::string name) {
  auto [a, b, body] = FirstAndSecond();
  const std::string decoy = DirectoryEntry(b);
  if (hideout == Hideout::kExtraField) {
    a.directory_extra = Hex("fe ca") + Le16(decoy.size()) + decoy;
  }
  std::string directory = DirectoryEntry(a);
  if (hideout == Hideout::kEntryComment) {
    constexpr size_t kCommentSize = 32;  // Where the entry gives the size of its comment.
    directory.replace(kCommentSize, 2, Le16(decoy.size())) += decoy;
  }
  const bool in_end_record = hideout == Hideout::kEndComment;
  const uint64_t decoy_offset = in_end_record ? body.size() + directory.size() + 22
                                              : body.size() + directory.size() - decoy.size();
  const std::string comment =
      (in_end_record ? decoy : "") + EndRecord(1, decoy.size(), decoy_offset) + "!";
  return {std::move(name), body + directory + EndRecord(1, directory.size(), body.size(), comment),
          "its comment holds a signature of the format, so it can be read in two ways",
          Refusal::kEndRecord};
}

// The zip64 end record's extensible data holds a second directory and ends with a second zip64
// end record, where readers that look right before the locator find it.
HostileZip Zip64ExtensibleData() {
  const auto [a, b, body] = FirstAndSecond();
  const std::string directory = DirectoryEntry(a);
  const std::string decoy = DirectoryEntry(b);
  const uint64_t record_offset = body.size() + directory.size();
  constexpr size_t kRecordSize = 56;
  // Each record and locator as the writer lays them out, cut where they part.
  const std::string decoy_records =
      Zip64EndRecords(1, decoy.size(), record_offset + kRecordSize).substr(0, kRecordSize);
  const std::string extensible = decoy + decoy_records;
  std::string records = Zip64EndRecords(1, directory.size(), body.size());
  records.replace(4, 8, Le64(44 + extensible.size()));  // The record's size.
  records.insert(kRecordSize, extensible);  // The locator still leads to the first record.
  return {"zip64-extensible.key", body + directory + records + PlaceholderEndRecord(),
          "its zip64 end record holds extensible data", Refusal::kZip64EndRecord};
}

// A zip64 end record where the locator says, apart from the locator by bytes that it does not
// claim, where readers that look right before the locator find none.
HostileZip Zip64RecordApart() {
  const ZipMember a = StoredIwa("a.iwa", "apart");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  std::string records = Zip64EndRecords(1, directory.size(), body.size());
  records.insert(56, 8, '\0');
  return {"zip64-apart.key", body + directory + records + PlaceholderEndRecord(),
          "its zip64 end record does not lie right before its locator", Refusal::kZip64EndRecord};
}

// A zip64 end record right before its locator, which claims a byte of extensible data.
HostileZip Zip64RecordSize() {
  const ZipMember a = StoredIwa("a.iwa", "size");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  std::string records = Zip64EndRecords(1, directory.size(), body.size());
  records.replace(4, 8, Le64(45));
  return {"zip64-size.key", body + directory + records + PlaceholderEndRecord(),
          "its zip64 end record holds extensible data", Refusal::kZip64EndRecord};
}

// A member that only a reader that follows the stream finds: before the first listed one, or
// between two.
HostileZip UnlistedMember(bool before_the_first) {
  const ZipMember hidden = StoredIwa("hidden.iwa", "hidden");
  ZipMember a = StoredIwa("a.iwa", "listed");
  ZipMember b = StoredIwa("b.iwa", "listed");
  const std::string unlisted = LocalHeader(hidden) + hidden.data;
  std::string body = before_the_first ? unlisted : "";
  a.offset = static_cast<uint32_t>(body.size());
  body += LocalHeader(a) + a.data + (before_the_first ? "" : unlisted);
  b.offset = static_cast<uint32_t>(body.size());
  body += LocalHeader(b) + b.data;
  if (before_the_first) {
    return {"prefix.key", Listed(body, {a, b}), "it starts with bytes that belong to no member",
            Refusal::kSpan};
  }
  return {"member-gap.key", Listed(body, {a, b}), "bytes after \"a.iwa\" belong to no member",
          Refusal::kSpan};
}

// Bytes after a data descriptor, where another member could hide.
HostileZip GapAfterDataDescriptor() {
  std::string zip = ZipOfMembers({StoredIwa("a.iwa", "descriptor"), StoredIwa("b.iwa", "after")},
                                 ZipForm::kDataDescriptors);
  constexpr size_t kDescriptorSize = 16;
  const size_t next = zip.find(Hex("50 4b 07 08")) + kDescriptorSize;
  const std::string gap = "gap!";
  zip.insert(next, gap);
  // The second member's entry, and the end record's directory offset, move with it.
  const size_t entry = zip.rfind("b.iwa") - 46;
  zip.replace(entry + 42, 4, Le32(next + gap.size()));
  const size_t end = zip.size() - 22;
  zip.replace(end + 16, 4, Le32(entry - 46 - 5));
  return {"descriptor-gap.key", zip, "the data descriptor of \"a.iwa\" disagrees",
          Refusal::kLocalHeader};
}

// A data descriptor that a reader that follows the stream takes for the end of the member before,
// then a member that it finds after it.
std::string PlantedMember(uint32_t crc, uint64_t compressed_size, uint64_t size) {
  const ZipMember hidden = StoredIwa("Index/Hidden.iwa", "hidden");
  return Hex("50 4b 07 08") + Le32(crc) + Le32(compressed_size) + Le32(size) + LocalHeader(hidden) +
         hidden.data;
}

// A stored member that leaves its end to a data descriptor, and whose data holds a descriptor, then
// a local header: a reader that scans for the descriptor stops at the first, and finds a member
// after it. Some stop only where the checksum of the bytes before it follows, others, as they pass
// over a member unread, whatever follows: the planted descriptor gives the checksum of
// `checksummed`.
HostileZip DescriptorInStoredData(std::string name, std::string_view checksummed) {
  const std::string before = "jpeg";
  const std::string planted = PlantedMember(Crc32(checksummed), before.size(), before.size());
  return {std::move(name),
          ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"),
                        MemberOf({"Data/photo.jpg", before + planted})},
                       ZipForm::kDataDescriptors),
          R"("Data/photo.jpg" holds what a reader that follows the stream takes for its data )",
          Refusal::kStreamEnd};
}

// A false descriptor in stored data with nothing after it that another reader could take for a
// part: a reader that follows the stream stops at it all the same, where it gives the checksum or
// the size of the bytes before it, and takes the photo for 4 bytes.
HostileZip FalseDescriptorAlone(std::string name, bool right_checksum) {
  const std::string before = "jpeg";
  const std::string fields = right_checksum ? Le32(Crc32(before)) + Le32(99) + Le32(99)
                                            : Le32(0) + Le32(before.size()) + Le32(99);
  return {std::move(name),
          ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"),
                        MemberOf({"Data/photo.jpg", before + Hex("50 4b 07 08") + fields +
                                                        Repeat("more of the photo", 3)})},
                       ZipForm::kDataDescriptors),
          R"("Data/photo.jpg" holds what a reader that follows the stream takes for its data )",
          Refusal::kStreamEnd};
}

// The same for a deflated member, whose deflate stream ends before its compressed size: a reader
// that follows the stream ends it there, and takes the rest for a descriptor and a member.
HostileZip DescriptorAfterDeflateStream() {
  const Member photo = {"Data/photo.jpg", Repeat("jpeg", 100)};
  const ZipMember deflated = MemberOf(photo, Compression::kDeflated);
  const std::string planted = PlantedMember(deflated.crc, deflated.compressed_size, deflated.size);
  return {"planted-after-deflate.key",
          ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"), DeflatedWithTail(photo, planted)},
                       ZipForm::kDataDescriptors),
          R"("Data/photo.jpg": damaged: bytes follow its compressed data, and a reader that )",
          Refusal::kStreamEnd};
}

// A planted descriptor in stored data, where the local header gives the member's checksum and
// sizes: a reader that follows the stream scans every stored member with a descriptor all the same.
HostileZip DescriptorInStoredDataWithSizes() {
  const std::string before = "jpeg";
  ZipMember photo = MemberOf({"Data/photo.jpg", before + PlantedMember(Crc32(before), 4, 4)});
  photo.flags |= kHasDataDescriptor;
  photo.offset = 0;
  const std::string body = LocalHeader(photo) + photo.data + Hex("50 4b 07 08") + Le32(photo.crc) +
                           Le32(photo.compressed_size) + Le32(photo.size);
  ZipMember slide = StoredIwa("Index/Slide.iwa", "slide");
  slide.offset = static_cast<uint32_t>(body.size());
  return {"planted-with-sizes.key", Listed(body + LocalHeader(slide) + slide.data, {photo, slide}),
          R"("Data/photo.jpg" holds what a reader that follows the stream takes for its data )",
          Refusal::kStreamEnd};
}

// A deflated medium, never read here, without a descriptor: a reader that follows the stream ends
// it where its deflate stream ends, and takes the rest for a member.
HostileZip MemberAfterDeflateStream() {
  const ZipMember hidden = StoredIwa("Index/Hidden.iwa", "hidden");
  return {"hidden-after-deflate.key",
          ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"),
                        DeflatedWithTail({"Data/photo.jpg", Repeat("jpeg", 100)},
                                         LocalHeader(hidden) + hidden.data)}),
          R"("Data/photo.jpg": damaged: bytes follow its compressed data, and a reader that )",
          Refusal::kStreamEnd};
}

// A streamed medium, never read here, whose deflate stream, one stored block, runs on past its
// compressed size over its descriptor: a reader that follows the stream reads the descriptor as
// data, then takes the next local header for the descriptor, and looks for a member further on,
// passing over "Index/Slide2.iwa".
HostileZip StreamPastCompressedSize() {
  const std::string jpeg = "jpeg";
  constexpr size_t kDescriptorSize = 16;
  const auto block_size = static_cast<uint16_t>(jpeg.size() + kDescriptorSize);
  ZipMember photo = MemberOf({"Data/photo.jpg", jpeg});
  photo.method = 8;
  photo.data = Hex("01") + Le16(block_size) + Le16(static_cast<uint16_t>(~block_size)) + jpeg;
  photo.compressed_size = static_cast<uint32_t>(photo.data.size());
  return {
      "stream-past.key",
      ZipOfMembers({StoredIwa("Index/Slide1.iwa", "one"), photo,
                    StoredIwa("Index/Slide2.iwa", "two"), StoredIwa("Index/Slide3.iwa", "three")},
                   ZipForm::kDataDescriptors),
      R"("Data/photo.jpg": its compressed data ends early, and a reader that follows the )",
      Refusal::kStreamEnd};
}

// A member of another method than deflate that leaves its end to a data descriptor, which cannot
// be followed here.
HostileZip StreamedOtherMethod() {
  ZipMember bzip2 = MemberOf({"Data/movie.bz2", "BZh9"});
  bzip2.method = 12;
  return {"streamed-bzip2.key",
          ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"), bzip2}, ZipForm::kDataDescriptors),
          R"("Data/movie.bz2": it leaves its end to a data descriptor, and bzip2 \(method 12\) )",
          Refusal::kStreamEnd};
}

// Members of methods that are not read, whose data holds a local header: a reader that follows the
// stream ends them where their own streams end, which cannot be followed here.
std::vector<HostileZip> SignaturesInDataNotFollowed() {
  const ZipMember hidden = StoredIwa("Index/Hidden.iwa", "hidden");
  ZipMember bzip2 = MemberOf({"Data/movie.bz2", "BZh9" + LocalHeader(hidden) + hidden.data});
  bzip2.method = 12;
  ZipMember encrypted = MemberOf({"Data/secret.jpg", LocalHeader(hidden) + hidden.data});
  encrypted.method = 8;
  encrypted.flags |= 1;
  return {
      {"bzip2-signature.key",
       ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"), bzip2}, ZipForm::kDataDescriptors),
       R"("Data/movie.bz2": its data holds a signature of the format, and bzip2 \(method 12\) )",
       Refusal::kStreamEnd},
      {"encrypted-signature.key", ZipOfMembers({StoredIwa("Index/Slide.iwa", "slide"), encrypted}),
       R"("Data/secret.jpg": its data holds a signature of the format, and encrypted data )",
       Refusal::kStreamEnd},
  };
}

// A streamed member whose local header gives sizes that are neither left as 0 nor the entry's:
// a reader that follows the stream takes them.
HostileZip SmallLocalSizes() {
  std::string zip =
      ZipOfMembers({StoredIwa("a.iwa", "streamed with sizes")}, ZipForm::kDataDescriptors);
  constexpr size_t kCompressedSize = 18;  // Then the size, in the local header.
  zip.replace(kCompressedSize, 8, Le32(3) + Le32(3));
  return {"small-local-sizes.key", zip, kLocalDisagrees, Refusal::kLocalHeader};
}

// A local size that holds the placeholder takes its value from the zip64 field, and the other
// stands as it is: here it is smaller, and hides a member.
HostileZip OneLocalPlaceholder() {
  const ZipMember member = StoredIwa("a.iwa", "placeholder");
  ZipMember local = member;
  local.size = 0xFFFFFFFF;
  local.compressed_size = 3;
  local.local_extra = Hex("01 00 10 00") + Le64(member.size) + Le64(member.compressed_size);
  return {"one-placeholder.key", Listed(LocalHeader(local) + member.data, {member}),
          kLocalDisagrees, Refusal::kLocalHeader};
}

// A local zip64 field that no size needs still makes readers that follow the stream take a data
// descriptor with sizes of 8 bytes.
HostileZip NarrowDescriptorAfterZip64Field() {
  ZipMember member = MemberOf(Iwa("a.iwa", {Storage("narrow")}), Compression::kDeflated);
  member.local_extra = Hex("01 00 10 00") + Le64(0) + Le64(0);
  return {"narrow-descriptor.key", ZipOfMembers({member}, ZipForm::kDataDescriptors),
          "the data descriptor of \"a.iwa\" disagrees with the directory", Refusal::kLocalHeader};
}

// A descriptor without its signature, with sizes of 8 bytes after a local zip64 field, which some
// readers that follow the stream take only where it is signed: after an empty member, they end the
// zip file there, before the slide.
HostileZip UnsignedWideDescriptor() {
  ZipMember empty = MemberOf({"Data/empty.dat", ""}, Compression::kDeflated);
  empty.flags |= kHasDataDescriptor;
  ZipMember local = empty;
  local.compressed_size = local.size = 0xFFFFFFFF;
  local.local_extra = Hex("01 00 10 00") + Le64(0) + Le64(0);
  std::string body = LocalHeader(local) + empty.data + Le32(empty.crc) +
                     Le64(empty.compressed_size) + Le64(empty.size);
  ZipMember slide = StoredIwa("Index/Slide.iwa", "slide");
  slide.offset = static_cast<uint32_t>(body.size());
  body += LocalHeader(slide) + slide.data;
  return {"unsigned-wide.key", Listed(body, {empty, slide}),
          R"(the data descriptor of "Data/empty.dat" lacks its signature, so it can be read in )",
          Refusal::kLocalHeader};
}

// Stored data that ends where a descriptor without its signature starts, which a reader that scans
// for the signature cannot find.
HostileZip UnsignedDescriptorAfterStoredData() {
  return {"unsigned-descriptor.key",
          ZipOfMembers({StoredIwa("a.iwa", "unsigned")}, ZipForm::kUnsignedDataDescriptors),
          "the data descriptor of \"a.iwa\" lacks its signature, so it can be read in two ways",
          Refusal::kLocalHeader};
}

// Stored data whose checksum is not the one that its descriptor gives, so that a reader that scans
// for the descriptor passes it by.
HostileZip WrongChecksumOfStoredData() {
  std::string zip = ZipOfMembers({StoredIwa("a.iwa", "checksum")}, ZipForm::kDataDescriptors);
  const size_t data = 30 + 5;
  zip[data] = static_cast<char>(zip[data] ^ 1);
  return {"stored-checksum.key", zip, R"("a.iwa" has a wrong checksum, so a reader that follows)",
          Refusal::kStreamEnd};
}

// Unicode Path fields that make readers that honour them see other members than are read here.
// Readers differ on which versions they honour, and on whether the checksum of the raw name must
// be right.
std::vector<HostileZip> OtherNames() {
  const auto named = [](const std::string& raw_name, std::string_view other_name,
                        uint8_t version = 1) {
    ZipMember member = StoredIwa(raw_name, "named");
    member.directory_extra = UnicodePathField(raw_name, other_name, version);
    return member;
  };
  ZipMember wrong_checksum = StoredIwa("Data/photo.jpg", "photo");
  wrong_checksum.directory_extra = UnicodePathField("Data/other.jpg", "Index/Slide.iwa");
  ZipMember local = StoredIwa("Data/photo.jpg", "photo");
  local.local_extra = UnicodePathField(local.name, "Index/Slide.iwa", 0);
  ZipMember local_folder = StoredIwa("Data/photo.jpg", "photo");
  local_folder.local_extra = UnicodePathField(local_folder.name, "Index/__MACOSX/");
  ZipMember local_nul = StoredIwa("Data/photo.jpg", "photo");
  local_nul.local_extra = UnicodePathField(local_nul.name, {"Index/Slide2.iwa\0x", 18});
  // The real slide is named away, and the photo takes its name.
  const ZipMember renamed_slide = named("Index/Slide.iwa", "Data/photo.jpg", 0);
  const ZipMember slide = StoredIwa("Index/Slide.iwa", "slide");
  return {
      {"unicode-iwa.key", ZipOfMembers({named("notes.txt", "a.iwa"), StoredIwa("b.iwa", "b")}),
       R"("notes.txt" is named "a.iwa" by its Unicode Path field)", Refusal::kIwaName},
      {"unicode-raw.key", ZipOfMembers({named("a.iwa", "notes.txt"), StoredIwa("b.iwa", "b")}),
       R"("a.iwa" is named "notes.txt" by its Unicode Path field)", Refusal::kIwaName},
      {"unicode-twins.key", ZipOfMembers({StoredIwa("a.iwa", "a"), named("x.dat", "a.iwa")}),
       R"("x.dat" is named "a.iwa")", Refusal::kIwaName},
      {"unicode-index.key",
       ZipOfMembers({StoredIwa("a.iwa", "a"), named("Data/old.zip", "Data/Index.zip")}),
       R"("Data/old.zip" is named "Data/Index.zip")", Refusal::kIndexChoice},
      {"unicode-swap.key",
       ZipOfMembers({renamed_slide, named("Data/photo.jpg", "Index/Slide.iwa", 0)}),
       R"("Index/Slide.iwa" is named "Data/photo.jpg")", Refusal::kIwaName},
      {"unicode-2.key", ZipOfMembers({slide, named("Data/photo.jpg", "Index/Other.iwa", 2)}),
       R"("Data/photo.jpg" is named "Index/Other.iwa")", Refusal::kIwaName},
      {"unicode-255.key", ZipOfMembers({slide, named("Data/photo.jpg", "Index/Other.iwa", 255)}),
       R"("Data/photo.jpg" is named "Index/Other.iwa")", Refusal::kIwaName},
      {"unicode-checksum.key", ZipOfMembers({slide, wrong_checksum}),
       R"("Data/photo.jpg" is named "Index/Slide.iwa")", Refusal::kIwaName},
      {"unicode-local.key", ZipOfMembers({slide, local}),
       R"("Data/photo.jpg" is named "Index/Slide.iwa")", Refusal::kIwaName},
      {"unicode-top.key", ZipOfMembers({named("Data/photo.jpg", "Index.zip", 0)}),
       R"("Data/photo.jpg" is named "Index.zip")", Refusal::kIndexChoice},
      // Extractors write such a name up to its first NUL.
      {"unicode-nul.key",
       ZipOfMembers({StoredIwa("a.iwa", "a"), named("Data/photo.jpg", {"Index.zip\0x", 11})}),
       R"("Data/photo.jpg" is named "Index.zip" by)", Refusal::kIndexChoice},
      {"unicode-local-nul.key", ZipOfMembers({slide, local_nul}),
       R"("Data/photo.jpg" is named "Index/Slide2.iwa" by)", Refusal::kIwaName},
      // Found by fuzzing: a reader that honours the field makes a folder of the photo.
      {"unicode-folder.key", ZipOfMembers({slide, local_folder}),
       R"("Data/photo.jpg" is named "Index/__MACOSX/" by its Unicode Path field)",
       Refusal::kExtraField},
  };
}

// Names that differ as bytes, but are one as extraction writes them.
std::vector<HostileZip> NamesAlike() {
  std::vector<HostileZip> zips;
  int count = 0;
  for (const char* other : {"index/slide.IWA", "./Index/Slide.iwa", "./index/SLIDE.iwa"}) {
    zips.push_back({"alike-" + std::to_string(++count) + ".key",
                    ZipOfMembers({StoredIwa("Index/Slide.iwa", "one"), StoredIwa(other, "two")}),
                    "two members are named alike: \"Index/Slide.iwa\" and ", Refusal::kName});
  }
  const std::string index = ZipOfMembers({StoredIwa("a.iwa", "index")});
  for (const std::string other : {"./Index.zip", "INDEX.ZIP", "Index.zip/"}) {
    zips.push_back({"alike-" + std::to_string(++count) + ".key",
                    ZipOfMembers({MemberOf({"Index.zip", index}), MemberOf({other, ""})}),
                    "two members are named alike: \"Index.zip\" and ", Refusal::kName});
  }
  return zips;
}

// Folders, as a name that ends in `/` makes one, and links, as the Unix mode makes one, which
// extraction writes otherwise than their data.
std::vector<HostileZip> FoldersAndLinks() {
  const std::string index = ZipOfMembers({StoredIwa("a.iwa", "index")});
  ZipMember link = MemberOf({"Index/Slide3.iwa", "../Data/s3.bin"});
  link.external_attributes = 0120777U << 16;
  const ZipMember medium = StoredIwa("Data/s3.bin", "medium");
  // A field that repeats the attributes in the local header, for readers that follow the stream:
  // a bitmap of what it holds, the version that made it and the external attributes.
  const auto attributes_field = [](uint32_t mode) {
    return Hex("78 6c 07 00 05 00 03") + Le32(mode << 16);
  };
  ZipMember local_link = StoredIwa("Index/Slide3.iwa", "slide");
  local_link.local_extra = attributes_field(0120777);
  ZipMember local_folder = MemberOf({"Index.zip", index});
  local_folder.local_extra = attributes_field(040755);
  return {
      {"folder-data.key", ZipOfMembers({MemberOf({"Index.zip/", index})}),
       R"("Index.zip/" is a folder, but holds data)", Refusal::kKind},
      {"folder-member.key",
       ZipOfMembers({MemberOf({"Index.zip", index}), MemberOf({"Index.zip/x.txt", "x"})}),
       R"("Index.zip" is a member, and the folder of "Index.zip/x.txt", which extraction )",
       Refusal::kName},
      {"link.key", ZipOfMembers({StoredIwa("Index/Slide1.iwa", "slide"), link, medium}),
       R"("Index/Slide3.iwa" is a symbolic link, which is not followed)", Refusal::kReadAlike},
      {"local-link.key", ZipOfMembers({StoredIwa("Index/Slide1.iwa", "slide"), local_link}),
       R"(the local header of "Index/Slide3.iwa" disagrees with the directory)",
       Refusal::kLocalHeader},
      {"local-folder.key", ZipOfMembers({local_folder}),
       R"(the local header of "Index.zip" disagrees with the directory)", Refusal::kLocalHeader},
  };
}

// Members read, chosen, or the folder of either, whose entries are in no form that every
// extractor makes the same kind of, and empty members that hold more than their method needs to
// say so, which an extractor that inflates whatever the size says writes out.
std::vector<HostileZip> KindsAndEmptyMembers() {
  const std::string index = ZipOfMembers({StoredIwa("a.iwa", "index")});
  const ZipMember slide = StoredIwa("Index/Slide1.iwa", "slide");
  const ZipMember good = MemberOf({"talk/Index.zip", index});
  constexpr uint32_t kUnixFolder = 040755U << 16;
  constexpr uint32_t kUnixFile = 0100644U << 16;
  constexpr uint32_t kDosFolder = 0x10;
  // Empty by its size, with a whole stream of another deck's or slide's bytes.
  const auto empty_with = [](const Member& member, uint32_t attributes, uint16_t method = 8) {
    ZipMember empty = MemberOf(member, Compression::kDeflated);
    empty.method = method;
    empty.size = 0;
    empty.external_attributes = attributes;
    return empty;
  };
  // With the checksum of no data, 0, so that only its data tells.
  ZipMember unchecked = empty_with({"Index/Slide2.iwa", "two"}, kDosFolder);
  unchecked.crc = 0;
  const auto slide_with = [](uint8_t host, uint32_t attributes) {
    ZipMember member = StoredIwa("Index/Slide2.iwa", "two");
    member.host = host;
    member.external_attributes = attributes;
    return member;
  };
  ZipMember local_dos = slide_with(3, kUnixFile);
  // Repeats the bitmap, the version that made it and the external attributes.
  local_dos.local_extra = Hex("78 6c 07 00 05 00 03") + Le32(kUnixFile | kDosFolder);
  // The same field in the directory, which some readers take over the entry's own attributes.
  ZipMember directory_folder = slide_with(3, kUnixFile);
  directory_folder.directory_extra = Hex("78 6c 07 00 05 00 03") + Le32(kUnixFolder);
  ZipMember empty_folder = MemberOf({"Index.zip", ""});
  empty_folder.external_attributes = kUnixFolder;
  ZipMember folder_index = MemberOf({"Index.zip", index});
  folder_index.external_attributes = kUnixFolder;
  // A folder by its attributes but not by its name, which most extractors write as a file, and
  // then cannot write the slides into.
  ZipMember folder = MemberOf({"Index", ""});
  folder.external_attributes = kUnixFolder;
  // AES's salt of 16 bytes, its verifier and MAC, and a byte more.
  ZipMember aes = MemberOf({"Data/", std::string(29, 'a')});
  aes.method = 99;
  aes.flags = 1;
  aes.size = aes.crc = 0;
  aes.directory_extra = aes.local_extra = Hex("01 99 07 00 02 00 41 45 03 08 00");
  constexpr char kNotAFile[] =
      R"("Index/Slide2.iwa" is read, but not every extractor makes a file of it: its external )"
      R"(attributes are )";
  return {
      {"empty-index.key", ZipOfMembers({empty_with({"Index.zip", index}, kUnixFolder), good}),
       R"("Index.zip" has size 0, but holds data or its checksum)", Refusal::kEmptyMember},
      {"empty-unchecked.key", ZipOfMembers({slide, unchecked}),
       R"("Index/Slide2.iwa" has size 0, but holds data or its checksum)", Refusal::kEmptyMember},
      {"empty-bzip2.key",
       ZipOfMembers({slide, empty_with({"Index/Slide2.iwa", "BZh9"}, kDosFolder, 12)}),
       R"("Index/Slide2.iwa" has size 0, but holds data or its checksum)", Refusal::kEmptyMember},
      {"empty-aes.key", ZipOfMembers({aes, slide}),
       R"("Data/" has size 0, but holds data or its checksum)", Refusal::kEmptyMember},
      {"dos-over-unix.key", ZipOfMembers({slide, slide_with(3, kUnixFile | kDosFolder)}),
       std::string(kNotAFile) + "0x81A40010 under host 3", Refusal::kReadAlike},
      {"amiga.key", ZipOfMembers({slide, slide_with(1, 0x08000000)}),
       std::string(kNotAFile) + "0x08000000 under host 1", Refusal::kReadAlike},
      {"volume-label.key", ZipOfMembers({slide, slide_with(0, 0x08)}),
       std::string(kNotAFile) + "0x00000008 under host 0", Refusal::kReadAlike},
      {"device.key", ZipOfMembers({slide, slide_with(3, 0020644U << 16)}),
       std::string(kNotAFile) + "0x21A40000 under host 3", Refusal::kReadAlike},
      {"directory-field.key", ZipOfMembers({slide, directory_folder}),
       std::string(kNotAFile) + "0x81A40000 under host 3, and its field of attributes gives",
       Refusal::kReadAlike},
      {"local-dos.key", ZipOfMembers({slide, local_dos}),
       R"(the local header of "Index/Slide2.iwa" disagrees with the directory)",
       Refusal::kLocalHeader},
      {"folder-attributes.key", ZipOfMembers({folder_index}),
       R"("Index.zip" is read, but not every extractor makes a file of it: its external )",
       Refusal::kReadAlike},
      {"folder-or-file.key", ZipOfMembers({StoredIwa("a.iwa", "a"), empty_folder}),
       R"("Index.zip" is read, but not every extractor makes a file of it: its external )",
       Refusal::kReadAlike},
      {"folder-by-attributes.key", ZipOfMembers({folder, slide}),
       R"("Index" holds "Index/Slide1.iwa", but not every extractor makes a folder of it)",
       Refusal::kKind},
  };
}

// Names that extractors write in different ways, or not at all, of any member, read or not, and
// as a Unicode Path field gives them; and what readers stop at or skip, in any member or in those
// that are read.
std::vector<HostileZip> NamesAndFlagsReadInDifferentWays() {
  const std::string index = ZipOfMembers({StoredIwa("a.iwa", "index")});
  const ZipMember slide = StoredIwa("Index/Slide1.iwa", "slide");
  const struct {
    const char* name;
    const char* part;  // As a regular expression.
  } names[] = {
      {"Index/Slide\n2.iwa", "a control byte"},
      {"Index.zip\x7f", "a control byte"},
      {"__MACOSX\\Slide9.iwa", R"(a "\\")"},
      {R"(__MACOSX\..\Index\Slide9.iwa)", R"(a "\\")"},
      {".\\Index.zip", R"(a "\\")"},
      {"x\\Index.zip", R"(a "\\")"},
      {R"(\\?\Index.zip)", R"(a "\\")"},
      {"C:Index.zip", R"(a ":")"},
      {"C:C:Index.zip", R"(a ":")"},
      {"C:/C:/Index.zip", R"(a ":")"},
      {"/C:Index.zip", R"(a ":")"},
      {"//?/C:/Index.zip", R"(a ":")"},
      {"//./C:Index.zip", R"(a ":")"},
      {"//?/UNC/Index.zip", R"(a leading "/")"},
      {"/Index.zip", R"(a leading "/")"},
      {"../Index.zip", R"(a "\.\." segment)"},
      {"__MACOSX/../Index/Slide9.iwa", R"(a "\.\." segment)"},
      {"Index/x/../Slide2.iwa", R"(a "\.\." segment)"},
      {"Index//Slide2.iwa", "an empty segment"},
      {"Index/./Slide2.iwa", R"(a "\." segment)"},
      {"b.iwa/.", R"(a "\." segment)"},
  };
  std::vector<HostileZip> zips;
  int count = 0;
  for (const auto& [name, part] : names) {
    zips.push_back({"name-" + std::to_string(++count) + ".key",
                    ZipOfMembers({slide, MemberOf({name, index})}),
                    std::string(R"(the name "[^"]*" holds )") + part +
                        ", which extractors write in different ways, or not at all",
                    Refusal::kName});
  }
  ZipMember named = StoredIwa("Data/photo.jpg", "photo");
  named.directory_extra = UnicodePathField(named.name, "/./C:Index.zip");
  // Version 5.0 or later, which some extractors skip, on what is read.
  ZipMember newer = StoredIwa("Index/Slide2.iwa", "two");
  newer.version_needed = 50;
  ZipMember newer_index = MemberOf({"Index.zip", index});
  newer_index.version_needed = 63;
  const auto medium_with = [](uint16_t flags) {
    ZipMember medium = StoredIwa("Data/photo.jpg", "photo");
    medium.flags = flags;
    return medium;
  };
  zips.insert(
      zips.end(),
      {
          {"unicode-name.key", ZipOfMembers({slide, named}),
           R"(the name "/./C:Index.zip" holds a ":")", Refusal::kName},
          {"no-name.key", ZipOfMembers({slide, MemberOf({"", "x"})}),
           "a member has a name of no bytes, which some extractors take for the name before it",
           Refusal::kName},
          {"version.key", ZipOfMembers({slide, newer}),
           R"("Index/Slide2.iwa" is read, but needs version 5\.0 of the format to be extracted, )"
           "which some extractors skip",
           Refusal::kReadAlike},
          {"version-index.key", ZipOfMembers({newer_index}),
           R"("Index.zip" is read, but needs version 6\.3 of the format)", Refusal::kReadAlike},
          {"strong.key", ZipOfMembers({slide, medium_with(1 << 6 | 1)}),
           R"("Data/photo.jpg" sets a flag that some readers stop the whole file at)",
           Refusal::kFlags},
          {"masked.key", ZipOfMembers({slide, medium_with(1 << 13)}),
           R"("Data/photo.jpg" sets a flag that some readers stop the whole file at)",
           Refusal::kFlags},
          {"patched.key", ZipOfMembers({slide, medium_with(1 << 5)}),
           R"("Data/photo.jpg" sets a flag that no writer sets, so it can be read in two ways)",
           Refusal::kFlags},
          {"reserved.key", ZipOfMembers({slide, medium_with(1 << 15)}),
           R"("Data/photo.jpg" sets a flag that no writer sets)", Refusal::kFlags},
      });
  return zips;
}

// Zip64 end records, NUL bytes after the end record, and a second end record and directory in a
// member's data: a reader that cannot take the last end record looks back, and takes the other,
// which leads to the same first local header.
HostileZip EndRecordFurtherBack() {
  const ZipMember slide = StoredIwa("Index/Slide1.iwa", "slide");
  const std::string first = LocalHeader(slide) + slide.data;
  ZipMember decoy = slide;
  decoy.size = decoy.compressed_size = 3;
  // The decoy's directory lies right after the local header of the member that holds it.
  ZipMember holder;
  holder.name = "Data/decoy.bin";
  const uint64_t decoy_directory = first.size() + 30 + holder.name.size();
  const std::string decoy_entry = DirectoryEntry(decoy);
  holder = MemberOf({holder.name, decoy_entry + EndRecord(1, decoy_entry.size(), decoy_directory)});
  holder.offset = static_cast<uint32_t>(first.size());
  const std::string body = first + LocalHeader(holder) + holder.data;
  const std::string directory = Directory({slide, holder});
  return {"further-back.key",
          body + directory + Zip64EndRecords(2, directory.size(), body.size()) +
              PlaceholderEndRecord() + std::string(64, '\0'),
          "a reader that looks back past its end record finds another, so it can be read in two "
          "ways",
          Refusal::kEndRecord};
}

// Names that readers decode, or extract, in different ways, of members that are read.
std::vector<HostileZip> NamesReadInTwoWays() {
  constexpr uint16_t kUtf8 = 1 << 11;
  ZipMember utf8 = StoredIwa("Index/\xC3\x87.iwa", "utf-8");
  utf8.flags |= kUtf8;
  ZipMember utf8_index = MemberOf({"\xC3\x87/Index.zip", ZipOfMembers({StoredIwa("a.iwa", "a")})});
  utf8_index.flags |= kUtf8;
  const ZipMember cp437_index =
      MemberOf({"\x80/Index.zip", ZipOfMembers({StoredIwa("b.iwa", "b")})});
  return {
      // Read in CP437, the first is named as the second.
      {"encoded-iwa.key", ZipOfMembers({StoredIwa("Index/\x80.iwa", "cp437"), utf8}),
       R"("Index/[?].iwa" is read, but its name holds bytes other than ASCII)", Refusal::kIwaName},
      {"encoded-index.key", ZipOfMembers({cp437_index, utf8_index}),
       R"(several "Index.zip" lie one folder down, in folders that readers may name in )",
       Refusal::kIndexChoice},
  };
}

// Extra fields whose last field runs past their end, or that hold two zip64 fields.
std::vector<HostileZip> MalformedExtraFields() {
  ZipMember overrun = StoredIwa("a.iwa", "overrun");
  overrun.directory_extra = Hex("fe ca 10 00 00 00 00 00");
  ZipMember twice = StoredIwa("a.iwa", "twice");
  twice.local_extra =
      Repeat(Hex("01 00 10 00") + Le64(twice.size) + Le64(twice.compressed_size), 2);
  return {{"extra-overrun.key", ZipOfMembers({overrun}),
           "the extra field of \"a.iwa\" is malformed", Refusal::kExtraField},
          {"extra-twice.key", ZipOfMembers({twice}),
           "the local extra field of \"a.iwa\" is malformed", Refusal::kExtraField}};
}

// A directory of one entry, which claims more bytes than any entry can take.
HostileZip OversizedDirectory() {
  const ZipMember a = StoredIwa("a.iwa", "large");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a}) + std::string(200'000, '\0');
  return {"large-directory.key", body + directory + EndRecord(1, directory.size(), body.size()),
          "its directory is too large for 1 entry", Refusal::kDirectory};
}

}  // namespace

std::vector<HostileZip> HostileZips() {
  std::vector<HostileZip> zips = {SharedHeader(),
                                  WrappedSum(),
                                  HeadersInExtraFields(),
                                  TwoDirectories(),
                                  StackedEndRecords(),
                                  Zip64EntryCount(),
                                  Zip64Disagreement(),
                                  NulInName(),
                                  TwinNames(),
                                  DisagreeingLocalHeader(),
                                  DisagreeingDataDescriptor(),
                                  GapBeforeEndRecord(),
                                  HeadersPastTheDirectory()};
  zips.insert(zips.end(), {SecondDirectoryIn(Hideout::kEndComment, "comment-directory.key"),
                           SecondDirectoryIn(Hideout::kEntryComment, "entry-comment.key"),
                           SecondDirectoryIn(Hideout::kExtraField, "extra-field-directory.key"),
                           Zip64ExtensibleData(),
                           Zip64RecordSize(),
                           Zip64RecordApart(),
                           UnlistedMember(true),
                           UnlistedMember(false),
                           GapAfterDataDescriptor(),
                           OversizedDirectory(),
                           DescriptorInStoredData("planted-descriptor.key", "jpeg"),
                           DescriptorAfterDeflateStream(),
                           SmallLocalSizes(),
                           OneLocalPlaceholder(),
                           NarrowDescriptorAfterZip64Field(),
                           UnsignedDescriptorAfterStoredData(),
                           WrongChecksumOfStoredData(),
                           GapAfterDirectory(),
                           DescriptorInStoredDataWithSizes(),
                           DescriptorInStoredData("planted-unchecked.key", "other"),
                           FalseDescriptorAlone("false-checksum.key", true),
                           FalseDescriptorAlone("false-size.key", false),
                           MemberAfterDeflateStream(),
                           UnsignedWideDescriptor(),
                           StreamPastCompressedSize(),
                           StreamedOtherMethod(),
                           EndRecordFurtherBack()});
  for (auto more : {OtherNames(), NamesAlike(), NamesReadInTwoWays(), MalformedExtraFields(),
                    SignaturesInDataNotFollowed(), FoldersAndLinks(), KindsAndEmptyMembers(),
                    NamesAndFlagsReadInDifferentWays()}) {
    zips.insert(zips.end(), more.begin(), more.end());
  }
  return zips;
}

}  // namespace amdel8::test
