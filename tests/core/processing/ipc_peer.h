// Runs the independent Python peer of the inter-process channel tests.
#ifndef XQT_TESTS_CORE_PROCESSING_IPC_PEER_H_
#define XQT_TESTS_CORE_PROCESSING_IPC_PEER_H_

#include <string>
#include <vector>

namespace xqt::testing {

// Debian's interpreter, which sees python3-flatbuffers and
// python3-cryptography; empty when absent.
std::string IpcPeerPython();
// The peer's argv: the interpreter, the script, then `args`.
std::vector<std::string> IpcPeerArgv(const std::vector<std::string>& args);
// Runs the peer to its end; its standard output (and errors) in `*output`.
// Its exit status, or -1.
int RunIpcPeer(const std::vector<std::string>& args, std::string* output);

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_PROCESSING_IPC_PEER_H_
