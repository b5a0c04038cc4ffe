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
#include "devices/DeviceManager.h"
#include "devices/HWDevice.h"
#include "devices/MultiplexerBase.h"
#include "devices/ProgramServices.h"
#include "devices/ScopeDeviceBase.h"
#include "settings/SelectDeviceFrm.h"

namespace lumetra8 {

namespace {

TScopeDeviceBase* AsSpectrometer(TDeviceBase* device) {
  return device != nullptr && device->IsSpectrometer ? static_cast<TScopeDeviceBase*>(device) : nullptr;
}

// The switches whose reference position the sequencer visits on its own.
bool SwitchesReferenceAutomatically(const TDeviceBase& device) {
  return device.Kind == kDeviceKindAbsorbanceSwitch || device.Kind == kDeviceKindBeamCombiner ||
         device.Kind == kDeviceKindBeamSplitter;
}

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
    m_items.push_back(item);
    connect(item, &QRadioButton::clicked, this, [this, i] { emit Clicked(i); });
  }
}

int TRadioGroup::ItemIndex() const {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i]->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) {
    m_items[static_cast<std::size_t>(index)]->setChecked(true);
    return;
  }
  // Unticking the ticked one needs the buttons out of their automatic exclusion for a moment.
  for (QRadioButton* item : m_items) {
    item->setAutoExclusive(false);
    item->setChecked(false);
    item->setAutoExclusive(true);
  }
}

QRadioButton* TRadioGroup::Item(int index) const {
  return index >= 0 && index < Count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

TCheckGroup::TCheckGroup(const QString& name, const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* item = new QCheckBox(items[i], this);
    item->setObjectName(name + QStringLiteral("Item") + QString::number(i));
    layout->addWidget(item);
    m_items.push_back(item);
    connect(item, &QCheckBox::clicked, this, [this, i](bool checked) { emit Clicked(i, checked); });
  }
}

bool TCheckGroup::Checked(int index) const { return Item(index) != nullptr && Item(index)->isChecked(); }

void TCheckGroup::SetChecked(int index, bool checked) {
  if (QCheckBox* item = Item(index)) item->setChecked(checked);
}

QCheckBox* TCheckGroup::Item(int index) const {
  return index >= 0 && index < Count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

TInputQueryHook SetOptionsInputQueryHook(TInputQueryHook hook) {
  return std::exchange(InputQueryHook(), std::move(hook));
}

std::optional<QString> OptionsInputQuery(QWidget* parent, const QString& title, const QString& prompt,
                                         const QString& initial) {
  if (InputQueryHook()) return InputQueryHook()(title, prompt, initial);
  bool ok = false;
  const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

// --- Digital input -----------------------------------------------------------------------------------

TDigInFrame::TDigInFrame(TDeviceManager& manager, QWidget* parent) : QWidget(parent), m_manager(manager) {
  setObjectName("DigInFrame");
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
    m_pins[i] = new QComboBox(this);
    m_pins[i]->setObjectName(kNames[i]);
    m_pins[i]->addItems(kItems[i]);
    m_pins[i]->setCurrentIndex(0);
    grid->addWidget(new QLabel(kPins[i], this), static_cast<int>(i) + 1, 0);
    grid->addWidget(m_pins[i], static_cast<int>(i) + 1, 1);
  }
  grid->setRowStretch(4, 1);
  setEnabled(false);
}

void TDigInFrame::SetDevice(const TDeviceBase& device) {
  setEnabled(true);
  m_device = THeldDevice(device);
  std::array<uint8_t, 3> actions{};
  if (device.Kind == kDeviceKindLibrarySpectrometer) actions = static_cast<const THWDevice&>(device).DigitalInOpts;
  const std::array<int32_t, 3> items = ItemsFromPinActions(actions);
  for (std::size_t i = 0; i < 3; ++i) m_pins[i]->setCurrentIndex(items[i]);
}

void TDigInFrame::Button1Click() {
  if (m_device.Empty()) return;
  ApplyPinItems(m_manager, m_device, {m_pins[0]->currentIndex(), m_pins[1]->currentIndex(), m_pins[2]->currentIndex()});
}

// --- Drift correction --------------------------------------------------------------------------------

TDriftCorrectionFrame::TDriftCorrectionFrame(TDeviceManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager) {
  setObjectName("DriftCorrectionFrame");
  m_sources = new QComboBox(this);
  m_sources->setObjectName("ComboBox1");
  m_sources->addItem("No Correction");
  m_intTime = new QDoubleSpinBox(this);
  m_intTime->setObjectName("IntTimeEdt");
  m_intTime->setDecimals(2);
  m_intTime->setRange(0.0, 600000.0);
  m_intTime->setEnabled(false);
  m_averages = new QSpinBox(this);
  m_averages->setObjectName("NumAveragesEdt");
  m_averages->setRange(1, 65000);
  m_averages->setEnabled(false);
  auto* source = new QFormLayout;
  source->addRow("Correction source (reference)", m_sources);
  source->addRow("Integration Time (ms)", m_intTime);
  source->addRow("Averages:", m_averages);

  m_grid = new QTableWidget(0, 4, this);
  m_grid->setObjectName("DriftCorrectChannels");
  m_grid->setHorizontalHeaderLabels({"Correct", "Device", "Integration Time (ms)", "Averages"});
  m_grid->verticalHeader()->hide();
  // Every column at least as wide as its title; the last one takes what room is left.
  for (int column = 0; column < 3; ++column)
    m_grid->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  m_grid->horizontalHeader()->setStretchLastSection(true);

  m_modeGroup = new QGroupBox("Correction mode", this);
  m_modeGroup->setObjectName("CorrectionModeGroup");
  m_softwareMode = new QRadioButton("User: Control switch frequency manually or using sequencer", m_modeGroup);
  m_softwareMode->setObjectName("SoftwareMode");
  m_softwareMode->setChecked(true);
  m_autoMode = new QRadioButton("Auto: Preset switch frequency", m_modeGroup);
  m_autoMode->setObjectName("AutoMode");
  m_updateSeconds = new QSpinBox(m_modeGroup);
  m_updateSeconds->setObjectName("UpdateFrequenty");
  m_updateSeconds->setRange(1, 65535);
  m_updateSeconds->setValue(60);
  m_updateSeconds->setEnabled(false);
  auto* every = new QHBoxLayout;
  every->addWidget(new QLabel("Update reference (Channel 2) every", m_modeGroup));
  every->addWidget(m_updateSeconds);
  every->addWidget(new QLabel("Seconds", m_modeGroup));
  every->addStretch();
  auto* mode = new QVBoxLayout(m_modeGroup);
  mode->addWidget(m_softwareMode);
  mode->addWidget(m_autoMode);
  mode->addLayout(every);
  m_modeGroup->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(source);
  layout->addWidget(new QLabel("Correction for", this));
  layout->addWidget(m_grid, 1);
  layout->addWidget(m_modeGroup);

  connect(m_sources, &QComboBox::activated, this, [this](int index) { SelectSource(index); });
  connect(m_intTime, &QDoubleSpinBox::valueChanged, this, [this](double ms) {
    if (m_refreshing || ms <= 0) return;
    if (TScopeDeviceBase* source = ResolveSource()) source->SetIntegrationTime(static_cast<float>(ms));
  });
  connect(m_averages, &QSpinBox::valueChanged, this, [this](int n) {
    if (m_refreshing || n <= 0) return;
    if (TScopeDeviceBase* source = ResolveSource()) source->SetAverages(static_cast<uint32_t>(n));
  });
  connect(m_softwareMode, &QRadioButton::clicked, this, [this] { SoftwareModeClick(); });
  connect(m_autoMode, &QRadioButton::clicked, this, [this] { AutoModeClick(); });
  connect(m_updateSeconds, &QSpinBox::valueChanged, this, [this] { ApplySwitchTime(); });
}

TScopeDeviceBase* TDriftCorrectionFrame::ResolveSource() {
  return AsSpectrometer(m_source.Resolve(m_manager, "Drift correction source"));
}

TMultiplexerBase* TDriftCorrectionFrame::ResolveSwitch() {
  TDeviceBase* device = m_switch.Resolve(m_manager, "Drift correction switch");
  return device != nullptr && device->IsMultiplexer ? static_cast<TMultiplexerBase*>(device) : nullptr;
}

std::vector<std::string> TDriftCorrectionFrame::RowSerials() const { return m_rows; }

void TDriftCorrectionFrame::Refresh() {
  m_source = {};
  m_entries.clear();
  m_sources->clear();
  m_sources->addItem("Off");
  std::string pointed;
  if (m_manager.DeviceCount() >= 2) {
    for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
      TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
      if (scope == nullptr || scope->Multiplexed) continue;
      m_sources->addItem(QString::fromStdString(scope->GetFriendlyName()));
      m_entries.push_back(scope->Serial());
    }
  }
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
    if (scope != nullptr && !scope->DriftSourceIdentity.empty()) pointed = scope->DriftSourceIdentity;
  }
  int index = 0;
  const auto it = std::find(m_entries.begin(), m_entries.end(), pointed);
  if (!pointed.empty() && it != m_entries.end()) index = static_cast<int>(it - m_entries.begin()) + 1;
  SelectSource(index);
}

void TDriftCorrectionFrame::SelectSource(int index) {
  m_sources->setCurrentIndex(std::clamp(index, 0, m_sources->count() - 1));
  TScopeDeviceBase* source = nullptr;
  if (index >= 1 && index <= static_cast<int>(m_entries.size()))
    source = AsSpectrometer(
        THeldDevice(m_entries[static_cast<std::size_t>(index - 1)]).Resolve(m_manager, "Drift correction source"));
  if (source != nullptr) {
    m_source = THeldDevice(*source);
    m_refreshing = true;
    m_intTime->setEnabled(true);
    m_averages->setEnabled(true);
    m_averages->setValue(static_cast<int>(std::min<uint32_t>(source->GetAverages(), 65000)));
    m_intTime->setValue(source->GetIntegrationTime());
    TMultiplexerBase* multiplexer = m_manager.FindMultiplexerOf(*source);
    m_switch = multiplexer != nullptr ? THeldDevice(*multiplexer) : THeldDevice();
    if (multiplexer != nullptr && SwitchesReferenceAutomatically(*multiplexer)) {
      const bool automatic = multiplexer->IsDefaultSequence() && multiplexer->SequencerEnabled();
      m_autoMode->setChecked(automatic);
      m_softwareMode->setChecked(!automatic);
      m_updateSeconds->setEnabled(automatic);
      m_updateSeconds->setValue(std::clamp(multiplexer->GetStepDelay(kReferenceStep) / 1000, 1, 65535));
      m_modeGroup->show();
    } else {
      m_modeGroup->hide();
    }
    m_refreshing = false;
  } else {
    if (TMultiplexerBase* multiplexer = ResolveSwitch();
        multiplexer != nullptr && SwitchesReferenceAutomatically(*multiplexer))
      multiplexer->SetSequencerEnabled(false);
    m_switch = {};
    m_modeGroup->hide();
    m_source = {};
    m_intTime->setEnabled(false);
    m_averages->setEnabled(false);
  }
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
    if (scope != nullptr && (m_source.Empty() || scope->DriftSourceIdentity != m_source.Serial()))
      scope->DriftSourceIdentity.clear();
  }
  FillChannelGrid();
}

void TDriftCorrectionFrame::FillChannelGrid() {
  m_rows.clear();
  m_grid->setRowCount(0);
  if (m_source.Empty() || m_manager.DeviceCount() <= 1) return;
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
    if (scope == nullptr || scope->Multiplexed || scope->Serial() == m_source.Serial()) continue;
    const int row = m_grid->rowCount();
    m_grid->insertRow(row);
    const std::string serial = scope->Serial();
    m_rows.push_back(serial);
    auto* tick = new QCheckBox(m_grid);
    tick->setObjectName(QStringLiteral("DriftCorrect_") + QString::fromStdString(serial));
    tick->setChecked(scope->DriftSourceIdentity == m_source.Serial());
    m_grid->setCellWidget(row, 0, tick);
    auto* name = new QTableWidgetItem(QString::fromStdString(scope->GetFriendlyName()));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    m_grid->setItem(row, 1, name);
    auto* time = new QDoubleSpinBox(m_grid);
    time->setObjectName(QStringLiteral("DriftIntTime_") + QString::fromStdString(serial));
    time->setDecimals(2);
    time->setRange(0.01, 600000.0);
    time->setValue(scope->GetIntegrationTime());
    m_grid->setCellWidget(row, 2, time);
    auto* averages = new QSpinBox(m_grid);
    averages->setObjectName(QStringLiteral("DriftAverages_") + QString::fromStdString(serial));
    averages->setRange(1, 65000);
    averages->setValue(static_cast<int>(std::min<uint32_t>(scope->GetAverages(), 65000)));
    m_grid->setCellWidget(row, 3, averages);
    connect(tick, &QCheckBox::clicked, this, [this, row](bool ticked) { RowTicked(row, ticked); });
    connect(time, &QDoubleSpinBox::valueChanged, this, [this, serial](double ms) {
      if (TScopeDeviceBase* device = AsSpectrometer(THeldDevice(serial).Resolve(m_manager, "Drift correction row")))
        device->SetIntegrationTime(static_cast<float>(ms));
    });
    connect(averages, &QSpinBox::valueChanged, this, [this, serial](int n) {
      if (TScopeDeviceBase* device = AsSpectrometer(THeldDevice(serial).Resolve(m_manager, "Drift correction row")))
        device->SetAverages(static_cast<uint32_t>(n));
    });
  }
}

void TDriftCorrectionFrame::RowTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  TScopeDeviceBase* device =
      AsSpectrometer(THeldDevice(m_rows[static_cast<std::size_t>(row)]).Resolve(m_manager, "Drift correction row"));
  if (device == nullptr) return;
  device->DriftSourceIdentity = ticked ? m_source.Serial() : std::string();
}

void TDriftCorrectionFrame::ApplySwitchTime() {
  if (m_refreshing) return;
  TMultiplexerBase* multiplexer = ResolveSwitch();
  if (multiplexer == nullptr) return;
  multiplexer->SetDefaultSequence(true);
  multiplexer->SetStepDelay(kReferenceStep, m_updateSeconds->value() * 1000);
}

void TDriftCorrectionFrame::SoftwareModeClick() {
  m_updateSeconds->setEnabled(false);
  if (TMultiplexerBase* multiplexer = ResolveSwitch()) multiplexer->SetSequencerEnabled(false);
}

void TDriftCorrectionFrame::AutoModeClick() {
  m_updateSeconds->setEnabled(true);
  if (m_autoMode->isChecked()) ApplySwitchTime();
}

// --- Merge groups ------------------------------------------------------------------------------------

TMergeSetupFrm::TMergeSetupFrm(TDeviceManager& manager, TMergeGroupList& groups, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_groups(groups) {
  setObjectName("MergeSetupFrm");
  m_groupList = new QListWidget(this);
  m_groupList->setObjectName("GroupListBox");
  m_memberList = new QListWidget(this);
  m_memberList->setObjectName("MemberListBox");
  m_newGroup = new QPushButton("Add", this);
  m_newGroup->setObjectName("NewGroupBtn");
  m_delGroup = new QPushButton("Del", this);
  m_delGroup->setObjectName("DelGroupBtn");
  m_addMember = new QPushButton("Add", this);
  m_addMember->setObjectName("AddMemberBtn");
  m_delMember = new QPushButton("Del", this);
  m_delMember->setObjectName("DelMemberBtn");
  m_help = new QPlainTextEdit(this);
  m_help->setObjectName("HelpMemo");
  m_help->setReadOnly(true);
  m_help->setMaximumHeight(60);

  auto* groupsBox = new QVBoxLayout;
  auto* groupTitle = new QHBoxLayout;
  groupTitle->addWidget(new QLabel("Merge Group", this));
  groupTitle->addStretch();
  groupTitle->addWidget(new QLabel("Activity", this));
  groupsBox->addLayout(groupTitle);
  groupsBox->addWidget(m_groupList);
  auto* groupButtons = new QHBoxLayout;
  groupButtons->addWidget(m_newGroup);
  groupButtons->addWidget(m_delGroup);
  groupsBox->addLayout(groupButtons);
  auto* membersBox = new QVBoxLayout;
  membersBox->addWidget(new QLabel("Group members", this));
  membersBox->addWidget(m_memberList);
  auto* memberButtons = new QHBoxLayout;
  memberButtons->addWidget(m_addMember);
  memberButtons->addWidget(m_delMember);
  membersBox->addLayout(memberButtons);
  auto* lists = new QHBoxLayout;
  lists->addLayout(groupsBox);
  lists->addLayout(membersBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addWidget(m_help);

  connect(m_newGroup, &QPushButton::clicked, this, [this] { NewGroupBtnClick(); });
  connect(m_delGroup, &QPushButton::clicked, this, [this] { DelGroupBtnClick(); });
  connect(m_addMember, &QPushButton::clicked, this, [this] { AddMemberBtnClick(); });
  connect(m_delMember, &QPushButton::clicked, this, [this] { DelMemberBtnClick(); });
  connect(m_groupList, &QListWidget::currentRowChanged, this, [this] {
    if (m_filling) return;
    PreparePicker();
    FillMembers();
    UpdateGroupButtons();
  });
  connect(m_groupList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!m_filling) GroupTicked(m_groupList->row(item), item->checkState() == Qt::Checked);
  });
  connect(m_memberList, &QListWidget::currentRowChanged, this, [this] { UpdateMemberButtons(); });
}

int TMergeSetupFrm::SelectedRow() const {
  const int row = m_groupList->currentRow();
  return row >= 0 && row < static_cast<int>(m_groups.Entries().size()) ? row : -1;
}

std::string TMergeSetupFrm::SelectedGroup() const {
  const int row = SelectedRow();
  return row < 0 ? std::string() : m_groups.Entries()[static_cast<std::size_t>(row)].Name;
}

void TMergeSetupFrm::SelectGroup(const std::string& name) {
  const int32_t index = m_groups.IndexOf(name);
  if (index >= 0) m_groupList->setCurrentRow(index);
}

void TMergeSetupFrm::FillGroupList() {
  m_filling = true;
  const std::string selected = SelectedGroup();
  m_groupList->clear();
  for (const TMergeGroupEntry& entry : m_groups.Entries()) {
    auto* item = new QListWidgetItem(QString::fromStdString(entry.Name));
    // A group with fewer than two members stays selectable (members are added to it) but its tick is
    // out of reach.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (entry.Enabled) flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    item->setCheckState(entry.Checked ? Qt::Checked : Qt::Unchecked);
    m_groupList->addItem(item);
  }
  const int32_t index = m_groups.IndexOf(selected);
  m_groupList->setCurrentRow(index);
  m_filling = false;
}

void TMergeSetupFrm::SyncGroups() {
  m_groups.Sync(m_manager);
  FillGroupList();
}

void TMergeSetupFrm::Refresh() {
  SyncGroups();
  if (SelectedRow() < 0 && !m_groups.Entries().empty()) {
    m_filling = true;
    m_groupList->setCurrentRow(0);
    m_filling = false;
  }
  PreparePicker();
  FillMembers();
  UpdateGroupButtons();
  m_help->setPlainText(m_groups.Entries().empty()
                           ? "To merge channels you first need to create a group"
                           : "Add spectrometers to the group by pressing add below the Group Members box");
}

void TMergeSetupFrm::PreparePicker() {
  if (m_picker == nullptr) m_picker = new TSelectDeviceFrm(this);
  m_picker->ClearExcluded();
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
    // A spectrometer belongs to at most one group.
    if (scope != nullptr && !scope->MergeGroupName.empty()) m_picker->ExcludeDevice(scope->Identity);
  }
}

void TMergeSetupFrm::FillMembers() {
  m_members.clear();
  m_memberList->clear();
  const std::string group = SelectedGroup();
  if (!group.empty()) {
    for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
      TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
      if (scope == nullptr || scope->MergeGroupName != group) continue;
      m_memberList->addItem(QString::fromStdString(scope->GetFriendlyName()));
      m_members.push_back(scope->Serial());
    }
  }
  UpdateMemberButtons();
}

void TMergeSetupFrm::UpdateMemberButtons() {
  const int32_t offered = m_manager.DeviceCount() - (m_picker != nullptr ? m_picker->ExcludedCount() : 0);
  m_addMember->setEnabled(m_manager.DeviceCount() >= 2 && SelectedRow() >= 0 && offered > 0);
  m_delMember->setEnabled(m_memberList->currentRow() >= 0);
}

void TMergeSetupFrm::UpdateGroupButtons() { m_delGroup->setEnabled(SelectedRow() >= 0); }

void TMergeSetupFrm::GroupTicked(int row, bool ticked) {
  if (row < 0 || row >= static_cast<int>(m_groups.Entries().size())) return;
  m_groups.SetChecked(row, ticked);
  m_manager.SetMergeGroupEnabled(m_groups.Entries()[static_cast<std::size_t>(row)].Name, ticked);
}

void TMergeSetupFrm::NewGroupBtnClick() {
  const QString proposal = QStringLiteral("Merge") + QString::number(m_groups.Entries().size());
  const std::optional<QString> typed = OptionsInputQuery(this, "New Group", "Provide a new group name", proposal);
  if (typed) {
    const std::string name = AcceptNewGroupName(m_manager, m_groups, typed->toStdString());
    if (!name.empty()) {
      m_groups.Add(name);
      FillGroupList();
      SelectGroup(name);
      m_manager.SetMergeGroupEnabled(name, true);
    }
  }
  SyncGroups();
  FillMembers();
  PreparePicker();
  UpdateMemberButtons();
  UpdateGroupButtons();
  m_help->setPlainText(m_groups.Entries().empty()
                           ? "To merge channels you first need to create a group"
                           : "Add spectrometers to the group by pressing add below the Group Members box");
}

void TMergeSetupFrm::AddMemberBtnClick() {
  const std::string group = SelectedGroup();
  if (group.empty()) return;
  PreparePicker();
  m_picker->ClearDevices();
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(m_manager.GetDevice(i));
    if (scope == nullptr) continue;
    if (scope->Kind != kDeviceKindLibrarySpectrometer && scope->Kind != kDeviceKindMultiplexChannel &&
        scope->Kind != kDeviceKindSimulatedSpectrometer)
      continue;
    m_picker->AddDevice(scope->Identity, scope->LineColor);
  }
  if (m_picker->exec() != QDialog::Accepted) return;
  // The device list may have changed while the picker was open: every serial is looked up again.
  const int32_t row = m_groups.IndexOf(group);
  if (row < 0) return;
  const bool ticked = m_groups.Entries()[static_cast<std::size_t>(row)].Checked;
  std::vector<std::string> added;
  for (int32_t i = 0; i < m_picker->SelectedCount(); ++i) {
    TScopeDeviceBase* scope = AsSpectrometer(THeldDevice(m_picker->GetSelected(i)).Resolve(m_manager, "Merge member"));
    if (scope == nullptr) continue;
    scope->MergeGroupName = group;
    scope->MergeEnabled = ticked;
    added.push_back(scope->Serial());
  }
  const bool several = m_manager.MergeGroupMemberCount(group) > 1;
  if (several) m_groups.SetChecked(row, true);
  m_manager.SetMergeGroupEnabled(group, m_groups.Entries()[static_cast<std::size_t>(row)].Checked);
  SyncGroups();
  FillMembers();
  PreparePicker();
  UpdateMemberButtons();
  if (m_manager.CheckMergeGroups()) return;
  // The wavelength ranges do not fit together (the manager has said so): this step is undone.
  for (const std::string& serial : added) m_manager.RemoveFromMergeGroup(serial);
  FillMembers();
  const bool stillSeveral = m_manager.MergeGroupMemberCount(group) > 1;
  if (!stillSeveral) m_manager.SetMergeGroupEnabled(group, false);
  SyncGroups();
  PreparePicker();
  UpdateMemberButtons();
  if (const int32_t index = m_groups.IndexOf(group); index >= 0) {
    m_groups.SetChecked(index, stillSeveral);
    FillGroupList();
  }
}

void TMergeSetupFrm::DelMemberBtnClick() {
  const int row = m_memberList->currentRow();
  if (row < 0 || row >= static_cast<int>(m_members.size())) return;
  const std::string group = SelectedGroup();
  m_manager.RemoveFromMergeGroup(m_members[static_cast<std::size_t>(row)]);
  FillMembers();
  if (!group.empty() && m_manager.MergeGroupMemberCount(group) < 2) {
    m_manager.SetMergeGroupEnabled(group, false);
    if (const int32_t index = m_groups.IndexOf(group); index >= 0) m_groups.SetChecked(index, false);
  }
  SyncGroups();
  PreparePicker();
  UpdateMemberButtons();
}

void TMergeSetupFrm::DelGroupBtnClick() {
  const int row = SelectedRow();
  if (row < 0) return;
  m_manager.DeleteMergeGroup(m_groups.Entries()[static_cast<std::size_t>(row)].Name);
  m_groups.Remove(row);
  FillGroupList();
  UpdateGroupButtons();
  PreparePicker();
  FillMembers();
}

// --- External trigger --------------------------------------------------------------------------------

TExternalTriggerFrame::TExternalTriggerFrame(TDeviceManager& manager, QWidget* parent)
    : QGroupBox(parent), m_manager(manager) {
  auto* device = new QGroupBox("Device", this);
  device->setObjectName("DeviceGroup");
  m_serial = new QLabel(device);
  m_serial->setObjectName("Serial");
  m_mode = new QLabel(device);
  m_mode->setObjectName("Mode");
  auto* deviceLayout = new QVBoxLayout(device);
  deviceLayout->addWidget(m_serial);
  deviceLayout->addWidget(m_mode);
  m_enable = new QCheckBox("Enable", this);
  m_enable->setObjectName("tEnable");
  m_type = new TRadioGroup("TriggerTypeGroup", "Trigger Type", {"Edge", "Level"}, this);
  m_type->SetItemIndex(0);
  m_scansBox = new QGroupBox("Scans per Trigger", this);
  m_scansBox->setObjectName("ScansPerTriggerBox");
  m_scans = new QSpinBox(m_scansBox);
  m_scans->setObjectName("nrScansTrigger");
  m_scans->setRange(1, kMaxScansPerTriggerOption);
  m_scans->setValue(1);
  auto* scansLayout = new QVBoxLayout(m_scansBox);
  scansLayout->addWidget(m_scans);
  m_scansBox->hide();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(device, 2);
  layout->addWidget(m_enable);
  layout->addWidget(m_type, 1);
  layout->addWidget(m_scansBox, 1);
  connect(m_enable, &QCheckBox::clicked, this, [this](bool ticked) { tEnableClick(ticked); });
}

void TExternalTriggerFrame::BindDevice(const TScopeDeviceBase& device) {
  m_device = THeldDevice(device);
  m_boardCode = device.m_BoardCode;
  setObjectName(QStringLiteral("TriggerFrame") + QString::fromStdString(device.Serial()));
  m_hasScans = IsSpectrometerKind(device.Kind);
  if (m_hasScans) {
    m_scansBox->show();
    m_type->setTitle("Trigger Type");
    m_type->SetItemIndex(device.ExternalTriggerType == 1 ? 1 : 0);
  }
  m_serial->setText(QString::fromStdString(device.GetFriendlyName()).trimmed());
  m_mode->setText(device.DeviceLinkMode == 0 ? "Alone" : device.DeviceLinkMode == 1 ? "Lead" : "");
  m_enable->setChecked(device.ExternalTrigger);
  m_scans->setValue(ClampScansPerTrigger(device.ScansPerTrigger));
}

void TExternalTriggerFrame::SetEnabledState(bool enabled, bool singleScanTrigger) {
  setEnabled(true);
  for (QWidget* control : std::initializer_list<QWidget*>{m_enable, m_serial, m_mode, m_type})
    control->setEnabled(enabled);
  if (singleScanTrigger && m_boardCode == "0669") {
    m_scansBox->setEnabled(false);
    m_scans->setEnabled(false);
    m_scans->setReadOnly(true);
    m_scans->setValue(1);
  } else {
    m_scansBox->setEnabled(enabled);
    m_scans->setEnabled(enabled);
    m_scans->setReadOnly(false);
  }
}

bool TExternalTriggerFrame::TriggerEnabled() const { return m_enable->isChecked(); }

TTriggerChoice TExternalTriggerFrame::Choice() const {
  TTriggerChoice choice;
  choice.Device = m_device;
  choice.Enabled = m_enable->isChecked();
  choice.Type = m_type->ItemIndex() == 1 ? 1 : 0;
  choice.ScansPerTrigger = m_scans->value();
  return choice;
}

bool TExternalTriggerFrame::ApplyToDevice() { return ApplyTriggerChoice(m_manager, Choice()); }

void TExternalTriggerFrame::tEnableClick(bool ticked) {
  if (!ticked) return;
  TScopeDeviceBase* scope = AsSpectrometer(m_device.Resolve(m_manager, "External trigger"));
  if (scope == nullptr) return;
  const std::string conflict = TriggerConflictMessage(m_manager, *scope);
  if (conflict.empty()) return;
  m_enable->setChecked(false);
  ProgramServices().AskUser(conflict, TMsgDlgType::Error, mbOK);
}

}  // namespace lumetra8
