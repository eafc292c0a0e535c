// What must hold for any input at all.

#ifndef TESTS_SUPPORT_INVARIANTS_H_
#define TESTS_SUPPORT_INVARIANTS_H_

#include <string>

namespace amdel8::test {

// Reads a document with a member of these bytes, and ends the process unless
//  - reading ends, with every opened member closed;
//  - the text of the next member arrives;
//  - suspending and restoring at every archive gives the same text as reading straight through.
// Returns the member's text.
std::u16string CheckInvariants(std::string member_bytes);

}  // namespace amdel8::test

#endif  // TESTS_SUPPORT_INVARIANTS_H_
