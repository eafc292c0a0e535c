#include "tests/faults.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "amdel8/tqbrix.h"

namespace amdel8::test {

Fault allocation_fault;
Fault decoder_fault;

// A count left over means that the call never came: after `Arm(2)` and one call, 1 is left and
// this returns false.
bool Fault::Disarm() { return std::exchange(countdown_, 0) == 0; }

// The first test keeps a spent count at 0, so that calls after the failed one go through.
bool Fault::Strikes() { return countdown_ > 0 && --countdown_ == 0; }

}  // namespace amdel8::test

namespace {

using amdel8::test::allocation_fault;

// Calls the function that ours stands in front of.
template <typename Result, typename... Arguments>
Result CallReal(const char* name, Arguments... arguments) {
  // `RTLD_NEXT` passes over our own definition, which would otherwise call itself without end.
  return reinterpret_cast<Result (*)(Arguments...)>(dlsym(RTLD_NEXT, name))(arguments...);
}

}  // namespace

#pragma GCC visibility push(default)

extern "C" void* malloc(size_t size) noexcept {
  return allocation_fault.Strikes() ? nullptr : CallReal<void*>("malloc", size);
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
  return allocation_fault.Strikes() ? nullptr : CallReal<void*>("calloc", count, size);
}

extern "C" void* realloc(void* block, size_t size) noexcept {
  return allocation_fault.Strikes() ? nullptr : CallReal<void*>("realloc", block, size);
}

// AddressSanitizer's does not go through `malloc`. The real `operator delete` still fits.
void* operator new(size_t size) {  // NOLINT(misc-new-delete-overloads)
  if (allocation_fault.Strikes()) throw std::bad_alloc();
  return CallReal<void*>("_Znwm", size);
}

int32_t qev::UTF8Decoder::decode(uint16_t* out, int32_t capacity, const uint8_t* in,
                                 int32_t length) {
  // A local type, which no handler elsewhere can name: it takes a `catch (...)` to stop it.
  struct Foreign {};
  if (amdel8::test::decoder_fault.Strikes()) throw Foreign();
  return CallReal<int32_t>("_ZN3qev11UTF8Decoder6decodeEPtiPKhi", this, out, capacity, in, length);
}

#pragma GCC visibility pop
