#pragma once
// The live output settings of a chart window: one output per live (or merged live) series, keyed by
// the series' key, that decides which scans are due and hands them to the window's TLiveOutput. The
// window's "Live output" form edits the outputs through this object; the chart thread feeds it through
// TLiveOutputSink.
//
// Threads and locks:
//  - OutputScan comes from the chart thread with the series list locked: it decides and copies the
//    scan. AfterPass writes the copies into the workbook and saves it when a save is due, outside the
//    list's lock.
//  - Everything else may come from any thread; each call copies in or out under this object's lock.
//  - Lock order: series list, then this object's lock. The workbook writer's lock is taken with
//    neither held by AfterPass, StopOutput and the destructor.
//  - An error of the spreadsheet host during a write is caught and logged, stops that output and is
//    kept in the mailbox once (TakeMessages, announced through OnMessage) for the GUI thread; so is the
//    writer's note that an existing workbook was not written back (TLiveOutput::TakeNote).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "spectrum/ChartThread.h"
#include "clock/Clock.h"
#include "excel/Excel.h"
#include "spectrum/LiveOutput.h"
#include "spectrum/MessageMailbox.h"

namespace lumetra8 {

class TSeriesList;

struct TOutputTo {
  std::string Name;           // the series' key; the output's identity
  int32_t NumberOfScans = 0;  // 0 endless
  int32_t Interval = 0;       // ms; 0 every scan
  int32_t Delay = 0;          // ms
  bool Active = false;
  int32_t OutputType = 0;  // 0 "Single Column", 1 "Column per scan"
  bool Present = false;
  int32_t ScansWritten = 0;
  std::string Caption;  // the device's friendly name while the series is present
};

inline constexpr int kMaxLiveOutputs = 256;

class TLiveOutputScheduler : public TLiveOutputSink {
 public:
  using TMessageEvent = TMessageMailbox::TMessageEvent;
  explicit TLiveOutputScheduler(platform::excel::Application& host = platform::excel::Application::Shared());
  // Stops and saves the workbook. Detach the series list first when it goes before this object.
  ~TLiveOutputScheduler() override;
  TLiveOutputScheduler(const TLiveOutputScheduler&) = delete;
  TLiveOutputScheduler& operator=(const TLiveOutputScheduler&) = delete;

  void SetSeriesList(TSeriesList* list);
  void SetDefaultFolder(const std::string& folder);
  // For the workbook writer when it is made (tests give a small machine).
  void SetPhysicalMemory(std::function<uint64_t()> physicalMemory);

  // --- the form's state
  void SetUseExistingFile(bool on);
  bool UseExistingFile() const;
  void SetFileName(const std::string& fileName);
  std::vector<TOutputTo> Outputs() const;
  std::optional<TOutputTo> Output(const std::string& name) const;
  // Stores NumberOfScans, Interval, Delay, Active and OutputType of the output of that name; negative
  // numbers and unknown types are refused.
  bool UpdateOutput(const TOutputTo& output);
  int PresentCount() const;
  bool AllFinite() const;
  int FiniteCount() const;
  // The workbook file being written (empty before the first write).
  std::filesystem::path WorkbookFile() const;

  // Why the settings did not reach the file; empty when they did, or when there is no file to write into.
  [[nodiscard]] std::string SaveSettings(const std::string& fileName, const std::string& section,
                                         const std::string& prefix) const;
  void LoadSettings(const std::string& fileName, const std::string& section, const std::string& prefix);

  void SetOnMessage(TMessageEvent handler) { m_Mailbox.SetOnMessage(std::move(handler)); }
  std::vector<std::string> TakeMessages() { return m_Mailbox.Take(); }

  // --- TLiveOutputSink
  void OutputScan(const std::string& seriesKey, const std::string& defaultPath) override;
  bool AnyOutputActive() override;
  bool CheckExistingFile() override;
  std::string GetFileName() override;
  void StartOutput() override;
  void StopOutput() override;
  void AfterPass() override;

 private:
  struct TState {
    TOutputTo Out;
    platform::Clock::Duration StartTime{0};
    std::optional<platform::Clock::Duration> LastWrite;
    bool Failed = false;  // a host error stopped it until the next start
  };
  struct TJob {
    std::string Name;
    std::string FileName;
    bool ColumnPerScan = false;
    TLiveScan Scan;
  };
  void OnSeriesChange(void* sender);
  void RefreshOutputsLocked();
  TState* FindLocked(const std::string& name);
  void Post(const std::string& text) { m_Mailbox.Post(text); }
  TLiveOutput& Writer();
  // What a save leaves for the form: the file written to, and a note to tell once.
  void AfterSave(TLiveOutput& writer);

  mutable std::mutex m_Lock;
  platform::excel::Application& m_Host;
  TSeriesList* m_List = nullptr;
  std::vector<TState> m_Outputs;
  bool m_UseExisting = false;
  std::string m_FileName;
  std::string m_DefaultFolder;
  std::function<uint64_t()> m_PhysicalMemory;
  bool m_AllFinite = false;
  int m_FiniteCount = 0;
  int m_FinishedCount = 0;
  bool m_StopPending = false;
  std::vector<TJob> m_Jobs;
  TMessageMailbox m_Mailbox{" - TLiveOutput > "};
  std::filesystem::path m_WorkbookFile;

  std::mutex m_WriterLock;  // creation of the writer; the writer has its own lock for its calls
  std::shared_ptr<TLiveOutput> m_Writer;
};

}  // namespace lumetra8
