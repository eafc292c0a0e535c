// The last step: from a storage's UTF-8 string to the host's output routines.

#ifndef FILTERS_AMDEL8_TEXT_EMISSION_H_
#define FILTERS_AMDEL8_TEXT_EMISSION_H_

#include <string_view>

#include "filters/amdel8/filter_proc.h"

namespace amdel8 {

// Sends `text` to the host as UTF-16, with one call for each slice of 16,384 bytes, and then ends
// the string. An empty string causes no call. If the host's decoder throws, the string ends there.
void EmitText(FilterProc* state, std::string_view text);

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_TEXT_EMISSION_H_
