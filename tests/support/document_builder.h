// Builds documents from the wire format up. It uses none of the generated classes, so that a
// mistake in a schema cannot cancel itself out. All strings here are plain bytes.

#ifndef TESTS_SUPPORT_DOCUMENT_BUILDER_H_
#define TESTS_SUPPORT_DOCUMENT_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace amdel8::test {

// Hex("08 01") is the two bytes 0x08 and 0x01.
std::string Hex(std::string_view digits);
std::string Repeat(std::string_view bytes, size_t times);

std::string Varint(uint64_t value);
std::string VarintField(int number, uint64_t value);
std::string BytesField(int number, std::string_view contents);

inline constexpr uint32_t kPlaceholderType = 7;
inline constexpr uint32_t kStorageType = 2001;

struct Payload {
  uint32_t type;
  std::string bytes;
};

Payload Placeholder(uint64_t kind);
Payload Storage(std::string_view text);

// One entry of an archive's header, as a field of that header.
std::string HeaderEntry(uint32_t type, uint64_t length);
std::string Archive(std::string_view header, std::string_view payloads);
std::string Archive(const std::vector<Payload>& payloads);

// A chunk header, and `block` as it stands.
std::string RawChunk(std::string_view block);
// `data`, compressed in chunks of `chunk_size` bytes.
std::string Chunks(std::string_view data, size_t chunk_size = 65536);
// A chunk that is whole but does not decompress.
std::string BadChunk();
// A chunk that decompresses to `size` zeros, which end the member's data at once. Its bytes are
// mostly zeros as well, so that a member of it deflates about a thousand times.
std::string ZeroChunk(size_t size);
// The blocks of a member's whole chunks.
std::vector<std::string_view> Blocks(std::string_view member_bytes);

struct Member {
  std::string name;
  std::string bytes;
  bool opens = true;
};
using Document = std::vector<Member>;

// A member with one archive for each payload.
Member Iwa(std::string name, const std::vector<Payload>& payloads);
// `count` members of the bytes of `member`, named "0.iwa", "1.iwa" and so on.
Document Copies(const Member& member, size_t count);

// The archives of one slide, shaped like a real one's: placeholders with their shapes, storages
// with their attribute tables, and messages that the filter passes over.
std::string SlideData(std::string_view title, std::string_view body, uint32_t seed);

// A member whose data is about `size` bytes of slides.
Member Slides(std::string name, size_t size);

// Three slides, with an image between them.
Document ExamplePresentation();

}  // namespace amdel8::test

#endif  // TESTS_SUPPORT_DOCUMENT_BUILDER_H_
