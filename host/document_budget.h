// What one document may spend in proportion to the size of its own file, the zip file or the
// "Index.zip" of a folder, and the limits that the host sets its members. Past a part of the
// budget, the document ends with the line that names it; past a member's limit, that member alone.
// The filter's own bounds, on a message's parse among them, are in filter.h.

#ifndef HOST_DOCUMENT_BUDGET_H_
#define HOST_DOCUMENT_BUDGET_H_

#include <cstdint>
#include <string>

namespace amdel8::host {

// What an "Index.zip" inside a zip file may be, which the package holds whole.
inline constexpr uint64_t kMaxInnerSize = uint64_t{1} << 30;

// What one member may inflate to: this size, or this many times its compressed size if that is
// more, both as its entry claims and as it is read.
inline constexpr uint64_t kMemberFreeSize = 100 << 10;
inline constexpr uint64_t kMaxMemberRatio = 100;

// Both bounds below are this many times the file's bytes, which are bytes of a file, so that the
// product cannot wrap, plus an allowance once.
inline constexpr uint64_t kBoundRatio = 100;
inline constexpr uint64_t kDocumentAllowance = uint64_t{1} << 20;
inline constexpr uint64_t kFollowingAllowance = uint64_t{1} << 30;

// Besides what it decompresses to, each chunk of a member counts this much against the document's
// data, and each archive of the data this much more, since each costs time of its own however
// little it holds. Real chunks hold some 64 KiB, and real archives hundreds of bytes.
inline constexpr uint64_t kChunkCharge = 64;
inline constexpr uint64_t kArchiveCharge = 16;

// What a document's members may inflate to, and what its data and its text may each come to.
constexpr uint64_t DocumentBound(uint64_t file_bytes) {
  return kBoundRatio * file_bytes + kDocumentAllowance;
}

// What following the members' deflate streams at opening may pass over, at every level together.
// Deflate yields at most 1,032 bytes for each of its own, but an inner zip file may itself be 100
// times the file, so that alone would bound it by some 100,000 times the file. Real writers leave
// this far behind: a blank medium of 10 MiB takes a hundredth of it.
constexpr uint64_t FollowingBound(uint64_t file_bytes) {
  return kBoundRatio * file_bytes + kFollowingAllowance;
}

// `bytes` as a line states a limit: in GiB or in MiB where they are a whole number of either.
std::string SizeWords(uint64_t bytes);

// What may still be spent of one part of a budget.
class Allowance {
 public:
  explicit Allowance(uint64_t room) : left_(room) {}

  uint64_t left() const { return left_; }
  // Spends `bytes`, unless fewer are left: then spends nothing and returns false.
  bool Spend(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }

 private:
  uint64_t left_;
};

// The one budget of a document, which every level of it and every pass over it spend: the zip
// reader, for the document's own zip file and for one held inside it alike, the package, the
// engine and the text writer.
class DocumentBudget {
 public:
  // Sets the size of the document's own file, which no part of the budget may be spent before.
  void SetFileSize(uint64_t file_size);

  // What members inflate to, as they are read: within the bound of the compressed bytes read so far
  // from the document's own file, never more than the file, so that an inner zip file's members,
  // which earn nothing, cannot multiply their ratios. Throws `DocumentError`.
  void EarnInflation(uint64_t compressed_bytes);
  void SpendInflation(uint64_t bytes);

  // What following the deflate streams passes over at opening, within `FollowingBound`. Returns
  // what may still be passed over, and `SpendFollowing` throws `DocumentError` past it.
  uint64_t following_left() const { return following_.left(); }
  void SpendFollowing(uint64_t bytes);

  // The document's data: an "Index.zip" held whole, and then what the members' blocks claim to
  // decompress to with the charges of their chunks and archives, together within `DocumentBound`.
  // The first throws `PackageError`, the second `DocumentError`.
  void HoldWhole(uint64_t size);
  void Claim(uint64_t bytes);

  // The document's text, within `DocumentBound`, which the text writer spends.
  Allowance& text() { return text_; }
  // Throws `DocumentError` for text past its bound.
  [[noreturn]] static void EndText();

 private:
  uint64_t file_size_ = 0;
  uint64_t earned_ = 0;
  uint64_t inflated_ = 0;
  bool held_whole_ = false;
  Allowance following_{0};
  Allowance data_{0};
  Allowance text_{0};
};

}  // namespace amdel8::host

#endif  // HOST_DOCUMENT_BUDGET_H_
