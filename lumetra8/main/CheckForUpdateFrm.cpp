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
#include "SharedSource/XMLLib.h"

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
    : QDialog(parent), m_settingsFile(settingsFile), m_current(current), m_link(kDefaultLink) {
  setObjectName(QStringLiteral("CheckForUpdateFrm"));
  setWindowTitle(tr("Checking for updates"));
  TXMLLib xml;
  xml.Open(settingsFile);
  xml.SelectSection(kRoot);
  m_checkOnStartup = xml.ReadBool("CheckForUpdate", true);
  m_server = xml.ReadString("UpdateServer", "");

  QPointer<TCheckForUpdateFrm> self(this);
  m_worker = std::make_unique<TNetWorker>([self] {
    // Any thread: only the wake crosses into Qt; the answer stays in the worker's mailbox.
    QMetaObject::invokeMethod(self.data(), "AnswerArrived", Qt::QueuedConnection);
  });

  auto* layout = new QVBoxLayout(this);
  m_currentLabel = new QLabel(this);
  m_currentLabel->setObjectName(QStringLiteral("CurrentVersion"));
  m_newestLabel = new QLabel(this);
  m_newestLabel->setObjectName(QStringLiteral("NewestVersion"));
  m_checkBox = new QCheckBox(tr("Check for update on startup"), this);
  m_checkBox->setObjectName(QStringLiteral("CheckOnStartup"));
  connect(m_checkBox, &QCheckBox::toggled, this, [this](bool on) { m_checkOnStartup = on; });
  m_updateButton = new QPushButton(tr("Go to My Quelmar Page"), this);
  m_updateButton->setObjectName(QStringLiteral("UpdateBtn"));
  m_updateButton->setVisible(false);
  connect(m_updateButton, &QPushButton::clicked, this, [this] { UpdateBtnClick(); });
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("CloseBtn"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(m_currentLabel);
  layout->addWidget(m_newestLabel);
  layout->addWidget(m_checkBox);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_updateButton);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  ShowVersions();
}

TCheckForUpdateFrm::~TCheckForUpdateFrm() {
  m_worker->Abort();
  m_worker.reset();
}

bool TCheckForUpdateFrm::CheckNow() {
  const std::string url = VersionDocumentUrl(m_server);
  if (url.empty()) return false;
  WriteDebugLog("Check for update: " + url);
  m_worker->Download(url);
  ++m_pending;
  ShowVersions();
  return true;
}

bool TCheckForUpdateFrm::CheckAtStartup() {
  if (!m_checkOnStartup) return false;
  m_openWhenNewer = CheckNow();
  return m_checkOnStartup;
}

void TCheckForUpdateFrm::AnswerArrived() {
  for (const TNetAnswer& answer : m_worker->Take()) {
    if (m_pending > 0) --m_pending;
    if (!answer.Ok) {
      WriteDebugLog("Check for update failed: " + answer.Error);
      m_problem =
          tr("could not reach %1 (%2)").arg(QString::fromStdString(m_server), QString::fromStdString(answer.Error));
      continue;
    }
    // Anything but the version document (an error page, a proxy's answer) changes nothing.
    if (auto info = ParseVersionDocument(answer.Body, kDefaultLink)) {
      m_newest = info->Newest;
      m_link = info->DownloadLink;
      m_answered = true;
      m_problem.clear();
    } else {
      m_problem = tr("%1 did not answer with a version document").arg(QString::fromStdString(m_server));
    }
  }
  ShowVersions();
  if (m_openWhenNewer) {
    m_openWhenNewer = false;
    if (IsNewer() && !isVisible()) open();
  }
  if (OnAnswer) OnAnswer();
}

void TCheckForUpdateFrm::ShowVersions() {
  m_checkBox->setChecked(m_checkOnStartup);
  m_currentLabel->setText(tr("Current Version: ") + VersionText(m_current));
  m_newestLabel->setText(tr("Newest Version: ") + NewestText());
  m_updateButton->setVisible(IsNewer());
}

QString TCheckForUpdateFrm::NewestText() const {
  // Four zeros would read as a version the server named: what is not known is said as such.
  if (m_pending > 0 && !m_answered) return tr("checking %1 ...").arg(QString::fromStdString(m_server));
  if (m_server.empty() && !m_answered) return tr("unknown (no update server is set)");
  if (!m_answered) return m_problem.isEmpty() ? tr("unknown") : tr("unknown: %1").arg(m_problem);
  if (!m_problem.isEmpty()) return VersionText(m_newest) + tr(" (now %1)").arg(m_problem);
  return VersionText(m_newest);
}

void TCheckForUpdateFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowVersions();
  if (!m_openWhenNewer) CheckNow();
}

void TCheckForUpdateFrm::UpdateBtnClick() {
  if (!IsOpenableLink(m_link)) {
    WriteDebugLog("Download link refused: " + m_link);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(m_link)));
}

void TCheckForUpdateFrm::SaveSetting() {
  // In a first run the settings file is not written yet: the user's choice starts it, or it is lost.
  std::error_code ec;
  if (!std::filesystem::is_directory(m_settingsFile.parent_path(), ec)) return;
  TXMLLib xml;
  xml.Open(m_settingsFile);
  xml.SelectSection(kRoot);
  xml.WriteBool("CheckForUpdate", m_checkOnStartup);
  if (!xml.Save()) WriteDebugLog("Check for update: the setting could not be saved: " + xml.LastError());
}

void TCheckForUpdateFrm::done(int result) {
  SaveSetting();
  QDialog::done(result);
}

}  // namespace lumetra8
