/*
 * A modeless dialog that lists the recent experiment files, previews the selected one, and loads,
 * adds or removes entries. The constructor leaves the list empty; Prepare fills it and selects the
 * first row. The rows mirror RecentFiles of the session's settings: a change goes to the settings
 * first, then FillList rebuilds the rows. Selecting a row leads through SelectionChanged to the
 * preview, or to a question when the file is missing. Open tests the file again, as it may have
 * gone since it was selected.
 */
#include "main/LoadExperimentFrm.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

#include "main/AppSession.h"
#include "main/ApplicationSettings.h"
#include "devices/DeviceManager.h"
#include "main/ExperimentFile.h"
#include "SharedSource/QtText.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// Holds the full path of a row. The visible text is only the file name, so two experiments with
// the same name in different folders are told apart by this.
constexpr int kPathRole = Qt::UserRole + 1;

// The error_code form does not throw on a file system error: a path that cannot be examined counts
// as not found.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

TLoadExperimentFrm::TLoadExperimentFrm(TAppSession& session) : QDialog(&session), m_Session(session) {
  setObjectName(QStringLiteral("LoadExperimentFrm"));
  setWindowTitle(tr("Load Experiment"));
  setModal(false);

  m_List = new QListWidget(this);
  m_List->setObjectName(QStringLiteral("ExperimentList"));
  auto* listBox = new QGroupBox(tr("Last Used Experiment"), this);
  (new QVBoxLayout(listBox))->addWidget(m_List);

  auto readOnly = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
  };
  m_Name = readOnly("NameEdit");
  m_Date = readOnly("DateEdit");
  m_Location = readOnly("LocationEdit");
  m_Description = readOnly("DescriptionEdit");
  m_Grid = new QTableWidget(0, 2, this);
  m_Grid->setObjectName(QStringLiteral("ApplicationsGrid"));
  m_Grid->setHorizontalHeaderLabels({tr("Title"), tr("Application")});
  m_Grid->horizontalHeader()->setStretchLastSection(true);
  m_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* properties = new QGroupBox(tr("Experiment Properties"), this);
  auto* form = new QFormLayout(properties);
  form->addRow(tr("Name"), m_Name);
  form->addRow(tr("Date"), m_Date);
  form->addRow(tr("Location"), m_Location);
  form->addRow(tr("Description"), m_Description);
  form->addRow(new QLabel(tr("Used Applications"), this));
  form->addRow(m_Grid);

  m_Add = new QPushButton(tr("Add"), this);
  m_Add->setObjectName(QStringLiteral("AddBtn"));
  m_Open = new QPushButton(tr("Open"), this);
  m_Open->setObjectName(QStringLiteral("OpenBtn"));
  m_Open->setDefault(true);
  m_Cancel = new QPushButton(tr("Cancel"), this);
  m_Cancel->setObjectName(QStringLiteral("CancelBtn"));
  m_Delete = new QPushButton(tr("Delete"), this);
  m_Delete->setObjectName(QStringLiteral("DeleteBtn"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_Add);
  buttons->addWidget(m_Delete);
  buttons->addStretch(1);
  buttons->addWidget(m_Open);
  buttons->addWidget(m_Cancel);

  auto* columns = new QHBoxLayout;
  columns->addWidget(listBox, 1);
  columns->addWidget(properties, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);

  connect(m_List, &QListWidget::currentRowChanged, this, &TLoadExperimentFrm::SelectionChanged);
  // A row that is already current sends no currentRowChanged, so the preview is read afresh here.
  // A missing file is left to Open, which asks about it.
  connect(m_List, &QListWidget::itemDoubleClicked, this, [this] {
    const std::string path = SelectedPath();
    if (!path.empty() && Exists(path)) Preview(path);
    Open();
  });
  connect(m_Add, &QPushButton::clicked, this, &TLoadExperimentFrm::Add);
  connect(m_Open, &QPushButton::clicked, this, &TLoadExperimentFrm::Open);
  connect(m_Delete, &QPushButton::clicked, this, &TLoadExperimentFrm::Delete);
  connect(m_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Return or Enter reaching the dialog opens the selected experiment directly, instead of going
// through QDialog's handling of the default button.
void TLoadExperimentFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Open();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TLoadExperimentFrm::Prepare() {
  // Puts the dialog's centre on that of the session's window: with the owner's centre at (500,
  // 400) and a dialog of 600 by 400, whose own centre is (299, 199), the top left corner goes to
  // (201, 201).
  if (QWidget* owner = m_Session.window(); owner != nullptr && owner != this)
    move(owner->geometry().center() - rect().center());
  FillList();
  // FillList leaves no row current, so this is a real change and runs SelectionChanged: the first
  // entry is previewed, or asked about when its file is missing.
  if (m_List->count() > 0) m_List->setCurrentRow(0);
}

void TLoadExperimentFrm::FillList() {
  // Clearing and filling the list can change the current row. While this is set SelectionChanged
  // returns at once, so no preview or question comes up for a half-built list.
  m_Filling = true;
  m_List->clear();
  ClearPreview();
  if (TXMLApplicationSettings* settings = m_Session.Settings()) {
    for (const std::string& path : settings->RecentFiles) {
      auto* item = new QListWidgetItem(QFileInfo(Q(path)).fileName(), m_List);
      item->setData(kPathRole, Q(path));
      item->setToolTip(Q(path));
    }
  }
  // Leaves nothing selected, so SelectedPath is empty until the caller or the user picks a row.
  m_List->setCurrentRow(-1);
  m_Filling = false;
}

std::string TLoadExperimentFrm::SelectedPath() const {
  const QListWidgetItem* item = m_List->currentItem();
  return item == nullptr ? std::string() : item->data(kPathRole).toString().toStdString();
}

// Selects the first row holding exactly this path, which also previews it through
// SelectionChanged. Without a match the selection stays as it is.
void TLoadExperimentFrm::SelectPath(const std::string& path) {
  for (int i = 0; i < m_List->count(); ++i) {
    if (m_List->item(i)->data(kPathRole).toString().toStdString() == path) {
      m_List->setCurrentRow(i);
      return;
    }
  }
}

void TLoadExperimentFrm::SelectionChanged() {
  if (m_Filling) return;
  const std::string path = SelectedPath();
  if (path.empty()) return;
  if (Exists(path)) {
    Preview(path);
  } else {
    // Cleared before the question, so that the previous experiment's details do not stand beside a
    // message about this one.
    ClearPreview();
    AskRemoveMissing(path);
  }
}

void TLoadExperimentFrm::ClearPreview() {
  m_Grid->setRowCount(0);
  m_Name->clear();
  m_Date->clear();
  m_Location->clear();
  m_Description->clear();
}

// Only reads the file; the session's settings are not changed. The grid gets one row per window,
// not per application: two windows under Plug1 and one under Plug2 give three rows, the first two
// with the same application name.
void TLoadExperimentFrm::Preview(const std::string& path) {
  ClearPreview();
  const QFileInfo info(Q(path));
  m_Date->setText(QLocale().toString(info.lastModified().date(), QLocale::ShortFormat));
  TXMLLib xml;
  xml.Open(path);
  xml.SelectSection(kSettingsRoot);
  m_Name->setText(Q(xml.ReadString("Experiment\\name", "")));
  m_Location->setText(Q(FolderOf(path)));
  m_Description->setText(Q(xml.ReadString("Experiment\\Description", "")));
  // The count comes from the file, so it is capped to keep a damaged number from flooding the
  // grid. A missing or negative count gives no rows.
  const int applications = std::min(xml.ReadInteger("plugins\\PluginNumber", 0), kMaxPreviewApplications);
  for (int n = 1; n <= applications; ++n) {
    const std::string plug = "plugins\\Plug" + std::to_string(n);
    const int windows = std::min(xml.ReadInteger(plug + "\\NumberOfForms", 0), kMaxPreviewWindows);
    for (int m = 1; m <= windows; ++m) {
      const int row = m_Grid->rowCount();
      m_Grid->insertRow(row);
      m_Grid->setItem(row, 0,
                      new QTableWidgetItem(Q(xml.ReadString(plug + "\\Form" + std::to_string(m) + "\\Caption", ""))));
      m_Grid->setItem(row, 1, new QTableWidgetItem(Q(xml.ReadString(plug + "\\PlugName", ""))));
    }
  }
}

// True when the entry was removed. The list is then rebuilt with no row current and an empty
// preview; after No, nothing changes.
bool TLoadExperimentFrm::AskRemoveMissing(const std::string& path) {
  const QString text = tr("Experiment file ") + "\"" + Q(path) + "\"\r\n" + tr("was not found!") + "\r\n" +
                       tr("Remove this experiment from the list?");
  if (QMessageBox::question(this, tr("Confirm"), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return false;
  if (TXMLApplicationSettings* settings = m_Session.Settings()) settings->RemoveRecentFile(path);
  FillList();
  return true;
}

void TLoadExperimentFrm::Open() {
  const std::string path = SelectedPath();
  if (path.empty()) return;
  if (!Exists(path)) {
    AskRemoveMissing(path);
    return;
  }
  TXMLApplicationSettings* settings = m_Session.Settings();
  if (settings == nullptr) return;
  // Captures the local path and settings by reference, so it is valid only until Open returns.
  const auto load = [&] {
    settings->LoadApplicationSettings(path);
    settings->RestorePluginWindows();
  };
  // The run ends and the experiment is loaded at rest as one command: a press during the load starts no run in its
  // middle.
  if (HasDeviceManager())
    GetDeviceManager().Ask({TRunCommand::LoadExperiment, 0, {}, load});
  else
    load();
  // Comes after the load, because before it MeasureMode would still be the previous experiment's.
  if (HasDeviceManager()) GetDeviceManager().SetScanMode(settings->MeasureMode);
  accept();
}

void TLoadExperimentFrm::Add() {
  QFileDialog dialog(this, tr("Add Experiment"), Q(m_Session.ExperimentFolder()),
                     tr("Session Files") + QStringLiteral(" (*.ses.xml)"));
  dialog.setObjectName(QStringLiteral("AddExperimentDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  TXMLApplicationSettings* settings = m_Session.Settings();
  if (chosen.isEmpty() || settings == nullptr) return;
  // All chosen files go into the settings before the list is rebuilt once; then the first of them
  // is selected.
  for (const QString& file : chosen) settings->AddRecentFile(file.toStdString());
  FillList();
  SelectPath(chosen.first().toStdString());
}

// The answer decides only about the file: after No, or when the box is closed, the entry still
// leaves the list. The backup and device files beside the experiment are not touched.
void TLoadExperimentFrm::Delete() {
  const std::string path = SelectedPath();
  if (path.empty()) return;
  const auto answer = QMessageBox::question(this, tr("Confirm"), tr("Remove the saved experiment file as well?"),
                                            QMessageBox::Yes | QMessageBox::No);
  // Only an experiment file is deleted: the list is read from a settings file, and a path put there by
  // hand must not make this button delete anything else.
  if (answer == QMessageBox::Yes && IsExperimentFileName(path)) {
    std::error_code ec;
    // A failed removal is not reported, and the entry is taken off the list all the same.
    std::filesystem::remove(path, ec);
  }
  if (TXMLApplicationSettings* settings = m_Session.Settings()) settings->RemoveRecentFile(path);
  FillList();
  // Selecting the new first row previews it, or asks at once about removing it when its file is
  // missing.
  if (m_List->count() > 0) m_List->setCurrentRow(0);
}

}  // namespace lumetra8
