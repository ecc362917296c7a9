/*
 * Runs real XMPP servers, and a client that echoes messages, as child processes for tests. Each
 * server's Start picks a free port, writes a config into the peer's own folder, launches the
 * server and registers a first user; both servers demand encryption from clients. The echo client
 * is a Python script that logs in to such a server and reports through a file, so the server must
 * be up and the account registered before it starts. The Log methods return what the processes
 * wrote, for use when a test fails.
 */
#include "tests/support/net/xmpp_peers.h"

#include <filesystem>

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
  // Only the client port is open, and only on loopback. The empty port lists turn off the other
  // listeners, whose fixed default ports would clash when two servers run at once. Prosody refuses
  // to run as root unless `run_as_root` is set.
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
  // prosodyctl writes the account into the data folder itself, so this works before the server
  // runs, and the user exists by the time the port opens.
  if (!Register(user, password))
    return false;
  // `-F` keeps Prosody in the foreground, so process_ holds the server and not a launcher that
  // exits.
  return process_.Start({prosody, "--config", config_, "-F"}, port_, dir_.File("stdout.log"));
}

// Relies on prosodyctl_, config_ and domain_, which Start sets before its own call.
bool ProsodyPeer::Register(const std::string& user, const std::string& password) {
  return RunProgram({prosodyctl_, "--config", config_, "register", user, domain_, password},
                    dir_.File("prosodyctl.log")) == 0;
}

// The files are joined one after another, not merged by time.
std::string ProsodyPeer::Log() const {
  return ReadFile(dir_.File("prosody.log")) + ReadFile(dir_.File("stdout.log")) +
         ReadFile(dir_.File("prosodyctl.log"));
}

// The order differs from Prosody's: the account is registered last, because ejabberdctl passes the
// command to the running node. If that fails the result is false while the server is still up, and
// the destructor stops it.
bool EjabberdPeer::Start(TestCa::Leaf leaf,
                         const std::string& domain,
                         const std::string& user,
                         const std::string& password,
                         bool digest_only) {
  runuser_ = FindProgram("runuser");
  ejabberdctl_ = FindProgram("ejabberdctl");
  if (runuser_.empty() || ejabberdctl_.empty())
    return false;
  port_ = FreePort();
  // Erlang node names must be unique on a machine, so the port goes into the name: port 40123
  // gives xqt40123@localhost. Control passes the same name, so later commands reach this server
  // and no other.
  node_ = "xqt" + std::to_string(port_) + "@localhost";
  const std::string dir = dir_.path();
  namespace fs = std::filesystem;
  // Made before the permission walk below, so that the server's user can write here. The
  // filesystem calls in this method throw on an error; they do not make it return false.
  fs::create_directories(dir + "/spool");
  fs::create_directories(dir + "/logs");
  // One file with key and certificate, readable by the server's user.
  WriteText(dir_.File("server.pem"), ReadFile(leaf.key) + ReadFile(leaf.cert));
  // A size of 0 stops Erlang from writing a crash dump.
  WriteText(dir_.File("ejabberdctl.cfg"), "ERL_OPTIONS=\"-env ERL_CRASH_DUMP_BYTES 0\"\n");
  std::string yml = "hosts:\n  - " + domain + "\nloglevel: info\ncertfiles:\n  - " +
                    dir_.File("server.pem") +
                    "\nauth_method: internal\nauth_password_format: plain\n"
                    "listen:\n  -\n    port: " +
                    std::to_string(port_) +
                    "\n    ip: \"127.0.0.1\"\n    module: ejabberd_c2s\n"
                    "    starttls: true\n    starttls_required: true\n"
                    "acl:\n  local:\n    user_regexp: \"\"\n"
                    "access_rules:\n  local:\n    allow: local\n  c2s:\n    allow: all\n"
                    "modules:\n  mod_ping: {}\n  mod_disco: {}\n  mod_roster: {}\n";
  // Starts at the left margin after the modules block, so it is a top-level key. It removes the
  // listed mechanisms, and a client has to log in with another. Digest logins need the plain
  // password format set above.
  if (digest_only)
    yml += "disable_sasl_mechanisms:\n  - PLAIN\n  - SCRAM-SHA-1\n  - X-OAUTH2\n";
  WriteText(dir_.File("ejabberd.yml"), yml);
  // The server runs as the `ejabberd` user, which has to read these files and write to the spool
  // and logs, so this must come after the last file is written.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  // The walk visits what is in the folder but not the folder itself.
  fs::permissions(dir, fs::perms::all, fs::perm_options::add);
  if (!process_.Start(Control({"foreground"}), port_, dir_.File("stdout.log")))
    return false;
  return RunProgram(Control({"register", user, domain, password}), dir_.File("ctl.log")) == 0;
}

namespace {

// The arguments are read in the order in which SlixmppEchoPeer::Start passes them. The ready file
// is created only after the presence is sent and the roster has arrived, so once it exists the
// client is logged in. Only chat and normal messages with a body are answered; an error message is
// not echoed back. The server's certificate is checked against `ca_file`.
const char kEchoScript[] = R"(
import logging, os, sys
import slixmpp

jid, password, port, ca_file, ready_file = sys.argv[1:6]

class Echo(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(jid, password)
        self.ca_certs = ca_file
        self.add_event_handler('session_start', self.start)
        self.add_event_handler('message', self.echo)

    async def start(self, event):
        self.send_presence()
        await self.get_roster()
        open(ready_file, 'w').close()

    def echo(self, msg):
        if msg['type'] in ('chat', 'normal') and msg['body']:
            msg.reply(msg['body']).send()

logging.basicConfig(level=logging.INFO)
client = Echo()
client.register_plugin('xep_0199')
client.connect(address=('127.0.0.1', int(port)))
client.process(forever=True)
)";

}  // namespace

bool SlixmppEchoPeer::Start(const std::string& jid,
                            const std::string& password,
                            int port,
                            const std::string& ca_file) {
  // Debian's interpreter, which sees the packaged module, before any other
  // python3 on PATH.
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : FindProgram("python3");
  if (python.empty())
    return false;
  WriteText(dir_.File("echo.py"), kEchoScript);
  // A client opens no port to wait for, so success here does not mean that it has logged in;
  // ready() tells that.
  return process_.Spawn({python, dir_.File("echo.py"), jid, password, std::to_string(port), ca_file,
                         dir_.File("ready")},
                        dir_.File("echo.log"));
}

bool SlixmppEchoPeer::ready() const {
  return std::filesystem::exists(dir_.File("ready"));
}

std::string SlixmppEchoPeer::Log() const {
  return ReadFile(dir_.File("echo.log"));
}

// Asks the node to shut down first, since process_ holds the runuser command and not Erlang
// directly. When nothing is running, as after a Start that found no ejabberdctl, the request is
// skipped.
EjabberdPeer::~EjabberdPeer() {
  if (process_.running())
    RunProgram(Control({"stop"}), dir_.File("ctl.log"));
  process_.Stop();
}

// Builds the command line for starting, registering and stopping alike, so that all three use the
// same config, folders and node. runuser needs root to switch users, and `--` ends its own options
// so that the rest go to ejabberdctl. Control({"stop"}) ends in `--node`, the node name and
// `stop`.
std::vector<std::string> EjabberdPeer::Control(const std::vector<std::string>& command) const {
  std::vector<std::string> argv = {runuser_,
                                   "-u",
                                   "ejabberd",
                                   "--",
                                   ejabberdctl_,
                                   "--config",
                                   dir_.File("ejabberd.yml"),
                                   "--ctl-config",
                                   dir_.File("ejabberdctl.cfg"),
                                   "--spool",
                                   dir_.File("spool"),
                                   "--logs",
                                   dir_.File("logs"),
                                   "--node",
                                   node_};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Holds the console output and the ejabberdctl output; files the server writes under `logs` are
// not included.
std::string EjabberdPeer::Log() const {
  return ReadFile(dir_.File("stdout.log")) + ReadFile(dir_.File("ctl.log"));
}

}  // namespace xqt::testing
