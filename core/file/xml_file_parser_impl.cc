/*
 * Parses an XML file piece by piece and hands the stanzas to a handler. Begin connects a file
 * reader on the file looper to an XML parser; chunks go from OnReadData into the parser, which
 * reports back through OnStanza, and that passes each stanza to the current handler. lock_ guards
 * the reader and parser pointers, but calls into either are made after it is released.
 */
#include "core/file/xml_file_parser_impl.h"

#include <utility>

#include "core/threading/service_args.h"
#include "xqt/threading/looper_thread.h"

namespace base::xml {

XmlFileParser::Request::Request() = default;
XmlFileParser::Request::Request(const Request&) = default;
XmlFileParser::Request::Request(Request&&) noexcept = default;
XmlFileParser::Request::~Request() = default;
XmlFileParser::Request& XmlFileParser::Request::operator=(const Request&) = default;
XmlFileParser::Request& XmlFileParser::Request::operator=(Request&&) noexcept = default;

XmlFileParser::~XmlFileParser() = default;

XmlFileParserImpl::XmlFileParserImpl(std::shared_ptr<XmlFileParser::Request> request)
    : request_(std::move(request)) {}

XmlFileParserImpl::~XmlFileParserImpl() {
  std::unique_ptr<base::file::FileReader> reader;
  {
    // OnReadEnd may take the same pointer on the file looper. Moving it out under lock_ means one
    // side gets the reader and the other gets null.
    base::MutexLock guard(lock_);
    reader = std::move(reader_);
  }
  // Waits for a report that is running, outside lock_ which it may take.
  reader.reset();
  base::MutexLock guard(lock_);
  parser_.reset();
}

// The handler is stored and the parser made before the reader starts, because the first report may
// come at once.
void XmlFileParserImpl::Begin(XmlParser::Handler* handler, StanzaFactory factory) {
  handler_.store(handler);
  auto parser_request = std::make_unique<XmlParser::Request>();
  parser_request->depth = request_->option;
  parser_request->max_stanza_size = request_->max_stanza_size;
  auto reader_request = std::make_unique<base::file::FileReader::Request>();
  reader_request->path = request_->path;
  base::file::FileReader* reader = nullptr;
  {
    base::MutexLock guard(lock_);
    parser_ = CreateXmlParser(std::move(parser_request), this, std::move(factory));
    reader_ = base::file::CreateFileReader(std::move(reader_request),
                                           base::threading::LooperThread::FileLooper(), this);
    reader = reader_.get();
  }
  // Outside lock_: a reader without a looper reports at once, here.
  reader->Start();
}

// Can be called while the file is being read; the next stanza goes to the new handler, and with
// null stanzas are dropped.
void XmlFileParserImpl::SetHandler(XmlParser::Handler* handler) {
  handler_.store(handler);
}

void XmlFileParserImpl::OnReadStart(base::file::FileReader*, int64_t) {}

void XmlFileParserImpl::OnReadData(base::file::FileReader*, const char* data, size_t length) {
  std::shared_ptr<XmlParser> parser;
  {
    base::MutexLock guard(lock_);
    // The shared copy keeps the parser alive during Parse without holding lock_, which would
    // otherwise be held while the handler runs.
    parser = parser_;
  }
  // After a failure the parser refuses everything; the file is still read.
  if (parser)
    parser->Parse(data, length, false);
}

void XmlFileParserImpl::OnReadEnd(base::file::FileReader*, int, const char*) {
  std::unique_ptr<base::file::FileReader> reader;
  std::shared_ptr<XmlParser> parser;
  {
    base::MutexLock guard(lock_);
    // Moved into locals declared outside the guarded block, so both objects are released after
    // lock_ is.
    reader = std::move(reader_);
    parser = std::move(parser_);
  }
  // The reader lives on until this report returns.
}

void XmlFileParserImpl::OnStanza(std::shared_ptr<XmlStanza> stanza) {
  // Loaded once, so the pointer tested is the one called even if SetHandler runs in between.
  if (XmlParser::Handler* handler = handler_.load())
    handler->OnStanza(std::move(stanza));
}

std::shared_ptr<XmlFileParser> CreateXmlFileParser(std::unique_ptr<XmlFileParser::Request> request,
                                                   XmlParser::Handler* handler,
                                                   StanzaFactory factory) {
  auto impl = std::make_shared<XmlFileParserImpl>(
      std::shared_ptr<XmlFileParser::Request>(base::threading::ServiceRequest(std::move(request))));
  // Reading starts before the factory returns, so the handler may get stanzas before the caller
  // has the parser.
  impl->Begin(handler, std::move(factory));
  return impl;
}

}  // namespace base::xml
