#pragma once
// Periodic saving of a chart window: a list of outputs, each bound by its serial (or merge group) to
// one live or merged live series, that writes that series to a new numbered file whenever it is due
// while the program measures. The window's "Save Periodically" form edits the outputs through this
// object; the chart thread saves through TPeriodicSaveSink.
//
// Threads and locks:
//  - The chart thread calls SaveSeriesIfDue with the series list locked; it decides and copies what to
//    save there, and AfterPass writes the files outside the list's lock.
//  - The GUI thread edits outputs and settings; every call copies in or out under this object's own
//    lock, so no caller ever holds a pointer into the list of outputs.
//  - Lock order: series list, then this object's lock, then the writer's lock. No call takes the list's
//    lock while holding this object's lock.
//  - Messages (a folder whose numbers are all taken, a failed write) are kept in a mailbox and
//    announced through OnMessage from the thread that raised them; the form takes them out on the GUI
//    thread (TakeMessages).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/AutoSaveNumbering.h"
#include "spectrum/ChartThread.h"
#include "clock/Clock.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/WallClock.h"
#include "spectrum/MessageMailbox.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

class TSeriesList;

// One output, as the form edits it and the session file stores it.
struct TOutputToSave {
  int32_t Handle = 0;
  std::string Device;         // the serial (or merge group) of the series
  std::string Name;           // stored and read back
  std::string Location;       // output folder, with a trailing separator when set in the form
  bool Active = false;        // stored and read back; no effect on saving
  int32_t NumberOfScans = 0;  // saves per measurement; 0 endless
  int32_t Interval = 1000;    // ms between two saves; 0 at every call
  int32_t Delay = 0;          // ms from the start of measuring before the first save
  bool Ascii = false;
  // Measurement state (read only for the form).
  int32_t SaveCount = 0;
};

inline constexpr int kMaxPeriodicOutputs = 256;
// Numbered names stop here; a name whose numbers are all taken is refused, never overwritten.
inline constexpr int kHighestPeriodicNumber = 9999;
inline constexpr const char* kNoSpectraToSave = "No spectra to be saved";
inline constexpr const char* kEditLockedInfo = "Values are not editable during a measurement!";
inline constexpr const char* kEditInfo = "\"Nr Scans\" zero means endless.\n\r\"Interval\" zero is as fast as possible";
// An information text as a label shows it: its lines end with "\n\r", whose carriage return a label
// would draw as a blank at the start of the next line.
inline std::string DisplayedInfo(std::string text) {
  std::erase(text, '\r');
  return text;
}

class TPeriodicSaver : public TPeriodicSaveSink {
 public:
  using TWallClock = std::function<TDateTime()>;
  using TMessageEvent = TMessageMailbox::TMessageEvent;

  // `wall` stamps names with the date and time; the due rule runs on platform::CurrentClock().
  explicit TPeriodicSaver(TWallClock wall = WallClockNow);
  ~TPeriodicSaver() override;
  TPeriodicSaver(const TPeriodicSaver&) = delete;
  TPeriodicSaver& operator=(const TPeriodicSaver&) = delete;

  // Follows the list's changes (outputs of vanished series go when it shrinks). Null detaches.
  void SetSeriesList(TSeriesList* list);
  void SetDefaultFolder(const std::string& folder);
  std::string DefaultFolder() const;
  void SetLastFolder(const std::string& folder);
  std::string LastFolder() const;
  void SetAddDate(bool on);
  void SetAddTime(bool on);
  bool AddDate() const;
  bool AddTime() const;
  // The decimals of the ASCII tables and the merged table's options.
  void SetOptions(const OptionsRecordType& options);

  // Status 1 starts a measurement (counters reset, editing locked); any other ends it.
  void SetMeasuring(int status);
  bool Editable() const;
  std::string InfoText() const;

  // --- outputs (GUI thread)
  std::vector<TOutputToSave> Entries() const;
  std::optional<TOutputToSave> Entry(int32_t handle) const;
  // The output with that handle when one exists, else a new one for `device` (empty: none) under a
  // new handle. Returns the handle; 0 when the list is full.
  int32_t AddEntry(int32_t handle, const std::string& device);
  // A new output for the series with that id (its serial or merge group); 0 when there is none.
  int32_t AddEntryForSeries(int32_t seriesId);
  // Stores the editable fields (NumberOfScans, Interval, Delay, Location, Ascii; negative numbers are
  // refused). False when no output has the handle or a measurement runs.
  bool UpdateEntry(const TOutputToSave& entry);
  bool RemoveEntry(int32_t handle);
  void RemoveVanishedEntries();
  // The series' friendly name, or the output's device when no series is bound.
  std::string EntryCaption(int32_t handle) const;

  // --- session file
  // Why the settings did not reach the file; empty when they did, or when there is no file to write into.
  [[nodiscard]] std::string SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                              const std::string& node) const;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node);

  // --- messages
  void SetOnMessage(TMessageEvent handler) { m_Mailbox.SetOnMessage(std::move(handler)); }
  std::vector<std::string> TakeMessages() { return m_Mailbox.Take(); }

  // --- TPeriodicSaveSink (chart thread)
  void SaveSeriesIfDue(const std::string& seriesKey) override;
  bool HasOutputs() override;
  int SavedFiles() override;
  void MeasurementStarted() override {}
  void MeasurementStopped() override {}
  void AfterPass() override;

  // The extension of a saved file: ".Raw8" and its siblings by measurement type, ".txt" appended for
  // ASCII.
  static std::string FileExtension(uint8_t measType, bool raman, bool ascii);

 private:
  struct TEntryState {
    TOutputToSave Out;
    platform::Clock::Duration DueFrom{0};
    std::optional<platform::Clock::Duration> LastSave;
    bool NumbersReported = false;
    // A failed save is told once per measurement (a full disk fails every save after it); the later
    // ones are only logged.
    bool FailureReported = false;
  };
  // A save decided under the list's lock, written by AfterPass.
  struct TSaveJob {
    int32_t Handle = 0;
    std::string Base;  // folder and name without number and extension
    std::string Extension;
    bool Ascii = false;
    bool Merged = false;
    PlugSpectrumType Record;
    std::vector<PlugSpectrumType> Candidates;  // merged binary
    std::vector<double> X, Y;                  // merged ASCII
    double LaserWavelength = 0;
  };

  void OnSeriesChange(void* sender);
  void Post(const std::string& text) { m_Mailbox.Post(text); }
  // A failed save of the output: told the first time in the measurement, logged afterwards.
  void ReportFailure(int32_t handle, const std::string& text);
  bool WriteJob(const TSaveJob& job, const OptionsRecordType& options);
  // The first free numbered name of the base, or empty (reported once) when all are taken.
  std::string NumberedName(const TSaveJob& job);
  int32_t NewHandleLocked();
  std::vector<std::string> SerialsInList(bool& known);

  mutable std::mutex m_Lock;
  TSeriesList* m_List = nullptr;
  TWallClock m_Wall;
  std::vector<TEntryState> m_Entries;
  std::string m_DefaultFolder;
  std::string m_LastFolder;
  bool m_AddDate = false;
  bool m_AddTime = false;
  bool m_Measuring = false;
  int m_KnownSeriesCount = 0;
  OptionsRecordType m_Options;
  std::vector<TSaveJob> m_Jobs;
  TMessageMailbox m_Mailbox{" - TPeriodicSaver > "};
  std::mt19937 m_Random;
  std::atomic<int> m_SavedCount{0};
  std::atomic<bool> m_HasOutputs{false};

  std::mutex m_WriteLock;
  TAutoSaveNumbering m_Numbering;
};

}  // namespace lumetra8
