// The life of a state, from `VwAllocProc` to `VwFreeProc`.

#ifndef HOST_FILTER_STATE_H_
#define HOST_FILTER_STATE_H_

#include <new>

#include "amdel8/filter.h"
#include "amdel8/output_routines.h"

namespace amdel8::host {

// Owns one of the filter's states, ready to take output routines. `filter` must outlive it.
class FilterState {
 public:
  explicit FilterState(const FilterRoutineTable& filter)
      : filter_(filter), state_(filter.alloc_proc()) {
    if (state_ == nullptr) throw std::bad_alloc();
    filter_.local_up(nullptr, &handle_, state_);
  }
  FilterState(const FilterState&) = delete;
  FilterState& operator=(const FilterState&) = delete;

  ~FilterState() {
    filter_.local_down(handle_, &handle_);
    filter_.free_proc(state_);
  }

  // Sets an output routine, whose type the compiler checks against the routine's number.
  template <typename Routine>
  void Offer(typename Routine::Function* function) {
    filter_.set_so_rtn(Routine::kNumber, reinterpret_cast<SoRoutine>(function), state_);
  }

  FilterProc* get() const { return state_; }

 private:
  const FilterRoutineTable& filter_;
  FilterProc* state_;
  void* handle_ = nullptr;
};

}  // namespace amdel8::host

#endif  // HOST_FILTER_STATE_H_
