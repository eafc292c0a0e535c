// A presentation on disk, seen as a list of members. The zip reader's own rules are in
// `host/zip/zip_file.h`; the package adds those that choose what is read, each checked once the zip
// file that it judges has passed the reader's:
//  - The document is looked at before it is opened, and only a regular file is opened, without
//    waiting should a pipe have taken its place; in a folder, an "Index.zip" that is a symbolic
//    link is refused.
//  - The presentation's members are the files of the zip file, by the reader's kinds, but for what
//    macOS writes beside a presentation that it compresses, under "__MACOSX/" once extracted.
//  - The ".iwa" members are those whose names end so, in any case. Each is read, so its name is
//    ASCII, and no Unicode Path field names it, or names another member as one. Every extractor
//    writes it, and an "Index.zip" chosen, as a file: `ZipFile::CheckReadAlike`.
//  - A zip file without ".iwa" members reads the "Index.zip" at its top, or else the first one a
//    folder down, in any case, by their names as extraction writes them. A Unicode Path field may
//    not make one of either, nor unmake one, but for the one a folder down, named so either way;
//    several a folder down lie in folders whose names are ASCII and have no such field.
//  - A document's zip file with ".iwa" members holds no "Index.zip" at its top, in any ASCII case,
//    since a file system that ignores case would read the extracted folder by it.
//  - An "Index.zip" is at most `kMaxInnerSize`, held whole and spent from the document's budget,
//    and read before any of its members, so that its damage is found before any text is written.
//  - A zip file with neither, but a ".key" member, is a presentation zipped again.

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
  // Throws `PackageError` unless it finds at least one ".iwa" member, and where the zip reader or a
  // rule above refuses the document or its "Index.zip", one that inflates out of proportion too.
  // Throws `DocumentError` where its file cannot be read, or following its streams at opening
  // passes the bound of its budget.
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
  DocumentBudget& budget() { return budget_; }

  // Throws as `ZipFile::Open` does; reading the stream throws `DocumentError` once the members read
  // so far have inflated out of proportion.
  MemberStream Open(uint64_t index) const { return zip_->Open(members_[index]); }

 private:
  // Returns the entry of its "Index.zip", if it has one.
  std::optional<uint64_t> Adopt(ZipBytes bytes, ZipLevel level);
  void FindMembers(std::optional<uint64_t> index, const DamageHandler& on_damage);
  bool HasIwaMember() const;
  void RequireIwaMember() const;
  void DescendInto(uint64_t entry, const DamageHandler& on_damage);

  // Shared by the document's zip file and that of an "Index.zip" in it, which keep its address: it
  // does not move, since neither does a package.
  DocumentBudget budget_;
  std::optional<ZipFile> zip_;
  std::vector<uint64_t> members_;  // Their entries in `zip_`.
  static_assert(sizeof(decltype(members_)::value_type) == 8, "as the README counts it");
};

}  // namespace amdel8::host

#endif  // HOST_PACKAGE_H_
