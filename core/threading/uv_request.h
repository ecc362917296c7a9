// Owned libuv requests: one heap record per request, with what the request
// keeps alive until its completion callback has run.
#ifndef XQT_CORE_THREADING_UV_REQUEST_H_
#define XQT_CORE_THREADING_UV_REQUEST_H_

#include <uv.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace base::threading {

// UvRequest<Req, Hold> owns a heap record holding a libuv request `Req`
// (uv_fs_t, uv_write_t, uv_getaddrinfo_t, ...) and `Hold`, what the request
// keeps alive until it completes: the strong reference to its owner and
// the buffers libuv reads or fills. The request's data field points at the
// record.
//
// The record belongs to this object until Submit; a start call that
// succeeds hands it to libuv, and the completion callback takes it back
// with Adopt, so it is freed once the callback lets go of it. A start that
// fails frees it at once. A file request is cleaned up (uv_fs_req_cleanup)
// with its record. Used on the loop's thread.
template <typename Req, typename Hold>
class UvRequest {
 public:
  explicit UvRequest(Hold hold) : record_(std::make_unique<Record>(std::move(hold))) {}
  UvRequest(UvRequest&&) noexcept = default;
  UvRequest& operator=(UvRequest&&) noexcept = default;
  UvRequest(const UvRequest&) = delete;
  UvRequest& operator=(const UvRequest&) = delete;
  ~UvRequest() = default;

  // In the completion callback: the record `request` belongs to, back in
  // an owner.
  static UvRequest Adopt(Req* request) {
    return UvRequest(std::unique_ptr<Record>(static_cast<Record*>(request->data)));
  }

  // Runs `start(request)`, a libuv start call giving 0 or a negative code.
  // On 0 libuv holds the record until the callback adopts it; otherwise
  // the record is freed. Gives the start call's result; either way this
  // object is empty afterwards.
  template <typename Start>
  int Submit(Start&& start) {
    int status = std::forward<Start>(start)(&record_->request);
    if (status == 0)
      record_.release();
    else
      record_.reset();
    return status;
  }

  Req* get() const { return &record_->request; }
  Hold& held() const { return record_->hold; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  struct Record {
    explicit Record(Hold held) : hold(std::move(held)) { request.data = this; }
    ~Record() {
      if constexpr (std::is_same_v<Req, uv_fs_t>)
        uv_fs_req_cleanup(&request);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    Req request{};
    Hold hold;
  };

  explicit UvRequest(std::unique_ptr<Record> record) : record_(std::move(record)) {}

  std::unique_ptr<Record> record_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_UV_REQUEST_H_
