// The user, the clipboard, and tests for processes, named mutexes and a
// debugger.
#include <uv.h>

#include <string>

#include "platform/clipboard.h"
#include "platform/debug_output.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "xqt/log/logging.h"
#include "xqt/utils/system.h"

namespace util::system {

std::string GetSysUserName() {
  uv_passwd_t passwd;
  int result = uv_os_get_passwd(&passwd);
  if (result != 0) {
    XQT_LOG(3) << "user record: " << uv_err_name(result);
    return std::string();
  }
  std::string name = passwd.username ? passwd.username : "";
  uv_os_free_passwd(&passwd);
  return name;
}

void CopyStringToPasteboard(const std::string& text) {
  xqt::platform::SetClipboardText(text);
  // Clipboard text is the user's: its size may be logged, never the text.
  XQT_LOG(7) << "clipboard set, " << text.size() << " bytes";
}

bool IsAppRunning(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos)
    return false;
  return xqt::platform::IsProcessImageRunning(name);
}

bool IsMutexExist(const std::string& name) {
  return xqt::platform::NamedMutexExists(name);
}

bool IsDebuggerConnected() {
  return xqt::platform::IsDebuggerAttached();
}

}  // namespace util::system
