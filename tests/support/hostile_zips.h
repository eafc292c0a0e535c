// Small forms of the zip files that a sender crafts so that readers disagree on them, or so that
// a few bytes unpack to many. Each must be refused whole, before any of its text is written.

#ifndef TESTS_SUPPORT_HOSTILE_ZIPS_H_
#define TESTS_SUPPORT_HOSTILE_ZIPS_H_

#include <string>
#include <vector>

#include "host/read_error.h"

namespace amdel8::test {

struct HostileZip {
  std::string name;  // Of the file, as in "nested.key".
  std::string bytes;
  std::string cause;  // What the refusal says, as a regular expression.
  host::Refusal refusal;
};

std::vector<HostileZip> HostileZips();

}  // namespace amdel8::test

#endif  // TESTS_SUPPORT_HOSTILE_ZIPS_H_
