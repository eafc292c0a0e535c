// The input is a whole package, as a zip file. This reaches the zip reader, the inflater and the
// descent into an "Index.zip".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using amdel8::host::DocumentError;
  using amdel8::host::MemberStream;
  using amdel8::host::Package;
  using amdel8::host::PackageError;
  const auto ignore = [](std::string_view, std::string_view) {};
  try {
    const Package package(Package::InMemory{{reinterpret_cast<const char*>(bytes), size}}, ignore);
    std::array<char, 4096> buffer{};
    // However the members nest, together they yield no more than the file can earn them.
    const uint64_t bound = (uint64_t{1} << 20) + 100 * uint64_t{size};
    uint64_t yielded = 0;
    for (uint64_t index = 0; index < package.member_count(); ++index) {
      try {
        MemberStream member = package.Open(index);
        while (const size_t count = member.ReadSome(buffer)) {
          yielded += count;
          if (count > buffer.size() || yielded > bound) std::abort();
        }
      } catch (const DocumentError&) {
        break;  // As a host ends the document.
      } catch (const PackageError&) {
      }
    }
  } catch (const PackageError&) {
  }
  return 0;
}
