/*
 * Builds an HTTP/1.1 request step by step and turns it into the bytes a connection sends. Creation
 * refuses an unusable URL; the setters then fill a header map and either a plain body or a
 * multipart form. Header and form input is checked before it is stored, so a refused call changes
 * nothing. Serialising reads this state without altering it, so it can run again after a redirect
 * has moved the request to another URL. Text parts of a form must be added before the file part,
 * which closes the form.
 */
#include "core/net/http_request_impl.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/net/http_text.h"
#include "xqt/log/logging.h"

namespace base::net {

namespace {

// MIME multipart allows a boundary of at most 70 characters.
constexpr size_t kMaxBoundaryLength = 70;

void Append(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Boundary, name and file name end up in the part's header lines: a quote would close the quoted
// value early, and a line break would begin a new line.
bool HasQuoteOrLineBreak(const std::string& text) {
  return http_text::HasLineBreakOrNul(text) || text.find('"') != std::string::npos;
}

}  // namespace

HttpRequest::HttpRequest() = default;
HttpRequest::HttpRequest(const HttpRequest&) = default;
HttpRequest& HttpRequest::operator=(const HttpRequest&) = default;
HttpRequest::~HttpRequest() = default;

std::unique_ptr<HttpRequest> CreateHttpRequest(const std::string& url, HttpMethod method) {
  std::unique_ptr<URL> parsed = URL::From(url);
  // The log line leaves out the query and user information, which may
  // carry secrets.
  XQT_LOG(7) << parsed->GetUrlForLog() << ", scheme:" << parsed->GetSchemeType()
             << ", host:" << parsed->GetHost() << ", path:" << parsed->GetPath();
  // An unusable URL is recognised by its scheme, not by a null pointer: the parsed object has
  // already been dereferenced for the log line.
  if (parsed->GetSchemeType() == URL::kSchemeNone) {
    XQT_LOG(1) << "Uri is invalid!";
    return nullptr;
  }
  return std::make_unique<HttpRequestImpl>(std::move(parsed), method);
}

HttpRequestImpl::HttpRequestImpl(std::unique_ptr<URL> url, HttpMethod method)
    : url_(std::move(url)), method_(method) {
  // The map's keys are case-sensitive, so SetHeader replaces one of these defaults only when given
  // the same spelling.
  headers_ = {
      {"Accept", "*/*"},
      {"Accept-Encoding", "gzip"},
      {"Cache-Control", "no-cache"},
      {"Content-Type", "*/*"},
      {"Pragma", "no-cache"},
      {"User-Agent",
       "(XQT/1.0 Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
       "Gecko) Chrome/70.0.3538.110 Safari/537.36)"},
  };
}

HttpRequestImpl::~HttpRequestImpl() = default;

void HttpRequestImpl::SetMinPickBodyLen(uint64_t bytes) {
  if (bytes > kLargePickBodyLen) {
    XQT_LOG(1) << "min pick body len is too large:" << bytes;
  }
  // A large value is only logged; it is stored all the same.
  min_pick_body_len_ = bytes;
}

bool HttpRequestImpl::SetHeader(const std::string& name, const std::string& value) {
  if (!http_text::IsToken(name) || http_text::HasLineBreakOrNul(value)) {
    XQT_LOG(1) << "header refused, invalid name or value: " << name;
    return false;
  }
  headers_[name] = value;
  return true;
}

// Null data empties the body whatever the size says. Otherwise exactly `size` bytes are copied,
// embedded NULs included.
void HttpRequestImpl::SetBody(const char* data, size_t size) {
  if (data == nullptr)
    body_.clear();
  else
    body_.assign(data, size);
}

bool HttpRequestImpl::CheckFormPart(const std::string& boundary,
                                    const std::string& name,
                                    const std::string& file_name,
                                    const std::string& content) const {
  // A delimiter line inside the content would end the part early on the
  // server's side.
  std::string delimiter = "--" + boundary;
  // The content follows a blank line, so a delimiter at its very start already stands at the start
  // of a line and needs its own test. Only the prefix counts: with boundary "ab", content starting
  // with "--abc" is refused too, while "x--ab" passes.
  bool content_breaks_form = content.compare(0, delimiter.size(), delimiter) == 0 ||
                             content.find("\r\n" + delimiter) != std::string::npos;
  if (boundary.empty() || boundary.size() > kMaxBoundaryLength || HasQuoteOrLineBreak(boundary) ||
      HasQuoteOrLineBreak(name) || HasQuoteOrLineBreak(file_name) || content_breaks_form) {
    XQT_LOG(1) << "form part refused, invalid boundary, name or content: " << name;
    return false;
  }
  return true;
}

// Boundary "b", name "n" and value "v" append `--b`, `Content-Disposition: form-data; name="n"`,
// an empty line and `v`, each ended by CRLF. The Content-Type header is not touched, so the caller
// must announce the same boundary there through SetHeader.
bool HttpRequestImpl::AddFormData(const std::string& boundary,
                                  const std::string& name,
                                  const std::string& value) {
  if (!CheckFormPart(boundary, name, std::string(), value))
    return false;
  form_body_.append("--").append(boundary).append("\r\n");
  form_body_.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  form_body_.append(value).append("\r\n");
  return true;
}

bool HttpRequestImpl::AddFileData(const std::string& boundary,
                                  const std::string& name,
                                  const std::string& file_name,
                                  const std::string& data) {
  if (!CheckFormPart(boundary, name, file_name, data))
    return false;
  form_body_.append("--").append(boundary).append("\r\n");
  form_body_.append("Content-Disposition: form-data; name=\"").append(name).append("\";");
  form_body_.append(" filename=\"").append(file_name).append("\"\r\n");
  form_body_.append("Content-Type: application/octet-stream\r\n\r\n");
  form_body_.append(data).append("\r\n");
  // The trailing "--" marks the end of the whole form, which is why the file part has to be added
  // last, with the same boundary as the parts before it.
  form_body_.append("--").append(boundary).append("--\r\n");
  return true;
}

const char* HttpRequestImpl::MethodText(HttpMethod method) {
  static const char* const kTexts[] = {"DELETE", "GET",     "HEAD",   "POST",
                                       "PUT",    "CONNECT", "OPTIONS"};
  int index = static_cast<int>(method);
  // The method's numeric value is the table index, so the table must keep the enum's order, and 6
  // is its last index; both change together when a method is added.
  if (index < 0 || index > 6) {
    XQT_LOG(1) << "Unsupport method!";
    return "GET";
  }
  return kTexts[index];
}

std::shared_ptr<std::vector<uint8_t>> HttpRequestImpl::BuildRequestHeader() const {
  // The two bodies are never joined: once a form part exists, the plain body is left out of the
  // request.
  const std::string& content = form_body_.empty() ? body_ : form_body_;
  const std::string* host = nullptr;  // the caller's Host header
  bool caller_content_length = false;
  size_t size = 64 + content.size() + url_->GetHost().size() + url_->GetPath().size() +
                url_->GetQuery().size();
  for (const auto& [name, value] : headers_) {
    if (http_text::EqualsIgnoreCase(name, "Host"))
      host = &value;
    else if (http_text::EqualsIgnoreCase(name, "Content-Length"))
      caller_content_length = true;
    // The 4 counts ": " and CRLF. The sum is only an estimate for the reserve; if it falls short,
    // the vector grows and the bytes stay the same.
    size += name.size() + value.size() + 4;
  }

  // The buffer goes to the connection as it is: one allocation for the
  // record, one for the bytes, and no temporary string per line.
  auto out = std::make_shared<std::vector<uint8_t>>();
  out->reserve(size);
  Append(*out, MethodText(method_));
  Append(*out, " ");
  // The fragment stays on this side: it is never part of the target.
  if (url_->GetPath().empty())
    Append(*out, "/");
  else
    Append(*out, url_->GetPath());
  if (!url_->GetQuery().empty()) {
    Append(*out, "?");
    Append(*out, url_->GetQuery());
  }
  Append(*out, " HTTP/1.1\r\nHost: ");
  // A Host header set by the caller replaces the one derived from the URL, and it still goes out
  // first.
  if (host)
    Append(*out, *host);
  else
    Append(*out, url_->GetHostHeader());
  Append(*out, "\r\n");
  for (const auto& [name, value] : headers_) {
    // Host is written above; a second Host or a Content-Length that
    // disagrees with the body would make the request ambiguous.
    if (http_text::EqualsIgnoreCase(name, "Host") ||
        http_text::EqualsIgnoreCase(name, "Content-Length"))
      continue;
    Append(*out, name);
    Append(*out, ": ");
    Append(*out, value);
    Append(*out, "\r\n");
  }
  // The caller's Content-Length only decides whether the line appears for an empty body; its value
  // is never sent. A caller's "5" with no content becomes "Content-Length: 0", and without that
  // header an empty body gets no such line.
  if (!content.empty() || caller_content_length) {
    char digits[32];
    const int length =
        std::snprintf(digits, sizeof(digits), "Content-Length: %zu\r\n", content.size());
    Append(*out, std::string_view(digits, static_cast<size_t>(length)));
  }
  Append(*out, "\r\n");
  Append(*out, content);
  return out;
}

// Spellings such as "Cookie" and "cookie" can be stored side by side, so the whole map is scanned;
// erasing by key would leave the other spelling behind.
void HttpRequestImpl::RemoveHeader(const std::string& name) {
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (http_text::EqualsIgnoreCase(it->first, name))
      it = headers_.erase(it);
    else
      ++it;
  }
}

// Both refusals return before the first change, which keeps the request usable as it was. The
// checks compare the target with the current URL, so that URL is replaced last.
HttpRequestImpl::Redirect HttpRequestImpl::FollowRedirect(const std::string& location, int status) {
  if (location.empty())
    return Redirect::kInvalidLocation;
  std::unique_ptr<URL> target = url_->Resolve(location);
  if (target->GetSchemeType() == URL::kSchemeNone || target->GetHost().empty())
    return Redirect::kInvalidLocation;
  // Only a step down from https is refused; a request already on http may go on to another http
  // URL even with https-only set.
  if (https_only_ && url_->GetSchemeType() == URL::kSchemeHttps &&
      target->GetSchemeType() != URL::kSchemeHttps)
    return Redirect::kInsecure;
  if (!url_->IsSameOrigin(*target)) {
    // Credentials meant for one server never follow a redirect to another.
    RemoveHeader("Authorization");
    RemoveHeader("Proxy-Authorization");
    RemoveHeader("Cookie");
  }
  // Other statuses keep method and body: a POST answered with 302 is sent as a POST again, with
  // 303 as a GET.
  if (status == 303 && method_ != kHttpHead) {
    method_ = kHttpGet;
    body_.clear();
    form_body_.clear();
    // The old type described the body just dropped. Removing it first clears each spelling, so the
    // default put back is the only Content-Type.
    RemoveHeader("Content-Type");
    headers_["Content-Type"] = "*/*";
  }
  url_ = std::move(target);
  return Redirect::kFollowed;
}

}  // namespace base::net
