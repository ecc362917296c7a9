// Opening with the desktop, restarting and ending the process.
#include <uv.h>

#include <string>

#include "platform/device_facts.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/system.h"

namespace util::system {
namespace {

constexpr char kOpener[] = "xdg-open";

// The target goes as one argument word and no shell sees it; one that
// begins with "-" would be read by the opener as an option.
void OpenWithDesktop(const std::string& target) {
  if (target.empty())
    return;
  if (target[0] == '-') {
    XQT_LOG(3) << "refused to open a target that reads as an option";
    return;
  }
  int result = xqt::platform::SpawnDetached({kOpener, {target}});
  if (result != 0)
    XQT_LOG(3) << kOpener << " could not start: " << uv_err_name(result);
}

}  // namespace

void Open(const std::string& target) {
  OpenWithDesktop(target);
}

void OpenDirectory(const std::string& dir, const std::string& file) {
  static_cast<void>(file);
  OpenWithDesktop(dir);
}

void Reboot() {
  std::string path = xqt::platform::MainModulePath();
  if (path.empty() || !util::file::IsFileExist(path))
    return;
  std::string parent = "--ppid=" + std::to_string(xqt::platform::CurrentProcessId());
  // Whether the new process started is not the caller's concern: this one
  // ends either way.
  int result = xqt::platform::SpawnDetached({path, {parent}});
  if (result != 0)
    XQT_LOG(3) << "restart failed: " << uv_err_name(result);
  xqt::platform::PostQuitMessage(0);
}

void Terminate(unsigned exit_code) {
  xqt::platform::ExitProcessNow(static_cast<int>(exit_code));
}

}  // namespace util::system
