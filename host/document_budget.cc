/*
 * Keeps the running totals of one document and throws, with the reason in words, once a total
 * passes its bound. `SetFileSize` comes first, since it sets the allowances that later calls spend
 * and the cap on what reads can earn. Inflation alone is held to the compressed bytes read so far,
 * and the other bounds to the size of the file. An "Index.zip" held whole and the blocks' claims
 * share one allowance.
 */
#include "host/document_budget.h"

#include <algorithm>
#include <string>

#include "host/read_error.h"

namespace amdel8::host {
namespace {

// "1 MiB and 100 times", for a bound of this allowance.
std::string BoundWords(uint64_t allowance) {
  return SizeWords(allowance) + " and " + std::to_string(kBoundRatio) + " times";
}

}  // namespace

// Uses the largest unit that divides the size evenly, so nothing is rounded: 1 << 20 gives "1
// MiB", 1.5 GiB gives "1536 MiB", and 1500 gives "1500 bytes".
std::string SizeWords(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Replaces the allowances, and with them what was spent of them, but leaves `earned_` and
// `inflated_` as they are.
void DocumentBudget::SetFileSize(uint64_t file_size) {
  file_size_ = file_size;
  following_ = Allowance(FollowingBound(file_size));
  data_ = Allowance(DocumentBound(file_size));
  text_ = Allowance(DocumentBound(file_size));
}

// The cap keeps bytes that are read more than once from earning more than the whole file could.
void DocumentBudget::EarnInflation(uint64_t compressed_bytes) {
  earned_ = std::min(earned_ + compressed_bytes, file_size_);
}

// Compressed bytes must be earned before their output is spent. With 1000 earned, the bound is 100
// * 1000 + 1048576 = 1148576 bytes, and one more throws.
void DocumentBudget::SpendInflation(uint64_t bytes) {
  inflated_ += bytes;
  if (inflated_ > DocumentBound(earned_)) {
    throw DocumentError(Refusal::kInflation,
                        "its members together inflate to more than " +
                            BoundWords(kDocumentAllowance) +
                            " the compressed data read from it: possibly a zip bomb");
  }
}

void DocumentBudget::SpendFollowing(uint64_t bytes) {
  if (!following_.Spend(bytes)) {
    throw DocumentError(
        Refusal::kFollowing,
        "following its members' deflate streams to their ends passes over more than " +
            BoundWords(kFollowingAllowance) + " the size of its file: possibly a zip bomb");
  }
}

void DocumentBudget::HoldWhole(uint64_t size) {
  if (!data_.Spend(size)) {
    throw PackageError(Refusal::kData, "larger than " + BoundWords(kDocumentAllowance) +
                                           " the size of the document's file");
  }
  // Set only once the charge has gone through, so that `Claim` names the Index.zip only where it
  // took part of the allowance.
  held_whole_ = true;
}

void DocumentBudget::Claim(uint64_t bytes) {
  if (!data_.Spend(bytes)) {
    throw DocumentError(
        Refusal::kData,
        "its members' data, with " + std::to_string(kChunkCharge) + " bytes for each chunk and " +
            std::to_string(kArchiveCharge) + " for each archive," +
            (held_whole_ ? " and the Index.zip held whole come" : " comes") + " to more than " +
            BoundWords(kDocumentAllowance) + " the size of its file: the rest is not read");
  }
}

void DocumentBudget::EndText() {
  throw DocumentError(Refusal::kText, "its text comes to more than " +
                                          BoundWords(kDocumentAllowance) +
                                          " the size of its file: the rest is not written");
}

}  // namespace amdel8::host
