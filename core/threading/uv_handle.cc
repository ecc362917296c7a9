#include "core/threading/uv_handle.h"

namespace base::threading {

UvOwnedHandle::~UvOwnedHandle() = default;

void UvOwnedHandle::Attach(uv_loop_t* loop, uv_handle_t* handle) {
  handle_ = handle;
  if (auto* set = static_cast<UvHandleSet*>(loop->data))
    set->Add(this);
}

void UvOwnedHandle::Close() {
  if (uv_is_closing(handle_))
    return;
  uv_close(handle_, &UvOwnedHandle::OnCloseCb);
}

bool UvOwnedHandle::IsClosing() const {
  return uv_is_closing(handle_) != 0;
}

void UvOwnedHandle::OnCloseCb(uv_handle_t* handle) {
  auto* record = static_cast<UvOwnedHandle*>(handle->data);
  if (record->set_)
    record->set_->Remove(record);
  record->OnClosed();
  // May drop the owner's last reference.
  delete record;
}

UvHandleSet::~UvHandleSet() {
  // The loop is closed by now, so every handle has had its close callback;
  // a record still listed belongs to nobody.
  while (head_)
    Remove(head_);
}

void UvHandleSet::Bind(uv_loop_t* loop, UvHandleSet* set) {
  loop->data = set;
}

void UvHandleSet::CloseAll() {
  // uv_close never calls back at once, so the list holds still meanwhile.
  for (UvOwnedHandle* record = head_; record; record = record->next_)
    record->Close();
}

void UvHandleSet::Add(UvOwnedHandle* handle) {
  handle->set_ = this;
  handle->prev_ = nullptr;
  handle->next_ = head_;
  if (head_)
    head_->prev_ = handle;
  head_ = handle;
}

void UvHandleSet::Remove(UvOwnedHandle* handle) {
  if (handle->prev_)
    handle->prev_->next_ = handle->next_;
  else
    head_ = handle->next_;
  if (handle->next_)
    handle->next_->prev_ = handle->prev_;
  handle->set_ = nullptr;
  handle->prev_ = nullptr;
  handle->next_ = nullptr;
}

}  // namespace base::threading
