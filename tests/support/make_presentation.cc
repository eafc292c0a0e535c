// Writes the example presentation, or one with a single member of the given size.

#include <cstdio>
#include <exception>
#include <string>

#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"

int main(int argc, char** argv) try {
  namespace test = amdel8::test;
  if (argc == 2) {
    test::WriteZip(argv[1], test::ExamplePresentation());
  } else if (argc == 3) {
    test::WriteZip(argv[1], {test::Slides("Index/Slides.iwa", std::stoul(argv[2]) << 20)});
  } else {
    std::fputs("Usage: make-presentation FILE [MEBIBYTES]\n", stderr);
    return 2;
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "make-presentation: %s\n", error.what());
  return 1;
}
