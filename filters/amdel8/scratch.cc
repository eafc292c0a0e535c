#include "filters/amdel8/scratch.h"

#include <new>

#include "amdel8/filter.h"

namespace amdel8 {
namespace {

// The arena asks for its blocks through a routine without any context, so the parse under way on
// a thread names the account. A thread parses one message at a time.
thread_local size_t* charged_account = nullptr;

void* TakeBlock(size_t size) {
  size_t* held = charged_account;
  if (held != nullptr) {
    if (size > kMaxMessageArena - *held) throw ArenaFull();
    *held += size;
  }
  return ::operator new(size);
}

void GiveBackBlock(void* block, size_t) { ::operator delete(block); }

}  // namespace

google::protobuf::ArenaOptions ChargedArenaOptions(std::span<char> initial_block) {
  // The first use of thread-local storage on a thread allocates it, and the C library aborts if
  // that fails, so it comes here, before any document can have used up the memory.
  charged_account = nullptr;
  google::protobuf::ArenaOptions options;
  options.initial_block = initial_block.data();
  options.initial_block_size = initial_block.size();
  options.block_alloc = &TakeBlock;
  options.block_dealloc = &GiveBackBlock;
  return options;
}

ChargedParse::ChargedParse(size_t* held) { charged_account = held; }

ChargedParse::~ChargedParse() { charged_account = nullptr; }

}  // namespace amdel8
