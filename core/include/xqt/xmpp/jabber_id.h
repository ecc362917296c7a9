// An XMPP address: node@server/resource.
#ifndef XQT_XMPP_JABBER_ID_H_
#define XQT_XMPP_JABBER_ID_H_

#include <string>

#include "xqt/export.h"

namespace base::xmpp {

// Parsing a text keeps it as the full form exactly as given; setting a part
// rebuilds the full form from the parts. A value type: no lock, one thread
// at a time.
class XQT_EXPORT JabberId {
 public:
  // The resource is what follows the first "/", the node what precedes the
  // first "@" before it.
  explicit JabberId(const std::string& text);
  JabberId(const std::string& node, const std::string& server, const std::string& resource);
  JabberId(const JabberId& other);
  JabberId& operator=(const JabberId& other);
  virtual ~JabberId();

  const std::string& Full() const { return full_; }
  const std::string& Name() const { return node_; }
  const std::string& Server() const { return server_; }
  const std::string& Resource() const { return resource_; }

  void SetName(const std::string& node);
  void SetServer(const std::string& server);
  void SetResource(const std::string& resource);

 private:
  void Init(const std::string& text);
  void Init(const JabberId& other);
  void Sync();

  std::string node_;
  std::string server_;
  std::string resource_;
  std::string bare_;
  std::string full_;
};

}  // namespace base::xmpp

#endif  // XQT_XMPP_JABBER_ID_H_
