#pragma once
// The experiment panel "Experiment Information": the experiment's name and folder, edited in place,
// and up to three status lines (automatic saving, devices waiting on a trigger, store to RAM running).
// It holds the experiment's identity, writes and opens experiments through the application settings and
// owns the save and load dialogs. GUI thread only.

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "host/NorPlugInForm.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace lumetra8 {

class TDeviceManager;
class TElidedLinkLabel;
class TExperimentApplications;
class TLoadExperimentFrm;
class TSaveExperimentFrm;
class TXMLApplicationSettings;

// An application window without host object: the main window docks it above the device panels.
class TAppSession : public TNorPlugInForm {
  Q_OBJECT

 public:
  // `applications` may be null (no application manager) and must outlive the panel.
  explicit TAppSession(QWidget* parent = nullptr, TExperimentApplications* applications = nullptr);
  ~TAppSession() override;

  // Called at program close, after the working state was saved: has the log window write its debug
  // report into the experiment folder (`reportFile`), when it has one to write.
  std::function<void(const std::filesystem::path& reportFile)> WriteDebugReport;
  // "Report bug": shows the issue-report window.
  std::function<void()> ShowIssueReport;

  const std::string& ExperimentName() const { return m_Name; }
  // With a trailing "/".
  const std::string& ExperimentFolder() const { return m_Folder; }
  const std::string& Description() const { return m_Description; }
  void SetDescription(const std::string& description) { m_Description = description; }
  // The folder of "appsettings.xml", without a trailing "/".
  const std::string& DefaultFolder() const { return m_DefaultFolder; }
  void SetDefaultFolder(const std::string& folder);
  // The experiment's file: folder + name + ".ses.xml".
  std::filesystem::path ExperimentFilePath() const;

  TExperimentApplications* Applications() const { return m_Applications; }
  TXMLApplicationSettings* Settings() const { return m_Settings; }
  // The settings attach themselves when they are made and detach when they go.
  void AttachSettings(TXMLApplicationSettings* settings) { m_Settings = settings; }

  void SetExperimentName(const std::string& name);
  void SetExperimentFolder(const std::string& folder);
  // "New Experiment" in the default folder; only the values change, nothing is shown or handed on.
  void ResetExperiment();
  // Puts back a name and folder that ResetExperiment replaced for a moment, as quietly.
  void RestoreExperiment(const std::string& name, const std::string& folder);

  // File menu "New Experiment": the current state saved under a name chosen in a file dialog.
  void NewExperiment();
  // Shows the save dialog; true when it saved the experiment.
  bool ShowSaveDialog();
  void ShowLoadDialog();
  TSaveExperimentFrm* SaveDialog() const { return m_SaveDialog; }
  TLoadExperimentFrm* LoadDialog() const { return m_LoadDialog; }
  // Writes the experiment to its file at once. False when it was not written.
  bool SaveExperiment();
  // Writes the experiment, asking before an existing file is replaced (that file becomes the backup).
  // True when written.
  bool SaveExperimentAs() { return SaveExperimentAs(m_Name, m_Folder, m_Description); }
  // The same under another name, folder and description, which become the experiment's only when it was
  // written: a save declined or failed leaves the experiment as it was, shown and handed on as before.
  bool SaveExperimentAs(const std::string& name, const std::string& folder, const std::string& description);

  // Status lines.
  void ShowAutoSaveStatus(int32_t count);
  void ShowDeviceWaitStatus(void* device, int32_t flags, int32_t value);
  // Texts of the status lines, in order (for the main window's tool tips and for tests).
  QStringList StatusTexts() const;

  // At program close: the debug report, then the handlers go.
  void ClosePanel();
  void FormClose() override { ClosePanel(); }

  // The experiment name link's in-place editor; null while the name is not being edited.
  QLineEdit* NameEditor() const { return m_NameEditor; }
  // Starts the in-place editing of the name, as a click on its link does.
  void EditName();
  // Chooses the folder in a folder dialog, as a click on its link does.
  void ChooseFolder();

 private:
  void BuildTree();
  void ShowIdentity();
  void TellApplications();
  void LinkActivated(const QString& link);
  void FinishNameEdit();
  QTreeWidgetItem* StatusItem(const QString& tag) const;
  QTreeWidgetItem* AddStatusItem(const QString& tag, const QString& text);
  void RemoveStatusItem(const QString& tag);
  void Subscribe(bool on);
  void AutoSaveCountChanged(void* sender, int32_t count);
  void DeviceStatus(void* device, int32_t flags, int32_t value);
  void MeasuringChanged(void* sender);
  std::string DeviceName(void* device) const;

  TExperimentApplications* m_Applications;
  TXMLApplicationSettings* m_Settings = nullptr;
  TDeviceManager* m_Manager = nullptr;
  std::string m_Name;
  std::string m_Folder;
  std::string m_Description;
  std::string m_DefaultFolder;
  // The last automatic-saving count shown: spectra still to save, 0 waiting for a start, negative off.
  int32_t m_AutoSaveCount = -1;

  QTreeWidget* m_Tree = nullptr;
  QTreeWidgetItem* m_IdentityRoot = nullptr;
  QTreeWidgetItem* m_NameItem = nullptr;
  QTreeWidgetItem* m_FolderItem = nullptr;
  QTreeWidgetItem* m_MessagesRoot = nullptr;
  TElidedLinkLabel* m_NameLabel = nullptr;
  TElidedLinkLabel* m_FolderLabel = nullptr;
  QPointer<QLineEdit> m_NameEditor;
  QPushButton* m_LoadButton = nullptr;
  QPushButton* m_SaveButton = nullptr;
  QPushButton* m_ReportButton = nullptr;
  TSaveExperimentFrm* m_SaveDialog = nullptr;
  TLoadExperimentFrm* m_LoadDialog = nullptr;
  bool m_Closed = false;
};

}  // namespace lumetra8
