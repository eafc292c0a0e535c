#include "host/document_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "host/read_error.h"

namespace amdel8::test {
namespace {

using host::DocumentBudget;
using host::DocumentError;
using host::PackageError;

// The bounds of a document whose own file has this size, as the README states them: 100 times the
// file and 1 MiB, and 100 times the file and 1 GiB for following.
constexpr uint64_t kFileSize = 10'000;
constexpr uint64_t kDocumentBound = 2'048'576;
constexpr uint64_t kFollowingBound = 1'074'741'824;

struct Bound {
  const char* name;
  // What comes first: the compressed bytes read, or what another spending under this bound took.
  std::function<void(DocumentBudget&)> before;
  std::function<void(DocumentBudget&, uint64_t)> spend;
  uint64_t room;  // What may be spent after `before`.
  bool ends_document;
};

void Nothing(DocumentBudget&) {}

void Inflate(DocumentBudget& budget, uint64_t bytes) { budget.SpendInflation(bytes); }

// As the text writer and the engine spend it.
void Write(DocumentBudget& budget, uint64_t bytes) {
  if (!budget.text().Spend(bytes)) DocumentBudget::EndText();
}

const Bound kBounds[] = {
    {"inflation, within 100 times what was read and 1 MiB",
     [](DocumentBudget& budget) {
       budget.EarnInflation(1'000);
       budget.EarnInflation(3'000);
     },
     Inflate, 1'448'576, true},
    {"inflation, when more was read than the file holds, as of an inner zip file's members",
     [](DocumentBudget& budget) {
       budget.EarnInflation(6'000);
       budget.EarnInflation(6'000);
     },
     Inflate, kDocumentBound, true},
    {"following at opening", Nothing,
     [](DocumentBudget& budget, uint64_t bytes) { budget.SpendFollowing(bytes); }, kFollowingBound,
     true},
    {"an \"Index.zip\" held whole", Nothing,
     [](DocumentBudget& budget, uint64_t bytes) { budget.HoldWhole(bytes); }, kDocumentBound,
     false},
    {"what blocks claim, after an \"Index.zip\" held whole",
     [](DocumentBudget& budget) { budget.HoldWhole(1'000'000); },
     [](DocumentBudget& budget, uint64_t bytes) { budget.Claim(bytes); },
     kDocumentBound - 1'000'000, true},
    {"text", Nothing, Write, kDocumentBound, true},
};

// What each bound holds is spent in two steps, which are allowed, and then one byte more,
// which ends the document, or for an "Index.zip" the package alone.
TEST(DocumentBudget, EachBoundAllowsWhatItHoldsAndRefusesOneBytePast) {
  for (const Bound& bound : kBounds) {
    SCOPED_TRACE(bound.name);
    DocumentBudget budget;
    budget.SetFileSize(kFileSize);
    bound.before(budget);
    EXPECT_NO_THROW({
      bound.spend(budget, bound.room / 3);
      bound.spend(budget, bound.room - bound.room / 3);
    });
    try {
      bound.spend(budget, 1);
      ADD_FAILURE() << "one byte past the bound was allowed";
    } catch (const DocumentError&) {
      EXPECT_TRUE(bound.ends_document);
    } catch (const PackageError&) {
      EXPECT_FALSE(bound.ends_document);
    }
  }
}

}  // namespace
}  // namespace amdel8::test
