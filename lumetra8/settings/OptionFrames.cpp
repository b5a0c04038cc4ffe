/*
 * Builds the option pages for digital input pins, drift correction, merge groups and external
 * triggers, with the radio group, check group and text prompt for such pages. The pages hold
 * devices by serial rather than by pointer and resolve them through the device manager at the
 * moment of use; a null result drops the action. Drift and merge edits take effect at once, while
 * pin and trigger choices wait for Button1Click and ApplyToDevice. Filling a page fires Qt signals
 * too, so flags, or connecting after the values are set, keep a refill from being taken for a user
 * edit.
 */
#include "settings/OptionFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/MultiplexerBase.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "settings/SelectDeviceFrm.h"

namespace lumetra8 {

namespace {

// Narrows by the device's own flag and not by a run-time check, so IsSpectrometer must be true for
// TScopeDeviceBase objects alone. Null comes back as null, so the result of a lookup can be passed
// straight in and tested once.
TScopeDeviceBase* AsSpectrometer(TDeviceBase* device) {
  return device != nullptr && device->IsSpectrometer ? static_cast<TScopeDeviceBase*>(device) : nullptr;
}

// The switches whose reference position the sequencer visits on its own.
bool SwitchesReferenceAutomatically(const TDeviceBase& device) {
  return device.Kind == kDeviceKindAbsorbanceSwitch || device.Kind == kDeviceKindBeamCombiner ||
         device.Kind == kDeviceKindBeamSplitter;
}

// A function-local static exists from the first call on, whatever the order in which static
// objects of other files are set up. While the function in it is empty, the real dialog is shown.
TInputQueryHook& InputQueryHook() {
  static TInputQueryHook hook;
  return hook;
}

// The sequencer step whose delay sets how often the reference is measured again.
constexpr int32_t kReferenceStep = 1;

}  // namespace

// --- Small controls ----------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& name, const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* item = new QRadioButton(items[i], this);
    item->setObjectName(name + QStringLiteral("Item") + QString::number(i));
    layout->addWidget(item);
    m_Items.push_back(item);
    // setChecked does not emit clicked, so SetItemIndex can fill the group without Clicked
    // reaching the listeners.
    connect(item, &QRadioButton::clicked, this, [this, i] { emit Clicked(i); });
  }
}

int TRadioGroup::ItemIndex() const {
  for (std::size_t i = 0; i < m_Items.size(); ++i) {
    if (m_Items[i]->isChecked()) return static_cast<int>(i);
  }
  // No item is ticked, as after construction or after SetItemIndex with an index outside the list.
  return -1;
}

// Ticks one item, or clears the group when the index is out of range: with two items, 0 and 1 tick
// an item, while -1 or 2 leaves none ticked.
void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) {
    m_Items[static_cast<std::size_t>(index)]->setChecked(true);
    return;
  }
  // Unticking the ticked one needs the buttons out of their automatic exclusion for a moment.
  for (QRadioButton* item : m_Items) {
    item->setAutoExclusive(false);
    item->setChecked(false);
    item->setAutoExclusive(true);
  }
}

QRadioButton* TRadioGroup::Item(int index) const {
  return index >= 0 && index < Count() ? m_Items[static_cast<std::size_t>(index)] : nullptr;
}

TCheckGroup::TCheckGroup(const QString& name, const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* item = new QCheckBox(items[i], this);
    item->setObjectName(name + QStringLiteral("Item") + QString::number(i));
    layout->addWidget(item);
    m_Items.push_back(item);
    connect(item, &QCheckBox::clicked, this, [this, i](bool checked) { emit Clicked(i, checked); });
  }
}

// An index outside the list reads as unticked, and SetChecked ignores it.
bool TCheckGroup::Checked(int index) const { return Item(index) != nullptr && Item(index)->isChecked(); }

void TCheckGroup::SetChecked(int index, bool checked) {
  if (QCheckBox* item = Item(index)) item->setChecked(checked);
}

QCheckBox* TCheckGroup::Item(int index) const {
  return index >= 0 && index < Count() ? m_Items[static_cast<std::size_t>(index)] : nullptr;
}

// Hands back the hook it replaces, so a caller can restore it afterwards. Setting an empty hook
// brings the dialog back.
TInputQueryHook SetOptionsInputQueryHook(TInputQueryHook hook) {
  return std::exchange(InputQueryHook(), std::move(hook));
}

// Cancel and an empty answer stay apart: nullopt means the user backed out, an empty string means
// OK on an empty field. A hook replaces the dialog completely and has to keep the same
// distinction.
std::optional<QString> OptionsInputQuery(QWidget* parent, const QString& title, const QString& prompt,
                                         const QString& initial) {
  if (InputQueryHook()) return InputQueryHook()(title, prompt, initial);
  bool ok = false;
  const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

// --- Digital input -----------------------------------------------------------------------------------

TDigInFrame::TDigInFrame(TDeviceManager& manager, QWidget* parent) : QWidget(parent), m_Manager(manager) {
  setObjectName("DigInFrame");
  // The order of the items is the same for the three pins: 0 for no action, 1 for this device, 2
  // for all devices. ItemsFromPinActions and ApplyPinItems work with these indices, so reordering
  // the texts alone would change what a choice means.
  static const std::array<QStringList, 3> kItems{
      QStringList{"None", "Device: Save Spectrum", "All Dev: Save Spectrum"},
      QStringList{"None", "Device: Save Reference", "All Dev: Save Reference"},
      QStringList{"None", "Device: Save Dark", "All Dev: Save Dark"}};
  static const std::array<const char*, 3> kPins{"Pin 7", "Pin 16", "Pin 24"};
  static const std::array<const char*, 3> kNames{"Pin7Box", "Pin16Box", "Pin24Box"};
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("DB26 pin", this), 0, 0);
  grid->addWidget(new QLabel("Save Action", this), 0, 1);
  for (std::size_t i = 0; i < 3; ++i) {
    m_Pins[i] = new QComboBox(this);
    m_Pins[i]->setObjectName(kNames[i]);
    m_Pins[i]->addItems(kItems[i]);
    m_Pins[i]->setCurrentIndex(0);
    grid->addWidget(new QLabel(kPins[i], this), static_cast<int>(i) + 1, 0);
    grid->addWidget(m_Pins[i], static_cast<int>(i) + 1, 1);
  }
  // The titles take row 0 and the pins rows 1 to 3; the empty row 4 takes the spare height and
  // keeps the boxes together at the top.
  grid->setRowStretch(4, 1);
  // Stays disabled until SetDevice has named the device the choices are for.
  setEnabled(false);
}

void TDigInFrame::SetDevice(const TDeviceBase& device) {
  setEnabled(true);
  m_Device = THeldDevice(device);
  std::array<uint8_t, 3> actions{};
  // The cast holds for this kind only, so the kind is tested first. For other kinds the actions
  // keep their zeros, and the three boxes are still set, so no choice of the previous device stays
  // on show.
  if (device.Kind == kDeviceKindLibrarySpectrometer) actions = static_cast<const THWDevice&>(device).DigitalInOpts;
  const std::array<int32_t, 3> items = ItemsFromPinActions(actions);
  for (std::size_t i = 0; i < 3; ++i) m_Pins[i]->setCurrentIndex(items[i]);
}

// The boxes write nothing as they change: the three choices go out together here, in the order pin
// 7, 16, 24. Before SetDevice there is no device to write to.
void TDigInFrame::Button1Click() {
  if (m_Device.Empty()) return;
  ApplyPinItems(m_Manager, m_Device, {m_Pins[0]->currentIndex(), m_Pins[1]->currentIndex(), m_Pins[2]->currentIndex()});
}

// --- Drift correction --------------------------------------------------------------------------------

TDriftCorrectionFrame::TDriftCorrectionFrame(TDeviceManager& manager, QWidget* parent)
    : QWidget(parent), m_Manager(manager) {
  setObjectName("DriftCorrectionFrame");
  m_Sources = new QComboBox(this);
  m_Sources->setObjectName("ComboBox1");
  m_Sources->addItem("No Correction");
  m_IntTime = NewNumberField(this);
  m_IntTime->setObjectName("IntTimeEdt");
  m_IntTime->setDecimals(2);
  m_IntTime->setRange(0.0, 600000.0);
  m_IntTime->setEnabled(false);
  m_Averages = NewIntField(this);
  m_Averages->setObjectName("NumAveragesEdt");
  m_Averages->setRange(1, 65000);
  m_Averages->setEnabled(false);
  auto* source = new QFormLayout;
  source->addRow("Correction source (reference)", m_Sources);
  source->addRow("Integration Time (ms)", m_IntTime);
  source->addRow("Averages:", m_Averages);

  m_Grid = new QTableWidget(0, 4, this);
  m_Grid->setObjectName("DriftCorrectChannels");
  m_Grid->setHorizontalHeaderLabels({"Correct", "Device", "Integration Time (ms)", "Averages"});
  m_Grid->verticalHeader()->hide();
  // Every column at least as wide as its title; the last one takes what room is left.
  for (int column = 0; column < 3; ++column)
    m_Grid->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  m_Grid->horizontalHeader()->setStretchLastSection(true);

  m_ModeGroup = new QGroupBox("Correction mode", this);
  m_ModeGroup->setObjectName("CorrectionModeGroup");
  m_SoftwareMode = new QRadioButton("User: Control switch frequency manually or using sequencer", m_ModeGroup);
  m_SoftwareMode->setObjectName("SoftwareMode");
  m_SoftwareMode->setChecked(true);
  m_AutoMode = new QRadioButton("Auto: Preset switch frequency", m_ModeGroup);
  m_AutoMode->setObjectName("AutoMode");
  m_UpdateSeconds = NewIntField(m_ModeGroup);
  m_UpdateSeconds->setObjectName("UpdateFrequenty");
  m_UpdateSeconds->setRange(1, 65535);
  // Set before valueChanged is connected below, so the starting 60 seconds are not sent to a
  // switch.
  m_UpdateSeconds->setValue(60);
  m_UpdateSeconds->setEnabled(false);
  auto* every = new QHBoxLayout;
  every->addWidget(new QLabel("Update reference (Channel 2) every", m_ModeGroup));
  every->addWidget(m_UpdateSeconds);
  every->addWidget(new QLabel("Seconds", m_ModeGroup));
  every->addStretch();
  auto* mode = new QVBoxLayout(m_ModeGroup);
  mode->addWidget(m_SoftwareMode);
  mode->addWidget(m_AutoMode);
  mode->addLayout(every);
  // Shown by SelectSource only for a source that sits behind a switch with a reference position.
  m_ModeGroup->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(source);
  layout->addWidget(new QLabel("Correction for", this));
  layout->addWidget(m_Grid, 1);
  layout->addWidget(m_ModeGroup);

  // activated reports the user's choice alone, so SelectSource can set the index itself without
  // being called again. The valueChanged signals below also fire for changes made by code and need
  // the m_Refreshing test.
  connect(m_Sources, &QComboBox::activated, this, [this](int index) { SelectSource(index); });
  connect(m_IntTime, &QDoubleSpinBox::valueChanged, this, [this](double ms) {
    // The field's range starts at 0, but a time of 0 is not passed on to the device.
    if (m_Refreshing || ms <= 0) return;
    if (TScopeDeviceBase* source = ResolveSource()) source->SetIntegrationTime(static_cast<float>(ms));
  });
  connect(m_Averages, &QSpinBox::valueChanged, this, [this](int n) {
    if (m_Refreshing || n <= 0) return;
    if (TScopeDeviceBase* source = ResolveSource()) source->SetAverages(static_cast<uint32_t>(n));
  });
  connect(m_SoftwareMode, &QRadioButton::clicked, this, [this] { SoftwareModeClick(); });
  connect(m_AutoMode, &QRadioButton::clicked, this, [this] { AutoModeClick(); });
  connect(m_UpdateSeconds, &QSpinBox::valueChanged, this, [this] { ApplySwitchTime(); });
}

TScopeDeviceBase* TDriftCorrectionFrame::ResolveSource() {
  return AsSpectrometer(m_Source.Resolve(m_Manager, "Drift correction source"));
}

// Gives null as well when the held device is no multiplexer, so callers need a single test before
// they touch the sequencer.
TMultiplexerBase* TDriftCorrectionFrame::ResolveSwitch() {
  TDeviceBase* device = m_Switch.Resolve(m_Manager, "Drift correction switch");
  return device != nullptr && device->IsMultiplexer ? static_cast<TMultiplexerBase*>(device) : nullptr;
}

std::vector<std::string> TDriftCorrectionFrame::RowSerials() const { return m_Rows; }

// Rebuilds the source list from the present devices and finds the selection from the links stored
// on the spectrometers, not from the earlier selection. Item 0 is Off and entry k stands at item k
// + 1: with serials A and B listed and a device pointing at B, B is entry 1 and item 2 is
// selected. Without a match SelectSource(0) runs, and that clears the links and stops a held
// reference switch.
void TDriftCorrectionFrame::Refresh() {
  m_Source = {};
  m_Entries.clear();
  m_Sources->clear();
  m_Sources->addItem("Off");
  std::string pointed;
  // Correction takes a source and another device to correct, so a single device is offered nothing
  // but Off.
  if (m_Manager.DeviceCount() >= 2) {
    for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
      TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
      if (scope == nullptr || scope->Multiplexed) continue;
      m_Sources->addItem(QString::fromStdString(scope->GetFriendlyName()));
      m_Entries.push_back(scope->Serial());
    }
  }
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
    // Should devices name different sources, the last one in device order decides; SelectSource
    // then drops the links to the others.
    if (scope != nullptr && !scope->DriftSourceIdentity.empty()) pointed = scope->DriftSourceIdentity;
  }
  int index = 0;
  const auto it = std::find(m_Entries.begin(), m_Entries.end(), pointed);
  if (!pointed.empty() && it != m_Entries.end()) index = static_cast<int>(it - m_Entries.begin()) + 1;
  SelectSource(index);
}

// Makes an entry the correction source and brings the fields, the switch mode, the links and the
// grid into line with it. Item 0 and an entry whose device no longer resolves both take the Off
// branch.
void TDriftCorrectionFrame::SelectSource(int index) {
  m_Sources->setCurrentIndex(std::clamp(index, 0, m_Sources->count() - 1));
  TScopeDeviceBase* source = nullptr;
  if (index >= 1 && index <= static_cast<int>(m_Entries.size()))
    source = AsSpectrometer(
        THeldDevice(m_Entries[static_cast<std::size_t>(index - 1)]).Resolve(m_Manager, "Drift correction source"));
  if (source != nullptr) {
    m_Source = THeldDevice(*source);
    // The setValue calls below fire valueChanged. Without this flag a time rounded to two decimals
    // or a capped count would be written back to the device just by showing it.
    m_Refreshing = true;
    m_IntTime->setEnabled(true);
    m_Averages->setEnabled(true);
    // The cap is applied while the number is still unsigned, before it is narrowed to int: a
    // device with 100000 averages shows 65000 and keeps its 100000.
    m_Averages->setValue(static_cast<int>(std::min<uint32_t>(source->GetAverages(), 65000)));
    m_IntTime->setValue(source->GetIntegrationTime());
    TMultiplexerBase* multiplexer = m_Manager.FindMultiplexerOf(*source);
    m_Switch = multiplexer != nullptr ? THeldDevice(*multiplexer) : THeldDevice();
    if (multiplexer != nullptr && SwitchesReferenceAutomatically(*multiplexer)) {
      // The mode is read back from the switch and not remembered here. Both conditions are needed:
      // a sequencer that runs the user's own steps counts as user mode.
      const bool automatic = multiplexer->IsDefaultSequence() && multiplexer->SequencerEnabled();
      m_AutoMode->setChecked(automatic);
      m_SoftwareMode->setChecked(!automatic);
      m_UpdateSeconds->setEnabled(automatic);
      // Milliseconds become whole seconds, rounded down and held within the field's range: 90500
      // shows as 90, while 400 gives 0 and shows as 1.
      m_UpdateSeconds->setValue(std::clamp(multiplexer->GetStepDelay(kReferenceStep) / 1000, 1, 65535));
      m_ModeGroup->show();
    } else {
      m_ModeGroup->hide();
    }
    m_Refreshing = false;
  } else {
    // The switch of the source chosen before is still held at this point, and its sequencer is
    // stopped. This has to come before m_Switch is emptied, or there would be nothing left to
    // resolve.
    if (TMultiplexerBase* multiplexer = ResolveSwitch();
        multiplexer != nullptr && SwitchesReferenceAutomatically(*multiplexer))
      multiplexer->SetSequencerEnabled(false);
    m_Switch = {};
    m_ModeGroup->hide();
    m_Source = {};
    m_IntTime->setEnabled(false);
    m_Averages->setEnabled(false);
  }
  // Drops links to any other source, so afterwards a spectrometer points at the current source or
  // at none: devices ticked for source A lose their tick when B is chosen. It runs before the grid
  // is filled, because the ticks there are read from these links.
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
    if (scope != nullptr && (m_Source.Empty() || scope->DriftSourceIdentity != m_Source.Serial()))
      scope->DriftSourceIdentity.clear();
  }
  FillChannelGrid();
}

// m_Rows is kept in step with the grid: m_Rows[r] is the serial behind row r, which RowTicked
// relies on. The source gets no row, as it cannot be its own correction.
void TDriftCorrectionFrame::FillChannelGrid() {
  m_Rows.clear();
  m_Grid->setRowCount(0);
  if (m_Source.Empty() || m_Manager.DeviceCount() <= 1) return;
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
    if (scope == nullptr || scope->Multiplexed || scope->Serial() == m_Source.Serial()) continue;
    const int row = m_Grid->rowCount();
    m_Grid->insertRow(row);
    const std::string serial = scope->Serial();
    m_Rows.push_back(serial);
    auto* tick = new QCheckBox(m_Grid);
    tick->setObjectName(QStringLiteral("DriftCorrect_") + QString::fromStdString(serial));
    tick->setChecked(scope->DriftSourceIdentity == m_Source.Serial());
    m_Grid->setCellWidget(row, 0, tick);
    auto* name = new QTableWidgetItem(QString::fromStdString(scope->GetFriendlyName()));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    m_Grid->setItem(row, 1, name);
    auto* time = NewNumberField(m_Grid);
    time->setObjectName(QStringLiteral("DriftIntTime_") + QString::fromStdString(serial));
    time->setDecimals(2);
    time->setRange(0.01, 600000.0);
    time->setValue(scope->GetIntegrationTime());
    m_Grid->setCellWidget(row, 2, time);
    auto* averages = NewIntField(m_Grid);
    averages->setObjectName(QStringLiteral("DriftAverages_") + QString::fromStdString(serial));
    averages->setRange(1, 65000);
    averages->setValue(static_cast<int>(std::min<uint32_t>(scope->GetAverages(), 65000)));
    m_Grid->setCellWidget(row, 3, averages);
    // The handlers are connected after the values are set, so filling a row writes no rounded or
    // capped number to its device. The number handlers keep the serial and not the scope pointer,
    // since the device may be gone by the time the user edits the row.
    connect(tick, &QCheckBox::clicked, this, [this, row](bool ticked) { RowTicked(row, ticked); });
    connect(time, &QDoubleSpinBox::valueChanged, this, [this, serial](double ms) {
      if (TScopeDeviceBase* device = AsSpectrometer(THeldDevice(serial).Resolve(m_Manager, "Drift correction row")))
        device->SetIntegrationTime(static_cast<float>(ms));
    });
    connect(averages, &QSpinBox::valueChanged, this, [this, serial](int n) {
      if (TScopeDeviceBase* device = AsSpectrometer(THeldDevice(serial).Resolve(m_Manager, "Drift correction row")))
        device->SetAverages(static_cast<uint32_t>(n));
    });
  }
}

// The link is stored on the corrected device as the serial of its source, from which Refresh later
// finds the source again. Unticking stores an empty serial, which stands for no correction.
void TDriftCorrectionFrame::RowTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(m_Rows.size())) return;
  TScopeDeviceBase* device =
      AsSpectrometer(THeldDevice(m_Rows[static_cast<std::size_t>(row)]).Resolve(m_Manager, "Drift correction row"));
  if (device == nullptr) return;
  device->DriftSourceIdentity = ticked ? m_Source.Serial() : std::string();
}

// Puts the held switch on its default sequence and sets the delay of the reference step in
// milliseconds: 60 seconds become 60000. The largest entry, 65535, gives 65535000, which still
// fits a 32-bit int.
void TDriftCorrectionFrame::ApplySwitchTime() {
  // SelectSource fills the seconds field from the switch. Without this test, merely showing a
  // switch would put it on the default sequence and replace its delay with the rounded one.
  if (m_Refreshing) return;
  TMultiplexerBase* multiplexer = ResolveSwitch();
  if (multiplexer == nullptr) return;
  multiplexer->SetDefaultSequence(true);
  multiplexer->SetStepDelay(kReferenceStep, m_UpdateSeconds->value() * 1000);
}

// Leaves the switching to the user: the sequencer is stopped, and the seconds field keeps its
// number for a return to automatic mode.
void TDriftCorrectionFrame::SoftwareModeClick() {
  m_UpdateSeconds->setEnabled(false);
  if (TMultiplexerBase* multiplexer = ResolveSwitch()) multiplexer->SetSequencerEnabled(false);
}

void TDriftCorrectionFrame::AutoModeClick() {
  m_UpdateSeconds->setEnabled(true);
  // A click leaves the radio button ticked, so this test matters only when the method is called
  // directly.
  if (m_AutoMode->isChecked()) ApplySwitchTime();
}

// --- Merge groups ------------------------------------------------------------------------------------

TMergeSetupFrm::TMergeSetupFrm(TDeviceManager& manager, TMergeGroupList& groups, QWidget* parent)
    : QWidget(parent), m_Manager(manager), m_Groups(groups) {
  setObjectName("MergeSetupFrm");
  m_GroupList = new QListWidget(this);
  m_GroupList->setObjectName("GroupListBox");
  m_MemberList = new QListWidget(this);
  m_MemberList->setObjectName("MemberListBox");
  m_NewGroup = new QPushButton("Add", this);
  m_NewGroup->setObjectName("NewGroupBtn");
  m_DelGroup = new QPushButton("Del", this);
  m_DelGroup->setObjectName("DelGroupBtn");
  m_AddMember = new QPushButton("Add", this);
  m_AddMember->setObjectName("AddMemberBtn");
  m_DelMember = new QPushButton("Del", this);
  m_DelMember->setObjectName("DelMemberBtn");
  m_Help = new QPlainTextEdit(this);
  m_Help->setObjectName("HelpMemo");
  m_Help->setReadOnly(true);
  m_Help->setMaximumHeight(60);

  auto* groupsBox = new QVBoxLayout;
  auto* groupTitle = new QHBoxLayout;
  groupTitle->addWidget(new QLabel("Merge Group", this));
  groupTitle->addStretch();
  groupTitle->addWidget(new QLabel("Activity", this));
  groupsBox->addLayout(groupTitle);
  groupsBox->addWidget(m_GroupList);
  auto* groupButtons = new QHBoxLayout;
  groupButtons->addWidget(m_NewGroup);
  groupButtons->addWidget(m_DelGroup);
  groupsBox->addLayout(groupButtons);
  auto* membersBox = new QVBoxLayout;
  membersBox->addWidget(new QLabel("Group members", this));
  membersBox->addWidget(m_MemberList);
  auto* memberButtons = new QHBoxLayout;
  memberButtons->addWidget(m_AddMember);
  memberButtons->addWidget(m_DelMember);
  membersBox->addLayout(memberButtons);
  auto* lists = new QHBoxLayout;
  lists->addLayout(groupsBox);
  lists->addLayout(membersBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addWidget(m_Help);

  connect(m_NewGroup, &QPushButton::clicked, this, [this] { NewGroupBtnClick(); });
  connect(m_DelGroup, &QPushButton::clicked, this, [this] { DelGroupBtnClick(); });
  connect(m_AddMember, &QPushButton::clicked, this, [this] { AddMemberBtnClick(); });
  connect(m_DelMember, &QPushButton::clicked, this, [this] { DelMemberBtnClick(); });
  // PreparePicker goes before FillMembers, because FillMembers ends in UpdateMemberButtons, which
  // counts the picker's exclusions.
  connect(m_GroupList, &QListWidget::currentRowChanged, this, [this] {
    if (m_Filling) return;
    PreparePicker();
    FillMembers();
    UpdateGroupButtons();
  });
  connect(m_GroupList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // itemChanged also reports changes made by code; only those outside a refill are taken as the
    // user's tick.
    if (!m_Filling) GroupTicked(m_GroupList->row(item), item->checkState() == Qt::Checked);
  });
  connect(m_MemberList, &QListWidget::currentRowChanged, this, [this] { UpdateMemberButtons(); });
}

// The widget and m_Groups differ for a moment after an entry is added or removed, until
// FillGroupList has run. The row is therefore checked against the entries, so that indexing them
// stays within bounds.
int TMergeSetupFrm::SelectedRow() const {
  const int row = m_GroupList->currentRow();
  return row >= 0 && row < static_cast<int>(m_Groups.Entries().size()) ? row : -1;
}

std::string TMergeSetupFrm::SelectedGroup() const {
  const int row = SelectedRow();
  return row < 0 ? std::string() : m_Groups.Entries()[static_cast<std::size_t>(row)].Name;
}

// The widget must already have a row for the group, so FillGroupList goes first after an addition.
// Outside a refill the change of row also refreshes the members.
void TMergeSetupFrm::SelectGroup(const std::string& name) {
  const int32_t index = m_Groups.IndexOf(name);
  if (index >= 0) m_GroupList->setCurrentRow(index);
}

void TMergeSetupFrm::FillGroupList() {
  // Clearing the list and setting the row both move the current row; the flag keeps the row
  // handler from refilling the members while the list is half built.
  m_Filling = true;
  // Read before clear(), which drops the current row. After a deletion the widget still has its
  // old row, so this yields the name of the group that moved up: deleting row 1 of three selects
  // the former row 2.
  const std::string selected = SelectedGroup();
  m_GroupList->clear();
  for (const TMergeGroupEntry& entry : m_Groups.Entries()) {
    auto* item = new QListWidgetItem(QString::fromStdString(entry.Name));
    // A group with fewer than two members stays selectable (members are added to it) but its tick is
    // out of reach.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (entry.Enabled) flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    item->setCheckState(entry.Checked ? Qt::Checked : Qt::Unchecked);
    m_GroupList->addItem(item);
  }
  // A name that is no longer found gives a negative index, which leaves no row selected.
  const int32_t index = m_Groups.IndexOf(selected);
  m_GroupList->setCurrentRow(index);
  m_Filling = false;
}

// Used after a change of membership in place of FillGroupList alone, because whether a group can
// be ticked depends on its number of members.
void TMergeSetupFrm::SyncGroups() {
  m_Groups.Sync(m_Manager);
  FillGroupList();
}

void TMergeSetupFrm::Refresh() {
  SyncGroups();
  // Members can be added only to a selected group, so the first one is taken if none was selected.
  // The flag holds the row handler back, as the same refresh follows right below.
  if (SelectedRow() < 0 && !m_Groups.Entries().empty()) {
    m_Filling = true;
    m_GroupList->setCurrentRow(0);
    m_Filling = false;
  }
  PreparePicker();
  FillMembers();
  UpdateGroupButtons();
  m_Help->setPlainText(m_Groups.Entries().empty()
                           ? "To merge channels you first need to create a group"
                           : "Add spectrometers to the group by pressing add below the Group Members box");
}

// Creates the picker on first use, as a child of this page, and renews its exclusions from the
// present membership. It has to run after each change of membership and before
// UpdateMemberButtons, which reads the excluded count.
void TMergeSetupFrm::PreparePicker() {
  if (m_Picker == nullptr) m_Picker = new TSelectDeviceFrm(this);
  m_Picker->ClearExcluded();
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
    // A spectrometer belongs to at most one group.
    if (scope != nullptr && !scope->MergeGroupName.empty()) m_Picker->ExcludeDevice(scope->Identity);
  }
}

// m_Members receives one serial per list row in the same order, so DelMemberBtnClick can get from
// the selected row to the device.
void TMergeSetupFrm::FillMembers() {
  m_Members.clear();
  m_MemberList->clear();
  const std::string group = SelectedGroup();
  if (!group.empty()) {
    for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
      TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
      if (scope == nullptr || scope->MergeGroupName != group) continue;
      m_MemberList->addItem(QString::fromStdString(scope->GetFriendlyName()));
      m_Members.push_back(scope->Serial());
    }
  }
  UpdateMemberButtons();
}

// Add needs two devices, a selected group and a device left to offer: with four devices, three of
// them in groups, 4 - 3 = 1 and the button is on; with all four in groups it is off. Before the
// picker exists nothing counts as excluded.
void TMergeSetupFrm::UpdateMemberButtons() {
  const int32_t offered = m_Manager.DeviceCount() - (m_Picker != nullptr ? m_Picker->ExcludedCount() : 0);
  m_AddMember->setEnabled(m_Manager.DeviceCount() >= 2 && SelectedRow() >= 0 && offered > 0);
  m_DelMember->setEnabled(m_MemberList->currentRow() >= 0);
}

void TMergeSetupFrm::UpdateGroupButtons() { m_DelGroup->setEnabled(SelectedRow() >= 0); }

void TMergeSetupFrm::GroupTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(m_Groups.Entries().size())) return;
  // The tick is recorded in the list and then passed to the manager, so both hold the same state.
  m_Groups.SetChecked(row, ticked);
  m_Manager.SetMergeGroupEnabled(m_Groups.Entries()[static_cast<std::size_t>(row)].Name, ticked);
}

void TMergeSetupFrm::NewGroupBtnClick() {
  // The number is the count of groups, so the first proposal is Merge0 and with two groups it is
  // Merge2. It is only a suggestion: AcceptNewGroupName decides on the typed text, and an empty
  // result adds nothing.
  const QString proposal = QStringLiteral("Merge") + QString::number(m_Groups.Entries().size());
  const std::optional<QString> typed = OptionsInputQuery(this, "New Group", "Provide a new group name", proposal);
  if (typed) {
    const std::string name = AcceptNewGroupName(m_Manager, m_Groups, typed->toStdString());
    if (!name.empty()) {
      m_Groups.Add(name);
      // The row has to exist before SelectGroup can select it, so the list is filled between
      // adding the entry and selecting it.
      FillGroupList();
      SelectGroup(name);
      m_Manager.SetMergeGroupEnabled(name, true);
    }
  }
  SyncGroups();
  FillMembers();
  PreparePicker();
  // FillMembers has already set these buttons, but with the exclusions from before PreparePicker,
  // so they are set again.
  UpdateMemberButtons();
  UpdateGroupButtons();
  m_Help->setPlainText(m_Groups.Entries().empty()
                           ? "To merge channels you first need to create a group"
                           : "Add spectrometers to the group by pressing add below the Group Members box");
}

// Puts the picked spectrometers into the selected group, lets the manager check the result, and
// takes the same ones out again if the check fails. The group is remembered by name, because its
// row may change while the picker is open.
void TMergeSetupFrm::AddMemberBtnClick() {
  const std::string group = SelectedGroup();
  if (group.empty()) return;
  PreparePicker();
  m_Picker->ClearDevices();
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_Manager.GetDevice(i));
    if (scope == nullptr) continue;
    // Being a spectrometer is not enough to be offered: only these three kinds can join a group.
    if (scope->Kind != kDeviceKindLibrarySpectrometer && scope->Kind != kDeviceKindMultiplexChannel &&
        scope->Kind != kDeviceKindSimulatedSpectrometer)
      continue;
    m_Picker->AddDevice(scope->Identity, scope->LineColor);
  }
  if (m_Picker->exec() != QDialog::Accepted) return;
  // The device list may have changed while the picker was open: every serial is looked up again.
  const int32_t row = m_Groups.IndexOf(group);
  if (row < 0) return;
  // The tick is noted before the group grows, so new members start in the state the group already
  // has.
  const bool ticked = m_Groups.Entries()[static_cast<std::size_t>(row)].Checked;
  std::vector<std::string> added;
  for (int32_t i = 0; i < m_Picker->SelectedCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(THeldDevice(m_Picker->GetSelected(i)).Resolve(m_Manager, "Merge member"));
    if (scope == nullptr) continue;
    scope->MergeGroupName = group;
    scope->MergeEnabled = ticked;
    added.push_back(scope->Serial());
  }
  // Merging takes two members, so the tick comes on by itself when the second one joins: one
  // member plus one added gives 2 > 1. With a single member the tick stays as it was, and the
  // manager is told whichever state results.
  const bool several = m_Manager.MergeGroupMemberCount(group) > 1;
  if (several) m_Groups.SetChecked(row, true);
  m_Manager.SetMergeGroupEnabled(group, m_Groups.Entries()[static_cast<std::size_t>(row)].Checked);
  SyncGroups();
  FillMembers();
  PreparePicker();
  UpdateMemberButtons();
  // The check takes no candidates and works on the groups as they stand, so the new members have
  // to be in place before it can judge them.
  if (m_Manager.CheckMergeGroups()) return;
  // The wavelength ranges do not fit together (the manager has said so): this step is undone.
  for (const std::string& serial : added) m_Manager.RemoveFromMergeGroup(serial);
  FillMembers();
  // Only the serials added in this step were taken out. A group of two that could not take a third
  // is back at 2 and stays on; one that could not take its second is back at 1 and is switched
  // off.
  const bool stillSeveral = m_Manager.MergeGroupMemberCount(group) > 1;
  if (!stillSeveral) m_Manager.SetMergeGroupEnabled(group, false);
  SyncGroups();
  PreparePicker();
  UpdateMemberButtons();
  // The group's index is looked up again, since SyncGroups may have changed the list since row was
  // found.
  if (const int32_t index = m_Groups.IndexOf(group); index >= 0) {
    m_Groups.SetChecked(index, stillSeveral);
    FillGroupList();
  }
}

void TMergeSetupFrm::DelMemberBtnClick() {
  const int row = m_MemberList->currentRow();
  if (row < 0 || row >= static_cast<int>(m_Members.size())) return;
  const std::string group = SelectedGroup();
  m_Manager.RemoveFromMergeGroup(m_Members[static_cast<std::size_t>(row)]);
  FillMembers();
  // Two members less one leaves 1, too few to merge, so the group is switched off in the manager
  // and in the list before SyncGroups draws it again.
  if (!group.empty() && m_Manager.MergeGroupMemberCount(group) < 2) {
    m_Manager.SetMergeGroupEnabled(group, false);
    if (const int32_t index = m_Groups.IndexOf(group); index >= 0) m_Groups.SetChecked(index, false);
  }
  SyncGroups();
  PreparePicker();
  UpdateMemberButtons();
}

void TMergeSetupFrm::DelGroupBtnClick() {
  const int row = SelectedRow();
  if (row < 0) return;
  // The manager goes first, because the name passed to it lives in the entry that Remove takes
  // away.
  m_Manager.DeleteMergeGroup(m_Groups.Entries()[static_cast<std::size_t>(row)].Name);
  m_Groups.Remove(row);
  FillGroupList();
  UpdateGroupButtons();
  // The exclusions are renewed before FillMembers, so that the Add button is set from the
  // membership the deletion left behind.
  PreparePicker();
  FillMembers();
}

// --- External trigger --------------------------------------------------------------------------------

TExternalTriggerFrame::TExternalTriggerFrame(TDeviceManager& manager, QWidget* parent)
    : QGroupBox(parent), m_Manager(manager) {
  auto* device = new QGroupBox("Device", this);
  device->setObjectName("DeviceGroup");
  m_Serial = new QLabel(device);
  m_Serial->setObjectName("Serial");
  m_Mode = new QLabel(device);
  m_Mode->setObjectName("Mode");
  auto* deviceLayout = new QVBoxLayout(device);
  deviceLayout->addWidget(m_Serial);
  deviceLayout->addWidget(m_Mode);
  m_Enable = new QCheckBox("Enable", this);
  m_Enable->setObjectName("tEnable");
  m_Type = new TRadioGroup("TriggerTypeGroup", "Trigger Type", {"Edge", "Level"}, this);
  m_Type->SetItemIndex(0);
  m_ScansBox = new QGroupBox("Scans per Trigger", this);
  m_ScansBox->setObjectName("ScansPerTriggerBox");
  m_Scans = NewIntField(m_ScansBox);
  m_Scans->setObjectName("nrScansTrigger");
  m_Scans->setRange(1, kMaxScansPerTriggerOption);
  m_Scans->setValue(1);
  auto* scansLayout = new QVBoxLayout(m_ScansBox);
  scansLayout->addWidget(m_Scans);
  m_ScansBox->hide();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(device, 2);
  layout->addWidget(m_Enable);
  layout->addWidget(m_Type, 1);
  layout->addWidget(m_ScansBox, 1);
  // clicked is not emitted by setChecked, so BindDevice can show a device's stored trigger state
  // without starting the conflict check.
  connect(m_Enable, &QCheckBox::clicked, this, [this](bool ticked) { tEnableClick(ticked); });
}

// Has to run before SetEnabledState and Choice, which read the board code and the held device set
// here. The frame copies the settings into its controls and writes nothing to the device.
void TExternalTriggerFrame::BindDevice(const TScopeDeviceBase& device) {
  m_Device = THeldDevice(device);
  m_BoardCode = device.m_BoardCode;
  setObjectName(QStringLiteral("TriggerFrame") + QString::fromStdString(device.Serial()));
  m_HasScans = IsSpectrometerKind(device.Kind);
  if (m_HasScans) {
    m_ScansBox->show();
    m_Type->setTitle("Trigger Type");
    // Any stored type other than 1 shows as Edge, item 0; Choice maps back in the same way, so it
    // yields only 0 or 1.
    m_Type->SetItemIndex(device.ExternalTriggerType == 1 ? 1 : 0);
  }
  m_Serial->setText(QString::fromStdString(device.GetFriendlyName()).trimmed());
  // Link modes other than 0 and 1 show an empty text.
  m_Mode->setText(device.DeviceLinkMode == 0 ? "Alone" : device.DeviceLinkMode == 1 ? "Lead" : "");
  m_Enable->setChecked(device.ExternalTrigger);
  m_Scans->setValue(ClampScansPerTrigger(device.ScansPerTrigger));
}

void TExternalTriggerFrame::SetEnabledState(bool enabled, bool singleScanTrigger) {
  // Qt keeps the children of a disabled parent disabled whatever their own setting, so the frame
  // is enabled first and the argument then decides for the single controls.
  setEnabled(true);
  for (QWidget* control : std::initializer_list<QWidget*>{m_Enable, m_Serial, m_Mode, m_Type})
    control->setEnabled(enabled);
  // Where the count is fixed, the field is set to 1, so Choice delivers 1 too. The earlier count
  // is not kept: once the field is released it still shows 1, until the user or BindDevice sets
  // another.
  if (ScansPerTriggerFixed(m_BoardCode, singleScanTrigger)) {
    m_ScansBox->setEnabled(false);
    m_Scans->setEnabled(false);
    m_Scans->setReadOnly(true);
    m_Scans->setValue(1);
  } else {
    m_ScansBox->setEnabled(enabled);
    m_Scans->setEnabled(enabled);
    m_Scans->setReadOnly(false);
  }
}

TTriggerChoice TExternalTriggerFrame::Choice() const {
  TTriggerChoice choice;
  choice.Device = m_Device;
  choice.Enabled = m_Enable->isChecked();
  choice.Type = m_Type->ItemIndex() == 1 ? 1 : 0;
  choice.ScansPerTrigger = m_Scans->value();
  return choice;
}

// The choice carries the held device and not a pointer, so the lookup is left to
// ApplyTriggerChoice at the time of applying.
bool TExternalTriggerFrame::ApplyToDevice() { return ApplyTriggerChoice(m_Manager, Choice()); }

// Checks for a conflict at the moment of ticking, so the user hears of it before the choice is
// applied. Unticking needs no check.
void TExternalTriggerFrame::tEnableClick(bool ticked) {
  if (!ticked) return;
  TScopeDeviceBase* scope = AsSpectrometer(m_Device.Resolve(m_Manager, "External trigger"));
  if (scope == nullptr) return;
  const std::string conflict = TriggerConflictMessage(m_Manager, *scope);
  if (conflict.empty()) return;
  // Unticked before the message opens, so the box does not show a refused trigger behind it.
  // setChecked emits no clicked, so this handler is not entered again.
  m_Enable->setChecked(false);
  ProgramServices().AskUser(conflict, TMsgDlgType::Error, mbOK);
}

}  // namespace lumetra8
