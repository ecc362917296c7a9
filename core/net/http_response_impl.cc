/*
 * Collects what one HTTP attempt receives: headers, body pieces and byte counts. Body bytes gather
 * in a buffer with a size cap until a reader takes them away, after which the next piece starts a
 * fresh buffer while the received total runs on. Header lookups lower-case the requested name, so
 * names must be stored in lower case to be found.
 */
#include "core/net/http_response_impl.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/net/http_text.h"
#include "xqt/log/logging.h"

namespace base::net {

HttpResponseImpl::HttpResponseImpl() = default;
HttpResponseImpl::~HttpResponseImpl() = default;

const std::string& HttpResponseImpl::GetHeader(const std::string& name) const {
  // Allocated once and never destroyed, so the returned reference to the empty text stays valid
  // even during program exit.
  static const std::string* const kEmpty = new std::string();
  // The names the client asks for are lower-case already: no copy for them.
  auto found = http_text::IsAsciiLower(name) ? headers_.find(name)
                                             : headers_.find(http_text::AsciiLower(name));
  return found == headers_.end() ? *kEmpty : found->second;
}

std::unique_ptr<std::vector<uint8_t>> HttpResponseImpl::TakeBody() {
  if (!body_)
    return std::make_unique<std::vector<uint8_t>>();
  // The move leaves the member null, so the held size drops to 0 and the full cap is available
  // again.
  return std::move(body_);
}

bool HttpResponseImpl::AddResponseData(const void* data, size_t size) {
  uint64_t held = GetBodySize();
  // The held size never exceeds the cap, so the subtraction cannot wrap, whereas adding `size`
  // first could. With 268435000 bytes held, 456 more fit and 457 are refused.
  if (size > kMaxHeldBody - held) {
    XQT_LOG(3) << "response body refused, held " << held << " + " << size << " bytes exceed "
               << kMaxHeldBody;
    return false;
  }
  if (!body_)
    body_ = std::make_unique<std::vector<uint8_t>>();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (size > 0)
    body_->insert(body_->end(), bytes, bytes + size);
  received_length_ += static_cast<int64_t>(size);
  // Once per crossing, not once per piece.
  if (held <= kLargeHeldBody && body_->size() > kLargeHeldBody) {
    XQT_LOG(1) << "response_data to pick len too large:" << body_->size();
  }
  return true;
}

void HttpResponseImpl::AddHeader(std::string name, std::string value) {
  headers_.insert_or_assign(std::move(name), std::move(value));
}

uint8_t HttpResponseImpl::GetContentEncoding() {
  // The answer is fixed by the first call and ClearHeaders does not reset it, so ask only once the
  // final headers are stored.
  if (content_coding_ == kCodingUnknown) {
    const std::string& coding = GetHeader("content-encoding");
    content_coding_ = coding.empty() ? kCodingNone : coding == "gzip" ? kCodingGzip : kCodingOther;
  }
  return content_coding_;
}

int64_t ParseContentLength(const std::string& value) {
  if (value.empty())
    return 0;
  size_t dots = 0;
  // The whole text is checked before any digit is used: "12.5" gives 12, but "12.x" and "1.2.3"
  // give 0.
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '.')
      ++dots;
    else if (c == '-' ? i != 0 : (c < '0' || c > '9'))
      return 0;
  }
  if (dots > 1)
    return 0;
  bool negative = value[0] == '-';
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : std::numeric_limits<int64_t>::max();
  for (size_t i = negative ? 1 : 0; i < value.size() && value[i] != '.'; ++i) {
    uint64_t digit = static_cast<uint64_t>(value[i] - '0');
    // Tested before multiplying, so the product cannot overflow. For a positive value,
    // 922337203685477580 may still take a 7 but not an 8.
    if (magnitude > (limit - digit) / 10)
      return 0;
    magnitude = magnitude * 10 + digit;
  }
  // A magnitude of 2^63 has no positive int64_t counterpart to negate, so the minimum is returned
  // directly.
  if (negative)
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace base::net
