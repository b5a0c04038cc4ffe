/*
 * Builds the accessory page and its add dialog on top of the device manager. The list widget and
 * m_Serials run in parallel, so row i of the list belongs to m_Serials[i], and a row is turned
 * into a serial first and into a device only at the moment of use. Adding runs from the dialog
 * through AddAccessory, Refresh and SelectBySerial. Deleting clears the setup frame, then removes
 * the device, then the entry. A change of the current row drives the setup frame.
 */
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

TAddDeviceForm::TAddDeviceForm(TDeviceManager& manager, QWidget* parent) : QDialog(parent), m_Manager(manager) {
  setObjectName("AddDeviceForm");
  setWindowTitle("Add Electrical Optical Device");
  auto* info = new QGroupBox("New Device information", this);
  m_Kinds = new QComboBox(info);
  m_Kinds->setObjectName("SelectDeviceBox");
  // The kinds between the two limits have to be consecutive and kDeviceKindNames has to be indexed
  // by kind. The kind travels as item data, so a row number need not equal it.
  for (int32_t kind = kDeviceKindMotorMultiplexer; kind <= kDeviceKindBeamSplitter; ++kind)
    m_Kinds->addItem(kDeviceKindNames[static_cast<std::size_t>(kind)], kind);
  // A combo box selects its first item by itself when items are added; -1 makes the user choose.
  // The change signal is connected further down, so this does not run the handler.
  m_Kinds->setCurrentIndex(-1);
  m_SerialLabel = new QLabel(info);
  m_SerialLabel->setObjectName("GeneratedSerial");
  m_Name = new QLineEdit(info);
  m_Name->setObjectName("FriendlyNameEdt");
  m_Name->setMaxLength(64);
  auto* form = new QFormLayout(info);
  form->addRow("Select Device type", m_Kinds);
  form->addRow("Generated Serial", m_SerialLabel);
  form->addRow("Description or name", m_Name);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKBtn");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelBtn");
  auto* image = new QGroupBox("Image", this);
  m_Image = new QLabel(image);
  m_Image->setObjectName("DevImage");
  m_Image->setMinimumSize(160, 120);
  (new QVBoxLayout(image))->addWidget(m_Image);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info);
  layout->addWidget(image);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_Kinds, &QComboBox::currentIndexChanged, this, [this] { SelectDeviceBoxChange(); });
}

std::string TAddDeviceForm::GetFriendlyName() const { return m_Name->text().trimmed().toStdString(); }

void TAddDeviceForm::SelectDeviceBoxChange() {
  // Without a chosen kind the serial, picture and kind stay as they are.
  if (m_Kinds->currentIndex() < 0) return;
  m_Kind = m_Kinds->currentData().toInt();
  m_Image->setPixmap(AccessoryPicture(static_cast<DeviceKind>(m_Kind)));
  m_Serial = GenerateAccessorySerial(m_Manager, m_Kind);
  m_SerialLabel->setText(QString::fromStdString(m_Serial));
}

// The page reuses one dialog object, so the chosen kind survives from the last opening, while the
// serial is generated anew and the name starts empty.
void TAddDeviceForm::showEvent(QShowEvent* event) {
  // Another accessory may have taken the serial since the last opening.
  SelectDeviceBoxChange();
  m_Name->clear();
  QDialog::showEvent(event);
}

// --- Accessory list --------------------------------------------------------------------------------------

TDevicesFrm::TDevicesFrm(TDeviceManager& manager, QWidget* parent) : QWidget(parent), m_Manager(manager) {
  setObjectName("DevicesFrm");
  m_List = new QListWidget(this);
  m_List->setObjectName("DeviceListBox");
  auto* add = new QPushButton("Add", this);
  add->setObjectName("NewDeviceBtn");
  auto* del = new QPushButton("Del", this);
  del->setObjectName("DelDeviceBtn");
  m_Setup = new QGroupBox(this);
  m_Setup->setObjectName("DevicesGroupBox");
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Devices", this));
  left->addWidget(m_List);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(del);
  left->addLayout(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addWidget(m_Setup, 2);
  connect(add, &QPushButton::clicked, this, [this] { NewDeviceBtnClick(); });
  connect(del, &QPushButton::clicked, this, [this] { DelDeviceBtnClick(); });
  // The frame host must exist before the row signal is connected, because ShowSetupFrame uses
  // m_Frames without a check.
  m_Frames = std::make_unique<TAccessoryFrameHost>(m_Manager, m_Setup);
  connect(m_List, &QListWidget::currentRowChanged, this, [this] { ShowSetupFrame(); });
}

// Defined here because the header only declares TAccessoryFrameHost, and the unique_ptr needs the
// complete type to delete it.
TDevicesFrm::~TDevicesFrm() = default;

void TDevicesFrm::ShowSetupFrame() {
  const int row = m_List->currentRow();
  // The row is -1 without a selection. The upper limit matters while an entry is being deleted,
  // when the list can briefly be longer than m_Serials.
  if (row < 0 || row >= static_cast<int>(m_Serials.size())) {
    m_Frames->Clear();
    return;
  }
  m_Frames->Show(THeldDevice(m_Serials[static_cast<std::size_t>(row)]).Resolve(m_Manager, "Accessory setup"));
}

int32_t TDevicesFrm::SelectedIndex() const { return m_List->currentRow(); }

// Only appends: existing entries keep their row and their text, so a row number stays good across
// a refresh.
void TDevicesFrm::Refresh() {
  for (int32_t i = 0; i < m_Manager.DeviceCount(); ++i) {
    const TDeviceBase* device = m_Manager.GetDevice(i);
    if (device == nullptr || !IsAccessoryKind(device->Kind)) continue;
    const std::string serial = device->Serial();
    if (std::find(m_Serials.begin(), m_Serials.end(), serial) != m_Serials.end()) continue;
    m_List->addItem(QString::fromStdString(device->FriendlyNameText()));
    m_Serials.push_back(serial);
  }
  // Setting the row emits the row signal, which shows the setup frame of the first accessory.
  if (m_List->currentRow() < 0 && m_List->count() > 0) m_List->setCurrentRow(0);
}

void TDevicesFrm::SelectBySerial(const std::string& serial) {
  const auto it = std::find(m_Serials.begin(), m_Serials.end(), serial);
  // The position in m_Serials is the list row; an unknown serial leaves the selection alone.
  if (it != m_Serials.end()) m_List->setCurrentRow(static_cast<int>(it - m_Serials.begin()));
}

void TDevicesFrm::NewDeviceBtnClick() {
  if (m_AddForm == nullptr) m_AddForm = new TAddDeviceForm(m_Manager, this);
  if (m_AddForm->exec() != QDialog::Accepted) return;
  const std::string serial = m_AddForm->GetGeneratedSerial();
  if (AddAccessory(m_Manager, m_AddForm->GetDeviceKind(), serial, m_AddForm->GetFriendlyName()) == nullptr) return;
  // The new entry has to be appended before its serial can be found and selected.
  Refresh();
  SelectBySerial(serial);
}

void TDevicesFrm::DelDeviceBtnClick() {
  const int row = m_List->currentRow();
  if (row < 0 || row >= static_cast<int>(m_Serials.size())) return;
  const std::string serial = m_Serials[static_cast<std::size_t>(row)];
  // The setup frame was given this device, so it is cleared before the device is deleted.
  m_Frames->Clear();
  // If the serial no longer resolves to a device, the stale entry is still removed below.
  if (TDeviceBase* device = THeldDevice(serial).Resolve(m_Manager, "Accessory list"))
    m_Manager.DeleteDeviceAndSort(device);
  m_Serials.erase(m_Serials.begin() + row);
  delete m_List->takeItem(row);
  if (m_List->count() == 0) {
    m_List->setCurrentRow(-1);
  } else {
    // Selects the entry above the deleted one: after deleting row 3 it is row 2, after deleting
    // row 0 it is the new row 0.
    m_List->setCurrentRow(std::max(row - 1, 0));
  }
  // The explicit call is needed because setCurrentRow emits nothing when the row number is already
  // current, for example 0 after deleting the first entry, although another accessory now stands
  // there.
  ShowSetupFrame();
}

}  // namespace lumetra8
