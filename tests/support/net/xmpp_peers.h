// Real XMPP servers from Debian packages as test peers, on loopback.
#ifndef XQT_TESTS_SUPPORT_NET_XMPP_PEERS_H_
#define XQT_TESTS_SUPPORT_NET_XMPP_PEERS_H_

#include <string>
#include <vector>

#include "tests/support/net/test_ca.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace xqt::testing {

// prosody in the foreground with a generated configuration in a temporary
// directory: one virtual host `domain` with a certificate from the test CA,
// STARTTLS required, plain-text password storage, pings on. The account
// `user` / `password` is registered with prosodyctl before the start.
// One thread at a time.
class ProsodyPeer {
 public:
  ProsodyPeer() = default;
  ProsodyPeer(const ProsodyPeer&) = delete;
  ProsodyPeer& operator=(const ProsodyPeer&) = delete;

  // False (with the reason in Log) when prosody is missing or did not
  // start.
  bool Start(const TestCa& ca,
             TestCa::Leaf leaf,
             const std::string& domain,
             const std::string& user,
             const std::string& password);
  bool Register(const std::string& user, const std::string& password);
  int port() const { return port_; }
  PeerProcess& process() { return process_; }
  std::string Log() const;

 private:
  TempDir dir_;
  std::string domain_;
  std::string config_;
  std::string prosodyctl_;
  PeerProcess process_;
  int port_ = 0;
};

// A python3-slixmpp client that answers every chat message with the same
// body: an independent second client for round trips. Ready once it has
// sent its presence (it writes `ready` in its directory then).
class SlixmppEchoPeer {
 public:
  SlixmppEchoPeer() = default;
  SlixmppEchoPeer(const SlixmppEchoPeer&) = delete;
  SlixmppEchoPeer& operator=(const SlixmppEchoPeer&) = delete;

  // False when python3 is missing or the script could not start.
  bool Start(const std::string& jid,
             const std::string& password,
             int port,
             const std::string& ca_file);
  bool ready() const;
  std::string Log() const;

 private:
  TempDir dir_;
  PeerProcess process_;
};

// ejabberd in the foreground (as the ejabberd user, which its control
// script requires) with a generated configuration, spool and logs in a
// temporary directory: one host `domain`, STARTTLS required, plain-text
// password storage (so DIGEST-MD5 works), pings on. With digest_only the
// server offers DIGEST-MD5 and no other mechanism. One thread at a time.
class EjabberdPeer {
 public:
  EjabberdPeer() = default;
  EjabberdPeer(const EjabberdPeer&) = delete;
  EjabberdPeer& operator=(const EjabberdPeer&) = delete;
  // The server runs in a session of its own (runuser), out of reach of
  // the process group: it is told to stop first.
  ~EjabberdPeer();

  bool Start(TestCa::Leaf leaf,
             const std::string& domain,
             const std::string& user,
             const std::string& password,
             bool digest_only);
  int port() const { return port_; }
  PeerProcess& process() { return process_; }
  std::string Log() const;

 private:
  std::vector<std::string> Control(const std::vector<std::string>& command) const;

  TempDir dir_;
  std::string runuser_;
  std::string ejabberdctl_;
  std::string node_;
  PeerProcess process_;
  int port_ = 0;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_XMPP_PEERS_H_
