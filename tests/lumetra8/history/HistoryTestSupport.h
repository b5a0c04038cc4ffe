#pragma once
// What the history tests stand on: a real device store with built spectra (wavelength of pixel p is
// 400 + 0.5 p nm), a temporary data folder, and fake formulas and script runners.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/HistoryEvaluators.h"
#include "history/HistoryServices.h"
#include "host/Devices.h"
#include "lumetra8/SharedSource/TempDir.h"

namespace lumetra8::test {

inline constexpr int kTestPixels = 2048;
inline double TestWavelength(int p) { return 400 + 0.5 * p; }

// A one-scan record whose value at a pixel is value(wavelength).
inline PlugSpectrumType BuiltSpectrum(const std::function<double(double)>& value, int pixels = kTestPixels) {
  PlugSpectrumType s;
  s.PixelCount = uint32_t(pixels);
  s.MeasConfig.m_StartPixel = 0;
  s.MeasConfig.m_StopPixel = uint16_t(pixels - 1);
  s.MeasConfig.m_IntegrationTime = 10;
  s.MeasConfig.m_NrAverages = 1;
  s.Wavelength.resize(size_t(pixels));
  for (int p = 0; p < pixels; ++p) s.Wavelength[size_t(p)] = TestWavelength(p);
  s.Dark.assign(size_t(pixels), 0);
  s.Reference.assign(size_t(pixels), 0);
  s.IrradianceCal.assign(size_t(pixels), 0);
  s.WhiteReflectanceFactor.assign(size_t(pixels), 1);
  s.DarkReflectanceFactor.assign(size_t(pixels), 0);
  s.ScanCount = 1;
  s.TimeStamps = {0};
  s.Scans.assign(1, std::vector<double>(size_t(pixels)));
  for (int p = 0; p < pixels; ++p) s.Scans[0][size_t(p)] = value(s.Wavelength[size_t(p)]);
  return s;
}

inline TDeviceListEntry DeviceEntry(const std::string& serial, int32_t id, const std::string& name = "") {
  TDeviceListEntry e{};
  std::memcpy(e.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof e.m_SerialNumber));
  const std::string friendly = name.empty() ? "Spectrometer " + serial : name;
  std::memcpy(e.m_UserFriendlyName, friendly.data(), std::min(friendly.size(), sizeof e.m_UserFriendlyName));
  e.m_DeviceId = id;
  e.m_DeviceKind = 0;
  return e;
}

// A store of `count` devices "DEV1".."DEVn" with ids 11, 12, ...; device k holds the constant 100 k.
class TTestStore {
 public:
  explicit TTestStore(int count = 3) {
    for (int k = 1; k <= count; ++k) m_Entries.push_back(DeviceEntry("DEV" + std::to_string(k), 10 + k));
    Devices.SetDeviceList(int32_t(m_Entries.size()), m_Entries.data());
    for (int k = 1; k <= count; ++k) Store(k, BuiltSpectrum([k](double) { return 100.0 * k; }));
  }
  void Store(int k, const PlugSpectrumType& s) { Devices.SetSpectrum(10 + k, s); }

  TDevices Devices;

 private:
  std::vector<TDeviceListEntry> m_Entries;
};

// A formula that sums m(device, wavelength) over its terms; "fail" reports an error. `block` holds
// the evaluation until released (a pass that is still running).
class TFakeFormula : public THistoryFormula {
 public:
  explicit TFakeFormula(std::string expression) : m_Expression(std::move(expression)) {}
  double Evaluate(const THistoryExpressionContext& context, std::string& error) override {
    if (Gate) Gate();
    if (m_Expression == "fail") {
      error = "Error in expression";
      return std::numeric_limits<double>::quiet_NaN();
    }
    return HistoryM(context, 1, 500) + HistoryM(context, 2, 500) + HistoryM(context, 3, 500) +
           HistoryM(context, 1, 600);
  }
  static inline std::function<void()> Gate;

 private:
  std::string m_Expression;
};

// A script runner that records the values it was given.
class TFakeScriptRunner : public THistoryScriptRunner {
 public:
  double Run(const std::filesystem::path& file, const std::vector<THistoryChannelValue>& values,
             std::string&) override {
    std::lock_guard lock(Lock());
    Seen() = values;
    SeenFile() = file;
    double sum = 0;
    for (const auto& v : values) sum += v.Value;
    return sum;
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::filesystem::path& SeenFile() {
    static std::filesystem::path file;
    return file;
  }
  static std::vector<THistoryChannelValue>& Seen() {
    static std::vector<THistoryChannelValue> seen;
    return seen;
  }
};

// Services with the fake formula and script runner.
inline std::shared_ptr<THistoryServices> FakeEvaluatorServices() {
  auto services = std::make_shared<THistoryServices>();
  services->Formulas = [](const std::string& e) { return std::make_unique<TFakeFormula>(e); };
  services->Scripts = [] { return std::make_unique<TFakeScriptRunner>(); };
  return services;
}

// Releases waiters once opened.
class TGate {
 public:
  void Wait() {
    std::unique_lock lock(m_Lock);
    m_Entered = true;
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return m_Open; });
  }
  void WaitEntered() {
    std::unique_lock lock(m_Lock);
    m_Changed.wait(lock, [&] { return m_Entered; });
  }
  void Open() {
    std::lock_guard lock(m_Lock);
    m_Open = true;
    m_Changed.notify_all();
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  bool m_Entered = false;
  bool m_Open = false;
};

}  // namespace lumetra8::test
