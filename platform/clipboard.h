// The clipboard's text. Linux desktops keep the clipboard in the display
// server, which a library without a window cannot own; this process-wide
// stand-in keeps the last text put there.
#ifndef XQT_PLATFORM_CLIPBOARD_H_
#define XQT_PLATFORM_CLIPBOARD_H_

#include <optional>
#include <string>

namespace xqt::platform {

// Replaces the clipboard's text (an empty text is a text). Any thread.
void SetClipboardText(const std::string& text);
// nullopt while nothing was put there. Any thread.
std::optional<std::string> ClipboardText();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_CLIPBOARD_H_
