#include "host/filter_module.h"

// libFuzzer follows the coverage of those libraries only that are loaded before it starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const amdel8::host::FilterModule module;
  return 0;
}
