/*
 * Tests splitting an XMPP address of the form node@server/resource, and joining it again. Parsing
 * keeps the given text as the full form, while a setter rebuilds that form from the parts and
 * drops the separators of empty ones.
 */
#include "xqt/xmpp/jabber_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::xmpp::JabberId;

struct ParseCase {
  const char* text;
  const char* node;
  const char* server;
  const char* resource;
};

TEST(JabberIdTest, ParsesPartsAndKeepsTextAsFull) {
  const ParseCase cases[] = {
      {"alice@example.org/phone", "alice", "example.org", "phone"},
      {"example.org", "", "example.org", ""},
      {"alice@example.org/a/b", "alice", "example.org", "a/b"},
      // An "@" after the first "/" belongs to the resource.
      {"example.org/x@y", "", "example.org", "x@y"},
      {"alice@example.org/", "alice", "example.org", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JabberId jid(c.text);
    EXPECT_EQ(jid.Name(), c.node);
    EXPECT_EQ(jid.Server(), c.server);
    EXPECT_EQ(jid.Resource(), c.resource);
    EXPECT_EQ(jid.Full(), c.text);
  }
}

TEST(JabberIdTest, SettersRebuildFull) {
  JabberId trailing("alice@example.org/");
  // The resource was already empty, but setting it still rebuilds the text, which loses the
  // trailing slash kept by parsing.
  trailing.SetResource("");
  EXPECT_EQ(trailing.Full(), "alice@example.org");

  JabberId jid("alice@example.org/phone");
  jid.SetName("");
  EXPECT_EQ(jid.Full(), "example.org/phone");
  jid.SetName("bob");
  jid.SetServer("other.net");
  EXPECT_EQ(jid.Full(), "bob@other.net/phone");

  JabberId parts("carol", "example.org", "");
  EXPECT_EQ(parts.Full(), "carol@example.org");
}

TEST(JabberIdTest, CopiesAreIndependent) {
  JabberId a("alice@example.org/phone");
  JabberId b(a);
  b.SetResource("desk");
  EXPECT_EQ(a.Full(), "alice@example.org/phone");
  EXPECT_EQ(b.Full(), "alice@example.org/desk");
  JabberId& self = a;
  // Self-assignment through a reference; the parts and the full text must survive it.
  a = self;
  EXPECT_EQ(a.Full(), "alice@example.org/phone");
  a = b;
  EXPECT_EQ(a.Resource(), "desk");
}

}  // namespace
