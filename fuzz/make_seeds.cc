// Writes seeds for the fuzzers: members to FOLDER/member, their data to FOLDER/data and whole zip
// files to FOLDER/package. They are some of the document builder's, the crafted zip files of the
// tests, and any presentations given, with their members.

#include <snappy.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>

#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"
#include "tests/support/hostile_zips.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {
namespace {

// The example's members come first and the special cases go behind them, so `built.front()` in
// `WriteSeeds` is not one of the special cases as long as the example has a member.
Document BuiltSeeds() {
  Document seeds = ExamplePresentation();
  seeds.push_back(Iwa("kinds", {Placeholder(4), Storage("hidden"), Placeholder(0), Storage("")}));
  // The emoji takes four bytes, at offsets 16381 to 16384, so a cut after 16384 bytes falls inside
  // it. The last two bytes begin a three-byte sequence that UTF-8 does not allow, and nothing
  // completes it.
  seeds.push_back(Iwa("two slices", {Storage(std::string(16381, 'a') + "🎉 é € \xED\xA0")}));
  seeds.push_back({"two payloads", Chunks(Archive({Placeholder(2), Storage("text")}), 8)});
  seeds.push_back({"damaged", Chunks(Archive({Storage("before")})) + BadChunk()});
  return seeds;
}

// Stops at the first block that Snappy refuses and keeps what came before, so a damaged member
// still gives a data seed. `Uncompress` replaces what `piece` held, hence the appending to `data`.
std::string Decompress(std::string_view member_bytes) {
  std::string data;
  std::string piece;
  for (const std::string_view block : Blocks(member_bytes)) {
    if (!snappy::Uncompress(block.data(), block.size(), &piece)) break;
    data += piece;
  }
  return data;
}

// Both lambdas draw on one `count`, so no number is used twice. A member and its data share
// theirs: after seed-5 in both of those folders, the next package is seed-6.
void WriteSeeds(const std::filesystem::path& folder, std::span<char*> presentations) {
  int count = 0;
  const auto write = [&](const Document& document) {
    for (const Member& member : document) {
      const std::string name = "seed-" + std::to_string(++count);
      WriteFile(folder / "member" / name, member.bytes);
      WriteFile(folder / "data" / name, Decompress(member.bytes));
    }
  };
  const auto write_package = [&](std::string_view bytes) {
    WriteFile(folder / "package" / ("seed-" + std::to_string(++count)), bytes);
  };

  const Document built = BuiltSeeds();
  write(built);
  for (const ZipForm form : {ZipForm::kPlain, ZipForm::kZip64}) {
    for (const Compression compression : {Compression::kStored, Compression::kDeflated}) {
      write_package(ZipOf(built, compression, form));
    }
  }
  // Only deflated, since a deflate stream marks its own end, while stored bytes do not tell where
  // they stop.
  for (const ZipForm form : kDataDescriptorForms) {
    write_package(ZipOf(built, Compression::kDeflated, form));
  }
  // A zip file inside a zip file, one folder down, where a package still looks for its
  // "Index.zip".
  write_package(ZipOf({{"talk.key/Index.zip", ZipOf(built)}}, Compression::kDeflated));
  for (const HostileZip& zip : HostileZips()) write_package(zip.bytes);

  // Members that inflate out of proportion, alone or together, or hide bytes after their stream.
  const Member zeros = {"zeros.iwa", ZeroChunk(1 << 16)};
  write_package(ZipOf(Copies(zeros, 20), Compression::kDeflated));
  write_package(ZipOfMembers({DeflatedWithTail(zeros, std::string(1000, 'x'))}));
  // Here the hidden bytes are a whole zip file, with headers of its own inside the outer member.
  write_package(ZipOfMembers({DeflatedWithTail(built.front(), ZipOf({built.front()}))}));
  // Bit 5 of a zip member's flags declares compressed patched data. Only the flag changes, not the
  // bytes.
  ZipMember patched = MemberOf(built.front());
  patched.flags |= 0x20;
  write_package(ZipOfMembers({patched}));

  for (const char* path : presentations) {
    write(LoadPresentation(path));
    const std::filesystem::path file = std::filesystem::is_directory(path)
                                           ? std::filesystem::path(path) / "Index.zip"
                                           : std::filesystem::path(path);
    write_package(ReadFile(file));
  }
}

}  // namespace
}  // namespace amdel8::test

int main(int argc, char** argv) try {
  if (argc < 2) {
    std::fputs("Usage: make-seeds FOLDER [PRESENTATION...]\n", stderr);
    return 2;
  }
  // The check of `argc` above keeps `argv + 2` from passing `argv + argc`. With a folder alone the
  // span is empty, and only the built seeds are written.
  amdel8::test::WriteSeeds(argv[1], {argv + 2, argv + argc});
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "make-seeds: %s\n", error.what());
  return 1;
}
