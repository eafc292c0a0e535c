#include "host/package.h"

#include <optional>
#include <string>
#include <system_error>

#include "amdel8/host_file.h"

namespace amdel8::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexName = "Index.zip";
constexpr uint64_t kMaxInnerSize = uint64_t{1} << 30;

class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  ~ZipError() { zip_error_fini(&error_); }

  zip_error_t* get() { return &error_; }

 private:
  zip_error_t error_{};
};

// Takes over `source`, which is null if `error` says so.
zip_t* OpenZip(zip_source_t* source, ZipError& error) {
  zip_t* zip = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, error.get()) : nullptr;
  if (zip != nullptr) return zip;
  zip_source_free(source);
  throw PackageError(zip_error_strerror(error.get()));
}

zip_t* OpenZipFile(const fs::path& path) {
  std::error_code failure;
  const fs::file_status status = fs::status(path, failure);
  if (failure) throw PackageError(failure.message());
  if (!fs::is_regular_file(status)) throw PackageError("not a regular file");
  if (fs::file_size(path, failure) == 0) throw PackageError("the file is empty");
  ZipError error;
  return OpenZip(zip_source_file_create(path.c_str(), 0, 0, error.get()), error);
}

// Runs `step`, and puts the name of the member it was working on in front of any error.
template <typename Step>
void Within(std::string_view member, const Step& step) {
  try {
    step();
  } catch (const PackageError& error) {
    throw PackageError(std::string(member) + ": " + error.what());
  }
}

// The "Index.zip" at the top of the package, or else the first that is one folder down.
std::optional<uint64_t> FindIndex(const Package& package) {
  std::optional<uint64_t> found;
  for (uint64_t index = 0; index < package.member_count(); ++index) {
    const std::string_view name = package.member_name(index);
    if (name == kIndexName) return index;
    if (!found && name.substr(name.find('/') + 1) == kIndexName) found = index;
  }
  return found;
}

}  // namespace

size_t MemberStream::ReadSome(std::span<char> buffer) {
  const zip_int64_t count = zip_fread(file_.get(), buffer.data(), buffer.size());
  if (count < 0) throw PackageError(zip_file_strerror(file_.get()));
  return count;
}

Package::Package(const fs::path& document, const DamageHandler& on_damage) {
  std::error_code ignored;  // Opening the document as a file reports it.
  if (fs::is_directory(document, ignored)) {
    Within(kIndexName, [&] { zip_.reset(OpenZipFile(document / kIndexName)); });
  } else {
    zip_.reset(OpenZipFile(document));
    if (HasIwaMember()) return;
    if (const auto index = FindIndex(*this)) {
      Within(std::string(member_name(*index)), [&] { DescendInto(*index, on_damage); });
    }
  }
  if (!HasIwaMember()) {
    throw PackageError("no \".iwa\" member: not a presentation, or one from before 2013");
  }
}

uint64_t Package::member_count() const { return zip_get_num_entries(zip_.get(), 0); }

std::string_view Package::member_name(uint64_t index) const {
  const char* name = zip_get_name(zip_.get(), index, ZIP_FL_ENC_GUESS);
  return name != nullptr ? name : "";
}

MemberStream Package::Open(uint64_t index) const {
  zip_file_t* file = zip_fopen_index(zip_.get(), index, 0);
  if (file == nullptr) throw PackageError(zip_strerror(zip_.get()));
  return MemberStream(file);
}

bool Package::HasIwaMember() const {
  for (uint64_t index = 0; index < member_count(); ++index) {
    if (IsIwaName(member_name(index))) return true;
  }
  return false;
}

// A zip file is read by seeking, which a member does not allow, so the inner one goes to memory.
void Package::DescendInto(uint64_t index, const DamageHandler& on_damage) {
  zip_stat_t stat;
  if (zip_stat_index(zip_.get(), index, 0, &stat) != 0) {
    throw PackageError(zip_strerror(zip_.get()));
  }
  if (stat.size > kMaxInnerSize) throw PackageError("larger than 1 GiB");

  // One spare byte makes the reading meet the member's end, where the checksum is verified.
  const size_t room = stat.size + 1;
  inner_bytes_ = std::make_unique_for_overwrite<char[]>(room);
  size_t size = 0;
  try {
    MemberStream member = Open(index);
    while (const size_t count = member.ReadSome({inner_bytes_.get() + size, room - size})) {
      size += count;
      if (size == room) throw PackageError("larger than its directory entry says");
    }
  } catch (const PackageError& error) {
    if (size != stat.size) throw;
    // It is all there, and its members have checksums of their own: the sound ones can be read.
    on_damage(member_name(index), error.what());
  }

  ZipError error;
  zip_.reset(OpenZip(zip_source_buffer_create(inner_bytes_.get(), size, 0, error.get()), error));
}

}  // namespace amdel8::host
