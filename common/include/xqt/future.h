// One-shot asynchronous results: a promise sets a value, a future runs a
// continuation with it on an executor, or with a time-out error when the value
// is late.
//
//   base::future::PromiseBase<int> promise;
//   promise.GetFuture().Then([](int v) { ... }, looper, /*timeout_ms=*/1000);
//   promise.SetValue(42);
#ifndef XQT_FUTURE_H_
#define XQT_FUTURE_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "xqt/base/runnable_executor.h"
#include "xqt/base/state_holder.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::future {

enum FutureState : int {
  kFutureStatePending = 0,    // no result yet; the only state that changes
  kFutureStateValueSet = 1,   // the producer set the result
  kFutureStateCancelled = 2,  // cancelled before a result came
  kFutureStateTimedOut = 3,   // the time-out fired before a result came
};

// Delays and time-outs are unsigned milliseconds, executors take signed ones
// and refuse a due time that overflows. Anything longer than this (about 146
// years) means "practically never" and is handed over as this much instead.
inline constexpr uint64_t kMaxDelayMs = (INT64_MAX / 1000000) / 2;

// What a continuation receives when the time-out fires first.
inline constexpr const char kFutureTimeoutMessage[] = "Future call timeout!";

// The exception a timed-out future delivers; a continuation may also throw it
// to fail the future that Then returned.
class XQT_EXPORT FutureExecption : public std::exception {
 public:
  explicit FutureExecption(std::string message);
  FutureExecption(const FutureExecption& other);
  FutureExecption& operator=(const FutureExecption& other);
  ~FutureExecption() override;

  const char* what() const noexcept override;

 private:
  std::string message_;
};

namespace internal {

inline int64_t ClampDelay(uint64_t ms) {
  return static_cast<int64_t>(ms > kMaxDelayMs ? kMaxDelayMs : ms);
}

// The executor of continuations given none: the main looper.
XQT_EXPORT std::shared_ptr<RunnableExecutor> DefaultExecutor();

// Logs `message` at level 1 under the qualified name of the ThenImpl instance
// whose __PRETTY_FUNCTION__ is `pretty_function`.
XQT_EXPORT void LogThenFault(const char* pretty_function,
                             const char* file,
                             int line,
                             const char* message);

}  // namespace internal

// A result: empty, an exception or a value. The value lives in its own cell,
// so the result is a kind word and a pointer whatever T is. Not thread-safe;
// the shared state guards it.
template <typename T>
class FutureValue {
 public:
  // Thrown when an empty result is unwrapped.
  struct UninitializedTryException {};

  FutureValue() noexcept = default;
  FutureValue(FutureValue&& other) noexcept : kind_(other.kind_), cell_(other.cell_) {
    other.kind_ = kEmpty;
    other.cell_ = nullptr;
  }
  FutureValue& operator=(FutureValue&& other) noexcept {
    if (this != &other) {
      Reset();
      kind_ = other.kind_;
      cell_ = other.cell_;
      other.kind_ = kEmpty;
      other.cell_ = nullptr;
    }
    return *this;
  }
  FutureValue(const FutureValue&) = delete;
  FutureValue& operator=(const FutureValue&) = delete;
  ~FutureValue() { Reset(); }

  static FutureValue FromValue(T value) {
    FutureValue result;
    result.cell_ = new T(std::move(value));
    result.kind_ = kValue;
    return result;
  }
  static FutureValue FromException(std::exception_ptr exception) {
    FutureValue result;
    result.cell_ = new std::exception_ptr(std::move(exception));
    result.kind_ = kException;
    return result;
  }

  bool IsEmpty() const { return kind_ == kEmpty; }
  bool HasValue() const { return kind_ == kValue; }
  bool HasException() const { return kind_ == kException; }
  // The stored exception; null unless HasException.
  std::exception_ptr exception() const {
    return kind_ == kException ? *static_cast<std::exception_ptr*>(cell_) : nullptr;
  }

  // Unwraps: moves the value out (the cell keeps a moved-from value),
  // rethrows a stored exception, or throws UninitializedTryException.
  T Get() {
    if (kind_ == kValue)
      return std::move(*static_cast<T*>(cell_));
    if (kind_ == kException && *static_cast<std::exception_ptr*>(cell_))
      std::rethrow_exception(*static_cast<std::exception_ptr*>(cell_));
    throw UninitializedTryException();
  }

  void Reset() noexcept {
    if (kind_ == kValue)
      delete static_cast<T*>(cell_);
    else if (kind_ == kException)
      delete static_cast<std::exception_ptr*>(cell_);
    kind_ = kEmpty;
    cell_ = nullptr;
  }

 private:
  enum Kind : uint32_t { kEmpty = 0, kException = 1, kValue = 2 };

  Kind kind_ = kEmpty;
  void* cell_ = nullptr;
};

// A void result is a success or an exception; a default one is a success.
template <>
class FutureValue<void> {
 public:
  struct UninitializedTryException {};

  FutureValue() noexcept = default;
  FutureValue(FutureValue&& other) noexcept
      : success_(other.success_), exception_(std::move(other.exception_)) {
    other.Reset();
  }
  FutureValue& operator=(FutureValue&& other) noexcept {
    if (this != &other) {
      success_ = other.success_;
      exception_ = std::move(other.exception_);
      other.Reset();
    }
    return *this;
  }
  FutureValue(const FutureValue&) = delete;
  FutureValue& operator=(const FutureValue&) = delete;
  ~FutureValue() = default;

  static FutureValue FromValue() { return FutureValue(); }
  static FutureValue FromException(std::exception_ptr exception) {
    FutureValue result;
    result.success_ = false;
    result.exception_ = std::move(exception);
    return result;
  }

  bool IsEmpty() const { return false; }
  bool HasValue() const { return success_; }
  bool HasException() const { return !success_; }
  std::exception_ptr exception() const { return success_ ? nullptr : exception_; }

  // Rethrows a stored exception; a success returns.
  void Get() {
    if (success_)
      return;
    if (exception_)
      std::rethrow_exception(exception_);
    throw UninitializedTryException();
  }

  void Reset() noexcept {
    success_ = true;
    exception_ = nullptr;
  }

 private:
  bool success_ = true;
  std::exception_ptr exception_;
};

// The polymorphic root of every shared state. Owned by shared pointers only,
// so posted tasks can hold weak references to it.
class XQT_EXPORT FutureClientBase : public base::support_weak_shared_from_this<FutureClientBase> {
 public:
  FutureClientBase();
  FutureClientBase(const FutureClientBase& other);
  FutureClientBase& operator=(const FutureClientBase& other);
  virtual ~FutureClientBase();
};

// The shared state of a promise and its futures: the result, the consumer's
// continuation, the executor it runs on, the time-out and the posted tasks.
//
// Contract:
//  - The state goes from pending to exactly one of value set, cancelled or
//    timed out, and never changes again. Every field but the custom data is
//    read and written only under the state's mutex.
//  - The continuation runs at most once, outside the mutex, on the executor
//    (or on the calling thread when there is none): with the value after
//    value set, or with a "Future call timeout!" exception on time-out. A
//    cancel destroys it unrun. A continuation is always destroyed outside
//    the mutex, so it may hold anything that calls back into this state.
//  - Tasks are posted holding weak references and are removed from the
//    executor they were posted to; a stale task that still runs does nothing.
//  - Lock order: this state's mutex, then the executor's own lock (the
//    time-out task is posted under the mutex).
// Any thread may call any public operation. Always owned by a shared pointer.
template <typename T>
class XQT_EXPORT FutureClient : public FutureClientBase,
                                public base::StateHolder<FutureState, std::mutex> {
 public:
  using ThenCallback = std::function<void(FutureValue<T>&&)>;
  using FinallyCallback = std::function<void(std::shared_ptr<FutureClient>, FutureState)>;

  FutureClient() : StateHolder(kFutureStatePending) {}
  FutureClient(const FutureClient&) = delete;
  FutureClient& operator=(const FutureClient&) = delete;
  // A state still pending is cancelled, which removes its tasks.
  ~FutureClient() override { Cancel(); }

  // Installs the continuation (replacing one installed before that has not
  // run) and its executor, and arms the time-out: `timeout_ms`, or the one
  // stored by SetTimeout when 0. False, and neither argument is taken, when
  // the state is cancelled or timed out or a continuation already received
  // the result.
  bool SetThenCallback(ThenCallback&& callback,
                       std::shared_ptr<RunnableExecutor>&& executor,
                       uint64_t timeout_ms) {
    ThenCallback old_callback;
    std::shared_ptr<RunnableExecutor> old_executor;
    TaskRecord old_then_task;
    TaskRecord old_timeout_task;
    uint64_t timeout = 0;
    {
      std::lock_guard<std::mutex> lock(mutex());
      FutureState state = CurrentStateUnsafe();
      if (state == kFutureStateCancelled || state == kFutureStateTimedOut || delivered_)
        return false;
      old_callback = std::exchange(then_callback_, std::move(callback));
      old_executor = std::exchange(executor_, std::move(executor));
      // Tasks made for the previous continuation become stale.
      ++then_generation_;
      then_scheduled_ = false;
      old_then_task = std::exchange(then_task_, TaskRecord());
      ++timeout_generation_;
      old_timeout_task = std::exchange(timeout_task_, TaskRecord());
      timeout = timeout_ms != 0 ? timeout_ms : timeout_;
    }
    RemoveTask(std::move(old_then_task));
    RemoveTask(std::move(old_timeout_task));
    if (CurrentState() == kFutureStateValueSet)
      CallThenFuncIfAvailable();
    else if (timeout != 0)
      SetTimeout(timeout);
    return true;
  }

  // Stores the time-out and, when a continuation is installed, (re)arms it
  // from now. False when `timeout_ms` is 0 or the state is not pending.
  bool SetTimeout(uint64_t timeout_ms) {
    if (timeout_ms == 0)
      return false;
    TaskRecord old_task;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (CurrentStateUnsafe() != kFutureStatePending)
        return false;
      timeout_ = timeout_ms;
      ++timeout_generation_;
      old_task = std::exchange(timeout_task_, TaskRecord());
      CallTimeoutFuncIfAvailable();
    }
    RemoveTask(std::move(old_task));
    return true;
  }

  // Fulfils the state; the continuation runs `delay_ms` later. False, and the
  // result is not taken, when the state is not pending.
  bool SetValue(FutureValue<T>&& value, uint64_t delay_ms) {
    FutureValue<T> old;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (CurrentStateUnsafe() != kFutureStatePending)
        return false;
      old = std::exchange(value_, std::move(value));
      delay_ = delay_ms;
      SetStateUnsafe(kFutureStateValueSet);
    }
    CallThenFuncIfAvailable();
    return true;
  }

  // Moves a pending state to cancelled, removes its tasks and destroys the
  // continuation unrun. False when the state was not pending.
  bool Cancel() {
    ThenCallback callback;
    std::shared_ptr<RunnableExecutor> executor;
    TaskRecord then_task;
    TaskRecord timeout_task;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (CurrentStateUnsafe() != kFutureStatePending)
        return false;
      SetStateUnsafe(kFutureStateCancelled);
      callback = std::exchange(then_callback_, nullptr);
      executor = std::move(executor_);
      then_task = std::exchange(then_task_, TaskRecord());
      timeout_task = std::exchange(timeout_task_, TaskRecord());
    }
    RemoveTask(std::move(then_task));
    RemoveTask(std::move(timeout_task));
    return true;
  }

  // An opaque pointer for the owner; never read or freed here.
  void SetCustomData(void* data) { custom_data_.store(data, std::memory_order_relaxed); }
  void* custom_data() const { return custom_data_.load(std::memory_order_relaxed); }

 protected:
  // Schedules the continuation once a result is set: at once on the calling
  // thread without an executor; else through the executor, posted with the
  // producer's delay or handed to Execute (inline on its own thread).
  void CallThenFuncIfAvailable() {
    std::shared_ptr<RunnableExecutor> executor;
    uint64_t delay = 0;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (!then_callback_ || then_scheduled_ || CurrentStateUnsafe() != kFutureStateValueSet)
        return;
      then_scheduled_ = true;
      executor = executor_;
      delay = delay_;
      generation = then_generation_;
    }
    // Kept alive for the call: Execute may run the task inline.
    std::shared_ptr<FutureClient> self = Self();
    if (!executor) {
      CallThenFuncNow(generation);
      CallFinallyFunc();
      return;
    }
    std::weak_ptr<FutureClientBase> weak = self;
    auto task = [weak, generation] {
      if (std::shared_ptr<FutureClientBase> strong = weak.lock()) {
        auto* client = static_cast<FutureClient*>(strong.get());
        client->CallThenFuncNow(generation);
        client->CallFinallyFunc();
      }
    };
    uint64_t id = delay != 0 ? executor->PostRunnable(std::move(task), internal::ClampDelay(delay))
                             : executor->Execute(std::move(task));
    if (id == 0)
      return;
    std::lock_guard<std::mutex> lock(mutex());
    if (generation == then_generation_)
      then_task_ = TaskRecord{std::move(executor), id};
  }

  // Posts the time-out task when a continuation and an executor are there.
  // Called with the mutex held.
  void CallTimeoutFuncIfAvailable() {
    if (!then_callback_ || !executor_)
      return;
    uint64_t generation = timeout_generation_;
    std::weak_ptr<FutureClientBase> weak = weak_from_this();
    auto task = [weak, generation] {
      if (std::shared_ptr<FutureClientBase> strong = weak.lock()) {
        auto* client = static_cast<FutureClient*>(strong.get());
        client->CallTimeoutFuncNow(generation);
        client->CallFinallyFunc();
      }
    };
    uint64_t id = executor_->PostRunnable(std::move(task), internal::ClampDelay(timeout_));
    if (id != 0)
      timeout_task_ = TaskRecord{executor_, id};
  }

  // A step run once, right after the first then or time-out task that runs
  // (not after a cancel). For deriving states; the library installs none.
  void SetFinallyFunc(FinallyCallback finally) {
    FinallyCallback old;
    std::lock_guard<std::mutex> lock(mutex());
    old = std::exchange(finally_, std::move(finally));
  }

 private:
  // A posted task and the executor it went to: it is removed from that one.
  struct TaskRecord {
    std::shared_ptr<RunnableExecutor> executor;
    uint64_t id = 0;
  };

  static void RemoveTask(TaskRecord&& task) {
    if (task.executor && task.id != 0)
      task.executor->RemoveMsg(task.id);
    task.executor.reset();
  }

  std::shared_ptr<FutureClient> Self() {
    return std::static_pointer_cast<FutureClient>(shared_from_this());
  }

  void CallThenFuncNow(uint64_t generation) {
    ThenCallback callback;
    TaskRecord timeout_task;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (CurrentStateUnsafe() != kFutureStateValueSet || generation != then_generation_)
        return;
      ++timeout_generation_;
      timeout_task = std::exchange(timeout_task_, TaskRecord());
      then_task_ = TaskRecord();
      callback = std::exchange(then_callback_, nullptr);
      if (callback)
        delivered_ = true;
    }
    RemoveTask(std::move(timeout_task));
    // The value is written once, before value set, and read only here, by
    // the one continuation that took the callback.
    if (callback)
      callback(std::move(value_));
  }

  void CallTimeoutFuncNow(uint64_t generation) {
    ThenCallback callback;
    TaskRecord then_task;
    {
      std::lock_guard<std::mutex> lock(mutex());
      // A result, a cancel or a newer time-out won.
      if (CurrentStateUnsafe() != kFutureStatePending || generation != timeout_generation_)
        return;
      SetStateUnsafe(kFutureStateTimedOut);
      timeout_task_ = TaskRecord();
      then_task = std::exchange(then_task_, TaskRecord());
      // Also for void, whose time-out result starts as a success.
      if (!timeout_result_.HasException()) {
        timeout_result_ = FutureValue<T>::FromException(
            std::make_exception_ptr(FutureExecption(kFutureTimeoutMessage)));
      }
      callback = std::exchange(then_callback_, nullptr);
      if (callback)
        delivered_ = true;
    }
    RemoveTask(std::move(then_task));
    if (callback)
      callback(std::move(timeout_result_));
  }

  void CallFinallyFunc() {
    FinallyCallback finally;
    FutureState state;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (!finally_)
        return;
      finally = std::exchange(finally_, nullptr);
      state = CurrentStateUnsafe();
    }
    finally(Self(), state);
  }

  std::atomic<void*> custom_data_{nullptr};
  FutureValue<T> value_;
  FutureValue<T> timeout_result_;
  FinallyCallback finally_;
  uint64_t delay_ = 0;
  uint64_t timeout_ = 0;
  TaskRecord then_task_;
  TaskRecord timeout_task_;
  ThenCallback then_callback_;
  std::shared_ptr<RunnableExecutor> executor_;
  // Tasks carry the generation they were made for; a newer continuation or
  // time-out makes older tasks stale, even where removing them came too late.
  uint64_t then_generation_ = 0;
  uint64_t timeout_generation_ = 0;
  bool then_scheduled_ = false;  // a then task exists for this generation
  bool delivered_ = false;       // a continuation received the result
};

template <typename T>
class FutureBase;

// The producer side shared by every PromiseBase: one reference to the state.
// Copies share it; a moved-from promise holds none, and then SetValue and
// Cancel return false and GetFuture gives a future without state.
template <typename T>
class XQT_EXPORT PromiseHandle {
 public:
  PromiseHandle() : client_(std::make_shared<FutureClient<T>>()) {}
  PromiseHandle(const PromiseHandle&) = default;
  PromiseHandle(PromiseHandle&&) noexcept = default;
  PromiseHandle& operator=(const PromiseHandle&) = default;
  PromiseHandle& operator=(PromiseHandle&&) noexcept = default;
  // Drops the reference only: the state is not cancelled.
  ~PromiseHandle() = default;

  bool Cancel() { return client_ && client_->Cancel(); }
  FutureBase<T> GetFuture() const { return FutureBase<T>(client_); }
  void SetCustomData(void* data) {
    if (client_)
      client_->SetCustomData(data);
  }
  void* custom_data() const { return client_ ? client_->custom_data() : nullptr; }
  const std::shared_ptr<FutureClient<T>>& client() const { return client_; }

 protected:
  std::shared_ptr<FutureClient<T>> client_;
};

// The producer of a T. Any thread may use it.
template <typename T>
class XQT_EXPORT PromiseBase : public PromiseHandle<T> {
 public:
  // False when the state is not pending (or the promise holds none).
  bool SetValue(T value, uint64_t delay_ms = 0) {
    if (!this->client_)
      return false;
    return this->client_->SetValue(FutureValue<T>::FromValue(std::move(value)), delay_ms);
  }
};

template <>
class PromiseBase<void> : public PromiseHandle<void> {
 public:
  bool SetValue(uint64_t delay_ms = 0) {
    if (!client_)
      return false;
    return client_->SetValue(FutureValue<void>::FromValue(), delay_ms);
  }
};

// The consumer of a T: attaches one continuation. Any thread may use it.
template <typename T>
class XQT_EXPORT FutureBase {
 public:
  FutureBase() = default;
  explicit FutureBase(std::shared_ptr<FutureClient<T>> client) : client_(std::move(client)) {}

  // Runs f(value) on the main looper. `timeout_ms` 0: no time-out of its own.
  template <typename F>
  FutureBase<void> Then(F f, uint64_t timeout_ms = 0) {
    return ThenImpl(internal::DefaultExecutor(), std::move(f), timeout_ms);
  }

  // Runs f(value) on `executor` (on the calling thread when null).
  template <typename F>
  FutureBase<void> Then(F f, std::shared_ptr<RunnableExecutor> executor, uint64_t timeout_ms = 0) {
    return ThenImpl(std::move(executor), std::move(f), timeout_ms);
  }

  // f takes a T (void: nothing). The returned future completes once f has
  // run; it fails with the time-out, or with a FutureExecption f throws. Any
  // other exception f throws escapes to whoever runs the continuation.
  template <typename F>
  FutureBase<void> ThenImpl(std::shared_ptr<RunnableExecutor> executor, F f, uint64_t timeout_ms) {
    PromiseBase<void> promise;
    FutureBase<void> next = promise.GetFuture();
    if (!client_) {
      internal::LogThenFault(__PRETTY_FUNCTION__, __FILE__, __LINE__, "Client is not valid!");
      return next;
    }
    typename FutureClient<T>::ThenCallback continuation =
        [chained = std::move(promise),
         call = MakeCopyable(std::move(f))](FutureValue<T>&& result) mutable {
          FutureValue<void> outcome;
          try {
            if constexpr (std::is_void_v<T>) {
              result.Get();
              call();
            } else {
              call(result.Get());
            }
          } catch (const FutureExecption&) {
            outcome = FutureValue<void>::FromException(std::current_exception());
          }
          chained.client()->SetValue(std::move(outcome), 0);
        };
    if (!client_->SetThenCallback(std::move(continuation), std::move(executor), timeout_ms)) {
      internal::LogThenFault(__PRETTY_FUNCTION__, __FILE__, __LINE__,
                             "SetThenCallback failed, please check!");
    }
    return next;
  }

  bool valid() const { return client_ != nullptr; }
  // The state; pending for a future without state.
  FutureState state() const { return client_ ? client_->CurrentState() : kFutureStatePending; }
  const std::shared_ptr<FutureClient<T>>& client() const { return client_; }

 private:
  // std::function needs a copyable callable; a move-only one is shared.
  template <typename F>
  static auto MakeCopyable(F&& f) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_copy_constructible_v<Fn>) {
      return Fn(std::forward<F>(f));
    } else {
      return [shared = std::make_shared<Fn>(std::forward<F>(f))](auto&&... args) {
        return (*shared)(std::forward<decltype(args)>(args)...);
      };
    }
  }

  std::shared_ptr<FutureClient<T>> client_;
};

// The void states and futures every Then makes are made once, inside the
// library.
extern template class FutureClient<void>;
extern template class PromiseHandle<void>;
extern template class FutureBase<void>;

}  // namespace base::future

namespace base::threading {

template <typename T>
using Future = base::future::FutureBase<T>;

// A future whose result is already a success, set with `delay_ms`: a
// continuation attached later runs that long after it is attached.
XQT_EXPORT Future<void> MakeReadyFuture(uint64_t delay_ms);

}  // namespace base::threading

#endif  // XQT_FUTURE_H_
