/*
 * Host side of one application, which is either built into the program or loaded from a library.
 * Bind fills a table of entry functions and reads the application's type, name and version.
 * Activate then initialises it once and, if it has windows, adds the window entries. After
 * binding, the entries are reached through Call, which turns a missing entry, a wrong state or an
 * exception into a fallback value. The opposite direction runs through the object's own message
 * window: WndMethod stores the application's window handle, keeps the list of open forms current,
 * and passes device requests and events on.
 */
#include "host/PlugInInfo.h"

#include <QFile>

#include <algorithm>
#include <exception>

#include "SharedSource/DebugLog.h"
#include "SharedSource/QtMessageWindow.h"
#include "SharedSource/QtText.h"
#include "host/BuiltInApplications.h"
#include "host/PlugInDeviceRequests.h"
#include "host/PlugInLibrary.h"
#include "host/PlugInText.h"
#include "winmsg.h"

namespace lumetra8 {

namespace {

const QString kUnknownCaption = QStringLiteral("Unknown");

// The window's form id and a device id arrive as 32-bit ints widened to a window parameter.
int32_t IdOf(uintptr_t wParam) { return static_cast<int32_t>(static_cast<uint32_t>(wParam)); }

QString FromUtf16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// T is deduced from the slot, so the slot's declared type decides the signature under which the
// entry will be called. Nothing compares that with the library's real function.
template <class T>
void Lookup(const TPlugInLibrary& library, T& slot, const char* name) {
  slot = library.Entry<T>(name);
}

}  // namespace

TPlugInInfo::TPlugInInfo(const std::string& fileName, const std::filesystem::path& libraryPath)
    : m_FileName(fileName), m_LibraryPath(libraryPath.empty() ? std::filesystem::path(fileName) : libraryPath) {
  // The handler captures this object's address, so the object has to stay in place and outlive the
  // window.
  m_Window = std::make_unique<TQtMessageWindow>(
      [this](uint32_t message, uintptr_t wParam, intptr_t lParam) { WndMethod(message, wParam, lParam); });
}

TPlugInInfo::~TPlugInInfo() {
  // The window goes first, so no message reaches a half-destroyed object; the library last.
  m_Window.reset();
  // For a library the slots are addresses inside its code, so they are cleared while it is still
  // loaded.
  m_Slots = {};
  m_Library.reset();
}

uintptr_t TPlugInInfo::HostWindow() const { return m_Window->Handle(); }

void TPlugInInfo::LogLine(const std::string& text) const { WriteDebugLog("TPlugInInfo " + m_FileName + " > " + text); }

// Gate for the entry calls made after binding. The entry runs only if its slot is filled, the
// application is bound and, with needsInit, Activate has finished; otherwise the fallback comes
// back without a call. Exceptions are logged under the entry's name and also give the fallback, so
// a caller cannot tell a missing entry from one that threw. Arguments are taken by value: pass a
// pointer where the application should see the caller's own object.
template <class R, class F, class... A>
R TPlugInInfo::Call(const char* entry, F fn, bool needsInit, R fallback, A... args) {
  if (fn == nullptr || !m_Bound || (needsInit && !m_Initialised)) return fallback;
  try {
    return static_cast<R>(fn(args...));
  } catch (const std::exception& e) {
    LogLine(std::string(entry) + " threw: " + e.what());
  } catch (...) {
    LogLine(std::string(entry) + " threw");
  }
  return fallback;
}

// ---- Binding -----------------------------------------------------------------------------------

bool TPlugInInfo::Bind() {
  // Binding twice does no harm. After a failed attempt m_Bound is still false, so a later call
  // tries again.
  if (m_Bound) return true;
  // A built-in application of this name takes precedence over a library. If its table proves
  // unusable, Bind fails and does not try the library path.
  if (auto builtIn = FindBuiltInApplication(m_FileName)) {
    m_BuiltIn = true;
    return BindBuiltIn();
  }
  return BindLibrary();
}

// Calls the slots directly, because Call refuses everything until m_Bound is set, and that happens
// only after this succeeds. The callers must have checked the slots for null. On failure, the
// fields read so far keep their new values, so they mean something only once m_Bound is true.
bool TPlugInInfo::ReadRequiredEntries(bool readName) {
  // The four are called in this order; binding counts only when none of them throws.
  try {
    m_TypeCode = m_Slots.OSP_PlugIn();
    if (readName) {
      const char16_t* name = m_Slots.OSP_GetName();
      if (name == nullptr) {
        LogLine("OSP_GetName answered no name");
        return false;
      }
      // The name is an application's own pointer with no length given, so reading is bounded by
      // LUMETRA_NAME_MAX_UNITS.
      m_Name = FromUtf16(ReadBoundedUtf16(name, LUMETRA_NAME_MAX_UNITS));
    }
    m_HasForm = m_Slots.OSP_HasForm() != 0;
    m_Version = m_Slots.OSP_GetVersion();
  } catch (const std::exception& e) {
    LogLine(std::string("binding call threw: ") + e.what());
    return false;
  } catch (...) {
    LogLine("binding call threw");
    return false;
  }
  return true;
}

// Takes a copy of the built-in table, so clearing slots here leaves the registered table intact
// for FillWindowEntries to read again later.
bool TPlugInInfo::BindBuiltIn() {
  const TBuiltInApplication app = *FindBuiltInApplication(m_FileName);
  m_Slots = app.Slots;
  // The window entries come with the first start.
  m_Slots.OSP_StartForm = nullptr;
  m_Slots.OSP_CloseForm = nullptr;
  m_Slots.OSP_UndockForm = nullptr;
  m_Slots.OSP_SetPosition = nullptr;
  m_Slots.OSP_GetCaption = nullptr;
  m_Slots.OSP_SetCaption = nullptr;
  m_ImageName = app.ImageName;
  // A core application may lack OSP_GetName, since its name comes from the table. The other three
  // entries are needed in either case, because ReadRequiredEntries calls them unchecked.
  if (!m_Slots.OSP_PlugIn || !m_Slots.OSP_HasForm || !m_Slots.OSP_GetVersion || (!app.Core && !m_Slots.OSP_GetName)) {
    LogLine("built-in table lacks a required entry");
    m_Slots = {};
    return false;
  }
  if (app.Core) m_Name = QString::fromStdString(app.Name);
  if (!ReadRequiredEntries(!app.Core)) {
    m_Slots = {};
    return false;
  }
  m_Bound = true;
  // A core application is not optional, whatever its type code, and counts as installed at once.
  // Any other is optional unless its type code is LUMETRA_APP_ALWAYS_INSTALLED.
  m_Optional = !app.Core && m_TypeCode != LUMETRA_APP_ALWAYS_INSTALLED;
  if (app.Core) m_Installed = true;
  m_Bitmap = LoadBitmap(0);
  return true;
}

// Opens the library, collects its entries by name and accepts it only if the four required ones
// exist and run without throwing. A missing entry among the rest does not stop binding; calls to
// it later yield their fallback.
bool TPlugInInfo::BindLibrary() {
  std::string reason;
  m_Library = TPlugInLibrary::Open(m_LibraryPath, reason);
  if (!m_Library) {
    LogLine("not loaded: " + reason);
    return false;
  }
  // Every named entry but the window entries (looked up at the first start) and OSP_Initialize
  // (looked up once the required four are there).
  const TPlugInLibrary& lib = *m_Library;
  Lookup(lib, m_Slots.OSP_PlugIn, "OSP_PlugIn");
  Lookup(lib, m_Slots.OSP_GetName, "OSP_GetName");
  Lookup(lib, m_Slots.OSP_HasForm, "OSP_HasForm");
  Lookup(lib, m_Slots.OSP_GetVersion, "OSP_GetVersion");
  Lookup(lib, m_Slots.OSP_SaveOptions, "OSP_SaveOptions");
  Lookup(lib, m_Slots.OSP_SaveSession, "OSP_SaveSession");
  Lookup(lib, m_Slots.OSP_LoadSession, "OSP_LoadSession");
  Lookup(lib, m_Slots.OSP_SetDefaultPath, "OSP_SetDefaultPath");
  Lookup(lib, m_Slots.OSP_SetExperimentName, "OSP_SetExperimentName");
  Lookup(lib, m_Slots.OSP_DeviceList, "OSP_DeviceList");
  Lookup(lib, m_Slots.OSP_SetMeasStatus, "OSP_SetMeasStatus");
  Lookup(lib, m_Slots.OSP_PostMeasurement, "OSP_PostMeasurement");
  Lookup(lib, m_Slots.OSP_SetDeviceParam, "OSP_SetDeviceParam");
  Lookup(lib, m_Slots.OSP_UnLoad, "OSP_UnLoad");
  Lookup(lib, m_Slots.OSP_SetStorageCallback, "OSP_SetStorageCallback");
  Lookup(lib, m_Slots.OSP_SetRemoveCallback, "OSP_SetRemoveCallback");
  Lookup(lib, m_Slots.OSP_SetUpdateCallback, "OSP_SetUpdateCallback");
  Lookup(lib, m_Slots.OSP_SetGetResultCallback, "OSP_SetGetResultCallback");
  Lookup(lib, m_Slots.OSP_ResultList, "OSP_ResultList");
  Lookup(lib, m_Slots.OSP_PushResult, "OSP_PushResult");

  // Collects all the missing names before logging, so one line tells everything a library lacks.
  std::string missing;
  if (!m_Slots.OSP_PlugIn) missing += " OSP_PlugIn";
  if (!m_Slots.OSP_GetName) missing += " OSP_GetName";
  if (!m_Slots.OSP_HasForm) missing += " OSP_HasForm";
  if (!m_Slots.OSP_GetVersion) missing += " OSP_GetVersion";
  if (!missing.empty()) LogLine("not an application library, missing:" + missing);
  if (missing.empty()) Lookup(lib, m_Slots.OSP_Initialize, "OSP_Initialize");
  // The order of the two tests matters: with an entry missing, ReadRequiredEntries is skipped and
  // so does not call a null slot.
  if (!missing.empty() || !ReadRequiredEntries(true)) {
    // An unbound library is released at once; nothing of it may be called any more.
    m_Slots = {};
    m_Library.reset();
    return false;
  }
  m_Bound = true;
  m_Optional = m_TypeCode != LUMETRA_APP_ALWAYS_INSTALLED;
  // Has to follow ReadRequiredEntries, because the image of a library application is found by the
  // name read there.
  m_Bitmap = LoadBitmap(0);
  return true;
}

// Runs once per bound application. The flag is set after OSP_Initialize returns, so entries that
// need initialisation stay closed during that call. It is set even if the entry is missing or
// throws, hence there is no second attempt.
void TPlugInInfo::Activate() {
  if (m_Initialised || !m_Bound) return;
  Call<int32_t>("OSP_Initialize", m_Slots.OSP_Initialize, false, 0, HostWindow());
  m_Initialised = true;
  // Without a form the window slots stay null, and StartForm then answers -1.
  if (m_HasForm) FillWindowEntries();
}

// Fills the six window slots from the place the application was bound from: the built-in table or
// the open library. Until this has run, the window calls return their fallbacks, which is why
// StartForm can do without the needsInit check.
void TPlugInInfo::FillWindowEntries() {
  if (m_BuiltIn) {
    if (const auto app = FindBuiltInApplication(m_FileName)) {
      m_Slots.OSP_StartForm = app->Slots.OSP_StartForm;
      m_Slots.OSP_CloseForm = app->Slots.OSP_CloseForm;
      m_Slots.OSP_UndockForm = app->Slots.OSP_UndockForm;
      m_Slots.OSP_SetPosition = app->Slots.OSP_SetPosition;
      m_Slots.OSP_GetCaption = app->Slots.OSP_GetCaption;
      m_Slots.OSP_SetCaption = app->Slots.OSP_SetCaption;
    }
    return;
  }
  if (!m_Library) return;
  Lookup(*m_Library, m_Slots.OSP_StartForm, "OSP_StartForm");
  Lookup(*m_Library, m_Slots.OSP_CloseForm, "OSP_CloseForm");
  Lookup(*m_Library, m_Slots.OSP_UndockForm, "OSP_UndockForm");
  Lookup(*m_Library, m_Slots.OSP_SetPosition, "OSP_SetPosition");
  Lookup(*m_Library, m_Slots.OSP_GetCaption, "OSP_GetCaption");
  Lookup(*m_Library, m_Slots.OSP_SetCaption, "OSP_SetCaption");
}

// ---- Windows -----------------------------------------------------------------------------------

int32_t TPlugInInfo::StartForm(void* parent, bool keepDocked) {
  // The window OSP_Initialize was given: the one that takes the application's messages to the host.
  const int32_t id = Call<int32_t>("OSP_StartForm", m_Slots.OSP_StartForm, false, -1, HostWindow(), parent);
  // A negative id means no window was opened, so nothing is recorded. Zero would count as a valid
  // id.
  if (id < 0) return id;
  // Recorded before undocking, so the form is already listed if undocking fails; that result is
  // ignored and the id is returned all the same.
  m_Forms.push_back(id);
  if (!keepDocked) Call<int32_t>("OSP_UndockForm", m_Slots.OSP_UndockForm, false, -1, id);
  return id;
}

// Only asks the application to close the window. The id leaves m_Forms when WM_PLUGIN_FORMCLOSED
// arrives, so the form may still be listed after this returns true.
bool TPlugInInfo::CloseForm(int32_t formId) {
  return Call<uint8_t>("OSP_CloseForm", m_Slots.OSP_CloseForm, false, 0, formId) != 0;
}

int32_t TPlugInInfo::SetPosition(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height,
                                 int32_t mode) {
  return Call<int32_t>("OSP_SetPosition", m_Slots.OSP_SetPosition, true, -1, formId, left, top, width, height, mode);
}

// The caption has three outcomes: "Unknown" with -1 if the entry cannot be called, the
// application's text if the result is zero or more, and the caller's old text if the entry throws
// or answers a negative number.
int32_t TPlugInInfo::GetCaption(int32_t formId, QString& caption) {
  if (m_Slots.OSP_GetCaption == nullptr || !m_Bound || !m_Initialised) {
    caption = kUnknownCaption;
    return -1;
  }
  std::vector<char16_t> buffer(LUMETRA_CAPTION_BUFFER_UNITS, u'\0');
  // Tells the application the buffer's capacity in UTF-16 units. Whatever it writes back here is
  // not used; the text is read from the buffer, bounded by the buffer's own size.
  int32_t length = LUMETRA_CAPTION_BUFFER_UNITS;
  const int32_t result =
      Call<int32_t>("OSP_GetCaption", m_Slots.OSP_GetCaption, true, -1, formId, buffer.data(), &length);
  if (result >= 0) caption = FromUtf16(ReadBoundedUtf16(buffer.data(), buffer.size()));
  return result;
}

int32_t TPlugInInfo::SetCaption(int32_t formId, const QString& caption) {
  // The copy supplies a terminated string that lives through the call. The length passed with it
  // counts UTF-16 units without the terminator: "Lab" gives 3, and a character outside the basic
  // plane counts as 2.
  std::u16string text(reinterpret_cast<const char16_t*>(caption.utf16()), static_cast<size_t>(caption.size()));
  const auto length = static_cast<int32_t>(text.size());
  return Call<int32_t>("OSP_SetCaption", m_Slots.OSP_SetCaption, false, -1, formId, text.c_str(), length);
}

// ---- Text entries ------------------------------------------------------------------------------

int32_t TPlugInInfo::SetDefaultPath(const QString& folder) {
  // The buffer is freed when this method returns, so the application must copy the text during the
  // call and not keep the pointer.
  auto buffer = std::make_unique<TTextBuffer>();
  FillTextBuffer(S(folder), *buffer);
  return Call<int32_t>("OSP_SetDefaultPath", m_Slots.OSP_SetDefaultPath, true, -1,
                       static_cast<const char*>(buffer->data()));
}

int32_t TPlugInInfo::SetExperimentName(const QString& name) {
  auto buffer = std::make_unique<TTextBuffer>();
  FillTextBuffer(S(name), *buffer);
  return Call<int32_t>("OSP_SetExperimentName", m_Slots.OSP_SetExperimentName, true, -1,
                       static_cast<const char*>(buffer->data()));
}

namespace {

// Holds the three session texts in one allocation, so they stay valid together until the entry
// returns and are released together.
struct TSessionBuffers {
  TSessionBuffers(const QString& file, const QString& root, const QString& path) {
    FillTextBuffer(S(file), File);
    FillTextBuffer(S(root), Root);
    FillTextBuffer(S(path), Path);
  }
  TTextBuffer File, Root, Path;
};

}  // namespace

// Needs a bound application but not an initialised one, and LoadSession is the same. Both return
// -1 if the entry is missing or throws.
int32_t TPlugInInfo::SaveSession(int32_t formId, const QString& file, const QString& root, const QString& path) {
  auto b = std::make_unique<TSessionBuffers>(file, root, path);
  return Call<int32_t>("OSP_SaveSession", m_Slots.OSP_SaveSession, false, -1, formId,
                       static_cast<const char*>(b->File.data()), static_cast<const char*>(b->Root.data()),
                       static_cast<const char*>(b->Path.data()));
}

int32_t TPlugInInfo::LoadSession(int32_t formId, const QString& file, const QString& root, const QString& path) {
  auto b = std::make_unique<TSessionBuffers>(file, root, path);
  return Call<int32_t>("OSP_LoadSession", m_Slots.OSP_LoadSession, false, -1, formId,
                       static_cast<const char*>(b->File.data()), static_cast<const char*>(b->Root.data()),
                       static_cast<const char*>(b->Path.data()));
}

// No library lookup fills this slot; only a built-in table can supply it.
int32_t TPlugInInfo::AfterLoadSession(int32_t formId) {
  return Call<int32_t>("after-load", m_Slots.AfterLoadSession, false, -1, formId);
}

// ---- Devices, measurements, results -------------------------------------------------------------

int32_t TPlugInInfo::SendDeviceList(int32_t count, const TDeviceListEntry* list) {
  // A count of zero or less becomes an empty list, so -3 entries turn into 0 with a null list,
  // whatever pointer the caller gave.
  if (count <= 0) count = 0, list = nullptr;
  // The entry expects the address of a pointer to the list. For an empty list that address is
  // still valid, and the pointer stored there is null. The variable lives only until this method
  // returns.
  const TDeviceListEntry* variable = list;
  return Call<int32_t>("OSP_DeviceList", m_Slots.OSP_DeviceList, true, -1, count,
                       static_cast<const TDeviceListEntry* const*>(&variable));
}

int32_t TPlugInInfo::SetMeasStatus(int32_t status) {
  return Call<int32_t>("OSP_SetMeasStatus", m_Slots.OSP_SetMeasStatus, true, -1, status);
}

int32_t TPlugInInfo::PostMeasurement(int32_t deviceId, const LumetraSpectrumRecord& record, int32_t status) {
  // The record is passed by address, without a copy, so it must stay unchanged until the entry
  // returns.
  return Call<int32_t>("OSP_PostMeasurement", m_Slots.OSP_PostMeasurement, true, -1, deviceId, &record, status);
}

int32_t TPlugInInfo::SetDeviceParam(int32_t deviceId, int32_t kind, const void* data) {
  return Call<int32_t>("OSP_SetDeviceParam", m_Slots.OSP_SetDeviceParam, false, -1, deviceId, kind, data);
}

int32_t TPlugInInfo::SetStorageCallback(LumetraAddResultCallback callback) {
  return Call<int32_t>("OSP_SetStorageCallback", m_Slots.OSP_SetStorageCallback, false, -1, callback);
}

int32_t TPlugInInfo::SetRemoveCallback(LumetraRemoveResultCallback callback) {
  return Call<int32_t>("OSP_SetRemoveCallback", m_Slots.OSP_SetRemoveCallback, false, -1, callback);
}

int32_t TPlugInInfo::SetUpdateCallback(LumetraUpdateResultCallback callback) {
  return Call<int32_t>("OSP_SetUpdateCallback", m_Slots.OSP_SetUpdateCallback, false, -1, callback);
}

int32_t TPlugInInfo::SetGetResultCallback(LumetraGetResultCallback callback) {
  return Call<int32_t>("OSP_SetGetResultCallback", m_Slots.OSP_SetGetResultCallback, false, -1, callback);
}

int32_t TPlugInInfo::SendResultList(int32_t count, const TResultRecord* list) {
  // Same convention as SendDeviceList: an empty list arrives as count 0 and a valid address
  // holding a null pointer.
  if (count <= 0) count = 0, list = nullptr;
  const TResultRecord* variable = list;
  return Call<int32_t>("OSP_ResultList", m_Slots.OSP_ResultList, true, -1, count,
                       static_cast<const TResultRecord* const*>(&variable));
}

int32_t TPlugInInfo::PushResult(const TResultRecord& record, const void* value) {
  // Unlike a measurement, the record is handed over by value. The value behind the pointer is not
  // copied here.
  return Call<int32_t>("OSP_PushResult", m_Slots.OSP_PushResult, true, -1, record, value);
}

// Calls the application's entry and nothing more: the slots, the bound state and the library stay
// as they are until the destructor.
int32_t TPlugInInfo::Unload() { return Call<int32_t>("OSP_UnLoad", m_Slots.OSP_UnLoad, false, -1); }

bool TPlugInInfo::PostToApplication(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The handle is unknown until the application has sent WM_PLUGIN_HANDLE, so messages before that
  // are refused with false and not queued.
  if (m_ApplicationWindow == 0) return false;
  return winmsg_PostMessage(m_ApplicationWindow, message, wParam, lParam);
}

// ---- Open forms --------------------------------------------------------------------------------

int32_t TPlugInInfo::FormIdAt(int index) const {
  if (index < 0 || index >= FormCount()) return -1;
  return m_Forms[static_cast<size_t>(index)];
}

// Answers -1 for an id that is not listed, which RemoveFormAt ignores; the two can be chained
// without a check.
int TPlugInInfo::IndexOfForm(int32_t formId) const {
  const auto it = std::find(m_Forms.begin(), m_Forms.end(), formId);
  return it == m_Forms.end() ? -1 : static_cast<int>(it - m_Forms.begin());
}

void TPlugInInfo::RemoveFormAt(int index) {
  if (index < 0 || index >= FormCount()) return;
  // Later forms move down: with ids 4, 7, 9, removing index 1 leaves 9 at index 1. Indexes held
  // from before are no longer reliable, while ids are.
  m_Forms.erase(m_Forms.begin() + index);
}

// ---- Images ------------------------------------------------------------------------------------

QPixmap TPlugInInfo::LoadBitmap(int colourIndex) const {
  const QString suffix = colourIndex > 0 ? QStringLiteral("_C%1").arg(colourIndex - 1) : QString();
  QString file;
  if (m_BuiltIn) {
    if (m_ImageName.empty()) return {};
    file = QStringLiteral(":/applications/") + QString::fromStdString(m_ImageName) + suffix + QStringLiteral(".png");
  } else {
    if (m_Name.isEmpty()) return {};
    const QString folder = QString::fromStdString(m_LibraryPath.parent_path().string());
    file = (folder.isEmpty() ? QString() : folder + QStringLiteral("/")) + m_Name.toUpper() + suffix +
           QStringLiteral(".png");
  }
  if (!QFile::exists(file)) return {};
  return QPixmap(file);
}

// ---- Messages from the application ------------------------------------------------------------

void TPlugInInfo::WndMethod(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const auto packed = static_cast<uint32_t>(lParam);
  switch (message) {
    case WM_PLUGIN_HANDLE:
      m_ApplicationWindow = wParam;
      break;
    case WM_PLUGIN_EVENT:
      TDelegateList::InvokeNotify(OnApplicationEvent, this);
      break;
    case WM_PLUGIN_FORMCLOSED: {
      const int32_t formId = IdOf(wParam);
      // The form is removed before the handlers run, so they see the list without it. An unknown
      // id removes nothing, but the handlers are still told.
      RemoveFormAt(IndexOfForm(formId));
      TDelegateList::InvokeValue(OnFormClosed, this, formId);
      break;
    }
    case WM_PLUGIN_SELECTDEVICE:
      if (m_Requests) m_Requests->SetSelectedDeviceId(IdOf(wParam));
      break;
    case WM_PLUGIN_CAPTION:
      TDelegateList::InvokeValue(OnCaptionChanged, this, IdOf(wParam));
      break;
    case WM_PLUGIN_UPDATEDEVICES:
      if (m_Requests) m_Requests->UpdateDeviceList();
      break;
    case WM_PLUGIN_DEVICECOLOR:
      if (m_Requests) m_Requests->SetDeviceLineColor(IdOf(wParam), static_cast<int32_t>(packed));
      break;
    case WM_PLUGIN_GETMEASSTATUS:
      // The answer goes back through the OSP_SetMeasStatus entry, not as a message result: 1 while
      // measuring, 0 if not or if there is no device manager to ask.
      SetMeasStatus(m_Requests != nullptr && m_Requests->Measuring() ? 1 : 0);
      break;
    case WM_PLUGIN_DIGITALOUT:
      // The packed word is passed on unsplit: output 2 with value 1 travels as 0x00020001.
      if (m_Requests) m_Requests->SetDeviceDigitalOut(IdOf(wParam), packed);
      break;
    case WM_PLUGIN_ANALOGOUT:
      if (m_Requests) m_Requests->SetDeviceAnalogOut(IdOf(wParam), packed);
      break;
    default:
      break;  // 0x8004, 0x8009, 0x800B and anything else: nothing
  }
}

}  // namespace lumetra8
