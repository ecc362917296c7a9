#include "platform/thread_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <errno.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/thread.h"

namespace xqt::platform {

const size_t kMaxStackFrames = 64;

namespace {

// Room for the handler's own frames and the signal trampoline above the
// interrupted code.
constexpr int kRawFrames = 64 + 16;

enum SlotState : int {
  kIdle = 0,
  kArmed = 1,      // a thread was signalled and may claim the slot
  kCapturing = 2,  // its handler is writing the frames
  kDone = 3,       // frames ready for the waiter
};

// The one capture in flight. Everything the handler touches is made before
// the first signal is sent, so the handler neither allocates nor locks.
struct CaptureSlot {
  std::atomic<int> state{kIdle};
  std::atomic<pid_t> target{0};
  void* frames[kRawFrames];
  int count = 0;
  uintptr_t pc = 0;
  sem_t done;
};

CaptureSlot g_slot;
// Serialises the captures of other threads: the slot holds one at a time.
std::mutex g_capture_lock;
std::once_flag g_install_once;
bool g_installed = false;

// Reserved for stack captures; glibc keeps the real-time signals below
// SIGRTMIN for itself.
int CaptureSignal() {
  return SIGRTMIN + 5;
}

pid_t KernelThreadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

void OnCaptureSignal(int, siginfo_t* info, void* context) {
  int saved_errno = errno;
  // Only our own tgkill counts; a stray signal from elsewhere is dropped.
  if (info != nullptr && info->si_code == SI_TKILL && info->si_pid == getpid() &&
      g_slot.target.load() == KernelThreadId()) {
    int expected = kArmed;
    if (g_slot.state.compare_exchange_strong(expected, kCapturing)) {
      auto* user_context = static_cast<ucontext_t*>(context);
      g_slot.pc = static_cast<uintptr_t>(user_context->uc_mcontext.gregs[REG_RIP]);
      g_slot.count = backtrace(g_slot.frames, kRawFrames);
      g_slot.state.store(kDone, std::memory_order_release);
      sem_post(&g_slot.done);
    }
  }
  errno = saved_errno;
}

void Install() {
  if (sem_init(&g_slot.done, 0, 0) != 0)
    return;
  // The first backtrace loads the unwinder; do it here, not in a handler.
  void* warm[4];
  backtrace(warm, 4);
  struct sigaction action = {};
  action.sa_sigaction = &OnCaptureSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  g_installed = sigaction(CaptureSignal(), &action, nullptr) == 0;
}

timespec DeadlineAfter(int wait_ms) {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ns = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(wait_ms % 1000) * 1000000;
  timespec deadline = {};
  deadline.tv_sec = now.tv_sec + wait_ms / 1000 + ns / 1000000000;
  deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  return deadline;
}

// True when the handler posted before `wait_ms` passed.
bool WaitDone(int wait_ms) {
  timespec deadline = DeadlineAfter(wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    if (sem_clockwait(&g_slot.done, CLOCK_MONOTONIC, &deadline) == 0)
      return true;
    if (errno != EINTR)
      return false;
  }
}

// Keeps the frames from the interrupted instruction on: the ones above it
// are the handler and the signal trampoline.
void TakeFrames(void* const* raw, int count, uintptr_t pc, std::vector<uintptr_t>* frames) {
  int first = -1;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uintptr_t>(raw[i]) == pc) {
      first = i;
      break;
    }
  }
  frames->clear();
  if (first < 0) {
    // No frame matched: the interrupted code is still known by its address.
    frames->push_back(pc);
    first = count;
  }
  for (int i = first; i < count && frames->size() < kMaxStackFrames; ++i)
    frames->push_back(reinterpret_cast<uintptr_t>(raw[i]));
}

// Kept out of line so that the innermost frame is always this one.
__attribute__((noinline)) StackCapture CaptureOwnStack(std::vector<uintptr_t>* frames) {
  void* raw[kRawFrames];
  int count = backtrace(raw, kRawFrames);
  frames->clear();
  for (int i = 0; i < count && frames->size() < kMaxStackFrames; ++i)
    frames->push_back(reinterpret_cast<uintptr_t>(raw[i]));
  return StackCapture::kCaptured;
}

}  // namespace

namespace {

bool IsDirectoryPath(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsKernelId(uint64_t id) {
  return id != 0 && id <= static_cast<uint64_t>(INT32_MAX);
}

}  // namespace

bool IsThreadOfThisProcess(uint64_t thread_id) {
  return IsKernelId(thread_id) && IsDirectoryPath("/proc/self/task/" + std::to_string(thread_id));
}

bool IsProcessListed(int process_id) {
  return process_id > 0 && IsDirectoryPath("/proc/" + std::to_string(process_id));
}

bool IsThreadOfProcess(int process_id, uint64_t thread_id) {
  return process_id > 0 && IsKernelId(thread_id) &&
         IsDirectoryPath("/proc/" + std::to_string(process_id) + "/task/" +
                         std::to_string(thread_id));
}

StackCapture CaptureThreadStack(uint64_t thread_id,
                                int wait_ms,
                                std::vector<uintptr_t>* frames,
                                bool* first_is_exact) {
  *first_is_exact = false;
  if (!IsThreadOfThisProcess(thread_id))
    return StackCapture::kNoSuchThread;
  if (thread_id == CurrentThreadId())
    return CaptureOwnStack(frames);

  std::lock_guard<std::mutex> hold(g_capture_lock);
  std::call_once(g_install_once, &Install);
  if (!g_installed)
    return StackCapture::kNotAnswered;
  // A handler that never finished an earlier capture still owns the slot.
  int state = g_slot.state.load();
  if (state != kIdle && state != kDone)
    return StackCapture::kNotAnswered;
  while (sem_trywait(&g_slot.done) == 0) {
  }
  g_slot.target.store(static_cast<pid_t>(thread_id));
  g_slot.state.store(kArmed);
  if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread_id), CaptureSignal()) != 0) {
    g_slot.state.store(kIdle);
    return StackCapture::kNoSuchThread;
  }
  if (!WaitDone(wait_ms)) {
    int expected = kArmed;
    if (g_slot.state.compare_exchange_strong(expected, kIdle))
      return StackCapture::kNotAnswered;
    // The handler claimed the slot just in time; give it the same bound
    // again to finish, else leave the slot to it.
    if (!WaitDone(wait_ms))
      return StackCapture::kNotAnswered;
  }
  // The handler's frames are ours once its kDone is seen (the semaphore
  // alone orders nothing for the memory model).
  if (g_slot.state.load(std::memory_order_acquire) != kDone)
    return StackCapture::kNotAnswered;
  TakeFrames(g_slot.frames, g_slot.count, g_slot.pc, frames);
  *first_is_exact = true;
  g_slot.state.store(kIdle);
  return StackCapture::kCaptured;
}

namespace {

// One session for the life of the process: the debug information of a
// module is read once, and each resolver only refreshes the module list
// (modules reported again unchanged keep what was read).
std::mutex g_resolver_lock;
Dwfl_Callbacks g_callbacks;
Dwfl* g_dwfl = nullptr;

}  // namespace

struct FrameResolver::Session {
  std::unique_lock<std::mutex> hold{g_resolver_lock};
  Dwfl* dwfl = nullptr;
};

FrameResolver::FrameResolver() : session_(std::make_unique<Session>()) {
  if (g_dwfl == nullptr) {
    g_callbacks.find_elf = dwfl_linux_proc_find_elf;
    g_callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    g_dwfl = dwfl_begin(&g_callbacks);
    if (g_dwfl == nullptr)
      return;
  }
  dwfl_report_begin(g_dwfl);
  int reported = dwfl_linux_proc_report(g_dwfl, getpid());
  if (dwfl_report_end(g_dwfl, nullptr, nullptr) == 0 && reported == 0)
    session_->dwfl = g_dwfl;
}

FrameResolver::~FrameResolver() = default;

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (plain == nullptr)
    return name;
  std::string result(plain);
  std::free(plain);
  return result;
}

}  // namespace

namespace {

// Name, displacement and line of `address` in the modules `dwfl` knows.
FrameSymbol ResolveIn(Dwfl* dwfl, uintptr_t address, bool is_return_address) {
  FrameSymbol symbol;
  Dwarf_Addr lookup = is_return_address && address > 0 ? address - 1 : address;
  Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, lookup) : nullptr;
  if (module != nullptr) {
    GElf_Off offset = 0;
    GElf_Sym elf_symbol = {};
    const char* name =
        dwfl_module_addrinfo(module, lookup, &offset, &elf_symbol, nullptr, nullptr, nullptr);
    if (name != nullptr && *name != '\0') {
      symbol.name = Demangle(name);
      symbol.displacement = address - (lookup - offset);
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
      int number = 0;
      const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
      if (file != nullptr && number > 0) {
        symbol.file = file;
        symbol.line = number;
      }
    }
  }
  return symbol;
}

}  // namespace

FrameSymbol FrameResolver::Resolve(uintptr_t address, bool is_return_address) {
  FrameSymbol symbol = ResolveIn(session_->dwfl, address, is_return_address);
  Dwarf_Addr lookup = is_return_address && address > 0 ? address - 1 : address;
  if (symbol.name.empty()) {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_sname != nullptr &&
        info.dli_saddr != nullptr) {
      symbol.name = Demangle(info.dli_sname);
      symbol.displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
  }
  return symbol;
}

namespace {

struct Walk {
  std::vector<uintptr_t> pcs;
  std::vector<bool> exact;
};

int OnFrame(Dwfl_Frame* frame, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(frame, &pc, &activation))
    return DWARF_CB_ABORT;
  walk->pcs.push_back(static_cast<uintptr_t>(pc));
  walk->exact.push_back(activation);
  return walk->pcs.size() < kMaxStackFrames ? DWARF_CB_OK : DWARF_CB_ABORT;
}

}  // namespace

StackCapture CaptureProcessThreadStack(int process_id,
                                       uint64_t thread_id,
                                       std::vector<ResolvedFrame>* frames) {
  frames->clear();
  if (!IsThreadOfProcess(process_id, thread_id))
    return StackCapture::kNoSuchThread;
  Dwfl_Callbacks callbacks = {};
  callbacks.find_elf = dwfl_linux_proc_find_elf;
  callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
  std::unique_ptr<Dwfl, void (*)(Dwfl*)> dwfl(dwfl_begin(&callbacks), &dwfl_end);
  if (!dwfl)
    return StackCapture::kNotAnswered;
  if (dwfl_linux_proc_report(dwfl.get(), process_id) != 0 ||
      dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0)
    return StackCapture::kNoSuchThread;
  // Attaches each thread only while it is walked, and lets it go after.
  if (dwfl_linux_proc_attach(dwfl.get(), process_id, false) != 0)
    return StackCapture::kNotAnswered;
  Walk walk;
  dwfl_getthread_frames(dwfl.get(), static_cast<pid_t>(thread_id), &OnFrame, &walk);
  if (walk.pcs.empty())
    return StackCapture::kNotAnswered;
  for (size_t i = 0; i < walk.pcs.size(); ++i)
    frames->push_back({walk.pcs[i], ResolveIn(dwfl.get(), walk.pcs[i], !walk.exact[i])});
  return StackCapture::kCaptured;
}

}  // namespace xqt::platform
