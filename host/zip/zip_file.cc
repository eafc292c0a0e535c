// The zip reader's stages, in the order in which a file is opened. Each checks its rules before
// the next one starts, and all of them before any member is read.

#include "host/zip/zip_file.h"

#include "host/zip/format.h"

namespace amdel8::host {

ZipFile::ZipFile(ZipBytes bytes, DocumentBudget& budget, ZipLevel level)
    : bytes_(std::move(bytes)), budget_(&budget), level_(level) {
  const DirectoryPlace place = ReadEndRecords(bytes_);
  ReadDirectory(place.offset, place.end, place.entry_count);
  CheckNames();
  FollowDeflateStreams(CheckSpans(place.offset));
}

}  // namespace amdel8::host
