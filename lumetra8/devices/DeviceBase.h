#pragma once
// The root of every device object: identity, the hidden message window whose handle is the device id,
// the kind-independent life cycle and the device's element in the device settings file.
//
// GUI thread only: the device manager creates, owns and drives the devices there, and the hidden window
// delivers its messages there.

#include <cstdint>
#include <memory>
#include <string>

#include "SharedSource/Delegate.h"
#include "quorix.h"

namespace lumetra8 {

class TQtMessageWindow;

// Device kind codes (the device manager's).
using DeviceKind = uint8_t;
inline constexpr DeviceKind kDeviceKindLibrarySpectrometer = 0;
inline constexpr DeviceKind kDeviceKindMultiplexChannel = 1;
inline constexpr DeviceKind kDeviceKindMotorMultiplexer = 2;
inline constexpr DeviceKind kDeviceKindInlineSwitch = 3;
inline constexpr DeviceKind kDeviceKindDualShutterSwitch = 4;
inline constexpr DeviceKind kDeviceKindAbsorbanceSwitch = 5;
inline constexpr DeviceKind kDeviceKindBeamCombiner = 6;
inline constexpr DeviceKind kDeviceKindBeamSplitter = 7;
inline constexpr DeviceKind kDeviceKindSimulatedSpectrometer = 8;

// One message of the hidden window.
struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// (device, error code, text naming the failed call)
using TErrorEvent = TMethodPointer<void*, int32_t, const std::string&>;
using TErrorList = TCallbackList<void*, int32_t, const std::string&>;

inline constexpr const char* kDeviceListRoot = "DeviceList";

class TDeviceBase {
 public:
  TDeviceBase(const OspIdentityType& identity, DeviceKind kind);
  virtual ~TDeviceBase();
  TDeviceBase(const TDeviceBase&) = delete;
  TDeviceBase& operator=(const TDeviceBase&) = delete;

  // Handle of the hidden window: the device's id everywhere, and the device library's message target.
  uintptr_t DeviceId = 0;
  bool Multiplexed = false;
  bool Active = false;
  DeviceKind Kind = 0;
  OspIdentityType Identity{};
  bool IsMultiplexChannel = false;
  bool IsSpectrometer = false;
  bool IsMultiplexer = false;
  int32_t PanelPos = 0;  // 0: not placed yet
  TNotifyList OnStatusChanged;
  TErrorList OnError;

  // --- Virtual operations --------------------------------------------------------------------
  // Handler of the hidden window, on the GUI thread. Base: nothing.
  virtual void WndMethod(TMessage& message);
  // Write / read the device's keys below `node` inside `root` of that file. Every override calls the
  // inherited one first; each level opens the file itself and, when writing, saves it.
  virtual void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node);
  virtual void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node);
  virtual bool IsActive();
  virtual void Activate();
  virtual void Deactivate();
  virtual void StopMeasurement();
  // Lets go of the hardware at once and quietly: no event, no error raised. Base: nothing.
  virtual void ReleaseHardware();

  // --- Non-virtual operations ----------------------------------------------------------------
  void SetActive(bool flag);
  void SetMultiplexed(bool flag);
  // Reads the device's settings from the experiment's own device settings file when it exists, else
  // from the default one.
  void LoadFromDeviceList();
  // Whether the file LoadFromDeviceList reads holds settings of this device that are read (version 8.1).
  bool StoredInDeviceList() const;
  void SaveToDeviceList(bool useDefaultFile);
  void RemoveFromDeviceList();
  // Deletes the node's element below the root; a missing file stays missing.
  void RemoveSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node);

  // The serial number (at most 10 characters) and friendly name (at most 64) of the identity; the name
  // is held there in Windows-1252 and given as UTF-8.
  std::string Serial() const;
  std::string FriendlyNameText() const;
  // The device's element in the device settings file ("Serial_" + serial, made safe).
  std::string SettingsNode() const;
  // Raises OnError on the GUI thread.
  void RaiseError(int32_t code, const std::string& text);

  // The device manager took the device off its list: its hardware is let go, nothing reaches the
  // hardware any more, and the object waits to be freed until no nested wait runs (TNestedWait). Code
  // that goes on after a wait returns quietly when its device is removed.
  bool Removed() const { return m_Removed; }
  // Lets go of the hardware without raising any event, then marks the device removed. Once only.
  void MarkRemoved();

  // Puts a backslash between a non-empty node and a key when the node lacks one.
  static std::string NodePath(const std::string& node, const std::string& key);

  // Why the settings writes since the last call did not reach their file (empty when they all did),
  // for a command that stores settings to tell its user; cleared by the call.
  std::string TakeSettingsNotSaved();

 protected:
  // A settings write (a level of SaveSettingsToXML) that did not reach its file: logged and kept for
  // TakeSettingsNotSaved.
  void SettingsNotSaved(const std::string& fileName, const std::string& why);

 private:
  void HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  std::unique_ptr<TQtMessageWindow> m_Window;
  bool m_Removed = false;
  std::string m_SettingsNotSaved;
};

}  // namespace lumetra8
