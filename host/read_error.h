// How the reading of a package, and of the zip file that holds it, reports what it cannot read.

#ifndef HOST_READ_ERROR_H_
#define HOST_READ_ERROR_H_

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace amdel8::host {

// The rule that a refusal keeps, one for each row of the tables that state them: the zip reader's
// in `host/zip/zip_file.h`, the package's in `host/package.h`, and the bounds of the document's
// budget in `host/document_budget.h`.
enum class Refusal : uint8_t {
  // The zip reader's, when a zip file is opened.
  kEndRecord,       // One end record, and nothing after its comment but NUL padding.
  kZip64EndRecord,  // Right before its locator, agreeing with the end record.
  kDirectory,       // Where the end records place it, of a size for its entries, on one disk.
  kFlags,           // Those that writers set.
  kName,            // Plain segments, no two alike, no member another's folder.
  kKind,            // What every extractor makes of a member, and a folder without data.
  kExtraField,      // Whole fields, each once.
  kEmptyMember,     // No more than its method needs to say that it is empty.
  kSpan,            // Members end to end from the start, each within its own span.
  kLocalHeader,     // Each a copy of its entry, with a descriptor that agrees.
  kStreamEnd,       // Where a reader that follows the stream ends each member.
  kReadAlike,       // What is read or chosen, a file to every extractor.
  // The zip reader's, when a member is opened or read.
  kMemberOpened,  // Stored or deflated, not encrypted, its sizes in proportion.
  kMemberRead,    // Its size, its checksum, and its stream's end, as its entry says.
  kUnreadable,    // The file cannot be read.
  // The package's.
  kDocumentFile,    // A regular file, or a folder whose "Index.zip" is one.
  kNoPresentation,  // Neither ".iwa" members nor an "Index.zip".
  kIwaName,         // In ASCII, and named so by every reader.
  kIndexChoice,     // The "Index.zip" that every reader chooses.
  kIndexBesideIwa,  // None at the top beside ".iwa" members.
  kInnerSize,       // An "Index.zip" of at most `kMaxInnerSize`.
  kZippedAgain,     // A presentation zipped again.
  // The document's budget's, and the filter's.
  kInflation,
  kFollowing,
  kData,
  kText,
  kFilter,  // The filter refuses the document.
};

// What reading a package reports, of either kind below: the rule that it keeps, and its text, the
// cause alone, without the name of the document.
class ReadError : public std::runtime_error {
 public:
  ReadError(Refusal refusal, const std::string& cause)
      : std::runtime_error(cause), refusal_(refusal) {}

  Refusal refusal() const { return refusal_; }

 private:
  Refusal refusal_;
};

// Damage that ends what is being read and no more: the member, or, while the package is opened,
// the package.
class PackageError : public ReadError {
 public:
  using ReadError::ReadError;
};

// Damage that ends the whole document rather than the member being read: its file cannot be read
// any further, or its members together inflate out of proportion.
class DocumentError : public ReadError {
 public:
  using ReadError::ReadError;
};

// Ends the cause of a refusal of what readers could take in different ways.
inline constexpr char kTwoWays[] = ", so it can be read in two ways";

// A name from the file, as a cause quotes it.
inline std::string Quoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted.append(name).push_back('"');
  return quoted;
}

// The cause of a refusal of a member that a Unicode Path field names otherwise than its raw name,
// where readers that honour the field and readers that do not would read it in two ways.
inline std::string NamedOtherwise(std::string_view name, std::string_view other) {
  return Quoted(name) + " is named " + Quoted(other) + " by its Unicode Path field" + kTwoWays;
}

// Told about damage that does not keep the rest of the document from being read.
using DamageHandler = std::function<void(std::string_view member, std::string_view cause)>;

}  // namespace amdel8::host

#endif  // HOST_READ_ERROR_H_
