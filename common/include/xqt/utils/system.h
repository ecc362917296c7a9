// Small services of the operating system: camera and microphone permission
// and a monitor of its changes, the user name, shell open, the clipboard,
// tests for a running process, a named mutex and a debugger, and restarting
// or ending the process.
#ifndef XQT_UTILS_SYSTEM_H_
#define XQT_UTILS_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace util::system {

enum AVPermissionState : int32_t {
  kAVPermissionGranted = 1,
  kAVPermissionDenied = 2,
};

// Calls back when a camera or microphone permission may have changed. The
// callback runs on the monitor's own thread (never the caller's), once per
// wake-up, with the user data given to Start; changes that land together
// give one call. Start and Stop are meant for one controlling thread; Stop
// may also come from inside the callback, where it ends the monitor without
// waiting for its own thread. Once Stop has returned on the controlling
// thread, no callback is running and none follows. The destructor stops.
class XQT_EXPORT DeviceMonitor {
 public:
  using Callback = void (*)(void* user_data);

  DeviceMonitor() = default;
  DeviceMonitor(const DeviceMonitor&) = default;
  DeviceMonitor& operator=(const DeviceMonitor&) = default;
  virtual ~DeviceMonitor();

  // False where the permissions do not exist (systems older than Windows
  // 10), for a null callback, when the thread cannot start, and while the
  // monitor is running. True when the worker runs (it ends at once, without
  // calls, when neither watched key exists).
  virtual bool Start(Callback callback, void* user_data) = 0;
  virtual void Stop() = 0;
};

// A new monitor, not started.
XQT_EXPORT std::unique_ptr<DeviceMonitor> CreateDeviceMonitor();

// Granted unless the user's settings deny it; granted where no such setting
// is kept (Linux). Any thread.
XQT_EXPORT AVPermissionState IsCameraAccessible();
XQT_EXPORT AVPermissionState IsMicAccessible();
// Nothing to ask on this platform: the callback is never called.
XQT_EXPORT void RequestCameraAccess(std::function<void(bool)> callback);
XQT_EXPORT void RequestMicAccess(std::function<void(bool)> callback);

// The current user's name from the user database; empty on failure.
XQT_EXPORT std::string GetSysUserName();

// Hands a path or URL to the desktop's opener (xdg-open) as one argument,
// with no shell. Nothing for an empty target; a target that would be read as
// an option (it begins with "-") is refused and logged.
XQT_EXPORT void Open(const std::string& target);
// Opens the folder `dir` with the desktop's opener. The opener cannot
// select an item, so `file` only names what the caller wants shown.
XQT_EXPORT void OpenDirectory(const std::string& dir, const std::string& file);

// Puts the text on the clipboard (the process's own, see the platform's
// clipboard). The text is never logged.
XQT_EXPORT void CopyStringToPasteboard(const std::string& text);

// Whether a running process's image file name equals `name` exactly (letter
// case counts; a name with a directory never matches).
XQT_EXPORT bool IsAppRunning(const std::string& name);
// Whether some process holds the named mutex `name`.
XQT_EXPORT bool IsMutexExist(const std::string& name);
XQT_EXPORT bool IsDebuggerConnected();

// Starts the running executable again with the one argument "--ppid=" and
// this process's id, then asks the calling thread's message loop to quit.
// Nothing at all when the executable's path does not exist.
XQT_EXPORT void Reboot();
// Ends the process at once with `exit_code`.
[[noreturn]] XQT_EXPORT void Terminate(unsigned exit_code);

}  // namespace util::system

#endif  // XQT_UTILS_SYSTEM_H_
