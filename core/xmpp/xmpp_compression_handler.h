#ifndef XQT_CORE_XMPP_XMPP_COMPRESSION_HANDLER_H_
#define XQT_CORE_XMPP_XMPP_COMPRESSION_HANDLER_H_

#include <memory>

#include "xqt/xmpp/stanza.h"

namespace base::xmpp {

// True when the compression feature offers the method "zlib".
bool ZlibOffered(const base::xml::XmlStanza& features_compression);

// The stream compression step of the login (method zlib only). Called on
// the client's looper only.
class XmppCompressionHandler {
 public:
  static constexpr int kMethodZlib = 1;

  XmppCompressionHandler();
  virtual ~XmppCompressionHandler();

  virtual int StartCompression(int method);
  virtual bool ProcessCompressionStream(std::shared_ptr<Stanza> stanza);

  virtual int SendCompressionData(std::shared_ptr<Stanza> stanza) = 0;
  virtual void OnCompressionError(int code) = 0;
  virtual void OnCompressionDone(int method) = 0;

 private:
  int method_ = 0;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_COMPRESSION_HANDLER_H_
