/*
 * Asks an update server for a version document and shows the running version beside the newest one
 * known. A check goes from CheckNow through the worker's download to AnswerArrived, which stores
 * the outcome and refreshes the labels through ShowVersions. A startup check opens the dialog only
 * when its answer is newer. The startup switch is read from the settings file at construction and
 * written back when the dialog finishes.
 */
#include "main/CheckForUpdateFrm.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "SharedSource/DebugLog.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "main/ApplicationSettings.h"

namespace lumetra8 {

namespace {
constexpr const char* kRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";
constexpr const char* kDefaultLink = "https://www.quelmar.invalid/lumetra8";

QString VersionText(const TVersionNumbers& v) {
  return QStringLiteral("%1.%2.%3.%4").arg(v.Major).arg(v.Minor).arg(v.Sub).arg(v.Build);
}
}  // namespace

TCheckForUpdateFrm::TCheckForUpdateFrm(const std::filesystem::path& settingsFile, const TVersionNumbers& current,
                                       QWidget* parent)
    : QDialog(parent), m_SettingsFile(settingsFile), m_Current(current), m_Link(kDefaultLink) {
  setObjectName(QStringLiteral("CheckForUpdateFrm"));
  setWindowTitle(tr("Checking for updates"));
  TXMLLib xml;
  xml.Open(settingsFile);
  xml.SelectSection(kRoot);
  m_CheckOnStartup = xml.ReadBool("CheckForUpdate", true);
  m_Server = xml.ReadString("UpdateServer", "");

  QPointer<TCheckForUpdateFrm> self(this);
  // Qt finds the method by its name at run time, so renaming AnswerArrived means changing this
  // string too.
  m_Worker = std::make_unique<TNetWorker>([self] {
    // Any thread: only the wake crosses into Qt; the answer stays in the worker's mailbox.
    QMetaObject::invokeMethod(self.data(), "AnswerArrived", Qt::QueuedConnection);
  });

  auto* layout = new QVBoxLayout(this);
  m_CurrentLabel = new QLabel(this);
  m_CurrentLabel->setObjectName(QStringLiteral("CurrentVersion"));
  m_NewestLabel = new QLabel(this);
  m_NewestLabel->setObjectName(QStringLiteral("NewestVersion"));
  m_CheckBox = new QCheckBox(tr("Check for update on startup"), this);
  m_CheckBox->setObjectName(QStringLiteral("CheckOnStartup"));
  // The tick changes only the member; the file is written when the dialog finishes.
  connect(m_CheckBox, &QCheckBox::toggled, this, [this](bool on) { m_CheckOnStartup = on; });
  m_UpdateButton = new QPushButton(tr("Go to My Quelmar Page"), this);
  m_UpdateButton->setObjectName(QStringLiteral("UpdateBtn"));
  m_UpdateButton->setVisible(false);
  connect(m_UpdateButton, &QPushButton::clicked, this, [this] { UpdateBtnClick(); });
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("CloseBtn"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(m_CurrentLabel);
  layout->addWidget(m_NewestLabel);
  layout->addWidget(m_CheckBox);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_UpdateButton);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  ShowVersions();
}

TCheckForUpdateFrm::~TCheckForUpdateFrm() {
  // Ends the worker while the dialog's other members still exist.
  m_Worker->Abort();
  m_Worker.reset();
}

bool TCheckForUpdateFrm::CheckNow() {
  const std::string url = VersionDocumentUrl(m_Server);
  if (url.empty()) return false;
  WriteDebugLog("Check for update: " + url);
  m_Worker->Download(url);
  // Counting after Download is early enough: AnswerArrived is queued to this thread and cannot run
  // before this method returns.
  ++m_Pending;
  ShowVersions();
  return true;
}

bool TCheckForUpdateFrm::CheckAtStartup() {
  if (!m_CheckOnStartup) return false;
  // Stays false when no check could start, so no later answer opens the dialog by itself.
  m_OpenWhenNewer = CheckNow();
  return m_CheckOnStartup;
}

void TCheckForUpdateFrm::AnswerArrived() {
  for (const TNetAnswer& answer : m_Worker->Take()) {
    if (m_Pending > 0) --m_Pending;
    if (!answer.Ok) {
      WriteDebugLog("Check for update failed: " + answer.Error);
      // An earlier answer stays in m_Newest; only the problem is noted beside it.
      m_Problem =
          tr("could not reach %1 (%2)").arg(QString::fromStdString(m_Server), QString::fromStdString(answer.Error));
      continue;
    }
    // Anything but the version document (an error page, a proxy's answer) changes nothing.
    if (auto info = ParseVersionDocument(answer.Body, kDefaultLink)) {
      m_Newest = info->Newest;
      m_Link = info->DownloadLink;
      m_Answered = true;
      m_Problem.clear();
    } else {
      m_Problem = tr("%1 did not answer with a version document").arg(QString::fromStdString(m_Server));
    }
  }
  ShowVersions();
  // Holds for one round of answers, a failed one included. A dialog the user has already opened is
  // not opened again.
  if (m_OpenWhenNewer) {
    m_OpenWhenNewer = false;
    if (IsNewer() && !isVisible()) open();
  }
  if (OnAnswer) OnAnswer();
}

void TCheckForUpdateFrm::ShowVersions() {
  m_CheckBox->setChecked(m_CheckOnStartup);
  m_CurrentLabel->setText(tr("Current Version: ") + VersionText(m_Current));
  m_NewestLabel->setText(tr("Newest Version: ") + NewestText());
  m_UpdateButton->setVisible(IsNewer());
}

QString TCheckForUpdateFrm::NewestText() const {
  // Four zeros would read as a version the server named: what is not known is said as such.
  if (m_Pending > 0 && !m_Answered) return tr("checking %1 ...").arg(QString::fromStdString(m_Server));
  if (m_Server.empty() && !m_Answered) return tr("unknown (no update server is set)");
  if (!m_Answered) return m_Problem.isEmpty() ? tr("unknown") : tr("unknown: %1").arg(m_Problem);
  if (!m_Problem.isEmpty()) return VersionText(m_Newest) + tr(" (now %1)").arg(m_Problem);
  return VersionText(m_Newest);
}

void TCheckForUpdateFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowVersions();
  // While the startup check still waits for its answer, showing the dialog does not start a second
  // one.
  if (!m_OpenWhenNewer) CheckNow();
}

void TCheckForUpdateFrm::UpdateBtnClick() {
  // The link may come from a downloaded document, so it is tested before the desktop opens it.
  if (!IsOpenableLink(m_Link)) {
    WriteDebugLog("Download link refused: " + m_Link);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(m_Link)));
}

void TCheckForUpdateFrm::SaveSetting() {
  // A first start has no settings file yet: the choice starts it rather than being lost.
  std::error_code ec;
  if (!std::filesystem::is_directory(m_SettingsFile.parent_path(), ec)) return;
  // Asked before Save can create the file. A new file needs the version, because
  // LoadApplicationFile takes a file without one as "8.0" and then skips its recent files and
  // Ethernet serials. An existing file keeps the version it has.
  const bool existed = std::filesystem::exists(m_SettingsFile, ec);
  TXMLLib xml;
  xml.Open(m_SettingsFile);
  xml.SelectSection(kRoot);
  if (!existed) xml.WriteString("Version", kSettingsVersion);
  xml.WriteBool("CheckForUpdate", m_CheckOnStartup);
  if (!xml.Save()) ShowUserMessage("The update check setting could not be saved: " + xml.LastError());
}

// Accepting and rejecting both pass through here, so the choice is kept however the user closes
// the dialog.
void TCheckForUpdateFrm::done(int result) {
  SaveSetting();
  QDialog::done(result);
}

}  // namespace lumetra8
