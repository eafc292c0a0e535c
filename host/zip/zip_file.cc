// The zip reader's stages, in the order in which a file is opened. Each checks its rules before
// the next one starts, and all of them before any member is read.

#include "host/zip/zip_file.h"

#include "host/zip/stages.h"

namespace amdel8::host {

ZipFile::ZipFile(ZipBytes bytes, DocumentBudget& budget, ZipLevel level) {
  constexpr Stage kStages[] = {ReadEndRecords, ReadDirectory, CheckNames, CheckSpans,
                               FollowStreams};
  auto contents = std::make_unique<ZipContents>(std::move(bytes), budget, level);
  for (const Stage stage : kStages) stage(*contents);
  contents_ = std::move(contents);
}

ZipFile::~ZipFile() = default;

std::span<const ZipEntry> ZipFile::entries() const { return contents_->entries; }

std::span<const OtherName> ZipFile::other_names() const { return contents_->other_names; }

EntryKind ZipFile::KindOf(size_t index) const { return host::KindOf(*contents_, index); }

bool ZipFile::IsKindDisputed(size_t index) const {
  return KindOfAttributes(*contents_, index).disputed;
}

}  // namespace amdel8::host
