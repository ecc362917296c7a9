/*
 * Starts the Python peer script under Debian's interpreter and hands its output and exit status to
 * the tests.
 */
#include "tests/core/processing/ipc_peer.h"

#include <filesystem>

#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace xqt::testing {

std::string IpcPeerPython() {
  // Not the first python3 on PATH: that one may not see Debian's modules.
  const char* debian = "/usr/bin/python3";
  return std::filesystem::exists(debian) ? debian : "";
}

std::vector<std::string> IpcPeerArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {IpcPeerPython(), XQT_IPC_PEER_SCRIPT};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int RunIpcPeer(const std::vector<std::string>& args, std::string* output) {
  TempDir dir;
  // The output goes through a file; if the run leaves none, `*output` becomes empty instead of
  // keeping its old text.
  std::string log = dir.File("peer.out");
  int status = RunProgram(IpcPeerArgv(args), log);
  *output = std::filesystem::exists(log) ? ReadFile(log) : "";
  return status;
}

}  // namespace xqt::testing
