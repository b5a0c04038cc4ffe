#pragma once
// The program's answers to the device layer: the one options record, the spectrum file reader and
// writer, the experiment's identity from the experiment panel, the Ethernet list and scan mode from the
// application settings, questions as message boxes. Installed before the device manager is made; until
// the panel and the settings exist it answers defaults. GUI thread only, except AddIssueLogLine.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/ProgramServices.h"

namespace lumetra8 {

class TAppSession;
class TXMLApplicationSettings;

class TMainProgramServices : public TProgramServices {
 public:
  // `settingsFolder` with a trailing separator: the data folder of the spectrum files.
  explicit TMainProgramServices(const std::string& settingsFolder);
  ~TMainProgramServices() override;

  // Set by the main window as it makes them, cleared before they go.
  TAppSession* Panel = nullptr;
  TXMLApplicationSettings* Settings = nullptr;
  QWidget* Window = nullptr;
  // The spectrometer settings dialog of a device; without one a message says it is not available.
  std::function<void(TScopeDeviceBase& device, bool modal)> SpectrometerSettings;
  // Questions are not shown but answered No (or the closest button): the unattended self-test.
  bool AnswerNo = false;

  std::string ExperimentFolder() override;
  std::string ExperimentName() override;
  TSpectrumFileIO& SpectrumFiles() override { return *m_Files; }
  OptionsRecordType& Options() override { return m_Options; }
  bool HasEthernetSerial(const std::string& serial) override;
  int32_t StoredScanMode() override;
  void StoreScanMode(int32_t mode) override;
  void SetAutoSaveSpectra(bool on) override;
  void ShowSpectrometerSettings(TScopeDeviceBase& device, bool modal) override;
  std::string LineFileFolder() override;
  void SetLineFileFolder(const std::string& folder) override;
  // Any thread: the line waits in a mailbox until the GUI thread takes it (TakeIssueLogLines).
  void AddIssueLogLine(const std::string& line) override;
  TMsgDlgButton AskUser(const std::string& text, TMsgDlgType type, uint32_t buttons) override;
  QWidget* MainWindow() override { return Window; }

  // The log lines that arrived since the last call, oldest first (GUI thread).
  std::vector<std::string> TakeIssueLogLines();
  // Called on the GUI thread when lines are waiting (queued from other threads).
  std::function<void()> IssueLogWake;

 private:
  std::unique_ptr<TSpectrumFileIO> m_Files;
  OptionsRecordType m_Options;
  std::string m_SettingsFolder;
  std::mutex m_LogMutex;
  std::deque<std::string> m_Log;
};

// The button of `buttons` that stands for "No" in an unattended run: No, else Cancel, else Abort, else
// the first button given, else OK.
TMsgDlgButton UnattendedAnswer(uint32_t buttons);

}  // namespace lumetra8
