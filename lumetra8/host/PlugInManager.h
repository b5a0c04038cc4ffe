#pragma once
// The single owner of every application the program knows: the built-in ones and the "*.plugin.so"
// libraries. It discovers them, keeps their installation state in "ospapp.ini" in the settings folder,
// starts them and their windows for the main window, the experiment loader and the dialogs, and keeps
// every started application informed (spectra with their round status, device list and parameters,
// measuring state, experiment folder and name, published results). It arranges the windows of the
// tab applications over the pager and saves and restores the applications' windows with an
// experiment ("plugins" section).
//
// Libraries are looked for in <executable's folder>/../lib/lumetra8/plugins, then in the settings
// folder's "plugins"; a file name already listed is skipped, and the file name is the installation
// key. The default "ospapp.ini" comes from the program's resource folder.
//
// GUI thread. Results published on other threads reach the applications through the result store:
// its wake queues DeliverResults on the GUI thread, which hands out the list changes and the latest
// values there.
//
// The program frees the manager before the device manager.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SharedSource/Delegate.h"
#include "host/PlugInDeviceRequests.h"
#include "host/SessionLocation.h"
#include "lumetra_plugin.h"

class QTabWidget;
class QWidget;

namespace lumetra8 {

class TDeviceManager;
class TPlugInInfo;
class TResultStorage;
class TDeviceBase;

// (Sender, form id, application name)
using TFormEvent = TMethodPointer<void*, int32_t, const std::string&>;
using TFormList = TCallbackList<void*, int32_t, const std::string&>;

// Built-in application names, in the order discovery adds them.
extern const std::vector<std::string> kCoreApplicationNames;
extern const std::vector<std::string> kOptionalApplicationNames;

inline constexpr const char* kInstallationSection = "InstalledPlugIn";
inline constexpr const char* kInstalledValue = "Installed";
// At most this many windows of one application are restored from an experiment file.
inline constexpr int kMaxSessionWindows = 64;

// The folders application libraries are looked for in, in the order they are searched.
std::vector<std::filesystem::path> PlugInLibraryFolders();

// Window arrangements.
enum class TArrangement : int32_t { Docked = 0, Grid = 1, SideBySide = 2, Stacked = 3 };

// One window placement of an arrangement.
struct TPlacement {
  QRect Rect;
  int32_t Mode = 0;
  bool operator==(const TPlacement&) const = default;
};
// The placements of n windows over a pager of that size whose client origin lies at `origin`
// (screen coordinates). Docked gives (0, 0, W, H) with mode 8 for each.
std::vector<TPlacement> ArrangementPlacements(TArrangement arrangement, int n, QSize pager, QPoint origin);

// Which started devices get which status at the end of a round: status 1 for each spectrum-capable
// device, 2 for the last spectrum-capable one.
struct TDeviceKindEntry {
  int32_t DeviceId = 0;
  bool SpectrumCapable = false;
};
struct TPostStatus {
  int32_t DeviceId = 0;
  int32_t Status = 0;
  bool operator==(const TPostStatus&) const = default;
};
// What OnNewData(deviceId) posts for that device list: id > 0 that device (when listed and
// spectrum-capable) with 3; id 0 every spectrum-capable device with 1, the last with 2; id < 0 every
// spectrum-capable device with 0.
std::vector<TPostStatus> NewDataStatuses(int32_t deviceId, const std::vector<TDeviceKindEntry>& devices);

class TPlugInManager : public QObject, public TPlugInDeviceRequests {
  Q_OBJECT

 public:
  // The program's manager, made on first use.
  static TPlugInManager& GetInstance();
  // The current manager, or null.
  static TPlugInManager* Instance();
  // Frees the manager GetInstance made (the program calls it before freeing the device manager).
  static void DestroyInstance();

  // Becomes the current manager when there is none; creates the result store, copies the default
  // installation file when missing, discovers the applications and subscribes to the device manager.
  TPlugInManager();
  // Unloads every started application, frees them, unsubscribes and frees the result store.
  ~TPlugInManager() override;
  TPlugInManager(const TPlugInManager&) = delete;
  TPlugInManager& operator=(const TPlugInManager&) = delete;

  // --- Applications -------------------------------------------------------------------------------
  void Discover();
  int ApplicationCount() const { return static_cast<int>(m_Applications.size()); }
  TPlugInInfo* GetApplication(int index) const;
  TPlugInInfo* FindByName(const QString& name) const;
  TPlugInInfo* FindByFileName(const std::string& fileName) const;
  TPlugInInfo* FindStarted(const QString& name) const;
  int InstalledCount() const;
  TPlugInInfo* InstalledApplication(int index) const;
  int AlwaysInstalledCount() const;
  TPlugInInfo* AlwaysInstalledApplication(int index) const;
  bool IsInstalled(const std::string& fileName) const;
  // Why the choice could not be kept in the installation file (naming it); empty when it was, or when
  // there was nothing to change. Nothing changes in this run when the file was not written.
  [[nodiscard]] std::string Install(const std::string& fileName);
  [[nodiscard]] std::string Uninstall(const std::string& fileName);
  int ColourCounter() const { return m_ColourCounter; }
  const std::filesystem::path& InstallationFile() const { return m_InstallationFile; }

  // --- Starting -----------------------------------------------------------------------------------
  // The application with that name, started (activated, told folder, experiment name, callbacks and
  // result list) when installed; null when unknown.
  TPlugInInfo* EnsureStarted(const QString& name);
  // A window of the application; its form id, or -1 when refused (unknown, not installed, no
  // windows, an unknown type code, or the application refused).
  int32_t StartApplication(const QString& name, const QString& caption, QWidget* parent);
  void CloseForm(const QString& name, int32_t formId);
  void SetCaption(const QString& name, int32_t formId, const QString& caption);
  void CloseAllForms();
  int StartedTabApplicationCount() const;

  // --- Forwarding ---------------------------------------------------------------------------------
  void SetTabPager(QTabWidget* pager);
  QTabWidget* TabPager() const;
  // The experiment folder (stored with a trailing "/") and name, handed to every started
  // application now and to every later one when it starts.
  void SetDefaultPath(const QString& folder);
  void SetExperimentName(const QString& name);
  const QString& DefaultPath() const { return m_DefaultPath; }
  const QString& ExperimentName() const { return m_ExperimentName; }
  void SetSettingsFile(const std::string& file) { m_SettingsFile = file; }
  void SetSettingsRoot(const std::string& root) { m_SettingsRoot = root; }
  // The global options (device parameter kind 4) to every started application.
  void SendOptions();
  void SaveOptions();
  bool PostToApplication(const QString& name, uint32_t message, uintptr_t wParam, intptr_t lParam);
  void PostToAll(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // --- Arrangement --------------------------------------------------------------------------------
  void ArrangeGrid();
  void ArrangeSideBySide();
  void ArrangeStacked();
  void DockAll();
  bool DockingEnabled() const { return m_Arrangement == TArrangement::Docked; }
  TArrangement Arrangement() const { return m_Arrangement; }

  // --- Sessions -----------------------------------------------------------------------------------
  // The "plugins" section (normal variant) or the "<name>_default" sections (default variant) of
  // the experiment file; nothing when the file does not exist.
  void SaveSession(bool defaultVariant, const TSessionLocation& location);
  // Restores the windows of the file's "plugins" section into `parent`. A file that is not of the
  // current version, or that names more applications than the program knows, changes nothing.
  void LoadSession(const TSessionLocation& location, QWidget* parent);

  // --- Results ------------------------------------------------------------------------------------
  TResultStorage& Results() const { return *m_Results; }
  void OnResultsChanged(const std::vector<TResultRecord>& list);
  void PushResultToAll(const TResultRecord& record, const void* value);

  // --- Device manager events (public for the program's own wiring and tests) ---------------------
  void OnDeviceListChanged(void* sender);
  void OnDarkReferenceChanged(void* device);
  void OnMergeChanged(void* device, int32_t enabled, void* groupName);
  void OnDeviceActiveChanged(void* device);
  void OnDeviceStatus(void* device, int32_t code);
  void OnNewData(void* sender, int32_t deviceId);
  void OnMeasuringChanged(void* sender);

  // --- Requests of the applications (forwarded to the device manager) -----------------------------
  void SetSelectedDeviceId(int32_t deviceId) override;
  void UpdateDeviceList() override;
  void SetDeviceLineColor(int32_t deviceId, int32_t colour) override;
  bool Measuring() const override;
  void SetDeviceDigitalOut(int32_t deviceId, uint32_t packedValue) override;
  void SetDeviceAnalogOut(int32_t deviceId, uint32_t packedValue) override;

  // --- Events -------------------------------------------------------------------------------------
  TNotifyList OnApplicationsChanged;
  TNotifyList OnInstallationChanged;
  TTextList OnApplicationStarted;  // (Sender, application name)
  TFormList OnFormOpened;
  TFormList OnFormClosed;
  TFormList OnCaptionChanged;

 public slots:
  // Hands out what the result store holds pending (queued by the store's wake).
  void DeliverResults();

 private:
  void AddDiscovered(std::unique_ptr<TPlugInInfo> app, bool core);
  void DiscoverLibraries(const std::filesystem::path& folder);
  void CopyDefaultInstallationFile();
  // Sets the application's line of the installation file; the failure as the user is told it, or empty.
  std::string WriteInstallation(const std::string& fileName, std::string_view value) const;
  int32_t StartTabForm(TPlugInInfo& app, const QString& caption);
  void SendDeviceList(TPlugInInfo& app);
  void SendDeviceParameters(TPlugInInfo& app);
  void SendDeviceParam(TPlugInInfo& app, TDeviceBase& device, int32_t kind);
  void PostSpectrum(TPlugInInfo& app, TDeviceBase& device, int32_t status);
  std::vector<TPlugInInfo*> Started() const;
  std::vector<std::pair<TPlugInInfo*, int32_t>> TabWindows() const;
  void Arrange(TArrangement arrangement);
  void Subscribe(bool on);
  void ApplicationFormClosed(void* sender, int32_t formId);
  void ApplicationCaptionChanged(void* sender, int32_t formId);
  TDeviceManager* Devices() const;

  std::vector<std::unique_ptr<TPlugInInfo>> m_Applications;
  QPointer<QTabWidget> m_TabPager;
  QString m_DefaultPath;
  QString m_ExperimentName;
  std::string m_SettingsFile;
  std::string m_SettingsRoot;
  int m_ColourCounter = 0;
  TArrangement m_Arrangement = TArrangement::Docked;
  std::filesystem::path m_InstallationFile;
  std::unique_ptr<TResultStorage> m_Results;
  TDeviceManager* m_SubscribedTo = nullptr;
};

}  // namespace lumetra8
