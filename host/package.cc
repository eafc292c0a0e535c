#include "host/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "amdel8/host_file.h"

namespace amdel8::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexName = "Index.zip";
constexpr std::string_view kNoPresentation = ": not a presentation, or one from before 2013";
constexpr uint64_t kMaxInnerSize = uint64_t{1} << 30;

// Throws the error that the last failed system call left in `errno`.
[[noreturn]] void ThrowSystemError() { throw PackageError(std::generic_category().message(errno)); }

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

// Members that together take more of the file than it holds share their bytes, so that a small
// package could unpack to any size: the compressed data is counted with the least that its local
// header can take. The directory's own consistency check already refuses members whose local
// headers disagree with it.
void RefuseOverlappingMembers(zip_t* zip, uint64_t file_size) {
  constexpr uint64_t kLocalHeaderSize = 30;
  uint64_t taken = 0;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &stat) != 0) continue;
    const char* name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "";
    taken += kLocalHeaderSize + std::strlen(name) + stat.comp_size;
    if (taken > file_size) throw PackageError("members overlap: possibly a zip bomb");
  }
}

// Takes over `source`, which is null if `error` says so, and reads `size` bytes from it.
zip_t* OpenZip(zip_source_t* source, uint64_t size, ZipError& error) {
  zip_t* zip = source != nullptr
                   ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, error.get())
                   : nullptr;
  if (zip == nullptr) {
    zip_source_free(source);
    throw PackageError(zip_error_strerror(error.get()));
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> refused(zip, &zip_discard);
  RefuseOverlappingMembers(zip, size);
  return refused.release();
}

// Owns a file descriptor, unless it is negative.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }

  struct stat Status() const {
    struct stat status {};
    if (fstat(descriptor_, &status) != 0) ThrowSystemError();
    return status;
  }

 private:
  int descriptor_;
};

// A path can be turned into a pipe between a look at it and its opening, which would then wait for
// a writer for ever. So it is opened without waiting, and only then looked at.
Descriptor OpenWithoutWaiting(int folder, const char* path, std::error_code& failure) {
  const int descriptor = openat(folder, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) failure.assign(errno, std::generic_category());
  return Descriptor(descriptor);
}

zip_t* OpenZipFile(Descriptor file) {
  const struct stat status = file.Status();
  if (!S_ISREG(status.st_mode)) throw PackageError("not a regular file");
  if (status.st_size == 0) throw PackageError("the file is empty");

  const int flags = fcntl(file.get(), F_GETFL);
  if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ThrowSystemError();
  }
  std::FILE* stream = fdopen(file.get(), "rb");
  if (stream == nullptr) ThrowSystemError();
  file.release();

  ZipError error;
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, error.get());
  if (source == nullptr) std::fclose(stream);
  return OpenZip(source, status.st_size, error);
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
  std::error_code failure;
  Descriptor file = OpenWithoutWaiting(AT_FDCWD, document.c_str(), failure);
  if (failure) throw PackageError(failure.message());
  if (S_ISDIR(file.Status().st_mode)) {
    Descriptor index = OpenWithoutWaiting(file.get(), kIndexName.data(), failure);
    if (failure == std::errc::no_such_file_or_directory) {
      throw PackageError("no \"Index.zip\"" + std::string(kNoPresentation));
    }
    Within(kIndexName, [&] {
      if (failure) throw PackageError(failure.message());
      zip_.reset(OpenZipFile(std::move(index)));
    });
  } else {
    zip_.reset(OpenZipFile(std::move(file)));
    if (HasIwaMember()) return;
    if (const auto index = FindIndex(*this)) {
      Within(std::string(member_name(*index)), [&] { DescendInto(*index, on_damage); });
    }
  }
  if (!HasIwaMember()) {
    throw PackageError("no \".iwa\" member" + std::string(kNoPresentation));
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
  zip_.reset(
      OpenZip(zip_source_buffer_create(inner_bytes_.get(), size, 0, error.get()), size, error));
}

}  // namespace amdel8::host
