// Owned libuv handles: a heap record per handle, known to its loop's
// looper, so that a looper that shuts down closes what is still open.
#ifndef XQT_CORE_THREADING_UV_HANDLE_H_
#define XQT_CORE_THREADING_UV_HANDLE_H_

#include <uv.h>

#include <utility>

namespace base::threading {

class UvHandleSet;

// A place in a loop's list of handles: circular around the set's own link,
// so a record leaves the list without knowing which set holds it. Both
// null while unlisted.
struct UvHandleLink {
  UvHandleLink* prev = nullptr;
  UvHandleLink* next = nullptr;
};

// What every owned handle shares, and what its loop's set sees of it: the
// list link and the close with the record's own callback. Loop thread only.
// Every connection keeps a socket record, so it carries nothing its handle
// or its link can answer.
class UvOwnedHandle : private UvHandleLink {
 public:
  UvOwnedHandle(const UvOwnedHandle&) = delete;
  UvOwnedHandle& operator=(const UvOwnedHandle&) = delete;

  // Closes the handle with the record's close callback, which runs the
  // owner's closed hook and then frees the record (dropping what it
  // holds). Once only: later calls, and calls while libuv closes the handle
  // anyway, do nothing.
  void Close();
  bool IsClosing() const;

 protected:
  UvOwnedHandle() = default;
  virtual ~UvOwnedHandle();

  // Joins the handle set of `loop`, when the loop has one.
  void Attach(uv_loop_t* loop);
  // The libuv handle inside the record.
  virtual uv_handle_t* RawHandle() const = 0;
  // In the close callback, before the record is freed.
  virtual void OnClosed() = 0;

 private:
  friend class UvHandleSet;
  static void OnCloseCb(uv_handle_t* handle);
};

// The owned handles open on one loop, so that the looper running the loop
// can close them when it shuts down. The loop's data field points at its
// set; loops made by other code have none, and their handles are not
// listed. Loop thread only.
class UvHandleSet {
 public:
  UvHandleSet();
  UvHandleSet(const UvHandleSet&) = delete;
  UvHandleSet& operator=(const UvHandleSet&) = delete;
  ~UvHandleSet();

  // Makes `set` the set of `loop`.
  static void Bind(uv_loop_t* loop, UvHandleSet* set);

  // Starts closing every listed handle that is not closing yet, each with
  // its own close callback; the callbacks run on the loop's next turn,
  // and each unlists its handle.
  void CloseAll();
  bool empty() const { return ends_.next == &ends_; }

 private:
  friend class UvOwnedHandle;
  void Add(UvOwnedHandle* handle);
  static void Remove(UvHandleLink* link);

  // Both ends of the circular list.
  UvHandleLink ends_;
};

// UvHandle<Handle, Hold> is the record of one libuv handle `Handle`
// (uv_tcp_t, uv_timer_t, uv_check_t, ...) and `Hold`, what the open handle
// keeps alive until its close callback has run: the strong reference to
// its owner. The handle's data field points at the record; the handle's
// callbacks find it with From.
//
// The owner keeps a plain pointer to the record and ends it with Close.
// The looper may close it first, when it shuts down: the closed hook runs
// then, with the owner still held, so the owner forgets its pointer.
template <typename Handle, typename Hold>
class UvHandle final : public UvOwnedHandle {
 public:
  using ClosedHook = void (*)(UvHandle* handle);

  // Makes the record and initialises the handle on `loop` with
  // `init(loop, handle)` (uv_timer_init and the like). Null when that
  // fails, with its code in `*status` when given.
  template <typename Init>
  static UvHandle* Open(uv_loop_t* loop,
                        Init&& init,
                        Hold hold,
                        ClosedHook on_closed = nullptr,
                        int* status = nullptr) {
    auto* record = new UvHandle(std::move(hold), on_closed);
    int result = std::forward<Init>(init)(loop, &record->handle_);
    if (status)
      *status = result;
    if (result != 0) {
      delete record;
      return nullptr;
    }
    record->handle_.data = static_cast<UvOwnedHandle*>(record);
    record->Attach(loop);
    return record;
  }

  // The record of a handle opened by Open.
  template <typename AnyHandle>
  static UvHandle* From(AnyHandle* handle) {
    return static_cast<UvHandle*>(static_cast<UvOwnedHandle*>(handle->data));
  }

  Handle* get() { return &handle_; }
  uv_handle_t* handle() { return reinterpret_cast<uv_handle_t*>(&handle_); }
  uv_stream_t* stream() { return reinterpret_cast<uv_stream_t*>(&handle_); }
  Hold& held() { return hold_; }

 private:
  UvHandle(Hold hold, ClosedHook on_closed) : hold_(std::move(hold)), on_closed_(on_closed) {}
  ~UvHandle() override = default;

  uv_handle_t* RawHandle() const override {
    return reinterpret_cast<uv_handle_t*>(const_cast<Handle*>(&handle_));
  }
  void OnClosed() override {
    if (on_closed_)
      on_closed_(this);
  }

  Handle handle_{};
  Hold hold_;
  const ClosedHook on_closed_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_UV_HANDLE_H_
