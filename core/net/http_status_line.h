// The status code of an HTTP/1.1 response, as the status line writes it.
#ifndef XQT_CORE_NET_HTTP_STATUS_LINE_H_
#define XQT_CORE_NET_HTTP_STATUS_LINE_H_

#include <cstddef>

namespace base::net {

// Follows the bytes of one response, cut anywhere, up to the end of its
// final header block, and checks that each status line carries a code of
// exactly three digits (RFC 9112 section 4). http-parser takes one to three
// digits after any zeros, so "HTTP/1.1 20 OK" would pass as status 20.
// Interim 1xx responses are stepped over to the status line after them.
// What else is wrong with the bytes is http-parser's to find. One check
// serves one response on one thread.
class HttpStatusLineCheck {
 public:
  // Reads the next bytes; false once a status code was not three digits,
  // and from then on, with `*bad_at` (when given) the index in `data` of the
  // first byte that made it so (0 when an earlier piece did).
  bool Feed(const char* data, size_t size, size_t* bad_at = nullptr);

 private:
  enum class State { kLineStart, kVersion, kCodeStart, kCode, kHeaders, kDone, kBad };

  State state_ = State::kLineStart;
  int digits_ = 0;
  int code_ = 0;
  // In the header block: the current line holds nothing but CR so far.
  bool line_empty_ = false;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_STATUS_LINE_H_
