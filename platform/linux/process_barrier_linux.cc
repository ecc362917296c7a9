/*
 * Runs a process-wide memory barrier through membarrier(2). The kernel refuses the private
 * expedited command until the process has registered for it, so ProcessBarrierAvailable must have
 * returned true before ProcessBarrier is relied on.
 */
#include "platform/process_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace xqt::platform {
namespace {

long Membarrier(int command) {
  return syscall(SYS_membarrier, command, 0, 0);
}

bool Register() {
  long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED))
    return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool ProcessBarrierAvailable() {
  static const bool available = Register();
  return available;
}

void ProcessBarrier() {
  Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

}  // namespace xqt::platform
