/*
 * Holds an XML element as one ordered list of text pieces and child elements, with its attributes
 * in a second list, and prints the whole tree back as XML. Characters are checked when a name,
 * text or new attribute comes in, and the five markup characters are escaped only on the way out,
 * so stored strings stay unescaped. Elements own their children through shared pointers and reach
 * their parent through a weak one, which prefix look-ups follow upwards. Prefix, namespaces and
 * the cached child list sit in an extra block allocated on first need. Walks over whole trees use
 * explicit stacks or loops, because depth is set by the input.
 */
#include "xqt/xml/xml_stanza.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/xml/block_cache.h"
#include "common/xml/xml_stanza_extras.h"
#include "xqt/log/logging.h"

namespace base::xml {

namespace {

// Found-nothing answer of the look-ups that return references; never freed.
const std::string& EmptyString() {
  // Leaving the string alive at exit keeps references to it valid even in destructors of static
  // objects.
  static const std::string* const empty = new std::string();
  return *empty;
}

// Per byte: the entity that replaces it, or null. Built at compile time, so
// it is ready before any static initialiser elsewhere could use it.
struct EscapeTable {
  const char* entity[256] = {};
  size_t length[256] = {};
  constexpr EscapeTable() {
    Set('&', "&amp;");
    Set('<', "&lt;");
    Set('>', "&gt;");
    Set('\'', "&apos;");
    Set('"', "&quot;");
  }
  // Stores the length beside the text, so that escaping appends a known number of bytes without
  // measuring the entity again.
  constexpr void Set(unsigned char byte, const char* text) {
    entity[byte] = text;
    length[byte] = std::char_traits<char>::length(text);
  }
};

constexpr EscapeTable kEscapes;

// Per byte: whether it may occur in a name, value or text. Tab, line feed and carriage return are
// the only control bytes below 0x20 let through. 0xC0, 0xC1 and 0xF5 to 0xFF are refused because
// UTF-8 never uses them. Bytes are judged singly, so the table says nothing about whether a
// multi-byte sequence is complete.
struct ValidityTable {
  bool valid[256] = {};
  constexpr ValidityTable() {
    valid[0x09] = valid[0x0A] = valid[0x0D] = true;
    for (int b = 0x20; b <= 0xBF; ++b)
      valid[b] = true;
    for (int b = 0xC2; b <= 0xF4; ++b)
      valid[b] = true;
  }
};

constexpr ValidityTable kValidity;

// The rule itself, kept inlinable: the library checks every name and text.
inline bool IsValidText(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  // Fast path: eight bytes at a time while all of them are printable ASCII
  // (0x20-0x7F), which are all valid.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (end - p >= 8) {
    // Copied rather than read through a cast pointer, since the text need not be aligned for a
    // 64-bit load.
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    // Subtracting 0x20 from a byte below it wraps and sets its high bit: 0x0A gives 0xEA, while
    // 'A' (0x41) gives 0x21. Or-ing in the word itself catches bytes from 0x80 up. A hit does not
    // mean invalid, as a line feed or UTF-8 letter also lands here; the byte loop then decides for
    // the rest of the text.
    if (((word - 0x20 * kOnes) | word) & kHighBits)
      break;
    p += 8;
  }
  for (; p != end; ++p) {
    if (!kValidity.valid[static_cast<unsigned char>(*p)])
      return false;
  }
  return true;
}

}  // namespace

// Copies stretches of ordinary bytes in one append and breaks them only at a byte that has an
// entity. For "a<b" it appends "a", then "&lt;", and the final append adds "b". `out` must not be
// the same string as `text`, because growing it could move the bytes being read.
void AppendXmlEscaped(std::string& out, const std::string& text) {
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    if (const char* entity = kEscapes.entity[byte]) {
      out.append(run, static_cast<size_t>(p - run));
      out.append(entity, kEscapes.length[byte]);
      run = p + 1;
    }
  }
  out.append(run, static_cast<size_t>(end - run));
}

bool IsValidXmlChars(const std::string& text) {
  return IsValidText(text);
}

// ---- Node ----

XmlStanza::Node::Node(NodeType node_type, std::shared_ptr<XmlStanza> child)
    : type(node_type), element(std::move(child)) {}

XmlStanza::Node::Node(NodeType node_type, std::shared_ptr<std::string> piece)
    : type(node_type), text(std::move(piece)) {}

// ---- Attribute ----

XmlStanza::Attribute::Attribute(const std::string& name,
                                const std::string& value,
                                const std::string& xmlns)
    : Attribute(std::string(name), std::string(value), std::string(xmlns)) {}

// The name is stored last, after xmlns and value have passed, so a non-empty name proves that all
// three were accepted. AddAttribute and ReplaceAttribute rely on this to notice a refusal, so the
// order of the checks must stay.
XmlStanza::Attribute::Attribute(std::string&& name, std::string&& value, std::string&& xmlns) {
  if (!IsValidText(xmlns)) {
    XQT_LOG(1) << "xmlns is invalid!";
    return;
  }
  if (!xmlns.empty())
    MutableRare().xmlns = std::move(xmlns);
  if (!IsValidText(value)) {
    XQT_LOG(1) << "value is invalid!";
    return;
  }
  value_ = std::move(value);
  if (!IsValidText(name)) {
    XQT_LOG(1) << "name is invalid!";
    return;
  }
  name_ = std::move(name);
}

// The Rare block has a single owner, so a copy needs its own; later changes to one attribute then
// leave the other alone.
XmlStanza::Attribute::Attribute(const Attribute& other)
    : name_(other.name_),
      value_(other.value_),
      rare_(other.rare_ ? std::make_unique<Rare>(*other.rare_) : nullptr) {}

XmlStanza::Attribute& XmlStanza::Attribute::operator=(const Attribute& other) {
  if (this == &other)
    return *this;
  name_ = other.name_;
  value_ = other.value_;
  rare_ = other.rare_ ? std::make_unique<Rare>(*other.rare_) : nullptr;
  return *this;
}

XmlStanza::Attribute::~Attribute() = default;

// Creates the block on first need. Readers treat a missing block as empty strings, so plain
// attributes do without the allocation.
XmlStanza::Attribute::Rare& XmlStanza::Attribute::MutableRare() {
  if (!rare_)
    rare_ = std::make_unique<Rare>();
  return *rare_;
}

const std::string& XmlStanza::Attribute::prefix() const {
  return rare_ ? rare_->prefix : EmptyString();
}

void XmlStanza::Attribute::SetValue(const std::string& value) {
  value_ = value;
}
void XmlStanza::Attribute::SetValue(std::string&& value) {
  value_ = std::move(value);
}
void XmlStanza::Attribute::SetXmlns(const std::string& xmlns) {
  // An empty value needs no block, but if one exists it must still be written to, or the old xmlns
  // would survive. SetPrefix follows the same rule.
  if (rare_ || !xmlns.empty())
    MutableRare().xmlns = xmlns;
}
void XmlStanza::Attribute::SetXmlns(std::string&& xmlns) {
  if (rare_ || !xmlns.empty())
    MutableRare().xmlns = std::move(xmlns);
}
void XmlStanza::Attribute::SetPrefix(const std::string& prefix) {
  if (rare_ || !prefix.empty())
    MutableRare().prefix = prefix;
}
void XmlStanza::Attribute::SetPrefix(std::string&& prefix) {
  if (rare_ || !prefix.empty())
    MutableRare().prefix = std::move(prefix);
}

// The prefix takes no part, and a missing Rare block equals an empty xmlns. AddAttribute finds
// duplicates with this, so two attributes with the same name but different values both count as
// distinct.
bool XmlStanza::Attribute::operator==(const Attribute& other) const {
  const std::string& xmlns = rare_ ? rare_->xmlns : EmptyString();
  const std::string& other_xmlns = other.rare_ ? other.rare_->xmlns : EmptyString();
  return name_ == other.name_ && value_ == other.value_ && xmlns == other_xmlns;
}

std::string XmlStanza::Attribute::ToXml() const {
  std::string out;
  AppendXml(out);
  return out;
}

void XmlStanza::Attribute::AppendXml(std::string& out) const {
  // A nameless attribute is one whose constructor refused its input, or that was given no name;
  // printing it would break the tag.
  if (name_.empty())
    return;
  out += ' ';
  if (rare_ && !rare_->prefix.empty()) {
    out += rare_->prefix;
    out += ':';
  }
  out += name_;
  out += "='";
  // The value stands in single quotes, and the escaping replaces those too, so a quote inside it
  // cannot end the attribute early.
  AppendXmlEscaped(out, value_);
  out += '\'';
}

// ---- XmlStanza: construction ----

XmlStanza::XmlStanza(const std::string& name, const std::string& text, StanzaFactory factory)
    : stanza_factory_(factory ? std::move(factory) : StanzaFactory(&MakeDefaultStanza)) {
  // A refused name leaves the element nameless but usable; ToXml then prints nothing for it. Text
  // is still added below, and an empty text adds no node.
  if (IsValidText(name))
    name_ = name;
  else
    XQT_LOG(1) << "name is invalid!";
  AddCData(text);
}

XmlStanza::XmlStanza(const std::string& name,
                     const std::string& attr_name,
                     const std::string& attr_value,
                     StanzaFactory factory)
    : stanza_factory_(factory ? std::move(factory) : StanzaFactory(&MakeDefaultStanza)) {
  if (IsValidText(name))
    name_ = name;
  else
    XQT_LOG(1) << "name is invalid!";
  if (!attr_name.empty() && !attr_value.empty())
    AddAttribute(attr_name, attr_value);
}

// The node and attribute lists are copied as lists of shared pointers, so both elements refer to
// the same children and attributes, and a change made inside a child shows through both. Only the
// Extras block is duplicated. The base is started afresh because the copy has its own owners, not
// those of `other`.
XmlStanza::XmlStanza(const XmlStanza& other)
    : base::support_weak_shared_from_this<XmlStanza>(),
      name_(other.name_),
      nodes_(other.nodes_),
      attributes_(other.attributes_),
      extras_(other.extras_ ? internal::MakeCached<Extras>(*other.extras_) : nullptr),
      parent_(other.parent_),
      stanza_factory_(other.stanza_factory_) {}

XmlStanza& XmlStanza::operator=(const XmlStanza& other) {
  if (this == &other)
    return *this;
  name_ = other.name_;
  nodes_ = other.nodes_;
  attributes_ = other.attributes_;
  extras_ = other.extras_ ? internal::MakeCached<Extras>(*other.extras_) : nullptr;
  parent_ = other.parent_;
  stanza_factory_ = other.stanza_factory_;
  return *this;
}

XmlStanza::~XmlStanza() {
  if (nodes_.empty())
    return;
  // Children whose last owner is this tree are taken apart here one by one,
  // so a deep chain does not unwind as a chain of nested destructors.
  std::vector<std::shared_ptr<XmlStanza>> pending;
  ReleaseChildrenInto(pending);
  while (!pending.empty()) {
    std::shared_ptr<XmlStanza> next = std::move(pending.back());
    pending.pop_back();
    // A count of one means `next` is the last owner, so its children are moved out before it dies
    // at the end of this pass and its own destructor finds no nodes. For a chain a > b > c,
    // destroying a queues b, then b queues c, and no destructor nests deeper. An element held
    // elsewhere is left whole.
    if (next && next.use_count() == 1)
      next->ReleaseChildrenInto(pending);
  }
}

void XmlStanza::ReleaseChildrenInto(std::vector<std::shared_ptr<XmlStanza>>& out) {
  // Every child goes to `out` before the lists let go of it, so that one
  // held only by this element is then held only by `out`. An entry someone
  // else still holds keeps its element.
  for (auto& node : nodes_) {
    // Copies of an element share Node objects. Moving the pointer out of a shared node would take
    // the child away from the other copy, so it is moved only when this list is the sole holder.
    if (node && node->type == kElementNode && node->element)
      out.push_back(node.use_count() == 1 ? std::move(node->element) : node->element);
  }
  nodes_.clear();
  // The cached list holds a second count on each child. Left filled, it would keep use_count above
  // one and the destructor loop would skip those children.
  if (extras_)
    extras_->children.clear();
}

// Const because children() fills its cache from a const element.
XmlStanza::Extras& XmlStanza::MutableExtras() const {
  if (!extras_)
    extras_ = internal::MakeCached<Extras>();
  return *extras_;
}

const std::string& XmlStanza::Prefix() const {
  return extras_ ? extras_->prefix : EmptyString();
}

std::shared_ptr<XmlStanza> XmlStanza::MakeDefaultStanza(const std::string& name,
                                                        const std::string& text) {
  return internal::MakeCached<XmlStanza>(name, text);
}

// ---- Name, prefix, factory ----

bool XmlStanza::SetName(const std::string& name) {
  // An empty name passes this check. A refused one leaves the current name in place.
  if (!IsValidText(name))
    return false;
  name_ = name;
  return true;
}

bool XmlStanza::SetPrefix(const std::string& prefix) {
  if (!IsValidText(prefix))
    return false;
  if (extras_ || !prefix.empty())
    MutableExtras().prefix = prefix;
  return true;
}

void XmlStanza::SetStanzaFactory(StanzaFactory factory) {
  // Affects children created from now on; existing ones keep the factory they were given.
  stanza_factory_ = std::move(factory);
}

// ---- Namespaces ----

bool XmlStanza::SetXmlns(const std::string& xmlns, const std::string& prefix) {
  // Both strings are checked before anything is stored, so a refusal changes nothing.
  if (!IsValidText(xmlns) || !IsValidText(prefix))
    return false;
  if (!prefix.empty()) {
    // The mapping is recorded for Xmlns look-ups, and the declaration is added separately as an
    // ordinary attribute for printing. Prefix "a" with "urn:x" prints as xmlns:a='urn:x'. The
    // result tells whether an attribute was added: it is false for an empty xmlns or an identical
    // declaration already present, although the mapping has been updated.
    MutableExtras().namespaces[prefix] = xmlns;
    if (xmlns.empty())
      return false;
    return AddAttribute(
        internal::MakeCached<Attribute>("xmlns:" + prefix, std::string(xmlns), std::string()));
  }
  if (extras_ || !xmlns.empty())
    MutableExtras().xmlns = xmlns;
  if (xmlns.empty())
    return false;
  return AddAttribute(
      internal::MakeCached<Attribute>(std::string("xmlns"), std::string(xmlns), std::string()));
}

const std::string& XmlStanza::Xmlns(const std::string& prefix) const {
  // The default namespace is looked up on this element alone; only a named prefix is searched for
  // through the ancestors.
  if (prefix.empty()) {
    const Attribute* first_xmlns = nullptr;
    bool has_empty_xmlns = false;
    for (const auto& attribute : attributes_) {
      if (attribute->name() != "xmlns")
        continue;
      if (!first_xmlns)
        first_xmlns = attribute.get();
      if (attribute->value().empty())
        has_empty_xmlns = true;
    }
    if (has_empty_xmlns)
      return first_xmlns->value();
    return extras_ ? extras_->xmlns : EmptyString();
  }
  // Walked as a loop: trees may be deeper than the stack would allow.
  const XmlStanza* element = this;
  // Keeps the ancestor being read alive during the step, since the parent link is weak. It lets go
  // on return, so a caller using the returned reference must keep the ancestor that owns the
  // string alive.
  std::shared_ptr<XmlStanza> hold;
  while (element) {
    if (const Extras* extras = element->extras_.get()) {
      auto found = extras->namespaces.find(prefix);
      if (found != extras->namespaces.end())
        return found->second;
    }
    hold = element->parent_.lock();
    element = hold.get();
  }
  return EmptyString();
}

const std::string& XmlStanza::Xmlns() const {
  return Xmlns(Prefix());
}

// ---- Attributes ----

bool XmlStanza::AddAttribute(const std::string& name, const std::string& value) {
  // An empty value is refused here, whereas the overload taking a ready attribute accepts one;
  // SetXmlns and ReplaceAttribute use that overload.
  if (name.empty() || value.empty())
    return false;
  auto attribute = internal::MakeCached<Attribute>(name, value, std::string());
  // An invalid name or value leaves the name empty: such an attribute would
  // never be printed, so adding it is no success.
  if (!*attribute)
    return false;
  return AddAttribute(std::move(attribute));
}

bool XmlStanza::AddAttribute(std::shared_ptr<Attribute> attribute) {
  if (!attribute)
    return false;
  // Only an exact duplicate is refused. Attributes sharing a name may stand side by side, and
  // FindAttribute and RemoveAttribute then act on the first.
  for (const auto& present : attributes_) {
    if (*present == *attribute)
      return false;
  }
  attributes_.push_back(std::move(attribute));
  return true;
}

bool XmlStanza::RemoveAttribute(const std::string& name) {
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
    if ((*it)->name() == name) {
      attributes_.erase(it);
      return true;
    }
  }
  return false;
}

bool XmlStanza::ReplaceAttribute(const std::string& name, const std::string& value) {
  auto attribute = internal::MakeCached<Attribute>(name, value, std::string());
  // An empty name here means the name or the value was refused; removing
  // some other nameless attribute and reporting success would be wrong.
  if (!*attribute)
    return false;
  // Removal waits until the new attribute is known to be good, so a refused value leaves the old
  // one in place. The replacement goes to the end of the list, which changes its position in the
  // printed tag.
  RemoveAttribute(attribute->name());
  return AddAttribute(std::move(attribute));
}

// A missing attribute and one with an empty value give the same answer; HasAttribute with an empty
// value tells them apart.
const std::string& XmlStanza::FindAttribute(const std::string& name) const {
  for (const auto& attribute : attributes_) {
    if (attribute->name() == name)
      return attribute->value();
  }
  return EmptyString();
}

bool XmlStanza::HasAttribute(const std::string& name, const std::string& value) const {
  for (const auto& attribute : attributes_) {
    if (attribute->name() == name && attribute->value() == value)
      return true;
  }
  return false;
}

// ---- Text ----

bool XmlStanza::AddCData(const std::string& text) {
  if (text.empty() || !IsValidText(text))
    return false;
  AppendText(internal::MakeCached<std::string>(text));
  return true;
}

bool XmlStanza::AddCData(std::string&& text) {
  if (text.empty() || !IsValidText(text))
    return false;
  AppendText(internal::MakeCached<std::string>(std::move(text)));
  return true;
}

void XmlStanza::AppendText(std::shared_ptr<std::string> piece) {
  // Each call makes a node of its own; neighbouring pieces are not merged, and CData joins them
  // when read.
  nodes_.push_back(internal::MakeCached<Node>(kTextNode, std::move(piece)));
}

bool XmlStanza::SetCData(const std::string& text) {
  if (text.empty() || !IsValidText(text))
    return false;
  return SetCData(std::string(text));
}

bool XmlStanza::SetCData(std::string&& text) {
  if (text.empty() || !IsValidText(text))
    return false;
  // Reached only after the new text has passed, so a refusal keeps the old text. Child elements
  // stay in order and the new text follows them: setting "x" on a<b/>c leaves <b/>x. The cached
  // child list stays right because no element node is removed.
  nodes_.remove_if([](const std::shared_ptr<Node>& node) { return node->type == kTextNode; });
  return AddCData(std::move(text));
}

// Joins this element's own pieces and skips text inside children: <a>x<b>y</b>z</a> gives "xz".
std::string XmlStanza::CData() const {
  std::string out;
  for (const auto& node : nodes_) {
    if (node && node->type == kTextNode && node->text)
      out += *node->text;
  }
  return out;
}

// ---- Children ----

const std::list<std::shared_ptr<XmlStanza>>& XmlStanza::children() const {
  // The first call writes to the element although the method is const, so it counts as a change
  // where threads share the tree. Afterwards AddChild keeps the list in step with the nodes.
  Extras& extras = MutableExtras();
  if (!extras.children_listed) {
    for (const auto& node : nodes_) {
      if (node && node->type == kElementNode && node->element)
        extras.children.push_back(node->element);
    }
    extras.children_listed = true;
  }
  return extras.children;
}

bool XmlStanza::Contains(const XmlStanza* element) const {
  if (nodes_.empty())
    return false;
  std::vector<const XmlStanza*> pending{this};
  // An element can be reachable by several paths, since children are shared; remembering those met
  // keeps each from being searched twice.
  std::unordered_set<const XmlStanza*> seen{this};
  while (!pending.empty()) {
    const XmlStanza* next = pending.back();
    pending.pop_back();
    for (const auto& node : next->nodes_) {
      if (!node || node->type != kElementNode || !node->element)
        continue;
      const XmlStanza* child = node->element.get();
      if (child == element)
        return true;
      if (seen.insert(child).second)
        pending.push_back(child);
    }
  }
  return false;
}

bool XmlStanza::AddChild(std::shared_ptr<XmlStanza> child) {
  if (!child) {
    XQT_LOG(1) << "child is invalid!";
    return false;
  }
  // A cycle of shared pointers would never be freed, and ToXml would never finish. Contains looks
  // only at descendants, hence the separate test for the element itself. The cost grows with the
  // child's subtree, so attaching a child before filling it is cheapest.
  if (child.get() == this || child->Contains(this)) {
    XQT_LOG(1) << "child contains its parent, refused!";
    return false;
  }
  // The standard weak_from_this: an empty link when this element is not
  // owned by a shared pointer.
  child->parent_ = std::enable_shared_from_this<XmlStanza>::weak_from_this();
  // Must come before the move below, which empties `child`. If the list has not been built yet,
  // children() will pick the child up from the nodes.
  if (extras_ && extras_->children_listed)
    extras_->children.push_back(child);
  nodes_.push_back(internal::MakeCached<Node>(kElementNode, std::move(child)));
  return true;
}

std::shared_ptr<XmlStanza> XmlStanza::AdoptNewChild(std::shared_ptr<XmlStanza> child) {
  if (!child) {
    XQT_LOG(1) << "stanza factory gave no element!";
    return nullptr;
  }
  // Passes the factory down, so that elements later created under this child come from the same
  // one, whatever the factory itself set.
  child->SetStanzaFactory(stanza_factory_);
  if (!AddChild(child))
    return nullptr;
  return child;
}

std::shared_ptr<XmlStanza> XmlStanza::AddNewChild(const std::string& name,
                                                  const std::string& text) {
  return AdoptNewChild(stanza_factory_(name, text));
}

std::shared_ptr<XmlStanza> XmlStanza::AddNewChild(const std::string& name,
                                                  const std::string& attr_name,
                                                  const std::string& attr_value) {
  std::shared_ptr<XmlStanza> child = stanza_factory_(name, std::string());
  // The attribute is optional: the child is still added and returned when it is left out or
  // refused.
  if (child && !attr_name.empty() && !attr_value.empty())
    child->AddAttribute(attr_name, attr_value);
  return AdoptNewChild(std::move(child));
}

std::shared_ptr<XmlStanza> XmlStanza::AddNewChildWithXmlns(const std::string& name,
                                                           const std::string& xmlns) {
  std::shared_ptr<XmlStanza> child = AdoptNewChild(stanza_factory_(name, std::string()));
  if (child)
    child->SetXmlns(xmlns, std::string());
  return child;
}

// Searches direct children in document order and compares the name without its prefix.
std::shared_ptr<XmlStanza> XmlStanza::FindChild(const std::string& name) const {
  for (const auto& node : nodes_) {
    if (node && node->type == kElementNode && node->element && node->element->name_ == name)
      return node->element;
  }
  return nullptr;
}

std::shared_ptr<XmlStanza> XmlStanza::FindChild(const std::string& name,
                                                const std::string& attr_name,
                                                const std::string& attr_value) const {
  for (const auto& node : nodes_) {
    if (node && node->type == kElementNode && node->element && node->element->name_ == name &&
        node->element->HasAttribute(attr_name, attr_value))
      return node->element;
  }
  return nullptr;
}

bool XmlStanza::HasChild(const std::string& name,
                         const std::string& attr_name,
                         const std::string& attr_value) const {
  // Only an empty attribute name drops the attribute condition; with a name given, an empty value
  // must match an attribute whose value is empty.
  if (attr_name.empty())
    return FindChild(name) != nullptr;
  return FindChild(name, attr_name, attr_value) != nullptr;
}

bool XmlStanza::HasChildWithCData(const std::string& name, const std::string& cdata) const {
  // Tries every child of that name, not just the first as FindChildCData does, and an empty
  // `cdata` accepts whatever text the child has.
  for (const auto& node : nodes_) {
    if (node && node->type == kElementNode && node->element && node->element->name_ == name &&
        (cdata.empty() || node->element->CData() == cdata))
      return true;
  }
  return false;
}

std::string XmlStanza::FindChildCData(const std::string& name) const {
  std::shared_ptr<XmlStanza> child = FindChild(name);
  return child ? child->CData() : std::string();
}

// ---- Printing ----

void XmlStanza::AppendOpenTag(std::string& out) const {
  // The tag is left unclosed, because ToXml chooses between "/>" and ">" once it knows whether
  // there are nodes.
  out += '<';
  const std::string& prefix = Prefix();
  if (!prefix.empty()) {
    out += prefix;
    out += ':';
  }
  out += name_;
  for (const auto& attribute : attributes_)
    attribute->AppendXml(out);
}

void XmlStanza::AppendCloseTag(std::string& out) const {
  out += "</";
  const std::string& prefix = Prefix();
  if (!prefix.empty()) {
    out += prefix;
    out += ':';
  }
  out += name_;
  out += '>';
}

std::string XmlStanza::ToXml() const {
  std::string out;
  if (name_.empty())
    return out;
  // An explicit stack of open elements: trees may be deeper than the call
  // stack would allow.
  using NodeIterator = std::list<std::shared_ptr<Node>>::const_iterator;
  // An element whose start tag is out but whose end tag is not; `next` is the node to print when
  // the loop returns to it.
  struct Open {
    const XmlStanza* element;
    NodeIterator next;
  };
  std::vector<Open> open;
  auto start = [&out, &open](const XmlStanza* element) {
    element->AppendOpenTag(out);
    // An element without nodes is finished at once and never goes on the stack. One that is pushed
    // gets its end tag when its iterator reaches the end.
    if (element->nodes_.empty()) {
      out += "/>";
      return;
    }
    out += '>';
    open.push_back({element, element->nodes_.begin()});
  };
  start(this);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.element->nodes_.end()) {
      top.element->AppendCloseTag(out);
      open.pop_back();
      continue;
    }
    const Node* node = top.next->get();
    // Advance before calling start: it may push onto `open` and move the stack's storage, after
    // which `top` no longer refers to a live entry.
    ++top.next;
    if (!node)
      continue;
    if (node->type == kElementNode) {
      // A nameless child is left out together with everything below it, as it has no tag to print.
      if (node->element && !node->element->name_.empty())
        start(node->element.get());
    } else if (node->type == kTextNode && node->text) {
      AppendXmlEscaped(out, *node->text);
    }
  }
  return out;
}

}  // namespace base::xml
