// How the reading of a package, and of the zip file that holds it, reports what it cannot read.

#ifndef HOST_READ_ERROR_H_
#define HOST_READ_ERROR_H_

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace amdel8::host {

// What reading a package reports, of either kind below. Its text is the cause alone, without the
// name of the document.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
