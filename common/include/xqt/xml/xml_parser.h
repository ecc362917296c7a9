// The incremental XML parser: XML text in arbitrary pieces in, complete
// element trees at a chosen nesting level out.
#ifndef XQT_XML_XML_PARSER_H_
#define XQT_XML_XML_PARSER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"
#include "xqt/xml/xml_stanza.h"

namespace base::xml {

// Codes of failures found by the parser itself, beside the expat error codes
// (all of which are below 1000) that Parse also returns.
enum XmlParseError : int {
  kXmlErrorNone = 0,
  // A stanza, or a run of input outside any stanza, exceeded
  // Request::max_stanza_size bytes.
  kXmlErrorStanzaTooLarge = 1001,
  // Elements nested deeper than Request::max_depth.
  kXmlErrorTooDeep = 1002,
  // The stanza factory gave no element, or one that cannot be linked in.
  kXmlErrorNullStanza = 1003,
  // Parse was called from inside one of its own handler calls; the inner
  // call is refused and the outer one goes on.
  kXmlErrorReentrantParse = 1004,
  // The stanza factory or the handler threw.
  kXmlErrorCallbackException = 1005,
};

// A text for any code Parse returns (expat's own texts for its codes).
XQT_EXPORT const char* XmlParseErrorString(int code);

// Feeds XML text piece by piece and hands each element whose end tag closes
// nesting level depth + 1 to the handler (levels count from 1 for the
// outermost element: depth 0 delivers the document element, depth 1 each of
// its children). A piece that begins with "<?" after a document has started
// begins a new document, and so does every later "<?" in a piece (the text
// before it ends the previous document).
//
// After a failure Parse keeps failing (expat's invalid-argument code, 41)
// until the parser is dropped; the owner makes a new one. One thread feeds a
// parser at a time; the handler is called on that thread inside Parse, and
// may drop the last outside reference to the parser.
class XQT_EXPORT XmlParser : public base::support_weak_shared_from_this<XmlParser> {
 public:
  struct XQT_EXPORT Request {
    int depth = 1;
    // Bytes of input one stanza (from its start tag on), or what is held
    // between stanzas (the input since the last tag, while the tree keeps
    // text for an element outside any stanza) may take, counted across Parse
    // calls wherever the pieces were cut; 0 for no limit.
    size_t max_stanza_size = 16 * 1024 * 1024;
    // Deepest nesting level allowed; 0 for no limit.
    int max_depth = 1024;
    // False: "<?" never begins a new document, so one inside a CDATA
    // section or an attribute value is only text. For an owner that starts
    // each document on a new parser itself (an XMPP stream restart).
    bool restart_on_declaration = true;
  };

  class XQT_EXPORT Handler {
   public:
    virtual ~Handler();
    virtual void OnStanza(std::shared_ptr<XmlStanza> stanza) = 0;
  };

  XmlParser() = default;
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
  virtual ~XmlParser();

  // 0 on success, else the code of the first failure (an expat code or an
  // XmlParseError). A piece of length 0 returns 0 and changes nothing, even
  // with is_final set.
  virtual int Parse(const char* data, size_t len, bool is_final) = 0;
  virtual int Parse(const std::string& text, bool is_final) = 0;
  // Not owned; may be null. Later deliveries go to it.
  virtual void SetHandler(Handler* handler) = 0;
};

// An empty factory stands for XmlStanza::MakeDefaultStanza.
XQT_EXPORT std::shared_ptr<XmlParser> CreateXmlParser(std::unique_ptr<XmlParser::Request> request,
                                                      XmlParser::Handler* handler,
                                                      StanzaFactory factory = StanzaFactory());
XQT_EXPORT std::shared_ptr<XmlParser> CreateXmlParser(XmlParser::Handler* handler,
                                                      int depth,
                                                      StanzaFactory factory = StanzaFactory());

// Parses a whole text and returns the first stanza delivered at `depth`,
// or null (a stanza delivered before an error is still returned). The text
// is in memory already, so no stanza size limit applies; the depth one does.
XQT_EXPORT std::shared_ptr<XmlStanza> ParseXmlContent(const char* data,
                                                      size_t len,
                                                      int depth,
                                                      StanzaFactory factory = StanzaFactory());
XQT_EXPORT std::shared_ptr<XmlStanza> ParseXmlContent(const std::string& text,
                                                      int depth,
                                                      StanzaFactory factory = StanzaFactory());

// Parses a file line by line and returns the first stanza delivered at
// `depth`, or null. Line breaks (a trailing "\r" included) never reach the
// parser, so text on consecutive lines is joined. With `encrypted` every
// line is base64 text of an AES-256-CTR cipher text under the string
// cipher settings (util::crypto::SetStringCipherKey / SetStringCipherIv),
// each line from the start of the key stream. Reading stops at the first
// parse error or undecipherable line; an unreadable file logs
// "Open file failed! path=[...]".
XQT_EXPORT std::shared_ptr<XmlStanza> ParseXmlFile(const std::string& path,
                                                   bool encrypted,
                                                   int depth,
                                                   StanzaFactory factory = StanzaFactory());

}  // namespace base::xml

#endif  // XQT_XML_XML_PARSER_H_
