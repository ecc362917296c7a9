#include "platform/mapped_access_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace xqt::platform {
namespace {

// One guarded access in progress on this thread; the outer one, if any,
// is linked.
struct GuardedRange {
  uintptr_t begin;
  size_t size;
  sigjmp_buf* jump;
  GuardedRange* outer;
};

// Initial-exec, so that reading it in the signal handler never allocates.
__attribute__((tls_model("initial-exec"))) thread_local GuardedRange* t_innermost = nullptr;
// The address of the last caught fault on this thread: kept outside the
// jumping frame, whose locals the jump leaves indeterminate.
__attribute__((tls_model("initial-exec"))) thread_local const void* t_fault = nullptr;

struct sigaction g_previous;
std::once_flag g_install_once;

void PassOn(int signal, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction)
      g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // The default action. A fault cannot be ignored: on return the access runs
  // again and faults into the default action, ending the process as it
  // would have without the guard. A signal sent by kill is raised again; it
  // is blocked in here and arrives on return.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  if (!info || info->si_code <= 0)
    ::raise(SIGBUS);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  // si_code > 0: raised by the kernel for a fault, with si_addr set.
  if (info && info->si_code > 0) {
    auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardedRange* range = t_innermost; range; range = range->outer) {
      if (address >= range->begin && address - range->begin < range->size) {
        t_innermost = range->outer;
        t_fault = info->si_addr;
        siglongjmp(*range->jump, 1);
      }
    }
  }
  PassOn(signal, info, context);
}

void Install() {
  struct sigaction action = {};
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool RunMappedAccess(const void* begin,
                     size_t size,
                     void (*access)(void*),
                     void* context,
                     const void** fault_address) {
  std::call_once(g_install_once, &Install);
  sigjmp_buf jump;
  GuardedRange range{reinterpret_cast<uintptr_t>(begin), size, &jump, t_innermost};
  // The mask is saved, so the jump out of the handler unblocks SIGBUS again.
  if (sigsetjmp(jump, 1) != 0) {
    // The handler has unlinked the range.
    if (fault_address)
      *fault_address = t_fault;
    return false;
  }
  t_innermost = &range;
  // The handler runs on this thread: only the compiler must keep the order.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  access(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_innermost = range.outer;
  return true;
}

}  // namespace xqt::platform
