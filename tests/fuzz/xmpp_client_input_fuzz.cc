// The XMPP client's input path over random server bytes, without a network:
// the restricted-markup check, the parser at depth 1 and the sorting of
// stanzas between the watchdog and the delegate, fed in random pieces so
// markup split across reads is judged too. The delegate never sees a server
// ping (the watchdog answers those) and nothing crashes or leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "core/xmpp/xmpp_client_impl.h"
#include "xqt/net/connection_types.h"

namespace {

class CheckingDelegate : public base::xmpp::XmppChannelClient::Delegate {
 public:
  void OnStateChanged(base::xmpp::XmppState) override {}
  void OnReceiveStanza(std::shared_ptr<base::xmpp::Stanza> stanza) override {
    if (!stanza)
      std::abort();
    if (stanza->Name() == "iq" && stanza->Type() == "get") {
      auto ping = stanza->FindChild("ping");
      if (ping && ping->Xmlns() == "urn:xmpp:ping")
        std::abort();  // the watchdog's, never the application's
    }
    (void)stanza->ToXml();
  }
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  // Bytes 0 and 1 seed the piece sizes.
  std::minstd_rand random(static_cast<uint32_t>(data[0]) << 8 | data[1]);
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  CheckingDelegate delegate;
  base::xmpp::XmppChannelClientImpl client("127.0.0.1", 5222, &delegate, nullptr, nullptr,
                                           base::net::kConnectionTypeTlsTcp, nullptr);
  for (size_t at = 0; at < text.size();) {
    const size_t piece = 1 + random() % 64;
    client.HandleReceivedData(nullptr, text.substr(at, piece));
    at += piece;
  }
  return 0;
}
