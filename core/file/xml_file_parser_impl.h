// The implementation behind an XmlFileParser.
#ifndef XQT_CORE_FILE_XML_FILE_PARSER_IMPL_H_
#define XQT_CORE_FILE_XML_FILE_PARSER_IMPL_H_

#include <atomic>
#include <memory>

#include "xqt/base/mutex.h"
#include "xqt/file/file_reader.h"
#include "xqt/file/xml_file_parser.h"
#include "xqt/xml/xml_parser.h"

namespace base::xml {

// XmlFileParserImpl is the reader's delegate and the parser's handler.
// Reports come on the file looper; the reader and the parser are dropped
// there at the end of the file, or by the destructor on any thread, which
// stops the reader first (waiting for a report that runs) and only then
// drops the parser. Lock order: the reader's lock, then lock_.
class XmlFileParserImpl : public XmlFileParser,
                          public base::file::FileReader::Delegate,
                          public XmlParser::Handler {
 public:
  explicit XmlFileParserImpl(std::shared_ptr<XmlFileParser::Request> request);
  ~XmlFileParserImpl() override;

  // Makes the parser and starts the reader; once, from the factory.
  void Begin(XmlParser::Handler* handler, StanzaFactory factory);

  void SetHandler(XmlParser::Handler* handler) override;

  void OnReadStart(base::file::FileReader* reader, int64_t size) override;
  void OnReadData(base::file::FileReader* reader, const char* data, size_t length) override;
  void OnReadEnd(base::file::FileReader* reader, int result, const char* message) override;
  void OnStanza(std::shared_ptr<XmlStanza> stanza) override;

 private:
  std::atomic<XmlParser::Handler*> handler_{nullptr};
  const std::shared_ptr<XmlFileParser::Request> request_;
  base::Mutex lock_;
  std::unique_ptr<base::file::FileReader> reader_ XQT_GUARDED_BY(lock_);
  std::shared_ptr<XmlParser> parser_ XQT_GUARDED_BY(lock_);
};

}  // namespace base::xml

#endif  // XQT_CORE_FILE_XML_FILE_PARSER_IMPL_H_
