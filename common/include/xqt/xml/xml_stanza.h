// XML element trees and their one printed form.
//
// Every XML text the library sends is produced by XmlStanza::ToXml, so the
// printed form is fixed byte for byte: no whitespace added, attribute values
// in single quotes, the five special characters escaped as entities, empty
// elements closed with "/>". No XML declaration, comment, processing
// instruction or CDATA section is ever written.
#ifndef XQT_XML_XML_STANZA_H_
#define XQT_XML_XML_STANZA_H_

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::xml {

class XmlStanza;

// Makes a new element named `name` whose character data is `text` (the empty
// text adds none). Trees and parsers make every element through one, so that
// a protocol layer can bring in its own derived stanza type. It must return an
// element; callers treat a null result as a failure.
using StanzaFactory =
    std::function<std::shared_ptr<XmlStanza>(const std::string& name, const std::string& text)>;

// Appends `text` to `out` with &, <, >, ' and " written as entities; every
// other byte is copied unchanged.
XQT_EXPORT void AppendXmlEscaped(std::string& out, const std::string& text);

// True when every byte is 0x09, 0x0A, 0x0D, 0x20-0xBF or 0xC2-0xF4 (bytes are
// judged one by one, UTF-8 sequences are not examined). The empty text is
// valid.
XQT_EXPORT bool IsValidXmlChars(const std::string& text);

// One element of an XML tree: name, prefix, namespace, attributes in order
// of addition, and an ordered mix of child elements and text pieces.
//
// Parents own their children; a child points back to the parent it was last
// added to through a weak link, so a subtree lives only while someone holds
// its root or one of its elements. Copies share their children, attributes
// and text pieces with the source. Bad input is answered with false or null,
// never an exception (except an empty factory, see AddNewChild). A tree has
// no lock: one thread uses it at a time. Printing and destroying work without
// recursion, so trees of any depth are safe.
class XQT_EXPORT XmlStanza : public base::support_weak_shared_from_this<XmlStanza> {
 public:
  enum NodeType : int {
    kElementNode = 1,
    kTextNode = 2,
  };

  // One entry of the content sequence: a child element or a text piece.
  struct XQT_EXPORT Node {
    Node(NodeType node_type, std::shared_ptr<XmlStanza> child);
    Node(NodeType node_type, std::shared_ptr<std::string> piece);

    NodeType type;
    std::shared_ptr<XmlStanza> element;  // set for kElementNode
    std::shared_ptr<std::string> text;   // set for kTextNode
  };

  // An attribute. Its xmlns takes part in equality but is never printed; a
  // non-empty prefix is printed before the name with a colon.
  class XQT_EXPORT Attribute {
   public:
    // The texts are checked in the order xmlns, value, name; the first one
    // that is not valid XML text is logged and left empty together with the
    // ones after it.
    Attribute(const std::string& name, const std::string& value, const std::string& xmlns);
    Attribute(std::string&& name, std::string&& value, std::string&& xmlns);
    Attribute(const Attribute& other);
    Attribute& operator=(const Attribute& other);
    virtual ~Attribute();

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    const std::string& prefix() const;
    std::string xmlns() const { return rare_ ? rare_->xmlns : std::string(); }

    // These store the text without any check.
    void SetValue(const std::string& value);
    void SetValue(std::string&& value);
    void SetXmlns(const std::string& xmlns);
    void SetXmlns(std::string&& xmlns);
    void SetPrefix(const std::string& prefix);
    void SetPrefix(std::string&& prefix);

    // Name, value and xmlns compared; the prefix is not.
    bool operator==(const Attribute& other) const;
    bool operator!=(const Attribute& other) const { return !(*this == other); }
    // Whether the name is not empty.
    explicit operator bool() const { return !name_.empty(); }

    // " prefix:name='value'" with the value escaped; empty for an empty name.
    std::string ToXml() const;
    // Appends what ToXml returns.
    void AppendXml(std::string& out) const;

   private:
    // Few attributes have a namespace or a prefix; the rest go without the
    // space for them.
    struct Rare {
      std::string xmlns;
      std::string prefix;
    };
    Rare& MutableRare();

    std::string name_;
    std::string value_;
    std::unique_ptr<Rare> rare_;
  };

  // Sets the name when it is valid XML text (else logs "name is invalid!"
  // and leaves it empty), keeps `factory` or MakeDefaultStanza when it is
  // empty, then adds `text` as by AddCData.
  explicit XmlStanza(const std::string& name,
                     const std::string& text = std::string(),
                     StanzaFactory factory = StanzaFactory());
  // The same for name and factory, then adds the attribute attr_name =
  // attr_value when both are non-empty.
  XmlStanza(const std::string& name,
            const std::string& attr_name,
            const std::string& attr_value,
            StanzaFactory factory = StanzaFactory());
  // Copies share children, attributes and text pieces with the source; the
  // shared children keep pointing to their first parent.
  XmlStanza(const XmlStanza& other);
  XmlStanza& operator=(const XmlStanza& other);
  virtual ~XmlStanza();

  // The default factory: a plain XmlStanza(name, text).
  static std::shared_ptr<XmlStanza> MakeDefaultStanza(const std::string& name,
                                                      const std::string& text);

  std::string Name() const { return name_; }
  // False, nothing changed, when the text is not valid; the empty text is
  // accepted.
  bool SetName(const std::string& name);
  bool SetPrefix(const std::string& prefix);
  const std::string& Prefix() const;
  // Stored as given, even empty.
  void SetStanzaFactory(StanzaFactory factory);

  // The parent while it is alive, else null.
  std::shared_ptr<XmlStanza> parent() const { return parent_.lock(); }
  // The child elements in order (the element entries of nodes()).
  const std::list<std::shared_ptr<XmlStanza>>& children() const;
  const std::list<std::shared_ptr<Node>>& nodes() const { return nodes_; }
  const std::list<std::shared_ptr<Attribute>>& attributes() const { return attributes_; }

  // With a prefix: maps it to `xmlns` and adds the attribute "xmlns:" +
  // prefix. Without: sets the element's default namespace and adds the
  // attribute "xmlns" (false for an empty namespace). False for invalid text
  // or when the declaration attribute is already present.
  bool SetXmlns(const std::string& xmlns, const std::string& prefix);
  // The namespace of `prefix`, looked up here and then in the living
  // ancestors; the empty prefix gives the element's default namespace.
  const std::string& Xmlns(const std::string& prefix) const;
  // The namespace of the element's own prefix.
  const std::string& Xmlns() const;

  // False when either text is empty, or as the next form.
  bool AddAttribute(const std::string& name, const std::string& value);
  // False for null or when an equal attribute (name, value, xmlns) is
  // present; attributes of one name with different values may coexist.
  bool AddAttribute(std::shared_ptr<Attribute> attribute);
  // Removes the first attribute of that name.
  bool RemoveAttribute(const std::string& name);
  // Replaces the first attribute of that name (or adds one). False, nothing
  // changed, when the name is empty or either text is not valid.
  bool ReplaceAttribute(const std::string& name, const std::string& value);
  // The value of the first attribute of that name, else the empty string.
  const std::string& FindAttribute(const std::string& name) const;
  bool HasAttribute(const std::string& name, const std::string& value) const;

  // Appends a text piece; false for empty or invalid text.
  bool AddCData(const std::string& text);
  bool AddCData(std::string&& text);
  // Replaces every text piece by this one (child elements stay in order);
  // false, nothing changed, for empty or invalid text.
  bool SetCData(const std::string& text);
  bool SetCData(std::string&& text);
  // The element's own text pieces joined (descendants' text not included).
  std::string CData() const;

  // Links the child to this element and appends it. Refused (logged, false)
  // for null and for a child that is this element or contains it, which
  // would make the tree a cycle. A child is not detached from an earlier
  // parent; adding it twice lists it twice.
  bool AddChild(std::shared_ptr<XmlStanza> child);
  // Make the child with this element's factory, give it this factory and
  // add it. They throw std::bad_function_call when the factory was set
  // empty, and return null when the factory gives null or the child cannot
  // be added.
  std::shared_ptr<XmlStanza> AddNewChild(const std::string& name, const std::string& text);
  std::shared_ptr<XmlStanza> AddNewChild(const std::string& name,
                                         const std::string& attr_name,
                                         const std::string& attr_value);
  std::shared_ptr<XmlStanza> AddNewChildWithXmlns(const std::string& name,
                                                  const std::string& xmlns);

  std::shared_ptr<XmlStanza> FindChild(const std::string& name) const;
  std::shared_ptr<XmlStanza> FindChild(const std::string& name,
                                       const std::string& attr_name,
                                       const std::string& attr_value) const;
  // With an empty attr_name only the name is matched.
  bool HasChild(const std::string& name,
                const std::string& attr_name = std::string(),
                const std::string& attr_value = std::string()) const;
  // An empty cdata matches any child of that name.
  bool HasChildWithCData(const std::string& name, const std::string& cdata) const;
  std::string FindChildCData(const std::string& name) const;

  // The element and its subtree in the fixed form; empty when the name is
  // empty.
  std::string ToXml() const;

 protected:
  // What few elements carry: a prefix, a default namespace, prefixed
  // declarations, the children() list. Kept apart and made on first need, so
  // that the plain elements of a large tree stay small.
  struct Extras;

  std::string name_;
  // The content sequence: it owns the child elements, and its text entries
  // are the element's text pieces (CData walks it).
  std::list<std::shared_ptr<Node>> nodes_;
  std::list<std::shared_ptr<Attribute>> attributes_;
  // Held by a shared pointer so that a parsed tree can place it in its
  // memory with the rest; never shared between elements (a copy gets its
  // own).
  mutable std::shared_ptr<Extras> extras_;
  std::weak_ptr<XmlStanza> parent_;
  StanzaFactory stanza_factory_;

 private:
  // Builds trees from parser events without the checks that cannot fail
  // there.
  friend class XmlParserImpl;

  void AppendOpenTag(std::string& out) const;
  void AppendCloseTag(std::string& out) const;
  bool Contains(const XmlStanza* element) const;
  std::shared_ptr<XmlStanza> AdoptNewChild(std::shared_ptr<XmlStanza> child);
  void AppendText(std::shared_ptr<std::string> piece);
  // Moves the child elements out (for destruction without recursion).
  void ReleaseChildrenInto(std::vector<std::shared_ptr<XmlStanza>>& out);
  Extras& MutableExtras() const;
};

}  // namespace base::xml

#endif  // XQT_XML_XML_STANZA_H_
