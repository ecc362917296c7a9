// Parsed stream elements for the login's tests.
#ifndef XQT_TESTS_CORE_XMPP_XMPP_TEST_STANZAS_H_
#define XQT_TESTS_CORE_XMPP_XMPP_TEST_STANZAS_H_

#include <memory>
#include <string>

#include "xqt/xml/xml_parser.h"
#include "xqt/xmpp/stanza.h"

namespace xqt::testing {

// The element `xml` as the client's parser hands it over: a child of a
// stream root that declares the client and stream namespaces.
inline std::shared_ptr<base::xmpp::Stanza> StreamChild(const std::string& xml) {
  const std::string text =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>" +
      xml + "</stream:stream>";
  return std::dynamic_pointer_cast<base::xmpp::Stanza>(
      base::xml::ParseXmlContent(text, 1, &base::xmpp::Stanza::MakeXmppStanza));
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_XMPP_XMPP_TEST_STANZAS_H_
