/*
 * Keeps a time-stamped log and sends it with the user's description as a report. SendReport stores
 * the full text in m_PendingText, then gives it to the network worker or, with no host set,
 * straight to the mail program. The worker's answer comes back as a queued call to AnswerArrived,
 * which finishes or passes the same stored text to the mail program. Host and From follow their
 * edit fields, so loaded settings reach them through those fields.
 */
#include "main/ReportIssueFrm.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "SharedSource/DebugLog.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {
constexpr const char* kSubject = "Bug report Lumetra 8";
// An empty path must add no leading backslash: "" leads to "ReportBug\host", "Program" to
// "Program\ReportBug\host".
std::string WithSlash(const std::string& path) { return path.empty() ? path : path + "\\"; }
}  // namespace

TReportIssueFrm::TReportIssueFrm(const std::string& versionText, QWidget* parent)
    : QDialog(parent), m_Version(versionText) {
  setObjectName(QStringLiteral("ReportIssueFrm"));
  setWindowTitle(tr("Report Issue"));
  QPointer<TReportIssueFrm> self(this);
  // The queued call makes AnswerArrived run from the event loop of the dialog's thread, where
  // widgets may be touched. It is found by name at run time, so it must stay Q_INVOKABLE and a
  // rename must change this string too.
  m_Worker = std::make_unique<TNetWorker>(
      [self] { QMetaObject::invokeMethod(self.data(), "AnswerArrived", Qt::QueuedConnection); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Logging:"), this));
  m_Log = new QPlainTextEdit(this);
  m_Log->setObjectName(QStringLiteral("LogMemo"));
  m_Log->setReadOnly(true);
  layout->addWidget(m_Log, 1);
  auto* pages = new QTabWidget(this);
  auto* send = new QWidget(pages);
  auto* sendLayout = new QVBoxLayout(send);
  sendLayout->addWidget(new QLabel(tr("Bug / Issue description"), send));
  m_Description = new QPlainTextEdit(send);
  m_Description->setObjectName(QStringLiteral("Description"));
  sendLayout->addWidget(m_Description);
  m_Send = new QPushButton(tr("Send Report"), send);
  m_Send->setObjectName(QStringLiteral("SendBtn"));
  connect(m_Send, &QPushButton::clicked, this, [this] { SendReport(); });
  sendLayout->addWidget(m_Send);
  pages->addTab(send, tr("Send"));
  auto* settings = new QWidget(pages);
  auto* form = new QFormLayout(settings);
  m_Host = new QLineEdit(settings);
  m_Host->setObjectName(QStringLiteral("HostEdit"));
  m_From = new QLineEdit(settings);
  m_From->setObjectName(QStringLiteral("FromEdit"));
  form->addRow(tr("Host (SMTP server)"), m_Host);
  form->addRow(tr("From"), m_From);
  // Also runs when LoadSettingsFromXML sets the text. It works one way only: assigning Host
  // directly leaves the edit field as it was.
  connect(m_Host, &QLineEdit::textChanged, this, [this](const QString& t) { Host = t.trimmed().toStdString(); });
  connect(m_From, &QLineEdit::textChanged, this, [this](const QString& t) { From = t.trimmed().toStdString(); });
  pages->addTab(settings, tr("Settings"));
  layout->addWidget(pages);
  ResetLog();
}

TReportIssueFrm::~TReportIssueFrm() {
  // The worker is stopped and destroyed here, while the dialog's other members and its child
  // widgets still exist.
  m_Worker->Abort();
  m_Worker.reset();
}

void TReportIssueFrm::AddLogLine(const std::string& text) {
  m_LogChanged = true;
  const QLocale locale;
  const QDateTime now = QDateTime::currentDateTime();
  m_Log->appendPlainText(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat) + QLatin1Char(',') +
                         QString::fromStdString(text));
}

void TReportIssueFrm::ResetLog() {
  m_Log->clear();
  AddLogLine("Version: " + m_Version);
  // Must follow AddLogLine, which sets the flag: a log holding only the version line counts as
  // unchanged.
  m_LogChanged = false;
}

QString TReportIssueFrm::LogText() const { return m_Log->toPlainText(); }

std::filesystem::path TReportIssueFrm::SaveLogAsHtml(const std::filesystem::path& fileName) {
  std::filesystem::path file = fileName;
  // Drops the extension before the time stamp is added, so "log.txt" becomes "log_<date and
  // time>.html".
  file.replace_extension();
  file += "_" + QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy_hh_mm_ss")).toStdString() + ".html";
  std::error_code ec;
  // Creates only the last folder of the path. An error is not reported here; it shows when the
  // file cannot be opened, and the caller then gets an empty path.
  std::filesystem::create_directory(file.parent_path(), ec);
  QFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  out.write(m_Log->document()->toHtml().toUtf8());
  return file;
}

void TReportIssueFrm::SaveSettingsToXML(const std::filesystem::path& file, const std::string& root,
                                        const std::string& path) {
  // Settings are only added to a file that exists; none is created here.
  if (!std::filesystem::exists(file)) return;
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(root);
  const std::string node = WithSlash(path);
  xml.WriteString(node + "ReportBug\\host", Host);
  xml.WriteString(node + "ReportBug\\from", From);
  xml.WriteInteger(node + "ReportBug\\port", Port);
  xml.WriteString(node + "ReportBug\\to", To);
  xml.Save();
}

void TReportIssueFrm::LoadSettingsFromXML(const std::filesystem::path& file, const std::string& root,
                                          const std::string& path) {
  if (!std::filesystem::exists(file)) return;
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(root);
  const std::string node = WithSlash(path);
  // Goes on when either spelling of the key reads "8.1". Otherwise the current values and the
  // state of the Send button stay untouched.
  if (xml.ReadString(node + "version", "8.0") != "8.1" && xml.ReadString(node + "Version", "8.0") != "8.1") return;
  // The current value is passed as the default, and setText updates Host through the textChanged
  // handler.
  m_Host->setText(QString::fromStdString(xml.ReadString(node + "ReportBug\\host", Host)));
  m_From->setText(QString::fromStdString(xml.ReadString(node + "ReportBug\\from", From)));
  Port = xml.ReadInteger(node + "ReportBug\\port", Port);
  To = xml.ReadString(node + "ReportBug\\to", To);
  m_Send->setEnabled(!To.empty());
}

void TReportIssueFrm::SendReport() {
  const QString description = m_Description->toPlainText();
  if (description.isEmpty()) {
    ShowUserMessage("Please provide a bug or issue descriptiton...");
    return;
  }
  if (To.empty()) {
    ShowUserMessage("No support address is set.");
    return;
  }
  AddLogLine("Start send report mail");
  // Copied after the "Start" line, so the report includes that line but none logged later. It is
  // kept in a member because the fallback may need it once the worker has answered.
  m_PendingText = description + QStringLiteral("\r\nlogging:\r\n") + LogText();
  if (Host.empty()) {
    AddLogLine("Send report through default mail application");
    MailProgramFallback(m_PendingText);
    return;
  }
  // Stops a second click while a mail is under way; AnswerArrived enables the button again.
  m_Send->setEnabled(false);
  m_Worker->SendMail({Host, Port, From, To, kSubject, m_PendingText.toStdString()});
}

void TReportIssueFrm::AnswerArrived() {
  for (const TNetAnswer& answer : m_Worker->Take()) {
    m_Send->setEnabled(!To.empty());
    if (answer.Ok) {
      Finish();
      continue;
    }
    // This goes to the visible log only; the text handed to the mail program was fixed in
    // SendReport.
    AddLogLine("MAIL SERVER ERROR: " + answer.Error + " Try through default mail application!");
    MailProgramFallback(m_PendingText);
  }
}

QUrl TReportIssueFrm::MailtoUrl(const QString& text) const {
  QString body = text;
  // Counts characters before percent-encoding, and the note comes on top: a text of 2000 keeps its
  // first 1800 plus the note. The description stands first in the text, so the end of the log is
  // lost first.
  if (body.size() > kMaxMailtoBody)
    body = body.left(kMaxMailtoBody) + QStringLiteral("\r\n[report cut here: too long for a mail link]");
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QString::fromStdString(To));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(kSubject));
  // Encoded beforehand because QUrlQuery takes percent sequences as already encoded. A "%" in the
  // report becomes "%25" and an "&" becomes "%26", so neither is misread as an escape or as the
  // start of another field.
  query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(body)));
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url;
}

void TReportIssueFrm::MailProgramFallback(const QString& text) {
  // Success means that the link was handed over, not that the mail was sent; the user still has to
  // send it there.
  if (QDesktopServices::openUrl(MailtoUrl(text))) {
    Finish();
    return;
  }
  AddLogLine("Cannot find program to send e-mail.");
  ShowUserMessage("Lumetra is not able to send mail, please send your issues to " + To);
  // Unlike Finish, this leaves the dialog open with the description in place, so the user can copy
  // it. The test is needed because calling an empty std::function throws.
  if (OnFinished) OnFinished();
}

// Shared end of both ways of sending. The callback comes last, so it finds the description cleared
// and the dialog hidden.
void TReportIssueFrm::Finish() {
  AddLogLine("Finished send report mail");
  m_Description->clear();
  hide();
  if (OnFinished) OnFinished();
}

}  // namespace lumetra8
