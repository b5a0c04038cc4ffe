#include "settings/DevicesFrm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/AccessoryFrames.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "settings/OptionsDialogRules.h"

namespace lumetra8 {

// --- Add dialog ----------------------------------------------------------------------------------------

TAddDeviceForm::TAddDeviceForm(TDeviceManager& manager, QWidget* parent) : QDialog(parent), m_manager(manager) {
  setObjectName("AddDeviceForm");
  setWindowTitle("Add Electrical Optical Device");
  auto* info = new QGroupBox("New Device information", this);
  m_kinds = new QComboBox(info);
  m_kinds->setObjectName("SelectDeviceBox");
  for (int32_t kind = kDeviceKindMotorMultiplexer; kind <= kDeviceKindBeamSplitter; ++kind)
    m_kinds->addItem(kDeviceKindNames[static_cast<std::size_t>(kind)], kind);
  m_kinds->setCurrentIndex(-1);
  m_serialLabel = new QLabel(info);
  m_serialLabel->setObjectName("GeneratedSerial");
  m_name = new QLineEdit(info);
  m_name->setObjectName("FriendlyNameEdt");
  m_name->setMaxLength(64);
  auto* form = new QFormLayout(info);
  form->addRow("Select Device type", m_kinds);
  form->addRow("Generated Serial", m_serialLabel);
  form->addRow("Description or name", m_name);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKBtn");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelBtn");
  auto* image = new QGroupBox("Image", this);
  m_image = new QLabel(image);
  m_image->setObjectName("DevImage");
  m_image->setMinimumSize(160, 120);
  (new QVBoxLayout(image))->addWidget(m_image);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info);
  layout->addWidget(image);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_kinds, &QComboBox::currentIndexChanged, this, [this] { SelectDeviceBoxChange(); });
}

std::string TAddDeviceForm::GetFriendlyName() const { return m_name->text().trimmed().toStdString(); }

void TAddDeviceForm::SelectDeviceBoxChange() {
  if (m_kinds->currentIndex() < 0) return;
  m_kind = m_kinds->currentData().toInt();
  m_image->setPixmap(AccessoryPicture(static_cast<DeviceKind>(m_kind)));
  m_serial = GenerateAccessorySerial(m_manager, m_kind);
  m_serialLabel->setText(QString::fromStdString(m_serial));
}

void TAddDeviceForm::showEvent(QShowEvent* event) {
  // Another accessory may have taken the serial since the last opening.
  SelectDeviceBoxChange();
  m_name->clear();
  QDialog::showEvent(event);
}

// --- Accessory list --------------------------------------------------------------------------------------

TDevicesFrm::TDevicesFrm(TDeviceManager& manager, QWidget* parent) : QWidget(parent), m_manager(manager) {
  setObjectName("DevicesFrm");
  m_list = new QListWidget(this);
  m_list->setObjectName("DeviceListBox");
  auto* add = new QPushButton("Add", this);
  add->setObjectName("NewDeviceBtn");
  auto* del = new QPushButton("Del", this);
  del->setObjectName("DelDeviceBtn");
  m_setup = new QGroupBox(this);
  m_setup->setObjectName("DevicesGroupBox");
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Devices", this));
  left->addWidget(m_list);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(del);
  left->addLayout(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addWidget(m_setup, 2);
  connect(add, &QPushButton::clicked, this, [this] { NewDeviceBtnClick(); });
  connect(del, &QPushButton::clicked, this, [this] { DelDeviceBtnClick(); });
  m_frames = std::make_unique<TAccessoryFrameHost>(m_manager, m_setup);
  connect(m_list, &QListWidget::currentRowChanged, this, [this] { ShowSetupFrame(); });
}

TDevicesFrm::~TDevicesFrm() = default;

void TDevicesFrm::ShowSetupFrame() {
  const int row = m_list->currentRow();
  if (row < 0 || row >= static_cast<int>(m_serials.size())) {
    m_frames->Clear();
    return;
  }
  m_frames->Show(THeldDevice(m_serials[static_cast<std::size_t>(row)]).Resolve(m_manager, "Accessory setup"));
}

int32_t TDevicesFrm::SelectedIndex() const { return m_list->currentRow(); }

void TDevicesFrm::Refresh() {
  for (int32_t i = 0; i < m_manager.DeviceCount(); ++i) {
    const TDeviceBase* device = m_manager.GetDevice(i);
    if (device == nullptr || !IsAccessoryKind(device->Kind)) continue;
    const std::string serial = device->Serial();
    if (std::find(m_serials.begin(), m_serials.end(), serial) != m_serials.end()) continue;
    m_list->addItem(QString::fromStdString(device->FriendlyNameText()));
    m_serials.push_back(serial);
  }
  if (m_list->currentRow() < 0 && m_list->count() > 0) m_list->setCurrentRow(0);
}

void TDevicesFrm::SelectBySerial(const std::string& serial) {
  const auto it = std::find(m_serials.begin(), m_serials.end(), serial);
  if (it != m_serials.end()) m_list->setCurrentRow(static_cast<int>(it - m_serials.begin()));
}

void TDevicesFrm::NewDeviceBtnClick() {
  if (m_addForm == nullptr) m_addForm = new TAddDeviceForm(m_manager, this);
  if (m_addForm->exec() != QDialog::Accepted) return;
  const std::string serial = m_addForm->GetGeneratedSerial();
  if (AddAccessory(m_manager, m_addForm->GetDeviceKind(), serial, m_addForm->GetFriendlyName()) == nullptr) return;
  Refresh();
  SelectBySerial(serial);
}

void TDevicesFrm::DelDeviceBtnClick() {
  const int row = m_list->currentRow();
  if (row < 0 || row >= static_cast<int>(m_serials.size())) return;
  const std::string serial = m_serials[static_cast<std::size_t>(row)];
  m_frames->Clear();
  if (TDeviceBase* device = THeldDevice(serial).Resolve(m_manager, "Accessory list"))
    m_manager.DeleteDeviceAndSort(device);
  m_serials.erase(m_serials.begin() + row);
  delete m_list->takeItem(row);
  if (m_list->count() == 0) {
    m_list->setCurrentRow(-1);
  } else {
    m_list->setCurrentRow(std::max(row - 1, 0));
  }
  ShowSetupFrame();
}

}  // namespace lumetra8
