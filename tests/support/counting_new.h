// Counts the heap allocations each thread makes, for the benchmarks and
// tests that prove a path allocates nothing. Only a binary that links the
// object library xqt_counting_new has it: that library replaces the global
// operator new and delete (every form) with counting ones on malloc, so a
// binary links it alone, never beside another replacement.
#ifndef XQT_TESTS_SUPPORT_COUNTING_NEW_H_
#define XQT_TESTS_SUPPORT_COUNTING_NEW_H_

namespace xqt::testing {

// The operator new calls the calling thread has made so far.
long ThreadAllocations();

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_COUNTING_NEW_H_
