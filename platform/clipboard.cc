/*
 * Keeps one optional text for the whole process behind a mutex: setting replaces it, reading
 * returns a copy made under the lock, so callers never share the stored string.
 */
#include "platform/clipboard.h"

#include <mutex>

namespace xqt::platform {
namespace {

struct Clipboard {
  std::mutex lock;
  std::optional<std::string> text;
};

Clipboard& GetClipboard() {
  static Clipboard* clipboard = new Clipboard();  // used until exit
  return *clipboard;
}

}  // namespace

void SetClipboardText(const std::string& text) {
  Clipboard& clipboard = GetClipboard();
  std::lock_guard<std::mutex> guard(clipboard.lock);
  clipboard.text = text;
}

std::optional<std::string> ClipboardText() {
  Clipboard& clipboard = GetClipboard();
  std::lock_guard<std::mutex> guard(clipboard.lock);
  return clipboard.text;
}

}  // namespace xqt::platform
