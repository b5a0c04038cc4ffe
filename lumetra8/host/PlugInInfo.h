#pragma once
// One application known to the host, built in or loaded from a library: its slot table, what binding
// read from it, its open windows, and its own hidden window where the application's messages arrive.
// Every call into the application goes through a wrapper that does nothing (answering -1 where a
// number is expected) when the entry is missing or the application is not bound, and that lets no
// exception of the application through.
//
// GUI thread only: the own window delivers on the thread that made the object.

#include <QPixmap>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SharedSource/Delegate.h"
#include "lumetra_plugin.h"

namespace lumetra8 {

class TPlugInDeviceRequests;
class TPlugInLibrary;
class TQtMessageWindow;

class TPlugInInfo {
 public:
  // `fileName` is the installation key: a built-in application's name or a library's file name;
  // `libraryPath` is where that library lies (the file name itself when empty).
  explicit TPlugInInfo(const std::string& fileName, const std::filesystem::path& libraryPath = {});
  ~TPlugInInfo();
  TPlugInInfo(const TPlugInInfo&) = delete;
  TPlugInInfo& operator=(const TPlugInInfo&) = delete;

  // The device manager's side of the application's requests (null: they are dropped).
  void SetDeviceRequests(TPlugInDeviceRequests* requests) { m_Requests = requests; }

  // Fills the slot table and reads type, name, has-form and version. False: unbound (a library is
  // released again; the reason is logged).
  bool Bind();
  // First start: OSP_Initialize with the own window, then the window entries when it has windows.
  void Activate();

  int32_t StartForm(void* parent, bool keepDocked);
  bool CloseForm(int32_t formId);
  int32_t SetPosition(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height, int32_t mode);
  // The caption when the call succeeds; "Unknown" when the entry cannot be called; unchanged when
  // the application answers negative (caption too long). Returns the entry's answer (-1: not called).
  int32_t GetCaption(int32_t formId, QString& caption);
  int32_t SetCaption(int32_t formId, const QString& caption);
  int32_t SetDefaultPath(const QString& folder);
  int32_t SetExperimentName(const QString& name);
  int32_t SaveSession(int32_t formId, const QString& file, const QString& root, const QString& path);
  int32_t LoadSession(int32_t formId, const QString& file, const QString& root, const QString& path);
  int32_t AfterLoadSession(int32_t formId);
  int32_t SendDeviceList(int32_t count, const TDeviceListEntry* list);
  int32_t SetMeasStatus(int32_t status);
  int32_t PostMeasurement(int32_t deviceId, const LumetraSpectrumRecord& record, int32_t status);
  int32_t SetDeviceParam(int32_t deviceId, int32_t kind, const void* data);
  int32_t SetStorageCallback(LumetraAddResultCallback callback);
  int32_t SetRemoveCallback(LumetraRemoveResultCallback callback);
  int32_t SetUpdateCallback(LumetraUpdateResultCallback callback);
  int32_t SetGetResultCallback(LumetraGetResultCallback callback);
  int32_t SendResultList(int32_t count, const TResultRecord* list);
  int32_t PushResult(const TResultRecord& record, const void* value);
  int32_t Unload();
  // Posts to the application's window; false while it has announced none.
  bool PostToApplication(uint32_t message, uintptr_t wParam, intptr_t lParam);

  int FormCount() const { return static_cast<int>(m_Forms.size()); }
  int32_t FormIdAt(int index) const;
  int IndexOfForm(int32_t formId) const;
  void RemoveFormAt(int index);

  // The button image of the colour scheme (0: the plain one); a null pixmap when there is none.
  QPixmap LoadBitmap(int colourIndex) const;
  const QPixmap& Bitmap() const { return m_Bitmap; }
  // The application manager chooses the image by installation state and colour scheme.
  void SetBitmap(const QPixmap& bitmap) { m_Bitmap = bitmap; }

  // The messages of the application, as the own window delivers them.
  void WndMethod(uint32_t message, uintptr_t wParam, intptr_t lParam);

  const std::string& FileName() const { return m_FileName; }
  bool IsBuiltIn() const { return m_BuiltIn; }
  bool Bound() const { return m_Bound; }
  bool Initialised() const { return m_Initialised; }
  int32_t TypeCode() const { return m_TypeCode; }
  const QString& Name() const { return m_Name; }
  bool HasForm() const { return m_HasForm; }
  int32_t Version() const { return m_Version; }
  bool Installed() const { return m_Installed; }
  void SetInstalled(bool on) { m_Installed = on; }
  bool Optional() const { return m_Optional; }
  bool Started() const { return m_Started; }
  void SetStarted(bool on) { m_Started = on; }
  uintptr_t ApplicationWindow() const { return m_ApplicationWindow; }
  // The own hidden window given to OSP_Initialize and to every OSP_StartForm.
  uintptr_t HostWindow() const;
  const LumetraSlotTable& Slots() const { return m_Slots; }

  TNotifyList OnApplicationEvent;  // (Sender)
  TValueList OnFormClosed;         // (Sender, form id)
  TValueList OnCaptionChanged;     // (Sender, form id)

 private:
  bool BindBuiltIn();
  bool BindLibrary();
  bool ReadRequiredEntries(bool readName);
  void FillWindowEntries();
  // Calls an entry unless it is missing or the application is unbound (or, with needsInit, not
  // initialised); `fallback` then, and when the entry throws.
  template <class R, class F, class... A>
  R Call(const char* entry, F fn, bool needsInit, R fallback, A... args);
  void LogLine(const std::string& text) const;

  const std::string m_FileName;
  const std::filesystem::path m_LibraryPath;
  std::unique_ptr<TPlugInLibrary> m_Library;
  bool m_BuiltIn = false;
  std::string m_ImageName;  // built-ins: the resource base name
  bool m_Initialised = false;
  QPixmap m_Bitmap;
  LumetraSlotTable m_Slots{};
  bool m_Bound = false;
  int32_t m_TypeCode = 0;
  QString m_Name;
  bool m_HasForm = false;
  int32_t m_Version = 0;
  bool m_Installed = false;
  bool m_Optional = false;
  bool m_Started = false;
  uintptr_t m_ApplicationWindow = 0;
  std::vector<int32_t> m_Forms;
  TPlugInDeviceRequests* m_Requests = nullptr;
  std::unique_ptr<TQtMessageWindow> m_Window;
};

}  // namespace lumetra8
