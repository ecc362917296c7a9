// Parsing an XML file stanza by stanza on the file looper.
#ifndef XQT_FILE_XML_FILE_PARSER_H_
#define XQT_FILE_XML_FILE_PARSER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"
#include "xqt/xml/xml_parser.h"
#include "xqt/xml/xml_stanza.h"

namespace base::xml {

// An XmlFileParser reads its file through a FileReader on the file looper
// and feeds each chunk to an incremental XmlParser, whose completed
// elements it hands to its handler there: the file is never loaded whole.
// Reading begins when the factory returns and ends at the end of the file
// or at a read failure; no final parse is made, so only elements whose end
// tag was read are delivered. Malformed XML, or a stanza over the size
// bound, stops the deliveries (the parser logs it); the file is still read
// to its end.
//
// SetHandler and the destruction may come from any thread; a handler being
// replaced may still receive a delivery that has begun. Destroying the
// last reference stops the reading; no delivery follows.
class XQT_EXPORT XmlFileParser : public base::support_weak_shared_from_this<XmlFileParser> {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string path;  // UTF-8
    // The parser's depth: with 1 each child of the root element.
    int option = 1;
    // Bytes one stanza may take (XmlParser::Request::max_stanza_size).
    size_t max_stanza_size = XmlParser::Request().max_stanza_size;
  };

  XmlFileParser() = default;
  XmlFileParser(const XmlFileParser&) = default;
  XmlFileParser& operator=(const XmlFileParser&) = default;
  virtual ~XmlFileParser();

  // Replaces the handler given at creation; null stops the deliveries.
  virtual void SetHandler(XmlParser::Handler* handler) = 0;
};

// A null request reads no file (no delivery). An empty factory stands for
// XmlStanza::MakeDefaultStanza.
XQT_EXPORT std::shared_ptr<XmlFileParser> CreateXmlFileParser(
    std::unique_ptr<XmlFileParser::Request> request,
    XmlParser::Handler* handler,
    StanzaFactory factory = StanzaFactory());

}  // namespace base::xml

#endif  // XQT_FILE_XML_FILE_PARSER_H_
