// The rarely used parts of an XmlStanza, kept out of the element itself.
#ifndef XQT_COMMON_XML_XML_STANZA_EXTRAS_H_
#define XQT_COMMON_XML_XML_STANZA_EXTRAS_H_

#include <list>
#include <map>
#include <memory>
#include <string>

#include "xqt/xml/xml_stanza.h"

namespace base::xml {

struct XmlStanza::Extras {
  // The element's default namespace (SetXmlns without a prefix).
  std::string xmlns;
  std::string prefix;
  // Prefix to namespace, from prefixed declarations.
  std::map<std::string, std::string> namespaces;
  // The element entries of nodes_ as a list of their own, made on the first
  // children() call and kept in step from then on: most elements, and every
  // parsed one, are never asked for it.
  std::list<std::shared_ptr<XmlStanza>> children;
  bool children_listed = false;
};

}  // namespace base::xml

#endif  // XQT_COMMON_XML_XML_STANZA_EXTRAS_H_
