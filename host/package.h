// A presentation on disk, seen as a list of members.

#ifndef HOST_PACKAGE_H_
#define HOST_PACKAGE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/document_budget.h"
#include "host/read_error.h"
#include "host/zip/zip_file.h"

namespace amdel8::host {

// The zip file that holds a presentation's members. That is either the document itself, or an
// "Index.zip" in it: in a folder, or at the top of a zip file or one folder down, as extraction
// names it.
class Package {
 public:
  // Throws `PackageError` unless it finds at least one ".iwa" member, or where other readers could
  // take other members for the ".iwa" members or the "Index.zip": by decoding a name that is not
  // ASCII in another way, by honouring a Unicode Path field, or by extracting a name. Throws
  // `DocumentError` where its file cannot be read, or an "Index.zip" in it inflates out of
  // proportion.
  Package(const std::filesystem::path& document, const DamageHandler& on_damage);

  // The same for a document that is a zip file in memory.
  struct InMemory {
    std::string_view bytes;
  };
  Package(InMemory document, const DamageHandler& on_damage);

  // The members that belong to the presentation, numbered in the order of the zip directory:
  // neither folders, symbolic links, nor what macOS writes beside a presentation that it
  // compresses.
  uint64_t member_count() const { return members_.size(); }
  std::string_view member_name(uint64_t index) const {
    return zip_->entries()[members_[index]].name;
  }

  // The document's budget, which its members spend as they are read, and an "Index.zip" inside a
  // zip file, held whole, has spent of its data. Its parts are measured against the size of the
  // document's own file: the zip file, or the "Index.zip" of a folder.
  DocumentBudget& budget() const { return budget_; }

  // Throws `PackageError`, and `DocumentError` once the members read so far have inflated out of
  // proportion.
  MemberStream Open(uint64_t index) const { return zip_->Open(members_[index]); }

  // The entry of a zip file that is its "Index.zip".
  struct IndexChoice {
    uint64_t index;
    bool at_top;
  };

 private:
  // Returns its "Index.zip", if it has one.
  std::optional<IndexChoice> Adopt(ZipBytes bytes, ZipLevel level);
  void FindMembers(std::optional<IndexChoice> index, const DamageHandler& on_damage);
  bool HasIwaMember() const;
  void RequireIwaMember() const;
  void DescendInto(uint64_t entry, const DamageHandler& on_damage);

  // Shared by the document's members and those of an "Index.zip" in it, which spend it through
  // const members too. It does not move, since neither does a package.
  mutable DocumentBudget budget_;
  std::optional<ZipFile> zip_;
  std::vector<uint64_t> members_;  // Their entries in `zip_`.
};

}  // namespace amdel8::host

#endif  // HOST_PACKAGE_H_
