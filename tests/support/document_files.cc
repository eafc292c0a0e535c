/*
 * Moves test documents between disk and memory, and lists sample presentations. WriteZip passes
 * the bytes of ZipOf to WriteFile, while LoadPresentation reads through the host's own Package and
 * keeps the members that IsIwaName accepts.
 */
#include "tests/support/document_files.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "amdel8/host_file.h"
#include "host/package.h"

namespace amdel8::test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream file(path, std::ios::binary);
  if (!file.read(bytes.data(), std::ssize(bytes))) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  // A bare file name has an empty parent path, so the path is made absolute first.
  fs::create_directories(fs::absolute(path).parent_path());
  std::ofstream file(path, std::ios::binary);
  // Flushing here brings out a failed write while it can still be thrown, as the destructor would
  // drop it.
  if (!(file << bytes).flush()) throw std::runtime_error("cannot write " + path.string());
}

void WriteZip(const fs::path& path, const Document& document, Compression compression) {
  WriteFile(path, ZipOf(document, compression));
}

Document LoadPresentation(const fs::path& path) {
  const host::Package package(path, [](std::string_view, std::string_view cause) {
    throw host::PackageError(host::Refusal::kMemberRead, std::string(cause));
  });
  Document document;
  std::array<char, 4096> buffer{};
  for (uint64_t index = 0; index < package.member_count(); ++index) {
    if (!IsIwaName(package.member_name(index))) continue;
    Member& member = document.emplace_back();
    member.name = package.member_name(index);
    host::MemberStream stream = package.Open(index);
    while (const size_t count = stream.ReadSome(buffer)) member.bytes.append(buffer.data(), count);
  }
  return document;
}

std::vector<Sample> Samples() {
  const char* folder = std::getenv("AMDEL8_SAMPLES");
  std::vector<Sample> samples;
  if (folder == nullptr) return samples;
  // The order of the samples is unspecified, and no check is made that a sample's text exists.
  for (const fs::path& path : fs::directory_iterator(fs::absolute(folder))) {
    if (path.extension() == ".key")
      samples.push_back({path, fs::path(path).replace_extension(".txt")});
  }
  // A folder that is set but holds no sample must not pass for an unset variable.
  if (samples.empty()) throw std::runtime_error(std::string(folder) + " holds no NAME.key");
  return samples;
}

}  // namespace amdel8::test
