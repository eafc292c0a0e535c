#include "tests/support/hostile_zips.h"

#include <cstdint>
#include <utility>

#include "tests/support/document_builder.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {
namespace {

constexpr char kOverlap[] = "members overlap: possibly a zip bomb";
constexpr char kTwoEndRecords[] = "it has two end records, so it can be read in two ways";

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

// Three entries that name one local header, whose extra field would be copied for each.
HostileZip SharedHeader() {
  ZipMember a = StoredIwa("a.iwa", "shared");
  a.local_extra = Hex("fe ca e8 03") + std::string(1000, '\0');
  const std::string body = LocalHeader(a) + a.data;
  return {"shared-header.key",
          Listed(body, {Alias("a.iwa", a, 0), Alias("b.iwa", a, 0), Alias("c.iwa", a, 0)}),
          kOverlap};
}

// The first member holds the second, whose local header agrees with its entry. A zip64 member
// that no one reads claims a compressed size whose end wraps round to byte 100, and which brings
// the sum of all sizes back below the size of the file.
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
  pad.local_extra = Hex("01 00 10 00") + Le64(0) + Le64(wrapping_size);
  body += LocalHeader(pad);
  pad.size = 0;
  pad.directory_extra = Hex("01 00 08 00") + Le64(wrapping_size);
  return {"wrapped-sum.key", Listed(body, {outer, Alias("a.iwa", inner, 39), pad}), kOverlap};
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
  return {"extra-fields.key", Listed(headers + data.data, members), kOverlap};
}

// A second directory and end record after the first end record, whose comment covers them:
// a reader that takes the first sees other members than one that takes the last.
HostileZip TwoDirectories() {
  ZipMember a = StoredIwa("a.iwa", "first");
  ZipMember b = StoredIwa("b.iwa", "second");
  b.offset = static_cast<uint32_t>(LocalHeader(a).size() + a.data.size());
  const std::string body = LocalHeader(a) + a.data + LocalHeader(b) + b.data;
  const std::string first = Directory({a});
  const std::string second = Directory({b});
  const std::string last = second + EndRecord(1, second.size(), body.size() + first.size() + 22);
  return {"two-directories.key", body + first + EndRecord(1, first.size(), body.size(), last),
          kTwoEndRecords};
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
  return {"stacked-end-records.key", zip + records, kTwoEndRecords};
}

// A zip64 end record that claims 2^27 entries for a directory of one.
HostileZip Zip64EntryCount() {
  const ZipMember a = StoredIwa("a.iwa", "count");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  return {"zip64-count.key",
          body + directory + Zip64EndRecords(uint64_t{1} << 27, directory.size(), body.size()) +
              PlaceholderEndRecord(),
          "its directory is too small for 134217728 entries"};
}

HostileZip Zip64Disagreement() {
  const ZipMember a = StoredIwa("a.iwa", "disagree");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  return {"zip64-disagrees.key",
          body + directory + Zip64EndRecords(1, directory.size(), body.size()) +
              EndRecord(2, directory.size(), body.size()),
          "its two end records disagree"};
}

// Without its NUL, the name is another reader's "notes.txt".
HostileZip NulInName() {
  return {"nul.key",
          ZipOfMembers(
              {StoredIwa(std::string("notes.txt\0x.iwa", 15), "nul"), StoredIwa("a.iwa", "a")}),
          "the name of a member holds a NUL byte"};
}

HostileZip TwinNames() {
  return {"twins.key", ZipOfMembers({StoredIwa("a.iwa", "one"), StoredIwa("a.iwa", "two")}),
          "two members are named \"a.iwa\""};
}

HostileZip DisagreeingLocalHeader() {
  ZipMember a = StoredIwa("a.iwa", "local");
  std::string zip = ZipOfMembers({a});
  zip[22] = static_cast<char>(zip[22] + 1);  // The size in the local header.
  return {"local-header.key", zip, "the local header of \"a.iwa\" disagrees with the directory"};
}

HostileZip DisagreeingDataDescriptor() {
  std::string zip = ZipOfMembers({StoredIwa("a.iwa", "descriptor")}, ZipForm::kDataDescriptors);
  const size_t descriptor = zip.find(Hex("50 4b 07 08"));
  zip[descriptor + 8] = static_cast<char>(zip[descriptor + 8] + 1);  // The compressed size.
  return {"descriptor.key", zip, "the data descriptor of \"a.iwa\" disagrees with the directory"};
}

// Bytes between the directory and its end record, where a second directory could hide.
HostileZip GapBeforeEndRecord() {
  const ZipMember a = StoredIwa("a.iwa", "gap");
  const std::string body = LocalHeader(a) + a.data;
  const std::string directory = Directory({a});
  return {"gap.key", body + directory + "gap" + EndRecord(1, directory.size(), body.size()),
          "its directory does not end where its end record starts"};
}

// Local headers past the directory and the end of the file, where a span bounded only by the
// next header would lie outside the file. Found by fuzzing.
HostileZip HeadersPastTheDirectory() {
  ZipMember a = StoredIwa("a.iwa", "past");
  ZipMember b = StoredIwa("b.iwa", "past");
  a.offset = 0x7FFFFF00;
  b.offset = 0x7FFFFFF0;
  return {"past.key", Listed("", {a, b}), "a member starts past the directory"};
}

}  // namespace

std::vector<HostileZip> HostileZips() {
  return {SharedHeader(),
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
}

}  // namespace amdel8::test
