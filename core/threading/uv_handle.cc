#include "core/threading/uv_handle.h"

namespace base::threading {

UvOwnedHandle::~UvOwnedHandle() = default;

void UvOwnedHandle::Attach(uv_loop_t* loop) {
  if (auto* set = static_cast<UvHandleSet*>(loop->data))
    set->Add(this);
}

void UvOwnedHandle::Close() {
  uv_handle_t* handle = RawHandle();
  if (uv_is_closing(handle))
    return;
  uv_close(handle, &UvOwnedHandle::OnCloseCb);
}

bool UvOwnedHandle::IsClosing() const {
  return uv_is_closing(RawHandle()) != 0;
}

void UvOwnedHandle::OnCloseCb(uv_handle_t* handle) {
  auto* record = static_cast<UvOwnedHandle*>(handle->data);
  if (record->next)
    UvHandleSet::Remove(record);
  record->OnClosed();
  // May drop the owner's last reference.
  delete record;
}

UvHandleSet::UvHandleSet() {
  ends_.prev = &ends_;
  ends_.next = &ends_;
}

UvHandleSet::~UvHandleSet() {
  // The loop is closed by now, so every handle has had its close callback;
  // a record still listed belongs to nobody.
  while (!empty())
    Remove(ends_.next);
}

void UvHandleSet::Bind(uv_loop_t* loop, UvHandleSet* set) {
  loop->data = set;
}

void UvHandleSet::CloseAll() {
  // uv_close never calls back at once, so the list holds still meanwhile.
  for (UvHandleLink* link = ends_.next; link != &ends_; link = link->next)
    static_cast<UvOwnedHandle*>(link)->Close();
}

void UvHandleSet::Add(UvOwnedHandle* handle) {
  UvHandleLink* link = handle;
  link->prev = &ends_;
  link->next = ends_.next;
  ends_.next->prev = link;
  ends_.next = link;
}

void UvHandleSet::Remove(UvHandleLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->prev = nullptr;
  link->next = nullptr;
}

}  // namespace base::threading
