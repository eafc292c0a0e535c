// Calls to the host's output routines.

#ifndef FILTERS_AMDEL8_OUTPUT_H_
#define FILTERS_AMDEL8_OUTPUT_H_

#include <cstddef>
#include <cstdint>

#include "amdel8/filter.h"
#include "amdel8/output_routines.h"
#include "filters/amdel8/filter_proc.h"
#include "filters/amdel8/so_rtn_table.h"

namespace amdel8 {

// A view of a state's output routines. Every call may throw whatever the host throws.
class Output {
 public:
  explicit Output(const FilterProc* state) : state_(state) {}

  void OpenSection() const {
    Call<SectionStep1Routine>(0U, 0U, 0U);
    Call<SectionStep2Routine>(kTextCode, 0U, 0U);
    Call<SectionStep3Routine>(kTextCode);
  }

  void Text(const uint16_t* units, uint16_t count) const {
    Call<TextRoutine>(units, count, kTextCode);
  }

  void EndString() const { Call<StringEndRoutine>(kStringEndCode); }

  // Returns the host's answer: non-zero to suspend reading.
  int16_t EndArchive() const { return Call<BoundaryRoutine>(Boundary::kArchiveEnd, 0U); }

  void EndDocument() const { Call<BoundaryRoutine>(Boundary::kDocumentEnd, 0U); }

  void ReadError() const { Call<ReadErrorRoutine>(uint32_t{kUnreadable}); }

 private:
  template <typename Routine, typename... Arguments>
  typename Routine::Answer Call(Arguments... arguments) const {
    constexpr size_t kSlot = SlotOf(Routine::kNumber).value();
    const SoRoutine routine = state_->so_routines[kSlot];
    // `SODummy` has no result, so calling it would leave the answer to chance.
    if (routine == &SODummy) return typename Routine::Answer();
    return reinterpret_cast<typename Routine::Function*>(routine)(
        arguments..., state_->user_context_1, state_->user_context_2);
  }

  const FilterProc* state_;
};

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_OUTPUT_H_
