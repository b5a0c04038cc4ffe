// The device library at full speed, through its exports only.
//
// Throughput: the emulator sends as fast as it can (acknowledgement on: the next scan as soon as
// the last one was acknowledged; off: back to back). Counters: scans/s read, and delivered/read
// against sent (lost = sent - delivered).
// Latency: start of a one-scan measurement to its callback (the start request's round trip
// included, so an upper bound of the board's send to the callback), median and 99th percentile.
// Idle: wake-ups per second of the busiest library thread with an activated, idle device.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EmulatorProcess.h"
#include "boardemu/BoardModel.h"
#include "usb/UsbBusProvider.h"
#include "quorix.h"
#include "usbemu/EmulatedUsbBus.h"
#include "winmsg.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_Delivered{0};
std::atomic<int64_t> g_Read{0};

void ReadEachScan(int32_t* handle, int32_t* result) {
  static thread_local std::vector<double> values(4096);
  ++g_Delivered;
  uint32_t label = 0;
  if (*result == 0 && OSP_GetScopeData(*handle, &label, values.data()) == 0) ++g_Read;
}

// One USB board on an emulated bus behind a fresh library session.
// Activates the board with this serial and prepares a plain run over all its pixels at the
// shortest integration time, so the board sends as fast as it can.
int32_t ActivateAndPrepare(const char* serial, uint16_t pixels) {
  OspIdentityType identity{};
  std::strcpy(identity.m_SerialNumber, serial);
  const int32_t handle = OSP_Activate(&identity);
  MeasConfigType meas{};
  meas.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  meas.m_IntegrationTime = 0.01f;
  meas.m_NrAverages = 1;
  OSP_PrepareMeasure(handle, &meas);
  return handle;
}

struct UsbSession {
  UsbSession(uint16_t pixels, bool ack) {
    bus = std::make_unique<usbemu::EmulatedUsbBus>();
    usbemu::EmulatedUsbBus* raw = bus.get();
    quorix::SetUsbBusFactory([raw] { return std::shared_ptr<quorix::UsbBus>(raw, [](quorix::UsbBus*) {}); });
    boardemu::BoardOptions options;
    options.variant = boardemu::Variant::Usb4300;
    options.serial = "BENCH1";
    options.scanPeriod = std::chrono::microseconds(1);
    auto config = boardemu::DefaultConfig(1, pixels);
    config->m_MeasAckDisabled = ack ? 0 : 1;
    options.config = config;
    device = &bus->Plug(options);
    OSP_Init(0);
    handle = ActivateAndPrepare("BENCH1", pixels);
  }
  ~UsbSession() {
    OSP_Done();
    quorix::SetUsbBusFactory({});
    bus.reset();
  }
  int Sent() const { return device->Board().ScansSent(); }
  std::unique_ptr<usbemu::EmulatedUsbBus> bus;
  usbemu::EmulatedUsbDevice* device = nullptr;
  int32_t handle = 1000;
};

void Report(benchmark::State& state, double seconds, int64_t sent, int64_t delivered, int64_t read) {
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["read"] = static_cast<double>(read);
  state.counters["lost"] = static_cast<double>(sent - delivered);
  state.counters["scans_per_s"] = static_cast<double>(read) / seconds;
}

// Runs the callback route for a run of `scans` scans and reports the counters; the run is over
// when every scan was delivered or nothing more arrived for half a second.
template <typename Sent>
void CallbackRun(benchmark::State& state, int32_t handle, Sent sent, int16_t scans) {
  for (auto _ : state) {
    g_Delivered = 0;
    g_Read = 0;
    const int before = sent();
    const auto start = Clock::now();
    OSP_MeasureCallback(handle, &ReadEachScan, scans);
    auto last = Clock::now();
    auto lastEnd = start;
    int64_t seen = 0;
    while (g_Delivered < scans && Clock::now() - last < std::chrono::milliseconds(500)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (g_Delivered != seen) {
        seen = g_Delivered;
        last = Clock::now();
        lastEnd = last;
      }
    }
    const double seconds = std::chrono::duration<double>(lastEnd - start).count();
    const int64_t boardSent = sent() - before;
    Report(state, seconds, boardSent > 0 ? boardSent : scans, g_Delivered, g_Read);
    OSP_StopMeasure(handle);
  }
}

void BM_UsbCallback(benchmark::State& state) {
  UsbSession session(static_cast<uint16_t>(state.range(0)), state.range(1) != 0);
  CallbackRun(
      state, session.handle, [&] { return session.Sent(); },
      static_cast<int16_t>(state.range(0) == 2048 ? 30000 : 15000));
}
BENCHMARK(BM_UsbCallback)
    ->ArgNames({"pixels", "ack"})
    ->ArgsProduct({{2048, 4096}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime();

void BM_UsbWindow(benchmark::State& state) {
  UsbSession session(static_cast<uint16_t>(state.range(0)), state.range(1) != 0);
  struct Counter {
    int64_t notifications = 0;
    int32_t handle = 0;
    std::vector<double> values = std::vector<double>(4096);
  } counter;
  counter.handle = session.handle;
  const uintptr_t window = winmsg_CreateWindow(
      [](void* context, uintptr_t, uint32_t message, uintptr_t, intptr_t) {
        auto* c = static_cast<Counter*>(context);
        if (message != WM_MEAS_READY) return;
        ++c->notifications;
        uint32_t label = 0;
        OSP_GetScopeData(c->handle, &label, c->values.data());
      },
      &counter);
  for (auto _ : state) {
    const int before = session.Sent();
    const auto start = Clock::now();
    OSP_Measure(session.handle, window, -1);
    while (Clock::now() - start < std::chrono::seconds(2)) winmsg_PumpMessages(window, 10);
    OSP_StopMeasure(session.handle);
    const auto drain = Clock::now();
    while (Clock::now() - drain < std::chrono::milliseconds(100)) winmsg_PumpMessages(window, 10);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["sent"] = session.Sent() - before;
    state.counters["notifications"] = static_cast<double>(counter.notifications);
    state.counters["per_s"] = static_cast<double>(counter.notifications) / seconds;
  }
  winmsg_DestroyWindow(window);
}
BENCHMARK(BM_UsbWindow)->ArgNames({"pixels", "ack"})->ArgsProduct({{2048}, {1, 0}})->Iterations(1)->UseRealTime();

std::atomic<int64_t> g_CallbackNs{0};

void StampCallback(int32_t* handle, int32_t*) {
  g_CallbackNs = Clock::now().time_since_epoch().count();
  static thread_local std::vector<double> values(4096);
  uint32_t label = 0;
  OSP_GetScopeData(*handle, &label, values.data());
}

// One-scan measurements started one after the other, each timed from its start to its callback.
void LatencyRun(benchmark::State& state, int32_t handle) {
  std::vector<double> micros;
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      g_CallbackNs = 0;
      const auto start = Clock::now();
      OSP_MeasureCallback(handle, &StampCallback, 1);
      while (g_CallbackNs == 0) std::this_thread::yield();
      micros.push_back(static_cast<double>(g_CallbackNs - start.time_since_epoch().count()) / 1000.0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_UsbLatency(benchmark::State& state) {
  UsbSession session(2048, true);
  LatencyRun(state, session.handle);
}
BENCHMARK(BM_UsbLatency)->Iterations(1)->UseRealTime();

// Context switches of every thread of this process now.
std::map<int, long> ThreadSwitches() {
  std::map<int, long> switches;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return switches;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
    switches[std::stoi(entry->d_name)] = total;
  }
  closedir(dir);
  return switches;
}

double BusiestWakeRate(std::chrono::seconds period) {
  const int self = static_cast<int>(gettid());
  const auto before = ThreadSwitches();
  std::this_thread::sleep_for(period);
  const auto after = ThreadSwitches();
  long busiest = 0;
  for (const auto& [tid, count] : after) {
    if (tid == self) continue;
    auto it = before.find(tid);
    busiest = std::max(busiest, count - (it == before.end() ? 0 : it->second));
  }
  return static_cast<double>(busiest) / static_cast<double>(period.count());
}

void BM_UsbIdle(benchmark::State& state) {
  UsbSession session(2048, true);
  for (auto _ : state) state.counters["busiest_thread_wakes_per_s"] = BusiestWakeRate(std::chrono::seconds(5));
}
BENCHMARK(BM_UsbIdle)->Iterations(1)->UseRealTime();

// ---- Ethernet: quorix-emu on loopback ----

struct EthSession {
  EthSession(uint16_t pixels, bool ack) : emulator("ETHBENCH", "127.0.0.2", Options(pixels, ack)) {
    OSP_Init(256);
    handle = ActivateAndPrepare("ETHBENCH", pixels);
  }
  ~EthSession() { OSP_Done(); }
  static std::vector<std::string> Options(uint16_t pixels, bool ack) {
    std::vector<std::string> o = {"--pixels", std::to_string(pixels), "--scan-us", "1"};
    if (!ack) o.push_back("--no-ack");
    return o;
  }
  quorix::test::EmulatorProcess emulator;
  int32_t handle = 1000;
};

void BM_EthCallback(benchmark::State& state) {
  EthSession session(static_cast<uint16_t>(state.range(0)), state.range(1) != 0);
  if (session.handle >= 1000 || session.handle < 0) {
    state.SkipWithError("no Ethernet board (run in a network namespace: scripts/in-netns.sh)");
    return;
  }
  // The emulator process sends exactly the scans asked for; "sent" is that count.
  CallbackRun(
      state, session.handle, [] { return 0; }, static_cast<int16_t>(state.range(0) == 2048 ? 10000 : 5000));
}
BENCHMARK(BM_EthCallback)
    ->ArgNames({"pixels", "ack"})
    ->ArgsProduct({{2048, 4096}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime();

void BM_EthLatency(benchmark::State& state) {
  EthSession session(2048, true);
  if (session.handle >= 1000 || session.handle < 0) {
    state.SkipWithError("no Ethernet board (run in a network namespace: scripts/in-netns.sh)");
    return;
  }
  LatencyRun(state, session.handle);
}
BENCHMARK(BM_EthLatency)->Iterations(1)->UseRealTime();

void BM_EthIdle(benchmark::State& state) {
  EthSession session(2048, true);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // connection set-up is over
  for (auto _ : state) state.counters["busiest_thread_wakes_per_s"] = BusiestWakeRate(std::chrono::seconds(5));
}
BENCHMARK(BM_EthIdle)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
