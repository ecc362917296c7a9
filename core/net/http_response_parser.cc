#include "core/net/http_response_parser.h"

#include <algorithm>
#include <utility>

#include "core/net/http_text.h"
#include "xqt/log/logging.h"
#include "xqt/net/http_cookie_store.h"

namespace base::net {

namespace {

// Compressed input is inflated in pieces of this size, so that one piece
// can grow the held body by a bounded amount before the limit is checked.
constexpr size_t kInflateSlice = 16 * 1024;

HttpResponseParser* Self(http_parser* parser) {
  return static_cast<HttpResponseParser*>(parser->data);
}

}  // namespace

HttpResponseParser::HttpResponseParser(HttpResponseImpl* response, Options options)
    : response_(response), options_(std::move(options)) {
  if (!options_.cookie_url.empty())
    cookie_url_ = URL::From(options_.cookie_url);
  http_parser_init(&parser_, HTTP_RESPONSE);
  parser_.data = this;
  http_parser_settings_init(&settings_);
  settings_.on_message_begin = &OnMessageBegin;
  settings_.on_status = &OnStatus;
  settings_.on_header_field = &OnHeaderField;
  settings_.on_header_value = &OnHeaderValue;
  settings_.on_headers_complete = &OnHeadersComplete;
  settings_.on_body = &OnBody;
  settings_.on_message_complete = &OnMessageComplete;
}

HttpResponseParser::~HttpResponseParser() = default;

HttpResponseParser::Progress HttpResponseParser::Feed(const void* data, size_t size) {
  Progress progress;
  if (status_ == Status::kComplete)
    trailing_bytes_ += size;
  if (status_ != Status::kNeedMore || size == 0) {
    progress.status = status_;
    return progress;
  }
  started_ = true;
  // http-parser never sees a bad status line: it parses only up to its
  // first bad byte, and the line counts only when it belongs to this
  // response (the bytes before it did not end the message), so the verdict
  // is the same however the bytes are cut.
  size_t bad_at = size;
  const bool bad = !status_line_.Feed(static_cast<const char*>(data), size, &bad_at);
  const size_t limit = bad ? bad_at : size;
  progress_ = &progress;
  size_t parsed =
      limit == 0 ? 0
                 : http_parser_execute(&parser_, &settings_, static_cast<const char*>(data), limit);
  progress_ = nullptr;
  if (bad && status_ == Status::kNeedMore && !message_done_ && parsed == limit)
    Fail("status code not three digits");
  Progress result = Finish(parsed, size);
  result.headers_completed = progress.headers_completed;
  result.body_added = progress.body_added;
  return result;
}

HttpResponseParser::Progress HttpResponseParser::FeedEof() {
  Progress progress;
  if (status_ != Status::kNeedMore || !started_) {
    progress.status = status_;
    return progress;
  }
  progress_ = &progress;
  http_parser_execute(&parser_, &settings_, nullptr, 0);
  progress_ = nullptr;
  Progress result = Finish(0, 0);
  if (result.status == Status::kNeedMore) {
    // Between an interim response and the final one.
    Fail("response cut short by the close");
    result.status = status_;
  }
  result.body_added = progress.body_added;
  // A body that ran to the close leaves nothing to reuse.
  keep_alive_ = false;
  return result;
}

HttpResponseParser::Progress HttpResponseParser::Finish(size_t parsed, size_t size) {
  Progress result;
  http_errno error = HTTP_PARSER_ERRNO(&parser_);
  if (status_ == Status::kFailed) {
    // A callback failed and named the reason.
  } else if (message_done_) {
    status_ = Status::kComplete;
    trailing_bytes_ += size - std::min(parsed, size);
  } else if (error != HPE_OK) {
    Fail(http_errno_name(error));
  }
  result.status = status_;
  return result;
}

int HttpResponseParser::Fail(const std::string& error) {
  XQT_LOG(3) << "Parse error:" << error;
  status_ = Status::kFailed;
  error_ = error;
  return -1;
}

bool HttpResponseParser::KeepAlive() const {
  return status_ == Status::kComplete && keep_alive_ && trailing_bytes_ == 0;
}

bool HttpResponseParser::Interim() const {
  return parser_.status_code >= 100 && parser_.status_code < 200 && parser_.status_code != 101;
}

void HttpResponseParser::FlushHeader() {
  if (!field_.empty() && !Interim() && !in_trailers_) {
    // Lowered in place and moved: the pair costs the map's node only.
    std::string name = http_text::AsciiLower(std::move(field_));
    if (cookie_url_ && name == "set-cookie")
      HttpCookieStore::GetInstance()->SetCookie(*cookie_url_, value_);
    response_->AddHeader(std::move(name), std::move(value_));
  }
  field_.clear();
  value_.clear();
  in_value_ = false;
}

int HttpResponseParser::OnMessageBegin(http_parser* parser) {
  HttpResponseParser* self = Self(parser);
  self->field_.clear();
  self->value_.clear();
  self->in_value_ = false;
  return 0;
}

int HttpResponseParser::OnStatus(http_parser* parser, const char*, size_t) {
  if (!Self(parser)->Interim())
    Self(parser)->response_->set_code(static_cast<int>(parser->status_code));
  return 0;
}

int HttpResponseParser::OnHeaderField(http_parser* parser, const char* data, size_t size) {
  HttpResponseParser* self = Self(parser);
  if (self->in_value_)
    self->FlushHeader();
  self->field_.append(data, size);
  return 0;
}

int HttpResponseParser::OnHeaderValue(http_parser* parser, const char* data, size_t size) {
  HttpResponseParser* self = Self(parser);
  self->value_.append(data, size);
  self->in_value_ = true;
  return 0;
}

int HttpResponseParser::OnHeadersComplete(http_parser* parser) {
  return Self(parser)->HandleHeadersComplete();
}

int HttpResponseParser::HandleHeadersComplete() {
  FlushHeader();
  if (Interim())
    return 0;
  response_->set_code(static_cast<int>(parser_.status_code));
  XQT_LOG(6) << "Status:" << parser_.status_code;
  const std::string& length = response_->GetHeader("content-length");
  response_->set_content_length(ParseContentLength(length));
  XQT_LOG(6) << "Content-Length=" << length;
  if (response_->GetContentEncoding() == kCodingGzip)
    inflater_ = std::make_unique<GzipBodyDecoder>();
  // Fields after the body are trailers (RFC 9110 section 6.5.1): they may
  // not redirect, set cookies or reframe what came before them.
  in_trailers_ = true;
  progress_->headers_completed = true;
  // 1 tells http-parser that no body follows.
  return options_.head_request ? 1 : 0;
}

int HttpResponseParser::OnBody(http_parser* parser, const char* data, size_t size) {
  return Self(parser)->HandleBody(data, size);
}

int HttpResponseParser::HandleBody(const char* data, size_t size) {
  if (!inflater_) {
    if (!response_->AddResponseData(data, size))
      return Fail("response body too large");
    progress_->body_added = true;
    return 0;
  }
  std::string plain;
  for (size_t at = 0; at < size; at += kInflateSlice) {
    size_t piece = std::min(kInflateSlice, size - at);
    if (!inflater_->Feed(data + at, piece, &plain)) {
      XQT_LOG(3) << "HttpClientImpl::OnParseBody error: uncompress gzip data failed!";
      return Fail("bad gzip body");
    }
    if (plain.empty())
      continue;  // the inflater holds what it has not finished yet
    if (!response_->AddResponseData(plain.data(), plain.size()))
      return Fail("response body too large");
    progress_->body_added = true;
  }
  return 0;
}

int HttpResponseParser::OnMessageComplete(http_parser* parser) {
  return Self(parser)->HandleMessageComplete();
}

int HttpResponseParser::HandleMessageComplete() {
  // A trailer field still pending is dropped with the others.
  FlushHeader();
  if (Interim())
    return 0;  // the final response follows on the same bytes
  if (inflater_ && !inflater_->Finish())
    return Fail("gzip body ends early");
  keep_alive_ = http_should_keep_alive(&parser_) != 0 && parser_.upgrade == 0;
  message_done_ = true;
  // Stop here: whatever follows belongs to no request of ours.
  http_parser_pause(&parser_, 1);
  return 0;
}

}  // namespace base::net
