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
    m_caption = caption;
    m_id = id;
    m_value = value;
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
    if (!isVisible()) return setText(LinkText(m_caption, m_id, m_value));
    const QFontMetrics metrics(font());
    const int room =
        contentsRect().width() - 2 * margin() - metrics.horizontalAdvance(m_caption) - metrics.averageCharWidth();
    setText(LinkText(m_caption, m_id, ElidedInTheMiddle(metrics, m_value, std::max(room, 0))));
  }

  QString m_caption, m_id, m_value;
};

TAppSession::TAppSession(QWidget* parent, TExperimentApplications* applications)
    : TNorPlugInForm(nullptr, parent), m_applications(applications), m_name(kNewExperimentName) {
  setObjectName(QStringLiteral("AppSession"));
  setWindowTitle(tr("Session manager"));
  m_folder = NormalisedFolder(platform::SettingsDir().string());
  // The applications keep their settings and data in the experiment's folder from their first window on.
  if (m_applications != nullptr) m_applications->SetDefaultPath(m_folder);
  BuildTree();
  ShowIdentity();
  TellApplications();
  Subscribe(true);
}

// Applications read their defaults from the experiment's folder: they have it before any of them starts.
void TAppSession::TellApplications() {
  if (m_applications == nullptr) return;
  m_applications->SetDefaultPath(m_folder);
  m_applications->SetExperimentName(m_name);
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

  m_tree = new QTreeWidget(this);
  m_tree->setObjectName(QStringLiteral("SessionTree"));
  m_tree->setColumnCount(1);
  m_tree->header()->hide();
  layout->addWidget(m_tree);

  m_identityRoot = new QTreeWidgetItem(m_tree, QStringList(tr("Name/Location")));
  m_nameItem = new QTreeWidgetItem(m_identityRoot);
  m_folderItem = new QTreeWidgetItem(m_identityRoot);
  m_nameLabel = new TElidedLinkLabel(QStringLiteral("ExperimentNameLabel"), m_tree);
  m_folderLabel = new TElidedLinkLabel(QStringLiteral("ExperimentDirLabel"), m_tree);
  for (QLabel* label : {m_nameLabel, m_folderLabel})
    connect(label, &QLabel::linkActivated, this, &TAppSession::LinkActivated);
  m_tree->setItemWidget(m_nameItem, 0, m_nameLabel);
  m_tree->setItemWidget(m_folderItem, 0, m_folderLabel);
  m_messagesRoot = new QTreeWidgetItem(m_tree, QStringList(tr("Messages")));
  m_identityRoot->setExpanded(true);

  m_loadButton = new QPushButton(tr("Load"), this);
  m_loadButton->setObjectName(QStringLiteral("LoadBtn"));
  m_saveButton = new QPushButton(tr("Save"), this);
  m_saveButton->setObjectName(QStringLiteral("SaveBtn"));
  m_reportButton = new QPushButton(tr("Report bug"), this);
  m_reportButton->setObjectName(QStringLiteral("ReportBugBtn"));
  for (QPushButton* button : {m_loadButton, m_saveButton, m_reportButton}) button->hide();
  connect(m_loadButton, &QPushButton::clicked, this, &TAppSession::ShowLoadDialog);
  connect(m_saveButton, &QPushButton::clicked, this, &TAppSession::ShowSaveDialog);
  connect(m_reportButton, &QPushButton::clicked, this, [this] {
    if (ShowIssueReport) ShowIssueReport();
  });
}

void TAppSession::ShowIdentity() {
  if (m_nameLabel != nullptr) m_nameLabel->SetLink(tr("Name: "), QStringLiteral("ExperimentName"), Q(m_name));
  m_folderLabel->SetLink(tr("Folder: "), QStringLiteral("ExperimentDir"), Q(m_folder));
}

void TAppSession::SetDefaultFolder(const std::string& folder) {
  m_defaultFolder = folder;
  while (m_defaultFolder.size() > 1 && (m_defaultFolder.back() == '/' || m_defaultFolder.back() == '\\'))
    m_defaultFolder.pop_back();
}

std::filesystem::path TAppSession::ExperimentFilePath() const {
  return std::filesystem::path(m_folder + m_name + kExperimentExtension);
}

void TAppSession::SetExperimentName(const std::string& name) {
  m_name = name;
  ShowIdentity();
  if (m_applications != nullptr) m_applications->SetExperimentName(name);
}

void TAppSession::SetExperimentFolder(const std::string& folder) {
  const std::string normalised = NormalisedFolder(folder);
  if (normalised == m_folder) return;
  m_folder = normalised;
  ShowIdentity();
  if (m_applications != nullptr) m_applications->SetDefaultPath(m_folder);
  if (HasProgramServices()) ProgramServices().SpectrumFiles().SetOutputFolder(m_folder);
}

void TAppSession::ResetExperiment() {
  m_name = kNewExperimentName;
  m_folder = NormalisedFolder(m_defaultFolder);
  TellApplications();
}

void TAppSession::RestoreExperiment(const std::string& name, const std::string& folder) {
  m_name = name;
  m_folder = folder;
  TellApplications();
}

// --- Writing and opening ---------------------------------------------------------------------------------

bool TAppSession::SaveExperiment() {
  if (m_settings == nullptr) return false;
  if (const auto error = ExperimentNameError(m_name)) {
    ShowUserMessage(*error);
    return false;
  }
  return m_settings->SaveSession(ExperimentFilePath(), false);
}

bool TAppSession::SaveExperimentAs() {
  if (m_settings == nullptr) return false;
  if (const auto error = ExperimentNameError(m_name)) {
    ShowUserMessage(*error);
    return false;
  }
  const std::filesystem::path file = ExperimentFilePath();
  std::error_code ec;
  std::filesystem::path backup;
  if (std::filesystem::exists(file, ec)) {
    const auto answer = QMessageBox::question(
        this, tr("Confirm"), tr("Experiment definition already exists!") + "\r" + tr("Do you want to overwrite?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    backup = std::filesystem::path(m_folder + m_name + kBackupExtension);
  }
  if (!m_settings->SaveSession(file, false, backup)) return false;
  m_settings->AddRecentFile(file.string());
  return true;
}

void TAppSession::NewExperiment() {
  WriteDebugLog("USER ACTION: NEW EXPERIMENT CLICKED");
  QFileDialog dialog(this, tr("Experiment name and location"), Q(m_folder),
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
  SetExperimentName(chosen.completeBaseName().toStdString());
  SetExperimentFolder(chosen.absolutePath().toStdString());
  SaveExperimentAs();
}

void TAppSession::ShowSaveDialog() {
  WriteDebugLog("USER ACTION: SAVE EXPERIMENT CLICKED");
  if (m_saveDialog == nullptr) m_saveDialog = new TSaveExperimentFrm(*this);
  m_saveDialog->Prepare();
  m_saveDialog->exec();
}

void TAppSession::ShowLoadDialog() {
  if (m_loadDialog == nullptr) m_loadDialog = new TLoadExperimentFrm(*this);
  m_loadDialog->Prepare();
  m_loadDialog->show();
  m_loadDialog->raise();
}

// --- Editing in place --------------------------------------------------------------------------------

void TAppSession::LinkActivated(const QString& link) {
  if (link == QStringLiteral("ExperimentName")) EditName();
  if (link == QStringLiteral("ExperimentDir")) ChooseFolder();
}

void TAppSession::EditName() {
  if (m_nameEditor) return;
  m_nameEditor = new QLineEdit(Q(m_name), m_tree);
  m_nameEditor->setObjectName(QStringLiteral("ExperimentNameEdit"));
  m_tree->removeItemWidget(m_nameItem, 0);  // deletes the label
  m_nameLabel = nullptr;
  m_tree->setItemWidget(m_nameItem, 0, m_nameEditor);
  connect(m_nameEditor, &QLineEdit::editingFinished, this, &TAppSession::FinishNameEdit);
  m_nameEditor->setFocus();
  m_nameEditor->selectAll();
}

void TAppSession::FinishNameEdit() {
  if (!m_nameEditor) return;
  const std::string name = m_nameEditor->text().toStdString();
  QLineEdit* editor = m_nameEditor;
  m_nameEditor = nullptr;
  editor->disconnect(this);
  m_nameLabel = new TElidedLinkLabel(QStringLiteral("ExperimentNameLabel"), m_tree);
  connect(m_nameLabel, &QLabel::linkActivated, this, &TAppSession::LinkActivated);
  m_tree->setItemWidget(m_nameItem, 0, m_nameLabel);  // deletes the editor
  SetExperimentName(name);
}

void TAppSession::ChooseFolder() {
  QFileDialog dialog(this, tr("Experiment folder"), Q(m_folder));
  dialog.setObjectName(QStringLiteral("ExperimentDirDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetExperimentFolder(dialog.selectedFiles().first().toStdString());
}

// --- Status lines ------------------------------------------------------------------------------------

QTreeWidgetItem* TAppSession::StatusItem(const QString& tag) const {
  for (int i = 0; i < m_messagesRoot->childCount(); ++i) {
    QTreeWidgetItem* child = m_messagesRoot->child(i);
    if (child->data(0, kTagRole).toString() == tag) return child;
  }
  return nullptr;
}

QTreeWidgetItem* TAppSession::AddStatusItem(const QString& tag, const QString& text) {
  auto* item = new QTreeWidgetItem(m_messagesRoot, QStringList(text));
  item->setData(0, kTagRole, tag);
  m_messagesRoot->setExpanded(true);
  return item;
}

void TAppSession::RemoveStatusItem(const QString& tag) { delete StatusItem(tag); }

QStringList TAppSession::StatusTexts() const {
  QStringList texts;
  for (int i = 0; i < m_messagesRoot->childCount(); ++i) texts << m_messagesRoot->child(i)->text(0);
  return texts;
}

void TAppSession::ShowAutoSaveStatus(int32_t count) {
  if (count < 0) {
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
    m_manager = &GetDeviceManager();
    TDelegateList::AddValue(m_manager->OnAutoSaveCountChanged, TValueEvent(this, &TAppSession::AutoSaveCountChanged));
    TDelegateList::AddStatus(m_manager->OnDeviceStatus, TStatusEvent(this, &TAppSession::DeviceStatus));
    TDelegateList::AddNotify(m_manager->OnMeasuringChanged, TNotifyEvent(this, &TAppSession::MeasuringChanged));
    return;
  }
  // The manager may be gone already at program end.
  if (m_manager == nullptr || !HasDeviceManager() || &GetDeviceManager() != m_manager) return;
  TDelegateList::RemoveValue(m_manager->OnAutoSaveCountChanged, TValueEvent(this, &TAppSession::AutoSaveCountChanged));
  TDelegateList::RemoveStatus(m_manager->OnDeviceStatus, TStatusEvent(this, &TAppSession::DeviceStatus));
  TDelegateList::RemoveNotify(m_manager->OnMeasuringChanged, TNotifyEvent(this, &TAppSession::MeasuringChanged));
  m_manager = nullptr;
}

void TAppSession::AutoSaveCountChanged(void*, int32_t count) { ShowAutoSaveStatus(count); }

void TAppSession::DeviceStatus(void* device, int32_t flags, int32_t value) {
  ShowDeviceWaitStatus(device, flags, value);
}

void TAppSession::MeasuringChanged(void*) {
  if (m_manager != nullptr && m_manager->Measuring()) return;
  RemoveStatusItem(kTriggerTag);
  RemoveStatusItem(kStoreToRamTag);
}

void TAppSession::ClosePanel() {
  if (m_closed) return;
  m_closed = true;
  if (WriteDebugReport) WriteDebugReport(std::filesystem::path(m_folder) / "report" / "DebugReport.html");
  Subscribe(false);
  delete m_saveDialog;
  m_saveDialog = nullptr;
  delete m_loadDialog;
  m_loadDialog = nullptr;
}

}  // namespace lumetra8
