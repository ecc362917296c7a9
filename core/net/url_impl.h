// The URL parsed by http-parser.
#ifndef XQT_CORE_NET_URL_IMPL_H_
#define XQT_CORE_NET_URL_IMPL_H_

#include <map>
#include <string>

#include "xqt/net/url.h"

namespace base::net {

// No method changes the parts after the constructor. The getters hand out references into the
// object, so they must not outlive it.
class UrlImpl : public URL {
 public:
  explicit UrlImpl(const std::string& text);
  ~UrlImpl() override;

  const std::string& GetScheme() const override { return scheme_; }
  int GetSchemeType() const override { return scheme_type_; }
  const std::string& GetHost() const override { return host_; }
  int GetPort() const override { return port_; }
  const std::string& GetPath() const override { return path_; }
  const std::string& GetRelativeUrl() const override { return relative_url_; }
  const std::string& GetQuery() const override { return query_; }
  const std::string& GetUrl() const override { return text_; }
  std::string GetQueryValue(const std::string& key) const override;

 private:
  void ParseUri();
  void ParseQuery();

  // The port given, or 80 or 443 by scheme; 0 if the text does not parse.
  int port_ = 0;
  // Stays kSchemeNone unless the text parses as http or https.
  int scheme_type_ = kSchemeNone;
  std::string scheme_;
  std::string host_;
  std::string path_;
  // "/" when the URL has no path, while path_ is then empty.
  std::string relative_url_;
  std::string query_;
  std::string text_;
  std::map<std::string, std::string> query_map_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_URL_IMPL_H_
