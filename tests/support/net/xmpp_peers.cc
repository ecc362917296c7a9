#include "tests/support/net/xmpp_peers.h"

#include "tests/support/loopback.h"

namespace xqt::testing {

bool ProsodyPeer::Start(const TestCa& ca,
                        TestCa::Leaf leaf,
                        const std::string& domain,
                        const std::string& user,
                        const std::string& password) {
  (void)ca;
  const std::string prosody = FindProgram("prosody");
  prosodyctl_ = FindProgram("prosodyctl");
  if (prosody.empty() || prosodyctl_.empty())
    return false;
  domain_ = domain;
  port_ = FreePort();
  const std::string dir = dir_.path();
  config_ = dir_.File("prosody.cfg.lua");
  WriteText(config_,
            "run_as_root = true\n"
            "pidfile = \"" +
                dir +
                "/prosody.pid\"\n"
                "data_path = \"" +
                dir +
                "/data\"\n"
                "certificates = \"" +
                dir +
                "\"\n"
                "log = { { levels = { min = \"info\" }, to = \"file\", filename = \"" +
                dir +
                "/prosody.log\" } }\n"
                "c2s_ports = { " +
                std::to_string(port_) +
                " }\n"
                "c2s_interfaces = { \"127.0.0.1\" }\n"
                "interfaces = { \"127.0.0.1\" }\n"
                "s2s_ports = { }\nhttp_ports = { }\nhttps_ports = { }\n"
                "c2s_direct_tls_ports = { }\nlegacy_ssl_ports = { }\n"
                "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"ping\" }\n"
                "modules_disabled = { \"s2s\", \"posix\" }\n"
                "c2s_require_encryption = true\n"
                "authentication = \"internal_plain\"\n"
                "storage = \"internal\"\n"
                "VirtualHost \"" +
                domain +
                "\"\n"
                "  ssl = { key = \"" +
                leaf.key + "\", certificate = \"" + leaf.cert + "\" }\n");
  if (!Register(user, password))
    return false;
  return process_.Start({prosody, "--config", config_, "-F"}, port_, dir_.File("stdout.log"));
}

bool ProsodyPeer::Register(const std::string& user, const std::string& password) {
  return RunProgram({prosodyctl_, "--config", config_, "register", user, domain_, password},
                    dir_.File("prosodyctl.log")) == 0;
}

std::string ProsodyPeer::Log() const {
  return ReadFile(dir_.File("prosody.log")) + ReadFile(dir_.File("stdout.log")) +
         ReadFile(dir_.File("prosodyctl.log"));
}

}  // namespace xqt::testing
