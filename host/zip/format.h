// The zip format's numbers: the signatures and sizes of its records, the ids of the extra fields
// that are read, the flags, the methods, the versions, the hosts and the bits of the external
// attributes.

#ifndef HOST_ZIP_FORMAT_H_
#define HOST_ZIP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace amdel8::host {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
// Every signature starts so; the two bytes after it tell the part.
constexpr std::string_view kSignatureLead = "PK";
constexpr std::string_view kSignatureKinds[] = {"\1\2", "\3\4", "\5\6", "\6\6", "\6\7", "\7\10"};
constexpr std::string_view kDataDescriptorBytes("PK\7\10", 4);
// What a zip file that was split, or was to be split and was not, starts with, before its first
// local header.
constexpr std::string_view kSplitMarkers[] = {kDataDescriptorBytes, "PK00"};
constexpr size_t kSplitMarkerSize = 4;

constexpr size_t kEndSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr uint64_t kZip64EndSizeField = kZip64EndSize - 12;  // Less its signature and this field.
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kMaxDirectoryEntrySize = kDirectoryEntrySize + 3 * 0xFFFF;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kExtraFieldHeaderSize = 4;
// A data descriptor: its signature, which may be left out, the checksum, then the two sizes in 4
// bytes each, or in 8 after a local zip64 field.
constexpr size_t kDescriptorSignatureSize = 4;
constexpr size_t kDescriptorSize = 12;
constexpr size_t kWideDescriptorSize = 20;
constexpr size_t kMaxDescriptorSize = kDescriptorSignatureSize + kWideDescriptorSize;

constexpr uint16_t kZip64ExtraField = 0x0001;
constexpr uint16_t kUnicodePathExtraField = 0x7075;
constexpr size_t kUnicodePathLeadSize = 5;  // The version, and the checksum of the raw name.
// Gives the strength of AES encryption, and so the size of its salt.
constexpr uint16_t kAesExtraField = 0x9901;
constexpr size_t kAesStrengthAt = 4;  // After the vendor's version and its id.
// Repeats fields of the directory entry, the external attributes among them, in a local header,
// for readers that follow the stream.
constexpr uint16_t kAttributesExtraField = 0x6c78;
constexpr uint16_t kPlaceholder16 = 0xFFFF;
constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;

constexpr uint16_t kEncrypted = 1 << 0;
constexpr uint16_t kDeflateLevel = 3 << 1;  // Says how hard the writer tried, nothing more.
constexpr uint16_t kHasDataDescriptor = 1 << 3;
constexpr uint16_t kStronglyEncrypted = 1 << 6;
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kMaskedDirectory = 1 << 13;
// The flags that writers set. Some readers stop the whole archive at the last two.
constexpr uint16_t kWrittenFlags = kEncrypted | kDeflateLevel | kHasDataDescriptor | kUtf8Names;
constexpr uint16_t kStoppingFlags = kStronglyEncrypted | kMaskedDirectory;

// What encryption adds to a member's data: traditional encryption's header, and AES's salt, by
// its strength from 1 to 3, its password's verifier and its MAC.
constexpr uint64_t kTraditionalHeaderSize = 12;
constexpr uint64_t kAesSaltSizes[] = {8, 12, 16};
constexpr uint64_t kAesVerifierAndMacSize = 2 + 10;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kAesEncrypted = 99;

// The version needed to extract a member, in tenths, in the low byte of its field.
constexpr uint8_t kNewestVersionRead = 46;  // 4.6; some extractors skip members that need 5.0.

// The hosts that "version made by" names in its high byte, by which extractors read the external
// attributes.
constexpr uint8_t kMsDosHost = 0;
constexpr uint8_t kUnixHost = 3;
constexpr uint8_t kNtfsHost = 10;
constexpr uint8_t kVfatHost = 14;
constexpr uint8_t kMacOsHost = 19;

// The Unix mode that external attributes hold in their upper half, and its file types.
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kPipeType = 0010000;
constexpr uint32_t kFolderType = 0040000;
constexpr uint32_t kRegularFileType = 0100000;
constexpr uint32_t kSymbolicLinkType = 0120000;
// The bits of MS-DOS in their lower half, and the one by which 7-Zip says that the upper half
// holds a Unix mode.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kDosArchive = 0x20;
constexpr uint32_t kUnixModeGiven = 0x8000;

}  // namespace amdel8::host

#endif  // HOST_ZIP_FORMAT_H_
