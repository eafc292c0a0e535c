// The names stage: names as extraction writes them, compared by sorting, never by a hash, so that
// names that a sender chooses cost no more than others.

#include <cstring>
#include <vector>

#include "amdel8/host_file.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr size_t kNameBlockSize = 64 << 10;

// The bytes that some extractors drop from the names that they write.
bool IsControl(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7F;
}

bool IsUpper(char byte) { return AsciiLower(byte) != byte; }

// What of `name` extractors write in different ways, or not at all, or null where nothing is. The
// rest of a name every extractor writes as it stands, but for a leading `./`, which every one
// drops, and the entry `./` itself, which stands for the folder extracted to.
const char* PartWrittenInDifferentWays(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), IsControl)) return "a control byte";
  // Read as `/` by some, and kept by others; a drive letter's mark, or a stream's.
  if (name.find('\\') != std::string_view::npos) return R"(a "\")";
  if (name.find(':') != std::string_view::npos) return "a \":\"";
  if (name == "./") return nullptr;
  name = ExtractedName(name);
  if (name.starts_with('/')) return "a leading \"/\"";
  if (IsFolderName(name)) name.remove_suffix(1);
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty()) return "an empty segment";
    if (segment == ".") return "a \".\" segment";
    if (segment == "..") return "a \"..\" segment";
    start = end + 1;
  }
  return nullptr;
}

// The name under which extraction writes a member, in lower case, as names are compared: without
// a leading `./`, and without the `/` that ends a folder's name. Returns its size, which is at most
// that of `name`.
size_t KeyOf(std::string_view name, char* out) {
  name = ExtractedName(name);
  if (IsFolderName(name)) name.remove_suffix(1);
  std::transform(name.begin(), name.end(), out, AsciiLower);
  return name.size();
}

bool KeyDiffers(std::string_view name) {
  return name.starts_with("./") || IsFolderName(name) ||
         std::any_of(name.begin(), name.end(), IsUpper);
}

}  // namespace

void CheckName(std::string_view name) {
  if (name.empty()) {
    Refuse(Refusal::kName,
           "a member has a name of no bytes, which some extractors take for the name before it");
  }
  if (const char* part = PartWrittenInDifferentWays(name)) {
    Refuse(Refusal::kName, "the name " + Quoted(name) + " holds " + part +
                               ", which extractors write in different ways, or not at all");
  }
}

std::string_view ExtractedName(std::string_view name) {
  return name.starts_with("./") && name != "./" ? name.substr(2) : name;
}

bool IsFolderName(std::string_view name) { return name.ends_with('/'); }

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
  // Names as extraction writes them and as they are compared, with their entries. Only those that
  // differ from the raw name are copied.
  std::vector<std::pair<std::string_view, size_t>> names;
  names.reserve(entries.size());
  std::vector<size_t> differing;
  size_t differing_size = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    names.emplace_back(entries[index].name, index);
    if (KeyDiffers(entries[index].name)) {
      differing.push_back(index);
      differing_size += entries[index].name.size();
    }
  }
  std::string keys(differing_size, '\0');
  char* next = keys.data();
  for (const size_t index : differing) {
    const size_t size = KeyOf(entries[index].name, next);
    names[index].first = {next, size};
    next += size;
  }
  std::sort(names.begin(), names.end());
  const auto twin = std::adjacent_find(
      names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
  if (twin != names.end()) {
    const std::string_view first = entries[twin->second].name;
    const std::string_view second = entries[std::next(twin)->second].name;
    if (first == second) Refuse(Refusal::kName, "two members are named " + Quoted(first));
    Refuse(Refusal::kName,
           "two members are named alike: " + Quoted(first) + " and " + Quoted(second));
  }
  // Extraction cannot write a file where it writes a folder for another member, and which one
  // wins depends on the extractor; nor can every extractor write a member into a folder that only
  // some of them make. A name's members sort after it, from where it ends in `/`, and every name
  // between them starts with it, so only a name that the next one starts with can have any.
  std::string folder;
  for (auto after = names.begin(); after != names.end();) {
    const auto& [name, index] = *after++;
    if (after == names.end() || !after->first.starts_with(name)) continue;
    const EntryForm form = FormOf(zip, index);
    if (form.kind == EntryKind::kFolder) continue;
    folder.assign(name).push_back('/');
    const auto inside = std::lower_bound(
        after, names.end(), folder,
        [](const auto& candidate, const std::string& key) { return candidate.first < key; });
    if (inside == names.end() || !inside->first.starts_with(folder)) continue;
    const std::string_view member = entries[inside->second].name;
    if (form.kind == EntryKind::kDisputed) {
      Refuse(Refusal::kKind, Quoted(entries[index].name) + " holds " + Quoted(member) +
                                 NotMadeAlike(form, EntryKind::kFolder));
    }
    Refuse(Refusal::kName, Quoted(entries[index].name) + " is a member, and the folder of " +
                               Quoted(member) + ", which extraction cannot write both");
  }
}

}  // namespace amdel8::host
