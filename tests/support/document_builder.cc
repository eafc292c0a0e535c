/*
 * Builds test documents by hand as nested strings: varints make up fields, fields make up archive
 * headers, and archives joined end to end are cut into Snappy chunks. Archive and RawChunk add the
 * lengths by which a reader finds where a header or a block ends. SlideWriter appends the archives
 * of one slide to a single string, drawing identifiers and coordinates from a generator that its
 * seed fixes, so the same arguments give the same bytes. Slides and ExamplePresentation go the
 * whole way from text to compressed member.
 */
#include "tests/support/document_builder.h"

#include <snappy.h>

#include <algorithm>
#include <bit>
#include <random>
#include <sstream>
#include <utility>

namespace amdel8::test {
namespace {

constexpr size_t kChunkHeaderSize = 4;

std::string LittleEndian32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

std::string FloatField(int number, float value) {
  return Varint(number << 3 | 5) + LittleEndian32(std::bit_cast<uint32_t>(value));
}

// Writes the objects of one slide, with identifiers and coordinates that vary as real ones do.
class SlideWriter {
 public:
  explicit SlideWriter(uint32_t seed) : random_(seed) {}

  void AddPlaceholder(uint64_t kind) {
    std::string drawable = BytesField(1, Geometry());
    drawable += Reference(2);
    const std::string shape = BytesField(1, drawable) + Reference(2);
    const std::string shape_info = BytesField(1, shape) + Reference(2);
    Add({kPlaceholderType, BytesField(1, shape_info) + Placeholder(kind).bytes});
  }

  void AddStorage(std::string_view text) {
    std::string storage = Reference(2) + Storage(text).bytes;
    for (const int table : {5, 7, 8}) {
      storage += BytesField(table, BytesField(1, VarintField(1, 0) + Reference(2)));
    }
    Add({kStorageType, storage});
  }

  void AddOtherObject() {
    std::string object;
    for (int number = 1; number <= 12; ++number) object += BytesField(number, Geometry());
    Add({3000, object});
  }

  const std::string& data() const { return data_; }

 private:
  // From 1000 to 9999, so that each takes two bytes as a varint, and slides with the same text
  // have the same length whatever the seed. Two objects may draw the same identifier.
  uint64_t Identifier() { return 1000 + random_() % 9000; }

  std::string Reference(int number) { return BytesField(number, VarintField(1, Identifier())); }

  std::string Geometry() {
    std::string geometry;
    for (const int pair : {1, 2}) {
      const auto value = static_cast<float>(random_() % 1024);
      geometry += BytesField(pair, FloatField(1, value) + FloatField(2, value / 2));
    }
    return geometry;
  }

  void Add(const Payload& payload) {
    // Field 3 must give the payload's true size, as Archive appends the bytes with no length of
    // their own.
    const std::string entry = VarintField(1, payload.type) + BytesField(2, Hex("01 00 05")) +
                              VarintField(3, payload.bytes.size()) +
                              BytesField(5, Varint(Identifier()));
    data_ += Archive(VarintField(1, Identifier()) + BytesField(2, entry), payload.bytes);
  }

  std::minstd_rand random_;
  std::string data_;
};

}  // namespace

std::string Hex(std::string_view digits) {
  std::istringstream input{std::string(digits)};
  std::string bytes;
  // Bytes need spaces between them: "feca" would be read as one number, of which the cast keeps
  // only 0xca. Reading stops at the end or at the first text that is not hexadecimal.
  for (unsigned byte = 0; input >> std::hex >> byte;) bytes += static_cast<char>(byte);
  return bytes;
}

std::string Repeat(std::string_view bytes, size_t times) {
  std::string result;
  result.reserve(bytes.size() * times);
  for (size_t i = 0; i < times; ++i) result += bytes;
  return result;
}

std::string Varint(uint64_t value) {
  std::string bytes;
  // Takes seven bits at a time, lowest first, and sets the top bit while more follow: 300 becomes
  // ac 02, and 0 is the single byte 00.
  for (; value >= 0x80; value >>= 7) bytes += static_cast<char>(value | 0x80);
  return bytes + static_cast<char>(value);
}

std::string VarintField(int number, uint64_t value) { return Varint(number << 3) + Varint(value); }

std::string BytesField(int number, std::string_view contents) {
  return Varint(number << 3 | 2) + Varint(contents.size()) + std::string(contents);
}

Payload Placeholder(uint64_t kind) { return {kPlaceholderType, VarintField(2, kind)}; }

Payload Storage(std::string_view text) { return {kStorageType, BytesField(3, text)}; }

// The length is taken as given, not measured, so a caller can claim one that the payload does not
// have.
std::string HeaderEntry(uint32_t type, uint64_t length) {
  return BytesField(2, VarintField(1, type) + VarintField(3, length));
}

std::string Archive(std::string_view header, std::string_view payloads) {
  return Varint(header.size()).append(header).append(payloads);
}

std::string Archive(const std::vector<Payload>& payloads) {
  std::string header = VarintField(1, 1);
  std::string bytes;
  for (const Payload& payload : payloads) {
    header += HeaderEntry(payload.type, payload.bytes.size());
    bytes += payload.bytes;
  }
  return Archive(header, bytes);
}

std::string RawChunk(std::string_view block) {
  // The shift leaves the first byte 0 and puts the length in the other three, lowest first: 258
  // bytes give 00 02 01 00. A block must be shorter than 2^24 bytes to fit.
  return LittleEndian32(static_cast<uint32_t>(block.size() << 8)).append(block);
}

std::string Chunks(std::string_view data, size_t chunk_size) {
  std::string chunks;
  std::string block;
  // `chunk_size` must not be 0, or the loop would never end. 150000 bytes at 65536 make pieces of
  // 65536, 65536 and 18928, and empty data makes no chunk.
  for (size_t start = 0; start < data.size(); start += chunk_size) {
    const std::string_view piece = data.substr(start, chunk_size);
    snappy::Compress(piece.data(), piece.size(), &block);
    chunks += RawChunk(block);
  }
  return chunks;
}

std::string ZeroChunk(size_t size) {
  const std::string long_literal = Hex("fc");  // Whose length less one takes 4 bytes.
  return RawChunk(Varint(size) + long_literal + LittleEndian32(static_cast<uint32_t>(size - 1)) +
                  std::string(size, '\0'));
}

// It starts with a copy, although there is nothing to copy from.
std::string BadChunk() { return RawChunk(Hex("04 01 01")); }

// The views point into `member_bytes`, whose storage must outlive them. A last chunk that is cut
// short is left out.
std::vector<std::string_view> Blocks(std::string_view member_bytes) {
  std::vector<std::string_view> blocks;
  while (member_bytes.size() >= kChunkHeaderSize) {
    size_t length = 0;
    for (const int i : {3, 2, 1}) length = length << 8 | static_cast<uint8_t>(member_bytes[i]);
    member_bytes.remove_prefix(kChunkHeaderSize);
    if (length > member_bytes.size()) break;
    blocks.push_back(member_bytes.substr(0, length));
    member_bytes.remove_prefix(length);
  }
  return blocks;
}

Member Iwa(std::string name, const std::vector<Payload>& payloads) {
  std::string data;
  for (const Payload& payload : payloads) data += Archive({payload});
  return {std::move(name), Chunks(data)};
}

Document Copies(const Member& member, size_t count) {
  Document copies(count, member);
  for (size_t index = 0; index < count; ++index)
    copies[index].name = std::to_string(index) + ".iwa";
  return copies;
}

std::string SlideData(std::string_view title, std::string_view body, uint32_t seed) {
  SlideWriter slide(seed);
  for (int i = 0; i < 8; ++i) slide.AddOtherObject();
  slide.AddPlaceholder(1);
  slide.AddStorage("left out");
  slide.AddPlaceholder(2);
  slide.AddStorage(title);
  slide.AddPlaceholder(3);
  slide.AddStorage(body);
  return slide.data();
}

Member Slides(std::string name, size_t size) {
  // Also keeps 0 from becoming the divisor below.
  if (size == 0) return {std::move(name), ""};
  // Chunks are compressed one by one, so repeating a run of them makes reading no easier.
  const size_t run_size = std::min(size, size_t{1} << 20);
  const std::string body = Repeat("What this slide has to say. ", 4);
  std::string run;
  for (uint32_t number = 1; run.size() < run_size; ++number) {
    run += SlideData("Slide " + std::to_string(number), body, number);
  }
  // A run holds whole slides in whole chunks, so its copies can follow one another. The division
  // rounds down: 2.5 MiB gives two runs, each of at least 1 MiB.
  return {std::move(name), Repeat(Chunks(run), size / run_size)};
}

Document ExamplePresentation() {
  return {
      {"Index/Slide1.iwa", Chunks(SlideData("Hello from a presentation", "Three small slides", 1))},
      {"Data/photo.jpg", "not an image"},
      {"Index/Slide2.iwa", Chunks(SlideData("Any script", "Grüße, Καλημέρα, こんにちは 🎉", 2))},
      {"Index/Slide3.iwa", Chunks(SlideData("Your turn", "Now try a talk of your own", 3))},
  };
}

}  // namespace amdel8::test
