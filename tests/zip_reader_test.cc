// The zip reader and the package that chooses what it reads, on zip files in memory.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/package.h"
#include "host/read_error.h"
#include "tests/support/document_builder.h"
#include "tests/support/hostile_zips.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {
namespace {

using host::Package;
using host::ReadError;

// Opens `bytes` as a document, and returns the error that opening it throws, if any. No member is
// damaged in a way that is told without ending the package.
std::optional<ReadError> Opening(std::string_view bytes) {
  try {
    const Package package(Package::InMemory{bytes}, [](std::string_view member, std::string_view) {
      ADD_FAILURE() << "damage is told of " << member;
    });
    return std::nullopt;
  } catch (const ReadError& error) {
    return error;
  }
}

// Each form is refused by the rule that it breaks, in the document's own zip file and in an
// "Index.zip" inside one alike.
TEST(ZipReader, RefusesEachHostileFormByTheRuleThatItBreaks) {
  for (const HostileZip& zip : HostileZips()) {
    SCOPED_TRACE(zip.name);
    for (const std::string& bytes : {zip.bytes, ZipOf({{"Index.zip", zip.bytes}})}) {
      const std::optional<ReadError> error = Opening(bytes);
      ASSERT_TRUE(error.has_value()) << "it reads";
      EXPECT_EQ(static_cast<int>(error->refusal()), static_cast<int>(zip.refusal)) << error->what();
    }
  }
}

// Readers look for the end record in the last 22 bytes and as many more as a comment can hold, so
// NUL bytes that pad the file may take the comment's room and no more.
TEST(ZipReader, FindsAnEndRecordPaddedUpToTheFarthestThatReadersLook) {
  const std::string zip = ZipOf({Iwa("a.iwa", {Storage("padded")})});
  for (const auto& [padding, reads] : {std::pair{size_t{0xFFFF}, true}, {size_t{0x10000}, false}}) {
    SCOPED_TRACE(std::to_string(padding) + " NUL bytes");
    const std::optional<ReadError> error = Opening(zip + std::string(padding, '\0'));
    EXPECT_EQ(error.has_value(), !reads);
    if (error) {
      EXPECT_EQ(static_cast<int>(error->refusal()), static_cast<int>(host::Refusal::kEndRecord));
    }
  }
}

// A member is opened only where its entry claims to inflate to at most `kMemberFreeSize`, or to
// `kMaxMemberRatio` times its compressed size, and refused one byte past either.
TEST(ZipReader, OpensAMemberThatClaimsUpToItsBound) {
  const struct {
    uint64_t compressed_size;
    uint64_t size;
    bool opens;
  } cases[] = {
      {1, host::kMemberFreeSize, true},
      {1, host::kMemberFreeSize + 1, false},
      {2000, 2000 * host::kMaxMemberRatio, true},
      {2000, 2000 * host::kMaxMemberRatio + 1, false},
  };
  for (const auto& [compressed_size, size, opens] : cases) {
    SCOPED_TRACE(std::to_string(compressed_size) + " bytes inflating to " + std::to_string(size));
    ZipMember member;
    member.name = "a.iwa";
    member.method = 8;
    member.data = std::string(compressed_size, 'x');  // Never inflated, since only opened.
    member.compressed_size = static_cast<uint32_t>(compressed_size);
    member.size = static_cast<uint32_t>(size);
    member.crc = 1;
    const std::string zip = ZipOfMembers({member});
    const Package package(Package::InMemory{zip}, [](std::string_view, std::string_view) {});
    try {
      package.Open(0);
      EXPECT_TRUE(opens);
    } catch (const ReadError& error) {
      EXPECT_FALSE(opens) << error.what();
      EXPECT_EQ(static_cast<int>(error.refusal()), static_cast<int>(host::Refusal::kMemberOpened));
    }
  }
}

}  // namespace
}  // namespace amdel8::test
