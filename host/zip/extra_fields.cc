// The extra fields of directory entries and local headers, and the zip64, Unicode Path,
// attributes and AES fields that are read from them.

#include "host/zip/cursor.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

// Never said, since the size of what is read is checked first.
constexpr Damage kMalformed = {Refusal::kExtraField, "an extra field is malformed"};

// Where a field of this id is kept, or null for one that is not read.
std::optional<std::span<const char>>* FieldOf(ExtraFields& fields, uint16_t id) {
  switch (id) {
    case kZip64ExtraField:
      return &fields.zip64;
    case kUnicodePathExtraField:
      return &fields.unicode_path;
    case kAttributesExtraField:
      return &fields.attributes;
    case kAesExtraField:
      return &fields.aes;
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<ExtraFields> ParseExtraFields(std::span<const char> extra, Padding padding) {
  ExtraFields fields;
  while (!extra.empty()) {
    if (extra.size() < kExtraFieldHeaderSize) {
      const bool nul = std::all_of(extra.begin(), extra.end(), [](char byte) { return byte == 0; });
      if (padding == Padding::kAllowed && nul) break;
      return std::nullopt;
    }
    Cursor header(extra.first(kExtraFieldHeaderSize), kMalformed);
    const uint16_t id = header.Read16();
    const uint16_t size = header.Read16();
    extra = extra.subspan(kExtraFieldHeaderSize);
    if (size > extra.size()) return std::nullopt;
    if (auto* const field = FieldOf(fields, id)) {
      if (*field) return std::nullopt;
      *field = extra.first(size);
    }
    extra = extra.subspan(size);
  }
  return fields;
}

// A zip64 field holds, in this order, those values whose classic field holds the placeholder, and
// readers take no other from it.
Zip64Values WithZip64Field(Zip64Values classic, std::optional<std::span<const char>> zip64,
                           const Damage& damage) {
  Zip64Values values = classic;
  if (!zip64) return values;
  Cursor field(*zip64, damage);
  if (values.size == kPlaceholder32) values.size = field.Read64();
  if (values.compressed_size == kPlaceholder32) values.compressed_size = field.Read64();
  if (values.header_offset == kPlaceholder32) values.header_offset = field.Read64();
  if (values.disk == kPlaceholder16) values.disk = field.Read32();
  return values;
}

RepeatedFields ParseAttributesField(std::span<const char> field, const Damage& damage) {
  Cursor cursor(field, damage);
  uint8_t bitmap = 0;
  for (uint8_t byte = 0x80, at = 0; (byte & 0x80) != 0; ++at) {
    byte = cursor.Read<uint8_t>();
    if (at == 0) bitmap = byte;
  }
  RepeatedFields fields;
  if ((bitmap & 1) != 0) fields.version_made_by = cursor.Read16();
  if ((bitmap & 2) != 0) cursor.Read16();  // The internal attributes.
  if ((bitmap & 4) != 0) fields.attributes = cursor.Read32();
  return fields;
}

std::optional<uint64_t> AesOverhead(std::optional<std::span<const char>> aes) {
  if (!aes || aes->size() <= kAesStrengthAt) return std::nullopt;
  const auto strength = static_cast<uint8_t>((*aes)[kAesStrengthAt]);
  if (strength < 1 || strength > std::size(kAesSaltSizes)) return std::nullopt;
  return kAesSaltSizes[strength - 1] + kAesVerifierAndMacSize;
}

std::optional<std::string_view> UnicodePathName(std::optional<std::span<const char>> unicode_path,
                                                std::string_view name) {
  if (!unicode_path || unicode_path->size() < kUnicodePathLeadSize) return std::nullopt;
  std::string_view other = AsText(unicode_path->subspan(kUnicodePathLeadSize));
  other = other.substr(0, other.find('\0'));
  if (other == name) return std::nullopt;
  CheckName(other);
  // Extraction by the one name makes a folder, where by the other it writes a file.
  if (IsFolderName(other) != IsFolderName(name)) {
    throw PackageError(Refusal::kExtraField, NamedOtherwise(name, other));
  }
  return other;
}

}  // namespace amdel8::host
