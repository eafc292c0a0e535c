// The zip format's numbers: the signatures and sizes of its records, the ids of the extra fields
// that are read, the flags, the methods and the bits of the external attributes.

#ifndef HOST_ZIP_FORMAT_H_
#define HOST_ZIP_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace amdel8::host {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr size_t kEndSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr uint64_t kZip64EndSizeField = kZip64EndSize - 12;  // Less its signature and this field.
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kMaxDirectoryEntrySize = kDirectoryEntrySize + 3 * 0xFFFF;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kExtraFieldHeaderSize = 4;
constexpr size_t kMaxDescriptorSize = 24;  // With its signature, and sizes of 8 bytes.

constexpr uint16_t kZip64ExtraField = 0x0001;
constexpr uint16_t kUnicodePathExtraField = 0x7075;
// Repeats fields of the directory entry, the external attributes among them, in a local header,
// for readers that follow the stream.
constexpr uint16_t kAttributesExtraField = 0x6c78;
constexpr uint16_t kPlaceholder16 = 0xFFFF;
constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;

constexpr uint16_t kEncrypted = 1 << 0;
constexpr uint16_t kDeflateLevel = 3 << 1;  // Says how hard the writer tried, nothing more.
constexpr uint16_t kHasDataDescriptor = 1 << 3;
constexpr uint16_t kPatchedData = 1 << 5;
constexpr uint16_t kStronglyEncrypted = 1 << 6;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kAesEncrypted = 99;

// The file type in the Unix mode that external attributes hold in their upper half, and the
// folder's bit of MS-DOS in their lowest byte.
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kRegularFileType = 0100000;
constexpr uint32_t kFolderType = 0040000;
constexpr uint32_t kSymbolicLinkType = 0120000;
constexpr uint32_t kDosFolder = 0x10;

}  // namespace amdel8::host

#endif  // HOST_ZIP_FORMAT_H_
