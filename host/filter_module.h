// Loading the filter.

#ifndef HOST_FILTER_MODULE_H_
#define HOST_FILTER_MODULE_H_

#include <memory>

#include "amdel8/filter.h"

namespace amdel8::host {

// The module, loaded for as long as this object lives. It is looked for in ../lib, seen from the
// running program, where both a build tree and an installation have it.
class FilterModule {
 public:
  // Throws `std::runtime_error` if the module cannot be loaded.
  FilterModule();

  const FilterRoutineTable& routines() const { return routines_; }

  // The address of an exported routine, or null.
  void* Find(const char* name) const;

 private:
  std::unique_ptr<void, int (*)(void*)> library_;
  FilterRoutineTable routines_{};
};

}  // namespace amdel8::host

#endif  // HOST_FILTER_MODULE_H_
