// Finds markup that an XMPP stream must not carry.
#ifndef XQT_CORE_XMPP_RESTRICTED_MARKUP_SCANNER_H_
#define XQT_CORE_XMPP_RESTRICTED_MARKUP_SCANNER_H_

#include <cstddef>
#include <string>

namespace base::xmpp {

// Reads a stream's text piece by piece, with markup split anywhere between
// pieces, and refuses what a client stream may not carry: a DOCTYPE or any
// other "<!" declaration, a comment, and every processing instruction but
// the XML declaration. What looks like such markup inside a CDATA section
// or a quoted attribute value is text and passes. It judges markup only;
// well-formedness is the parser's. One thread.
class RestrictedMarkupScanner {
 public:
  // False once refused markup has been seen; it stays refused until Reset.
  bool Feed(const char* data, size_t size);
  bool Feed(const std::string& text) { return Feed(text.data(), text.size()); }
  // After a refusing Feed: how many bytes of that piece came before the
  // refused markup (0 when it began in an earlier piece), so what came
  // before it can still be read.
  size_t clean_size() const { return clean_size_; }
  // For a new stream document.
  void Reset();

 private:
  enum class State {
    kText,
    kOpen,         // after '<', the kind of markup not known yet
    kTag,          // inside a start or end tag
    kQuoted,       // inside a quoted attribute value
    kCData,        // inside a CDATA section
    kDeclaration,  // inside the XML declaration
    kRefused,
  };
  void Step(char c);
  void StepOpen(char c);

  State state_ = State::kText;
  std::string open_;        // the bytes since '<' while its kind is undecided
  char quote_ = 0;          // the quote that ends kQuoted
  int close_match_ = 0;     // how much of "]]>" or "?>" has been matched
  size_t open_offset_ = 0;  // where in the current piece open_ began
  size_t clean_size_ = 0;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_RESTRICTED_MARKUP_SCANNER_H_
