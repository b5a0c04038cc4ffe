#pragma once
// The setup frames of the accessories: one frame class per accessory kind that shows and edits one
// device at a time, every change handed to the device at once. The accessories page of the global
// options and the accessory settings window of an accessory's side panel host them through
// TAccessoryFrameHost, which makes each kind's frame once and binds it to the device shown.
//
// A frame forgets its device when the device manager deletes it; spectrometers offered in its lists
// are held by serial and looked up at each use. GUI thread only.

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "settings/AccessoryFrameRules.h"
#include "devices/DeviceBase.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace lumetra8 {

class TDeviceManager;
class TMultiplexerBase;
class TMuxDeviceFOM;
class TMuxDeviceFOS_DualShutter;

// The picture of an accessory kind (drawn from the program's resources); null for other kinds.
QPixmap AccessoryPicture(DeviceKind kind);

// What the six frames share: the device bound, the kind's picture, and letting go of a device the
// manager deletes.
class TMuxSetupFrame : public QWidget {
  Q_OBJECT

 public:
  TMuxSetupFrame(TDeviceManager& manager, DeviceKind kind, QWidget* parent);
  ~TMuxSetupFrame() override;

  // A device of the frame's kind is bound and shown; nothing, or another kind, leaves the frame unbound.
  void BindDevice(TDeviceBase* device);
  DeviceKind Kind() const { return m_Kind; }
  TMultiplexerBase* Device() const { return m_Device; }

  QLabel* DevImage = nullptr;

 protected:
  // The controls' area beside the picture.
  QWidget* Body() const { return m_Body; }
  // Subscriptions follow the binding.
  virtual void Bound() {}
  virtual void Unbinding() {}
  // Shows the bound device.
  virtual void Fill() = 0;
  // Asks the user through the program's services.
  static void ShowError(const std::string& text);

  TDeviceManager& m_Manager;
  TMultiplexerBase* m_Device = nullptr;
  bool m_Refreshing = false;

 private:
  void Unbind();
  void DeviceDeleting(void* device);

  DeviceKind m_Kind;
  QWidget* m_Body = nullptr;
  bool m_SubscribedToManager = false;
};

// Motorised fibre-optic multiplexer: connection, common channels and their spectrometers, and how many
// of its selectable channels are used.
class TMuxFrmFOM : public TMuxSetupFrame {
  Q_OBJECT

 public:
  explicit TMuxFrmFOM(TDeviceManager& manager, QWidget* parent = nullptr);
  ~TMuxFrmFOM() override;

  // The channel use differs from the one seen when the active device was last shown.
  bool HasChannelUseChanged() const;
  void UpdateState();

  void ConnectBtnClick();
  void DisconnectBtnClick();
  void USBcomClick();
  void RS232comClick();
  void CommPortChange();
  void CommonChannelNrChange(int item);
  void CommonLinkageGridComboChange(int row, int index);
  void radioChannelsUseAllClick();
  void radioChannelsUseLimitClick();
  void cmbUseNumberOfChannelsChange(int index);
  void OnChannelSetupChanged(void* sender, int32_t count);
  void OnDeviceStatus(void* sender);
  void OnDeviceError(void* sender, int32_t code, const std::string& text);

  QSpinBox* CommPort = nullptr;
  QPushButton* ConnectBtn = nullptr;
  QPushButton* DisconnectBtn = nullptr;
  QRadioButton* USBcom = nullptr;
  QRadioButton* RS232com = nullptr;
  QComboBox* CommonChannelNr = nullptr;
  QLabel* SelectableChanelNr = nullptr;
  QTableWidget* CommonLinkageGrid = nullptr;
  QRadioButton* radioChannelsUseAll = nullptr;
  QRadioButton* radioChannelsUseLimit = nullptr;
  QComboBox* cmbUseNumberOfChannels = nullptr;

 protected:
  void Bound() override;
  void Unbinding() override;
  void Fill() override;

 private:
  TMuxDeviceFOM& Fom() const;
  void Subscribe(bool on);
  void FillLinkageGrid();
  void FillCountBox();
  void ShowUsedCount();
  // The count box's limit after a "No": the device's own state again.
  void ShowChannelUse();

  bool m_ActivationRequested = false;
  TChannelUse m_SeenUse;
  bool m_Subscribed = false;
};

// Inline fibre-optic switch: the spectrometer whose output drives it, the one looking through it, and
// its position.
class TMuxFrmFOS : public TMuxSetupFrame {
  Q_OBJECT

 public:
  explicit TMuxFrmFOS(TDeviceManager& manager, QWidget* parent = nullptr);

  void SelectedDeviceBoxSelect(int index);
  void CommonDeviceBoxSelect(int index);
  void PositionBoxSelect(int index);

  QComboBox* SelectedDeviceBox = nullptr;
  QComboBox* CommonDeviceBox = nullptr;
  QComboBox* PositionBox = nullptr;

 protected:
  void Fill() override;
};

// Dual-shutter inline switch: as the inline switch, with the shutters' outputs on the compact board and
// closing both shutters on Save Dark.
class TMuxFrmFOS_DualShutter : public TMuxSetupFrame {
  Q_OBJECT

 public:
  explicit TMuxFrmFOS_DualShutter(TDeviceManager& manager, QWidget* parent = nullptr);

  void SelectedDeviceBoxSelect(int index);
  void CommonDeviceBoxSelect(int index);
  void PositionBoxSelect(int index);
  void TTLShutterOnSaveDarkClick();
  void DigOutChannelSelect(int index);
  // The one-shot check after the frame is first entered.
  void CheckOutputsOnEntry();
  int32_t ShownShutterOutput() const { return m_ShownOutput; }

  QComboBox* SelectedDeviceBox = nullptr;
  QComboBox* CommonDeviceBox = nullptr;
  QComboBox* PositionBox = nullptr;
  QCheckBox* TTLShutterOnSaveDark = nullptr;
  QGroupBox* IOChannelsGroup = nullptr;
  QComboBox* DoChannelSelect = nullptr;
  QComboBox* ComboBox1 = nullptr;

 protected:
  void Fill() override;
  void showEvent(QShowEvent* event) override;

 private:
  TMuxDeviceFOS_DualShutter& Shutter() const;
  // The parent's outputs are shown only for the compact board; any other drives shutter 1 on output 7.
  void ApplyParentOutputs();
  void ShowShutterOutput(int32_t output);

  int32_t m_ShownOutput = kDefaultShutterOutput;
  bool m_FirstEntry = true;
  QTimer* m_EntryTimer = nullptr;
};

// Absorbance switch, beam combiner and beam splitter: the spectrometer on their common channel, the
// position and names of their two channels, the shutter on Save Dark and automatic switching.
class TMuxFrmSwitchPair : public TMuxSetupFrame {
  Q_OBJECT

 public:
  struct TCaptions {
    const char* SelectedDevice;
    const char* ShutterOnSaveDark;
    const char* SwitchTime;
    const char* UserSwitch;
  };
  TMuxFrmSwitchPair(TDeviceManager& manager, DeviceKind kind, const TCaptions& captions, QWidget* parent);

  void Refresh();
  void SelectedDeviceBoxSelect(int index);
  void PositionBoxSelect(int index);
  void ChannelNameExit();
  void TTLShutterOnSaveDarkClick();
  void AutoSwitchClick();
  void UserSwitchClick();
  void SwitchTimeChange();

  QComboBox* SelectedDeviceBox = nullptr;
  QComboBox* PositionBox = nullptr;
  QLineEdit* channel1name = nullptr;
  QLineEdit* channel2name = nullptr;
  QCheckBox* TTLShutterOnSaveDark = nullptr;
  QSpinBox* SwitchTime = nullptr;
  QRadioButton* UserSwitch = nullptr;
  QRadioButton* AutoSwitch = nullptr;

 protected:
  void Fill() override { Refresh(); }

 private:
  bool Idle() const { return m_Device == nullptr || m_Refreshing; }
};

class TMuxFrmABSORB : public TMuxFrmSwitchPair {
  Q_OBJECT

 public:
  explicit TMuxFrmABSORB(TDeviceManager& manager, QWidget* parent = nullptr);
};

class TMuxFrmBeamCombiner : public TMuxFrmSwitchPair {
  Q_OBJECT

 public:
  explicit TMuxFrmBeamCombiner(TDeviceManager& manager, QWidget* parent = nullptr);
};

class TMuxFrmBeamSplitter : public TMuxFrmSwitchPair {
  Q_OBJECT

 public:
  explicit TMuxFrmBeamSplitter(TDeviceManager& manager, QWidget* parent = nullptr);
};

// The frame class of an accessory kind, owned by `parent`; null for other kinds.
TMuxSetupFrame* MakeSetupFrame(TDeviceManager& manager, DeviceKind kind, QWidget* parent);

// Puts the setup frame of a device into a box: each kind's frame is made on first use (owned by the box)
// and kept; the others are unbound and taken out.
class TAccessoryFrameHost {
 public:
  TAccessoryFrameHost(TDeviceManager& manager, QWidget* box);
  ~TAccessoryFrameHost();
  TAccessoryFrameHost(const TAccessoryFrameHost&) = delete;
  TAccessoryFrameHost& operator=(const TAccessoryFrameHost&) = delete;

  // The device's frame, bound and shown; null (and nothing shown) for no device or another kind.
  TMuxSetupFrame* Show(TDeviceBase* device);
  // Every frame unbound and taken out of the box.
  void Clear();
  // The kind's frame when it has been made.
  TMuxSetupFrame* Frame(DeviceKind kind) const;
  TMuxSetupFrame* Shown() const;

 private:
  TDeviceManager& m_Manager;
  QWidget* m_Box;
  std::array<QPointer<TMuxSetupFrame>, kDeviceKindBeamSplitter + 1> m_Frames;
};

// "Settings": the setup frame of one accessory, opened from the accessory's side panel.
class TShowSettingsFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TShowSettingsFrm(TDeviceManager& manager, QWidget* parent = nullptr);
  ~TShowSettingsFrm() override;

  void SetDevice(TMultiplexerBase* multiplexer);
  // A changed channel use of the motorised multiplexer rebuilds the channel devices before it closes.
  void okbtnClick();
  TMultiplexerBase* Device() const { return m_Device; }
  TMuxSetupFrame* Frame(DeviceKind kind) const { return m_Frames->Frame(kind); }

  QGroupBox* DevicesGroupBox = nullptr;
  QPushButton* okbtn = nullptr;

 protected:
  void hideEvent(QHideEvent* event) override;
  // However the window closes (OK, its title bar, Esc): the frames set the channel use as it is chosen.
  void done(int result) override;

 private:
  TDeviceManager& m_Manager;
  TMultiplexerBase* m_Device = nullptr;
  std::unique_ptr<TAccessoryFrameHost> m_Frames;
};

// While it lives, the accessory-settings button of every accessory panel opens one settings window
// (made on first use, again when the program's device manager is another one) for the panel's device.
class TAccessorySettingsService {
 public:
  TAccessorySettingsService();
  ~TAccessorySettingsService();
  TAccessorySettingsService(const TAccessorySettingsService&) = delete;
  TAccessorySettingsService& operator=(const TAccessorySettingsService&) = delete;

  void Show(TMultiplexerBase& multiplexer);
  TShowSettingsFrm* Window() const { return m_Window.get(); }

 private:
  TDeviceManager* m_Manager = nullptr;
  std::unique_ptr<TShowSettingsFrm> m_Window;
};

}  // namespace lumetra8
