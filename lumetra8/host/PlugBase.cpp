/*
 * Runs one application for the application manager: it starts, places, docks and closes the
 * application's windows, and passes settings, device data and results on to them. Initialize
 * creates the message window and the device store, and StartForm refuses to open a window before
 * that. Device data goes into the store first, and the windows are told afterwards; the store's
 * change notices come back through DeviceStoreChanged. A closing window leaves m_Forms through
 * FormClosed, so the notifying loops walk a copy of the list. Results travel out through callbacks
 * the manager installs and come back through SetResultList and ResultPushed.
 */
#include "host/PlugBase.h"

#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "SharedSource/DebugLog.h"
#include "SharedSource/QtMessageWindow.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "host/Devices.h"
#include "host/FormFactory.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInManager.h"
#include "host/PlugInText.h"
#include "host/ResultStorage.h"
#include "host/SessionFile.h"
#include "winmsg.h"

namespace lumetra8 {

namespace {

// Shared by every host object, so that no two windows of built-in applications share an id.
int32_t g_FormIdCounter = 0;

// What windows opening on their own are made before they are first shown (GUI thread).
TPlugBase::TFloatingSetup g_FloatingSetup;

// The map is built on first use, so a host object constructed during static initialisation can
// already register. Since the constructor touches it, the map also outlives such a host object,
// whose destructor looks itself up here.
std::map<std::string, TPlugBase*>& Hosts() {
  static std::map<std::string, TPlugBase*> hosts;
  return hosts;
}

// Copies the bytes out instead of casting the pointer, so `data` need not be aligned for T. T must
// be trivially copyable, and the caller must supply at least sizeof(T) bytes.
template <class T>
T ReadData(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

uint8_t FirstByte(const void* data) { return *static_cast<const uint8_t*>(data); }

// Without a manager instance docking counts as enabled; only an existing manager can turn it off.
bool DockingEnabled() {
  const TPlugInManager* manager = TPlugInManager::Instance();
  return manager == nullptr || manager->DockingEnabled();
}

}  // namespace

// Registers under the name; a later host object of the same name takes the entry over, and Find
// then returns that one.
TPlugBase::TPlugBase(std::string name, std::string formClassName, int32_t typeCode, int32_t version)
    : m_Name(std::move(name)), m_Version(version), m_FormClassName(std::move(formClassName)), m_TypeCode(typeCode) {
  Hosts()[m_Name] = this;
}

// Unload comes first because the windows' close handlers call back into this object. The entry is
// erased only while it still points here: if a second host took over the name, its registration
// must survive this destructor.
TPlugBase::~TPlugBase() {
  Unload();
  auto& hosts = Hosts();
  const auto it = hosts.find(m_Name);
  if (it != hosts.end() && it->second == this) hosts.erase(it);
}

TPlugBase* TPlugBase::Find(const std::string& name) {
  const auto it = Hosts().find(name);
  return it == Hosts().end() ? nullptr : it->second;
}

int32_t TPlugBase::LastFormId() { return g_FormIdCounter; }

// Swaps the new setup in and hands back the previous one, so a caller can put it back later by
// passing it in again.
TPlugBase::TFloatingSetup TPlugBase::SetFloatingSetup(TFloatingSetup setup) {
  std::swap(g_FloatingSetup, setup);
  return setup;
}

uintptr_t TPlugBase::OwnWindow() const { return m_OwnWindow ? m_OwnWindow->Handle() : 0; }

// ---- Start and windows ---------------------------------------------------------------------------

int32_t TPlugBase::Initialize(uintptr_t hostWindow) {
  // Repeated calls change nothing until Unload clears the flag; after that the object can be
  // initialised again.
  if (m_Initialised) return 0;
  m_OwnWindow = std::make_unique<TQtMessageWindow>(
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { WndMethod(message, wParam, lParam); });
  m_Devices = std::make_unique<TDevices>();
  TDelegateList::AddNotify(m_Devices->OnChange, TNotifyEvent(this, &TPlugBase::DeviceStoreChanged));
  m_Forms.clear();
  m_HostWindow = hostWindow;
  // The manager learns here where to post the messages WndMethod handles, so the message window
  // must exist before this line.
  winmsg_PostMessage(hostWindow, WM_PLUGIN_HANDLE, m_OwnWindow->Handle(), 0);
  m_Initialised = true;
  m_WindowsRefreshed = false;
  return 0;
}

// Fills gaps: with instances 0, 1 and 3 open it returns 2. The loop ends because a finite list
// cannot occupy every number.
int32_t TPlugBase::LowestFreeInstance() const {
  for (int32_t n = 0;; ++n) {
    const bool used =
        std::any_of(m_Forms.begin(), m_Forms.end(), [n](const TNorPlugInForm* f) { return f->InstanceNumber == n; });
    if (!used) return n;
  }
}

// SetDocked(true) follows the docking, so the window already sits in its container when it is
// told.
void TPlugBase::DockForm(TNorPlugInForm& form, bool tell) {
  form.DockIntoPager();
  if (tell) form.SetDocked(true);
}

// Returns the new form id, or -1 when no window was opened: not initialised, a second window of a
// single-window application, an unregistered class or a failed creation. `parent` must point to a
// QWidget or be null; with null the window floats.
int32_t TPlugBase::StartForm(uintptr_t /*applicationWindow*/, void* parent, bool single) {
  if (!m_Initialised) return -1;
  if (single && !m_Forms.empty()) return -1;
  if (!IsFormClassRegistered(m_FormClassName)) {
    WriteDebugLog("TPlugBase.StartForm > " + m_Name + ": window class " + m_FormClassName + " is not registered");
    // The user asked for the window: a start that silently does nothing looks like a dead button.
    ShowUserMessage("The application \"" + m_Name +
                    "\" cannot open a window: its window is not part of this build of the program.");
    return -1;
  }
  TNorPlugInForm* form = CreateForm(m_FormClassName, *this);
  if (form == nullptr) return -1;
  // Incremented before use, so the first id is 1 and 0 stays free to mean a form no host object
  // started.
  const int32_t formId = ++g_FormIdCounter;
  form->CloseHandler = [this](TNorPlugInForm& closing) { FormClosed(closing); };
  form->AppName = QString::fromStdString(m_Name);
  form->FormId = formId;
  form->HostWindow = m_HostWindow;
  form->Pager = static_cast<QWidget*>(parent);
  form->DockSide = TDockSide::Top;
  form->DockedAtStart = form->Docked;
  m_DockFlag = form->Docked;
  // Must run before the form joins m_Forms, or the form's own default number 0 would count as
  // taken.
  form->InstanceNumber = LowestFreeInstance();
  if (m_DockFlag && form->Pager) {
    form->DockIntoPager();
  } else {
    // What the window is (its owner, its kind, its place) is settled before it is first shown: changed
    // afterwards, the shown window is withdrawn and shown anew as another kind of window.
    if (g_FloatingSetup) g_FloatingSetup(*form);
    form->show();
  }
  // Needs FormId and HostWindow set, since a caption change with a positive id is reported to the
  // host. The number shown is one higher than the instance: instance 0 of "Scope" becomes "Scope
  // 1".
  form->ChangeCaption(QString::fromStdString(m_Name) + QStringLiteral(" ") + QString::number(form->InstanceNumber + 1));
  m_Forms.push_back(form);
  // A window opened in the middle of a measurement has missed the earlier notices, so it is
  // brought up to date with the measuring state and the device list here.
  form->MeasStatusChanged(m_Devices && m_Devices->Measuring() ? 1 : 0);
  form->UpdateDeviceList();
  return formId;
}

TNorPlugInForm* TPlugBase::FormAt(int index) const {
  if (index < 0 || index >= FormCount()) return nullptr;
  return m_Forms[static_cast<size_t>(index)];
}

TNorPlugInForm* TPlugBase::FindForm(int32_t formId) const {
  for (TNorPlugInForm* form : m_Forms) {
    if (form->FormId == formId) return form;
  }
  return nullptr;
}

// Runs as the window's close handler. During FormClose the form is still in m_Forms, so FindForm
// still finds it. A form no longer listed posts no closed message.
void TPlugBase::FormClosed(TNorPlugInForm& form) {
  {
    // What the window writes as it closes is told at once, in one message.
    TSessionSaveFailures failures;
    form.FormClose();
  }
  const auto it = std::find(m_Forms.begin(), m_Forms.end(), &form);
  if (it == m_Forms.end()) return;
  m_Forms.erase(it);
  PostToHost(WM_PLUGIN_FORMCLOSED, static_cast<uint32_t>(form.FormId), 0);
}

// True means the form was found, not that it has closed. The pointer must not be used after
// close(), because the close handler's window is freed.
bool TPlugBase::CloseForm(int32_t formId) {
  TNorPlugInForm* form = FindForm(formId);
  if (form == nullptr) return false;
  form->close();
  return true;
}

// Returns 0 whether or not a window was floated, so the result says nothing about success.
int32_t TPlugBase::UndockForm(int32_t formId) {
  TNorPlugInForm* form = FindForm(formId);
  // A page of the tab pager stays a page: the pager is where a started window belongs. Only a window
  // held in another container is floated out, at the screen rectangle it covers.
  if (form == nullptr || form->IsFloating() || form->TabPager() != nullptr) return 0;
  form->FloatAt(QRect(form->mapToGlobal(QPoint(0, 0)), form->size()));
  return 0;
}

// Returns 1 when the window was floated or placed, or when a query finds it floating; docking, an
// unknown id and an unknown mode give 0. The rectangle is the outer frame, title bar included.
int32_t TPlugBase::SetPosition(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height, int32_t mode) {
  TNorPlugInForm* form = FindForm(formId);
  if (form == nullptr) return 0;
  // Applies to every mode, so even a query brings a minimised or maximised window back to its
  // normal state.
  if (form->isMinimized() || form->isMaximized()) form->showNormal();
  const QRect rect(left, top, width, height);
  int32_t result = 0;
  switch (mode) {
    case LUMETRA_POSITION_FLOAT:
    case LUMETRA_POSITION_FLOAT_UNDOCKED:
      // Told first: a window that opens its ribbon as it is released needs the room in its tile.
      if (mode == LUMETRA_POSITION_FLOAT_UNDOCKED) form->SetDocked(false);
      form->FloatInFrame(rect);
      result = 1;
      break;
    case LUMETRA_POSITION_PLACE_FLOATING:
      if (form->IsFloating()) {
        form->FloatInFrame(rect);
        result = 1;
      }
      break;
    case LUMETRA_POSITION_QUERY_FLOATING:
      result = form->IsFloating() ? 1 : 0;
      break;
    case LUMETRA_POSITION_DOCK:
      // A window already docked is left alone and gets no second SetDocked(true).
      if (form->IsFloating()) DockForm(*form, true);
      break;
    default:
      break;
  }
  // Set in every mode and read later by SetCaption. A call with left 0 and top 0 marks the window
  // for docking, while 0 and 300 clears the mark.
  form->DockedAtStart = left == 0 && top == 0;
  return result;
}

QString TPlugBase::GetCaption(int32_t formId) const {
  const TNorPlugInForm* form = FindForm(formId);
  return form != nullptr ? form->windowTitle() : QString();
}

// An empty caption leaves the title as it is but still reaches the docking step. A floating window
// last positioned at 0, 0 is docked here, provided docking is enabled.
int32_t TPlugBase::SetCaption(int32_t formId, const QString& caption) {
  TNorPlugInForm* form = FindForm(formId);
  if (form == nullptr) return 0;
  if (!caption.isEmpty()) form->ChangeCaption(caption);
  if (DockingEnabled() && form->DockedAtStart && form->IsFloating()) DockForm(*form, true);
  return 0;
}

// ---- Sessions and folders ----------------------------------------------------------------------

int32_t TPlugBase::SaveSession(int32_t formId, const TSessionLocation& location) {
  if (TNorPlugInForm* form = FindForm(formId)) form->SaveSession(location);
  return 0;
}

// The location is remembered even when no form has this id.
int32_t TPlugBase::LoadSession(int32_t formId, const TSessionLocation& location) {
  m_SessionFile = location.File;
  m_SessionRoot = location.Root;
  if (TNorPlugInForm* form = FindForm(formId)) form->LoadSession(location);
  return 0;
}

int32_t TPlugBase::ProcessSessionData(int32_t formId) {
  if (TNorPlugInForm* form = FindForm(formId)) form->ProcessSessionData();
  return 0;
}

// Stored before the windows are told, so one that asks for the default path during the call gets
// the new folder.
int32_t TPlugBase::SetDefaultPath(const QString& folder) {
  m_DefaultPath = folder;
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->SetDefaultPath(folder);
  return 0;
}

// Windows are not notified; they see the new name when they next ask for it.
int32_t TPlugBase::SetExperimentName(const QString& name) {
  m_ExperimentName = name;
  return 0;
}

// ---- Devices and measurements ------------------------------------------------------------------

int32_t TPlugBase::SetDeviceList(int32_t count, const TDeviceListEntry* entries) {
  WriteDebugLog("TPlugBase.SetDeviceList");
  if (!m_Devices) {
    m_Devices = std::make_unique<TDevices>();
    TDelegateList::AddNotify(m_Devices->OnChange, TNotifyEvent(this, &TPlugBase::DeviceStoreChanged));
  }
  m_Devices->SetDeviceList(count, entries);
  // Only marks the windows as out of date. Several lists in a row therefore cost one
  // UpdateDeviceList per window, at the next RefreshWindows.
  if (m_Initialised) m_WindowsRefreshed = false;
  return 0;
}

void TPlugBase::RefreshWindows() {
  if (!m_Initialised || m_WindowsRefreshed) return;
  // Set before the loop, so a RefreshWindows call made from within UpdateDeviceList returns at
  // once.
  m_WindowsRefreshed = true;
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->UpdateDeviceList();
}

int32_t TPlugBase::SetMeasStatus(int32_t status) {
  // Only status 1 counts as measuring. The store is updated first, so windows reading it while
  // being told see the new state.
  if (m_Devices) m_Devices->SetMeasuring(status == 1);
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->MeasStatusChanged(status);
  return 0;
}

// The spectrum is stored before any window hears of it, as the notice carries just the device id
// and status. With LUMETRA_POST_STORE_ONLY the windows are not told. m_SpectraShown rises by one
// per spectrum, however many windows are open.
int32_t TPlugBase::PostMeasurement(int32_t deviceId, const LumetraSpectrumRecord& record, int32_t status) {
  if (!m_Devices) return 0;
  m_Devices->SetSpectrum(deviceId, record);
  if (status == LUMETRA_POST_STORE_ONLY) return 0;
  if (!m_Forms.empty()) ++m_SpectraShown;
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->MeasurementArrived(deviceId, status);
  return 0;
}

// `data` comes without a length: `kind` alone decides how many bytes are read, so the two must
// match. Null data and unknown kinds are ignored.
int32_t TPlugBase::SetDeviceParam(int32_t deviceId, int32_t kind, const void* data) {
  if (data == nullptr) return 0;
  // Handled ahead of the store check because options belong to no device and must arrive even
  // without a store.
  if (kind == LUMETRA_PARAM_OPTIONS) {
    OptionsRecordFromImage(std::span(static_cast<const std::byte*>(data), kOptionsRecordImageSize), m_Options);
    for (TNorPlugInForm* form : std::vector(m_Forms)) form->OptionsChanged();
    return 0;
  }
  if (!m_Devices) return 0;
  switch (kind) {
    case LUMETRA_PARAM_LINE_COLOR:
      m_Devices->SetLineColor(deviceId, ReadData<int32_t>(data));
      break;
    case LUMETRA_PARAM_DEVICE_CONFIG: {
      // Held on the heap so that the whole configuration record does not sit on the stack.
      auto config = std::make_unique<DeviceConfigType>();
      std::memcpy(config.get(), data, sizeof(DeviceConfigType));
      m_Devices->SetDeviceConfig(deviceId, *config);
      break;
    }
    case LUMETRA_PARAM_IDENTITY:
      m_Devices->SetIdentity(deviceId, ReadData<OspIdentityType>(data));
      break;
    case LUMETRA_PARAM_MERGE_INFO: {
      const auto info = ReadData<LumetraMergeInfo>(data);
      m_Devices->SetMergeInfo(deviceId, TMergeInfo{FixedTextToUtf8(info.GroupName), info.Enabled != 0});
      break;
    }
    case LUMETRA_PARAM_REFERENCE_STATE:
      m_Devices->SetReferenceState(deviceId, FirstByte(data));
      break;
    case LUMETRA_PARAM_DARK_STATE:
      m_Devices->SetDarkState(deviceId, FirstByte(data));
      break;
    case LUMETRA_PARAM_ACTIVE:
      m_Devices->SetActive(deviceId, FirstByte(data) != 0);
      break;
    case LUMETRA_PARAM_MULTIPLEXED:
      m_Devices->SetMultiplexed(deviceId, FirstByte(data) != 0);
      break;
    default:
      break;
  }
  return 0;
}

// The store must pass the changed TDevice as sender; the cast from void* checks nothing.
void TPlugBase::DeviceStoreChanged(void* sender) {
  const int32_t deviceId = static_cast<TDevice*>(sender)->Id();
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->DeviceChanged(deviceId);
}

// Windows go first, while the store and message window still exist for their closing code. A
// second call, such as the destructor's after an explicit Unload, finds nothing left to release.
int32_t TPlugBase::Unload() {
  // Closing runs each window's close handler, which takes it out of the list.
  for (TNorPlugInForm* form : std::vector(m_Forms)) {
    form->close();
  }
  // Reaches only windows still listed after the close requests, for instance one that ignored its
  // close event.
  for (TNorPlugInForm* form : m_Forms) delete form;
  m_Forms.clear();
  if (m_Devices) {
    TDelegateList::RemoveNotify(m_Devices->OnChange, TNotifyEvent(this, &TPlugBase::DeviceStoreChanged));
    m_Devices.reset();
  }
  m_OwnWindow.reset();
  m_Initialised = false;
  return 0;
}

// ---- Results -----------------------------------------------------------------------------------

int32_t TPlugBase::SetStorageCallback(LumetraAddResultCallback callback) {
  m_AddResult.store(callback);
  return 0;
}

int32_t TPlugBase::SetRemoveCallback(LumetraRemoveResultCallback callback) {
  m_RemoveResult.store(callback);
  return 0;
}

int32_t TPlugBase::SetUpdateCallback(LumetraUpdateResultCallback callback) {
  m_UpdateResult.store(callback);
  return 0;
}

int32_t TPlugBase::SetGetResultCallback(LumetraGetResultCallback callback) {
  m_GetResult.store(callback);
  return 0;
}

// Brings the kept list in line with the given one without reordering survivors: A, B, C against C,
// D, A becomes A, C, D. Null records or a count of zero or less empties the list.
int32_t TPlugBase::SetResultList(int32_t count, const TResultRecord* records) {
  const std::span<const TResultRecord> list(records, records != nullptr && count > 0 ? size_t(count) : 0);
  const auto contains = [](std::span<const TResultRecord> in, const TResultRecord& r) {
    return std::any_of(in.begin(), in.end(), [&](const TResultRecord& x) { return SameResult(x, r); });
  };
  std::erase_if(m_PublishedResults, [&](const TResultRecord& own) { return !contains(list, own); });
  for (const TResultRecord& record : list) {
    // A result registered again (a renamed window) keeps its place and takes its new label and unit.
    const auto known = std::find_if(m_PublishedResults.begin(), m_PublishedResults.end(),
                                    [&](const TResultRecord& own) { return SameResult(own, record); });
    if (known != m_PublishedResults.end())
      *known = record;
    else
      m_PublishedResults.push_back(record);
  }
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->ResultListChanged();
  return 0;
}

int32_t TPlugBase::ResultPushed(const TResultRecord& record, const void* value) {
  for (TNorPlugInForm* form : std::vector(m_Forms)) form->DeliverResultPushed(record, value);
  return 0;
}

TResultRecord TPlugBase::MakeRecord(const TResultInfo& info) const {
  return MakeResultRecord(m_Name, info.formInstance, info.label, info.unit, info.key, info.type);
}

// The callback is loaded once, so the test and the call use the same pointer even if it is
// replaced in between. Without a callback nothing happens.
void TPlugBase::RegisterResult(const TResultInfo& info) {
  if (const auto add = m_AddResult.load()) add(MakeRecord(info));
}

// Label and unit stay empty here and in UpdateResult: name, form instance, key and type have to
// identify the result.
void TPlugBase::UnregisterResult(const TResultInfo& info) {
  if (const auto remove = m_RemoveResult.load())
    remove(MakeResultRecord(m_Name, info.formInstance, {}, {}, info.key, info.type));
}

void TPlugBase::UpdateResult(const TResultInfo& info, const void* value) {
  if (const auto update = m_UpdateResult.load())
    update(MakeResultRecord(m_Name, info.formInstance, {}, {}, info.key, info.type), value);
}

// Without a callback `*value` is left untouched, so the caller must initialise it.
void TPlugBase::GetResultValue(const TResultRecord& record, const void** value) {
  if (const auto get = m_GetResult.load()) get(record, value);
}

QString TPlugBase::FormValueName(int index) const {
  const TNorPlugInForm* form = FormAt(index);
  return form != nullptr ? form->PublishedValueName : QString();
}

// A bad index gives 0.0, the same as a window that has published nothing yet.
double TPlugBase::FormValue(int index) const {
  const TNorPlugInForm* form = FormAt(index);
  return form != nullptr ? form->PublishedValue : 0.0;
}

bool TPlugBase::PostToHost(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
  return m_HostWindow != 0 && winmsg_PostMessage(m_HostWindow, message, wParam, lParam);
}

void TPlugBase::WndMethod(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_PLUGIN_SAVEOPTIONS:
      for (TNorPlugInForm* form : std::vector(m_Forms)) form->SaveOptions();
      break;
    case WM_PLUGIN_MEASSTATUS:
      SetMeasStatus(static_cast<int32_t>(lParam));
      break;
    case WM_PLUGIN_DEVICECOLOR:
      if (m_Devices)
        m_Devices->SetLineColor(static_cast<int32_t>(static_cast<uint32_t>(wParam)), static_cast<int32_t>(lParam));
      break;
    case WM_PLUGIN_DEVICEAPPEARANCE:
      for (TNorPlugInForm* form : std::vector(m_Forms)) form->DeviceAppearanceChanged();
      break;
    default:
      break;
  }
}

}  // namespace lumetra8
