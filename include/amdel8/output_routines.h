// The host's output routines that the filter calls, and the codes it passes to them.
//
// A host offers each routine under its number through `VwSetSoRtn`. It may leave out any of them.
// An exception that a routine throws passes through the filter to its caller. A routine must not
// leave by `longjmp`: that would skip the filter's clean-up, leak memory and leave the state half
// changed.

#ifndef AMDEL8_OUTPUT_ROUTINES_H_
#define AMDEL8_OUTPUT_ROUTINES_H_

#include <cstdint>

namespace amdel8 {

// One of the two 64-bit values given to `VwSetUser`. The filter only hands them back.
using UserContext = void*;
static_assert(sizeof(UserContext) == 8);

// An output routine of any signature, as it crosses the interface.
using SoRoutine = void (*)();

// Ties a routine's number to its real type: `Arguments`, then the two context values.
template <int16_t Number, typename Result, typename... Arguments>
struct OutputRoutine {
  static constexpr int16_t kNumber = Number;
  using Answer = Result;
  using Function = Result(Arguments..., UserContext, UserContext);
};

// Reported by `VwStreamOpen`, passed when the section opens, and sent with all text.
inline constexpr uint32_t kTextCode = 0x14b00000;

// The three calls that open the section, in order: (0, 0, 0), (kTextCode, 0, 0) and (kTextCode).
using SectionStep1Routine = OutputRoutine<18, void, uint32_t, uint32_t, uint32_t>;
using SectionStep2Routine = OutputRoutine<105, void, uint32_t, uint32_t, uint32_t>;
using SectionStep3Routine = OutputRoutine<90, void, uint32_t>;

// (units, count, kTextCode): the next slice of a string, in UTF-16. The units are valid during the
// call only. A surrogate pair may be split over two calls, and damaged text may leave its first
// half alone.
using TextRoutine = OutputRoutine<129, void, const uint16_t*, uint16_t, uint32_t>;

// (kStringEndCode): follows the last slice of each non-empty string.
using StringEndRoutine = OutputRoutine<2, void, uint32_t>;
inline constexpr uint32_t kStringEndCode = 5;

enum class Boundary : uint32_t {
  kDocumentEnd = 2,  // No member is left. The answer is not used.
  kArchiveEnd = 11,  // A non-zero answer suspends reading until the next `VwStreamRead`.
};

// (boundary, 0)
using BoundaryRoutine = OutputRoutine<5, int16_t, Boundary, uint32_t>;

// (kUnreadable): the member opened last has a chunk that cannot be read. The next `VwStreamRead`
// goes on with the data before that chunk, or opens the member again if there is none. So a host
// that reads on must refuse to open that member a second time. Sent as well, once the member has
// been read to its end, for each of its messages that would take more to parse than the filter
// allows; reading then goes on within the same call.
using ReadErrorRoutine = OutputRoutine<20, void, uint32_t>;

// The code for a member that cannot be read, and for a document that cannot be opened.
inline constexpr int32_t kUnreadable = 9;

}  // namespace amdel8

#endif  // AMDEL8_OUTPUT_ROUTINES_H_
