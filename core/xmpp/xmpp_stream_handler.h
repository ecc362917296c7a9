#ifndef XQT_CORE_XMPP_XMPP_STREAM_HANDLER_H_
#define XQT_CORE_XMPP_XMPP_STREAM_HANDLER_H_

#include <memory>
#include <string>

#include "xqt/xmpp/stanza.h"

namespace base::xmpp {

// The stream step of the login: writes the texts that open the stream,
// request STARTTLS and report a stream error, and sorts every element that
// arrives during the login to its step. It recognises and reports; the login
// that derives from it decides. Called on the client's looper only.
class XmppStreamHandler {
 public:
  // Stream feature bits of a features element.
  enum FeatureBits : int {
    kFeatureBind = 0x1,
    kFeatureUnbind = 0x2,
    kFeatureSession = 0x4,
    kFeatureStartTls = 0x8,
    kFeatureCompression = 0x10,
    kFeatureMechanisms = 0x20,
    kFeatureRegister = 0x4000,
    kFeatureIqAuth = 0x8000,
    kFeatureStreamManagement = 0x10000,
    kFeatureCsi = 0x20000,
  };
  // The id of the session request, by which its answer is known.
  static const char* const kSessionRequestId;

  XmppStreamHandler(const std::string& default_namespace, const std::string& language);
  virtual ~XmppStreamHandler();

  // True when the stanza belonged to the login.
  virtual bool ProcessStream(std::shared_ptr<Stanza> stanza);
  // The XML declaration and the stream header addressed to `server`.
  virtual int StartStream(const std::string& server);
  virtual int CloseStream();
  virtual int SendRestrictedXmlError();
  // The client code of a stream:error element; 999 for an unknown one.
  virtual int GetStreamError(std::shared_ptr<Stanza> stanza);
  virtual int StartTls();

  virtual int SendStreamData(const std::string& text) = 0;
  virtual void OnStreamError(int code) = 0;
  virtual void HandleStreamFeatures(int feature_bits, std::shared_ptr<Stanza> features) = 0;
  virtual void HandleTlsStreamHandshake() = 0;
  virtual bool HandleCompressionStream(std::shared_ptr<Stanza> stanza) = 0;
  virtual bool HandleSaslStream(std::shared_ptr<Stanza> stanza) = 0;
  virtual bool HandleBindStream(std::shared_ptr<Stanza> stanza) = 0;
  virtual bool HandleSessionStream(std::shared_ptr<Stanza> stanza) = 0;

  // The feature bits of a features element.
  static int FeatureBitsOf(const base::xml::XmlStanza& features);

 private:
  const std::string default_namespace_;
  const std::string language_;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_STREAM_HANDLER_H_
