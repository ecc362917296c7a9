/*
 * Public entry points over XmlParserImpl: one pair of overloads creates a parser that is fed piece
 * by piece and reports to a handler, the other parses a complete text in one call and returns a
 * stanza. In each pair the simpler overload forwards to the fuller one.
 */
#include "xqt/xml/xml_parser.h"

#include <utility>

#include "common/xml/xml_parser_impl.h"

namespace base::xml {

std::shared_ptr<XmlParser> CreateXmlParser(std::unique_ptr<XmlParser::Request> request,
                                           XmlParser::Handler* handler,
                                           StanzaFactory factory) {
  // A null request or an empty factory is replaced by a default in the constructor.
  auto parser = std::make_shared<XmlParserImpl>(std::move(request), std::move(factory));
  parser->SetHandler(handler);
  return parser;
}

std::shared_ptr<XmlParser> CreateXmlParser(XmlParser::Handler* handler,
                                           int depth,
                                           StanzaFactory factory) {
  auto request = std::make_unique<XmlParser::Request>();
  request->depth = depth;
  return CreateXmlParser(std::move(request), handler, std::move(factory));
}

std::shared_ptr<XmlStanza> ParseXmlContent(const char* data,
                                           size_t len,
                                           int depth,
                                           StanzaFactory factory) {
  // The whole text is in memory already: no size limit, only the depth one.
  auto request = std::make_unique<XmlParser::Request>();
  request->depth = depth;
  request->max_stanza_size = 0;
  // Without a handler the parser keeps the first stanza completed at this depth: 0 gives the root,
  // 1 its first child element. Failure does not clear it, so a stanza completed before an error is
  // still returned.
  auto parser = std::make_shared<XmlParserImpl>(std::move(request), std::move(factory));
  parser->Parse(data, len, true);
  return parser->result();
}

std::shared_ptr<XmlStanza> ParseXmlContent(const std::string& text,
                                           int depth,
                                           StanzaFactory factory) {
  return ParseXmlContent(text.data(), text.size(), depth, std::move(factory));
}

}  // namespace base::xml
