// The spans stage: the file from byte 0 to the directory, in turn, each member's local header, data
// and data descriptor within its own span.

#include <vector>

#include "host/zip/cursor.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr Damage kDamagedLocalZip64 = {Refusal::kLocalHeader,
                                       "the zip64 field of a local header is damaged"};
constexpr Damage kOverlap = {Refusal::kSpan, "members overlap: possibly a zip bomb"};
constexpr Damage kMalformedLocalField = {Refusal::kExtraField,
                                         "the local extra field of a member is malformed"};
constexpr Damage kDamagedDescriptor = {Refusal::kLocalHeader, "a data descriptor is damaged"};

std::string DescriptorDisagrees(const ZipEntry& entry) {
  return "the data descriptor of " + Quoted(entry.name) + " disagrees with the directory";
}

// What a local header tells a reader that follows the stream.
struct LocalHeader {
  uint64_t size;  // With its extra field.
  bool has_descriptor;
  bool has_zip64_field;  // Then its data descriptor gives sizes in 8 bytes, else in 4.
};

LocalHeader CheckLocalHeader(ZipContents& zip, size_t index, uint64_t room, Window& file) {
  ZipEntry& entry = zip.entries[index];
  const auto disagrees = [&entry] {
    Refuse(Refusal::kLocalHeader,
           "the local header of " + Quoted(entry.name) + " disagrees with the directory");
  };
  const size_t fixed_size = kLocalHeaderSize + entry.name.size();
  if (fixed_size > room) Refuse(kOverlap);
  Cursor fixed(file.Take(kLocalHeaderSize), kOverlap);
  if (fixed.Read32() != kLocalHeaderSignature) disagrees();
  const auto version_needed = static_cast<uint8_t>(fixed.Read16());
  const uint16_t flags = fixed.Read16();
  const uint16_t method = fixed.Read16();
  fixed.Take(4);  // The time of the last change.
  const uint32_t crc = fixed.Read32();
  const uint32_t compressed_size = fixed.Read32();
  const uint32_t size = fixed.Read32();
  const uint16_t name_size = fixed.Read16();
  const uint16_t extra_size = fixed.Read16();
  // Every flag that changes how the member is read agrees. Deflate's level tells nothing of that,
  // and a writer that streams may announce a data descriptor in the local header alone, where a
  // reader that follows the stream needs it.
  const uint16_t differing = (flags ^ entry.flags) & ~kDeflateLevel;
  const EntryForm form = FormOf(zip, index);
  if ((differing & ~kHasDataDescriptor) != 0 || (differing & entry.flags) != 0 ||
      method != entry.method || name_size != entry.name.size() ||
      AsText(file.Take(name_size)) != entry.name ||
      (version_needed > kNewestVersionRead && version_needed != form.version_needed)) {
    disagrees();
  }
  if (extra_size > room - fixed_size) Refuse(kOverlap);
  entry.data_offset = entry.header_offset + fixed_size + extra_size;

  const auto extra = ParseExtraFields(file.Take(extra_size), Padding::kAllowed);
  if (!extra)
    Refuse(Refusal::kExtraField,
           "the local extra field of " + Quoted(entry.name) + " is malformed");
  KeepOtherName(zip, index, extra->unicode_path);
  // Readers that follow the stream make a folder or a link of it by this field alone, under the
  // host that it names beside the attributes, as writers give it.
  if (extra->attributes) {
    const RepeatedFields fields = ParseAttributesField(*extra->attributes, kMalformedLocalField);
    if (fields.attributes) {
      const EntryKind kind =
          fields.version_made_by
              ? KindOfAttributes(static_cast<uint8_t>(*fields.version_made_by >> 8),
                                 *fields.attributes, IsFolderName(entry.name))
              : EntryKind::kDisputed;
      if (kind != form.kind || kind == EntryKind::kDisputed) disagrees();
    }
  }
  const Zip64Values sizes = WithZip64Field({.size = size, .compressed_size = compressed_size},
                                           extra->zip64, kDamagedLocalZip64);
  const LocalHeader header = {
      .size = fixed_size + extra_size,
      .has_descriptor = (flags & kHasDataDescriptor) != 0,
      .has_zip64_field = extra->zip64.has_value(),
  };
  // Without a descriptor, a reader that follows the stream takes them as they stand. With one,
  // each may be left to it as 0; a value given is one that such a reader would take.
  const auto stands_for = [&header](uint64_t local, uint64_t value) {
    return local == value || (header.has_descriptor && local == 0);
  };
  if (!stands_for(crc, entry.crc) || !stands_for(sizes.compressed_size, entry.compressed_size) ||
      !stands_for(sizes.size, entry.size)) {
    disagrees();
  }
  return header;
}

// The descriptor fills the room to the next part. Whether it starts with its signature tells its
// size, and its sizes take 8 bytes exactly when the local header has a zip64 field, as readers that
// follow the stream expect. Returns whether it holds a signature of the format past its own.
bool CheckDataDescriptor(const ZipEntry& entry, const LocalHeader& header,
                         std::span<const char> descriptor) {
  const size_t unsigned_size = header.has_zip64_field ? kWideDescriptorSize : kDescriptorSize;
  const bool has_signature = descriptor.size() == kDescriptorSignatureSize + unsigned_size;
  if (!has_signature && descriptor.size() != unsigned_size)
    Refuse(Refusal::kLocalHeader, DescriptorDisagrees(entry));
  Cursor fields(descriptor, kDamagedDescriptor);
  if (has_signature && fields.Read32() != kDataDescriptorSignature) {
    Refuse(Refusal::kLocalHeader, DescriptorDisagrees(entry));
  }
  const uint32_t crc = fields.Read32();
  // Readers tell the two forms apart by the signature, find the end of stored data by it, and
  // some take sizes of 8 bytes only after it.
  if (!has_signature &&
      (crc == kDataDescriptorSignature || entry.method == kStored || header.has_zip64_field)) {
    Refuse(Refusal::kLocalHeader,
           "the data descriptor of " + Quoted(entry.name) + " lacks its signature" + kTwoWays);
  }
  const uint64_t compressed_size = header.has_zip64_field ? fields.Read64() : fields.Read32();
  const uint64_t size = header.has_zip64_field ? fields.Read64() : fields.Read32();
  if (crc != entry.crc || compressed_size != entry.compressed_size || size != entry.size) {
    Refuse(Refusal::kLocalHeader, DescriptorDisagrees(entry));
  }
  return HoldsSignature(AsText(descriptor.subspan(has_signature ? kDescriptorSignatureSize : 0)));
}

// Reads the member at the start of `file`, which must fit its `room`, and returns whether it is to
// be followed.
bool CheckSpan(ZipContents& zip, size_t index, uint64_t room, Window& file) {
  const ZipEntry& entry = zip.entries[index];
  const LocalHeader header = CheckLocalHeader(zip, index, room, file);
  if (entry.compressed_size > room - header.size) Refuse(kOverlap);
  const uint64_t rest = room - header.size - entry.compressed_size;
  if (!header.has_descriptor && rest != 0) {
    Refuse(Refusal::kSpan, "bytes after " + Quoted(entry.name) + " belong to no member");
  }
  if (rest > kMaxDescriptorSize) Refuse(Refusal::kLocalHeader, DescriptorDisagrees(entry));
  bool holds_signature = PassData(entry, header.has_descriptor, file);
  if (header.has_descriptor) {
    holds_signature |= CheckDataDescriptor(entry, header, file.Take(rest));
  }
  return MustFollow(entry, header.has_descriptor, holds_signature);
}

}  // namespace

// The members are visited in the order of their local headers. Each must end exactly where the
// next starts, so no byte is read twice, none is left to another reader, and a local header is
// read only where it can take bytes of its own.
//
// A reader that follows the stream finds where a member ends by its data where it can: stored data
// with a data descriptor at the first descriptor that it finds, deflated data where its deflate
// stream ends. Where that could be elsewhere than the entry says, and the rest hold a signature
// that such a reader would take for the next part, the member is followed as such a reader follows
// it. Lists the deflated members to follow.
void CheckSpans(ZipContents& zip) {
  const std::vector<ZipEntry>& entries = zip.entries;
  const uint64_t directory_offset = zip.place.offset;
  std::vector<std::pair<uint64_t, size_t>> order;  // Offsets with their entries, sorted.
  order.reserve(entries.size());
  for (size_t index = 0; index < entries.size(); ++index) {
    order.emplace_back(entries[index].header_offset, index);
  }
  std::sort(order.begin(), order.end());
  if (!order.empty() && order.back().first >= directory_offset) {
    Refuse(Refusal::kSpan, "a member starts past the directory");
  }
  // Each member ends where the next starts, so the file is read in turn, from its first byte, or
  // from the first after the marker of a split zip file joined again, which every reader passes
  // over.
  Window file(zip.bytes, 0, directory_offset, kOverlap);
  const uint64_t first = order.empty() ? directory_offset : order.front().first;
  if (first == kSplitMarkerSize && first < directory_offset) {
    const std::string_view marker = AsText(file.Take(kSplitMarkerSize));
    if (std::find(std::begin(kSplitMarkers), std::end(kSplitMarkers), marker) ==
        std::end(kSplitMarkers)) {
      Refuse(kPrefix);
    }
  } else if (first != 0) {
    Refuse(kPrefix);
  }
  for (size_t rank = 0; rank < order.size(); ++rank) {
    const auto [offset, index] = order[rank];
    const uint64_t limit = rank + 1 < order.size() ? order[rank + 1].first : directory_offset;
    if (offset >= limit) Refuse(kOverlap);
    if (CheckSpan(zip, index, limit - offset, file)) zip.followed.push_back(index);
  }
}

}  // namespace amdel8::host
