#include "core/net/http_status_line.h"

namespace base::net {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool HttpStatusLineCheck::Feed(const char* data, size_t size, size_t* bad_at) {
  if (bad_at)
    *bad_at = 0;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    switch (state_) {
      case State::kDone:
        return true;
      case State::kBad:
        return false;
      case State::kLineStart:
        // Empty lines before a status line are skipped, as http-parser does.
        if (c == '\r' || c == '\n')
          break;
        state_ = State::kVersion;
        break;
      case State::kVersion:
        if (c == ' ')
          state_ = State::kCodeStart;
        break;
      case State::kCodeStart:
        if (c == ' ')
          break;
        if (!IsDigit(c)) {
          state_ = State::kDone;  // not a status line: http-parser says so
          break;
        }
        digits_ = 1;
        code_ = c - '0';
        state_ = State::kCode;
        break;
      case State::kCode:
        if (IsDigit(c)) {
          if (++digits_ > 3) {
            state_ = State::kBad;
            if (bad_at)
              *bad_at = i;
            return false;
          }
          code_ = code_ * 10 + (c - '0');
          break;
        }
        if (digits_ != 3) {
          state_ = State::kBad;
          if (bad_at)
            *bad_at = i;
          return false;
        }
        state_ = State::kHeaders;
        line_empty_ = false;
        break;
      case State::kHeaders:
        if (c == '\n') {
          if (line_empty_) {
            // The header block ended. An interim response has no body: the
            // next status line follows at once.
            const bool interim = code_ >= 100 && code_ < 200 && code_ != 101;
            state_ = interim ? State::kLineStart : State::kDone;
            digits_ = 0;
            code_ = 0;
          }
          line_empty_ = true;
        } else if (c != '\r') {
          line_empty_ = false;
        }
        break;
    }
  }
  return state_ != State::kBad;
}

}  // namespace base::net
