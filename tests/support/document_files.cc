#include "tests/support/document_files.h"

#include <zip.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "amdel8/host_file.h"
#include "host/package.h"

namespace amdel8::test {
namespace {

namespace fs = std::filesystem;

bool AddMember(zip_t* zip, const Member& member, Compression compression) {
  zip_source_t* source = zip_source_buffer(zip, member.bytes.data(), member.bytes.size(), 0);
  const zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, 0);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  const int32_t method = compression == Compression::kStored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  return zip_set_file_compression(zip, index, method, 0) == 0 &&
         (member.opens || zip_file_set_encryption(zip, index, ZIP_EM_AES_128, "unknown") == 0);
}

}  // namespace

std::string ReadFile(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream file(path, std::ios::binary);
  if (!file.read(bytes.data(), std::ssize(bytes))) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(fs::absolute(path).parent_path());
  std::ofstream file(path, std::ios::binary);
  if (!(file << bytes).flush()) throw std::runtime_error("cannot write " + path.string());
}

void WriteZip(const fs::path& path, const Document& document, Compression compression) {
  fs::create_directories(fs::absolute(path).parent_path());
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  bool sound = zip != nullptr;
  for (const Member& member : document) sound = sound && AddMember(zip, member, compression);
  if (sound && zip_close(zip) == 0) return;
  zip_discard(zip);
  throw std::runtime_error("cannot write " + path.string());
}

Document LoadPresentation(const fs::path& path) {
  const host::Package package(path, [](std::string_view, std::string_view cause) {
    throw host::PackageError(std::string(cause));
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

}  // namespace amdel8::test
