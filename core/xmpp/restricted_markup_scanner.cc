/*
 * Walks stream text with a byte-driven state machine that survives between Feed calls. Feed jumps
 * over plain text and hands the remaining bytes to Step, which passes them to StepOpen until the
 * kind of markup after a '<' is settled. Refusal is final for the stream: later calls return false
 * at once.
 */
#include "core/xmpp/restricted_markup_scanner.h"

#include <cstring>

namespace base::xmpp {

namespace {

const char kCDataOpen[] = "<![CDATA[";
// Leaves out the terminating zero of the array.
const size_t kCDataOpenSize = sizeof(kCDataOpen) - 1;
const char kDeclarationOpen[] = "<?xml";
const size_t kDeclarationOpenSize = sizeof(kDeclarationOpen) - 1;

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool RestrictedMarkupScanner::Feed(const char* data, size_t size) {
  if (state_ == State::kRefused) {
    clean_size_ = 0;
    return false;
  }
  const char* const begin = data;
  const char* const end = data + size;
  open_offset_ = 0;  // markup still open began before this piece
  while (data < end && state_ != State::kRefused) {
    if (state_ == State::kText) {
      // Most bytes are text: jump to the next markup.
      const void* next = std::memchr(data, '<', static_cast<size_t>(end - data));
      if (!next)
        break;
      data = static_cast<const char*>(next);
      open_offset_ = static_cast<size_t>(data - begin);
    }
    Step(*data++);
  }
  if (state_ != State::kRefused)
    return true;
  // For "<a/><!--" the refused markup opens at offset 4, so the first four bytes are reported as
  // clean.
  clean_size_ = open_offset_;
  return false;
}

void RestrictedMarkupScanner::Reset() {
  state_ = State::kText;
  open_.clear();
  quote_ = 0;
  close_match_ = 0;
  open_offset_ = 0;
  clean_size_ = 0;
}

void RestrictedMarkupScanner::Step(char c) {
  switch (state_) {
    case State::kText:
      if (c == '<') {
        open_.assign(1, c);
        state_ = State::kOpen;
      }
      return;
    case State::kOpen:
      StepOpen(c);
      return;
    case State::kTag:
      // While a quote is open, '>' and the other kind of quote are plain content, so neither ends
      // the tag.
      if (c == '\'' || c == '"') {
        quote_ = c;
        state_ = State::kQuoted;
      } else if (c == '>') {
        state_ = State::kText;
      }
      return;
    case State::kQuoted:
      if (c == quote_)
        state_ = State::kTag;
      return;
    case State::kCData:
      if (c == ']') {
        // Stays at 2 on further brackets, so "]]]>" still closes the section.
        if (close_match_ < 2)
          ++close_match_;
      } else if (c == '>' && close_match_ == 2) {
        state_ = State::kText;
      } else {
        close_match_ = 0;
      }
      return;
    case State::kDeclaration:
      if (c == '\'' || c == '"') {
        // Quoted values of the declaration hold no "?>" that ends it.
        quote_ = quote_ == c ? 0 : (quote_ == 0 ? c : quote_);
        close_match_ = 0;
      } else if (quote_ != 0) {
        return;
      } else if (c == '?') {
        close_match_ = 1;
      } else if (c == '>' && close_match_ == 1) {
        state_ = State::kText;
      } else {
        close_match_ = 0;
      }
      return;
    case State::kRefused:
      return;
  }
}

void RestrictedMarkupScanner::StepOpen(char c) {
  // open_ grows to nine bytes at most, the length of the CDATA opening, because each path refuses
  // or clears it by then. That also keeps the indexing below in range.
  open_.push_back(c);
  const size_t size = open_.size();
  if (size == 2 && c != '!' && c != '?') {
    // An element's start or end tag; its second byte may end it already.
    state_ = State::kTag;
    open_.clear();
    if (c == '>')
      state_ = State::kText;
    return;
  }
  if (open_[1] == '!') {
    // CDATA is the one "<!" form a stream may carry.
    if (c != kCDataOpen[size - 1]) {
      state_ = State::kRefused;
    } else if (size == kCDataOpenSize) {
      state_ = State::kCData;
      close_match_ = 0;
      open_.clear();
    }
    return;
  }
  // "<?": the XML declaration only; "<?xml-stylesheet" and every other
  // target is a processing instruction.
  if (size <= kDeclarationOpenSize) {
    if (c != kDeclarationOpen[size - 1])
      state_ = State::kRefused;
    return;
  }
  // The sixth byte decides: "<?xml " enters the declaration and "<?xmla" is refused.
  if (IsXmlSpace(c)) {
    state_ = State::kDeclaration;
    quote_ = 0;
    close_match_ = 0;
  } else {
    state_ = State::kRefused;
  }
  open_.clear();
}

}  // namespace base::xmpp
