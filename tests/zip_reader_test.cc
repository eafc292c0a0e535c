// The zip reader and the package that chooses what it reads, on zip files in memory.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace amdel8::test
