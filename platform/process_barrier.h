// A memory barrier that every running thread of the process passes at once:
// a hot path may then order its accesses with plain loads and stores while a
// rare path pays for the ordering.
#ifndef XQT_PLATFORM_PROCESS_BARRIER_H_
#define XQT_PLATFORM_PROCESS_BARRIER_H_

namespace xqt::platform {

// True when the system offers the barrier; asked of the system once. Any
// thread.
bool ProcessBarrierAvailable();

// Returns once every other thread of the process has passed a full memory
// barrier: what this thread wrote before is seen by what they do after it,
// and what they wrote before it is seen here. Only when available; any
// thread. Costs a system call and an interrupt for each CPU running one of
// the process's threads.
void ProcessBarrier();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_PROCESS_BARRIER_H_
