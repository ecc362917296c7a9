/*
 * Exercises the stanza as a value and as a node of an XML tree: its attribute accessors, the
 * custom tags that copies carry but the XML does not show, and the factory through which the
 * parser and AddNewChild create stanzas instead of plain elements.
 */
#include "xqt/xmpp/stanza.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xqt/xml/xml_parser.h"

namespace {

using base::xmpp::Stanza;

TEST(StanzaTest, AttributeAccessors) {
  Stanza iq("iq", "type", "get");
  EXPECT_EQ(iq.Type(), "get");
  EXPECT_EQ(iq.To(), "");
  EXPECT_TRUE(iq.SetTo("a@b"));
  EXPECT_TRUE(iq.SetFrom("c@d"));
  EXPECT_TRUE(iq.SetId("x1"));
  EXPECT_TRUE(iq.SetType("set"));
  EXPECT_EQ(iq.Id(), "x1");
  // The type was set first, at construction, yet comes out last after being set again.
  EXPECT_EQ(iq.ToXml(), "<iq to='a@b' from='c@d' id='x1' type='set'/>");
  // Both texts are needed for the constructor's attribute.
  EXPECT_EQ(Stanza("starttls", "xmlns", "").ToXml(), "<starttls/>");
}

TEST(StanzaTest, CustomTagsTravelWithTheObjectNotTheXml) {
  Stanza first("message", "hi");
  EXPECT_EQ(first.CustomTagForName("absent"), "");
  EXPECT_TRUE(first.custom_tags().empty());
  first.SetCustomTag("route", "a");

  // The copy takes its own set of tags, so the changes below must leave the first stanza with its
  // single tag.
  Stanza second(first);
  second.SetCustomTag("extra", "b");
  second.SetCustomTag("route", "c");
  EXPECT_EQ(first.custom_tags().size(), 1u);
  EXPECT_EQ(first.CustomTagForName("route"), "a");
  EXPECT_EQ(second.CustomTagForName("route"), "c");
  EXPECT_EQ(first.ToXml(), "<message>hi</message>");
  EXPECT_EQ(second.ToXml(), "<message>hi</message>");

  Stanza third;
  third = second;
  EXPECT_EQ(third.CustomTagForName("extra"), "b");
}

TEST(StanzaTest, FactoryMakesStanzasForTheParser) {
  auto made = Stanza::MakeXmppStanza("iq", "");
  ASSERT_NE(std::dynamic_pointer_cast<Stanza>(made), nullptr);
  EXPECT_EQ(made->Name(), "iq");
  EXPECT_EQ(made->CData(), "");
  // This works only if a shared pointer owns the object from its creation.
  EXPECT_EQ(made->shared_from_this(), made);

  auto parsed =
      base::xml::ParseXmlContent("<r><iq id='1'><ping/></iq></r>", 1, &Stanza::MakeXmppStanza);
  // The parser hands back the iq, not the r around it.
  auto iq = std::dynamic_pointer_cast<Stanza>(parsed);
  ASSERT_NE(iq, nullptr);
  EXPECT_EQ(iq->Id(), "1");
  EXPECT_NE(std::dynamic_pointer_cast<Stanza>(iq->FindChild("ping")), nullptr);
  // Children added through the factory are stanzas as well.
  Stanza built("iq", "");
  EXPECT_NE(std::dynamic_pointer_cast<Stanza>(built.AddNewChild("query", "")), nullptr);
}

}  // namespace
