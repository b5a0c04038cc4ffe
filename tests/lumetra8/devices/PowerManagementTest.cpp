// Screen-saver inhibition while measuring, against a private session bus (its own dbus-daemon) on
// which the test registers a screen-saver service of its own that counts the calls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QEventLoop>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "DeviceTestSupport.h"
#include "devices/PowerManagement.h"
#include "devices/SimDevice.h"
#include "TestScope.h"
#include "SharedSource/UserMessages.h"

extern char** environ;

namespace lumetra8::test {

// The screen saver as the desktop offers it; lives on its own thread and its own connection, so the
// GUI thread's blocking calls reach it over the bus.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  struct Calls {
    std::vector<QString> inhibitedBy;
    std::vector<uint> uninhibited;
    std::vector<uint> cookies;
  };
  Calls Snapshot() {
    std::lock_guard lock(m_Mutex);
    return m_Calls;
  }

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    std::lock_guard lock(m_Mutex);
    m_Calls.inhibitedBy.push_back(application + "|" + reason);
    m_Calls.cookies.push_back(++m_Next);
    return m_Next;
  }
  void UnInhibit(uint cookie) {
    std::lock_guard lock(m_Mutex);
    m_Calls.uninhibited.push_back(cookie);
  }

 private:
  std::mutex m_Mutex;
  Calls m_Calls;
  uint m_Next = 40;
};

namespace {

// The private bus, started before any Qt D-Bus call of the process.
pid_t g_busPid = 0;

bool StartSessionBus() {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                  const_cast<char*>("--print-address"), const_cast<char*>("--nofork"), nullptr};
  const int spawned = ::posix_spawnp(&g_busPid, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  std::string address;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(out[0]);
  if (address.empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

void StopSessionBus() {
  if (g_busPid <= 0) return;
  ::kill(g_busPid, SIGTERM);
  ::waitpid(g_busPid, nullptr, 0);
}

// The service's own thread (a std::thread, so that ThreadSanitizer sees its start and its end): it
// makes the service and its connection, publishes them under a lock it sees too, and runs an event
// loop until it is asked to end. No data travels through Qt's queues.
class ServiceThread {
 public:
  void Start() {
    m_Thread = std::thread([this] { Run(); });
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Ready; });
  }
  void Stop() {
    {
      std::lock_guard lock(m_Mutex);
      m_Stop = true;
    }
    m_Thread.join();
  }
  FakeScreenSaver* Service() {
    std::lock_guard lock(m_Mutex);
    return m_Service;
  }
  bool Registered() {
    std::lock_guard lock(m_Mutex);
    return m_Registered;
  }

 private:
  void Run() {
    auto service = std::make_unique<FakeScreenSaver>();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-screensaver");
    const bool registered =
        bus.isConnected() && bus.registerService("org.freedesktop.ScreenSaver") &&
        bus.registerObject("/org/freedesktop/ScreenSaver", service.get(), QDBusConnection::ExportAllSlots);
    {
      std::lock_guard lock(m_Mutex);
      m_Service = service.get();
      m_Registered = registered;
      m_Ready = true;
    }
    m_Changed.notify_all();
    QEventLoop loop;
    for (;;) {
      {
        std::lock_guard lock(m_Mutex);
        if (m_Stop) break;
      }
      loop.processEvents(QEventLoop::AllEvents);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bus.unregisterObject("/org/freedesktop/ScreenSaver");
    {
      std::lock_guard lock(m_Mutex);
      m_Service = nullptr;
    }
    // Gone before its connection: the connection, torn down later on Qt D-Bus's own thread, would otherwise
    // still reach the service through its connections while this thread frees it (ordered only by Qt's
    // own locks, which ThreadSanitizer cannot see).
    service.reset();
    QDBusConnection::disconnectFromBus("fake-screensaver");
  }

  std::thread m_Thread;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_Ready = false;
  bool m_Stop = false;
  bool m_Registered = false;
  FakeScreenSaver* m_Service = nullptr;
};

class PowerManagementTest : public DeviceTest {
 protected:
  static void SetUpTestSuite() {
    s_thread = new ServiceThread;
    s_thread->Start();
  }
  static void TearDownTestSuite() {
    s_thread->Stop();
    delete s_thread;
  }
  // Takes the screen saver's name off the bus, or puts it back (the connection may be used from any
  // thread).
  static void SetServiceRegistered(bool on) {
    QDBusConnection bus(QStringLiteral("fake-screensaver"));
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    ASSERT_TRUE(on ? bus.registerService(service) : bus.unregisterService(service));
  }

  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(s_thread->Registered());
    m_Before = s_thread->Service()->Snapshot();
  }
  // The calls since the test began.
  FakeScreenSaver::Calls Calls() {
    FakeScreenSaver::Calls now = s_thread->Service()->Snapshot();
    now.inhibitedBy.erase(now.inhibitedBy.begin(), now.inhibitedBy.begin() + m_Before.inhibitedBy.size());
    now.cookies.erase(now.cookies.begin(), now.cookies.begin() + m_Before.cookies.size());
    now.uninhibited.erase(now.uninhibited.begin(), now.uninhibited.begin() + m_Before.uninhibited.size());
    return now;
  }

  static inline ServiceThread* s_thread = nullptr;
  FakeScreenSaver::Calls m_Before;
};

TEST_F(PowerManagementTest, OneInhibitionHeldWhileMeasuringAndReleasedOnce) {
  TPowerManagement power;
  power.DisablePowerSaving();
  EXPECT_TRUE(power.Inhibited());
  power.DisablePowerSaving();  // one cookie
  power.RestorePowerSaving();
  power.RestorePowerSaving();  // nothing left to release
  EXPECT_FALSE(power.Inhibited());
  const FakeScreenSaver::Calls calls = Calls();
  ASSERT_EQ(calls.cookies.size(), 1u);
  EXPECT_EQ(calls.inhibitedBy, std::vector<QString>{"Lumetra 8|Measuring spectra"});
  EXPECT_EQ(calls.uninhibited, calls.cookies);
}

TEST_F(PowerManagementTest, EitherOptionInhibitsNeitherLeavesTheScreenSaverAlone) {
  struct Case {
    bool screenSaver;
    bool powerManagement;
    size_t inhibits;
  };
  const Case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenSaver) + std::to_string(c.powerManagement));
    m_Before = s_thread->Service()->Snapshot();
    Services().OptionsValue.DisableScreenSaver = c.screenSaver;
    Services().OptionsValue.DisablePowerManagement = c.powerManagement;
    TPowerManagement power;
    power.DisablePowerSaving();
    power.RestorePowerSaving();
    EXPECT_EQ(Calls().cookies.size(), c.inhibits);
    EXPECT_EQ(Calls().uninhibited.size(), c.inhibits);
  }
}

TEST_F(PowerManagementTest, AnInhibitionStillHeldEndsWithTheObject) {
  {
    TPowerManagement power;
    power.DisablePowerSaving();
  }
  EXPECT_EQ(Calls().uninhibited, Calls().cookies);
  EXPECT_EQ(Calls().cookies.size(), 1u);
}

TEST_F(PowerManagementTest, TheManagerInhibitsPerStartAndReleasesPerStop) {
  auto messages = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(messages);
  {
    TDeviceManager manager;
    manager.SimulatedDeviceSeed = 1;
    auto* sim = static_cast<TSimDevice*>(
        manager.AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, MakeIdentity("SIM1"), nullptr, 0));
    ASSERT_NE(sim, nullptr);
    manager.SetScanMode(kScanModeContinuous);
    for (int cycle = 0; cycle < 2; ++cycle) {
      manager.Ask({TRunCommand::StartStop});
      ASSERT_TRUE(manager.Measuring());
      EXPECT_TRUE(manager.PowerManagement().Inhibited());
      manager.Ask({TRunCommand::StartStop});
      ASSERT_FALSE(manager.Measuring());
      EXPECT_FALSE(manager.PowerManagement().Inhibited());
    }
    EXPECT_EQ(Calls().cookies.size(), 2u);
    EXPECT_EQ(Calls().uninhibited, Calls().cookies);

    // A device error that stops everything releases it, and so does switching a device off.
    manager.Ask({TRunCommand::StartStop});
    sim->RaiseError(-11, "OSP_PrepareMeasure");
    EXPECT_FALSE(manager.PowerManagement().Inhibited());
    sim->Activate();
    manager.Ask({TRunCommand::StartStop});
    manager.Ask({TRunCommand::BoardDeactivated, sim->DeviceId});
    EXPECT_FALSE(sim->IsActive());
    EXPECT_FALSE(manager.PowerManagement().Inhibited());
    EXPECT_EQ(Calls().cookies.size(), 4u);
    EXPECT_EQ(Calls().uninhibited, Calls().cookies);
  }
  SetUserMessageSink(previous);
}

TEST_F(PowerManagementTest, WithoutAScreenSaverServiceOneLogLine) {
  SetDebugLogEnabled(true);
  SetServiceRegistered(false);
  TPowerManagement power;
  for (int i = 0; i < 3; ++i) {
    power.DisablePowerSaving();
    EXPECT_FALSE(power.Inhibited());
    power.RestorePowerSaving();
  }
  SetServiceRegistered(true);
  SetDebugLogEnabled(false);
  const std::string log = ReadBytes(DebugLogPath());
  const std::string line = "TPowerManagement > the screen saver stays on while measuring";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  EXPECT_TRUE(Calls().cookies.empty());
  // The service back: measuring inhibits again.
  power.DisablePowerSaving();
  EXPECT_TRUE(power.Inhibited());
}

}  // namespace
}  // namespace lumetra8::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!lumetra8::test::StartSessionBus()) {
    std::fprintf(stderr, "dbus-daemon could not be started\n");
    return 1;
  }
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  lumetra8::test::StopSessionBus();
  return result;
}

#include "PowerManagementTest.moc"
