#pragma once
// "Report Issue": the program's visible log of error events and the dialog that mails an issue report
// to support, over SMTP on the network worker (STARTTLS when the server offers it) or, failing that,
// through the user's mail program. GUI thread only.

#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "main/NetWorker.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumetra8 {

class TReportIssueFrm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxMailtoBody = 1800;

  TReportIssueFrm(const std::string& versionText, QWidget* parent = nullptr);
  ~TReportIssueFrm() override;

  void AddLogLine(const std::string& text);
  void ResetLog();
  bool LogChanged() const { return m_LogChanged; }
  QString LogText() const;
  // Writes the log as an HTML page named after `fileName` with "_" + date and time; answers the file.
  std::filesystem::path SaveLogAsHtml(const std::filesystem::path& fileName);

  void SaveSettingsToXML(const std::filesystem::path& file, const std::string& root, const std::string& path);
  void LoadSettingsFromXML(const std::filesystem::path& file, const std::string& root, const std::string& path);

  void SendReport();
  // The mail program's "mailto:" address for the report (body cut to kMaxMailtoBody characters).
  QUrl MailtoUrl(const QString& text) const;
  Q_INVOKABLE void AnswerArrived();
  // Called when a send has finished one way or the other (tests).
  std::function<void()> OnFinished;
  TNetWorker& Worker() { return *m_Worker; }

  std::string Host, From, To;
  int32_t Port = 25;

 private:
  void MailProgramFallback(const QString& text);
  void Finish();

  std::string m_Version;
  bool m_LogChanged = false;
  QString m_PendingText;
  std::unique_ptr<TNetWorker> m_Worker;
  QPlainTextEdit* m_Log = nullptr;
  QPlainTextEdit* m_Description = nullptr;
  QLineEdit* m_Host = nullptr;
  QLineEdit* m_From = nullptr;
  QPushButton* m_Send = nullptr;
};

}  // namespace lumetra8
