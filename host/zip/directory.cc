// The directory, read once through a window, entry by entry, so that what is held grows with the
// entries that pass and never with what the end records claim. Each entry is checked as it is
// read: a name without NUL, a sound extra field, one disk, and a folder, by its name or by its
// external attributes, that holds no data. Comments are skipped unread. Of the attributes, only
// the kinds of the members that are no files are kept.

#include "host/zip/format.h"

namespace amdel8::host {
namespace {

constexpr char kDamagedDirectory[] = "its directory is damaged";

}  // namespace

EntryKind KindOfAttributeBits(uint32_t external_attributes) {
  switch ((external_attributes >> 16) & kFileTypeMask) {
    case 0:  // No Unix mode.
      return (external_attributes & kDosFolder) != 0 ? EntryKind::kFolder : EntryKind::kFile;
    case kRegularFileType:
      return EntryKind::kFile;
    case kFolderType:
      return EntryKind::kFolder;
    case kSymbolicLinkType:
      return EntryKind::kLink;
    default:
      return EntryKind::kSpecialFile;
  }
}

void ZipFile::ReadDirectory(uint64_t offset, uint64_t end, uint64_t entry_count) {
  Window directory(bytes_, offset, end, kDamagedDirectory);
  for (uint64_t count = 0; count < entry_count; ++count) {
    entries_.push_back(ReadDirectoryEntry(directory));
  }
  if (directory.left() != 0) Refuse(kDamagedDirectory);
  directory_other_names_ = other_names_.size();
}

// Reads one entry of the directory, with its zip64 field where its sizes or place need one.
ZipEntry ZipFile::ReadDirectoryEntry(Window& directory) {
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
  entry.name = names_.Keep(name);
  const auto extra = ParseExtraFields(directory.Take(extra_size), Padding::kNone);
  if (!extra) Refuse("the extra field of " + Quoted(entry.name) + " is malformed");
  if (const auto other = UnicodePathName(extra->unicode_path, entry.name)) {
    other_names_.push_back({entries_.size(), names_.Keep(*other)});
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
  const EntryKind kind = KindOfAttributeBits(external_attributes);
  if (kind != EntryKind::kFile) attributed_kinds_.emplace_back(entries_.size(), kind);
  // Extraction makes a folder of it, and its data would go nowhere.
  if ((kind == EntryKind::kFolder || IsFolderName(entry.name)) &&
      (entry.size != 0 || (entry.method == kStored && entry.compressed_size != 0))) {
    Refuse(Quoted(entry.name) + " is a folder, but holds data");
  }
  directory.Skip(comment_size);
  return entry;
}

EntryKind ZipFile::KindOf(size_t index) const {
  return IsFolderName(entries_[index].name) ? EntryKind::kFolder : KindOfAttributes(index);
}

EntryKind ZipFile::KindOfAttributes(size_t index) const {
  const auto kind = std::lower_bound(attributed_kinds_.begin(), attributed_kinds_.end(), index,
                                     [](const std::pair<size_t, EntryKind>& entry, size_t wanted) {
                                       return entry.first < wanted;
                                     });
  return kind != attributed_kinds_.end() && kind->first == index ? kind->second : EntryKind::kFile;
}

}  // namespace amdel8::host
