// The names stage: names as extraction writes them, compared by sorting, never by a hash, so that
// names that a sender chooses cost no more than others.

#include <cstring>
#include <vector>

#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr size_t kNameBlockSize = 64 << 10;

// Whether extraction could write `name`, once its letters are in lower case and `\` is `/`, with
// segments dropped: empty ones, `.` and `..`. It may answer yes for a name that stays as it is.
bool MayDropSegments(std::string_view name) {
  return name.starts_with('/') || name.ends_with('/') || name.ends_with('.') ||
         name.find("//") != std::string_view::npos || name.find("./") != std::string_view::npos;
}

// The bytes that unzip drops from the names that it writes.
bool IsControl(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7F;
}

// A drive letter, which some extractors drop from the start of a name.
bool StartsWithDriveLetter(std::string_view name) {
  return name.size() >= 2 && static_cast<unsigned char>((name[0] | 0x20) - 'a') < 26 &&
         name[1] == ':';
}

enum class Letters { kAsTheyStand, kInLowerCase };

// Whether extraction may write `name` otherwise than it stands, with its letters as given.
bool ChangesOnceExtracted(std::string_view name, Letters letters) {
  if (name.starts_with('/') || name.ends_with('/') || name.ends_with('.') ||
      StartsWithDriveLetter(name)) {
    return true;
  }
  // Without branches, so that the compiler makes the loops wide: a letter, `\`, or a control
  // byte, then an empty or `.` segment before a `/`.
  const unsigned folds = letters == Letters::kInLowerCase ? 1 : 0;
  unsigned changes = 0;
  for (const char byte : name) {
    const auto value = static_cast<unsigned char>(byte);
    changes |= (static_cast<unsigned>(static_cast<unsigned char>(value - 'A') < 26) & folds) |
               static_cast<unsigned>(value == '\\') | static_cast<unsigned>(IsControl(byte));
  }
  for (size_t at = 1; at < name.size(); ++at) {
    changes |=
        static_cast<unsigned>(name[at] == '/') &
        (static_cast<unsigned>(name[at - 1] == '/') | static_cast<unsigned>(name[at - 1] == '.'));
  }
  return changes != 0;
}

// Writes `name` to `out` as extraction writes it, with its letters as given. Returns its size,
// which is at most that of `name`.
size_t Extract(std::string_view name, char* out, Letters letters) {
  // Byte by byte first, in a loop without branches that the compiler makes wide.
  const bool lower = letters == Letters::kInLowerCase;
  unsigned controls = 0;
  for (size_t at = 0; at < name.size(); ++at) {
    const char byte = name[at];
    const char folded =
        lower && byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    out[at] = folded == '\\' ? '/' : folded;
    controls |= static_cast<unsigned>(IsControl(byte));
  }
  // Then the bytes and segments that extraction drops, which few names have, in place: what is
  // kept of a segment never lies after where the segment stood.
  size_t size = controls != 0
                    ? static_cast<size_t>(std::remove_if(out, out + name.size(), IsControl) - out)
                    : name.size();
  if (StartsWithDriveLetter({out, size})) {
    size -= 2;
    std::memmove(out, out + 2, size);
  }
  const std::string_view bytes(out, size);
  if (!MayDropSegments(bytes)) return bytes.size();
  char* next = out;
  for (size_t start = 0; start <= bytes.size();) {
    const size_t end = std::min(bytes.find('/', start), bytes.size());
    const std::string_view segment = bytes.substr(start, end - start);
    if (!segment.empty() && segment != "." && segment != "..") {
      if (next != out) *next++ = '/';
      std::memmove(next, segment.data(), segment.size());
      next += segment.size();
    }
    start = end + 1;
  }
  return static_cast<size_t>(next - out);
}

}  // namespace

bool MayExtractOtherwise(std::string_view name) {
  return ChangesOnceExtracted(name, Letters::kAsTheyStand);
}

std::string ExtractedName(std::string_view name) {
  std::string extracted(name.size(), '\0');
  extracted.resize(Extract(name, extracted.data(), Letters::kAsTheyStand));
  return extracted;
}

const char* PartWrittenInDifferentWays(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), IsControl)) return "a control byte";
  while (name.starts_with("./") || name.starts_with(".\\")) name.remove_prefix(2);
  if (name.starts_with('/') || name.starts_with('\\')) return "a leading \"/\"";
  if (StartsWithDriveLetter(name)) return "a drive letter";
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.substr(start, end - start) == "..") return "a \"..\" segment";
    start = end + 1;
  }
  return nullptr;
}

bool IsFolderName(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

std::string_view NamePool::Keep(std::string_view name) {
  if (name.empty()) return {};
  if (name.size() > left_) {
    left_ = std::max(kNameBlockSize, name.size());
    next_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(left_)).get();
  }
  const std::string_view kept(next_, name.size());
  std::memcpy(next_, name.data(), name.size());
  next_ += name.size();
  left_ -= name.size();
  return kept;
}

// A local header's field may name the member as its entry's does, or otherwise.
void KeepOtherName(ZipContents& zip, size_t index,
                   std::optional<std::span<const char>> unicode_path) {
  const auto other = UnicodePathName(unicode_path, zip.entries[index].name);
  if (!other) return;
  // Those of the directory come first, in the order of the entries.
  std::vector<OtherName>& names = zip.other_names;
  const auto directory_end = names.begin() + static_cast<ptrdiff_t>(zip.directory_other_names);
  const auto kept =
      std::lower_bound(names.begin(), directory_end, index,
                       [](const OtherName& name, size_t entry) { return name.entry < entry; });
  if (kept != directory_end && kept->entry == index && kept->name == *other) return;
  names.push_back({index, zip.names.Keep(*other)});
}

void CheckNames(ZipContents& zip) {
  const std::vector<ZipEntry>& entries = zip.entries;
  // Names as extraction writes them, with their entries. Most stay as they are, and only the
  // others are copied.
  std::vector<std::pair<std::string_view, size_t>> names;
  names.reserve(entries.size());
  std::vector<size_t> changing;
  size_t changing_size = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    names.emplace_back(entries[index].name, index);
    if (ChangesOnceExtracted(entries[index].name, Letters::kInLowerCase)) {
      changing.push_back(index);
      changing_size += entries[index].name.size();
    }
  }
  std::string extracted(changing_size, '\0');
  char* next = extracted.data();
  for (const size_t index : changing) {
    const size_t size = Extract(entries[index].name, next, Letters::kInLowerCase);
    names[index].first = {next, size};
    next += size;
  }
  std::sort(names.begin(), names.end());
  const auto twin = std::adjacent_find(
      names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
  if (twin != names.end()) {
    const std::string_view first = entries[twin->second].name;
    const std::string_view second = entries[std::next(twin)->second].name;
    if (first == second) Refuse("two members are named " + Quoted(first));
    Refuse("two members are named alike: " + Quoted(first) + " and " + Quoted(second));
  }
  // Extraction cannot write a file where it writes a folder for another member, and which one
  // wins depends on the extractor. A name's members sort after it, from where it ends in `/`, and
  // every name between them starts with it, so only a name that the next one starts with can
  // have any.
  std::string folder;
  for (auto after = names.begin(); after != names.end();) {
    const auto& [name, index] = *after++;
    if (after == names.end() || !after->first.starts_with(name)) continue;
    if (KindOf(zip, index) == EntryKind::kFolder) continue;
    folder.assign(name).push_back('/');
    const auto inside = std::lower_bound(
        after, names.end(), folder,
        [](const auto& candidate, const std::string& key) { return candidate.first < key; });
    if (inside != names.end() && inside->first.starts_with(folder)) {
      Refuse(Quoted(entries[index].name) + " is a member, and the folder of " +
             Quoted(entries[inside->second].name) + ", which extraction cannot write both");
    }
  }
}

}  // namespace amdel8::host
