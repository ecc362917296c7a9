// A delegate that records what an HTTP client reports.
#ifndef XQT_TESTS_SUPPORT_NET_RECORDING_HTTP_DELEGATE_H_
#define XQT_TESTS_SUPPORT_NET_RECORDING_HTTP_DELEGATE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/support/waiter.h"
#include "xqt/net/http_client.h"
#include "xqt/threading/looper_thread.h"

namespace xqt::testing {

// Records what an HTTP client reports, checking that every call comes on
// the client's looper (off_looper counts those that do not). The public
// fields are written under the waiter by the client's calls; a test reads
// them once a wait has returned.
class RecordingHttpDelegate : public base::net::HttpClient::Delegate {
 public:
  explicit RecordingHttpDelegate(std::shared_ptr<base::threading::Looper> looper)
      : looper_(std::move(looper)) {}

  void OnResponseHeaders(base::net::HttpClient*, base::net::HttpResponse* response) override {
    Check();
    waiter_.Change([&] {
      ++headers_calls;
      headers = response->GetHeaders();
      body.clear();  // a redirect's own body is not the final one
    });
  }
  void OnResponse(base::net::HttpClient* client, base::net::HttpResponse* response) override {
    Check();
    auto piece = response->TakeBody();
    waiter_.Change([&] {
      ++response_calls;
      body.append(piece->begin(), piece->end());
      if (response->IsCompleted()) {
        code = response->GetCode();
        detail = response->GetDetailCode();
        reused = response->IsConnectionReused();
        redirected = response->IsRedirected();
        url = response->GetUrl();
        ip = response->GetIp();
      }
    });
    if (on_response)
      on_response(client, response);
  }
  void OnComplete(base::net::HttpClient* client, base::net::HttpResponse* response) override {
    Check();
    waiter_.Change([&] { ++completes; });
    if (on_complete)
      on_complete(client, response);
  }

  // Waits for the n-th OnComplete.
  bool WaitComplete(int n = 1, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return waiter_.WaitUntil([&] { return completes >= n; }, bound);
  }
  // Clears what the next request will fill.
  void Reset() {
    waiter_.Change([&] {
      body.clear();
      headers.clear();
      code = 0;
    });
  }

  std::atomic<int> off_looper{0};
  int headers_calls = 0;
  int response_calls = 0;
  int completes = 0;
  int code = 0;
  int detail = 0;
  bool reused = false;
  bool redirected = false;
  std::string url;
  std::string ip;
  std::string body;
  std::map<std::string, std::string> headers;
  std::function<void(base::net::HttpClient*, base::net::HttpResponse*)> on_response;
  std::function<void(base::net::HttpClient*, base::net::HttpResponse*)> on_complete;

 private:
  void Check() {
    if (!base::threading::LooperThread::IsCurrentLooper(looper_))
      ++off_looper;
  }
  std::shared_ptr<base::threading::Looper> looper_;
  Waiter waiter_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_RECORDING_HTTP_DELEGATE_H_
