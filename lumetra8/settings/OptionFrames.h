#pragma once
// The frames of the global options dialog that edit settings of the spectrometers rather than the
// options record: the digital-input save actions of one board, the drift-correction source and the
// spectrometers it corrects, the merge groups and their members, and one external-trigger frame per
// spectrometer. The drift and merge frames write into the devices as the user edits; the digital-input
// and trigger frames write when the dialog's OK asks them to.
//
// Every frame, row and list entry holds serials, never device objects: a USB removal can delete a
// device while the modal dialog is open, so each use looks the device up again and skips (logs) one
// that has gone. GUI thread only.

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/OptionsDialogRules.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace lumetra8 {

class TDeviceManager;
class TMergeGroupList;
class TMultiplexerBase;
class TScopeDeviceBase;
class TSelectDeviceFrm;

// --- Small controls ----------------------------------------------------------------------------------

// A titled group of radio buttons with one item index (-1 none), the buttons named `<name>Item<i>`.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& name, const QString& title, const QStringList& items, QWidget* parent = nullptr);
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const;
  int Count() const { return static_cast<int>(m_Items.size()); }

 signals:
  // A click of the user on one of the items.
  void Clicked(int index);

 private:
  std::vector<QRadioButton*> m_Items;
};

// A titled group of check boxes, the boxes named `<name>Item<i>`.
class TCheckGroup : public QGroupBox {
  Q_OBJECT

 public:
  TCheckGroup(const QString& name, const QString& title, const QStringList& items, QWidget* parent = nullptr);
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  QCheckBox* Item(int index) const;
  int Count() const { return static_cast<int>(m_Items.size()); }

 signals:
  // A click of the user on one of the items, with its new state.
  void Clicked(int index, bool checked);

 private:
  std::vector<QCheckBox*> m_Items;
};

// The text input box of the merge frame: the typed text, or nothing when cancelled. Replaceable so that
// tests answer it without a native dialog.
using TInputQueryHook =
    std::function<std::optional<QString>(const QString& title, const QString& prompt, const QString& initial)>;
// Installs a replacement (empty: the real input box again); returns the previous one.
TInputQueryHook SetOptionsInputQueryHook(TInputQueryHook hook);
std::optional<QString> OptionsInputQuery(QWidget* parent, const QString& title, const QString& prompt,
                                         const QString& initial);

// --- Digital input -----------------------------------------------------------------------------------

// Which digital-input pin of a board saves a spectrum, a reference or a dark.
class TDigInFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TDigInFrame(TDeviceManager& manager, QWidget* parent = nullptr);
  // Binds the spectrometer and shows its pin actions; the frame is disabled until one is bound.
  void SetDevice(const TDeviceBase& device);
  const THeldDevice& Device() const { return m_Device; }
  // Stores the three pins' choices in the bound board and saves its settings; nothing without one.
  void Button1Click();

 private:
  TDeviceManager& m_Manager;
  THeldDevice m_Device;
  std::array<QComboBox*, 3> m_Pins{};
};

// --- Drift correction --------------------------------------------------------------------------------

class TDriftCorrectionFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TDriftCorrectionFrame(TDeviceManager& manager, QWidget* parent = nullptr);
  // Lists "Off" and (with two or more devices) every spectrometer that is not multiplexed; chooses the
  // source the spectrometers point to.
  void Refresh();
  // Makes the entry at `index` the source (0: none) and clears every pointer to another source.
  void SelectSource(int index);
  const THeldDevice& Source() const { return m_Source; }
  // The serials of the grid rows, in order.
  std::vector<std::string> RowSerials() const;

 private:
  void FillChannelGrid();
  void RowTicked(int row, bool ticked);
  void ApplySwitchTime();
  void SoftwareModeClick();
  void AutoModeClick();
  TMultiplexerBase* ResolveSwitch();
  TScopeDeviceBase* ResolveSource();

  TDeviceManager& m_Manager;
  THeldDevice m_Source;
  THeldDevice m_Switch;
  std::vector<std::string> m_Entries;  // the source list's serials after "Off"
  std::vector<std::string> m_Rows;     // one serial per grid row
  bool m_Refreshing = false;
  QComboBox* m_Sources = nullptr;
  QDoubleSpinBox* m_IntTime = nullptr;
  QSpinBox* m_Averages = nullptr;
  QTableWidget* m_Grid = nullptr;
  QGroupBox* m_ModeGroup = nullptr;
  QRadioButton* m_SoftwareMode = nullptr;
  QRadioButton* m_AutoMode = nullptr;
  QSpinBox* m_UpdateSeconds = nullptr;
};

// --- Merge groups ------------------------------------------------------------------------------------

class TMergeSetupFrm : public QWidget {
  Q_OBJECT

 public:
  // Shows and edits `groups` (the list the options' settings hook loads and saves).
  TMergeSetupFrm(TDeviceManager& manager, TMergeGroupList& groups, QWidget* parent = nullptr);
  void Refresh();
  // The group selected in the list, empty with none.
  std::string SelectedGroup() const;
  void SelectGroup(const std::string& name);
  // The serials of the members shown, in order.
  std::vector<std::string> MemberSerials() const { return m_Members; }
  TSelectDeviceFrm* Picker() const { return m_Picker; }

  void NewGroupBtnClick();
  void DelGroupBtnClick();
  void AddMemberBtnClick();
  void DelMemberBtnClick();

 private:
  void SyncGroups();
  void FillGroupList();
  void PreparePicker();
  void FillMembers();
  void UpdateMemberButtons();
  void UpdateGroupButtons();
  void GroupTicked(int row, bool ticked);
  int SelectedRow() const;

  TDeviceManager& m_Manager;
  TMergeGroupList& m_Groups;
  std::vector<std::string> m_Members;
  bool m_Filling = false;
  QListWidget* m_GroupList = nullptr;
  QListWidget* m_MemberList = nullptr;
  QPushButton* m_NewGroup = nullptr;
  QPushButton* m_DelGroup = nullptr;
  QPushButton* m_AddMember = nullptr;
  QPushButton* m_DelMember = nullptr;
  QPlainTextEdit* m_Help = nullptr;
  TSelectDeviceFrm* m_Picker = nullptr;
};

// --- External trigger --------------------------------------------------------------------------------

class TExternalTriggerFrame : public QGroupBox {
  Q_OBJECT

 public:
  explicit TExternalTriggerFrame(TDeviceManager& manager, QWidget* parent = nullptr);
  // Binds the spectrometer and shows its trigger settings; the frame is named "TriggerFrame" + serial.
  void BindDevice(const TScopeDeviceBase& device);
  // Enables the frame's controls; a "0669" board in single-scan mode keeps its scans per trigger at 1.
  void SetEnabledState(bool enabled, bool singleScanTrigger);
  // What OK applies, as the frame shows it.
  TTriggerChoice Choice() const;
  // Applies the choice; false, logged, when the spectrometer has gone.
  bool ApplyToDevice();
  const THeldDevice& Device() const { return m_Device; }

 private:
  void tEnableClick(bool ticked);

  TDeviceManager& m_Manager;
  THeldDevice m_Device;
  std::string m_BoardCode;
  bool m_HasScans = false;
  QLabel* m_Serial = nullptr;
  QLabel* m_Mode = nullptr;
  QCheckBox* m_Enable = nullptr;
  TRadioGroup* m_Type = nullptr;
  QGroupBox* m_ScansBox = nullptr;
  QSpinBox* m_Scans = nullptr;
};

}  // namespace lumetra8
