#include "fuzz/streaming_oracle.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "amdel8/host_file.h"
#include "host/read_error.h"
#include "host/zip/zip_file.h"

namespace amdel8::fuzz {
namespace {

using host::ZipEntry;
using host::ZipFile;
using host::ZipLevel;

// A name as a message shows it, with every byte outside printable ASCII escaped.
std::string Shown(std::string_view name) {
  std::string shown(1, '"');
  for (const char byte : name) {
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      shown.push_back(byte);
    } else {
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02x", static_cast<unsigned char>(byte));
      shown += escaped.data();
    }
  }
  shown.push_back('"');
  return shown;
}

// libarchive finds the end of a member that leaves its sizes to a data descriptor in one way when
// it reads the member's data, and may find it in another when it skips the data, as it does for
// members that it lists, or that an extraction leaves out.
enum class Pass { kReading, kListing };

struct Where {
  std::string_view zip;  // Which zip file: the document's own, or an "Index.zip" in it.
  Pass pass;
  size_t position;  // Of the member, in the order in which the members lie.
};

[[noreturn]] void Disagree(const Where& where, const std::string& what) {
  std::fprintf(stderr,
               "\n== libarchive's streaming reader, %s, disagrees with ours on %.*s, member %zu: "
               "%s\n",
               where.pass == Pass::kReading ? "reading every member" : "skipping every member",
               static_cast<int>(where.zip.size()), where.zip.data(), where.position, what.c_str());
  std::abort();
}

// The whole of what the zip reader yields for a member, or nothing where it refuses any of it.
std::optional<std::string> ReadWhole(const ZipFile& zip, size_t index) {
  try {
    host::MemberStream member = zip.Open(index);
    std::string bytes;
    std::array<char, 1 << 14> buffer;
    while (const size_t count = member.ReadSome(buffer)) bytes.append(buffer.data(), count);
    return bytes;
  } catch (const host::ReadError&) {
    return std::nullopt;
  }
}

// Whether libarchive's status lets it go on: warnings are part of what it reads, such as a name
// that it could not put in the locale's encoding.
bool GoesOn(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

// libarchive reading a zip file from memory through a callback that gives no way to seek, as it
// reads a pipe.
class StreamingReader {
 public:
  explicit StreamingReader(std::string_view bytes) : archive_(archive_read_new()), left_(bytes) {
    if (archive_ == nullptr) std::abort();
    archive_read_support_format_zip_streamable(archive_);
    opened_ = archive_read_open(archive_, this, nullptr, &Read, nullptr) == ARCHIVE_OK;
  }
  StreamingReader(const StreamingReader&) = delete;
  StreamingReader& operator=(const StreamingReader&) = delete;
  ~StreamingReader() { archive_read_free(archive_); }

  bool opened() const { return opened_; }
  archive* get() const { return archive_; }
  std::string error() const {
    const char* error = archive_error_string(archive_);
    return error == nullptr ? "" : error;
  }

 private:
  static la_ssize_t Read(archive*, void* self, const void** block) {
    std::string_view& left = static_cast<StreamingReader*>(self)->left_;
    *block = left.data();
    return static_cast<la_ssize_t>(std::exchange(left, {}).size());
  }

  archive* archive_;
  std::string_view left_;
  bool opened_ = false;
};

// How libarchive's reading of an entry's data ended.
enum class DataEnd { kEnd, kFailed, kTooLong };

// Reads the data of libarchive's current entry, up to `limit` bytes, appending it to `data`.
// `warned` tells whether libarchive warned, as it does for a wrong checksum or size.
DataEnd ReadData(archive* reader, uint64_t limit, std::string& data, bool& warned) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return DataEnd::kEnd;
    if (!GoesOn(status)) return DataEnd::kFailed;
    warned |= status == ARCHIVE_WARN;
    // Zip entries have no holes, but a gap would read as zeros.
    if (offset < 0 || static_cast<uint64_t>(offset) < data.size()) return DataEnd::kFailed;
    if (static_cast<uint64_t>(offset) + size > limit) return DataEnd::kTooLong;
    data.resize(static_cast<size_t>(offset), '\0');
    data.append(static_cast<const char*>(block), size);
  }
}

std::string Describe(std::string_view ours, std::string_view theirs) {
  const auto [at, unused] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  return "ours reads " + std::to_string(ours.size()) + " bytes, libarchive " +
         std::to_string(theirs.size()) + ", first differing at byte " +
         std::to_string(at - ours.begin());
}

// Whether the package would read the member of this name as its "Index.zip": at the top, or one
// folder down, as extraction writes the name.
bool MayBeIndex(std::string_view name) {
  std::string extracted(host::ExtractedName(name));
  std::transform(extracted.begin(), extracted.end(), extracted.begin(), AsciiLower);
  const size_t slash = extracted.find('/');
  const std::string_view whole = extracted;
  return whole.substr(slash == std::string::npos ? 0 : slash + 1) == "index.zip";
}

// Whether libarchive, which gives `theirs` for the entry at `index`, names it as ours does: by its
// raw name, or by the name that a Unicode Path field gives it.
bool NamedSo(const ZipFile& zip, size_t index, std::string_view theirs, bool folder) {
  const std::string_view name = zip.entries()[index].name;
  // libarchive ends the name of a folder with `/`, as extraction would read it anyway.
  if (folder && theirs.ends_with('/') && !name.ends_with('/')) theirs.remove_suffix(1);
  if (theirs == name) return true;
  for (const host::OtherName& other : zip.other_names()) {
    if (other.entry == index && other.name == theirs) return true;
  }
  // Where it cannot decode a name flagged as UTF-8, or one that a Unicode Path field gives, it
  // leaves the name empty, and extraction skips the member, as it would one that fails.
  return theirs.empty();
}

// Compares what ours and libarchive read of the member at `index`, which libarchive has just listed
// as `entry`. Returns whether libarchive may be followed further.
bool CompareData(const ZipFile& zip, size_t index, archive_entry* entry, StreamingReader& reader,
                 const Where& where, uint64_t& allowance) {
  const std::string_view name = zip.entries()[index].name;
  const mode_t type = archive_entry_filetype(entry);
  const std::optional<std::string> ours = ReadWhole(zip, index);
  std::string theirs;
  bool warned = false;
  const DataEnd end = ReadData(reader.get(), ours ? ours->size() + 1 : allowance, theirs, warned);
  if (!ours) {
    if (end == DataEnd::kTooLong) return false;
    allowance -= theirs.size();
    return true;  // Past a member that neither reads, libarchive may well go on.
  }
  if (end == DataEnd::kFailed) return false;
  // What is not a file is never read as a member, so only its kind must agree.
  const host::EntryKind kind = zip.KindOf(index);
  if (type != AE_IFREG && kind != host::EntryKind::kFile &&
      (type == AE_IFDIR) == (kind == host::EntryKind::kFolder) &&
      (type == AE_IFLNK) == (kind == host::EntryKind::kLink)) {
    return true;
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    Disagree(where, "libarchive reads " + Shown(name) + " as a symbolic link to " +
                        Shown(target == nullptr ? "" : target) + ", ours as " +
                        std::to_string(ours->size()) + " bytes");
  }
  // A folder, as extraction makes it, holds as much as an empty member.
  if (type != AE_IFREG && !(type == AE_IFDIR && ours->empty())) {
    Disagree(where, "libarchive reads " + Shown(name) + " as " +
                        (type == AE_IFDIR ? std::string("a folder")
                                          : "a file of type " + std::to_string(type >> 12)) +
                        ", ours as " + std::to_string(ours->size()) + " bytes");
  }
  if (*ours != theirs) {
    Disagree(where, Shown(name) + ": " + Describe(*ours, theirs) +
                        (warned ? " (libarchive warned: " + reader.error() + ")" : ""));
  }
  return true;
}

// Compares the members of `zip`, whose bytes are `bytes`, with what libarchive finds in them.
void Compare(const ZipFile& zip, std::string_view bytes, std::string_view which, Pass pass) {
  const std::span<const ZipEntry> entries = zip.entries();
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t left, size_t right) {
    return entries[left].header_offset < entries[right].header_offset;
  });

  StreamingReader reader(bytes);
  if (!reader.opened()) return;
  // What libarchive may yield for the members that ours does not read, which it may inflate
  // out of all proportion.
  uint64_t allowance = host::DocumentBound(bytes.size());
  for (size_t position = 0;; ++position) {
    const Where where{which, pass, position};
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) {
      if (position < order.size()) {
        Disagree(where, "libarchive ends after " + std::to_string(position) + " of our " +
                            std::to_string(order.size()) + " members, before " +
                            Shown(entries[order[position]].name));
      }
      return;
    }
    if (!GoesOn(status)) return;
    const char* pathname = archive_entry_pathname(entry);
    const std::string theirs_name = pathname == nullptr ? "" : pathname;
    if (position == order.size()) {
      Disagree(where, "libarchive finds " + Shown(theirs_name) + " after our last member");
    }

    const size_t index = order[position];
    const std::string_view name = entries[index].name;
    const mode_t type = archive_entry_filetype(entry);
    if (!NamedSo(zip, index, theirs_name, type == AE_IFDIR)) {
      Disagree(where, "ours names it " + Shown(name) + ", libarchive " + Shown(theirs_name) +
                          (type == AE_IFDIR ? ", a folder" : "") + " (" + reader.error() + ")");
    }
    if (pass == Pass::kListing) continue;

    if (!CompareData(zip, index, entry, reader, where, allowance)) return;
  }
}

// Compares what ours and libarchive find in `bytes`, unless ours refuses it, and then hands ours to
// `then`. `allowance` is what the zip file may yield beyond what its own reads earn, as a package
// allows an inner zip file what its document's file earns.
void Check(std::string_view bytes, ZipLevel level, std::string_view which, uint64_t allowance,
           const std::function<void(const ZipFile&)>& then) {
  host::DocumentBudget budget;
  budget.SetFileSize(level == ZipLevel::kDocument ? bytes.size() : allowance);
  budget.EarnInflation(allowance);
  std::optional<ZipFile> zip;
  try {
    auto copy = std::make_unique_for_overwrite<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    zip.emplace(host::ZipBytes::OfMemory(std::move(copy), bytes.size()), budget, level);
  } catch (const host::ReadError&) {
    return;
  }
  Compare(*zip, bytes, which, Pass::kReading);
  Compare(*zip, bytes, which, Pass::kListing);
  if (then) then(*zip);
}

}  // namespace

void CheckWithStreamingReader(std::string_view bytes) {
  Check(bytes, ZipLevel::kDocument, "the document's zip file", 0, [bytes](const ZipFile& zip) {
    // The members read here have spent some of the budget, which an inner zip file gets anew.
    for (size_t index = 0; index < zip.entries().size(); ++index) {
      const std::string_view name = zip.entries()[index].name;
      if (!MayBeIndex(name)) continue;
      if (const std::optional<std::string> inner = ReadWhole(zip, index)) {
        Check(*inner, ZipLevel::kInner, "the inner zip file " + Shown(name), bytes.size(), nullptr);
      }
    }
  });
}

}  // namespace amdel8::fuzz
