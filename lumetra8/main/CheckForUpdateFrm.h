#pragma once
// "Checking for updates": the running version beside the newest one the update server names, a link to
// its download page, and the switch for the check at start-up ("CheckForUpdate" in appsettings.xml). The
// server's address is the setting "UpdateServer" beside it; empty means no check. The download runs on
// the network worker; the dialog fills in when its answer arrives, and says so when the server could not
// be reached or gave no version document. GUI thread only.

#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "main/NetWorker.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace lumetra8 {

class TCheckForUpdateFrm : public QDialog {
  Q_OBJECT

 public:
  // `settingsFile` is appsettings.xml.
  TCheckForUpdateFrm(const std::filesystem::path& settingsFile, const TVersionNumbers& current,
                     QWidget* parent = nullptr);
  ~TCheckForUpdateFrm() override;

  bool CheckOnStartup() const { return m_CheckOnStartup; }
  const std::string& UpdateServer() const { return m_Server; }
  const TVersionNumbers& Newest() const { return m_Newest; }
  // What the dialog says of the newest version: the numbers, or why they are not known.
  QString NewestText() const;
  const std::string& DownloadLink() const { return m_Link; }
  bool IsNewer() const { return lumetra8::IsNewer(m_Current, m_Newest); }
  TNetWorker& Worker() { return *m_Worker; }

  // Asks the server; false when there is no server to ask. The answer arrives later (AnswerArrived).
  bool CheckNow();
  // At start-up: checks when switched on; when the answer names a newer version the dialog opens.
  bool CheckAtStartup();
  // Runs on the GUI thread when the worker has answers.
  Q_INVOKABLE void AnswerArrived();
  // Called after every answer was taken in (tests).
  std::function<void()> OnAnswer;
  // Opens the download page: http and https only.
  void UpdateBtnClick();
  void SaveSetting();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ShowVersions();

  std::filesystem::path m_SettingsFile;
  TVersionNumbers m_Current;
  TVersionNumbers m_Newest;
  std::string m_Link;
  std::string m_Server;
  bool m_CheckOnStartup = true;
  bool m_OpenWhenNewer = false;
  int m_Pending = 0;        // checks asked for and not answered yet
  bool m_Answered = false;  // a version document arrived in this run
  QString m_Problem;        // why the last check gave no version, empty when it gave one
  std::unique_ptr<TNetWorker> m_Worker;
  QLabel* m_CurrentLabel = nullptr;
  QLabel* m_NewestLabel = nullptr;
  QPushButton* m_UpdateButton = nullptr;
  QCheckBox* m_CheckBox = nullptr;
};

}  // namespace lumetra8
