#include "devices/ErrorForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "devices/DeviceBase.h"
#include "devices/DeviceFiles.h"
#include "devices/ProgramServices.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/QtUserMessages.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

QPointer<TErrorform> g_form;

std::string TranslateText(std::string_view text) {
  return QCoreApplication::translate("TErrorform", std::string(text).c_str()).toStdString();
}

bool HasWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

TErrorform::TErrorform(QWidget* owner) : QDialog(owner), m_Report({}, &TranslateText) {
  setObjectName("Errorform");
  setModal(false);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  Image1->setAlignment(Qt::AlignTop);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);

  CheckBox1 = new QCheckBox(this);
  CheckBox1->setObjectName("CheckBox1");

  OKButton = new QPushButton(tr("OK"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &TErrorform::OKButtonClick);

  auto* top = new QHBoxLayout;
  top->addWidget(Image1);
  top->addWidget(Memo1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CheckBox1, 1);
  bottom->addWidget(OKButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(bottom);
  resize(420, 200);
}

void TErrorform::CentreOnMainWindow() {
  QWidget* main = HasProgramServices() ? ProgramServices().MainWindow() : nullptr;
  if (main == nullptr) return;
  const QRect area = main->frameGeometry();
  // Made before its first move, so that the position is the window's own, as after any later one, and
  // its place is known at once to what comes up beside it.
  create();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void TErrorform::TakeOwner(QWidget* owner) {
  // A window of its own (a box asked while it was the active window) would make the two each other's owner: Qt
  // then climbs that loop for good. It goes with the main window instead.
  if (OwnsWindow(owner)) owner = MainWindowOrNull();
  if (owner == parentWidget() || OwnsWindow(owner)) return;
  if (QWidget* before = parentWidget()) before->removeEventFilter(this);
  const bool shown = isVisible();
  // A window whose owner changes is hidden: it is shown again with the new one.
  setParent(owner, windowFlags());
  if (owner != nullptr && owner != MainWindowOrNull()) owner->installEventFilter(this);
  if (shown) show();
}

bool TErrorform::OwnsWindow(const QWidget* window) const {
  for (const QWidget* up = window; up != nullptr; up = up->parentWidget())
    if (up == this) return true;
  return false;
}

QWidget* TErrorform::MainWindowOrNull() { return HasProgramServices() ? ProgramServices().MainWindow() : nullptr; }

bool TErrorform::eventFilter(QObject* watched, QEvent* event) {
  // The dialog it was shown above closes: an error not yet read stays on screen instead of going with
  // the dialog, above the modal dialog still open under it (a note of work over a dialog ends while the
  // dialog runs on), where it can be read and answered, else with the main window.
  if (watched == parentWidget() && event->type() == QEvent::Hide && !parentWidget()->isVisible()) {
    QWidget* next = MessageOwner(MainWindowOrNull());
    TakeOwner(next != parentWidget() ? next : MainWindowOrNull());
  }
  return QDialog::eventFilter(watched, event);
}

bool TErrorform::ShowError(const std::string& friendlyName, const std::string& functionName, int32_t code) {
  const TErrorReport::TOutcome outcome = m_Report.Report(friendlyName, functionName, code);
  if (outcome.Suppressed) return true;
  // Logged now; shown once the device manager's work that met it has ended, which meanwhile goes on or
  // ends by its own rules. The last error asked is the one shown.
  const uint64_t ticket = ++m_ErrorsAsked;
  TNestedWait::AfterTheWork(this, [this, ticket, functionName, code, text = outcome.Text] {
    if (ticket > m_ErrorShown) Display(ticket, functionName, code, text);
  });
  return false;
}

void TErrorform::Display(uint64_t ticket, const std::string& functionName, int32_t code, const std::string& text) {
  m_ErrorShown = ticket;
  setWindowTitle(tr("Error"));
  // Above the modal dialog that is open, if any (where it can be read and answered), else with the
  // main window.
  if (QApplication::activeModalWidget() != this) TakeOwner(MessageOwner(MainWindowOrNull()));
  CentreOnMainWindow();
  CheckBox1->setText(tr("Do not show this error again"));
  m_Code = code;
  m_Function = functionName;

  Memo1->clear();
  for (const QString& part : QString::fromStdString(text).split('\r')) {
    qsizetype first = 0;
    while (first < part.size() && part.at(first) == ' ') ++first;
    Memo1->appendPlainText(part.mid(first));
  }
  show();
  // A note of the same refusal comes up at the same place: neither covers the other.
  PlaceClearOfOtherKind(*this, TStayingWindow::DeviceError);
  raise();
  activateWindow();
}

void TErrorform::OKButtonClick() {
  const bool stored =
      !CheckBox1->isChecked() || !DeviceErrorSuppressible(m_Code) || m_Report.Suppress(m_Function, m_Code);
  close();
  // A choice that is not kept would be met again at the next such error, with no word why.
  if (!stored)
    ShowUserMessage("The choice not to show this error again could not be stored in " +
                    m_Report.ErrorsIniPath().string() + ": the error will be shown again.");
}

TErrorform* ErrorForm() {
  if (!HasWidgets()) return nullptr;
  AssertGuiThread("ErrorForm");
  if (g_form.isNull()) g_form = new TErrorform(TErrorform::MainWindowOrNull());
  return g_form.data();
}

bool ShowDeviceError(int32_t code, const TDeviceBase& device, const std::string& text) {
  // The identity's name field is Windows-1252, as the device library filled it.
  return ShowSpectrometerError(code, FixedTextToUtf8(device.Identity.m_UserFriendlyName), text);
}

bool ShowSpectrometerError(int32_t code, const std::string& name, const std::string& text) {
  if (code >= 0) return true;
  if (TErrorform* form = ErrorForm()) return form->ShowError(name, text, code);
  return TErrorReport().Report(name, text, code).Suppressed;
}

}  // namespace lumetra8
