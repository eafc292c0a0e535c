#include "filters/amdel8/text_emission.h"

#include <cstdint>

#include "amdel8/tqbrix.h"
#include "filters/amdel8/output.h"

namespace amdel8 {

void EmitText(FilterProc* state, std::string_view text) {
  if (text.empty()) return;

  const Output output(state);
  auto& units = state->stream.text_units;
  qev::UTF8Decoder decoder;
  while (!text.empty()) {
    // The decoder needs no more units than it gets bytes, wherever a slice cuts a character.
    const std::string_view slice = text.substr(0, units.size());
    text.remove_prefix(slice.size());

    int32_t count = 0;
    try {
      count = decoder.decode(units.data(), static_cast<int32_t>(units.size()),
                             reinterpret_cast<const uint8_t*>(slice.data()),
                             static_cast<int32_t>(slice.size()));
    } catch (...) {
      break;
    }
    output.Text(units.data(), static_cast<uint16_t>(count));
  }
  output.EndString();
}

}  // namespace amdel8
