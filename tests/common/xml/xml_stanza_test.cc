// XML element trees: the printed form, attributes, namespaces, text, parent
// links, the stanza factory, and trees deeper than the call stack.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "xqt/xml/xml_stanza.h"

namespace {

using base::xml::StanzaFactory;
using base::xml::XmlStanza;

// Ownership by a shared pointer matters here: an element built on the stack can take children, but
// they get no parent link, so parent and namespace lookups need elements made this way.
std::shared_ptr<XmlStanza> Make(const std::string& name, const std::string& text = "") {
  return std::make_shared<XmlStanza>(name, text);
}

// The function appends and never clears its target, which is why "pre:" survives in front. An
// ampersand is replaced once per occurrence, so the trailing pair gives two entities, while the
// two bytes of the accented letter pass through as they are.
TEST(XmlEscapeTest, FiveEntitiesReplacedOtherBytesCopied) {
  std::string out = "pre:";
  base::xml::AppendXmlEscaped(out, "a&b<c>d'e\"f\xC3\xA9&&");
  EXPECT_EQ(out, "pre:a&amp;b&lt;c&gt;d&apos;e&quot;f\xC3\xA9&amp;&amp;");
  std::string empty;
  base::xml::AppendXmlEscaped(empty, "");
  EXPECT_EQ(empty, "");
}

// Control bytes below 0x20 fail except tab, line feed and carriage return. The high bytes refused
// here, 0xC0, 0xC1, 0xF5 and 0xFF, cannot occur in UTF-8, while 0xF4 can and passes.
TEST(XmlEscapeTest, ValidityRuleByteByByte) {
  struct Case {
    // A std::string rather than a char pointer, so the case built with length 3 keeps its embedded
    // zero byte; read as a C string it would end after "a" and wrongly count as valid text.
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain text", true},
      {"\t\n\r", true},
      {"\xC3\xA9", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xBF", true},  // a lone continuation byte passes: sequences are not examined
      {std::string("a\0b", 3), false},
      {"\x01", false},
      {"\x0B", false},
      {"\x0C", false},
      {"\x1F", false},
      {"\xC0\x80", false},
      {"\xC1", false},
      {"\xF5", false},
      {"\xFF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::xml::IsValidXmlChars(c.text), c.valid)
        << "case " << ::testing::PrintToString(c.text);
}

// Text pieces and child elements share one ordered list, so "t&u", added first, prints before
// <b/>. An element with nothing in that list takes the short self-closing form.
TEST(XmlStanzaTest, PrintedForm) {
  auto a = Make("a");
  a->AddAttribute("x", "1");
  a->AddCData("t&u");
  a->AddNewChild("b", "");
  EXPECT_EQ(a->ToXml(), "<a x='1'>t&amp;u<b/></a>");

  auto n = Make("n");
  n->AddAttribute("a", "1");
  EXPECT_EQ(n->ToXml(), "<n a='1'/>");
  // The form is chosen at each print, so adding one child turns the self-closing tag into an open
  // and close pair.
  n->AddNewChild("c", "");
  EXPECT_EQ(n->ToXml(), "<n a='1'><c/></n>");

  auto quoting = Make("q", "1 < 2 \xC3\xA9");
  // Values are printed between single quotes, so an apostrophe left unescaped would end the value
  // early. Escaping happens in printing, and the stored value stays as given.
  quoting->AddAttribute("v", "it's \"x\" & <y>");
  EXPECT_EQ(quoting->ToXml(),
            "<q v='it&apos;s &quot;x&quot; &amp; &lt;y&gt;'>1 &lt; 2 \xC3\xA9</q>");

  auto prefixed = Make("e");
  prefixed->SetPrefix("p");
  // The third argument is the attribute's namespace. Printing uses only the prefix, so
  // "urn:ignored" appears nowhere in the output.
  auto attribute = std::make_shared<XmlStanza::Attribute>("k", "v", "urn:ignored");
  attribute->SetPrefix("p");
  prefixed->AddAttribute(attribute);
  prefixed->AddCData("x");
  EXPECT_EQ(prefixed->ToXml(), "<p:e p:k='v'>x</p:e>");
  // The leading space is part of the attribute's own text, which lets it follow an element name or
  // another attribute directly.
  EXPECT_EQ(attribute->ToXml(), " p:k='v'");
}

TEST(XmlStanzaTest, EmptyNamePrintsNothingWithWholeSubtree) {
  auto root = Make("r");
  auto nameless = root->AddNewChild("", "text");
  nameless->AddAttribute("a", "1");
  nameless->AddNewChild("inner", "x");
  EXPECT_EQ(nameless->ToXml(), "");
  // The long form appears because the list of entries is not empty, even though nothing was
  // printed between the tags.
  EXPECT_EQ(root->ToXml(), "<r></r>");  // the entry exists but prints nothing
}

TEST(XmlStanzaTest, InvalidNamesAreRefused) {
  xqt::testing::LogCapture log;
  // A constructor has no result to return, so a refused name shows up as an empty name plus one
  // log line.
  XmlStanza bad("a\x01");
  EXPECT_EQ(bad.Name(), "");
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "name is invalid!").size(), 1u);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "name is invalid!")[0].substr(0, 2), "1 ");

  XmlStanza good("g");
  // Unlike the constructor, a refused SetName keeps the former name. An empty name is not refused:
  // it is accepted and makes the element nameless.
  EXPECT_FALSE(good.SetName("b\x02"));
  EXPECT_EQ(good.Name(), "g");
  EXPECT_TRUE(good.SetName(""));
  EXPECT_EQ(good.Name(), "");
  EXPECT_FALSE(good.SetPrefix("\xFF"));
  EXPECT_TRUE(good.SetPrefix("p"));
  EXPECT_EQ(good.Prefix(), "p");
}

TEST(XmlStanzaTest, AttributesAddFindRemoveReplace) {
  auto e = Make("e");
  EXPECT_TRUE(e->AddAttribute("a", "1"));
  EXPECT_FALSE(e->AddAttribute("a", "1"));  // equal one present
  // Only an equal attribute is a duplicate. The same name with another value is added beside the
  // first, so name lookups have to choose: FindAttribute gives the first match, while HasAttribute
  // looks through them all for the pair.
  EXPECT_TRUE(e->AddAttribute("a", "2"));
  EXPECT_FALSE(e->AddAttribute("", "1"));
  EXPECT_FALSE(e->AddAttribute("b", ""));
  EXPECT_FALSE(e->AddAttribute(std::shared_ptr<XmlStanza::Attribute>()));
  EXPECT_EQ(e->ToXml(), "<e a='1' a='2'/>");
  EXPECT_EQ(e->FindAttribute("a"), "1");
  EXPECT_EQ(e->FindAttribute("missing"), "");
  EXPECT_TRUE(e->HasAttribute("a", "2"));
  EXPECT_FALSE(e->HasAttribute("a", "3"));

  EXPECT_TRUE(e->ReplaceAttribute("a", "3"));  // the first a goes, the new one is appended
  EXPECT_EQ(e->ToXml(), "<e a='2' a='3'/>");
  // With no attribute of that name to take out, a replace is a plain add.
  EXPECT_TRUE(e->ReplaceAttribute("new", "v"));
  // One call removes one match. The list is a='2' a='3' new='v' at this point, so a='2' goes and
  // a='3' stays.
  EXPECT_TRUE(e->RemoveAttribute("a"));
  EXPECT_FALSE(e->RemoveAttribute("missing"));
  EXPECT_EQ(e->ToXml(), "<e a='3' new='v'/>");

  // Equality ignores the prefix but not the xmlns.
  auto first = std::make_shared<XmlStanza::Attribute>("k", "v", "urn:1");
  auto same_but_prefix = std::make_shared<XmlStanza::Attribute>("k", "v", "urn:1");
  same_but_prefix->SetPrefix("p");
  auto other_ns = std::make_shared<XmlStanza::Attribute>("k", "v", "urn:2");
  EXPECT_TRUE(*first == *same_but_prefix);
  EXPECT_TRUE(*first != *other_ns);
  EXPECT_TRUE(e->AddAttribute(first));
  EXPECT_FALSE(e->AddAttribute(same_but_prefix));
  EXPECT_TRUE(e->AddAttribute(other_ns));
}

TEST(XmlStanzaTest, InvalidAttributeTextsLeaveTheNameEmpty) {
  xqt::testing::LogCapture log;
  // Each row breaks one field. A bad name still keeps the value and xmlns, a bad value keeps only
  // the xmlns, and a bad xmlns keeps neither. The name ends up empty in all three, and that is
  // what makes the object test false.
  struct Case {
    std::string name, value, xmlns;
    std::string stored_value, stored_xmlns;
    const char* message;
  } cases[] = {
      {std::string("n\0", 2), "v", "ns", "v", "ns", "name is invalid!"},
      {"n", "v\x01", "ns", "", "ns", "value is invalid!"},
      {"n", "v", "ns\x02", "", "", "xmlns is invalid!"},
  };
  for (const auto& c : cases) {
    // Clearing per row keeps an earlier row's messages out of the count of one below.
    log.Clear();
    XmlStanza::Attribute attribute(c.name, c.value, c.xmlns);
    EXPECT_EQ(attribute.name(), "");
    EXPECT_FALSE(static_cast<bool>(attribute));
    EXPECT_EQ(attribute.value(), c.stored_value);
    EXPECT_EQ(attribute.xmlns(), c.stored_xmlns);
    EXPECT_EQ(attribute.ToXml(), "");
    EXPECT_EQ(xqt::testing::LogLinesContaining(log, c.message).size(), 1u) << c.message;
  }

  // A nameless attribute object may be added but prints nothing.
  auto e = Make("e");
  EXPECT_TRUE(
      e->AddAttribute(std::make_shared<XmlStanza::Attribute>(std::string("\0", 1), "v", "")));
  EXPECT_EQ(e->ToXml(), "<e/>");
  // The text forms report the refusal instead of adding a nameless one.
  EXPECT_FALSE(e->AddAttribute("bad\x01", "v"));
  EXPECT_FALSE(e->AddAttribute("good", "bad\x01"));
  // The one entry is the nameless object added above; both refused text forms left the list alone.
  EXPECT_EQ(e->attributes().size(), 1u);
}

TEST(XmlStanzaTest, ReplaceAttributeWithInvalidNameFailsAndKeepsAttributes) {
  auto e = Make("e");
  // This nameless attribute is bait. An invalid name is stored as empty, so a replace that
  // searched by the stored name before checking it would match this entry and delete it.
  e->AddAttribute(std::make_shared<XmlStanza::Attribute>("", "keep", ""));
  ASSERT_TRUE(e->AddAttribute("a", "1"));
  EXPECT_FALSE(e->ReplaceAttribute("a\x01", "2"));
  // The new value has to be checked before the old attribute is removed, or a refused replace
  // would lose a='1'.
  EXPECT_FALSE(e->ReplaceAttribute("a", "2\x01"));
  EXPECT_FALSE(e->ReplaceAttribute("", "2"));
  ASSERT_EQ(e->attributes().size(), 2u);
  EXPECT_EQ(e->attributes().front()->value(), "keep");
  EXPECT_EQ(e->FindAttribute("a"), "1");
}

TEST(XmlStanzaTest, DefaultNamespace) {
  auto e = Make("e");
  // The declaration is stored as an ordinary attribute named xmlns, so the rules of AddAttribute
  // apply: an equal pair is refused, and a different value is appended. The lookup follows the
  // latest call instead and gives urn:y.
  EXPECT_TRUE(e->SetXmlns("urn:x", ""));
  EXPECT_EQ(e->ToXml(), "<e xmlns='urn:x'/>");
  EXPECT_EQ(e->Xmlns(), "urn:x");
  EXPECT_FALSE(e->SetXmlns("urn:x", ""));  // duplicate declaration
  EXPECT_TRUE(e->SetXmlns("urn:y", ""));   // the earlier one is not removed
  EXPECT_EQ(e->ToXml(), "<e xmlns='urn:x' xmlns='urn:y'/>");
  EXPECT_EQ(e->Xmlns(""), "urn:y");

  auto empty = Make("e");
  // The declaration would be an attribute with an empty value, which AddAttribute refuses.
  EXPECT_FALSE(empty->SetXmlns("", ""));
  EXPECT_EQ(empty->Xmlns(), "");
  EXPECT_FALSE(empty->SetXmlns("urn:\x01", ""));
  EXPECT_EQ(empty->ToXml(), "<e/>");
}

TEST(XmlStanzaTest, PrefixedNamespaceResolvesThroughLivingAncestors) {
  auto root = Make("root");
  EXPECT_TRUE(root->SetXmlns("urn:p", "p"));
  EXPECT_EQ(root->ToXml(), "<root xmlns:p='urn:p'/>");
  auto child = root->AddNewChild("c", "");
  auto grandchild = child->AddNewChild("g", "");
  grandchild->SetPrefix("p");
  EXPECT_EQ(root->Xmlns("p"), "urn:p");
  EXPECT_EQ(grandchild->Xmlns("p"), "urn:p");
  // Called without an argument, the lookup uses the element's own prefix, here p, and climbs two
  // parent links to the root's declaration.
  EXPECT_EQ(grandchild->Xmlns(), "urn:p");
  EXPECT_EQ(grandchild->Xmlns("q"), "");

  // The map entry is set even when the declaration attribute is refused.
  EXPECT_FALSE(child->SetXmlns("", "e"));
  EXPECT_EQ(child->Xmlns("e"), "");

  // Parent links do not own. This was the last shared pointer to the root, so it dies, while child
  // and grandchild live on through the pointers held here. The climb for p now ends at child and
  // finds nothing.
  root.reset();
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(grandchild->Xmlns("p"), "");
}

TEST(XmlStanzaTest, TextPieces) {
  auto e = Make("e", "x");
  EXPECT_FALSE(e->AddCData(""));
  EXPECT_FALSE(e->AddCData("bad\x01"));
  e->AddNewChild("c", "inner");
  EXPECT_TRUE(e->AddCData("y"));
  // The element's own pieces are joined in order, "x" and "y", although a child stands between
  // them. The list therefore has three entries: text, child, text.
  EXPECT_EQ(e->CData(), "xy");  // descendants' text not included
  EXPECT_EQ(e->nodes().size(), 3u);

  EXPECT_FALSE(e->SetCData(""));
  EXPECT_FALSE(e->SetCData("bad\x01"));
  EXPECT_EQ(e->CData(), "xy");
  // All old pieces are removed and one new piece is appended at the end, so the text moves behind
  // <c>.
  EXPECT_TRUE(e->SetCData(std::string("new")));
  EXPECT_EQ(e->ToXml(), "<e><c>inner</c>new</e>");
  EXPECT_EQ(e->CData(), "new");
}

TEST(XmlStanzaTest, ChildrenParentLinksAndLookups) {
  auto root = Make("root");
  auto x = root->AddNewChild("x", "hi");
  // With three arguments the last two are an attribute's name and value, not text. An empty value,
  // as on the next element, still adds the child but leaves the attribute out.
  auto with_attr = root->AddNewChild("y", "id", "7");
  auto without_attr = root->AddNewChild("y", "id", "");
  auto ns = root->AddNewChildWithXmlns("z", "urn:z");
  EXPECT_EQ(root->ToXml(), "<root><x>hi</x><y id='7'/><y/><z xmlns='urn:z'/></root>");
  EXPECT_EQ(x->parent(), root);
  EXPECT_EQ(root->parent(), nullptr);
  EXPECT_EQ(root->children().size(), 4u);

  // Two children are named y; the search goes in the order of adding and returns the first.
  EXPECT_EQ(root->FindChild("y"), with_attr);
  EXPECT_EQ(root->FindChild("y", "id", "7"), with_attr);
  EXPECT_EQ(root->FindChild("y", "id", "8"), nullptr);
  EXPECT_EQ(root->FindChild("none"), nullptr);
  EXPECT_TRUE(root->HasChild("z"));
  EXPECT_TRUE(root->HasChild("y", "id", "7"));
  EXPECT_FALSE(root->HasChild("y", "id", "8"));
  EXPECT_TRUE(root->HasChildWithCData("x", "hi"));
  // An empty text asks only whether such a child exists, so x matches although it holds "hi".
  EXPECT_TRUE(root->HasChildWithCData("x", ""));
  EXPECT_FALSE(root->HasChildWithCData("x", "ho"));
  EXPECT_EQ(root->FindChildCData("x"), "hi");
  EXPECT_EQ(root->FindChildCData("none"), "");

  // Adding the same child twice lists it twice; the parent follows the last add.
  auto other = Make("other");
  EXPECT_TRUE(other->AddChild(x));
  EXPECT_TRUE(other->AddChild(x));
  EXPECT_EQ(other->ToXml(), "<other><x>hi</x><x>hi</x></other>");
  EXPECT_EQ(x->parent(), other);

  // A parent not owned by a shared pointer gives no link.
  XmlStanza unowned("u");
  auto orphan = Make("o");
  EXPECT_TRUE(unowned.AddChild(orphan));
  EXPECT_EQ(orphan->parent(), nullptr);
  EXPECT_EQ(unowned.ToXml(), "<u><o/></u>");
}

TEST(XmlStanzaTest, NullChildAndCyclesAreRefused) {
  xqt::testing::LogCapture log;
  auto root = Make("root");
  auto child = root->AddNewChild("c", "");
  auto grandchild = child->AddNewChild("g", "");
  EXPECT_FALSE(root->AddChild(nullptr));
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "child is invalid!").size(), 1u);

  // Each refused add would make an element its own descendant. Printing would then never reach an
  // end, and the shared pointers in the ring would keep each other alive.
  EXPECT_FALSE(root->AddChild(root));
  EXPECT_FALSE(grandchild->AddChild(root));
  EXPECT_FALSE(grandchild->AddChild(child));
  EXPECT_FALSE(grandchild->AddChild(grandchild));
  // A copy shares the children, so adding it below one of them is a cycle too.
  auto copy = std::make_shared<XmlStanza>(*root);
  // The copy is not among grandchild's ancestors, so a check that only climbed parent links would
  // miss this. The loop shows only from the copy downwards: copy, c, g.
  EXPECT_FALSE(grandchild->AddChild(copy));
  EXPECT_EQ(root->ToXml(), "<root><c><g/></c></root>");
  EXPECT_EQ(grandchild->children().size(), 0u);
  // A sibling subtree is fine.
  EXPECT_TRUE(grandchild->AddChild(Make("leaf")));
}

// Derived stanza types come in through the factory and fill whole trees.
class TaggedStanza : public XmlStanza {
 public:
  // The factory goes to the base class, whose AddNewChild functions call it for each new element.
  TaggedStanza(const std::string& name, const std::string& text, StanzaFactory factory)
      : XmlStanza(name, text, std::move(factory)) {}
};

// The function passes itself on as the factory, so an element made here makes its own children as
// TaggedStanza too, at any depth.
std::shared_ptr<XmlStanza> MakeTagged(const std::string& name, const std::string& text) {
  return std::make_shared<TaggedStanza>(name, text, &MakeTagged);
}

TEST(XmlStanzaTest, FactoryMakesEveryNewChild) {
  auto root = MakeTagged("root", "");
  auto child = root->AddNewChild("a", "t");
  auto grandchild = child->AddNewChild("b", "k", "v");
  auto with_ns = grandchild->AddNewChildWithXmlns("c", "urn:c");
  for (const auto& element : {child, grandchild, with_ns})
    EXPECT_NE(dynamic_cast<TaggedStanza*>(element.get()), nullptr);
  EXPECT_EQ(root->ToXml(), "<root><a>t<b k='v'><c xmlns='urn:c'/></b></a></root>");

  // The default factory makes plain elements.
  auto plain = XmlStanza::MakeDefaultStanza("p", "x");
  EXPECT_EQ(plain->ToXml(), "<p>x</p>");
  EXPECT_EQ(dynamic_cast<TaggedStanza*>(plain->AddNewChild("q", "").get()), nullptr);
}

TEST(XmlStanzaTest, NullFromFactoryAddsNothingAndEmptyFactoryThrows) {
  // The lambda holds this counter by reference, so it is declared before root and outlives it.
  int calls = 0;
  auto root =
      std::make_shared<XmlStanza>("root", "", [&calls](const std::string&, const std::string&) {
        ++calls;
        return std::shared_ptr<XmlStanza>();
      });
  EXPECT_EQ(root->AddNewChild("a", ""), nullptr);
  // The forms that set an attribute or a namespace must test the new child for null before
  // touching it.
  EXPECT_EQ(root->AddNewChild("a", "k", "v"), nullptr);
  EXPECT_EQ(root->AddNewChildWithXmlns("a", "urn:a"), nullptr);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(root->children().empty());
  EXPECT_EQ(root->ToXml(), "<root/>");

  // Calling an empty std::function throws std::bad_function_call, and AddNewChild lets it through.
  root->SetStanzaFactory(StanzaFactory());
  EXPECT_THROW(root->AddNewChild("a", ""), std::bad_function_call);
}

TEST(XmlStanzaTest, CopiesShareContentObjectsButNotLists) {
  auto source = Make("s", "text");
  source->AddAttribute("a", "1");
  auto child = source->AddNewChild("c", "");

  auto copy = std::make_shared<XmlStanza>(*source);
  EXPECT_EQ(copy->ToXml(), source->ToXml());
  // The new text replaces an entry in the copy's own list. Changing the shared text object in
  // place would alter the source as well.
  EXPECT_TRUE(copy->SetCData("changed"));
  EXPECT_EQ(source->CData(), "text");
  EXPECT_EQ(copy->CData(), "changed");

  copy->attributes().front()->SetValue("2");  // the attribute object is shared
  EXPECT_EQ(source->FindAttribute("a"), "2");
  child->AddNewChild("shared", "");  // so is the child
  EXPECT_EQ(source->ToXml(), "<s a='2'>text<c><shared/></c></s>");
  EXPECT_EQ(copy->ToXml(), "<s a='2'><c><shared/></c>changed</s>");
  EXPECT_EQ(child->parent(), source);  // shared children keep their first parent

  copy->AddNewChild("only_copy", "");
  EXPECT_EQ(source->children().size(), 1u);

  XmlStanza assigned("x");
  assigned = *source;
  XmlStanza& same = assigned;
  assigned = same;  // self-assignment changes nothing
  EXPECT_EQ(assigned.ToXml(), source->ToXml());
}

TEST(XmlStanzaTest, DeepTreesPrintAndDieWithoutRecursion) {
  // Far deeper than nested calls per level would survive on a thread stack.
  constexpr int kDepth = 100000;
  auto root = Make("d");
  root->SetXmlns("urn:deep", "p");
  std::shared_ptr<XmlStanza> leaf = root;
  for (int i = 0; i < kDepth; ++i)
    leaf = leaf->AddNewChild("d", "");
  leaf->AddCData("end");
  // The declaration sits on the root, so this lookup climbs 100000 parent links and must do so in
  // a loop.
  EXPECT_EQ(leaf->Xmlns("p"), "urn:deep");

  std::string xml = root->ToXml();
  const std::string open = "<d>";
  const std::string close = "</d>";
  std::string expected_head = "<d xmlns:p='urn:deep'><d><d>";
  EXPECT_EQ(xml.compare(0, expected_head.size(), expected_head), 0);
  // The root's longer opening tag is counted by itself: 22 + 300000 + 3 + 400004 = 700029
  // characters.
  EXPECT_EQ(xml.size(), std::string("<d xmlns:p='urn:deep'>").size() + kDepth * open.size() +
                            std::string("end").size() + (kDepth + 1) * close.size());
  EXPECT_NE(xml.find("<d>end</d></d>"), std::string::npos);

  std::weak_ptr<XmlStanza> watch = leaf;
  // Both pointers must go, since leaf alone would keep the last element alive. By default each
  // element's destructor would run inside its parent's, one nested call per level.
  leaf.reset();
  root.reset();
  EXPECT_TRUE(watch.expired());
}

// Tearing a tree down without recursion means taking children out of dying elements. That must
// stop at an element someone else still holds, or kept would lose its own child.
TEST(XmlStanzaTest, SubtreeHeldElsewhereSurvivesItsRoot) {
  auto root = Make("r");
  auto kept = root->AddNewChild("k", "");
  kept->AddNewChild("inside", "v");
  root.reset();
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_EQ(kept->ToXml(), "<k><inside>v</inside></k>");
}

}  // namespace
