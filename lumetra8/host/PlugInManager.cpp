/*
 * Finds the measuring applications, built in or loaded from libraries, starts them on demand and
 * carries all traffic between them and the rest of the program. Discovery fills one list whose
 * order later decides button colours, window placement and session numbering. Device events arrive
 * through the delegates connected at construction and go on to the started applications, while
 * results come from a storage that wakes the GUI thread. An application counts as started only
 * after EnsureStarted has given it paths, callbacks and the current results. Window arrangement
 * and sessions work on the tab-type applications among the started ones.
 */
#include "host/PlugInManager.h"

#include <QMetaObject>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "ini/IniFile.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "profile/UserProfile.h"
#include "SharedSource/QtText.h"
#include "SharedSource/XMLLib.h"
#include "host/BuiltInApplications.h"
#include "host/PlugBase.h"
#include "host/PlugInInfo.h"
#include "host/PlugInText.h"
#include "host/ResultStorage.h"
#include "host/SessionFile.h"
#include "host/SpectrumView.h"

namespace lumetra8 {

// The order here is the order in which the core applications enter the list. A name that is not
// registered as built in is logged and passed over.
const std::vector<std::string> kCoreApplicationNames{"Spectrum", "Spectrum3D", "TimeSeries", "FWHM", "Femto"};
// Tried after the core names; one that is not registered is passed over without a log line.
const std::vector<std::string> kOptionalApplicationNames{"Color", "Irradiance", "Chemometry", "Zerezudoru", "Thinfilm"};

namespace {

// The instance handed out to callers, whoever constructed it.
TPlugInManager* g_Current = nullptr;
// Set only when GetInstance did the allocating, so that DestroyInstance never deletes an object
// owned by someone else.
TPlugInManager* g_Made = nullptr;

constexpr const char* kInstallationFileName = "ospapp.ini";
// A library's file name must be longer than this suffix; a file named exactly like it is skipped.
constexpr const char* kLibrarySuffix = ".plugin.so";
// Also the default when a session file has no Version key, so such a file is accepted. Any other
// text refuses the file before a window is closed.
constexpr const char* kSessionVersion = "8.1";
// The colour schemes of installed optional applications' images.
constexpr int kColourSchemes = 7;

void Log(const std::string& text) { WriteDebugLog("TPlugInManager." + text); }

// Decides which applications take part in arrangement, in sessions and in the count of started tab
// applications.
bool IsTabType(int32_t type) { return type == LUMETRA_APP_TAB_WITH_BUTTON || type == LUMETRA_APP_TAB; }

int32_t IdOf(const TDeviceBase& device) { return static_cast<int32_t>(device.DeviceId); }

// The detour through uint32_t stops sign extension: id -1 becomes 0xFFFFFFFF, not a value with all
// 64 bits set.
uintptr_t HandleOf(int32_t deviceId) { return static_cast<uintptr_t>(static_cast<uint32_t>(deviceId)); }

// Purely textual: a program folder /opt/x/bin gives /opt/x/lib/lumetra8/plugins, whether or not
// that folder exists. An unknown program folder gives an empty path, which DiscoverLibraries
// skips.
std::filesystem::path ProgramPlugInDir() {
  const auto dir = platform::ProgramDir();
  if (dir.empty()) return {};
  return (dir / ".." / "lib" / "lumetra8" / "plugins").lexically_normal();
}

}  // namespace

// ---- Pure rules --------------------------------------------------------------------------------

std::vector<TPlacement> ArrangementPlacements(TArrangement arrangement, int n, QSize pager, QPoint origin) {
  std::vector<TPlacement> placements;
  // Also keeps the divisions by n below from dividing by zero.
  if (n <= 0) return placements;
  const int W = pager.width();
  const int H = pager.height();
  const int X = origin.x();
  const int Y = origin.y();
  // One or two windows float in the ordinary way; from three on they get the undocked mode. Docked
  // placements do not use this value.
  const int32_t mode = n <= 2 ? LUMETRA_POSITION_FLOAT : LUMETRA_POSITION_FLOAT_UNDOCKED;
  for (int k = 0; k < n; ++k) {
    TPlacement p;
    switch (arrangement) {
      case TArrangement::Grid: {
        // Columns grow with the number of windows: up to 4 windows fit two columns, 9 three, 16
        // four, and beyond that it stays at five while rows are added.
        const int c = n < 2 ? 1 : n < 5 ? 2 : n < 10 ? 3 : n < 17 ? 4 : 5;
        // Rounds n / c up. With n = 5 and a pager of 610 x 410, c is 3, r is (2 + 5) / 3 = 2 and a
        // tile is 200 x 200; window k = 4 lies in column 1, row 1, at X + 210, Y + 210.
        const int r = std::max(1, (c - 1 + n) / c);
        const int w = (W - 10) / c;
        const int h = (H - 10) / r;
        p = {QRect(X + 10 + (k % c) * w, Y + 10 + (k / c) * h, w, h), mode};
        break;
      }
      case TArrangement::SideBySide: {
        // The 10 pixels are the margin at the left. For W = 310 and n = 3 the windows are 100 wide
        // and start at 10, 110 and 210 from the origin; a remainder of the division stays free at
        // the right.
        const int w = (W - 10) / n;
        // Side by side on one line: a step down from window to window would cut the last ones short at
        // the pager's bottom.
        p = {QRect(X + 10 + k * w, Y + 10, w, H - 10), mode};
        break;
      }
      case TArrangement::Stacked: {
        // The same division as side by side, but over the height, with every window as wide as the
        // pager allows.
        const int h = (H - 10) / n;
        p = {QRect(X + 10, Y + 10 + k * h, W - 10, h), mode};
        break;
      }
      case TArrangement::Docked:
        // Relative to the pager and not to the screen, so the origin plays no part, and all
        // windows get the same rectangle. Arrange must therefore not clip it against screen
        // coordinates.
        p = {QRect(0, 0, W, H), LUMETRA_POSITION_DOCK};
        break;
    }
    placements.push_back(p);
  }
  return placements;
}

// Turns the id of a new-data event into a list of what to post: a positive id means that one
// device, 0 a whole round, a negative id a silent store for all. Devices without a spectrum never
// appear in the answer.
std::vector<TPostStatus> NewDataStatuses(int32_t deviceId, const std::vector<TDeviceKindEntry>& devices) {
  std::vector<TPostStatus> posts;
  if (deviceId > 0) {
    for (const auto& d : devices) {
      if (d.DeviceId == deviceId && d.SpectrumCapable) posts.push_back({deviceId, LUMETRA_POST_SINGLE});
    }
    // Empty when the id is unknown or belongs to a device that delivers no spectrum.
    return posts;
  }
  // For id 0 and the devices 3 (spectrum), 7 (spectrum) and 9 (none), the loop yields 3 and 7 as
  // round members, and the step after it turns 7 into the round's end.
  const int32_t status = deviceId == 0 ? LUMETRA_POST_ROUND_MEMBER : LUMETRA_POST_STORE_ONLY;
  for (const auto& d : devices) {
    if (d.SpectrumCapable) posts.push_back({d.DeviceId, status});
  }
  // The round ends with the last device that delivers a spectrum: an accessory standing last in the
  // list must not keep the windows waiting for an end that never comes.
  if (deviceId == 0 && !posts.empty()) posts.back().Status = LUMETRA_POST_ROUND_END;
  return posts;
}

// ---- Life ----------------------------------------------------------------------------------------

TPlugInManager& TPlugInManager::GetInstance() {
  // The constructor itself sets g_Current; the assignment here only records that this object is
  // ours to delete. If a manager was constructed elsewhere, it is returned and nothing is made.
  if (g_Current == nullptr) g_Made = new TPlugInManager;
  return *g_Current;
}

TPlugInManager* TPlugInManager::Instance() { return g_Current; }

// Does nothing when the current manager was not made by GetInstance. The destructor clears both
// pointers, so a later GetInstance starts afresh.
void TPlugInManager::DestroyInstance() {
  delete g_Made;
  g_Made = nullptr;
}

TPlugInManager::TPlugInManager() {
  // The storage comes first because applications are later given static callbacks that work on the
  // registered store.
  m_Results = std::make_unique<TResultStorage>();
  TResultStorage::SetCallbackStore(m_Results.get());
  // Any thread may wake; the delivery runs on this object's (the GUI) thread.
  m_Results->SetWake([this] { QMetaObject::invokeMethod(this, "DeliverResults", Qt::QueuedConnection); });
  // The path and the default copy must be settled before Discover, which reads the installed state
  // of each optional application and library from this file.
  m_InstallationFile = platform::SettingsDir() / kInstallationFileName;
  CopyDefaultInstallationFile();
  Discover();
  // A second manager made beside an existing one does not replace it.
  if (g_Current == nullptr) g_Current = this;
  Subscribe(true);
}

TPlugInManager::~TPlugInManager() {
  // The wake function captures this object, so it is taken away before anything else is torn down.
  m_Results->SetWake({});
  for (auto& app : m_Applications) {
    // Applications go while the storage is still alive and registered, so a result callback made
    // during Unload still finds its store. Each is destroyed before the next one is unloaded.
    if (app->Started()) app->Unload();
    app.reset();
  }
  m_Applications.clear();
  Subscribe(false);
  // The static callbacks lose the store before it is freed, so none of them can reach a dead
  // object.
  TResultStorage::SetCallbackStore(nullptr);
  m_Results.reset();
  if (g_Current == this) g_Current = nullptr;
  if (g_Made == this) g_Made = nullptr;
}

// Asked anew on each use, since the device manager can come and go independently; callers must
// handle null.
TDeviceManager* TPlugInManager::Devices() const { return HasDeviceManager() ? &GetDeviceManager() : nullptr; }

void TPlugInManager::Subscribe(bool on) {
  // Disconnecting works on the manager that was connected, which need not be the one that exists
  // now.
  TDeviceManager* dm = on ? Devices() : m_SubscribedTo;
  // A device manager freed before us took its lists with it.
  if (!on && (dm == nullptr || Devices() != dm)) {
    m_SubscribedTo = nullptr;
    return;
  }
  if (dm == nullptr) return;
  // The same seven delegates are built for both directions, because removal is given a fresh one
  // and not the one that was added. A new subscription needs a line in both branches.
  const TNotifyEvent darkRef(this, &TPlugInManager::OnDarkReferenceChanged);
  const TValueEvent status(this, &TPlugInManager::OnDeviceStatus);
  const TNotifyEvent list(this, &TPlugInManager::OnDeviceListChanged);
  const TValueEvent newData(this, &TPlugInManager::OnNewData);
  const TNotifyEvent measuring(this, &TPlugInManager::OnMeasuringChanged);
  const TValueDataEvent merge(this, &TPlugInManager::OnMergeChanged);
  const TNotifyEvent active(this, &TPlugInManager::OnDeviceActiveChanged);
  if (on) {
    TDelegateList::AddNotify(dm->OnDarkRefSaved, darkRef);
    TDelegateList::AddValue(dm->OnDeviceParamsChanged, status);
    TDelegateList::AddNotify(dm->OnDeviceListChanged, list);
    TDelegateList::AddValue(dm->OnNewData, newData);
    TDelegateList::AddNotify(dm->OnMeasuringChanged, measuring);
    TDelegateList::AddValueData(dm->OnMergeChanged, merge);
    TDelegateList::AddNotify(dm->OnDeviceChanged, active);
    m_SubscribedTo = dm;
  } else {
    TDelegateList::RemoveNotify(dm->OnDarkRefSaved, darkRef);
    TDelegateList::RemoveValue(dm->OnDeviceParamsChanged, status);
    TDelegateList::RemoveNotify(dm->OnDeviceListChanged, list);
    TDelegateList::RemoveValue(dm->OnNewData, newData);
    TDelegateList::RemoveNotify(dm->OnMeasuringChanged, measuring);
    TDelegateList::RemoveValueData(dm->OnMergeChanged, merge);
    TDelegateList::RemoveNotify(dm->OnDeviceChanged, active);
    m_SubscribedTo = nullptr;
  }
}

// Gives a new user the installation file shipped with the program. Every failure leaves the
// program running without the file, in which case IsInstalled finds no entries.
void TPlugInManager::CopyDefaultInstallationFile() {
  std::error_code ec;
  if (std::filesystem::exists(m_InstallationFile, ec)) return;
  const auto resources = platform::ProgramResourceDir();
  if (resources.empty()) return;
  const auto source = resources / kInstallationFileName;
  if (!std::filesystem::is_regular_file(source, ec)) return;
  std::filesystem::create_directories(m_InstallationFile.parent_path(), ec);
  // skip_existing keeps a file that appeared since the check above. The call also resets ec, so
  // the log line reports the copy and not the creation of the folder.
  std::filesystem::copy_file(source, m_InstallationFile, std::filesystem::copy_options::skip_existing, ec);
  if (ec) Log("CopyDefaultInstallationFile > " + ec.message());
}

// ---- Discovery and installation ------------------------------------------------------------------

void TPlugInManager::AddDiscovered(std::unique_ptr<TPlugInInfo> app, bool core) {
  // Core applications skip this block and keep the installed flag and image they already have.
  if (!core) {
    // Applications of this type need no entry in the installation file.
    const bool always = app->TypeCode() == LUMETRA_APP_ALWAYS_INSTALLED;
    app->SetInstalled(always || IsInstalled(app->FileName()));
    if (app->Optional() && app->Installed()) {
      // Colours are dealt out in discovery order to installed optional applications. Once the
      // counter stands at 7, all further ones share scheme 7.
      if (m_ColourCounter < kColourSchemes) ++m_ColourCounter;
      app->SetBitmap(app->LoadBitmap(m_ColourCounter));
    } else if (!always) {
      // Not installed, or installed but not optional: the plain image.
      app->SetBitmap(app->LoadBitmap(0));
    } else {
      // Reached only by an always-installed application that is not optional; its image is left
      // empty.
      app->SetBitmap(QPixmap());
    }
  }
  app->SetDeviceRequests(this);
  m_Applications.push_back(std::move(app));
}

// Lists the folders in the order in which Discover searches them. Discover names them itself, so a
// change here must be repeated there. The first path can be empty.
std::vector<std::filesystem::path> PlugInLibraryFolders() {
  return {ProgramPlugInDir(), platform::SettingsDir() / "plugins"};
}

void TPlugInManager::DiscoverLibraries(const std::filesystem::path& folder) {
  std::error_code ec;
  // A missing folder is normal and not logged.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || name.size() <= std::string(kLibrarySuffix).size() ||
        !name.ends_with(kLibrarySuffix))
      continue;
    files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps the application order, and with it the
  // colours, the same from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string fileName = file.filename().string();
    // The file name is the key, so the first library of a name wins: one in the program's folder
    // hides its namesake in the settings folder.
    if (FindByFileName(fileName) != nullptr) continue;
    auto app = std::make_unique<TPlugInInfo>(fileName, std::filesystem::absolute(file, ec));
    // An application that cannot be bound is destroyed here and never enters the list.
    if (!app->Bind()) continue;
    AddDiscovered(std::move(app), false);
  }
}

// Built-in names are taken before libraries, so a library cannot displace a built-in application
// of the same key. The checks by file name let a repeated run add only what is new.
void TPlugInManager::Discover() {
  for (const std::string& name : kCoreApplicationNames) {
    if (FindByFileName(name) != nullptr) continue;
    if (!FindBuiltInApplication(name)) {
      Log("Discover > core application " + name + " is not registered");
      continue;
    }
    auto app = std::make_unique<TPlugInInfo>(name);
    if (!app->Bind()) continue;
    AddDiscovered(std::move(app), true);
  }
  for (const std::string& name : kOptionalApplicationNames) {
    if (FindByFileName(name) != nullptr || !FindBuiltInApplication(name)) continue;
    auto app = std::make_unique<TPlugInInfo>(name);
    if (!app->Bind()) continue;
    AddDiscovered(std::move(app), false);
  }
  DiscoverLibraries(ProgramPlugInDir());
  DiscoverLibraries(platform::SettingsDir() / "plugins");
  TDelegateList::InvokeNotify(OnApplicationsChanged, this);
  TDelegateList::InvokeNotify(OnInstallationChanged, this);
}

TPlugInInfo* TPlugInManager::GetApplication(int index) const {
  if (index < 0 || index >= ApplicationCount()) return nullptr;
  return m_Applications[static_cast<size_t>(index)].get();
}

// Searches by the name the application reports, while FindByFileName uses the installation key.
// When two report the same name, the first discovered is found.
TPlugInInfo* TPlugInManager::FindByName(const QString& name) const {
  for (const auto& app : m_Applications) {
    if (app->Name() == name) return app.get();
  }
  return nullptr;
}

TPlugInInfo* TPlugInManager::FindByFileName(const std::string& fileName) const {
  for (const auto& app : m_Applications) {
    if (app->FileName() == fileName) return app.get();
  }
  return nullptr;
}

// Skips a namesake that is not started, so it can find a later entry than FindByName does.
TPlugInInfo* TPlugInManager::FindStarted(const QString& name) const {
  for (const auto& app : m_Applications) {
    if (app->Started() && app->Name() == name) return app.get();
  }
  return nullptr;
}

int TPlugInManager::InstalledCount() const {
  return static_cast<int>(
      std::count_if(m_Applications.begin(), m_Applications.end(), [](const auto& app) { return app->Installed(); }));
}

TPlugInInfo* TPlugInManager::InstalledApplication(int index) const {
  for (const auto& app : m_Applications) {
    // The index counts down on installed applications only, as && stops before the decrement for
    // the others. With A installed, B not and C installed, index 1 drops to 0 at A, passes B and
    // returns C. An index that is negative or too large gives null.
    if (app->Installed() && index-- == 0) return app.get();
  }
  return nullptr;
}

int TPlugInManager::AlwaysInstalledCount() const {
  return static_cast<int>(std::count_if(m_Applications.begin(), m_Applications.end(), [](const auto& app) {
    return app->Installed() && app->TypeCode() == LUMETRA_APP_ALWAYS_INSTALLED;
  }));
}

TPlugInInfo* TPlugInManager::AlwaysInstalledApplication(int index) const {
  for (const auto& app : m_Applications) {
    // Here too the index must stay last in the condition, or it would count applications of other
    // types.
    if (app->Installed() && app->TypeCode() == LUMETRA_APP_ALWAYS_INSTALLED && index-- == 0) return app.get();
  }
  return nullptr;
}

// Any non-empty value counts as installed, so a missing entry and one emptied by Uninstall mean
// the same.
bool TPlugInManager::IsInstalled(const std::string& fileName) const {
  return !platform::ini::ReadProfileString(m_InstallationFile, kInstallationSection, fileName, "").empty();
}

// Returns an empty string on success, otherwise a sentence for the user; the reason is logged as
// well.
std::string TPlugInManager::WriteInstallation(const std::string& fileName, std::string_view value) const {
  std::error_code ec;
  // The file is read afresh before one entry is changed, so its other entries are carried over
  // when it is saved.
  std::optional<platform::ini::IniFile> ini = platform::ini::IniFile::TryLoad(m_InstallationFile, &ec);
  std::string why;
  if (!ini)
    why = ec ? ec.message() : "it could not be read";
  else if (!ini->Set(kInstallationSection, fileName, value))
    why = "the name cannot be kept in it";
  else if (!ini->Save(m_InstallationFile, &ec))
    why = ec ? ec.message() : "it could not be written";
  if (why.empty()) return {};
  Log("WriteInstallation > " + fileName + ": " + why);
  return "The choice of installed applications could not be saved to " + m_InstallationFile.string() + " (" + why +
         ").";
}

std::string TPlugInManager::Install(const std::string& fileName) {
  TPlugInInfo* app = FindByFileName(fileName);
  // Unknown and already installed applications also answer with an empty string: nothing to do is
  // not a failure.
  if (app == nullptr || app->Installed()) return {};
  platform::SettingsDir(true);
  // The file is written before the flag is set, so after a failed save the program's state still
  // agrees with the file. Uninstall keeps the same order.
  if (std::string failure = WriteInstallation(fileName, kInstalledValue); !failure.empty()) return failure;
  app->SetInstalled(true);
  TDelegateList::InvokeNotify(OnInstallationChanged, this);
  return {};
}

std::string TPlugInManager::Uninstall(const std::string& fileName) {
  TPlugInInfo* app = FindByFileName(fileName);
  // The core applications are always installed.
  if (app != nullptr && !app->Optional() && app->TypeCode() != LUMETRA_APP_ALWAYS_INSTALLED) return {};
  platform::SettingsDir(true);
  // The entry is emptied even when no such application is known, so the entry of a library that is
  // gone can still be cleared.
  if (std::string failure = WriteInstallation(fileName, ""); !failure.empty()) return failure;
  if (app == nullptr) return {};
  // Only the flag changes: an application that is already started keeps running and keeps its
  // windows.
  app->SetInstalled(false);
  TDelegateList::InvokeNotify(OnInstallationChanged, this);
  return {};
}

// ---- Starting ------------------------------------------------------------------------------------

TPlugInInfo* TPlugInManager::EnsureStarted(const QString& name) {
  TPlugInInfo* app = FindByName(name);
  // Null for an unknown name, but an application that is not installed is returned without being
  // started. Callers must check Installed() as well as null.
  if (app == nullptr || !app->Installed()) return app;
  // Activation precedes the calls below, since an entry can require an initialised application and
  // would otherwise be skipped.
  app->Activate();
  app->SetDefaultPath(m_DefaultPath);
  app->SetExperimentName(m_ExperimentName);
  // The four callbacks are static functions that reach the storage registered in the constructor.
  app->SetStorageCallback(TResultStorage::AddCallback());
  app->SetRemoveCallback(TResultStorage::RemoveCallback());
  app->SetUpdateCallback(TResultStorage::UpdateCallback());
  app->SetGetResultCallback(TResultStorage::GetResultCallback());
  // The complete list, because results that arrived earlier went only to the applications started
  // at that time.
  const std::vector<TResultRecord> results = m_Results->GetList();
  app->SendResultList(static_cast<int32_t>(results.size()), results.data());
  // Set last: from here on Started() includes the application, so forwarded events reach it only
  // after its starting data. Running through this method again sends everything once more.
  app->SetStarted(true);
  return app;
}

// Returns the new window's id, or a negative number when no window was opened.
int32_t TPlugInManager::StartApplication(const QString& name, const QString& caption, QWidget* parent) {
  TPlugInInfo* app = EnsureStarted(name);
  if (app == nullptr || !app->Installed()) return -1;
  // Measuring state, devices and parameters are sent before the window is made, so that it can be
  // built from current values.
  app->SetMeasStatus(Measuring() ? 1 : 0);
  SendDeviceList(*app);
  SendDeviceParameters(*app);
  const std::string appName = S(app->Name());
  switch (app->TypeCode()) {
    case LUMETRA_APP_IN_PARENT: {
      // Listeners hear of the application before its window exists, and the close handler is
      // attached first so that even an early close is passed on.
      TDelegateList::InvokeText(OnApplicationStarted, this, appName);
      TDelegateList::AddValue(app->OnFormClosed, TValueEvent(this, &TPlugInManager::ApplicationFormClosed));
      const int32_t formId = app->StartForm(parent, true);
      TDelegateList::Invoke(OnFormOpened, this, formId, appName);
      return formId;
    }
    case LUMETRA_APP_ALWAYS_INSTALLED:
      // Started without any of the manager's events: listeners hear neither of its start nor of
      // its window.
      return app->StartForm(parent, true);
    case LUMETRA_APP_TAB_WITH_BUTTON:
    case LUMETRA_APP_TAB:
      TDelegateList::InvokeText(OnApplicationStarted, this, appName);
      TDelegateList::AddValue(app->OnFormClosed, TValueEvent(this, &TPlugInManager::ApplicationFormClosed));
      return StartTabForm(*app, caption);
    default:
      // Not a window any caller could find again.
      Log("StartApplication > " + appName + ": unknown type code " + std::to_string(app->TypeCode()));
      return -1;
  }
}

int32_t TPlugInManager::StartTabForm(TPlugInInfo& app, const QString& caption) {
  if (!app.HasForm()) return -1;
  QTabWidget* pager = m_TabPager.data();
  // Counted before the start, since comparing afterwards is the way to tell whether the
  // application put a page into the pager or opened a window of its own.
  const int pages = pager != nullptr ? pager->count() : 0;
  const int32_t formId = app.StartForm(pager, false);
  if (formId < 0) return formId;
  TDelegateList::AddValue(app.OnCaptionChanged, TValueEvent(this, &TPlugInManager::ApplicationCaptionChanged));
  // The new page is taken to be the last one. Without docking, or when no page was added, the
  // pager is left alone.
  if (DockingEnabled() && pager != nullptr && pager->count() > pages) {
    const int last = pager->count() - 1;
    // A title the application has set itself is kept.
    if (pager->tabText(last).isEmpty()) pager->setTabText(last, app.Name());
    pager->setCurrentIndex(last);
  }
  // The opening is reported before the caption is set, so a caption change never refers to a
  // window listeners have not heard of.
  TDelegateList::Invoke(OnFormOpened, this, formId, S(app.Name()));
  app.SetCaption(formId, caption);
  return formId;
}

void TPlugInManager::CloseForm(const QString& name, int32_t formId) {
  TPlugInInfo* app = FindStarted(name);
  // The window leaves the list only if the application agreed to close it.
  if (app != nullptr && app->CloseForm(formId)) app->RemoveFormAt(app->IndexOfForm(formId));
}

void TPlugInManager::SetCaption(const QString& name, int32_t formId, const QString& caption) {
  if (TPlugInInfo* app = FindStarted(name)) app->SetCaption(formId, caption);
}

void TPlugInManager::CloseAllForms() {
  for (const auto& app : m_Applications) {
    // Always-installed applications keep their windows.
    if (!app->Started() || app->TypeCode() == LUMETRA_APP_ALWAYS_INSTALLED) continue;
    // The ids are copied first, because RemoveFormAt shortens the list that FormIdAt reads.
    std::vector<int32_t> ids;
    for (int i = 0; i < app->FormCount(); ++i) ids.push_back(app->FormIdAt(i));
    // The closed window's message comes later; it must not count as open meanwhile.
    for (int32_t id : ids) {
      if (app->CloseForm(id)) app->RemoveFormAt(app->IndexOfForm(id));
    }
  }
}

int TPlugInManager::StartedTabApplicationCount() const {
  return static_cast<int>(std::count_if(m_Applications.begin(), m_Applications.end(),
                                        [](const auto& app) { return app->Started() && IsTabType(app->TypeCode()); }));
}

// A fresh list on each call, so an application started while a caller loops over it does not
// disturb the loop. The pointers stay owned by the manager.
std::vector<TPlugInInfo*> TPlugInManager::Started() const {
  std::vector<TPlugInInfo*> started;
  for (const auto& app : m_Applications) {
    if (app->Started()) started.push_back(app.get());
  }
  return started;
}

// The sender is the application; the event is passed on with the manager as sender and the
// application told apart by name.
void TPlugInManager::ApplicationFormClosed(void* sender, int32_t formId) {
  const auto* app = static_cast<TPlugInInfo*>(sender);
  TDelegateList::Invoke(OnFormClosed, this, formId, S(app->Name()));
}

void TPlugInManager::ApplicationCaptionChanged(void* sender, int32_t formId) {
  const auto* app = static_cast<TPlugInInfo*>(sender);
  TDelegateList::Invoke(OnCaptionChanged, this, formId, S(app->Name()));
}

// ---- Forwarding ----------------------------------------------------------------------------------

void TPlugInManager::SetTabPager(QTabWidget* pager) { m_TabPager = pager; }

QTabWidget* TPlugInManager::TabPager() const { return m_TabPager.data(); }

void TPlugInManager::SetDefaultPath(const QString& folder) {
  // Kept for applications started later, which receive it through EnsureStarted.
  m_DefaultPath = folder;
  if (!m_DefaultPath.isEmpty() && !m_DefaultPath.endsWith(QLatin1Char('/'))) m_DefaultPath += QLatin1Char('/');
  for (TPlugInInfo* app : Started()) app->SetDefaultPath(folder);
}

void TPlugInManager::SetExperimentName(const QString& name) {
  m_ExperimentName = name;
  for (TPlugInInfo* app : Started()) app->SetExperimentName(name);
}

void TPlugInManager::SendOptions() {
  if (!HasProgramServices()) return;
  const auto image = OptionsRecordToImage(ProgramServices().Options());
  // Options belong to no device and travel under device id 0.
  for (TPlugInInfo* app : Started()) app->SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data());
}

void TPlugInManager::SaveOptions() { PostToAll(WM_PLUGIN_SAVEOPTIONS, 0, 0); }

bool TPlugInManager::PostToApplication(const QString& name, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  TPlugInInfo* app = FindStarted(name);
  return app != nullptr && app->PostToApplication(message, wParam, lParam);
}

void TPlugInManager::PostToAll(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  for (TPlugInInfo* app : Started()) app->PostToApplication(message, wParam, lParam);
}

// ---- Devices -------------------------------------------------------------------------------------

void TPlugInManager::SendDeviceList(TPlugInInfo& app) {
  TDeviceManager* dm = Devices();
  std::vector<TDeviceListEntry> list;
  // Without a device manager an empty list is still sent, with count 0.
  if (dm != nullptr) {
    for (int32_t i = 0; i < dm->DeviceCount(); ++i) {
      const TDeviceBase& d = *dm->GetDevice(i);
      list.push_back(MakeDeviceListEntry(d.Serial(), d.FriendlyNameText(), IdOf(d), d.Identity.m_Status, d.Kind));
    }
  }
  app.SendDeviceList(static_cast<int32_t>(list.size()), list.data());
  // The order matters: first the devices are named, then their parameters follow, and last the
  // spectra that refer to them.
  SendDeviceParameters(app);
  if (dm == nullptr) return;
  for (int32_t i = 0; i < dm->DeviceCount(); ++i) {
    TDeviceBase& d = *dm->GetDevice(i);
    // The spectrum already on hand is sent for storing only, so it does not pass for a new
    // measurement.
    if (d.IsSpectrometer) PostSpectrum(app, d, LUMETRA_POST_STORE_ONLY);
  }
}

void TPlugInManager::SendDeviceParam(TPlugInInfo& app, TDeviceBase& device, int32_t kind) {
  const int32_t id = IdOf(device);
  // The cast relies on every device flagged IsSpectrometer being a TScopeDeviceBase. For other
  // devices scope is null and the kinds that need it are silently left out.
  auto* scope = device.IsSpectrometer ? static_cast<TScopeDeviceBase*>(&device) : nullptr;
  switch (kind) {
    case LUMETRA_PARAM_LINE_COLOR:
      if (scope != nullptr) {
        const auto colour = static_cast<int32_t>(scope->LineColor);
        // As with the other small values below, the pointer leads to a local variable and is valid
        // only until the call returns.
        app.SetDeviceParam(id, kind, &colour);
      }
      break;
    case LUMETRA_PARAM_IDENTITY:
      app.SetDeviceParam(id, kind, &device.Identity);
      break;
    case LUMETRA_PARAM_MERGE_INFO:
      if (scope != nullptr) {
        const LumetraMergeInfo info = MakeMergeInfo(scope->MergeGroupName, scope->MergeEnabled);
        app.SetDeviceParam(id, kind, &info);
      }
      break;
    case LUMETRA_PARAM_DEVICE_CONFIG:
      // Hands over the device's own configuration, not a copy made here.
      if (scope != nullptr) app.SetDeviceParam(id, kind, scope->m_DeviceConfig.get());
      break;
    case LUMETRA_PARAM_REFERENCE_STATE:
      if (scope != nullptr) {
        const uint8_t state = scope->ReferenceState();
        app.SetDeviceParam(id, kind, &state);
      }
      break;
    case LUMETRA_PARAM_DARK_STATE:
      if (scope != nullptr) {
        const uint8_t state = scope->DarkState();
        app.SetDeviceParam(id, kind, &state);
      }
      break;
    case LUMETRA_PARAM_MULTIPLEXED: {
      const uint8_t on = device.Multiplexed ? 1 : 0;
      app.SetDeviceParam(id, kind, &on);
      break;
    }
    case LUMETRA_PARAM_ACTIVE: {
      const uint8_t on = device.Active ? 1 : 0;
      app.SetDeviceParam(id, kind, &on);
      break;
    }
    default:
      break;
  }
}

void TPlugInManager::SendDeviceParameters(TPlugInInfo& app) {
  if (TDeviceManager* dm = Devices()) {
    for (int32_t i = 0; i < dm->DeviceCount(); ++i) {
      TDeviceBase& d = *dm->GetDevice(i);
      // Other devices are announced in the device list but get no parameters here.
      if (!d.IsSpectrometer) continue;
      for (int32_t kind :
           {LUMETRA_PARAM_LINE_COLOR, LUMETRA_PARAM_IDENTITY, LUMETRA_PARAM_MERGE_INFO, LUMETRA_PARAM_DEVICE_CONFIG,
            LUMETRA_PARAM_REFERENCE_STATE, LUMETRA_PARAM_DARK_STATE, LUMETRA_PARAM_MULTIPLEXED, LUMETRA_PARAM_ACTIVE})
        SendDeviceParam(app, d, kind);
    }
  }
  if (HasProgramServices()) {
    const auto image = OptionsRecordToImage(ProgramServices().Options());
    app.SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data());
  }
  // Built-in applications are told to refresh once all parameters are in, instead of after each
  // one.
  if (app.IsBuiltIn()) {
    if (TPlugBase* host = TPlugBase::Find(app.FileName())) host->RefreshWindows();
  }
}

void TPlugInManager::PostSpectrum(TPlugInInfo& app, TDeviceBase& device, int32_t status) {
  // The device must be a spectrometer; callers check this, directly or through NewDataStatuses.
  // The view lives only for the duration of the call below.
  const auto& scope = static_cast<const TScopeDeviceBase&>(device);
  const TSpectrumView view(scope.m_Spectrum);
  app.PostMeasurement(IdOf(device), view.Record(), status);
}

void TPlugInManager::OnDeviceListChanged(void*) {
  for (TPlugInInfo* app : Started()) SendDeviceList(*app);
}

void TPlugInManager::OnDarkReferenceChanged(void* device) {
  auto& d = *static_cast<TDeviceBase*>(device);
  if (!d.IsSpectrometer) return;
  for (TPlugInInfo* app : Started()) {
    SendDeviceParam(*app, d, LUMETRA_PARAM_REFERENCE_STATE);
    SendDeviceParam(*app, d, LUMETRA_PARAM_DARK_STATE);
  }
}

void TPlugInManager::OnMergeChanged(void* device, int32_t, void*) {
  auto* d = static_cast<TDeviceBase*>(device);
  if (d == nullptr || !d->IsSpectrometer) return;
  for (TPlugInInfo* app : Started()) SendDeviceParam(*app, *d, LUMETRA_PARAM_MERGE_INFO);
}

void TPlugInManager::OnDeviceActiveChanged(void* device) {
  auto& d = *static_cast<TDeviceBase*>(device);
  for (TPlugInInfo* app : Started()) {
    SendDeviceParam(*app, d, LUMETRA_PARAM_ACTIVE);
    SendDeviceParam(*app, d, LUMETRA_PARAM_MULTIPLEXED);
  }
}

void TPlugInManager::OnDeviceStatus(void* device, int32_t code) {
  auto& d = *static_cast<TDeviceBase*>(device);
  for (TPlugInInfo* app : Started()) {
    switch (code) {
      // Code 0 stands for a general change, so identity and active state are resent, plus line
      // colour and configuration for spectrometers. The other codes handled here name the one
      // parameter that changed.
      case 0:
        SendDeviceParam(*app, d, LUMETRA_PARAM_IDENTITY);
        SendDeviceParam(*app, d, LUMETRA_PARAM_ACTIVE);
        if (d.IsSpectrometer) {
          SendDeviceParam(*app, d, LUMETRA_PARAM_LINE_COLOR);
          SendDeviceParam(*app, d, LUMETRA_PARAM_DEVICE_CONFIG);
        }
        break;
      case LUMETRA_PARAM_LINE_COLOR:
      case LUMETRA_PARAM_DEVICE_CONFIG:
      case LUMETRA_PARAM_IDENTITY:
      case LUMETRA_PARAM_ACTIVE:
        SendDeviceParam(*app, d, code);
        break;
      default:
        break;
    }
  }
  // Posted for any code, including those for which no parameter was sent, and after the parameters
  // have been handed over.
  PostToAll(WM_PLUGIN_DEVICEAPPEARANCE, 0, 0);
}

void TPlugInManager::OnNewData(void*, int32_t deviceId) {
  TDeviceManager* dm = Devices();
  if (dm == nullptr) return;
  std::vector<TDeviceKindEntry> kinds;
  for (int32_t i = 0; i < dm->DeviceCount(); ++i) {
    const TDeviceBase& d = *dm->GetDevice(i);
    kinds.push_back({IdOf(d), d.IsSpectrometer});
  }
  std::vector<TPostStatus> posts = NewDataStatuses(deviceId, kinds);
  // A spectrometer not started in this round (out of the run) or whose scan could not be read has nothing
  // new: its last spectrum is not handed on a second time. The round's end goes with the last spectrum that is.
  const bool roundEnds = std::any_of(posts.begin(), posts.end(), [](const TPostStatus& p) { return p.Status == 2; });
  std::erase_if(posts, [&](const TPostStatus& post) {
    // A device that can no longer be found stays in the list here and is skipped at the posting
    // below.
    const TDeviceBase* d = dm->FindDeviceById(HandleOf(post.DeviceId));
    return d != nullptr && d->IsSpectrometer && !static_cast<const TScopeDeviceBase*>(d)->m_ResultIsNew;
  });
  // If 3 is a member and 7 the round's end but 7 has nothing new, 7 is dropped and 3 becomes the
  // end. Single and store-only posts are never promoted, as roundEnds is false for them.
  if (roundEnds && !posts.empty() && posts.back().Status == 1) posts.back().Status = 2;
  for (TPlugInInfo* app : Started()) {
    for (const TPostStatus& post : posts) {
      // Looked up again for each application instead of keeping a pointer across calls into
      // application code.
      if (TDeviceBase* d = dm->FindDeviceById(HandleOf(post.DeviceId))) PostSpectrum(*app, *d, post.Status);
    }
  }
}

void TPlugInManager::OnMeasuringChanged(void*) { PostToAll(WM_PLUGIN_MEASSTATUS, 0, Measuring() ? 1 : 0); }

// ---- Requests of the applications ---------------------------------------------------------------

void TPlugInManager::SetSelectedDeviceId(int32_t deviceId) {
  // Without a device manager the request is dropped; the same holds for the other requests below.
  if (TDeviceManager* dm = Devices()) dm->SetSelectedDeviceId(HandleOf(deviceId));
}

void TPlugInManager::UpdateDeviceList() {
  if (TDeviceManager* dm = Devices()) dm->UpdateDeviceList();
}

void TPlugInManager::SetDeviceLineColor(int32_t deviceId, int32_t colour) {
  if (TDeviceManager* dm = Devices()) dm->SetDeviceLineColor(HandleOf(deviceId), static_cast<uint32_t>(colour));
}

bool TPlugInManager::Measuring() const {
  // No device manager means no measurement.
  const TDeviceManager* dm = Devices();
  return dm != nullptr && dm->RunUnderWay();
}

void TPlugInManager::SetDeviceDigitalOut(int32_t deviceId, uint32_t packedValue) {
  // The packed value is passed on with its bits unchanged; the cast only fits the parameter type.
  if (TDeviceManager* dm = Devices()) dm->SetDeviceDigitalOut(HandleOf(deviceId), static_cast<int32_t>(packedValue));
}

void TPlugInManager::SetDeviceAnalogOut(int32_t deviceId, uint32_t packedValue) {
  if (TDeviceManager* dm = Devices()) dm->SetDeviceAnalogOut(HandleOf(deviceId), static_cast<int32_t>(packedValue));
}

// ---- Results -------------------------------------------------------------------------------------

void TPlugInManager::DeliverResults() {
  // Runs on the GUI thread, queued there by the wake function set in the constructor. The storage
  // decides which of the two routes is taken: the whole list or a single result with its value.
  m_Results->DeliverPending([this](const std::vector<TResultRecord>& list) { OnResultsChanged(list); },
                            [this](const TResultRecord& record, const void* value) { PushResultToAll(record, value); });
}

void TPlugInManager::OnResultsChanged(const std::vector<TResultRecord>& list) {
  for (TPlugInInfo* app : Started()) app->SendResultList(static_cast<int32_t>(list.size()), list.data());
}

void TPlugInManager::PushResultToAll(const TResultRecord& record, const void* value) {
  for (TPlugInInfo* app : Started()) app->PushResult(record, value);
}

// ---- Arrangement ---------------------------------------------------------------------------------

std::vector<std::pair<TPlugInInfo*, int32_t>> TPlugInManager::TabWindows() const {
  // Ordered by application, then by window. The position in this list is the k that
  // ArrangementPlacements uses.
  std::vector<std::pair<TPlugInInfo*, int32_t>> windows;
  for (const auto& app : m_Applications) {
    if (!app->Started() || !IsTabType(app->TypeCode())) continue;
    for (int i = 0; i < app->FormCount(); ++i) windows.emplace_back(app.get(), app->FormIdAt(i));
  }
  return windows;
}

void TPlugInManager::Arrange(TArrangement arrangement) {
  const auto windows = TabWindows();
  const int n = static_cast<int>(windows.size());
  // With no windows, these two leave the remembered arrangement untouched, whereas grid and docked
  // are still remembered.
  if (n == 0 && (arrangement == TArrangement::SideBySide || arrangement == TArrangement::Stacked)) return;
  m_Arrangement = arrangement;
  QTabWidget* pager = m_TabPager.data();
  if (pager == nullptr || n == 0) return;
  // Floating windows are placed in screen coordinates, so the pager's corner is translated first.
  const QPoint origin = pager->mapToGlobal(QPoint(0, 0));
  const auto placements = ArrangementPlacements(arrangement, n, pager->size(), origin);
  // A tile is the window's frame: it keeps to the pager and to the part of the screen no panel of the
  // desktop takes.
  QRect area(origin, pager->size());
  if (const QScreen* screen = pager->screen()) area &= screen->availableGeometry();
  for (int k = 0; k < n; ++k) {
    TPlacement p = placements[static_cast<size_t>(k)];
    // Docked rectangles are relative to the pager and must stay unclipped. A floating tile at y =
    // 310 with height 200 is cut to 170 when the usable screen ends at y = 480.
    if (p.Mode != LUMETRA_POSITION_DOCK) p.Rect &= area;
    windows[static_cast<size_t>(k)].first->SetPosition(windows[static_cast<size_t>(k)].second, p.Rect.x(), p.Rect.y(),
                                                       p.Rect.width(), p.Rect.height(), p.Mode);
  }
}

void TPlugInManager::ArrangeGrid() { Arrange(TArrangement::Grid); }
void TPlugInManager::ArrangeSideBySide() { Arrange(TArrangement::SideBySide); }
void TPlugInManager::ArrangeStacked() { Arrange(TArrangement::Stacked); }
void TPlugInManager::DockAll() { Arrange(TArrangement::Docked); }

// ---- Sessions ------------------------------------------------------------------------------------

// How a failed save of the manager's own keys is named to the user.
constexpr std::string_view kWindowListName = "The list of application windows";

void TPlugInManager::SaveSession(bool defaultVariant, const TSessionLocation& location) {
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const std::string path = WithTrailingBackslash(location.Path);
  const QString file = QString::fromStdString(location.File);
  const QString root = QString::fromStdString(location.Root);
  TXMLLib& xml = *session;
  // The application writes into the same file: ours is saved before and read again after its turn.
  const auto letApplicationWrite = [&](TPlugInInfo& app, int32_t formId, const std::string& key) {
    // Keys held only in memory would be lost at the Reload below, so they must reach the file
    // first.
    SaveSessionFile(xml, kWindowListName);
    app.SaveSession(formId, file, root, QString::fromStdString(key));
    xml.Reload();
  };
  if (!defaultVariant) {
    // Counts by the same condition as the loop below, so the last section number equals this
    // value. LoadSession relies on that.
    xml.WriteInteger(path + "PluginNumber", StartedTabApplicationCount());
    int n = 0;
    for (const auto& app : m_Applications) {
      if (!app->Started() || !IsTabType(app->TypeCode())) continue;
      // Sections are numbered from 1: the second window of the first application lies under
      // Plug1\Form2.
      const std::string section = path + "Plug" + std::to_string(++n);
      xml.WriteString(section + "\\PlugName", S(app->Name()));
      xml.WriteInteger(section + "\\NumberOfForms", app->FormCount());
      const int forms = app->FormCount();
      for (int m = 1; m <= forms; ++m) {
        const int32_t formId = app->FormIdAt(m - 1);
        // Stays empty when the application answers that the caption is too long.
        QString caption;
        app->GetCaption(formId, caption);
        const std::string key = section + "\\Form" + std::to_string(m);
        xml.WriteString(key + "\\Caption", S(caption));
        letApplicationWrite(*app, formId, key);
      }
    }
  } else {
    for (const auto& app : m_Applications) {
      // The default variant keeps one entry per application, taken from its first window and filed
      // under the application's name instead of a number. Applications without windows leave their
      // earlier entry as it is.
      if (!app->Started() || !IsTabType(app->TypeCode()) || app->FormCount() == 0) continue;
      const int32_t formId = app->FormIdAt(0);
      QString caption;
      app->GetCaption(formId, caption);
      const std::string section = path + S(app->Name()) + "_default";
      xml.WriteString(section + "\\Caption", S(caption));
      letApplicationWrite(*app, formId, section);
    }
  }
  // Needed for keys written after the last application's turn, or when no application had one, as
  // with a PluginNumber of 0.
  SaveSessionFile(xml, kWindowListName);
}

void TPlugInManager::LoadSession(const TSessionLocation& location, QWidget* parent) {
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  const std::string path = WithTrailingBackslash(location.Path);
  const QString file = QString::fromStdString(location.File);
  const QString root = QString::fromStdString(location.Root);
  const TXMLLib& xml = *session;
  // A refused file leaves the open windows as they are.
  const std::string version = xml.ReadString("Version", kSessionVersion);
  if (version != kSessionVersion) {
    Log("LoadSession > version " + version + " refused");
    return;
  }
  const int32_t count = xml.ReadInteger(path + "PluginNumber", 0);
  // SaveSession writes each application once, so a larger count than there are known applications
  // cannot be honoured.
  if (count < 0 || count > ApplicationCount()) {
    Log("LoadSession > " + std::to_string(count) + " applications named, " + std::to_string(ApplicationCount()) +
        " known: file refused");
    return;
  }
  // Comes only after all checks, because from here on the previous windows are gone.
  CloseAllForms();
  struct TRestored {
    TPlugInInfo* App;
    std::vector<int32_t> Forms;
  };
  std::vector<TRestored> restored;
  for (int32_t n = 1; n <= count; ++n) {
    const std::string section = path + "Plug" + std::to_string(n);
    const QString name = QString::fromStdString(xml.ReadString(section + "\\PlugName", ""));
    // Null for a name no longer known. Its entry then stays without windows and both passes skip
    // it.
    TPlugInInfo* app = EnsureStarted(name);
    // The file may hold any number: -3 becomes 0, and a huge one stops at kMaxSessionWindows.
    const int32_t forms = std::clamp(xml.ReadInteger(section + "\\NumberOfForms", 0), 0, kMaxSessionWindows);
    TRestored entry{app, {}};
    for (int32_t m = 1; m <= forms && app != nullptr; ++m) {
      const std::string key = section + "\\Form" + std::to_string(m);
      const QString caption = QString::fromStdString(xml.ReadString(key + "\\Caption", ""));
      // An application that is known but not installed answers -1 here, so it gets no window.
      const int32_t formId = StartApplication(name, caption, parent);
      if (formId < 0) continue;  // refused: nothing to load into
      entry.Forms.push_back(formId);
      // The key is the one SaveSession gave the application for this window, so it finds its own
      // settings there.
      app->LoadSession(formId, file, root, QString::fromStdString(key));
    }
    restored.push_back(std::move(entry));
  }
  // Second pass once every window exists: windows may refer to each other's settings.
  for (const TRestored& entry : restored) {
    for (int32_t formId : entry.Forms) entry.App->AfterLoadSession(formId);
  }
}

}  // namespace lumetra8
