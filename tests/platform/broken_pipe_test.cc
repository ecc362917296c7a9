/*
 * Checks that IgnoreBrokenPipeSignal turns a write to a closed socket into a plain EPIPE error,
 * yet leaves a handler the application installed in place.
 */
#include "platform/broken_pipe.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(BrokenPipeTest, WriteToAClosedPeerFailsInsteadOfEndingTheProcess) {
  // signal returns the previous disposition, so this sets the default and also proves that nothing
  // earlier in the process had changed it.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL) << "each test runs in a fresh process";
  xqt::platform::IgnoreBrokenPipeSignal();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  errno = 0;
  EXPECT_EQ(write(fds[0], "x", 1), -1);  // without the call the process would die here
  EXPECT_EQ(errno, EPIPE);
  close(fds[0]);
}

void OwnHandler(int) {}

TEST(BrokenPipeTest, AnApplicationsOwnHandlerIsKept) {
  signal(SIGPIPE, &OwnHandler);
  xqt::platform::IgnoreBrokenPipeSignal();
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, &OwnHandler);
}

}  // namespace
