#pragma once
// A headless chart window for the chart-thread tests: a recording view that takes frames on the
// GUI thread by its own "drain", recording sinks, and a publisher into a real result store.

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "SpectrumTestSupport.h"
#include "host/Devices.h"
#include "host/PlugInText.h"
#include "host/ResultStorage.h"
#include "spectrum/ChartThread.h"

namespace lumetra8::test {

inline void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "test_spectrum";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Processes the GUI thread's events until `done` holds; false after a generous real-time limit, which
// only ends a hung test.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class TRecordingView : public QObject, public TChartView {
  Q_OBJECT

 public:
  TChartThread* Thread = nullptr;

  Q_INVOKABLE void drain() {
    if (Thread) Thread->Drain();
  }

  void ShowFrame(const TChartFrame& frame) override {
    Note();
    std::lock_guard lock(m_Lock);
    m_Frames.push_back(frame);
  }
  void ShowUserMessage(const std::string& text) override {
    Note();
    std::lock_guard lock(m_Lock);
    m_Messages.push_back(text);
  }
  void ShowSaveMessage(const std::string& text) override {
    Note();
    std::lock_guard lock(m_Lock);
    m_SaveMessage = text;
    m_SaveShowing = true;
  }
  bool SaveMessageShowing() override {
    Note();
    std::lock_guard lock(m_Lock);
    return m_SaveShowing;
  }
  void ReleaseSaveMessage() override {
    Note();
    std::lock_guard lock(m_Lock);
    m_SaveShowing = false;
  }

  std::vector<TChartFrame> Frames() const {
    std::lock_guard lock(m_Lock);
    return m_Frames;
  }
  size_t FrameCount() const {
    std::lock_guard lock(m_Lock);
    return m_Frames.size();
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(m_Lock);
    return m_Messages;
  }
  std::string SaveMessage() const {
    std::lock_guard lock(m_Lock);
    return m_SaveMessage;
  }
  bool OnlyGuiThread() const { return !m_OtherThread.load(); }

 private:
  void Note() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) m_OtherThread.store(true);
  }

  mutable std::mutex m_Lock;
  std::vector<TChartFrame> m_Frames;
  std::vector<std::string> m_Messages;
  std::string m_SaveMessage;
  bool m_SaveShowing = false;
  std::atomic<bool> m_OtherThread{false};
};

// Counts every call; OutputScan can be held to catch the chart thread in the middle of a pass.
class TRecordingSinks : public TLiveOutputSink, public TPeriodicSaveSink {
 public:
  void OutputScan(const std::string& key, const std::string&) override {
    std::unique_lock lock(m_Lock);
    ++m_Counts["OutputScan"];
    m_Keys.push_back(key);
    if (m_Hold) {
      m_InScan = true;
      m_Cv.notify_all();
      m_Cv.wait(lock, [&] { return !m_Hold; });
      m_InScan = false;
    }
  }
  bool AnyOutputActive() override { return Count("AnyOutputActive", Outputs); }
  bool CheckExistingFile() override { return Count("CheckExistingFile", FileExists); }
  std::string GetFileName() override { return "live.xlsx"; }
  void StartOutput() override { Count("StartOutput"); }
  void StopOutput() override { Count("StopOutput"); }
  void SaveSeriesIfDue(const std::string&) override { Count("SaveSeriesIfDue"); }
  bool HasOutputs() override {
    // Asked while the chart thread makes a frame: it can be held there, as OutputScan in a pass.
    std::unique_lock lock(m_Lock);
    if (m_HoldFrame && QThread::currentThread() != QCoreApplication::instance()->thread()) {
      m_InFrame = true;
      m_Cv.notify_all();
      m_Cv.wait(lock, [&] { return !m_HoldFrame; });
      m_InFrame = false;
    }
    return Outputs.load();
  }
  int SavedFiles() override { return 3; }
  void MeasurementStarted() override { Count("MeasurementStarted"); }
  void MeasurementStopped() override { Count("MeasurementStopped"); }
  void AfterPass() override { Count("AfterPass"); }

  int Calls(const std::string& name) const {
    std::lock_guard lock(m_Lock);
    auto it = m_Counts.find(name);
    return it == m_Counts.end() ? 0 : it->second;
  }
  void Hold(bool on) {
    std::lock_guard lock(m_Lock);
    m_Hold = on;
    m_Cv.notify_all();
  }
  void WaitInScan() {
    std::unique_lock lock(m_Lock);
    m_Cv.wait(lock, [&] { return m_InScan; });
  }
  void HoldFrame(bool on) {
    std::lock_guard lock(m_Lock);
    m_HoldFrame = on;
    m_Cv.notify_all();
  }
  void WaitInFrame() {
    std::unique_lock lock(m_Lock);
    m_Cv.wait(lock, [&] { return m_InFrame; });
  }

  std::atomic<bool> Outputs{false};
  std::atomic<bool> FileExists{true};

 private:
  bool Count(const std::string& name, const std::atomic<bool>& answer = kTrue) {
    std::lock_guard lock(m_Lock);
    ++m_Counts[name];
    return answer.load();
  }
  static inline std::atomic<bool> kTrue{true};

  mutable std::mutex m_Lock;
  std::condition_variable m_Cv;
  std::map<std::string, int> m_Counts;
  std::vector<std::string> m_Keys;
  bool m_Hold = false;
  bool m_InScan = false;
  bool m_HoldFrame = false;
  bool m_InFrame = false;
};

// The window's forwarding to its host object, into a real result store.
class TStorePublisher : public TResultPublisher {
 public:
  explicit TStorePublisher(TResultStorage& store) : m_Store(store) {}

  static TResultRecord Record(const TResultInfo& info) {
    TResultRecord r{};
    std::strncpy(r.m_ApplicationName, "Spectrum", sizeof r.m_ApplicationName - 1);
    std::strncpy(r.m_Label, info.label.c_str(), sizeof r.m_Label - 1);
    std::strncpy(r.m_Unit, info.unit.c_str(), sizeof r.m_Unit - 1);
    r.m_FormInstance = info.formInstance;
    r.m_Key = info.key;
    r.m_ResultType = info.type;
    return r;
  }
  void RegisterResult(const TResultInfo& info) override { m_Store.Add(Record(info)); }
  void UpdateResult(const TResultInfo& info, const void* value) override {
    if (m_Store.Update(Record(info), value)) ++m_Updates[info.type];
    if (info.type == LUMETRA_RESULT_SPECTRUM) {
      const auto* s = static_cast<const LumetraSpectrumRecord*>(value);
      std::lock_guard lock(m_Lock);
      const auto& f = s->Fixed;
      m_LastSpectrumValue = f.ScanCount > 0 && f.PixelCount > 0 ? s->Scans.Rows[f.ScanCount - 1][0] : -1;
      m_Seeds.push_back(m_LastSpectrumValue);
      ++m_SpectraPublished;
    }
  }
  void UnregisterResult(const TResultInfo& info) override { m_Store.Remove(Record(info)); }

  int Updates(int type) const { return m_Updates[type].load(); }
  double LastSpectrumValue() const {
    std::lock_guard lock(m_Lock);
    return m_LastSpectrumValue;
  }
  int SpectraPublished() const {
    std::lock_guard lock(m_Lock);
    return m_SpectraPublished;
  }
  // The first value of every published spectrum, in publishing order.
  std::vector<double> Seeds() const {
    std::lock_guard lock(m_Lock);
    return m_Seeds;
  }

 private:
  TResultStorage& m_Store;
  mutable std::atomic<int> m_Updates[10]{};
  mutable std::mutex m_Lock;
  double m_LastSpectrumValue = -1;
  int m_SpectraPublished = 0;
  std::vector<double> m_Seeds;
};

// A chart thread over the real device store and series list, recording its frames and its sinks'
// calls, on a manual clock. Two spectrometers are listed: ids 5 and 6.
class ChartThreadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureCoreApplication();
    clock = std::make_shared<platform::ManualClock>();
    platform::SetClock(clock);
    devices.SetDeviceList(2, entries);
  }
  void TearDown() override {
    if (thread) thread->Stop();
    QCoreApplication::processEvents();
    thread.reset();
    platform::SetClock(std::make_shared<platform::SteadyClock>());
  }
  // The thread with the recording publisher and sinks in `setup`, and the recording view unless not.
  void MakeThread(TChartThreadSetup setup, bool withView = true) {
    setup.DefaultPath = "/data";
    setup.Publisher = &publisher;
    setup.LiveOutput = &sinks;
    setup.PeriodicSave = &sinks;
    thread = std::make_unique<TChartThread>(list, setup);
    if (withView) {
      view.Thread = thread.get();
      thread->AttachView(&view, &view);
    }
  }
  // Lets a frame fall due and waits for it.
  bool NextFrame() {
    const size_t frames = view.FrameCount();
    clock->Advance(kFrameInterval);
    return PumpUntil([&] { return view.FrameCount() > frames; });
  }

  const TDeviceListEntry entries[2] = {MakeDeviceListEntry("SER0000001", "Spectrometer A", 5, 1, 0),
                                       MakeDeviceListEntry("SER0000002", "Spectrometer B", 6, 1, 0)};
  TProfile profile;
  std::shared_ptr<platform::ManualClock> clock;
  TDevices devices;
  TSeriesList list{&devices};
  TResultStorage store;
  TStorePublisher publisher{store};
  TRecordingSinks sinks;
  TRecordingView view;
  std::unique_ptr<TChartThread> thread;  // last: stopped before everything it uses goes
};

}  // namespace lumetra8::test
