// Documents on disk. Every function throws if it fails.

#ifndef TESTS_SUPPORT_DOCUMENT_FILES_H_
#define TESTS_SUPPORT_DOCUMENT_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/document_builder.h"
#include "tests/support/zip_writer.h"

namespace amdel8::test {

std::string ReadFile(const std::filesystem::path& path);

// Also creates the folders that lead to the file.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// A member that does not open is flagged as encrypted.
void WriteZip(const std::filesystem::path& path, const Document& document,
              Compression compression = Compression::kStored);

// The ".iwa" members of a presentation in any layout.
Document LoadPresentation(const std::filesystem::path& path);

// Each real presentation `NAME.key` in the folder that AMDEL8_SAMPLES names, with the path of its
// text, `NAME.txt`: none if the variable is not set, and it throws if the folder holds none.
struct Sample {
  std::filesystem::path presentation;
  std::filesystem::path text;
};
std::vector<Sample> Samples();

}  // namespace amdel8::test

#endif  // TESTS_SUPPORT_DOCUMENT_FILES_H_
