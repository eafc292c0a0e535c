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

EntryKind ZipFile::KindOf(size_t index) const { return FormOf(*contents_, index).kind; }

void ZipFile::CheckReadAlike(size_t index) const {
  const ZipEntry& entry = contents_->entries[index];
  const EntryForm form = FormOf(*contents_, index);
  if (form.kind == EntryKind::kLink) {
    Refuse(Refusal::kReadAlike, Quoted(entry.name) + " is a symbolic link, which is not followed");
  }
  if (form.kind != EntryKind::kFile) {
    Refuse(Refusal::kReadAlike,
           Quoted(entry.name) + " is read" + NotMadeAlike(form, EntryKind::kFile));
  }
  if (form.version_needed > kNewestVersionRead && !IsEncrypted(entry)) {
    Refuse(Refusal::kReadAlike, Quoted(entry.name) + " is read, but needs version " +
                                    std::to_string(form.version_needed / 10) + "." +
                                    std::to_string(form.version_needed % 10) +
                                    " of the format to be extracted, which some extractors skip");
  }
}

}  // namespace amdel8::host
