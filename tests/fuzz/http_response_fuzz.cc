// Response parsing under random slicing. The first bytes choose the slice
// sizes and whether the response answers a HEAD request and ends with the
// close; the rest is the response. Parsed whole and in random pieces, it
// must give the same status, and unless it failed the same code, headers,
// body and reuse verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "core/net/http_response_impl.h"
#include "core/net/http_response_parser.h"

namespace {

using base::net::HttpResponseImpl;
using base::net::HttpResponseParser;

class Slicer {
 public:
  explicit Slicer(uint32_t seed) : state_(seed | 1) {}
  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % 64;
  }

 private:
  uint32_t state_;
};

struct Outcome {
  HttpResponseParser::Status status;
  int code;
  std::map<std::string, std::string> headers;
  std::string body;
  bool keep_alive;
};

// slicer null: one piece.
Outcome Parse(const std::string& wire, Slicer* slicer, bool head, bool close) {
  HttpResponseImpl response;
  HttpResponseParser::Options options;
  options.head_request = head;
  HttpResponseParser parser(&response, options);
  std::string body;
  auto take = [&] {
    auto held = response.TakeBody();
    body.append(held->begin(), held->end());
  };
  for (size_t at = 0; at < wire.size();) {
    size_t piece = slicer ? std::min(slicer->Next(), wire.size() - at) : wire.size();
    parser.Feed(wire.data() + at, piece);
    take();
    at += piece;
  }
  if (close) {
    parser.FeedEof();
    take();
  }
  if (response.GetBodySize() != 0 ||
      (parser.status() == HttpResponseParser::Status::kFailed && parser.error().empty()))
    std::abort();
  return {parser.status(), response.GetCode(), response.GetHeaders(), body, parser.KeepAlive()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5)
    return 0;
  const bool head = data[0] & 1;
  const bool close = data[0] & 2;
  Slicer slicer(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24);
  const std::string wire(reinterpret_cast<const char*>(data + 5), size - 5);

  Outcome whole = Parse(wire, nullptr, head, close);
  Outcome sliced = Parse(wire, &slicer, head, close);
  if (whole.status != sliced.status)
    std::abort();
  if (whole.status == HttpResponseParser::Status::kFailed)
    return 0;
  if (whole.code != sliced.code || whole.headers != sliced.headers || whole.body != sliced.body ||
      whole.keep_alive != sliced.keep_alive)
    std::abort();
  return 0;
}
