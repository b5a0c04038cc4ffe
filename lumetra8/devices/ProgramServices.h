#pragma once
// What the device layer needs from the program above it. The main window implements it; tests install
// TMemoryProgramServices. GUI thread only.

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "SharedSource/UserMessages.h"
#include "SharedSource/OptionsRecord.h"

class QWidget;

namespace lumetra8 {

class TScopeDeviceBase;
class TSpectrumFileIO;

class TProgramServices {
 public:
  virtual ~TProgramServices() = default;

  // Folder of the current experiment, with a trailing separator; the device settings files lie there.
  virtual std::string ExperimentFolder() = 0;
  // Name of the current experiment ("New Experiment" for the working state).
  virtual std::string ExperimentName() = 0;
  // The program's spectrum file reader and writer; its data folder is the settings folder.
  virtual TSpectrumFileIO& SpectrumFiles() = 0;
  // The global options.
  virtual OptionsRecordType& Options() = 0;
  // True when an Ethernet spectrometer with this serial number is known.
  virtual bool HasEthernetSerial(const std::string& serial) = 0;
  virtual int32_t StoredScanMode() = 0;
  virtual void StoreScanMode(int32_t mode) = 0;
  virtual void SetAutoSaveSpectra(bool on) = 0;
  // One settings dialog per device; it is closed when that device is deleted.
  virtual void ShowSpectrometerSettings(TScopeDeviceBase& device, bool modal) = 0;
  virtual std::string LineFileFolder() = 0;
  virtual void SetLineFileFolder(const std::string& folder) = 0;
  virtual void AddIssueLogLine(const std::string& line) = 0;
  // Asks the user; `buttons` is a set of TMsgDlgButton, the answer the one pressed.
  virtual TMsgDlgButton AskUser(const std::string& text, TMsgDlgType type, uint32_t buttons) = 0;
  // Parent of the device layer's dialogs; null without a main window.
  virtual QWidget* MainWindow() = 0;
};

// Installs the services (null removes them); returns the previous ones.
std::shared_ptr<TProgramServices> SetProgramServices(std::shared_ptr<TProgramServices> services);
// The installed services. Asserts that some are installed.
TProgramServices& ProgramServices();
bool HasProgramServices();
// How long a note of ShowMeasuringNote stays up unless read first.
inline constexpr int kMeasuringNoteMs = 30000;
// Shows `text` in a note that stays until read or for half a minute and does not wait: what measuring
// meets while it goes on, told from inside the delivery of a result.
void ShowMeasuringNote(const std::string& text, TMsgDlgType type);
// Tells the user that a save the device layer made on its own failed (`text` names what, the file and
// the system's reason): the message window, the report window and the debug log. Measuring goes on.
void ReportSaveFailure(const std::string& text);
// The same for an automatic save; callers say it once per series.
void ReportAutoSaveFailure(const std::string& text);

// Services held in memory, for tests and tools: every answer is a public field.
class TMemoryProgramServices : public TProgramServices {
 public:
  TMemoryProgramServices();
  ~TMemoryProgramServices() override;

  struct Question {
    std::string Text;
    TMsgDlgType Type;
    uint32_t Buttons;
  };

  std::string ExperimentFolderValue;
  std::string ExperimentNameValue = "New Experiment";
  std::unique_ptr<TSpectrumFileIO> Files;
  OptionsRecordType OptionsValue;
  std::vector<std::string> EthernetSerials;
  // Runs as each question is asked, while it would be open (a box's own wait).
  std::function<void(const Question&)> WhileAsked;
  int32_t ScanMode = -2;
  bool AutoSaveSpectra = false;
  std::vector<TScopeDeviceBase*> SettingsShown;
  std::string LineFiles;
  std::vector<std::string> IssueLog;
  std::vector<Question> Questions;
  // Answers given in turn; when they run out, DefaultAnswer.
  std::vector<TMsgDlgButton> Answers;
  TMsgDlgButton DefaultAnswer = mbOK;
  QWidget* Window = nullptr;

  std::string ExperimentFolder() override { return ExperimentFolderValue; }
  std::string ExperimentName() override { return ExperimentNameValue; }
  TSpectrumFileIO& SpectrumFiles() override { return *Files; }
  OptionsRecordType& Options() override { return OptionsValue; }
  bool HasEthernetSerial(const std::string& serial) override;
  int32_t StoredScanMode() override { return ScanMode; }
  void StoreScanMode(int32_t mode) override { ScanMode = mode; }
  void SetAutoSaveSpectra(bool on) override { AutoSaveSpectra = on; }
  void ShowSpectrometerSettings(TScopeDeviceBase& device, bool) override { SettingsShown.push_back(&device); }
  std::string LineFileFolder() override { return LineFiles; }
  void SetLineFileFolder(const std::string& folder) override { LineFiles = folder; }
  void AddIssueLogLine(const std::string& line) override { IssueLog.push_back(line); }
  TMsgDlgButton AskUser(const std::string& text, TMsgDlgType type, uint32_t buttons) override;
  QWidget* MainWindow() override { return Window; }
};

}  // namespace lumetra8
