// A member's decompressed data is a sequence of archives, without gaps:
//
//   varint     the length of the header
//   header     a TSP.ArchiveInfo, which gives the type and length of each payload
//   payloads   one message each

#ifndef FILTERS_AMDEL8_ARCHIVE_WALKER_H_
#define FILTERS_AMDEL8_ARCHIVE_WALKER_H_

#include <cstdint>

#include "filters/amdel8/filter_proc.h"
#include "filters/amdel8/scratch.h"

namespace KN {
class PlaceholderArchive;
}
namespace TSP {
class MessageInfo;
}
namespace TSWP {
class StorageArchive;
}

namespace amdel8 {

// Memory that a read call lends to each of its walks. What it holds never affects the next walk,
// and a walk holds one large message at a time at most: a header entry, a placeholder or a storage.
// The three share the document's pool, since only one parses at a time.
struct WalkerScratch {
  explicit WalkerScratch(BlockPool& pool) : entry(pool), placeholder(pool), storage(pool) {}

  Scratch<TSP::MessageInfo> entry;  // Of a header.
  Scratch<KN::PlaceholderArchive> placeholder;
  Scratch<TSWP::StorageArchive> storage;
};

// Walks the loaded member's archives from the resume point, which it moves along. It emits the text
// of each storage, unless the member's last placeholder before it has kind 1 or 4.
//
// A damaged message is used up to its last whole field. A length that does not fit in the data ends
// the member. Neither is reported.
//
// Returns the host's answer as soon as it asks to suspend after an archive, and 0 when the data is
// exhausted.
int16_t WalkArchives(FilterProc* state, WalkerScratch* scratch);

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_ARCHIVE_WALKER_H_
