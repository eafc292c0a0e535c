// Makes the allocator and the decoder fail on demand. Linking faults.cc puts it in front of the
// real ones for the whole process, the module included.

#ifndef TESTS_FAULTS_H_
#define TESTS_FAULTS_H_

namespace amdel8::test {

// Lets one chosen call fail.
class Fault {
 public:
  // The call that fails is the `nth` from now, counting from 1.
  void Arm(int nth) { countdown_ = nth; }

  // Returns whether that call has come.
  bool Disarm();

  // For the stand-ins: counts one call, and says whether it is the one.
  bool Strikes();

 private:
  int countdown_ = 0;
};

extern Fault allocation_fault;  // Of `malloc`, `calloc`, `realloc` and `operator new`.
extern Fault decoder_fault;     // `decode` throws something that is no `std::exception`.

}  // namespace amdel8::test

#endif  // TESTS_FAULTS_H_
