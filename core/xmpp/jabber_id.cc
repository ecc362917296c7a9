/*
 * Keeps an XMPP address both as parts and as joined text. Parsing in Init fills the parts from the
 * text, while the setters and the three-part constructor change parts and then call Sync to
 * rebuild bare_ and full_.
 */
#include "xqt/xmpp/jabber_id.h"

namespace base::xmpp {

JabberId::JabberId(const std::string& text) {
  Init(text);
}

JabberId::JabberId(const std::string& node, const std::string& server, const std::string& resource)
    : node_(node), server_(server), resource_(resource) {
  Sync();
}

JabberId::JabberId(const JabberId& other) {
  Init(other);
}

JabberId& JabberId::operator=(const JabberId& other) {
  if (this != &other)
    Init(other);
  return *this;
}

JabberId::~JabberId() = default;

void JabberId::SetName(const std::string& node) {
  node_ = node;
  Sync();
}

void JabberId::SetServer(const std::string& server) {
  server_ = server;
  Sync();
}

void JabberId::SetResource(const std::string& resource) {
  resource_ = resource;
  Sync();
}

void JabberId::Init(const std::string& text) {
  // The slash is cut first so that an '@' in the resource is not taken for the separator:
  // "a@b/c@d" gives node a, server b and resource c@d.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    resource_.clear();
    bare_ = text;
  } else {
    bare_ = text.substr(0, slash);
    resource_ = text.substr(slash + 1);
  }
  const size_t at = bare_.find('@');
  if (at == std::string::npos) {
    node_.clear();
    server_ = bare_;
  } else {
    node_ = bare_.substr(0, at);
    server_ = bare_.substr(at + 1);
  }
  // Kept as given: "b/" stays "b/" although its resource is empty, until a setter's Sync makes it
  // "b".
  full_ = text;
}

void JabberId::Init(const JabberId& other) {
  node_ = other.node_;
  server_ = other.server_;
  resource_ = other.resource_;
  bare_ = other.bare_;
  full_ = other.full_;
}

void JabberId::Sync() {
  bare_ = node_.empty() ? server_ : node_ + "@" + server_;
  full_ = bare_;
  if (!resource_.empty())
    full_ += "/" + resource_;
}

}  // namespace base::xmpp
