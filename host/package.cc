#include "host/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "amdel8/host_file.h"
#include "host/document_budget.h"

namespace amdel8::host {
namespace {

namespace fs = std::filesystem;

constexpr char kIndexName[] = "Index.zip";
constexpr std::string_view kNoPresentation = ": not a presentation, or one from before 2013";
// What compressing a presentation on macOS adds beside it.
constexpr std::string_view kResourceForks = "__MACOSX/";

// Owns a file descriptor, unless it is negative, in which case `error` says why.
class Descriptor {
 public:
  explicit Descriptor(int descriptor)
      : descriptor_(descriptor), error_(descriptor < 0 ? errno : 0, std::generic_category()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }
  const std::error_code& error() const { return error_; }

  // Throws `PackageError` if the descriptor is not open.
  struct stat Status() const {
    if (error_) throw PackageError(Refusal::kDocumentFile, error_.message());
    struct stat status {};
    if (fstat(descriptor_, &status) != 0) {
      throw PackageError(Refusal::kDocumentFile, std::generic_category().message(errno));
    }
    return status;
  }

 private:
  int descriptor_;
  std::error_code error_;
};

// Finds what `path` names without opening it for reading, which could wait for ever on a pipe or
// fail on a socket, and which a folder that may be entered but not listed does not allow.
Descriptor Look(int folder, const char* path, int flags) {
  return Descriptor(openat(folder, path, O_PATH | O_CLOEXEC | flags));
}

// Opens the regular file that was looked at as `looked`, without waiting should a pipe have taken
// its place since; any other file found there then is refused.
ZipBytes OpenRegularFile(int folder, const char* path, int flags, const struct stat& looked) {
  if (S_ISLNK(looked.st_mode))
    throw PackageError(Refusal::kDocumentFile, "a symbolic link, which is not followed");
  if (!S_ISREG(looked.st_mode)) throw PackageError(Refusal::kDocumentFile, "not a regular file");
  Descriptor file(openat(folder, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
  const struct stat status = file.Status();
  if (status.st_dev != looked.st_dev || status.st_ino != looked.st_ino) {
    throw PackageError(Refusal::kDocumentFile, "replaced by another file while it was opened");
  }
  if (status.st_size == 0) throw PackageError(Refusal::kDocumentFile, "the file is empty");
  return ZipBytes::OfFile(file.release(), status.st_size);
}

// Runs `step`, and puts the name of the member it was working on in front of any error, which
// keeps its kind.
template <typename Step>
void Within(std::string_view member, const Step& step) {
  const auto named = [member](const ReadError& error) {
    return std::string(member) + ": " + error.what();
  };
  try {
    step();
  } catch (const DocumentError& error) {
    throw DocumentError(error.refusal(), named(error));
  } catch (const PackageError& error) {
    throw PackageError(error.refusal(), named(error));
  }
}

bool IsAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char byte) { return (byte & 0x80) == 0; });
}

bool IsIndexName(std::string_view name) {
  return name.size() == std::size(kIndexName) - 1 && EndsWithIgnoringCase(name, kIndexName);
}

// How deep an "Index.zip" of this name lies, in any case, as extraction writes it: at the top, or
// one folder down. No other is read.
std::optional<int> IndexDepth(std::string_view name) {
  if (IsFolderName(name)) return std::nullopt;
  const std::string_view extracted = ExtractedName(name);
  if (IsIndexName(extracted)) return 0;
  const size_t slash = extracted.find('/');
  if (slash != std::string::npos && IsIndexName(extracted.substr(slash + 1))) return 1;
  return std::nullopt;
}

// What compressing a presentation on macOS writes beside it, its own files and their folders.
bool IsResourceFork(std::string_view name) {
  return ExtractedName(name).starts_with(kResourceForks);
}

// Whether a member belongs to the presentation: folders, links and what macOS writes beside it are
// never read, and never chosen as its "Index.zip".
bool Belongs(const ZipFile& zip, size_t index) {
  return zip.KindOf(index) == EntryKind::kFile && !IsResourceFork(zip.entries()[index].name);
}

[[noreturn]] void RefuseOtherName(Refusal refusal, std::string_view name, const OtherName& other) {
  throw PackageError(refusal, NamedOtherwise(name, other.name));
}

// Every ".iwa" member is read, so readers must agree on which they are: in ASCII, which readers do
// not decode in different ways, and one whatever Unicode Path field a reader honours.
void RefuseIwaNamesReadInTwoWays(const ZipFile& zip, std::span<const uint64_t> members) {
  for (const uint64_t index : members) {
    const ZipEntry& entry = zip.entries()[index];
    if (IsIwaName(entry.name) && !IsAscii(entry.name)) {
      throw PackageError(Refusal::kIwaName,
                         Quoted(entry.name) +
                             " is read, but its name holds bytes other than ASCII, which readers "
                             "decode in different ways");
    }
  }
  for (const OtherName& other : zip.other_names()) {
    const std::string_view name = zip.entries()[other.entry].name;
    const bool read = Belongs(zip, other.entry) && IsIwaName(name);
    if (read ||
        (!IsResourceFork(other.name) && !IsFolderName(other.name) && IsIwaName(other.name))) {
      RefuseOtherName(Refusal::kIwaName, name, other);
    }
  }
}

// What is read, or chosen, every extractor writes as a file: not a link, which leads wherever its
// data says, to a medium or out of the folder, nor anything else in its place.
void RefuseWhatIsReadInTwoWays(const ZipFile& zip) {
  for (size_t index = 0; index < zip.entries().size(); ++index) {
    const std::string_view name = zip.entries()[index].name;
    if (IsResourceFork(name) || (!IsIwaName(name) && !IndexDepth(name))) continue;
    zip.CheckReadAlike(index);
  }
}

// The "Index.zip" at the top of the package, or else the first that is one folder down, as
// extraction names them. Throws where readers could choose another: where a Unicode Path field
// makes one of either, or none of one, and where several lie one folder down while readers could
// name one of them otherwise, in another encoding or by its field, and find two as one.
std::optional<uint64_t> ChooseIndex(const ZipFile& zip, std::span<const uint64_t> members) {
  const std::span<const ZipEntry> entries = zip.entries();
  std::optional<uint64_t> top;
  std::optional<uint64_t> first_down;
  uint64_t down_count = 0;
  bool down_named_otherwise = false;
  for (const uint64_t index : members) {
    const std::optional<int> depth = IndexDepth(entries[index].name);
    if (depth == 0 && !top) top = index;
    if (depth == 1) {
      ++down_count;
      if (!first_down) first_down = index;
      down_named_otherwise |= !IsAscii(entries[index].name);
    }
  }
  for (const OtherName& other : zip.other_names()) {
    const std::string_view name = entries[other.entry].name;
    const std::optional<int> depth =
        Belongs(zip, other.entry) ? IndexDepth(name) : std::optional<int>();
    const std::optional<int> other_depth =
        IsResourceFork(other.name) ? std::optional<int>() : IndexDepth(other.name);
    if (!depth && !other_depth) continue;
    if (depth != 1 || other_depth != 1) RefuseOtherName(Refusal::kIndexChoice, name, other);
    down_named_otherwise = true;
  }
  if (top) return top;
  if (down_named_otherwise && down_count > 1) {
    throw PackageError(
        Refusal::kIndexChoice,
        "several \"Index.zip\" lie one folder down, in folders that readers may name in different "
        "ways" +
            std::string(kTwoWays));
  }
  return first_down;
}

// A presentation in one file that was compressed again, as a folder is, holds nothing but itself.
void RefuseZippedAgain(const ZipFile& zip) {
  for (const ZipEntry& entry : zip.entries()) {
    // A name of the suffix alone is no presentation.
    if (entry.name.size() > 4 && EndsWithIgnoringCase(entry.name, ".key") &&
        !IsResourceFork(entry.name)) {
      throw PackageError(
          Refusal::kZippedAgain,
          "it holds " + Quoted(entry.name) + ", a presentation zipped again: unzip it first");
    }
  }
}

}  // namespace

Package::Package(const fs::path& document, const DamageHandler& on_damage) {
  const Descriptor look = Look(AT_FDCWD, document.c_str(), 0);
  const struct stat status = look.Status();
  if (S_ISDIR(status.st_mode)) {
    // A link could lead to any file of the user's, from a folder unpacked with its links.
    const Descriptor index = Look(look.get(), kIndexName, O_NOFOLLOW);
    if (index.error() == std::errc::no_such_file_or_directory) {
      throw PackageError(Refusal::kNoPresentation,
                         "no \"Index.zip\"" + std::string(kNoPresentation));
    }
    Within(kIndexName, [&] {
      Adopt(OpenRegularFile(look.get(), kIndexName, O_NOFOLLOW, index.Status()),
            ZipLevel::kDocument);
    });
  } else {
    FindMembers(Adopt(OpenRegularFile(AT_FDCWD, document.c_str(), 0, status), ZipLevel::kDocument),
                on_damage);
  }
  RequireIwaMember();
}

Package::Package(InMemory document, const DamageHandler& on_damage) {
  auto copy = std::make_unique_for_overwrite<char[]>(document.bytes.size());
  std::copy(document.bytes.begin(), document.bytes.end(), copy.get());
  FindMembers(
      Adopt(ZipBytes::OfMemory(std::move(copy), document.bytes.size()), ZipLevel::kDocument),
      on_damage);
  RequireIwaMember();
}

std::optional<uint64_t> Package::Adopt(ZipBytes bytes, ZipLevel level) {
  if (level == ZipLevel::kDocument) budget_.SetFileSize(bytes.size());
  zip_.emplace(std::move(bytes), budget_, level);
  RefuseWhatIsReadInTwoWays(*zip_);
  members_.clear();
  for (uint64_t index = 0; index < zip_->entries().size(); ++index) {
    if (Belongs(*zip_, index)) members_.push_back(index);
  }
  RefuseIwaNamesReadInTwoWays(*zip_, members_);
  return ChooseIndex(*zip_, members_);
}

void Package::FindMembers(std::optional<uint64_t> index, const DamageHandler& on_damage) {
  if (HasIwaMember()) {
    // The folder that extraction makes of it would be read by its "Index.zip" alone, in any case
    // where the file system ignores case, as many do.
    for (const uint64_t member : members_) {
      const std::string_view name = zip_->entries()[member].name;
      if (IndexDepth(name) == 0) {
        throw PackageError(Refusal::kIndexBesideIwa,
                           "it holds \".iwa\" members, and " + Quoted(name) +
                               ", which is read in their place once it is extracted" + kTwoWays);
      }
    }
    return;
  }
  if (index) {
    const uint64_t entry = *index;
    Within(std::string(zip_->entries()[entry].name), [&] { DescendInto(entry, on_damage); });
  } else {
    RefuseZippedAgain(*zip_);
  }
}

bool Package::HasIwaMember() const {
  for (uint64_t index = 0; index < member_count(); ++index) {
    if (IsIwaName(member_name(index))) return true;
  }
  return false;
}

void Package::RequireIwaMember() const {
  if (!HasIwaMember()) {
    throw PackageError(Refusal::kNoPresentation,
                       "no \".iwa\" member" + std::string(kNoPresentation));
  }
}

// A zip file is read at any offset, which a member does not allow, so the inner one goes to memory,
// whole before any of its members is read.
void Package::DescendInto(uint64_t entry, const DamageHandler& on_damage) {
  const std::string_view name = zip_->entries()[entry].name;
  const uint64_t size = zip_->entries()[entry].size;
  if (size > kMaxInnerSize) {
    throw PackageError(Refusal::kInnerSize, "larger than " + SizeWords(kMaxInnerSize));
  }
  // Held whole, it counts as the document's data, as what its members' blocks claim does.
  budget_.HoldWhole(size);
  std::unique_ptr<char[]> bytes;
  {
    // Opening refuses a member that claims to inflate out of proportion, which for the first
    // member read also keeps it within the document's budget.
    MemberStream member = zip_->Open(entry);
    bytes = std::make_unique_for_overwrite<char[]>(size);
    uint64_t read = 0;
    try {
      // The last call, into the spare byte, meets the member's end, where the checksum is compared.
      char spare;
      while (const size_t count = member.ReadSome(read < size ? std::span(&bytes[read], size - read)
                                                              : std::span(&spare, 1))) {
        read += count;
      }
    } catch (const PackageError& error) {
      if (read != size) throw;
      // It is all there, and its members have checksums of their own: the sound ones can be read.
      on_damage(name, error.what());
    }
  }
  Adopt(ZipBytes::OfMemory(std::move(bytes), size), ZipLevel::kInner);
}

}  // namespace amdel8::host
