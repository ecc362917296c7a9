/*
 * Checks the system helpers against replaceable platform parts: an in-memory view of settings and
 * facts, a spawner that records commands, and a captured log. Permission tests write keys and read
 * back the camera or microphone state, and monitor tests write keys and wait on a latch for the
 * callback from the monitor's thread. The remaining tests cover opening targets, restart, exit,
 * clipboard, processes, mutexes and the user name. Facts are process-wide, so a test that sets one
 * has to reset it before the next test runs.
 */
#include "xqt/utils/system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/utils/av_permission.h"
#include "platform/clipboard.h"
#include "platform/debug_output.h"
#include "platform/device_facts.h"
#include "platform/fact_store.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/platform/fake_spawner.h"
#include "tests/support/platform/settings_open_recorder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sys = util::system;
using xqt::platform::Fact;
using xqt::platform::SetSettingsString;

constexpr char kWindows7[] = "10060100";

// Resets the facts after each test so that a changed system version cannot reach the next one. The
// recorder notes how settings keys are opened while the test runs.
class PermissionTest : public ::testing::Test {
 protected:
  void TearDown() override { xqt::platform::ResetFacts(); }
  xqt::testing::SettingsOpenRecorder opens_;
};

// The consent key is asked first and then its desktop subkey; a Deny in either one denies. The
// device-access key counts only when there is no consent key. Only the whole word Deny, in any
// letter case, denies, and everything else is granted.
TEST_F(PermissionTest, TheTableOfConsentAndDeviceAccessKeys) {
  // Index 0 in both key arrays is the camera and index 1 the microphone.
  const std::string consent = sys::kConsentKeys[0];
  const std::string desktop = consent + "\\" + sys::kNonPackagedSubkey;
  const std::string access = sys::kDeviceAccessKeys[0];
  struct Case {
    const char* name;
    const char* consent;  // null: no consent key
    const char* desktop;  // null: no NonPackaged subkey
    const char* access;   // null: no device-access key
    sys::AVPermissionState expected;
  } cases[] = {
      {"nothing kept", nullptr, nullptr, nullptr, sys::kAVPermissionGranted},
      {"consent denies whatever desktop says", "Deny", "Allow", nullptr, sys::kAVPermissionDenied},
      {"desktop denies", "Allow", "Deny", nullptr, sys::kAVPermissionDenied},
      {"allowed, no desktop subkey", "Allow", nullptr, nullptr, sys::kAVPermissionGranted},
      {"letter case does not count", "dEnY", nullptr, nullptr, sys::kAVPermissionDenied},
      {"consent key wins over device access", "Allow", nullptr, "Deny", sys::kAVPermissionGranted},
      {"device access denies", nullptr, nullptr, "Deny", sys::kAVPermissionDenied},
      {"device access allows", nullptr, nullptr, "Allow", sys::kAVPermissionGranted},
      {"deny must be the whole value", "Denyx", nullptr, nullptr, sys::kAVPermissionGranted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a key written by an earlier row would still exist where a later row says null.
    xqt::platform::ResetSettings();
    if (c.consent)
      SetSettingsString(consent, "value", c.consent);
    if (c.desktop)
      SetSettingsString(desktop, "value", c.desktop);
    if (c.access)
      SetSettingsString(access, "value", c.access);
    EXPECT_EQ(sys::IsCameraAccessible(), c.expected);
    // The microphone's keys are its own.
    EXPECT_EQ(sys::IsMicAccessible(), sys::kAVPermissionGranted);
  }
  // The microphone has no consent key at this point, so its device-access key decides.
  SetSettingsString(sys::kDeviceAccessKeys[1], "value", "deny");
  EXPECT_EQ(sys::IsMicAccessible(), sys::kAVPermissionDenied);
  // Indexes outside the two devices are answered with granted, not used to look up a key.
  EXPECT_EQ(sys::ReadAVPermission(2), sys::kAVPermissionGranted);
  EXPECT_EQ(sys::ReadAVPermission(-1), sys::kAVPermissionGranted);
}

TEST_F(PermissionTest, KeysAreOnlyEverOpenedForReading) {
  SetSettingsString(std::string(sys::kConsentKeys[0]) + "\\NonPackaged", "value", "Allow");
  SetSettingsString(sys::kDeviceAccessKeys[1], "value", "Allow");
  sys::IsCameraAccessible();
  sys::IsMicAccessible();
  auto monitor = sys::CreateDeviceMonitor();
  xqt::testing::Latch called(1);
  // The callback is a plain function with a data pointer, so the latch travels as void* and is
  // cast back inside.
  ASSERT_TRUE(monitor->Start(
      [](void* latch) { static_cast<xqt::testing::Latch*>(latch)->CountDown(); }, &called));
  SetSettingsString(sys::kConsentKeys[0], "value", "Deny");
  ASSERT_TRUE(called.Wait());
  // The latch was declared after the monitor and is destroyed first. Stopping here keeps the
  // worker from touching it after that.
  monitor->Stop();
  // A minimum number of opens is required so that the zero below cannot come from a recorder that
  // saw nothing.
  EXPECT_GE(opens_.opens().size(), 5u);
  EXPECT_EQ(opens_.writable_opens(), 0);
}

TEST_F(PermissionTest, AValueTooLongForTheBufferIsNotRead) {
  xqt::testing::LogCapture log;
  const std::string consent = sys::kConsentKeys[0];
  // The first read fits (259 bytes and the terminator); the second does not,
  // and a failed read leaves what the first one put in the buffer.
  SetSettingsString(consent, "value", std::string(sys::kPermissionValueCapacity - 1, 'a'));
  // 4 letters and 256 spaces make 260 characters, one more than fits once the terminator is
  // counted.
  SetSettingsString(consent + "\\NonPackaged", "value",
                    "Deny" + std::string(sys::kPermissionValueCapacity - 4, ' '));
  // The buffer still holds the 'a' characters of the first read, which are not Deny, so access is
  // granted.
  EXPECT_EQ(sys::IsCameraAccessible(), sys::kAVPermissionGranted);
  EXPECT_EQ(log.Count(4, "permission value too long"), 1);
}

TEST_F(PermissionTest, BelowWindows10EverythingIsGrantedAndNoMonitorStarts) {
  xqt::platform::SetFact(Fact::kWindowsVersionNumber, kWindows7);
  SetSettingsString(sys::kConsentKeys[0], "value", "Deny");
  SetSettingsString(sys::kConsentKeys[1], "value", "Deny");
  EXPECT_EQ(sys::IsCameraAccessible(), sys::kAVPermissionGranted);
  EXPECT_EQ(sys::IsMicAccessible(), sys::kAVPermissionGranted);
  auto monitor = sys::CreateDeviceMonitor();
  EXPECT_FALSE(monitor->Start([](void*) {}, nullptr));
  // No key was opened at all, so the version is checked before any settings are touched, by the
  // two reads and by Start alike.
  EXPECT_TRUE(opens_.opens().empty());
}

// --- the device monitor ------------------------------------------------------

struct Calls {
  // The counters are atomic because the monitor's thread writes them while the test's thread reads
  // them.
  std::atomic<int> count{0};
  std::atomic<bool> on_caller{false};
  // Set when the object is built, so it is the id of the test's thread; Callback compares against
  // it.
  std::thread::id caller = std::this_thread::get_id();
  xqt::testing::Latch first{1};
  // When set, the callback stops this monitor from the monitor's own thread.
  sys::DeviceMonitor* stop_inside = nullptr;

  static void Callback(void* data) {
    Calls* calls = static_cast<Calls*>(data);
    if (std::this_thread::get_id() == calls->caller)
      calls->on_caller = true;
    if (calls->stop_inside)
      calls->stop_inside->Stop();
    ++calls->count;
    // Released last, so that a test woken by the latch already sees the new count and the
    // on_caller flag.
    calls->first.CountDown();
  }
};

class DeviceMonitorTest : public PermissionTest {
 protected:
  // Writing a value makes both parent keys exist, which gives the monitor something to watch when
  // it starts.
  void SetUp() override {
    SetSettingsString(sys::kConsentStoreKey, "value", "");
    SetSettingsString(sys::kDeviceAccessKey, "value", "");
  }
};

TEST_F(DeviceMonitorTest, AChangeBelowEitherKeyCallsBackOnTheMonitorsThread) {
  // One key from each watched tree, each with a fresh monitor, so neither tree can pass on the
  // strength of the other.
  for (const char* key : {sys::kConsentKeys[1], sys::kDeviceAccessKeys[0]}) {
    SCOPED_TRACE(key);
    // Declared before the monitor and so destroyed after it; the worker never outlives the data it
    // was given.
    Calls calls;
    auto monitor = sys::CreateDeviceMonitor();
    ASSERT_TRUE(monitor->Start(&Calls::Callback, &calls));
    SetSettingsString(key, "value", "Deny");
    ASSERT_TRUE(calls.first.Wait());
    monitor->Stop();
    // Read after Stop, when the number can no longer move. One write need not mean exactly one
    // call, hence the check for at least 1.
    int seen = calls.count.load();
    EXPECT_GE(seen, 1);
    EXPECT_FALSE(calls.on_caller.load());
    // Once Stop has returned nothing more comes.
    SetSettingsString(key, "value", "Allow");
    EXPECT_EQ(calls.count.load(), seen);
  }
}

TEST_F(DeviceMonitorTest, StartIsRefusedWithoutACallbackAndWhileRunning) {
  auto monitor = sys::CreateDeviceMonitor();
  Calls calls;
  // The refused Start leaves the monitor idle, so the next one with a real callback succeeds.
  EXPECT_FALSE(monitor->Start(nullptr, &calls));
  ASSERT_TRUE(monitor->Start(&Calls::Callback, &calls));
  EXPECT_FALSE(monitor->Start(&Calls::Callback, &calls));
  monitor->Stop();
  // Stopped, it starts again.
  ASSERT_TRUE(monitor->Start(&Calls::Callback, &calls));
  SetSettingsString(sys::kConsentKeys[0], "value", "Deny");
  EXPECT_TRUE(calls.first.Wait());
  monitor->Stop();
  monitor->Stop();  // a second Stop is nothing
}

TEST_F(DeviceMonitorTest, StopRightAfterStartEndsTheWorkerWithoutACall) {
  Calls calls;
  auto monitor = sys::CreateDeviceMonitor();
  ASSERT_TRUE(monitor->Start(&Calls::Callback, &calls));
  monitor->Stop();
  // This write comes after Stop has returned, so nobody is listening any more.
  SetSettingsString(sys::kConsentKeys[0], "value", "Deny");
  EXPECT_EQ(calls.count.load(), 0);
  // And a monitor that never started stops and goes quietly.
  sys::CreateDeviceMonitor()->Stop();
}

TEST_F(DeviceMonitorTest, StopFromInsideTheCallbackDoesNotWaitForItself) {
  Calls calls;
  auto monitor = sys::CreateDeviceMonitor();
  calls.stop_inside = monitor.get();
  ASSERT_TRUE(monitor->Start(&Calls::Callback, &calls));
  SetSettingsString(sys::kConsentKeys[0], "value", "Deny");
  // A Stop that joined its own thread would never let the callback return.
  ASSERT_TRUE(calls.first.Wait());
  // The callback has already stopped the monitor, so this second change must not be counted.
  SetSettingsString(sys::kConsentKeys[0], "value", "Allow");
  monitor.reset();  // joins the worker, which has ended
  // Read after the join, so a late second call would have been included.
  EXPECT_EQ(calls.count.load(), 1);
}

// Built on PermissionTest because DeviceMonitorTest would create the two parent keys. Start still
// reports success when they are not set up.
TEST_F(PermissionTest, AMonitorWithNothingToWatchStartsAndHearsNothing) {
  Calls calls;
  auto monitor = sys::CreateDeviceMonitor();
  EXPECT_TRUE(monitor->Start(&Calls::Callback, &calls));
  monitor->Stop();
  EXPECT_EQ(calls.count.load(), 0);
}

// --- shell, restart and end --------------------------------------------------

TEST(ShellOpenTest, TheTargetGoesToTheOpenerAsOneArgument) {
  // Records each command instead of starting a program, and can be told to report a failure.
  xqt::testing::FakeSpawner spawner;
  xqt::testing::LogCapture log;
  sys::Open("");
  sys::OpenDirectory("", "");
  EXPECT_TRUE(spawner.commands().empty());
  // A shell would split this at the spaces and the semicolon and expand $HOME. Arriving unchanged
  // as one argument shows that no shell is involved.
  const std::string odd = "/tmp/a b;rm -rf $HOME 'x'";
  sys::Open(odd);
  sys::Open("https://example.org/?a=1&b=2");
  // Only the directory is handed over; the file name does not appear in the recorded command.
  sys::OpenDirectory("/tmp/dir with space", "file.txt");
  auto commands = spawner.commands();
  ASSERT_EQ(commands.size(), 3u);
  for (const auto& command : commands) {
    EXPECT_EQ(command.program, "xdg-open");
    EXPECT_EQ(command.arguments.size(), 1u);
  }
  EXPECT_EQ(commands[0].arguments[0], odd);
  EXPECT_EQ(commands[1].arguments[0], "https://example.org/?a=1&b=2");
  EXPECT_EQ(commands[2].arguments[0], "/tmp/dir with space");
  // The opener would take these for options.
  sys::Open("--help");
  sys::Open("-");
  sys::OpenDirectory("-x", "");
  // Still the three commands from before: all three targets starting with a dash were refused,
  // each with its own log line.
  EXPECT_EQ(spawner.commands().size(), 3u);
  EXPECT_EQ(log.Count(3, "refused to open a target that reads as an option"), 3);
  // The spawner now fails with libuv's code for a missing file, and the log must give the error by
  // name.
  spawner.set_result(UV_ENOENT);
  sys::Open("/tmp/x");
  EXPECT_EQ(log.Count(3, "xdg-open could not start: ENOENT"), 1);
}

TEST(RebootTest, StartsTheExecutableWithTheParentIdAndQuitsTheLoop) {
  xqt::testing::FakeSpawner spawner;
  xqt::testing::TempDir dir;
  const std::string module = dir.path() + "/app";
  // The file has to exist, since Reboot does nothing when the executable is missing; its content
  // does not matter.
  xqt::testing::WriteText(module, "");
  xqt::platform::SetFact(Fact::kModulePath, module);
  sys::Reboot();
  auto commands = spawner.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, module);
  ASSERT_EQ(commands[0].arguments.size(), 1u);
  // The new process learns the id of the one it replaces from this argument.
  EXPECT_EQ(commands[0].arguments[0], "--ppid=" + std::to_string(getpid()));
  EXPECT_EQ(xqt::platform::PumpOneMessage(0), xqt::platform::PumpResult::kQuit);
  xqt::platform::ResetFacts();
}

TEST(RebootTest, NothingAtAllWhenTheExecutableIsMissing) {
  xqt::testing::FakeSpawner spawner;
  xqt::testing::TempDir dir;
  xqt::platform::SetFact(Fact::kModulePath, dir.path() + "/gone");
  sys::Reboot();
  EXPECT_TRUE(spawner.commands().empty());
  // With a wait of 0 the pump finds no message, so no quit was posted. Quitting without a
  // successor would leave the user with no running program.
  EXPECT_EQ(xqt::platform::PumpOneMessage(0), xqt::platform::PumpResult::kTimedOut);
  xqt::platform::ResetFacts();
}

TEST(TerminateTest, EndsTheProcessWithTheCode) {
  // The call runs in a child process, so the test program itself survives it.
  EXPECT_EXIT(sys::Terminate(7), ::testing::ExitedWithCode(7), "");
}

// --- clipboard, processes, mutexes, user -------------------------------------

TEST(ClipboardTest, TheTextIsKeptAndNeverLogged) {
  xqt::testing::LogCapture log;
  const std::string secret = "one-time code 493817";
  sys::CopyStringToPasteboard(secret);
  EXPECT_EQ(xqt::platform::ClipboardText(), secret);
  for (const std::string& message : log.Messages())
    EXPECT_EQ(message.find("493817"), std::string::npos) << message;
  // The log gives only the length: "one-time code " is 14 bytes and the six digits make 20.
  EXPECT_EQ(log.Count(7, "clipboard set, 20 bytes"), 1);
  sys::CopyStringToPasteboard("");
  EXPECT_EQ(xqt::platform::ClipboardText(), std::string());
}

TEST(ProcessFactsTest, RunningAppsByExactImageName) {
  // The test's own executable is certain to be running, and its name is the part after the last
  // slash.
  std::string self = xqt::platform::MainModulePath();
  std::string image = self.substr(self.find_last_of('/') + 1);
  EXPECT_TRUE(sys::IsAppRunning(image));
  std::string upper = image;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A name without lower-case letters would make the next check meaningless, so that is ruled out
  // first.
  ASSERT_NE(upper, image);
  EXPECT_FALSE(sys::IsAppRunning(upper));
  EXPECT_FALSE(sys::IsAppRunning(self));  // a directory never matches
  EXPECT_FALSE(sys::IsAppRunning(""));
  EXPECT_FALSE(sys::IsAppRunning(image + "x"));
}

TEST(ProcessFactsTest, NamedMutexesAndTheUser) {
  // The name counts as existing only while someone holds it: absent before Create, present while
  // held lives, absent again after the reset.
  EXPECT_FALSE(sys::IsMutexExist("xqt-system-test"));
  int error = 0;
  auto held = xqt::platform::NamedMutex::Create("xqt-system-test", &error);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(sys::IsMutexExist("xqt-system-test"));
  held.reset();
  EXPECT_FALSE(sys::IsMutexExist("xqt-system-test"));

  // The record belongs to the C library and must not be freed.
  passwd* record = getpwuid(getuid());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(sys::GetSysUserName(), record->pw_name);
}

TEST(ProcessFactsTest, NoDebuggerUnderTheTestRunner) {
  // Under a debugger the expected answer would be true, so the test is skipped instead of failing.
  if (xqt::platform::IsDebuggerAttached())
    GTEST_SKIP() << "run under a debugger";
  EXPECT_FALSE(sys::IsDebuggerConnected());
}

}  // namespace
