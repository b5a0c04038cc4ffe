#include "host/ChannelButton.h"

#include <QAction>
#include <QMenu>

namespace lumetra8 {

TChannelButton::TChannelButton(const char* objectName, QWidget* parent) : QToolButton(parent) {
  setObjectName(objectName);
  setText(tr("Channel"));
  setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(this);
  menu->setObjectName("SelectChannelMenu");
  setMenu(menu);
}

TDevicePtr TChannelButton::Refill(TDevices* devices, const std::string& rememberedSerial) {
  menu()->clear();
  if (devices == nullptr || devices->Count() == 0) return nullptr;
  for (int i = 0; i < devices->Count(); ++i) {
    const TDevicePtr device = devices->GetItem(i);
    if (!device) continue;
    QAction* item = menu()->addAction(QString::fromStdString(device->FriendlyName()));
    item->setCheckable(true);
    const int32_t id = device->Id();
    item->setData(id);
    connect(item, &QAction::triggered, this, [this, id] {
      CheckOnly(id);
      emit ChannelChosen(id);
    });
  }
  const TDevicePtr chosen = rememberedSerial.empty() ? devices->GetItem(0) : devices->FindBySerial(rememberedSerial);
  CheckOnly(chosen ? std::optional(chosen->Id()) : std::nullopt);
  return chosen;
}

void TChannelButton::CheckOnly(std::optional<int32_t> deviceId) {
  for (QAction* item : menu()->actions()) item->setChecked(deviceId && item->data().toInt() == *deviceId);
}

std::optional<int32_t> TChannelButton::ItemNamed(const QString& name) const {
  for (QAction* item : menu()->actions())
    if (item->text().compare(name, Qt::CaseInsensitive) == 0) return item->data().toInt();
  return std::nullopt;
}

QString LiveDataTitle(const std::string& friendlyName, const QString& warnings) {
  return TChannelButton::tr("Live data from:") + " " + "<P align=\"center\"><B>" +
         QString::fromStdString(friendlyName).toHtmlEscaped() +
         (warnings.isEmpty() ? QStringLiteral(" </B></P>") : " </B>    " + warnings + "</P>");
}

QString WarningText(const QString& text) { return "<FONT color=\"#FF5000\">" + text + "</FONT>"; }

}  // namespace lumetra8
