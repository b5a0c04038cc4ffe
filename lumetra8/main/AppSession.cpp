#include "main/AppSession.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <system_error>
#include <utility>

#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/Delegate.h"
#include "devices/DeviceManager.h"
#include "main/ExperimentApplications.h"
#include "main/ExperimentFile.h"
#include "main/LoadExperimentFrm.h"
#include "devices/ProgramServices.h"
#include "main/SaveExperimentFrm.h"
#include "devices/ScopeDeviceBase.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "profile/UserProfile.h"

namespace lumetra8 {

namespace {

const QString kTriggerTag = QStringLiteral("Trigger");
const QString kStoreToRamTag = QStringLiteral("StoreToRam");
const QString kAutoSaveTag = QStringLiteral("AutoSave");
constexpr int kTagRole = Qt::UserRole + 1;

// A link around a value shown as rich text: the value is escaped, so a name holding markup is shown as
// it was typed.
QString LinkText(const QString& caption, const QString& id, const QString& value) {
  return caption.toHtmlEscaped() + QStringLiteral("<a href=\"%1\">%2</a>").arg(id, value.toHtmlEscaped());
}

// The value cut in its middle to `room` pixels. A folder keeps its last name whole where that fits (it
// names the experiment's own folder) and as much of its start as there is room for.
QString ElidedInTheMiddle(const QFontMetrics& metrics, const QString& value, int room) {
  if (metrics.horizontalAdvance(value) <= room) return value;
  const qsizetype cut = value.lastIndexOf(QLatin1Char('/'), value.endsWith(QLatin1Char('/')) ? -2 : -1);
  const QString tail = cut > 0 ? value.mid(cut) : QString();
  const int headRoom = room - metrics.horizontalAdvance(tail);
  if (!tail.isEmpty() && headRoom >= metrics.horizontalAdvance(QStringLiteral("/\u2026"))) {
    const QString head = metrics.elidedText(value.left(cut), Qt::ElideRight, headRoom);
    return head + tail;
  }
  return metrics.elidedText(value, Qt::ElideMiddle, room);
}

}  // namespace

// A caption and a link around a value, the value cut in the middle to the room the panel gives it (a
// folder keeps its start and its end, where the experiment's own folder is named) and shown whole as
// the tool tip.
class TElidedLinkLabel : public QLabel {
 public:
  TElidedLinkLabel(const QString& name, QWidget* parent) : QLabel(parent) {
    setObjectName(name);
    setTextFormat(Qt::RichText);
    // The panel's width decides, not the value's.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void SetLink(const QString& caption, const QString& id, const QString& value) {
    m_Caption = caption;
    m_Id = id;
    m_Value = value;
    setToolTip(value);
    Elide();
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }
  void showEvent(QShowEvent* event) override {
    QLabel::showEvent(event);
    Elide();
  }

 private:
  void Elide() {
    // Until it has been laid out the label has no width of its own: the whole value is kept.
    if (!isVisible()) return setText(LinkText(m_Caption, m_Id, m_Value));
    const QFontMetrics metrics(font());
    const int room =
        contentsRect().width() - 2 * margin() - metrics.horizontalAdvance(m_Caption) - metrics.averageCharWidth();
    setText(LinkText(m_Caption, m_Id, ElidedInTheMiddle(metrics, m_Value, std::max(room, 0))));
  }

  QString m_Caption, m_Id, m_Value;
};

TAppSession::TAppSession(QWidget* parent, TExperimentApplications* applications)
    : TNorPlugInForm(nullptr, parent), m_Applications(applications), m_Name(kNewExperimentName) {
  setObjectName(QStringLiteral("AppSession"));
  setWindowTitle(tr("Session manager"));
  m_Folder = NormalisedFolder(platform::SettingsDir().string());
  // The applications keep their settings and data in the experiment's folder from their first window on.
  if (m_Applications != nullptr) m_Applications->SetDefaultPath(m_Folder);
  BuildTree();
  ShowIdentity();
  TellApplications();
  Subscribe(true);
}

// Applications read their defaults from the experiment's folder: they have it before any of them starts.
void TAppSession::TellApplications() {
  if (m_Applications == nullptr) return;
  m_Applications->SetDefaultPath(m_Folder);
  m_Applications->SetExperimentName(m_Name);
}

TAppSession::~TAppSession() { Subscribe(false); }

void TAppSession::BuildTree() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(QStringLiteral("<b><font color=\"black\" style=\"font-size:9pt\">%1</font></b>")
                                 .arg(tr("Experiment Information").toHtmlEscaped()),
                             this);
  caption->setObjectName(QStringLiteral("CaptionLabel"));
  layout->addWidget(caption);

  m_Tree = new QTreeWidget(this);
  m_Tree->setObjectName(QStringLiteral("SessionTree"));
  m_Tree->setColumnCount(1);
  m_Tree->header()->hide();
  layout->addWidget(m_Tree);

  m_IdentityRoot = new QTreeWidgetItem(m_Tree, QStringList(tr("Name/Location")));
  m_NameItem = new QTreeWidgetItem(m_IdentityRoot);
  m_FolderItem = new QTreeWidgetItem(m_IdentityRoot);
  m_NameLabel = new TElidedLinkLabel(QStringLiteral("ExperimentNameLabel"), m_Tree);
  m_FolderLabel = new TElidedLinkLabel(QStringLiteral("ExperimentDirLabel"), m_Tree);
  for (QLabel* label : {m_NameLabel, m_FolderLabel})
    connect(label, &QLabel::linkActivated, this, &TAppSession::LinkActivated);
  m_Tree->setItemWidget(m_NameItem, 0, m_NameLabel);
  m_Tree->setItemWidget(m_FolderItem, 0, m_FolderLabel);
  m_MessagesRoot = new QTreeWidgetItem(m_Tree, QStringList(tr("Messages")));
  m_IdentityRoot->setExpanded(true);

  m_LoadButton = new QPushButton(tr("Load"), this);
  m_LoadButton->setObjectName(QStringLiteral("LoadBtn"));
  m_SaveButton = new QPushButton(tr("Save"), this);
  m_SaveButton->setObjectName(QStringLiteral("SaveBtn"));
  m_ReportButton = new QPushButton(tr("Report bug"), this);
  m_ReportButton->setObjectName(QStringLiteral("ReportBugBtn"));
  for (QPushButton* button : {m_LoadButton, m_SaveButton, m_ReportButton}) button->hide();
  connect(m_LoadButton, &QPushButton::clicked, this, &TAppSession::ShowLoadDialog);
  connect(m_SaveButton, &QPushButton::clicked, this, &TAppSession::ShowSaveDialog);
  connect(m_ReportButton, &QPushButton::clicked, this, [this] {
    if (ShowIssueReport) ShowIssueReport();
  });
}

void TAppSession::ShowIdentity() {
  if (m_NameLabel != nullptr) m_NameLabel->SetLink(tr("Name: "), QStringLiteral("ExperimentName"), Q(m_Name));
  m_FolderLabel->SetLink(tr("Folder: "), QStringLiteral("ExperimentDir"), Q(m_Folder));
}

void TAppSession::SetDefaultFolder(const std::string& folder) {
  m_DefaultFolder = folder;
  while (m_DefaultFolder.size() > 1 && (m_DefaultFolder.back() == '/' || m_DefaultFolder.back() == '\\'))
    m_DefaultFolder.pop_back();
}

std::filesystem::path TAppSession::ExperimentFilePath() const {
  return std::filesystem::path(m_Folder + m_Name + kExperimentExtension);
}

void TAppSession::SetExperimentName(const std::string& name) {
  m_Name = name;
  ShowIdentity();
  if (m_Applications != nullptr) m_Applications->SetExperimentName(name);
}

void TAppSession::SetExperimentFolder(const std::string& folder) {
  const std::string normalised = NormalisedFolder(folder);
  if (normalised == m_Folder) return;
  m_Folder = normalised;
  ShowIdentity();
  if (m_Applications != nullptr) m_Applications->SetDefaultPath(m_Folder);
  if (HasProgramServices()) ProgramServices().SpectrumFiles().SetOutputFolder(m_Folder);
}

void TAppSession::ResetExperiment() {
  m_Name = kNewExperimentName;
  m_Folder = NormalisedFolder(m_DefaultFolder);
  TellApplications();
}

void TAppSession::RestoreExperiment(const std::string& name, const std::string& folder) {
  m_Name = name;
  m_Folder = folder;
  TellApplications();
}

// --- Writing and opening ---------------------------------------------------------------------------------

bool TAppSession::SaveExperiment() {
  if (m_Settings == nullptr) return false;
  if (const auto error = ExperimentNameError(m_Name)) {
    ShowUserMessage(*error);
    return false;
  }
  return m_Settings->SaveSession(ExperimentFilePath(), false);
}

bool TAppSession::SaveExperimentAs(const std::string& name, const std::string& folder, const std::string& description) {
  if (m_Settings == nullptr) return false;
  if (const auto error = ExperimentNameError(name)) {
    ShowUserMessage(*error);
    return false;
  }
  const std::string newFolder = NormalisedFolder(folder);
  const std::filesystem::path file(newFolder + name + kExperimentExtension);
  std::error_code ec;
  std::filesystem::path backup;
  if (std::filesystem::exists(file, ec)) {
    const auto answer = QMessageBox::question(
        this, tr("Confirm"), tr("Experiment definition already exists!") + "\r" + tr("Do you want to overwrite?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    backup = std::filesystem::path(newFolder + name + kBackupExtension);
  }
  // The file keeps the experiment's name and folder, and the windows write their parts for its folder:
  // the experiment is the new one while it is written, and the one it was again when it was not.
  const std::string previousName = m_Name;
  const std::string previousFolder = m_Folder;
  const std::string previousDescription = m_Description;
  SetExperimentName(name);
  m_Description = description;
  SetExperimentFolder(newFolder);
  if (!m_Settings->SaveSession(file, false, backup)) {
    m_Description = previousDescription;
    SetExperimentFolder(previousFolder);
    SetExperimentName(previousName);
    return false;
  }
  m_Settings->AddRecentFile(file.string());
  return true;
}

void TAppSession::NewExperiment() {
  WriteDebugLog("USER ACTION: NEW EXPERIMENT CLICKED");
  QFileDialog dialog(this, tr("Experiment name and location"), Q(m_Folder),
                     tr("Lumetra 8 Experiment") + QStringLiteral(" (*.xml)"));
  dialog.setObjectName(QStringLiteral("NewExperimentDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Replacing an experiment is asked about when it is written, together with its backup.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QFileInfo chosen(dialog.selectedFiles().first());
  // Only the last extension goes: "Run1.ses.xml" names the experiment "Run1.ses".
  SaveExperimentAs(chosen.completeBaseName().toStdString(), chosen.absolutePath().toStdString(), m_Description);
}

bool TAppSession::ShowSaveDialog() {
  WriteDebugLog("USER ACTION: SAVE EXPERIMENT CLICKED");
  if (m_SaveDialog == nullptr) m_SaveDialog = new TSaveExperimentFrm(*this);
  m_SaveDialog->Prepare();
  return m_SaveDialog->exec() == QDialog::Accepted;
}

void TAppSession::ShowLoadDialog() {
  if (m_LoadDialog == nullptr) m_LoadDialog = new TLoadExperimentFrm(*this);
  m_LoadDialog->Prepare();
  m_LoadDialog->show();
  m_LoadDialog->raise();
}

// --- Editing in place --------------------------------------------------------------------------------

void TAppSession::LinkActivated(const QString& link) {
  if (link == QStringLiteral("ExperimentName")) EditName();
  if (link == QStringLiteral("ExperimentDir")) ChooseFolder();
}

void TAppSession::EditName() {
  if (m_NameEditor) return;
  m_NameEditor = new QLineEdit(Q(m_Name), m_Tree);
  m_NameEditor->setObjectName(QStringLiteral("ExperimentNameEdit"));
  m_Tree->removeItemWidget(m_NameItem, 0);  // deletes the label
  m_NameLabel = nullptr;
  m_Tree->setItemWidget(m_NameItem, 0, m_NameEditor);
  connect(m_NameEditor, &QLineEdit::editingFinished, this, &TAppSession::FinishNameEdit);
  m_NameEditor->setFocus();
  m_NameEditor->selectAll();
}

void TAppSession::FinishNameEdit() {
  if (!m_NameEditor) return;
  const std::string name = m_NameEditor->text().toStdString();
  QLineEdit* editor = m_NameEditor;
  m_NameEditor = nullptr;
  editor->disconnect(this);
  m_NameLabel = new TElidedLinkLabel(QStringLiteral("ExperimentNameLabel"), m_Tree);
  connect(m_NameLabel, &QLabel::linkActivated, this, &TAppSession::LinkActivated);
  m_Tree->setItemWidget(m_NameItem, 0, m_NameLabel);  // deletes the editor
  SetExperimentName(name);
}

void TAppSession::ChooseFolder() {
  QFileDialog dialog(this, tr("Experiment folder"), Q(m_Folder));
  dialog.setObjectName(QStringLiteral("ExperimentDirDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetExperimentFolder(dialog.selectedFiles().first().toStdString());
}

// --- Status lines ------------------------------------------------------------------------------------

QTreeWidgetItem* TAppSession::StatusItem(const QString& tag) const {
  for (int i = 0; i < m_MessagesRoot->childCount(); ++i) {
    QTreeWidgetItem* child = m_MessagesRoot->child(i);
    if (child->data(0, kTagRole).toString() == tag) return child;
  }
  return nullptr;
}

QTreeWidgetItem* TAppSession::AddStatusItem(const QString& tag, const QString& text) {
  auto* item = new QTreeWidgetItem(m_MessagesRoot, QStringList(text));
  item->setData(0, kTagRole, tag);
  m_MessagesRoot->setExpanded(true);
  return item;
}

void TAppSession::RemoveStatusItem(const QString& tag) { delete StatusItem(tag); }

QStringList TAppSession::StatusTexts() const {
  QStringList texts;
  for (int i = 0; i < m_MessagesRoot->childCount(); ++i) texts << m_MessagesRoot->child(i)->text(0);
  return texts;
}

void TAppSession::ShowAutoSaveStatus(int32_t count) {
  const int32_t previous = std::exchange(m_AutoSaveCount, count);
  if (count < 0) {
    RemoveStatusItem(kAutoSaveTag);
    return;
  }
  // A series saved whole while the run goes on: nothing is logged until the next start, so nothing says
  // that logging is active or waits for a start; the line comes back when the run has ended.
  if (count == 0 && previous > 0 && m_Manager != nullptr && m_Manager->RunUnderWay()) {
    RemoveStatusItem(kAutoSaveTag);
    return;
  }
  const QString text = count == 0 ? tr("Logging active ") + tr("(wait on start measurement)")
                                  : tr("Logging active ") + QString::number(count) + tr(" logs pending");
  if (QTreeWidgetItem* item = StatusItem(kAutoSaveTag)) {
    item->setText(0, text);
  } else {
    AddStatusItem(kAutoSaveTag, text);
  }
}

void TAppSession::ShowDeviceWaitStatus(void* device, int32_t flags, int32_t value) {
  QString tag;
  QString what;
  if (flags == kStatusWaitingForTrigger) {
    tag = kTriggerTag;
    what = tr(" waiting on trigger");
  } else if (flags == kStatusStoreToRamRunning) {
    tag = kStoreToRamTag;
    what = tr(" store to ram busy");
  } else {
    return;
  }
  if (QTreeWidgetItem* item = StatusItem(tag)) {
    if (value <= 0) {
      delete item;
    } else {
      item->setText(0, QStringLiteral("MULTIPLE") + what);
    }
    return;
  }
  if (value > 0 && device != nullptr) AddStatusItem(tag, Q(DeviceName(device)) + what);
}

std::string TAppSession::DeviceName(void* device) const {
  // Devices raise the event with their own object; the manager's list tells which one it is.
  if (HasDeviceManager()) {
    TDeviceManager& manager = GetDeviceManager();
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      TDeviceBase* listed = manager.GetDevice(i);
      if (dynamic_cast<void*>(listed) == device) return listed->FriendlyNameText();
    }
  }
  return "?";
}

void TAppSession::Subscribe(bool on) {
  if (on) {
    if (!HasDeviceManager()) return;
    m_Manager = &GetDeviceManager();
    TDelegateList::AddValue(m_Manager->OnAutoSaveCountChanged, TValueEvent(this, &TAppSession::AutoSaveCountChanged));
    TDelegateList::AddStatus(m_Manager->OnDeviceStatus, TStatusEvent(this, &TAppSession::DeviceStatus));
    TDelegateList::AddNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(this, &TAppSession::MeasuringChanged));
    return;
  }
  // The manager may be gone already at program end.
  if (m_Manager == nullptr || !HasDeviceManager() || &GetDeviceManager() != m_Manager) return;
  TDelegateList::RemoveValue(m_Manager->OnAutoSaveCountChanged, TValueEvent(this, &TAppSession::AutoSaveCountChanged));
  TDelegateList::RemoveStatus(m_Manager->OnDeviceStatus, TStatusEvent(this, &TAppSession::DeviceStatus));
  TDelegateList::RemoveNotify(m_Manager->OnMeasuringChanged, TNotifyEvent(this, &TAppSession::MeasuringChanged));
  m_Manager = nullptr;
}

void TAppSession::AutoSaveCountChanged(void*, int32_t count) { ShowAutoSaveStatus(count); }

void TAppSession::DeviceStatus(void* device, int32_t flags, int32_t value) {
  ShowDeviceWaitStatus(device, flags, value);
}

void TAppSession::MeasuringChanged(void*) {
  if (m_Manager != nullptr && m_Manager->RunUnderWay()) return;
  RemoveStatusItem(kTriggerTag);
  RemoveStatusItem(kStoreToRamTag);
  // Automatic saving still on after its series: it waits for the next start.
  if (m_AutoSaveCount == 0) ShowAutoSaveStatus(0);
}

void TAppSession::ClosePanel() {
  if (m_Closed) return;
  m_Closed = true;
  if (WriteDebugReport) WriteDebugReport(std::filesystem::path(m_Folder) / "report" / "DebugReport.html");
  Subscribe(false);
  delete m_SaveDialog;
  m_SaveDialog = nullptr;
  delete m_LoadDialog;
  m_LoadDialog = nullptr;
}

}  // namespace lumetra8
