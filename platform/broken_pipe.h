// Writes to a socket whose peer has gone.
#ifndef XQT_PLATFORM_BROKEN_PIPE_H_
#define XQT_PLATFORM_BROKEN_PIPE_H_

namespace xqt::platform {

// Makes a write to a closed socket fail with EPIPE instead of ending the
// process: ignores SIGPIPE unless the application installed a handler of its
// own. Once per process; any thread.
void IgnoreBrokenPipeSignal();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_BROKEN_PIPE_H_
