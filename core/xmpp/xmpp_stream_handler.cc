/*
 * Writes the raw stream texts and sorts incoming login elements by name and namespace.
 * ProcessStream is the entry point: it turns features into bits and stream errors into client
 * codes, and hands TLS, compression, SASL, bind and session elements to virtual methods of the
 * deriving class. Output leaves through SendStreamData, whose result the senders return unchanged.
 * The object keeps no login state, so the order of steps is up to the deriving class.
 */
#include "core/xmpp/xmpp_stream_handler.h"

#include <map>

#include "core/xmpp/xmpp_names.h"
#include "xqt/log/logging.h"
#include "xqt/xml/xml_stanza.h"

namespace base::xmpp {

const char* const XmppStreamHandler::kSessionRequestId = "xmpp-internal-establish-session-id";

namespace {

// Returns 0 for a name that is not in the table, which lets GetStreamError pass over it. The
// numbers are separate from the SASL ones: "not-authorized" is 114 here and 308 there.
int StreamErrorCode(const std::string& condition) {
  static const std::map<std::string, int> codes = {
      {"bad-format", 102},
      {"bad-namespace-prefix", 103},
      {"conflict", 104},
      {"connection-timeout", 105},
      {"host-gone", 106},
      {"host-unknown", 107},
      {"improper-addressing", 108},
      {"internal-server-error", 109},
      {"invalid-from", 110},
      {"invalid-id", 111},
      {"invalid-namespace", 112},
      {"invalid-xml", 113},
      {"not-authorized", 114},
      {"policy-violation", 115},
      {"remote-connection-failed", 116},
      {"resource-constraint", 117},
      {"restricted-xml", 118},
      {"see-other-host", 119},
      {"system-shutdown", 120},
      {"undefined-condition", 121},
      {"unsupported-encoding", 122},
      {"unsupported-stanza-type", 123},
      {"unsupported-version", 124},
      {"xml-not-well-formed", 125},
  };
  auto it = codes.find(condition);
  return it == codes.end() ? 0 : it->second;
}

// The parser keeps the stream root only while it delivers the first child,
// so later children cannot resolve their "stream" prefix through it; the
// prefix itself then names the stream namespace.
bool InStreamNamespace(const Stanza& stanza) {
  const std::string& ns = stanza.Xmlns();
  return ns == names::kNsStream || (ns.empty() && stanza.Prefix() == "stream");
}

}  // namespace

XmppStreamHandler::XmppStreamHandler(const std::string& default_namespace,
                                     const std::string& language)
    : default_namespace_(default_namespace), language_(language) {}

XmppStreamHandler::~XmppStreamHandler() = default;

int XmppStreamHandler::FeatureBitsOf(const base::xml::XmlStanza& features) {
  // A feature counts only when child name and namespace both match. Bind and unbind share a
  // namespace, so only the name tells them apart. A server offering bind and session gives 0x1 |
  // 0x4 = 0x5.
  static const struct {
    int bit;
    const char* child;
    const std::string* ns;
  } rows[] = {
      {kFeatureBind, "bind", &names::kNsBind},
      {kFeatureUnbind, "unbind", &names::kNsBind},
      {kFeatureSession, "session", &names::kNsSession},
      {kFeatureStartTls, "starttls", &names::kNsTls},
      {kFeatureCompression, "compression", &names::kNsFeatureCompress},
      {kFeatureMechanisms, "mechanisms", &names::kNsSasl},
      {kFeatureRegister, "register", &names::kNsFeatureRegister},
      {kFeatureIqAuth, "auth", &names::kNsFeatureIqAuth},
      {kFeatureStreamManagement, "sm", &names::kNsStreamManagement},
      {kFeatureCsi, "csi", &names::kNsCsi},
  };
  int bits = 0;
  for (const auto& row : rows) {
    if (features.HasChild(row.child, names::kXmlns, *row.ns))
      bits |= row.bit;
  }
  return bits;
}

bool XmppStreamHandler::ProcessStream(std::shared_ptr<Stanza> stanza) {
  if (!stanza)
    return false;
  const std::string name = stanza->Name();
  // Matched by name alone and ahead of the namespace checks, so it does not depend on how the
  // stream prefix resolves.
  if (name == "features") {
    HandleStreamFeatures(FeatureBitsOf(*stanza), stanza);
    return true;
  }
  const std::string& ns = stanza->Xmlns();
  if (InStreamNamespace(*stanza)) {
    // Stream-level elements other than an error are left to the caller.
    if (name != names::kError)
      return false;
    OnStreamError(GetStreamError(stanza));
    return true;
  }
  if (ns == names::kNsTls) {
    if (name == "proceed") {
      HandleTlsStreamHandshake();
      return true;
    }
    if (name == "failure") {
      // A refused STARTTLS has no stream error element to look up, so it gets a fixed code outside
      // the 102 to 125 range of the table.
      OnStreamError(300);
      return true;
    }
    return false;
  }
  if (ns == names::kNsCompress) {
    // The element counts as handled whatever the handler returns, unlike the SASL, bind and
    // session branches, which pass the handler's result on.
    HandleCompressionStream(stanza);
    return true;
  }
  if (ns == names::kNsSasl)
    return HandleSaslStream(stanza);
  if (name == names::kIq) {
    // A bind answer is known by the namespace of its bind child or, when there is none, of its
    // error child. A session answer is known by the id of the request, so that request must be
    // sent with kSessionRequestId.
    auto child = stanza->FindChild("bind");
    if (!child)
      child = stanza->FindChild(names::kError);
    if (child && child->Xmlns() == names::kNsBind)
      return HandleBindStream(stanza);
    if (stanza->Id() == kSessionRequestId)
      return HandleSessionStream(stanza);
  }
  return false;
}

// Built as text because the stream element stays open for the whole connection; CloseStream writes
// its end tag. The server name is escaped since it lands inside a quoted attribute. This header
// also declares the "stream" prefix that SendRestrictedXmlError relies on.
int XmppStreamHandler::StartStream(const std::string& server) {
  std::string text = "<?xml version='1.0' ?>";
  text += "<stream:stream to='";
  base::xml::AppendXmlEscaped(text, server);
  text += "' xmlns='" + default_namespace_ + "' ";
  text += "xmlns:stream='" + names::kNsStream + "'  xml:lang='" + language_ + "' ";
  text += "version='" + names::kStreamVersionMajor + "." + names::kStreamVersionMinor + "'>";
  return SendStreamData(text);
}

int XmppStreamHandler::CloseStream() {
  return SendStreamData("</stream:stream>");
}

int XmppStreamHandler::SendRestrictedXmlError() {
  Stanza error("stream:error", names::kEmpty);
  error.AddChild(std::make_shared<Stanza>("restricted-xml", names::kXmlns, names::kNsStreams));
  return SendStreamData(error.ToXml());
}

int XmppStreamHandler::GetStreamError(std::shared_ptr<Stanza> stanza) {
  // Stays 999 when no child is a known condition. Children such as a descriptive text are skipped,
  // and the first known one ends the search.
  int code = 999;
  for (const auto& child : stanza->children()) {
    const int found = StreamErrorCode(child->Name());
    if (found) {
      code = found;
      break;
    }
  }
  XQT_LOG(2) << "stream error[" << code << "]:" << stanza->ToXml();
  return code;
}

// The answer comes back through ProcessStream as "proceed" or "failure" in the same namespace.
int XmppStreamHandler::StartTls() {
  return SendStreamData(Stanza("starttls", names::kXmlns, names::kNsTls).ToXml());
}

}  // namespace base::xmpp
