#pragma once
// The program-wide settings that belong to no device, application or options page: the recent
// experiments, the Ethernet spectrometers the user added, the scan mode, automatic saving, the line
// width, two folders and the status-bar indicators. They live in "appsettings.xml" in the settings
// folder and in every experiment file, and this object orders how an experiment is written and read:
// its own keys first, then the options, the issue-report settings, the applications and the devices.
//
// GUI thread only. Folders are kept with a trailing "/".

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SharedSource/Delegate.h"

class QTabWidget;

namespace lumetra8 {

class TAppSession;
class TExperimentApplications;
class TXMLLib;

// The "Version" every settings and experiment file of this program carries.
inline constexpr const char* kSettingsVersion = "8.1";

// Parts of the program that store their keys in the same files but come with other windows: empty
// functions do nothing (and succeed).
struct TApplicationSettingsHooks {
  // The issue-report window's keys (below "ReportBug").
  std::function<void(const std::filesystem::path& file, const std::string& root, const std::string& path)>
      LoadIssueReport;
  std::function<bool(const std::filesystem::path& file, const std::string& root, const std::string& path)>
      SaveIssueReport;
  // Hands the automatic-saving count (0 on, -1 off) to the device manager.
  std::function<void(int32_t count)> SetAutoSaveCount;
};

class TXMLApplicationSettings {
 public:
  static constexpr int kMaxRecentFiles = 12;
  static constexpr int kIndicatorCount = 7;
  enum Indicator { ProgressBar = 0, ScanCounter = 5, TECvalues = 6 };

  // The panel must outlive the settings; the settings attach themselves to it.
  explicit TXMLApplicationSettings(TAppSession& panel);
  ~TXMLApplicationSettings();
  TXMLApplicationSettings(const TXMLApplicationSettings&) = delete;
  TXMLApplicationSettings& operator=(const TXMLApplicationSettings&) = delete;

  TApplicationSettingsHooks Hooks;
  // Raised with (this, AutoSaveSpectra) whenever automatic saving is switched.
  TValueList AutoSaveChanged;

  // --- Files -----------------------------------------------------------------------------------------
  // Stores the folder; creates it with its parents when missing, else says so.
  void SetDataFolder(const std::string& folder);
  void LoadApplicationFile(const std::filesystem::path& fileName);
  void LoadApplicationSettings(const std::filesystem::path& fileName);
  // Writes the experiment into `fileName` (keepPlugins: the applications' defaults and the default device
  // file, as the working state is written). Nothing before the first load. False when the file could not
  // be written; it then holds what it held before.
  bool SaveSession(const std::filesystem::path& fileName, bool keepPlugins, const std::filesystem::path& backup = {});
  // Writes "appsettings.xml" and the working state ("New Experiment" in the settings folder). Unless the
  // program is closing, the current experiment is current again afterwards.
  bool SaveAll(bool closing = false);
  void SaveLineWidth(const std::filesystem::path& fileName, int32_t width);
  // Reopens the application windows stored in the current experiment file.
  void RestorePluginWindows();

  // --- Automatic saving ------------------------------------------------------------------------------
  void SetAutoSaveSpectra(bool enabled);
  bool IsAutoSaveSpectra() const { return AutoSaveSpectra >= 0; }
  void ReapplyAutoSaveSpectra() { SetAutoSaveSpectra(IsAutoSaveSpectra()); }

  // --- Lists -----------------------------------------------------------------------------------------
  void AddRecentFile(const std::string& fileName);
  void RemoveRecentFile(const std::string& fileName);
  bool HasEthernetSerial(const std::string& serial) const;
  void AddEthernetSerial(const std::string& serial);
  void RemoveEthernetSerial(const std::string& serial);

  TAppSession& Panel() { return m_Panel; }

  // --- State -----------------------------------------------------------------------------------------
  std::string AppSettingsFile;
  std::string ExperimentFile;
  std::string Version = kSettingsVersion;
  std::array<bool, kIndicatorCount> Indicators{true, true, true, true, true, true, true};
  bool ExperimentLoaded = false;
  bool Modified = false;
  // Set at creation, cleared once an experiment was saved or opened: closing then asks about saving.
  bool NoExperiment = true;
  std::vector<std::string> RecentFiles;
  std::vector<std::string> EthernetSerials;
  std::string DataFolder;
  std::string LitFolder;
  std::string Nor7Folder;
  QTabWidget* Pager = nullptr;
  int32_t MeasureMode = -2;
  int32_t AutoSaveSpectra = -1;
  int32_t LineWidth = 2;
  bool RestorePlugins = true;
  // Where the sample files the colour and irradiance applications start with are taken from: the
  // program's read-only resource folder, never the working folder.
  std::filesystem::path SampleFilesFolder;

 private:
  bool WriteExperimentFile(const std::filesystem::path& fileName, bool defaultVariant,
                           const std::filesystem::path& backup);
  bool WriteApplicationFile();
  void WriteRecentFiles();

  void ReadExperiment(const TXMLLib& xml, const std::filesystem::path& fileName);
  void WriteExperiment(TXMLLib& xml, const std::filesystem::path& realFile);
  void ReadProgramOptions(const TXMLLib& xml);
  void WriteProgramOptions(TXMLLib& xml);
  void ReadIndicators(const TXMLLib& xml);
  void WriteIndicators(TXMLLib& xml);
  void ReadEthernetSerials(const TXMLLib& xml);
  void WriteEthernetSerials(TXMLLib& xml);
  void CopySampleFiles(const std::filesystem::path& folder);
  void UpdateDeviceList();

  TAppSession& m_Panel;
};

}  // namespace lumetra8
