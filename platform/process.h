// The current process.
#ifndef XQT_PLATFORM_PROCESS_H_
#define XQT_PLATFORM_PROCESS_H_

namespace xqt::platform {

// The operating system's id of this process.
int CurrentProcessId();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_PROCESS_H_
