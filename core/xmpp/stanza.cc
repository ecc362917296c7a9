/*
 * Adds XMPP addressing and custom tags to the general XML stanza. The to, from, id and type
 * accessors are thin wrappers that read and write attributes of the base class, while custom tags
 * sit in a separate map. The constructors that build from names and text also hand the base
 * MakeXmppStanza as its factory.
 */
#include "xqt/xmpp/stanza.h"

#include "core/xmpp/xmpp_names.h"

namespace base::xmpp {

const char* const Stanza::kTagClientError = "client_error";
const char* const Stanza::kTagValueClientErrorUndefined = "client_error.undefined";
const char* const Stanza::kTagValueClientErrorConnectionAbort = "client_error.connection_abort";
const char* const Stanza::kTagValueClientErrorConnectionNotEstablished =
    "client_error.connection_not_established";
const char* const Stanza::kTagValueClientErrorConnectionEstablishing =
    "client_error.connection_establishing";
const char* const Stanza::kTagValueClientErrorInvalidRequest = "client_error.invalid_request";
const char* const Stanza::kTagValueClientErrorInterceptedRequest = "client_error.intercepted";

Stanza::Stanza() : base::xml::XmlStanza(std::string(), std::string(), &Stanza::MakeXmppStanza) {}

Stanza::Stanza(const std::string& name, const std::string& text)
    : base::xml::XmlStanza(name, text, &Stanza::MakeXmppStanza) {}

Stanza::Stanza(const std::string& name,
               const std::string& attribute_name,
               const std::string& attribute_value)
    : base::xml::XmlStanza(name, attribute_name, attribute_value, &Stanza::MakeXmppStanza) {}

// Memberwise, so a copy carries the custom tags as well.
Stanza::Stanza(const Stanza& other) = default;
Stanza& Stanza::operator=(const Stanza& other) = default;
Stanza::~Stanza() = default;

const std::string& Stanza::To() const {
  return FindAttribute(names::kTo);
}
const std::string& Stanza::From() const {
  return FindAttribute(names::kFrom);
}
const std::string& Stanza::Id() const {
  return FindAttribute(names::kId);
}
const std::string& Stanza::Type() const {
  return FindAttribute(names::kType);
}

// This and the setters below pass on the result of ReplaceAttribute, so a caller can check it.
bool Stanza::SetTo(const std::string& value) {
  return ReplaceAttribute(names::kTo, value);
}
bool Stanza::SetFrom(const std::string& value) {
  return ReplaceAttribute(names::kFrom, value);
}
bool Stanza::SetId(const std::string& value) {
  return ReplaceAttribute(names::kId, value);
}
bool Stanza::SetType(const std::string& value) {
  return ReplaceAttribute(names::kType, value);
}

void Stanza::SetCustomTag(const std::string& name, const std::string& value) {
  // Replaces an earlier value of the same name; the XML attributes are not touched.
  custom_tags_[name] = value;
}

const std::string& Stanza::CustomTagForName(const std::string& name) const {
  auto it = custom_tags_.find(name);
  // A missing name gives the shared empty string, which callers cannot tell from a tag set to "".
  // find is used because operator[] would insert the name and does not work on a const map.
  return it == custom_tags_.end() ? names::kEmpty : it->second;
}

std::shared_ptr<base::xml::XmlStanza> Stanza::MakeXmppStanza(const std::string& name,
                                                             const std::string& text) {
  // The constructor called here installs this factory again, so stanzas made through it pass it on
  // in turn.
  return std::make_shared<Stanza>(name, text);
}

}  // namespace base::xmpp
