/*
 * Defines the strings that the login, stream and watchdog code compare incoming elements with and
 * build outgoing ones from. Each has one definition here, so a changed spelling alters both what
 * is sent and what is recognised.
 */
#include "core/xmpp/xmpp_names.h"

namespace base::xmpp::names {

const std::string kError = "error";
const std::string kEmpty;
const std::string kFrom = "from";
const std::string kGet = "get";
const std::string kId = "id";
const std::string kIq = "iq";
const std::string kMessage = "message";
const std::string kPresence = "presence";
const std::string kResult = "result";
const std::string kSet = "set";
const std::string kTo = "to";
const std::string kType = "type";
const std::string kXmlns = "xmlns";
const std::string kNsClient = "jabber:client";
const std::string kNsCsi = "urn:xmpp:csi:0";
// Marks the elements of the compression exchange itself. The offer inside the features element
// carries kNsFeatureCompress instead, so the two cannot stand in for each other.
const std::string kNsCompress = "http://jabber.org/protocol/compress";
const std::string kNsStream = "http://etherx.jabber.org/streams";
const std::string kNsBind = "urn:ietf:params:xml:ns:xmpp-bind";
const std::string kNsFeatureCompress = "http://jabber.org/features/compress";
const std::string kNsFeatureIqAuth = "http://jabber.org/features/iq-auth";
const std::string kNsFeatureRegister = "http://jabber.org/features/iq-register";
const std::string kNsStreamManagement = "urn:xmpp:sm:3";
const std::string kNsSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
const std::string kNsSession = "urn:ietf:params:xml:ns:xmpp-session";
const std::string kNsTls = "urn:ietf:params:xml:ns:xmpp-tls";
const std::string kNsPing = "urn:xmpp:ping";
const std::string kNsStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
const std::string kNsStreams = "urn:ietf:params:xml:ns:xmpp-streams";
// StartStream joins major and minor with a dot, which gives version='1.0' in the stream header.
const std::string kStreamVersionMajor = "1";
const std::string kStreamVersionMinor = "0";
const std::string kClientVersion = "1.0.20";
const std::string kEmptyUnused;

}  // namespace base::xmpp::names
