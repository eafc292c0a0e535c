// A presentation on disk, seen as a list of members.

#ifndef HOST_PACKAGE_H_
#define HOST_PACKAGE_H_

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

namespace amdel8::host {

// Its text is the cause alone, without the name of the document.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Told about damage that does not keep the rest of the document from being read.
using DamageHandler = std::function<void(std::string_view member, std::string_view cause)>;

// A member being read. It must not outlive its package.
class MemberStream {
 public:
  explicit MemberStream(zip_file_t* file) : file_(file, &zip_fclose) {}

  // Reads at least one byte into a non-empty `buffer`, or returns 0 at the member's end. Throws
  // `PackageError`; for a wrong checksum only at the end, after delivering every byte.
  size_t ReadSome(std::span<char> buffer);

 private:
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file_;
};

// The zip file that holds a presentation's members. That is either the document itself, or an
// "Index.zip" in it: in a folder, or at the top of a zip file or one folder down.
class Package {
 public:
  // Throws `PackageError` unless it finds at least one ".iwa" member.
  Package(const std::filesystem::path& document, const DamageHandler& on_damage);

  // Members are numbered in the order of the zip directory.
  uint64_t member_count() const;
  std::string_view member_name(uint64_t index) const;

  // Throws `PackageError`.
  MemberStream Open(uint64_t index) const;

 private:
  bool HasIwaMember() const;
  void DescendInto(uint64_t index, const DamageHandler& on_damage);

  std::unique_ptr<char[]> inner_bytes_;  // What `zip_` reads, if it lay inside another zip file.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip_{nullptr, &zip_discard};
};

}  // namespace amdel8::host

#endif  // HOST_PACKAGE_H_
