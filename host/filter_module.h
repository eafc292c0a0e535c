// Loading the filter.

#ifndef HOST_FILTER_MODULE_H_
#define HOST_FILTER_MODULE_H_

#include <filesystem>
#include <memory>

#include "amdel8/filter.h"

namespace amdel8::host {

// Where the module lies in a build tree and in an installation: in ../lib, seen from the running
// program.
std::filesystem::path ModulePath();

// The module at `ModulePath()`, loaded for as long as this object lives.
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
