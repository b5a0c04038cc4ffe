/*
 * Lets the user pick devices by name while the code works with their serials. The caller fills the
 * exclusions first and the devices afterwards, since AddDevice tests the exclusions only at the
 * moment of adding. List rows and m_Serials run in parallel. Confirm turns the selected rows into
 * the serials that GetSelected returns.
 */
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
  // The bar fills rows 4 to 7 of the 12 and the rest stays transparent, so that the list's
  // background shows around it.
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
  m_List = new QListWidget(this);
  m_List->setObjectName("HTMListBox1");
  m_List->setIconSize(QSize(24, 12));
  m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
  layout->addWidget(m_List);
  layout->addLayout(buttons);
  // Confirm runs before accept(), because the caller may read the selection as soon as exec()
  // returns.
  connect(ok, &QPushButton::clicked, this, [this] {
    Confirm();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    CancelChoice();
    reject();
  });
  connect(m_List, &QListWidget::itemDoubleClicked, this, [this] {
    Confirm();
    accept();
  });
  resize(320, 240);
}

void TSelectDeviceFrm::ClearExcluded() { m_Excluded.clear(); }

void TSelectDeviceFrm::ExcludeDevice(const OspIdentityType& identity) {
  const std::string serial = SerialOf(identity);
  if (IndexOfExcluded(serial) < 0) m_Excluded.push_back(serial);
}

int32_t TSelectDeviceFrm::IndexOfExcluded(const std::string& serial) const {
  const auto it = std::find(m_Excluded.begin(), m_Excluded.end(), serial);
  return it == m_Excluded.end() ? -1 : static_cast<int32_t>(it - m_Excluded.begin());
}

// Both go together: a serial left behind would shift each later row to the wrong device.
void TSelectDeviceFrm::ClearDevices() {
  m_List->clear();
  m_Serials.clear();
}

void TSelectDeviceFrm::AddDevice(const OspIdentityType& identity, uint32_t color) {
  const std::string serial = SerialOf(identity);
  // Leaves before either the item or the serial is added, so the two lists keep the same length.
  if (IndexOfExcluded(serial) >= 0) return;
  // Plain item text: a name is shown as it is, never read as markup.
  auto* item = new QListWidgetItem(Swatch(color), QString::fromStdString(FixedTextToUtf8(identity.m_UserFriendlyName)));
  QFont font = item->font();
  font.setBold(true);
  item->setFont(font);
  m_List->addItem(item);
  m_Serials.push_back(serial);
}

void TSelectDeviceFrm::SetMultiSelect(bool multi) {
  m_List->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::string TSelectDeviceFrm::GetSelected(int32_t index) const {
  // Covers a negative index and an empty selection too: with two serials chosen, only 0 and 1
  // return text.
  if (index < 0 || index >= SelectedCount()) return {};
  return m_Selection[static_cast<std::size_t>(index)];
}

void TSelectDeviceFrm::Confirm() {
  // Starts afresh, so that confirming twice does not list a serial twice. Walking the rows gives
  // list order, whatever order the user clicked in.
  m_Selection.clear();
  for (int row = 0; row < m_List->count(); ++row) {
    if (m_List->item(row)->isSelected()) m_Selection.push_back(m_Serials[static_cast<std::size_t>(row)]);
  }
}

void TSelectDeviceFrm::CancelChoice() { m_Selection.clear(); }

}  // namespace lumetra8
