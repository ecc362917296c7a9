// One element of an XMPP stream.
#ifndef XQT_XMPP_STANZA_H_
#define XQT_XMPP_STANZA_H_

#include <map>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/xml/xml_stanza.h"

namespace base::xmpp {

// An XML element with application tags beside it. The tags are never part of
// the XML text: ToXml does not print them and the parser never sets them;
// they travel with the object between the application, the interceptor and
// the client. Like XmlStanza, one thread uses a stanza at a time.
class XQT_EXPORT Stanza : public base::xml::XmlStanza {
 public:
  // Tag names and values for the application; this library reads none.
  static const char* const kTagClientError;
  static const char* const kTagValueClientErrorUndefined;
  static const char* const kTagValueClientErrorConnectionAbort;
  static const char* const kTagValueClientErrorConnectionNotEstablished;
  static const char* const kTagValueClientErrorConnectionEstablishing;
  static const char* const kTagValueClientErrorInvalidRequest;
  static const char* const kTagValueClientErrorInterceptedRequest;

  Stanza();
  // An empty text adds no character data.
  Stanza(const std::string& name, const std::string& text);
  // The attribute is added only when both texts are non-empty.
  Stanza(const std::string& name,
         const std::string& attribute_name,
         const std::string& attribute_value);
  Stanza(const Stanza& other);
  Stanza& operator=(const Stanza& other);
  ~Stanza() override;

  // The attribute's value, or the empty text when it is absent.
  const std::string& To() const;
  const std::string& From() const;
  const std::string& Id() const;
  const std::string& Type() const;
  // False, nothing changed, for an invalid or empty value.
  bool SetTo(const std::string& value);
  bool SetFrom(const std::string& value);
  bool SetId(const std::string& value);
  bool SetType(const std::string& value);

  void SetCustomTag(const std::string& name, const std::string& value);
  // The tag's value, or a process-wide empty text; never adds a tag.
  const std::string& CustomTagForName(const std::string& name) const;
  const std::map<std::string, std::string>& custom_tags() const { return custom_tags_; }

  // The stanza factory of the client's parser: every parsed element is a
  // Stanza.
  static std::shared_ptr<base::xml::XmlStanza> MakeXmppStanza(const std::string& name,
                                                              const std::string& text);

 private:
  std::map<std::string, std::string> custom_tags_;
};

}  // namespace base::xmpp

#endif  // XQT_XMPP_STANZA_H_
