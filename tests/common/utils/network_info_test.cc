/*
 * Drives the network information functions with a fake connectivity source and a made-up adapter
 * list. Initializing probes the adapters for a first type; after that each event from the fake
 * updates the type and the listeners are told of a change. The threaded tests hold an event inside
 * a listener, or let events run freely, to check that removal and teardown wait and that readers
 * see a consistent state. The manager is shared by the whole process, so each test has to end
 * without one.
 */
#include "xqt/utils/network_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/utils/network_info_impl.h"
#include "platform/fact_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/platform/fake_connectivity_source.h"

namespace {

namespace ni = util::networkinfo;
using xqt::platform::NetworkAdapter;
using xqt::testing::FakeConnectivityController;

// Records every call; an optional action runs inside the call.
class RecordingListener : public ni::INetworkListener {
 public:
  // The type and the connected flag are read inside the call, which shows that the new state is
  // already in place when a listener is told.
  struct Call {
    ni::INetworkInfo* info;
    ni::NetworkType type;
    bool connected;
  };
  virtual ~RecordingListener() = default;

  void OnConnectivityChanged(ni::INetworkInfo* info) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back({info, info->GetNetworkType(), info->IsConnected()});
    }
    // The lock is released before the action runs, because an action may call calls() on this same
    // listener and std::mutex cannot be locked twice by one thread.
    if (action)
      action();
  }
  // Returns a copy made under the lock, since events may be adding calls from another thread
  // meanwhile.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  size_t count() const { return calls().size(); }

  // Read without the lock, so it must not be assigned while another thread may be delivering an
  // event to this listener.
  std::function<void()> action;

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

NetworkAdapter Adapter(const char* name, NetworkAdapter::Kind kind) {
  NetworkAdapter adapter;
  adapter.name = name;
  adapter.kind = kind;
  return adapter;
}

class NetworkInfoTest : public ::testing::Test {
 protected:
  // The wireless adapter stands before the Ethernet one, so the probe gives wifi while a connected
  // event gives ethernet. The tests tell the two sources of the type apart by this.
  void SetUp() override {
    FakeConnectivityController::Install(fake_);
    xqt::platform::SetNetworkAdaptersFact({Adapter("lo", NetworkAdapter::Kind::kOther),
                                           Adapter("wlan0", NetworkAdapter::Kind::kWireless),
                                           Adapter("eth0", NetworkAdapter::Kind::kEthernet)});
  }
  // The manager goes first, while the fake its source came from is still installed. This also runs
  // after tests that never initialized or have already torn down, so the call has to be harmless
  // without a manager.
  void TearDown() override {
    ni::UninitializeNetworkAdapter();
    FakeConnectivityController::Uninstall();
    xqt::platform::ResetFacts();
  }

  // Flushes first so that lines already written are in the capture when it is counted. The count
  // covers everything since the last Clear, not just the latest step.
  size_t Logged(const std::string& prefix) {
    base::log::Flush();
    return log_.CountStartingWith(prefix);
  }

  xqt::testing::LogCapture log_;
  // The test keeps its own reference, so the counters can still be read after Uninstall, as
  // RealProviderIsSane does.
  std::shared_ptr<FakeConnectivityController> fake_ =
      std::make_shared<FakeConnectivityController>();
};

TEST_F(NetworkInfoTest, TypeTexts) {
  struct Case {
    // A plain int, so that values with no enumerator, such as 7 and -1, can be cast and have to
    // come out as "unknown".
    int type;
    const char* text;
  } cases[] = {{0, "none"},       {100, "wifi"}, {200, "2g"},    {300, "3g"},     {400, "4g"},
               {500, "ethernet"}, {600, "5g"},   {7, "unknown"}, {-1, "unknown"}, {700, "unknown"}};
  for (const Case& c : cases)
    EXPECT_STREQ(ni::NetworkTypeText(static_cast<ni::NetworkType>(c.type)), c.text) << c.type;
}

TEST_F(NetworkInfoTest, WithoutManagerAnswersNoneAndLogs) {
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkNone);
  EXPECT_EQ(ni::GetNetworkTypeStr(), "none");
  EXPECT_FALSE(ni::IsCellular());
  EXPECT_EQ(ni::GetDeviceIPAddresses(), "");
  EXPECT_EQ(ni::GetNetworkOperatorType(), ni::kOperatorUnknown);
  EXPECT_EQ(ni::GetCellularSignalStrength(), 0);
  // Even without a manager the returned pointer can be used, and the description behind it says
  // not connected.
  EXPECT_FALSE(ni::GetActiveNetworkInfo()->IsConnected());
  // One line for each of the seven questions above. The listener calls come after this count and
  // are not part of it.
  EXPECT_EQ(Logged("s_network_manager_ is null"), 7u);
  RecordingListener listener;
  EXPECT_FALSE(ni::AddNetworkListener(&listener));
  EXPECT_FALSE(ni::RemoveNetworkListener(&listener));
}

TEST_F(NetworkInfoTest, ProbeThenEventsDecideTheType) {
  ni::InitializeNetworkAdapter();
  ni::INetworkInfo* info = ni::GetActiveNetworkInfo();
  EXPECT_EQ(info->GetNetworkType(), ni::kNetworkWifi);  // first typed adapter
  EXPECT_TRUE(info->IsConnected());
  EXPECT_EQ(ni::GetNetworkTypeStr(), "wifi");
  EXPECT_FALSE(ni::IsCellular());
  EXPECT_EQ(Logged("s_network_manager_ is null"), 0u);

  // The event replaces what the probe found: the type goes from wifi to ethernet although the
  // wireless adapter is still first in the list.
  ASSERT_TRUE(fake_->Change(true));
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkEthernet);
  EXPECT_TRUE(info->IsConnected());
  EXPECT_EQ(Logged("connect = 1"), 1u);
  ASSERT_TRUE(fake_->Change(false));
  EXPECT_EQ(ni::GetNetworkTypeStr(), "none");
  EXPECT_FALSE(info->IsConnected());
  EXPECT_EQ(Logged("connect = 0"), 1u);
  // The system cannot tell: counted as no way out.
  ASSERT_TRUE(fake_->Change(true));
  ASSERT_TRUE(fake_->Change(std::nullopt));
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkNone);
  EXPECT_EQ(info, ni::GetActiveNetworkInfo());  // the same description throughout
}

TEST_F(NetworkInfoTest, ConnectivityDecidesWhenTheSystemDoesNotSayConnected) {
  using namespace xqt::platform;
  ni::InitializeNetworkAdapter();
  struct Case {
    std::optional<bool> connected;
    // Bit flags, logged as their sum. 12 is IPv6 internet plus subnet and counts as a way out; 5
    // is the two subnet flags alone and does not. No value means that this question has no answer
    // either.
    std::optional<int32_t> flags;
    ni::NetworkType type;
    const char* line;  // null: no connectivity line
  } cases[] = {
      {false, kConnectivityIPv4Internet, ni::kNetworkEthernet, "connectivity = 2"},
      {std::nullopt, kConnectivityIPv6Internet | kConnectivityIPv6Subnet, ni::kNetworkEthernet,
       "connectivity = 12"},
      {false, kConnectivityIPv4Subnet | kConnectivityIPv6Subnet, ni::kNetworkNone,
       "connectivity = 5"},
      {false, 0, ni::kNetworkNone, "connectivity = 0"},
      {std::nullopt, std::nullopt, ni::kNetworkNone, nullptr},  // cannot be told either
  };
  for (const Case& c : cases) {
    // The cases log lines with the same prefix, so without clearing, the count of one case would
    // include those before it.
    log_.Clear();
    // Has to be set before Change, because the event asks for the connectivity while it is being
    // handled.
    fake_->SetConnectivity(c.flags);
    ASSERT_TRUE(fake_->Change(c.connected));
    EXPECT_EQ(ni::GetActiveNetworkType(), c.type) << (c.line ? c.line : "no line");
    EXPECT_EQ(ni::GetActiveNetworkInfo()->IsConnected(), c.type != ni::kNetworkNone);
    EXPECT_EQ(Logged("connectivity = "), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(Logged(c.line), 1u);
    }
  }
  // Connected by the first question: the second is not asked.
  int asked = fake_->connectivity_asked();
  log_.Clear();
  // Zero flags would lead to "none", so the ethernet result below can come only from the first
  // answer.
  fake_->SetConnectivity(0);
  ASSERT_TRUE(fake_->Change(true));
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkEthernet);
  EXPECT_EQ(fake_->connectivity_asked(), asked);
  EXPECT_EQ(Logged("connectivity = "), 0u);
}

TEST_F(NetworkInfoTest, ProbeTable) {
  using Kind = NetworkAdapter::Kind;
  struct Case {
    std::vector<NetworkAdapter> adapters;
    ni::NetworkType type;
  } cases[] = {
      {{Adapter("eth0", Kind::kEthernet), Adapter("wlan0", Kind::kWireless)}, ni::kNetworkEthernet},
      {{Adapter("lo", Kind::kOther), Adapter("wlp2s0", Kind::kWireless)}, ni::kNetworkWifi},
      {{Adapter("lo", Kind::kOther)}, ni::kNetworkEthernet},  // never none
      {{}, ni::kNetworkEthernet},
  };
  // Each case needs a new manager: a second initialize keeps the existing one, and with it the
  // type of the earlier probe. Hence the teardown at the end of the loop body.
  for (const Case& c : cases) {
    xqt::platform::SetNetworkAdaptersFact(c.adapters);
    ni::InitializeNetworkAdapter();
    EXPECT_EQ(ni::GetActiveNetworkType(), c.type);
    EXPECT_TRUE(ni::GetActiveNetworkInfo()->IsConnected());
    ni::UninitializeNetworkAdapter();
  }
}

TEST_F(NetworkInfoTest, ListenersToldOncePerChangeWithTheNewState) {
  ni::InitializeNetworkAdapter();
  RecordingListener first, second;
  ASSERT_TRUE(ni::AddNetworkListener(&first));
  ASSERT_TRUE(ni::AddNetworkListener(&second));
  // Needs no lock, because the fake delivers these events on the thread that calls Change.
  std::vector<int> order;
  first.action = [&order] { order.push_back(1); };
  second.action = [&order] { order.push_back(2); };

  fake_->Change(true);   // wifi -> ethernet
  fake_->Change(true);   // unchanged: nobody told
  fake_->Change(false);  // ethernet -> none
  fake_->Change(false);  // unchanged

  std::vector<RecordingListener::Call> calls = first.calls();
  // Of the four events two change the type, so each listener has two calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].info, ni::GetActiveNetworkInfo());
  EXPECT_EQ(calls[0].type, ni::kNetworkEthernet);
  EXPECT_TRUE(calls[0].connected);
  EXPECT_EQ(calls[1].type, ni::kNetworkNone);
  EXPECT_FALSE(calls[1].connected);
  EXPECT_EQ(second.count(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));  // registration order
  EXPECT_EQ(Logged("is_connected = "), 4u);          // every event, changed or not
  EXPECT_EQ(Logged("network type[ethernet], wifi ssid["), 1u);
  EXPECT_EQ(Logged("network type[none], wifi ssid["), 1u);
}

TEST_F(NetworkInfoTest, AddAndRemoveRules) {
  ni::InitializeNetworkAdapter();
  RecordingListener listener;
  EXPECT_FALSE(ni::AddNetworkListener(nullptr));  // refused, not stored
  EXPECT_TRUE(ni::AddNetworkListener(&listener));
  EXPECT_FALSE(ni::AddNetworkListener(&listener));
  EXPECT_TRUE(ni::RemoveNetworkListener(&listener));
  EXPECT_FALSE(ni::RemoveNetworkListener(&listener));
  EXPECT_FALSE(ni::RemoveNetworkListener(nullptr));
  fake_->Change(false);  // a null entry would crash the walk
  EXPECT_EQ(listener.count(), 0u);
}

TEST_F(NetworkInfoTest, SecondInitializeKeepsManagerAndListeners) {
  ni::InitializeNetworkAdapter();
  ni::INetworkInfo* info = ni::GetActiveNetworkInfo();
  RecordingListener listener;
  ASSERT_TRUE(ni::AddNetworkListener(&listener));
  ni::InitializeNetworkAdapter();
  EXPECT_EQ(ni::GetActiveNetworkInfo(), info);
  // The count stays at one source: a second source would deliver each event twice.
  EXPECT_EQ(fake_->sources_made(), 1);
  fake_->Change(false);
  EXPECT_EQ(listener.count(), 1u);
}

// The walk over the listeners must keep its place while they edit the list. It starts as a, b, c,
// d and is b, d, added after the first event, with a, b, d and added called once each and c not at
// all.
TEST_F(NetworkInfoTest, ChangesDuringTheWalk) {
  ni::InitializeNetworkAdapter();
  RecordingListener a, b, c, d, added;
  for (RecordingListener* l : {&a, &b, &c, &d})
    ASSERT_TRUE(ni::AddNetworkListener(l));
  // a removes itself; b removes c (not yet called) and a listener before it;
  // d adds a new one, which is told in the same walk.
  a.action = [&] { ni::RemoveNetworkListener(&a); };
  b.action = [&] { ni::RemoveNetworkListener(&c); };
  d.action = [&] {
    ni::AddNetworkListener(&added);
    d.action = nullptr;
  };
  fake_->Change(false);
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(b.count(), 1u);
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(d.count(), 1u);  // not skipped though two before it went
  EXPECT_EQ(added.count(), 1u);

  // Runs over b, d, added. The action of b asks again for the removal of c, which is gone, and
  // this must leave the walk undisturbed.
  fake_->Change(true);
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(b.count(), 2u);
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(d.count(), 2u);
  EXPECT_EQ(added.count(), 2u);

  // Removing one already called keeps the next one in the walk.
  a.action = nullptr;
  ASSERT_TRUE(ni::AddNetworkListener(&a));  // order now b, d, added, a
  d.action = [&] { ni::RemoveNetworkListener(&b); };
  // When d, at index 1, removes b at index 0, added moves from index 2 to 1. A walk that simply
  // went on with index 2 would call a and skip added, so the count of 3 for added is the real
  // check.
  fake_->Change(false);
  EXPECT_EQ(added.count(), 3u);
  EXPECT_EQ(a.count(), 2u);
}

TEST_F(NetworkInfoTest, NoCallAfterRemoveHasReturned) {
  ni::InitializeNetworkAdapter();
  RecordingListener listener;
  std::atomic<bool> removed{false};
  std::atomic<int> late_calls{0};
  // Counts calls that run after the removal has returned, since the flag is set right behind it.
  listener.action = [&] { late_calls += removed.load() ? 1 : 0; };
  ASSERT_TRUE(ni::AddNetworkListener(&listener));

  std::atomic<bool> stop{false};
  std::thread events([&] {
    bool connected = false;
    while (!stop.load()) {
      fake_->Change(connected);
      connected = !connected;
    }
  });
  // Waits until events are really flowing, so that the removal happens in the middle of them and
  // not before the thread has started.
  while (listener.count() < 20)
    std::this_thread::yield();
  ASSERT_TRUE(ni::RemoveNetworkListener(&listener));
  removed = true;
  size_t at_removal = listener.count();
  for (int i = 0; i < 50; ++i)
    fake_->Fire();  // more changes from here: none may reach it
  stop = true;
  // Joined before the counts are read, so a late call still under way in that thread would be
  // included.
  events.join();
  EXPECT_EQ(late_calls.load(), 0);
  EXPECT_EQ(listener.count(), at_removal);
}

TEST_F(NetworkInfoTest, RemoveWaitsForARunningCall) {
  ni::InitializeNetworkAdapter();
  RecordingListener listener;
  // The first promise tells the test that the listener is inside its call, the second lets it
  // leave. A promise can be set once, so this action may run for one event only; a second would
  // throw.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
  listener.action = [&] {
    entered.set_value();
    released.wait();
  };
  ASSERT_TRUE(ni::AddNetworkListener(&listener));
  std::thread events([&] { fake_->Change(false); });
  entered.get_future().wait();
  // The removal blocks, so it needs a thread of its own. Without the explicit async policy it
  // might be deferred, and wait_for would then report that instead of a timeout.
  std::future<bool> removing = std::async(std::launch::async, [&] {
    bool result = ni::RemoveNetworkListener(&listener);
    returned = true;
    return result;
  });
  // While the listener is held, the removal cannot finish. One that did not wait would normally be
  // done well within this time.
  EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(returned.load());
  // Must come before get(): the removal waits for the listener and the listener waits for this
  // promise.
  release.set_value();
  EXPECT_TRUE(removing.get());
  events.join();
}

TEST_F(NetworkInfoTest, SourceStoppedBeforeItIsFreed) {
  ni::InitializeNetworkAdapter();
  RecordingListener listener;
  ASSERT_TRUE(ni::AddNetworkListener(&listener));
  EXPECT_TRUE(fake_->started());
  ni::UninitializeNetworkAdapter();
  EXPECT_EQ(fake_->sources_freed(), 1);
  // A source freed while still started could deliver an event to a manager that is going away, so
  // the order is stop, then free.
  EXPECT_EQ(fake_->freed_while_started(), 0);
  EXPECT_FALSE(fake_->Fire());  // no event reaches a freed manager
  // Tearing down is not a change of network: the registered listener is not called for it.
  EXPECT_EQ(listener.count(), 0u);
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkNone);

  // The cycle repeats with a fresh source.
  ni::InitializeNetworkAdapter();
  EXPECT_EQ(fake_->sources_made(), 2);
  // The new manager probes the adapters again, so the type is wifi once more and nothing is
  // carried over from before the teardown.
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkWifi);
}

TEST_F(NetworkInfoTest, UninitializeWaitsForARunningEvent) {
  ni::InitializeNetworkAdapter();
  RecordingListener listener;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> info_still_alive{false};
  // The teardown starts while this action is held. The action then uses the pointer recorded for
  // the call, so a manager that freed the description too early would be caught here.
  listener.action = [&] {
    entered.set_value();
    released.wait();
    // The description the call was given is still usable here.
    info_still_alive = listener.calls().back().info->GetNetworkType() == ni::kNetworkNone;
  };
  ASSERT_TRUE(ni::AddNetworkListener(&listener));
  std::thread events([&] { fake_->Change(false); });
  entered.get_future().wait();
  // Runs on its own thread because it has to wait for the event, and the test must stay free to
  // release the listener.
  std::future<void> tearing_down =
      std::async(std::launch::async, [] { ni::UninitializeNetworkAdapter(); });
  EXPECT_EQ(tearing_down.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  tearing_down.get();
  events.join();
  EXPECT_TRUE(info_still_alive.load());
  EXPECT_EQ(fake_->freed_while_started(), 0);
}

TEST_F(NetworkInfoTest, UninitializeFromAListenerIsRefused) {
  ni::InitializeNetworkAdapter();
  RecordingListener listener;
  // Teardown waits for running calls, so from inside a listener it would wait for itself. It is
  // therefore expected to log a line and return with the manager in place.
  listener.action = [] { ni::UninitializeNetworkAdapter(); };
  ASSERT_TRUE(ni::AddNetworkListener(&listener));
  fake_->Change(false);
  EXPECT_EQ(listener.count(), 1u);
  EXPECT_EQ(Logged("UninitializeNetworkAdapter called from a network listener"), 1u);
  EXPECT_TRUE(ni::RemoveNetworkListener(&listener));  // the manager is still there
}

TEST_F(NetworkInfoTest, TypeAndConnectivityReadTogether) {
  ni::InitializeNetworkAdapter();
  // GetState is reached through the concrete class; the cast yields null if the description is of
  // another type.
  auto* active = dynamic_cast<ni::ActiveNetworkInfo*>(ni::GetActiveNetworkInfo());
  ASSERT_NE(active, nullptr);
  std::atomic<bool> stop{false};
  std::thread events([&] {
    bool connected = false;
    while (!stop.load()) {
      fake_->Change(connected);
      connected = !connected;
    }
  });
  int mismatches = 0;
  for (int i = 0; i < 20000; ++i) {
    ni::NetworkType type;
    bool connected;
    // Both values come from one call. Asking for the type and the connection separately could give
    // one value from before an event and one from after it.
    active->GetState(&type, &connected);
    // Adds 1 when the two values disagree: a type other than none must go with connected, and none
    // with not connected.
    mismatches += (type != ni::kNetworkNone) != connected;
    ni::GetDeviceIPAddresses();  // the text is read while events empty it
    ni::GetNetworkOperatorType();
  }
  stop = true;
  events.join();
  EXPECT_EQ(mismatches, 0);
}

// Covers two ways to be without events: first no source is made at all, then one is made but does
// not start. Initializing still works in both cases and the probed type stands.
TEST_F(NetworkInfoTest, NoEventsBeforeVistaOrWhenTheSourceRefuses) {
  xqt::platform::SetFact(xqt::platform::Fact::kWindowsVersionNumber, "10050103");
  ni::InitializeNetworkAdapter();
  EXPECT_EQ(fake_->sources_made(), 0);
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkWifi);
  ni::UninitializeNetworkAdapter();

  // Drops the version set above and also the adapter list from SetUp, so the second half does not
  // probe the made-up adapters.
  xqt::platform::ResetFacts();
  fake_->refuse_start = true;
  ni::InitializeNetworkAdapter();
  EXPECT_EQ(fake_->sources_made(), 1);
  // The source exists but was never started, so the fake has nobody to deliver the event to.
  EXPECT_FALSE(fake_->Fire());
  EXPECT_EQ(ni::GetActiveNetworkType(), ni::kNetworkEthernet);  // real adapters: never none
}

TEST_F(NetworkInfoTest, RealProviderIsSane) {
  FakeConnectivityController::Uninstall();
  xqt::platform::ResetFacts();
  ni::InitializeNetworkAdapter();
  ni::NetworkType type = ni::GetActiveNetworkType();
  // The answer depends on the machine running the test, so either probed type will do, and the
  // value is printed on failure.
  EXPECT_TRUE(type == ni::kNetworkWifi || type == ni::kNetworkEthernet) << type;
  EXPECT_TRUE(ni::GetActiveNetworkInfo()->IsConnected());
  EXPECT_FALSE(ni::IsCellular());
  ni::UninitializeNetworkAdapter();
  // Shows that the uninstalled fake took no part and that the built-in provider was used.
  EXPECT_EQ(fake_->sources_made(), 0);
}

TEST_F(NetworkInfoTest, IPv6Texts) {
  struct Case {
    // An IPv4 address written in IPv6 form counts as IPv6, while brackets, as used in URLs, make
    // the text no address.
    const char* text;
    bool ipv6;
  } cases[] = {{"::1", true},
               {"fe80::1", true},
               {"2001:db8::ff00:42:8329", true},
               {"::ffff:1.2.3.4", true},
               {"127.0.0.1", false},
               {"", false},
               {"example", false},
               {"1::2::3", false},
               {"[::1]", false}};
  for (const Case& c : cases)
    EXPECT_EQ(ni::IsIPv6(c.text), c.ipv6) << c.text;
}

}  // namespace
