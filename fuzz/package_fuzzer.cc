// The input is a whole package, as a zip file. This reaches the zip reader, the inflater and the
// descent into an "Index.zip", and holds the zip reader to what another reader finds in the file.

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/streaming_oracle.h"
#include "host/document_budget.h"
#include "host/package.h"

// libarchive puts names in the locale's encoding, which should change none that UTF-8 can hold.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using amdel8::host::DocumentError;
  using amdel8::host::MemberStream;
  using amdel8::host::Package;
  using amdel8::host::PackageError;
  using amdel8::host::ReadError;
  const std::string_view document(reinterpret_cast<const char*>(bytes), size);
  const auto ignore = [](std::string_view, std::string_view) {};
  try {
    const Package package(Package::InMemory{document}, ignore);
    std::array<char, 4096> buffer{};
    // However the members nest, together they yield no more than the file can earn them.
    const uint64_t bound = amdel8::host::DocumentBound(size);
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
  } catch (const ReadError&) {
  }
  amdel8::fuzz::CheckWithStreamingReader(document);
  return 0;
}
