// The directory stage: reads the directory once, entry by entry, and judges each entry's kind as
// every extractor takes it.

#include "host/zip/cursor.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr char kDamagedDirectory[] = "its directory is damaged";

// Whether an empty member holds what its method needs to say so, and no more, since an extractor
// that inflates whatever the size says writes what a longer stream holds: stored, nothing;
// deflated, an empty stream, which its data must then be. One of another method, or encrypted,
// which adds a header of its own, is never read here, and only a folder must hold nothing.
bool HoldsWhatEmptinessNeeds(const ZipEntry& entry, bool folder) {
  if (entry.compressed_size == 0) return true;
  if (IsEncrypted(entry)) return !folder;
  if (entry.method == kStored) return false;
  if (entry.method == kDeflated) return MayBeEmptyDeflateStream(entry.compressed_size);
  return !folder;
}

// Each extractor's kind, together: a Unix mode of any kind but a regular file's, and the folder
// bit.
AttributedKind KindOfBits(uint32_t external_attributes) {
  const bool dos_folder = (external_attributes & kDosFolder) != 0;
  switch ((external_attributes >> 16) & kFileTypeMask) {
    case 0:  // No Unix mode.
      return {dos_folder ? EntryKind::kFolder : EntryKind::kFile};
    case kRegularFileType:
      return {dos_folder ? EntryKind::kFolder : EntryKind::kFile, dos_folder};
    case kFolderType:
      return {EntryKind::kFolder};
    case kSymbolicLinkType:
      return {EntryKind::kLink, dos_folder};
    default:
      return {EntryKind::kSpecialFile, dos_folder};
  }
}

// Reads one entry of the directory, with its zip64 field where its sizes or place need one.
ZipEntry ReadDirectoryEntry(ZipContents& zip, Window& directory) {
  Cursor fixed(directory.Take(kDirectoryEntrySize), kDamagedDirectory);
  if (fixed.Read32() != kDirectoryEntrySignature) Refuse(kDamagedDirectory);
  fixed.Take(4);  // The versions.
  ZipEntry entry{};
  entry.flags = fixed.Read16();
  entry.method = fixed.Read16();
  fixed.Take(4);  // The time of the last change.
  entry.crc = fixed.Read32();
  const uint32_t compressed_size = fixed.Read32();
  const uint32_t size = fixed.Read32();
  const uint16_t name_size = fixed.Read16();
  const uint16_t extra_size = fixed.Read16();
  const uint16_t comment_size = fixed.Read16();
  const uint16_t disk = fixed.Read16();
  fixed.Take(2);  // The internal attributes.
  const uint32_t external_attributes = fixed.Read32();
  const uint32_t header_offset = fixed.Read32();

  const std::string_view name = AsText(directory.Take(name_size));
  if (name.find('\0') != std::string_view::npos) Refuse("the name of a member holds a NUL byte");
  entry.name = zip.names.Keep(name);
  const auto extra = ParseExtraFields(directory.Take(extra_size), Padding::kNone);
  if (!extra) Refuse("the extra field of " + Quoted(entry.name) + " is malformed");
  if (const auto other = UnicodePathName(extra->unicode_path, entry.name)) {
    zip.other_names.push_back({zip.entries.size(), zip.names.Keep(*other)});
  }

  const Zip64Values values = WithZip64Field({.size = size,
                                             .compressed_size = compressed_size,
                                             .header_offset = header_offset,
                                             .disk = disk},
                                            extra->zip64, kDamagedDirectory);
  if (values.disk != 0) Refuse(kSeveralDisks);
  entry.size = values.size;
  entry.compressed_size = values.compressed_size;
  entry.header_offset = values.header_offset;
  // Few entries are other than files by their attributes, so only those are kept.
  const AttributedKind kind = KindOfAttributeBits(external_attributes, entry.name);
  if (kind != AttributedKind{EntryKind::kFile}) {
    zip.attributed_kinds.emplace_back(zip.entries.size(), kind);
  }
  const bool folder = kind.kind == EntryKind::kFolder || kind.disputed || IsFolderName(entry.name);
  // Extraction makes a folder of it, and its data would go nowhere.
  if (folder && entry.size != 0) Refuse(Quoted(entry.name) + " is a folder, but holds data");
  if (entry.size == 0 && (entry.crc != 0 || !HoldsWhatEmptinessNeeds(entry, folder))) {
    Refuse(EmptyButHoldsData(entry.name));
  }
  directory.Skip(comment_size);
  return entry;
}

}  // namespace

AttributedKind KindOfAttributeBits(uint32_t external_attributes, std::string_view name) {
  AttributedKind kind = KindOfBits(external_attributes);
  // Extractors that go by the name alone write a file.
  kind.disputed |= kind.kind == EntryKind::kFolder && !IsFolderName(name);
  return kind;
}

void ReadDirectory(ZipContents& zip) {
  Window directory(zip.bytes, zip.place.offset, zip.place.end, kDamagedDirectory);
  for (uint64_t count = 0; count < zip.place.entry_count; ++count) {
    zip.entries.push_back(ReadDirectoryEntry(zip, directory));
  }
  if (directory.left() != 0) Refuse(kDamagedDirectory);
  zip.directory_other_names = zip.other_names.size();
}

EntryKind KindOf(const ZipContents& zip, size_t index) {
  return IsFolderName(zip.entries[index].name) ? EntryKind::kFolder
                                               : KindOfAttributes(zip, index).kind;
}

AttributedKind KindOfAttributes(const ZipContents& zip, size_t index) {
  const auto& kinds = zip.attributed_kinds;
  const auto kind = std::lower_bound(kinds.begin(), kinds.end(), index,
                                     [](const std::pair<size_t, AttributedKind>& entry,
                                        size_t wanted) { return entry.first < wanted; });
  return kind != kinds.end() && kind->first == index ? kind->second
                                                     : AttributedKind{EntryKind::kFile};
}

}  // namespace amdel8::host
