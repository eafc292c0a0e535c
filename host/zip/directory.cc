// The directory stage: reads the directory once, entry by entry, and judges each entry's flags,
// name and kind by the forms that writers write and every extractor reads alike.

#include <cstdio>

#include "host/zip/cursor.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr Damage kDamagedDirectory = {Refusal::kDirectory, "its directory is damaged"};

// Whether an empty member holds what its method needs to say so, and no more, since an extractor
// that inflates whatever the size says writes what a longer stream holds: stored, nothing;
// encrypted, what encryption adds to nothing; deflated, a stream that inflates to nothing, which
// following checks. One of another method is never read here, and only a folder must hold
// nothing.
bool HoldsWhatEmptinessNeeds(const ZipEntry& entry, const ExtraFields& extra, bool folder) {
  if (entry.compressed_size == 0) return true;
  if (IsEncrypted(entry)) {
    return entry.method == kAesEncrypted ? entry.compressed_size == AesOverhead(extra.aes)
                                         : entry.compressed_size == kTraditionalHeaderSize;
  }
  if (entry.method == kStored) return false;
  return entry.method == kDeflated || !folder;
}

// What extraction makes of a member by its name alone.
EntryKind KindOfName(bool folder_name) {
  return folder_name ? EntryKind::kFolder : EntryKind::kFile;
}

// Some readers stop the whole archive at a flag of their own, and any flag that no writer sets
// may mean to some readers what it means to none here.
void CheckFlags(const ZipEntry& entry) {
  if ((entry.flags & kStoppingFlags) != 0) {
    Refuse(Refusal::kFlags,
           Quoted(entry.name) + " sets a flag that some readers stop the whole file at" + kTwoWays);
  }
  if ((entry.flags & ~kWrittenFlags) != 0) {
    Refuse(Refusal::kFlags, Quoted(entry.name) + " sets a flag that no writer sets" + kTwoWays);
  }
}

// Extractors that read a field of attributes take what it repeats in place of the entry's own.
bool RepeatsEntry(const RepeatedFields& fields, uint16_t version_made_by, uint32_t attributes) {
  return fields.version_made_by.value_or(version_made_by) == version_made_by &&
         fields.attributes.value_or(attributes) == attributes;
}

// Reads one entry of the directory, with its zip64 field where its sizes or place need one.
ZipEntry ReadDirectoryEntry(ZipContents& zip, Window& directory) {
  Cursor fixed(directory.Take(kDirectoryEntrySize), kDamagedDirectory);
  if (fixed.Read32() != kDirectoryEntrySignature) Refuse(kDamagedDirectory);
  const uint16_t version_made_by = fixed.Read16();
  const auto version_needed = static_cast<uint8_t>(fixed.Read16());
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
  const uint32_t attributes = fixed.Read32();
  const uint32_t header_offset = fixed.Read32();

  const std::string_view name = AsText(directory.Take(name_size));
  if (name.find('\0') != std::string_view::npos)
    Refuse(Refusal::kName, "the name of a member holds a NUL byte");
  CheckName(name);
  entry.name = zip.names.Keep(name);
  CheckFlags(entry);
  const auto extra = ParseExtraFields(directory.Take(extra_size), Padding::kNone);
  if (!extra)
    Refuse(Refusal::kExtraField, "the extra field of " + Quoted(entry.name) + " is malformed");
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

  const bool folder_name = IsFolderName(entry.name);
  const auto host = static_cast<uint8_t>(version_made_by >> 8);
  EntryForm form = {.kind = KindOfAttributes(host, attributes, folder_name),
                    .host = host,
                    .version_needed = version_needed,
                    .repeated_otherwise = false,
                    .attributes = attributes};
  if (extra->attributes &&
      !RepeatsEntry(ParseAttributesField(*extra->attributes, kDamagedDirectory), version_made_by,
                    attributes)) {
    form.kind = EntryKind::kDisputed;
    form.repeated_otherwise = true;
  }
  // Few entries are other than plain, so only those are kept.
  if (form.kind != KindOfName(folder_name) || version_needed > kNewestVersionRead) {
    zip.forms.emplace_back(zip.entries.size(), form);
  }
  // Extraction makes a folder of it, and its data would go nowhere.
  const bool folder = form.kind == EntryKind::kFolder || folder_name;
  if (folder && entry.size != 0)
    Refuse(Refusal::kKind, Quoted(entry.name) + " is a folder, but holds data");
  if (entry.size == 0 && (entry.crc != 0 || !HoldsWhatEmptinessNeeds(entry, *extra, folder))) {
    Refuse(Refusal::kEmptyMember, EmptyButHoldsData(entry.name));
  }
  directory.Skip(comment_size);
  return entry;
}

}  // namespace

EntryKind KindOfAttributes(uint8_t host, uint32_t attributes, bool folder_name) {
  const EntryKind by_name = KindOfName(folder_name);
  if (attributes == 0) return by_name;
  const uint32_t mode = attributes >> 16;
  const uint32_t dos = attributes & 0xFFFF;
  // Read-only and archive, and the folder's bit on a folder's name.
  const uint32_t dos_written = kDosReadOnly | kDosArchive | (folder_name ? kDosFolder : 0);
  switch (host) {
    case kMsDosHost:
    case kNtfsHost:
    case kVfatHost:
      return mode == 0 && (dos & ~dos_written) == 0 ? by_name : EntryKind::kDisputed;
    case kUnixHost:
    case kMacOsHost:
      if ((dos & ~(dos_written | kUnixModeGiven)) != 0) return EntryKind::kDisputed;
      switch (mode & kFileTypeMask) {
        case 0:  // Permissions alone.
          return by_name;
        case kRegularFileType:
        case kPipeType:  // Which every extractor writes as a plain file.
          return folder_name ? EntryKind::kDisputed : EntryKind::kFile;
        case kFolderType:
          return folder_name ? EntryKind::kFolder : EntryKind::kDisputed;
        case kSymbolicLinkType:
          return folder_name ? EntryKind::kDisputed : EntryKind::kLink;
        default:
          return EntryKind::kDisputed;
      }
    default:
      return EntryKind::kDisputed;
  }
}

void ReadDirectory(ZipContents& zip) {
  Window directory(zip.bytes, zip.place.offset, zip.place.end, kDamagedDirectory);
  for (uint64_t count = 0; count < zip.place.entry_count; ++count) {
    zip.entries.push_back(ReadDirectoryEntry(zip, directory));
  }
  if (directory.left() != 0) Refuse(kDamagedDirectory);
  zip.directory_other_names = zip.other_names.size();
}

EntryForm FormOf(const ZipContents& zip, size_t index) {
  const auto& forms = zip.forms;
  const auto form = std::lower_bound(forms.begin(), forms.end(), index,
                                     [](const std::pair<size_t, EntryForm>& entry, size_t wanted) {
                                       return entry.first < wanted;
                                     });
  if (form != forms.end() && form->first == index) return form->second;
  return {.kind = KindOfName(IsFolderName(zip.entries[index].name)),
          .host = 0,
          .version_needed = 0,
          .repeated_otherwise = false,
          .attributes = 0};
}

std::string NotMadeAlike(const EntryForm& form, EntryKind wanted) {
  char attributes[16];
  std::snprintf(attributes, sizeof attributes, "0x%08X", form.attributes);
  return std::string(", but not every extractor makes a ") +
         (wanted == EntryKind::kFolder ? "folder" : "file") +
         " of it: its external attributes are " + attributes + " under host " +
         std::to_string(form.host) +
         (form.repeated_otherwise ? ", and its field of attributes gives others" : "");
}

}  // namespace amdel8::host
