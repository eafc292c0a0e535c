#include "filters/amdel8/scratch.h"

#include <new>
#include <utility>

namespace amdel8 {
namespace {

// The arena asks for its blocks through a routine without any context, so the parse under way on
// a thread names the pool.
thread_local BlockPool* charged_pool = nullptr;
thread_local size_t* charged_account = nullptr;

void* TakeBlock(size_t size) {
  return charged_pool != nullptr ? charged_pool->Take(size, charged_account) : ::operator new(size);
}

void GiveBackBlock(void* block, size_t size) {
  if (charged_pool != nullptr) {
    charged_pool->Keep(block, size, charged_account);
  } else {
    ::operator delete(block);
  }
}

}  // namespace

google::protobuf::ArenaOptions ChargedArenaOptions(std::span<char> initial_block) {
  // The first use of thread-local storage on a thread allocates it, and the C library aborts if
  // that fails, so it comes here, before any document can have used up the memory.
  charged_pool = nullptr;
  charged_account = nullptr;
  google::protobuf::ArenaOptions options;
  options.initial_block = initial_block.data();
  options.initial_block_size = initial_block.size();
  options.block_alloc = &TakeBlock;
  options.block_dealloc = &GiveBackBlock;
  return options;
}

ChargedParse::ChargedParse(BlockPool* pool, size_t* held)
    : outer_pool_(std::exchange(charged_pool, pool)),
      outer_account_(std::exchange(charged_account, held)) {}

ChargedParse::~ChargedParse() {
  charged_pool = outer_pool_;
  charged_account = outer_account_;
}

}  // namespace amdel8
