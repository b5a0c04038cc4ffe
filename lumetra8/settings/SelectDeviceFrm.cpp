#include "settings/SelectDeviceFrm.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

std::string SerialOf(const OspIdentityType& identity) { return FixedTextToUtf8(identity.m_SerialNumber); }

// A short horizontal bar in the line colour, the way the chart draws the device.
QIcon Swatch(uint32_t color) {
  const QColor line = ColourOfWindowsValue(color);
  QImage image(24, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 4; y < 8; ++y) {
    for (int x = 0; x < 24; ++x) image.setPixelColor(x, y, line);
  }
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

TSelectDeviceFrm::TSelectDeviceFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("SelectDeviceFrm");
  setWindowTitle("Selected a device");
  m_list = new QListWidget(this);
  m_list->setObjectName("HTMListBox1");
  m_list->setIconSize(QSize(24, 12));
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("Button1");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("Button2");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] {
    Confirm();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    CancelChoice();
    reject();
  });
  connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
    Confirm();
    accept();
  });
  resize(320, 240);
}

void TSelectDeviceFrm::ClearExcluded() { m_excluded.clear(); }

void TSelectDeviceFrm::ExcludeDevice(const OspIdentityType& identity) {
  const std::string serial = SerialOf(identity);
  if (IndexOfExcluded(serial) < 0) m_excluded.push_back(serial);
}

int32_t TSelectDeviceFrm::IndexOfExcluded(const std::string& serial) const {
  const auto it = std::find(m_excluded.begin(), m_excluded.end(), serial);
  return it == m_excluded.end() ? -1 : static_cast<int32_t>(it - m_excluded.begin());
}

void TSelectDeviceFrm::ClearDevices() {
  m_list->clear();
  m_serials.clear();
}

void TSelectDeviceFrm::AddDevice(const OspIdentityType& identity, uint32_t color) {
  const std::string serial = SerialOf(identity);
  if (IndexOfExcluded(serial) >= 0) return;
  // Plain item text: a name is shown as it is, never read as markup.
  auto* item = new QListWidgetItem(Swatch(color), QString::fromStdString(FixedTextToUtf8(identity.m_UserFriendlyName)));
  QFont font = item->font();
  font.setBold(true);
  item->setFont(font);
  m_list->addItem(item);
  m_serials.push_back(serial);
}

void TSelectDeviceFrm::SetMultiSelect(bool multi) {
  m_list->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::string TSelectDeviceFrm::GetSelected(int32_t index) const {
  if (index < 0 || index >= SelectedCount()) return {};
  return m_selection[static_cast<std::size_t>(index)];
}

void TSelectDeviceFrm::Confirm() {
  m_selection.clear();
  for (int row = 0; row < m_list->count(); ++row) {
    if (m_list->item(row)->isSelected()) m_selection.push_back(m_serials[static_cast<std::size_t>(row)]);
  }
}

void TSelectDeviceFrm::CancelChoice() { m_selection.clear(); }

}  // namespace lumetra8
