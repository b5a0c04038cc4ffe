/*
 * Builds a settings page with two lists, installed and available optional applications, each with
 * the button that moves the selected application across. A click handler only passes the row's
 * file name to the application manager and shows the failure text it gets back. The lists change
 * when the manager's notifications arrive, which rebuild them from the manager's current state.
 * Each rebuild ends by re-evaluating the button below its list, so a button is enabled only while
 * a usable row is selected.
 */
#include "host/PlugInMngFrm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

// Adding the list and button to this layout makes the panel their Qt parent in place of the page.
// The panel is itself a child of the page, so the page's pointers to them stay valid for its
// lifetime.
QWidget* Panel(QWidget* parent, const QString& title, QListWidget* list, QPushButton* button) {
  auto* panel = new QWidget(parent);
  auto* layout = new QVBoxLayout(panel);
  auto* caption = new QLabel(title, panel);
  caption->setTextFormat(Qt::RichText);
  layout->addWidget(caption);
  layout->addWidget(list);
  layout->addWidget(button);
  return panel;
}

}  // namespace

// The manager is used unchecked here because GetInstance has just supplied it; the other methods
// test the pointer, as QPointer turns null once the manager is destroyed.
TPlugInMngFrm::TPlugInMngFrm(QWidget* parent) : QWidget(parent), m_Manager(&TPlugInManager::GetInstance()) {
  setObjectName("PlugInMngFrm");
  setWindowTitle(tr("Plug-in options"));
  m_PluginList = new QListWidget(this);
  m_PluginList->setObjectName("PluginList");
  m_AvailablePlugIns = new QListWidget(this);
  m_AvailablePlugIns->setObjectName("AvailablePlugIns");
  m_Uninstall = new QPushButton(tr("Uninstall Plugin"), this);
  m_Uninstall->setObjectName("UninstallBtn");
  m_Uninstall->setEnabled(false);
  m_Install = new QPushButton(tr("Install Plugin"), this);
  m_Install->setObjectName("InstallPlugIn");
  m_Install->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(tr("Lumetra Plug-In Management"), this);
  heading->setObjectName("Heading");
  layout->addWidget(heading);
  auto* panels = new QHBoxLayout;
  panels->addWidget(Panel(this, tr("<B>Installed Plugins</B>"), m_PluginList, m_Uninstall));
  panels->addWidget(Panel(this, tr("<B>Available Plugins</B>"), m_AvailablePlugIns, m_Install));
  layout->addLayout(panels);
  // Where a user puts a library so that it is offered here.
  QStringList folders;
  for (const std::filesystem::path& folder : PlugInLibraryFolders())
    if (!folder.empty()) folders << QString::fromStdString(folder.string());
  // Plain text keeps characters such as "<" or "&" in a folder path from being read as markup. Two
  // folders give three lines: the sentence, then one path per line.
  auto* where = new QLabel(tr("Application libraries (\"*.plugin.so\") are looked for in:") + QLatin1Char('\n') +
                               folders.join(QLatin1Char('\n')),
                           this);
  where->setObjectName("LibraryFolders");
  where->setTextFormat(Qt::PlainText);
  where->setWordWrap(true);
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(where);

  connect(m_AvailablePlugIns, &QListWidget::itemSelectionChanged, this, &TPlugInMngFrm::AvailablePlugInsClick);
  connect(m_PluginList, &QListWidget::itemSelectionChanged, this, &TPlugInMngFrm::PluginListClick);
  connect(m_Install, &QPushButton::clicked, this, &TPlugInMngFrm::InstallPlugInClick);
  connect(m_Uninstall, &QPushButton::clicked, this, &TPlugInMngFrm::UninstallBtnClick);

  TDelegateList::AddNotify(m_Manager->OnApplicationsChanged, TNotifyEvent(this, &TPlugInMngFrm::ApplicationsChanged));
  TDelegateList::AddNotify(m_Manager->OnInstallationChanged, TNotifyEvent(this, &TPlugInMngFrm::InstallationChanged));
  RefillInstalled();
  RefillAvailable();
}

// A null pointer means the manager went first and took its lists along. Otherwise both entries
// must be removed, since they hold the address of this page.
TPlugInMngFrm::~TPlugInMngFrm() {
  if (!m_Manager) return;
  TDelegateList::RemoveNotify(m_Manager->OnApplicationsChanged,
                              TNotifyEvent(this, &TPlugInMngFrm::ApplicationsChanged));
  TDelegateList::RemoveNotify(m_Manager->OnInstallationChanged,
                              TNotifyEvent(this, &TPlugInMngFrm::InstallationChanged));
}

QString TPlugInMngFrm::FileNameOf(const QListWidgetItem& row) { return row.data(Qt::UserRole).toString(); }

namespace {

// The list passed to the constructor appends the row and owns it, so clear() deletes it.
void AddRow(QListWidget& list, const TPlugInInfo& app) {
  auto* row = new QListWidgetItem(app.Name(), &list);
  row->setData(Qt::UserRole, QString::fromStdString(app.FileName()));
}

}  // namespace

void TPlugInMngFrm::RefillInstalled() {
  m_PluginList->clear();
  if (m_Manager) {
    // Applications that are not optional are left out, so row numbers can differ from manager
    // indexes: with three installed and the first not optional, row 0 is index 1. Lookups
    // therefore go by file name.
    for (int i = 0; i < m_Manager->InstalledCount(); ++i) {
      const TPlugInInfo* app = m_Manager->InstalledApplication(i);
      if (app != nullptr && app->Optional()) AddRow(*m_PluginList, *app);
    }
  }
  PluginListClick();
}

// An installed application moves to the other list, so each row stands where its button acts.
void TPlugInMngFrm::RefillAvailable() {
  m_AvailablePlugIns->clear();
  if (m_Manager) {
    for (int i = 0; i < m_Manager->ApplicationCount(); ++i) {
      const TPlugInInfo* app = m_Manager->GetApplication(i);
      if (app != nullptr && app->Optional() && !app->Installed()) AddRow(*m_AvailablePlugIns, *app);
    }
  }
  AvailablePlugInsClick();
}

void TPlugInMngFrm::InstallationChanged(void*) {
  RefillInstalled();
  RefillAvailable();
}

void TPlugInMngFrm::ApplicationsChanged(void*) { RefillAvailable(); }

void TPlugInMngFrm::AvailablePlugInsClick() {
  const QListWidgetItem* row = m_AvailablePlugIns->currentItem();
  // The current row can be unselected, for example after Ctrl+click, so both conditions are
  // tested.
  m_Install->setEnabled(row != nullptr && row->isSelected());
}

void TPlugInMngFrm::PluginListClick() {
  const QListWidgetItem* row = m_PluginList->currentItem();
  const TPlugInInfo* app = row != nullptr && row->isSelected() && m_Manager
                               ? m_Manager->FindByFileName(FileNameOf(*row).toStdString())
                               : nullptr;
  m_Uninstall->setEnabled(app != nullptr && app->Optional());
}

void TPlugInMngFrm::InstallPlugInClick() {
  const QListWidgetItem* row = m_AvailablePlugIns->currentItem();
  if (row == nullptr || !m_Manager) return;
  // The file name is copied out before the call and the row is not touched afterwards, because an
  // installation notification rebuilds the list and deletes its rows.
  if (const std::string failure = m_Manager->Install(FileNameOf(*row).toStdString()); !failure.empty())
    ShowUserMessage(failure);
}

void TPlugInMngFrm::UninstallBtnClick() {
  const QListWidgetItem* row = m_PluginList->currentItem();
  if (row == nullptr || !m_Manager) return;
  if (const std::string failure = m_Manager->Uninstall(FileNameOf(*row).toStdString()); !failure.empty())
    ShowUserMessage(failure);
}

}  // namespace lumetra8
