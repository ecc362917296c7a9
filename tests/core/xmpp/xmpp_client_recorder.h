// A delegate that records what an XMPP client reports.
#ifndef XQT_TESTS_CORE_XMPP_XMPP_CLIENT_RECORDER_H_
#define XQT_TESTS_CORE_XMPP_XMPP_CLIENT_RECORDER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/latch.h"
#include "xqt/xmpp/xmpp_client.h"

namespace xqt::testing {

// Keeps every state and stanza reported, in order of arrival, and opens a latch by kind, so a test
// can wait on its own thread and then read copies. One mutex guards both lists.
class RecordingXmppDelegate : public base::xmpp::XmppChannelClient::Delegate {
 public:
  void OnStateChanged(base::xmpp::XmppState state) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      states_.push_back(state);
    }
    // The state is stored before its latch opens, so a woken test finds it in states(). Any state
    // but connected counts as disconnected.
    if (state == base::xmpp::kXmppConnected)
      connected.CountDown();
    else
      disconnected.CountDown();
  }
  void OnReceiveStanza(std::shared_ptr<base::xmpp::Stanza> stanza) override {
    std::lock_guard<std::mutex> guard(lock_);
    stanzas_.push_back(stanza->ToXml());
    // Other stanzas, such as an iq, are recorded without waking the waiter.
    if (stanza->Name() == "message")
      message.CountDown();
  }
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> guard(lock_);
    return states_;
  }
  std::vector<std::string> stanzas() {
    std::lock_guard<std::mutex> guard(lock_);
    return stanzas_;
  }

  // One count each: a second login on the same delegate can't be awaited through connected.
  Latch connected{1};
  Latch disconnected{1};
  Latch message{1};

 private:
  std::mutex lock_;
  std::vector<int> states_;
  std::vector<std::string> stanzas_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_XMPP_XMPP_CLIENT_RECORDER_H_
