// Operating-system threads: names, ids and detaching.
#ifndef XQT_PLATFORM_THREAD_H_
#define XQT_PLATFORM_THREAD_H_

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace xqt::platform {

// The longest thread name the operating system keeps, in bytes; longer names
// are cut to it (Linux keeps 15).
extern const size_t kMaxThreadNameLength;

// Names the calling thread for debuggers and /proc. An empty name does
// nothing. Returns false when the system refused the name.
bool SetCurrentThreadName(const std::string& name);

// The calling thread's name as the system keeps it (after any cut).
std::string GetCurrentThreadName();

// The kernel's id of the calling thread (gettid on Linux), so that ids in log
// lines match what system tools show.
uint64_t CurrentThreadId();

// Releases a started thread so that it frees itself when it ends; the thread
// must not be joined afterwards.
bool DetachThread(uv_thread_t thread);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_THREAD_H_
