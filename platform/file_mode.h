// The modes the process's settings give to new files.
#ifndef XQT_PLATFORM_FILE_MODE_H_
#define XQT_PLATFORM_FILE_MODE_H_

namespace xqt::platform {

// The process's file mode creation mask (umask), read without changing it
// where the system allows, so other threads creating files meanwhile are
// not affected. Any thread.
unsigned int FileCreationMask();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_FILE_MODE_H_
