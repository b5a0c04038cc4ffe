#pragma once
// The host object of one application built into the program. Its entry routines (the slot table the
// application registers) forward here; it keeps what the host hands the application (device store,
// options, default folder and experiment name, result callbacks, the list of published results),
// makes and tracks the application's windows and turns entry calls and host messages into calls of
// the windows' virtual operations.
//
// GUI thread, except the result path: UpdateResult (and GetResultValue) may be called from any
// thread, for example a spectrum window's chart thread; the store takes the value and delivers it to
// every window later, on the GUI thread.

#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ResultInfo.h"
#include "host/SessionLocation.h"
#include "lumetra_plugin.h"
#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

class TDevices;
class TNorPlugInForm;
class TQtMessageWindow;

class TPlugBase {
 public:
  TPlugBase(std::string name, std::string formClassName, int32_t typeCode, int32_t version = 0x10000);
  ~TPlugBase();
  TPlugBase(const TPlugBase&) = delete;
  TPlugBase& operator=(const TPlugBase&) = delete;

  // The host object of the built-in application with that name while it exists, else null.
  static TPlugBase* Find(const std::string& name);
  // Form ids are shared by every host object: the first window of the run gets 1.
  static int32_t LastFormId();

  // Runs on every window that StartForm opens on its own (not docked) just before it is first shown,
  // for the one who starts it to make it, say, a tool window of its own. Returns the setup before.
  using TFloatingSetup = std::function<void(TNorPlugInForm& form)>;
  static TFloatingSetup SetFloatingSetup(TFloatingSetup setup);
  // The setup for the windows started while it exists; the one before it afterwards.
  class TFloatingSetupScope {
   public:
    explicit TFloatingSetupScope(TFloatingSetup setup) : m_Previous(SetFloatingSetup(std::move(setup))) {}
    ~TFloatingSetupScope() { SetFloatingSetup(std::move(m_Previous)); }
    TFloatingSetupScope(const TFloatingSetupScope&) = delete;
    TFloatingSetupScope& operator=(const TFloatingSetupScope&) = delete;

   private:
    TFloatingSetup m_Previous;
  };

  // --- Entries ------------------------------------------------------------------------------------
  int32_t Initialize(uintptr_t hostWindow);
  // -1 when `single` is set and a window is open, or when the window class is not registered.
  int32_t StartForm(uintptr_t applicationWindow, void* parent, bool single);
  bool CloseForm(int32_t formId);
  int32_t UndockForm(int32_t formId);
  int32_t SetPosition(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height, int32_t mode);
  QString GetCaption(int32_t formId) const;
  int32_t SetCaption(int32_t formId, const QString& caption);
  int32_t SaveSession(int32_t formId, const TSessionLocation& location);
  int32_t LoadSession(int32_t formId, const TSessionLocation& location);
  int32_t ProcessSessionData(int32_t formId);
  int32_t SetDefaultPath(const QString& folder);
  int32_t SetExperimentName(const QString& name);
  int32_t SetDeviceList(int32_t count, const TDeviceListEntry* entries);
  // Lets every window rebuild its device choices once per device list.
  void RefreshWindows();
  int32_t SetMeasStatus(int32_t status);
  int32_t PostMeasurement(int32_t deviceId, const LumetraSpectrumRecord& record, int32_t status);
  int32_t SetDeviceParam(int32_t deviceId, int32_t kind, const void* data);
  int32_t Unload();
  int32_t SetStorageCallback(LumetraAddResultCallback callback);
  int32_t SetRemoveCallback(LumetraRemoveResultCallback callback);
  int32_t SetUpdateCallback(LumetraUpdateResultCallback callback);
  int32_t SetGetResultCallback(LumetraGetResultCallback callback);
  // Merges the program's list into the own copy (new ones added, vanished ones removed), then tells
  // every window.
  int32_t SetResultList(int32_t count, const TResultRecord* records);
  int32_t ResultPushed(const TResultRecord& record, const void* value);

  // --- Results the windows publish ----------------------------------------------------------------
  void RegisterResult(const TResultInfo& info);
  void UnregisterResult(const TResultInfo& info);
  // Any thread. `value` is laid out by the result type (see lumetra_plugin.h).
  void UpdateResult(const TResultInfo& info, const void* value);
  // Any thread. Leaves *value unchanged when there is no value.
  void GetResultValue(const TResultRecord& record, const void** value);
  // The record the application publishes under (name cut to 32 characters, label 64, unit 9).
  TResultRecord MakeRecord(const TResultInfo& info) const;

  // --- Windows ------------------------------------------------------------------------------------
  int FormCount() const { return static_cast<int>(m_Forms.size()); }
  // Spectra handed to at least one open window of this application.
  int64_t SpectraShown() const { return m_SpectraShown; }
  TNorPlugInForm* FormAt(int index) const;
  TNorPlugInForm* FindForm(int32_t formId) const;
  QString FormValueName(int index) const;
  double FormValue(int index) const;
  bool PostToHost(uint32_t message, uintptr_t wParam, intptr_t lParam) const;

  // The own window's messages.
  void WndMethod(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // --- State --------------------------------------------------------------------------------------
  const std::string& Name() const { return m_Name; }
  int32_t Version() const { return m_Version; }
  int32_t TypeCode() const { return m_TypeCode; }
  const std::string& FormClassName() const { return m_FormClassName; }
  bool Initialised() const { return m_Initialised; }
  bool DockFlag() const { return m_DockFlag; }
  uintptr_t OwnWindow() const;
  uintptr_t HostWindow() const { return m_HostWindow; }
  TDevices* Devices() const { return m_Devices.get(); }
  const OptionsRecordType& Options() const { return m_Options; }
  const QString& DefaultPath() const { return m_DefaultPath; }
  const QString& ExperimentName() const { return m_ExperimentName; }
  const std::string& SessionFile() const { return m_SessionFile; }
  const std::string& SessionRoot() const { return m_SessionRoot; }
  const std::vector<TResultRecord>& PublishedResults() const { return m_PublishedResults; }

 private:
  void FormClosed(TNorPlugInForm& form);
  void DeviceStoreChanged(void* sender);
  int32_t LowestFreeInstance() const;
  void DockForm(TNorPlugInForm& form, bool tell);

  const std::string m_Name;
  const int32_t m_Version;
  std::unique_ptr<TQtMessageWindow> m_OwnWindow;
  uintptr_t m_HostWindow = 0;
  std::unique_ptr<TDevices> m_Devices;
  const std::string m_FormClassName;
  std::vector<TNorPlugInForm*> m_Forms;
  int64_t m_SpectraShown = 0;
  bool m_Initialised = false;
  bool m_WindowsRefreshed = false;
  bool m_DockFlag = true;
  const int32_t m_TypeCode;
  QString m_DefaultPath;
  QString m_ExperimentName;
  std::string m_SessionFile;
  std::string m_SessionRoot;
  OptionsRecordType m_Options;
  std::atomic<LumetraAddResultCallback> m_AddResult{nullptr};
  std::atomic<LumetraUpdateResultCallback> m_UpdateResult{nullptr};
  std::atomic<LumetraRemoveResultCallback> m_RemoveResult{nullptr};
  std::atomic<LumetraGetResultCallback> m_GetResult{nullptr};
  std::vector<TResultRecord> m_PublishedResults;
};

}  // namespace lumetra8
