// Sleeping on a word of memory until another thread changes it and wakes
// the sleepers: the slow path of a lock that is one word wide.
#ifndef XQT_PLATFORM_FUTEX_H_
#define XQT_PLATFORM_FUTEX_H_

#include <atomic>

namespace xqt::platform {

// Sleeps while *word holds `expected`; returns at once when it holds
// anything else. A wake-up may also be spurious or come from a signal, so
// callers recheck the word in a loop. The word is private to the process.
// Any thread.
void FutexWait(std::atomic<int>* word, int expected);

// Wakes up to `count` threads sleeping in FutexWait on `word` and returns how
// many it woke; none sleeping is fine. Any thread.
int FutexWake(std::atomic<int>* word, int count);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_FUTEX_H_
