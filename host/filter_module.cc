/*
 * Finds the filter's shared library from the running program's own path, whatever the working
 * directory, loads it, and has its exported routine fill the table through which the host calls
 * the filter.
 */
#include "host/filter_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace amdel8::host {
namespace {

std::filesystem::path ModulePath() {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  return program.parent_path().parent_path() / "lib" / "libamdel8.so";
}

}  // namespace

FilterModule::FilterModule()
    : library_(dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL), &dlclose) {
  // `dlsym` given a null handle could search the program's own symbols instead of failing.
  void* get_rtns = library_ != nullptr ? Find("VwGetRtns") : nullptr;
  if (get_rtns == nullptr) {
    throw std::runtime_error(std::string("cannot load the filter: ") + dlerror());
  }
  reinterpret_cast<decltype(&VwGetRtns)>(get_rtns)(&routines_, kVersionWithAllSlots);
}

void* FilterModule::Find(const char* name) const { return dlsym(library_.get(), name); }

}  // namespace amdel8::host
