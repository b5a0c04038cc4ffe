#include "main/ApplicationSettings.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "main/AppSession.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "main/ExperimentApplications.h"
#include "main/ExperimentFile.h"
#include "settings/Options.h"
#include "settings/OptionsDialogRules.h"
#include "devices/ProgramServices.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/UserMessages.h"
#include "profile/UserProfile.h"
#include "SharedSource/XMLLib.h"
#include "host/SessionFile.h"

namespace lumetra8 {

namespace {

constexpr const char* kSampleFiles[] = {"example.pct", "empty.pct", "example.lmp"};

std::string EthernetSerialKey(std::size_t index) {
  char key[48];
  std::snprintf(key, sizeof key, "Spectrometers\\ETH\\Serial%2.2zu", index);
  return key;
}

std::string RecentFileKey(std::size_t index) { return "LastSaved_" + std::to_string(index); }

// A path written on a system with backslash separators names the same place with "/".
std::string ForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Whether a listed spectrometer has the board that supports a single scan per trigger.
bool ListsSingleScanTriggerBoard() { return HasDeviceManager() && HasSingleScanTriggerBoard(GetDeviceManager()); }

// Settings files that cannot be read are set aside before anyone reads them, and the user hears of it
// now, not after a whole session on defaults.
void SetAsideUnreadable(std::initializer_list<std::filesystem::path> files) {
  std::string text;
  for (const std::filesystem::path& file : files) {
    const std::string said = SetAsideUnreadableSettingsFile(file);
    if (!said.empty()) text += (text.empty() ? "" : "\n\n") + said;
  }
  if (!text.empty()) ShowUserMessage(text);
}

// The reason an experiment was not saved when its spectrometers' settings file was not written.
std::string DeviceSettingsNotSaved(const std::string& notSaved) {
  return "the spectrometer settings could not be saved to " + notSaved;
}

}  // namespace

TXMLApplicationSettings::TXMLApplicationSettings(TAppSession& panel)
    : SampleFilesFolder(platform::ProgramResourceDir()), m_Panel(panel) {
  m_Panel.AttachSettings(this);
  if (TExperimentApplications* applications = m_Panel.Applications()) applications->SetSettingsRoot(kSettingsRoot);
}

TXMLApplicationSettings::~TXMLApplicationSettings() {
  if (m_Panel.Settings() == this) m_Panel.AttachSettings(nullptr);
}

// --- Files ---------------------------------------------------------------------------------------------

void TXMLApplicationSettings::SetDataFolder(const std::string& folder) {
  DataFolder = NormalisedFolder(folder);
  std::error_code ec;
  std::filesystem::create_directories(DataFolder, ec);
  if (!std::filesystem::is_directory(DataFolder, ec)) ShowUserMessage("Error creating directory: " + folder);
}

void TXMLApplicationSettings::LoadApplicationFile(const std::filesystem::path& fileName) {
  AppSettingsFile = fileName.string();
  std::string folder = FolderOf(fileName);
  if (folder.size() > 1) folder.pop_back();
  m_Panel.SetDefaultFolder(folder);
  if (HasProgramServices())
    SetAsideUnreadable({fileName, DefaultDeviceListFile()});
  else
    SetAsideUnreadable({fileName});

  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(kSettingsRoot);
  // No file (a first start, or one set aside above) means the defaults of this version.
  Version = FileExists(fileName) ? xml.ReadString("Version", "8.0") : kSettingsVersion;
  ReadProgramOptions(xml);
  if (Version == kSettingsVersion) {
    RecentFiles.clear();
    for (int i = 0; i < kMaxRecentFiles; ++i) {
      const std::string file = xml.ReadString(RecentFileKey(static_cast<std::size_t>(i)), "");
      if (!file.empty()) RecentFiles.push_back(ForwardSlashes(file));
    }
    ReadEthernetSerials(xml);
    m_Panel.ResetExperiment();
    ReadProgramOptions(xml);  // the folder defaults may have changed
  }
  CopySampleFiles(fileName.parent_path());
  ReapplyAutoSaveSpectra();
}

void TXMLApplicationSettings::LoadApplicationSettings(const std::filesystem::path& fileName) {
  WriteDebugLog("TXMLApplicationSettings.LoadApplicationSettings");
  ExperimentFile = fileName.string();
  TExperimentApplications* applications = m_Panel.Applications();
  if (applications != nullptr) applications->SetSettingsFile(ExperimentFile);

  SetAsideUnreadable({fileName});
  if (std::optional<TXMLLib> session =
          OpenSessionFile({.File = fileName.string(), .Root = kSettingsRoot, .Path = ""})) {
    const TXMLLib& xml = *session;
    Version = xml.ReadString("Version", Version);
    if (Version == kSettingsVersion) {
      ReadExperiment(xml, fileName);
      ReadProgramOptions(xml);
      ReadIndicators(xml);
      ReadEthernetSerials(xml);
      UpdateDeviceList();
    } else if (Version == "8.0") {
      ShowUserMessage("Beta version session files not supported!");
    }
  }
  ExperimentLoaded = true;
  // Every network board the program holds is searched for, whichever file listed it: the application
  // file's too, also when there is no experiment to read (none yet, one just set aside, another version).
  const bool ethernetListed = !EthernetSerials.empty();

  if (HasProgramServices()) {
    OptionsRecordType& options = ProgramServices().Options();
    // The remove-on-exit switch lives for this run only and no file holds it: a loaded experiment
    // does not take back what the user chose.
    const bool removeXmlFilesOnExit = options.RemoveXmlFilesOnExit;
    LoadOptions(fileName, kSettingsRoot, "", options, ListsSingleScanTriggerBoard);
    options.RemoveXmlFilesOnExit = removeXmlFilesOnExit;
    DefaultEmptySaveFolder(options, ProgramServices().SpectrumFiles().GetDataFolder());
    // After the options: loading them resets the interface, and listed Ethernet spectrometers need it.
    if (ethernetListed) options.CommInterfaceOption = 1;
  }
  if (Hooks.LoadIssueReport) Hooks.LoadIssueReport(fileName, kSettingsRoot, "");
  // The device files of the experiment as it now stands.
  if (HasProgramServices()) SetAsideUnreadable({DefaultDeviceListFile(), ExperimentDeviceListFile()});
  if (HasDeviceManager()) GetDeviceManager().ReloadDeviceSettings();
  ReapplyAutoSaveSpectra();
  UpdateDeviceList();
  WriteDebugLog("TXMLApplicationSettings.LoadApplicationSettings > DONE");
}

bool TXMLApplicationSettings::SaveSession(const std::filesystem::path& fileName, bool keepPlugins,
                                          const std::filesystem::path& backup) {
  if (!ExperimentLoaded) return false;
  // An experiment not written is no experiment of this run: the close asks about it only when one was.
  const bool restorePlugins = RestorePlugins;
  const bool noExperiment = NoExperiment;
  std::string experimentFile = fileName.string();
  std::swap(ExperimentFile, experimentFile);
  if (!keepPlugins) {
    RestorePlugins = false;
    NoExperiment = false;
  }
  if (!WriteExperimentFile(fileName, keepPlugins, backup)) {
    RestorePlugins = restorePlugins;
    NoExperiment = noExperiment;
    ExperimentFile = std::move(experimentFile);
    return false;
  }
  Modified = false;
  return true;
}

bool TXMLApplicationSettings::SaveAll(bool closing) {
  if (AppSettingsFile.empty()) return true;
  bool written = WriteApplicationFile();

  const std::string name = m_Panel.ExperimentName();
  const std::string folder = m_Panel.ExperimentFolder();
  const std::string file = ExperimentFile;
  m_Panel.ResetExperiment();
  const std::filesystem::path workingState = m_Panel.ExperimentFilePath();
  ExperimentFile = workingState.string();
  bool workingStateWritten = WriteExperimentFile(workingState, true, {});
  // An experiment once saved under the working state's own name left a device file beside it, and the
  // next start reads that one before the default file: it takes the settings in force too, or they would
  // be lost at the next start. None is made where there was none.
  std::error_code ec;
  if (workingStateWritten && HasDeviceManager() && std::filesystem::exists(ExperimentDeviceListFile(), ec)) {
    if (const std::string notSaved = GetDeviceManager().SaveAllDeviceSettings(false); !notSaved.empty()) {
      ShowUserMessage("The experiment could not be saved to " + workingState.string() + ": " +
                      DeviceSettingsNotSaved(notSaved));
      workingStateWritten = false;
    }
  }
  written = workingStateWritten && written;
  // Spectrometer selection saves everything in the middle of a run: the user's experiment stays current.
  // At close the working state stays, so that the debug report goes to the settings folder.
  if (!closing) {
    m_Panel.RestoreExperiment(name, folder);
    ExperimentFile = file;
  }
  return written;
}

void TXMLApplicationSettings::SaveLineWidth(const std::filesystem::path& fileName, int32_t width) {
  ExperimentFile = fileName.string();
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(kSettingsRoot);
  xml.WriteInteger("Program\\LineWidth", width);
  if (!xml.Save()) ShowUserMessage("The line width could not be saved: " + xml.LastError());
}

void TXMLApplicationSettings::RestorePluginWindows() {
  RestorePlugins = false;
  NoExperiment = false;
  TExperimentApplications* applications = m_Panel.Applications();
  if (!ExperimentFile.empty() && applications != nullptr)
    applications->LoadSession(ExperimentFile, kSettingsRoot, "plugins", Pager);
}

bool TXMLApplicationSettings::WriteExperimentFile(const std::filesystem::path& fileName, bool defaultVariant,
                                                  const std::filesystem::path& backup) {
  // Replacing an experiment starts a new file (the old one becomes the backup); otherwise the keys of
  // other writers in the file stay.
  TExperimentFileWrite write(fileName, backup.empty());
  const std::filesystem::path& work = write.WorkFile();
  // Why a step failed, for the message: each failure names its cause.
  std::string reason;
  bool ok = write.Begin();
  if (ok) {
    TXMLLib xml;
    xml.Open(work);
    xml.SelectSection(kSettingsRoot);
    xml.WriteString("Version", kSettingsVersion);
    xml.DeleteValue("Spectrometers");
    WriteEthernetSerials(xml);
    WriteExperiment(xml, fileName);
    WriteProgramOptions(xml);
    WriteIndicators(xml);
    ok = xml.Save();
    if (!ok) reason = xml.LastError();
  }
  if (ok && HasProgramServices()) ok = SaveOptions(work, kSettingsRoot, "", ProgramServices().Options(), &reason);
  if (ok && Hooks.SaveIssueReport) {
    ok = Hooks.SaveIssueReport(work, kSettingsRoot, "");
    if (!ok) reason = "the issue report settings could not be written";
  }
  if (ok) {
    if (TExperimentApplications* applications = m_Panel.Applications()) {
      // A window part that was not written fails the experiment: the file would come back without it.
      // The windows write into the work copy; the user knows the experiment's own file.
      TSessionSaveFailures failures(work, fileName);
      ok = applications->SaveSession(defaultVariant, work.string(), kSettingsRoot,
                                     defaultVariant ? "plugin_default" : "plugins");
      if (!ok) reason = "the applications' settings could not be written";
      if (!failures.Empty()) {
        ok = false;
        reason = "not every window's settings could be written:\n" + failures.Take();
      }
    }
  }
  // The spectrometers' settings file belongs to the experiment: without it the experiment opens with
  // other settings, so it is written before the experiment is made current and fails it alike.
  if (ok && HasDeviceManager()) {
    if (const std::string notSaved = GetDeviceManager().SaveAllDeviceSettings(defaultVariant); !notSaved.empty()) {
      ok = false;
      reason = DeviceSettingsNotSaved(notSaved);
    }
  }
  if (ok) ok = write.Commit(backup);
  if (!ok) {
    if (reason.empty()) reason = write.Error();
    if (reason.empty()) reason = "the file could not be written";
    write.Abandon();
    ShowUserMessage("The experiment could not be saved to " + fileName.string() + ": " + reason);
    return false;
  }
  return true;
}

bool TXMLApplicationSettings::WriteApplicationFile() {
  TXMLLib xml;
  xml.Open(AppSettingsFile);
  xml.SelectSection(kSettingsRoot);
  xml.WriteString("Version", kSettingsVersion);
  xml.DeleteValue("Spectrometers");
  WriteEthernetSerials(xml);
  WriteProgramOptions(xml);
  WriteIndicators(xml);
  if (xml.Save()) return true;
  ShowUserMessage("The application settings could not be saved: " + xml.LastError());
  return false;
}

// --- Keys ----------------------------------------------------------------------------------------------

void TXMLApplicationSettings::ReadExperiment(const TXMLLib& xml, const std::filesystem::path& fileName) {
  m_Panel.SetExperimentName(xml.ReadString("Experiment\\name", kNewExperimentName));
  // Where the file lies now, not where it was written: experiments are moved and copied.
  m_Panel.SetExperimentFolder(FolderOf(fileName));
  m_Panel.SetDescription(xml.ReadString("Experiment\\Description", ""));
}

void TXMLApplicationSettings::WriteExperiment(TXMLLib& xml, const std::filesystem::path& realFile) {
  xml.WriteString("Experiment\\name", m_Panel.ExperimentName());
  xml.WriteString("Experiment\\location", FolderOf(realFile));
  xml.WriteString("Experiment\\File", realFile.filename().string());
  xml.WriteString("Experiment\\Description", m_Panel.Description());
}

void TXMLApplicationSettings::ReadProgramOptions(const TXMLLib& xml) {
  MeasureMode = xml.ReadInteger("Program\\MeasureMode", -2);
  AutoSaveSpectra = xml.ReadInteger("Program\\mAutoSaveSpectra", -1);
  LineWidth = xml.ReadInteger("Program\\LineWidth", 2);
  LitFolder = NormalisedFolder(xml.ReadString("Program\\LitFolder", DataFolder));
  Nor7Folder = NormalisedFolder(xml.ReadString("Program\\Nor7Folder", DataFolder));
}

void TXMLApplicationSettings::WriteProgramOptions(TXMLLib& xml) {
  xml.WriteInteger("Program\\MeasureMode", MeasureMode);
  xml.WriteInteger("Program\\mAutoSaveSpectra", AutoSaveSpectra);
  // The line width changes only through SaveLineWidth.
  xml.WriteInteger("Program\\LineWidth", xml.ReadInteger("Program\\LineWidth", 2));
  xml.WriteString("Program\\LitFolder", LitFolder);
  xml.WriteString("Program\\Nor7Folder", Nor7Folder);
}

void TXMLApplicationSettings::ReadIndicators(const TXMLLib& xml) {
  Indicators[ProgressBar] = xml.ReadBool("Indicators\\ProgressBar", true);
  Indicators[ScanCounter] = xml.ReadBool("Indicators\\ScanCounter", true);
  Indicators[TECvalues] = xml.ReadBool("Indicators\\TECvalues", true);
}

void TXMLApplicationSettings::WriteIndicators(TXMLLib& xml) {
  xml.WriteBool("Indicators\\ProgressBar", Indicators[ProgressBar]);
  xml.WriteBool("Indicators\\ScanCounter", Indicators[ScanCounter]);
  xml.WriteBool("Indicators\\TECvalues", Indicators[TECvalues]);
}

void TXMLApplicationSettings::ReadEthernetSerials(const TXMLLib& xml) {
  // The list ends at the first missing number; a serial already listed is not listed twice, so loading
  // and saving an experiment again and again never grows it.
  constexpr const char* kMissing = "\x01";
  for (std::size_t i = 0;; ++i) {
    const std::string serial = xml.ReadString(EthernetSerialKey(i), kMissing);
    if (serial == kMissing) break;
    if (!serial.empty()) AddEthernetSerial(serial);
  }
}

void TXMLApplicationSettings::WriteEthernetSerials(TXMLLib& xml) {
  for (std::size_t i = 0; i < EthernetSerials.size(); ++i) xml.WriteString(EthernetSerialKey(i), EthernetSerials[i]);
}

void TXMLApplicationSettings::CopySampleFiles(const std::filesystem::path& folder) {
  if (SampleFilesFolder.empty()) return;
  for (const char* name : kSampleFiles) {
    const auto target = folder / name;
    const auto source = SampleFilesFolder / name;
    std::error_code ec;
    if (FileExists(target) || !FileExists(source)) continue;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::skip_existing, ec);
    if (ec) WriteDebugLog("Sample file " + source.string() + " not copied: " + ec.message());
  }
}

void TXMLApplicationSettings::UpdateDeviceList() {
  if (HasDeviceManager()) GetDeviceManager().UpdateDeviceList();
}

// --- Automatic saving ----------------------------------------------------------------------------------

void TXMLApplicationSettings::SetAutoSaveSpectra(bool enabled) {
  AutoSaveSpectra = enabled ? 0 : -1;
  if (Hooks.SetAutoSaveCount) Hooks.SetAutoSaveCount(AutoSaveSpectra);
  TDelegateList::InvokeValue(AutoSaveChanged, this, AutoSaveSpectra);
}

// --- Lists ---------------------------------------------------------------------------------------------

void TXMLApplicationSettings::AddRecentFile(const std::string& fileName) {
  // Exact comparison: file names differing only in letter case are different files here.
  if (std::find(RecentFiles.begin(), RecentFiles.end(), fileName) == RecentFiles.end()) {
    if (RecentFiles.size() >= static_cast<std::size_t>(kMaxRecentFiles)) RecentFiles.pop_back();
    RecentFiles.insert(RecentFiles.begin(), fileName);
  }
  WriteRecentFiles();
}

void TXMLApplicationSettings::RemoveRecentFile(const std::string& fileName) {
  const auto it = std::find(RecentFiles.begin(), RecentFiles.end(), fileName);
  if (it == RecentFiles.end()) return;
  const std::size_t oldCount = RecentFiles.size();
  RecentFiles.erase(it);
  if (AppSettingsFile.empty()) return;
  TXMLLib xml;
  xml.Open(AppSettingsFile);
  xml.SelectSection(kSettingsRoot);
  xml.DeleteValue(RecentFileKey(oldCount - 1));
  for (std::size_t i = 0; i < RecentFiles.size(); ++i) xml.WriteString(RecentFileKey(i), RecentFiles[i]);
  if (!xml.Save()) WriteDebugLog("Recent experiments not saved: " + xml.LastError());
}

void TXMLApplicationSettings::WriteRecentFiles() {
  if (AppSettingsFile.empty()) return;
  TXMLLib xml;
  xml.Open(AppSettingsFile);
  xml.SelectSection(kSettingsRoot);
  for (std::size_t i = 0; i < RecentFiles.size(); ++i) xml.WriteString(RecentFileKey(i), RecentFiles[i]);
  if (!xml.Save()) WriteDebugLog("Recent experiments not saved: " + xml.LastError());
}

bool TXMLApplicationSettings::HasEthernetSerial(const std::string& serial) const {
  return std::find(EthernetSerials.begin(), EthernetSerials.end(), serial) != EthernetSerials.end();
}

void TXMLApplicationSettings::AddEthernetSerial(const std::string& serial) {
  if (!HasEthernetSerial(serial)) EthernetSerials.push_back(serial);
}

void TXMLApplicationSettings::RemoveEthernetSerial(const std::string& serial) {
  const auto it = std::find(EthernetSerials.begin(), EthernetSerials.end(), serial);
  if (it != EthernetSerials.end()) EthernetSerials.erase(it);
}

}  // namespace lumetra8
