// The motor library's reference search on the older single board, whose position report ends a step as its
// stop event does, with the board's events and the search's own thread ordered by the test: the position a
// stop reports after the stop event that asked for the next step belongs to the step that stopped.
//
// The order is made where the two threads write the library's log, which both do at the points that matter:
// the program's own vsnprintf (which the library calls to format a log line) holds a thread at a line the
// test names until the test lets it go. Its own program, as that stands in for the C library's function.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "clock/Clock.h"
#include "fibrotor.h"
#include "phidget22/SimulatedController.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"
#include "support/ThreadProbe.h"
#include "support/WaitUntil.h"
#include "support/WorkingFolder.h"

namespace {

// A point where one named thread is held as it formats a log line that begins with `Line`.
class TGate {
 public:
  TGate(const char* line, const char* thread) : m_Line(line), m_Thread(thread) {}

  // From now on the first such line (for which `also` holds, when given) holds its thread.
  void Arm(std::function<bool()> also = {}) {
    std::lock_guard lock(m_Mutex);
    m_Also = std::move(also);
    m_Reached = false;
    m_Left = false;
    m_Open = false;
    m_Armed = true;
  }
  void Open() {
    {
      std::lock_guard lock(m_Mutex);
      m_Armed = false;
      m_Open = true;
    }
    m_Changed.notify_all();
  }
  bool Reached() const { return m_Reached; }
  // The held thread has gone on past the gate.
  bool Left() const { return m_Left; }

  // Called for every line formatted, on the formatting thread.
  void Pass(const char* format) {
    if (!m_Armed.load() || std::strncmp(format, m_Line, std::strlen(m_Line)) != 0) return;
    char name[16] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || std::strcmp(name, m_Thread) != 0) return;
    std::unique_lock lock(m_Mutex);
    if (!m_Armed || (m_Also && !m_Also())) return;
    m_Armed = false;
    m_Reached = true;
    m_Changed.wait(lock, [this] { return m_Open; });
    m_Left = true;
  }

 private:
  const char* m_Line;
  const char* m_Thread;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::function<bool()> m_Also;
  std::atomic<bool> m_Armed{false};
  std::atomic<bool> m_Reached{false};
  std::atomic<bool> m_Left{false};
  bool m_Open = false;
};

// The board's event thread as it reports a position, and the search as it begins its slow approach.
TGate g_PositionReport("EVENT: motorposition now", "motor simulator");
TGate g_SlowApproach("calibrating, step 4", "stepper search");

}  // namespace

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  using TReal = int (*)(char*, size_t, const char*, va_list);
  static std::atomic<TReal> real{nullptr};
  TReal call = real.load();
  if (call == nullptr) {
    call = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "vsnprintf"));
    real.store(call);
  }
  g_PositionReport.Pass(format);
  g_SlowApproach.Pass(format);
  return call(buffer, size, format, args);
}

namespace {

using phidget22sim::Board;
using phidget22sim::SimConfig;
using phidget22sim::SimulatedController;
using phidget22sim::StopOrder;

constexpr auto kRealPatience = std::chrono::seconds(30);

SimulatedController& Sim() { return SimulatedController::Instance(); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SearchEvents, AStopsLatePositionReportDoesNotEndTheNextStep) {
  const support::TempFolder folder("fibrotor-search-events");
  std::filesystem::create_directories(folder.path() / "profile");
  std::filesystem::create_directories(folder.path() / "work");
  const support::WorkingFolder workingFolder(folder.path() / "work");
  const support::EnvironmentGuard profile("USERPROFILE", (folder.path() / "profile").string());
  // The older board, its stop event before the position it stopped at, the sensor's mark at step 1000.
  SimConfig config;
  config.board = Board::Single;
  config.stopOrder = StopOrder::StoppedFirst;
  config.sensorPosition = 1000;
  config.sensorWidth = 20;
  ASSERT_TRUE(Sim().Configure(config));
  // Initialised on a fast clock; the search then runs on one that moves only as the test moves it.
  auto fast = std::make_shared<platform::ScaledClock>(25);
  platform::SetClock(fast);
  struct TClockBack {
    ~TClockBack() { platform::SetClock(nullptr); }
  } clockBack;
  ASSERT_EQ(MPX_EnableLogging(1), 0);
  ASSERT_EQ(MPX_Init(0, 0, 0), 0);
  auto manual = std::make_shared<platform::ManualClock>(fast->Now());
  platform::SetClock(manual);
  const auto runClock = [&] { manual->Advance(std::chrono::milliseconds(10)); };

  auto search = std::async(std::launch::async, [] { return MPX_GotoReference(); });
  // However the test ends, nothing stays held, and a search not yet ended ends by itself on the fast clock.
  struct TLetGo {
    std::shared_ptr<platform::Clock> Fast;
    ~TLetGo() {
      g_PositionReport.Open();
      g_SlowApproach.Open();
      platform::SetClock(Fast);
    }
  } letGo{fast};
  // Step 3 moves back from the mark, from 1000 to 800.
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        runClock();
        return Sim().RawTarget() == 800;
      },
      kRealPatience));
  // Its stop event asks for step 4; the position it reports after it is held as the event thread reports it.
  g_PositionReport.Arm([] { return Sim().RawPosition() == 800 && !Sim().Moving(); });
  g_SlowApproach.Arm();
  // Step 4 begins, under the search's lock, and is held as it logs its start.
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        runClock();
        return g_PositionReport.Reached() && g_SlowApproach.Reached();
      },
      kRealPatience))
      << ReadFile(folder.path() / "profile" / "fibrotor.log");
  // The report goes on to the lock step 4 holds.
  g_PositionReport.Open();
  ASSERT_TRUE(support::WaitUntil(
      [] {
        const auto call = support::SleepingCall("motor simulator");
        return g_PositionReport.Left() && !call.empty() && call[0] == SYS_futex;
      },
      kRealPatience));
  // Step 4 goes on; the clock runs until the search has ended.
  g_SlowApproach.Open();
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        runClock();
        return search.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      kRealPatience));
  const std::string log = ReadFile(folder.path() / "profile" / "fibrotor.log");
  EXPECT_EQ(search.get(), 0) << log;
  EXPECT_EQ(MPX_MotorStatus(), 0);
  // The slow approach ended at the mark, which is now position 0.
  EXPECT_DOUBLE_EQ(Sim().RawPosition(), 1000.0);
  EXPECT_DOUBLE_EQ(Sim().Position(), 0.0);
  EXPECT_EQ(log.find("sensor not seen"), std::string::npos) << log;
  EXPECT_EQ(MPX_Close(), 0);
  EXPECT_EQ(Sim().OpenChannels(), 0);
}

}  // namespace
