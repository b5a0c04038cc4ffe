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

constexpr int kPathRole = Qt::UserRole + 1;

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

TLoadExperimentFrm::TLoadExperimentFrm(TAppSession& session) : QDialog(&session), m_session(session) {
  setObjectName(QStringLiteral("LoadExperimentFrm"));
  setWindowTitle(tr("Load Experiment"));
  setModal(false);

  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("ExperimentList"));
  auto* listBox = new QGroupBox(tr("Last Used Experiment"), this);
  (new QVBoxLayout(listBox))->addWidget(m_list);

  auto readOnly = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
  };
  m_name = readOnly("NameEdit");
  m_date = readOnly("DateEdit");
  m_location = readOnly("LocationEdit");
  m_description = readOnly("DescriptionEdit");
  m_grid = new QTableWidget(0, 2, this);
  m_grid->setObjectName(QStringLiteral("ApplicationsGrid"));
  m_grid->setHorizontalHeaderLabels({tr("Title"), tr("Application")});
  m_grid->horizontalHeader()->setStretchLastSection(true);
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* properties = new QGroupBox(tr("Experiment Properties"), this);
  auto* form = new QFormLayout(properties);
  form->addRow(tr("Name"), m_name);
  form->addRow(tr("Date"), m_date);
  form->addRow(tr("Location"), m_location);
  form->addRow(tr("Description"), m_description);
  form->addRow(new QLabel(tr("Used Applications"), this));
  form->addRow(m_grid);

  m_add = new QPushButton(tr("Add"), this);
  m_add->setObjectName(QStringLiteral("AddBtn"));
  m_open = new QPushButton(tr("Open"), this);
  m_open->setObjectName(QStringLiteral("OpenBtn"));
  m_open->setDefault(true);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("CancelBtn"));
  m_delete = new QPushButton(tr("Delete"), this);
  m_delete->setObjectName(QStringLiteral("DeleteBtn"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_add);
  buttons->addWidget(m_delete);
  buttons->addStretch(1);
  buttons->addWidget(m_open);
  buttons->addWidget(m_cancel);

  auto* columns = new QHBoxLayout;
  columns->addWidget(listBox, 1);
  columns->addWidget(properties, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);

  connect(m_list, &QListWidget::currentRowChanged, this, &TLoadExperimentFrm::SelectionChanged);
  connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
    const std::string path = SelectedPath();
    if (!path.empty() && Exists(path)) Preview(path);
    Open();
  });
  connect(m_add, &QPushButton::clicked, this, &TLoadExperimentFrm::Add);
  connect(m_open, &QPushButton::clicked, this, &TLoadExperimentFrm::Open);
  connect(m_delete, &QPushButton::clicked, this, &TLoadExperimentFrm::Delete);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TLoadExperimentFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Open();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TLoadExperimentFrm::Prepare() {
  if (QWidget* owner = m_session.window(); owner != nullptr && owner != this)
    move(owner->geometry().center() - rect().center());
  FillList();
  if (m_list->count() > 0) m_list->setCurrentRow(0);
}

void TLoadExperimentFrm::FillList() {
  m_filling = true;
  m_list->clear();
  ClearPreview();
  if (TXMLApplicationSettings* settings = m_session.Settings()) {
    for (const std::string& path : settings->RecentFiles) {
      auto* item = new QListWidgetItem(QFileInfo(Q(path)).fileName(), m_list);
      item->setData(kPathRole, Q(path));
      item->setToolTip(Q(path));
    }
  }
  m_list->setCurrentRow(-1);
  m_filling = false;
}

std::string TLoadExperimentFrm::SelectedPath() const {
  const QListWidgetItem* item = m_list->currentItem();
  return item == nullptr ? std::string() : item->data(kPathRole).toString().toStdString();
}

void TLoadExperimentFrm::SelectPath(const std::string& path) {
  for (int i = 0; i < m_list->count(); ++i) {
    if (m_list->item(i)->data(kPathRole).toString().toStdString() == path) {
      m_list->setCurrentRow(i);
      return;
    }
  }
}

void TLoadExperimentFrm::SelectionChanged() {
  if (m_filling) return;
  const std::string path = SelectedPath();
  if (path.empty()) return;
  if (Exists(path)) {
    Preview(path);
  } else {
    ClearPreview();
    AskRemoveMissing(path);
  }
}

void TLoadExperimentFrm::ClearPreview() {
  m_grid->setRowCount(0);
  m_name->clear();
  m_date->clear();
  m_location->clear();
  m_description->clear();
}

void TLoadExperimentFrm::Preview(const std::string& path) {
  ClearPreview();
  const QFileInfo info(Q(path));
  m_date->setText(QLocale().toString(info.lastModified().date(), QLocale::ShortFormat));
  TXMLLib xml;
  xml.Open(path);
  xml.SelectSection(kSettingsRoot);
  m_name->setText(Q(xml.ReadString("Experiment\\name", "")));
  m_location->setText(Q(FolderOf(path)));
  m_description->setText(Q(xml.ReadString("Experiment\\Description", "")));
  const int applications = std::min(xml.ReadInteger("plugins\\PluginNumber", 0), kMaxPreviewApplications);
  for (int n = 1; n <= applications; ++n) {
    const std::string plug = "plugins\\Plug" + std::to_string(n);
    const int windows = std::min(xml.ReadInteger(plug + "\\NumberOfForms", 0), kMaxPreviewWindows);
    for (int m = 1; m <= windows; ++m) {
      const int row = m_grid->rowCount();
      m_grid->insertRow(row);
      m_grid->setItem(row, 0,
                      new QTableWidgetItem(Q(xml.ReadString(plug + "\\Form" + std::to_string(m) + "\\Caption", ""))));
      m_grid->setItem(row, 1, new QTableWidgetItem(Q(xml.ReadString(plug + "\\PlugName", ""))));
    }
  }
}

bool TLoadExperimentFrm::AskRemoveMissing(const std::string& path) {
  const QString text = tr("Experiment file ") + "\"" + Q(path) + "\"\r\n" + tr("was not found!") + "\r\n" +
                       tr("Remove this experiment from the list?");
  if (QMessageBox::question(this, tr("Confirm"), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return false;
  if (TXMLApplicationSettings* settings = m_session.Settings()) settings->RemoveRecentFile(path);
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
  TXMLApplicationSettings* settings = m_session.Settings();
  if (settings == nullptr) return;
  if (HasDeviceManager()) GetDeviceManager().StopMeasuring(0, true);
  settings->LoadApplicationSettings(path);
  settings->RestorePluginWindows();
  if (HasDeviceManager()) GetDeviceManager().SetScanMode(settings->MeasureMode);
  accept();
}

void TLoadExperimentFrm::Add() {
  QFileDialog dialog(this, tr("Add Experiment"), Q(m_session.ExperimentFolder()),
                     tr("Session Files") + QStringLiteral(" (*.ses.xml)"));
  dialog.setObjectName(QStringLiteral("AddExperimentDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = dialog.selectedFiles();
  TXMLApplicationSettings* settings = m_session.Settings();
  if (chosen.isEmpty() || settings == nullptr) return;
  for (const QString& file : chosen) settings->AddRecentFile(file.toStdString());
  FillList();
  SelectPath(chosen.first().toStdString());
}

void TLoadExperimentFrm::Delete() {
  const std::string path = SelectedPath();
  if (path.empty()) return;
  const auto answer = QMessageBox::question(this, tr("Confirm"), tr("Remove the saved experiment file as well?"),
                                            QMessageBox::Yes | QMessageBox::No);
  // Only an experiment file is deleted: the list is read from a settings file, and a path put there by
  // hand must not make this button delete anything else.
  if (answer == QMessageBox::Yes && IsExperimentFileName(path)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  if (TXMLApplicationSettings* settings = m_session.Settings()) settings->RemoveRecentFile(path);
  FillList();
  if (m_list->count() > 0) m_list->setCurrentRow(0);
}

}  // namespace lumetra8
