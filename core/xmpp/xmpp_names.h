// The protocol's names: elements, attributes, type values and namespaces.
// Made once at library load and never changed.
#ifndef XQT_CORE_XMPP_XMPP_NAMES_H_
#define XQT_CORE_XMPP_XMPP_NAMES_H_

#include <string>

namespace base::xmpp::names {

// These are declarations only; the strings are built when xmpp_names.cc is initialised. A static
// initialiser in another source file must not read them, since the order between source files is
// not fixed.
extern const std::string kError;
extern const std::string kEmpty;
extern const std::string kFrom;
extern const std::string kGet;
extern const std::string kId;
extern const std::string kIq;
extern const std::string kMessage;
extern const std::string kPresence;
extern const std::string kResult;
extern const std::string kSet;
extern const std::string kTo;
extern const std::string kType;
extern const std::string kXmlns;
extern const std::string kNsClient;
extern const std::string kNsCsi;
extern const std::string kNsCompress;
// One letter apart from kNsStreams: this one is bound to the "stream" prefix in the stream header
// and marks stream-level elements, while kNsStreams qualifies the condition inside a stream error,
// such as restricted-xml.
extern const std::string kNsStream;
extern const std::string kNsBind;
extern const std::string kNsFeatureCompress;
extern const std::string kNsFeatureIqAuth;
extern const std::string kNsFeatureRegister;
extern const std::string kNsStreamManagement;
extern const std::string kNsSasl;
extern const std::string kNsSession;
extern const std::string kNsTls;
extern const std::string kNsPing;
extern const std::string kNsStanzas;
extern const std::string kNsStreams;
extern const std::string kStreamVersionMajor;
extern const std::string kStreamVersionMinor;
extern const std::string kClientVersion;
extern const std::string kEmptyUnused;

}  // namespace base::xmpp::names

#endif  // XQT_CORE_XMPP_XMPP_NAMES_H_
