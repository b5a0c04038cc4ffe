/*
 * Builds a dialog whose button bar opens pages lazily: the constructor fills m_Entries and adds
 * one button per entry, and ShowPage creates a page on its first request and afterwards just
 * selects it. An entry's position in m_Entries is also its button's position in the bar, while its
 * tab position depends on the order in which pages were opened. The management form is embedded
 * directly; an application's window is started into a container widget, and the destructor closes
 * it by the id that start returned.
 */
#include "host/ProgOptionsFrm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "host/PlugInMngFrm.h"

namespace lumetra8 {

TProgOptionsFrm::TProgOptionsFrm(QWidget* parent) : QDialog(parent), m_Manager(&TPlugInManager::GetInstance()) {
  setObjectName("ProgOptionsFrm");
  setWindowTitle(tr("Options for Lumetra"));
  m_ToolBar = new QWidget(this);
  m_ToolBar->setObjectName("ToolBar");
  m_ToolBarLayout = new QVBoxLayout(m_ToolBar);
  m_ToolBarLayout->setContentsMargins(4, 4, 4, 4);
  m_ToolBarLayout->addStretch();
  m_Pager = new QTabWidget(this);
  m_Pager->setObjectName("AdvOfficePager1");
  m_Pager->tabBar()->hide();
  auto* ok = new QPushButton(tr("Ok"), this);
  ok->setObjectName("OkBtn");
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("CancelBtn");
  connect(ok, &QPushButton::clicked, this, &TProgOptionsFrm::OkBtnClick);
  // Cancel tells no page to save.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* pages = new QHBoxLayout;
  pages->addWidget(m_ToolBar);
  pages->addWidget(m_Pager, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(pages, 1);
  layout->addLayout(buttons);
  // Room for both lists of the management page and an application's option page.
  resize(720, 460);

  // Created without a parent; the tab widget takes ownership when ShowPage adds it, and until then
  // the destructor has to delete it.
  auto* management = new TPlugInMngFrm;
  TOptionsClass first;
  first.PageForm = management;
  first.IsForm = true;
  m_Entries.push_back(first);
  AddButton(management->windowTitle());
  for (int i = 0; i < m_Manager->AlwaysInstalledCount(); ++i) {
    TPlugInInfo* app = m_Manager->AlwaysInstalledApplication(i);
    TOptionsClass entry;
    entry.Application = app;
    entry.ApplicationName = app->Name();
    m_Entries.push_back(entry);
    // Underscores become spaces in the caption alone; ApplicationName keeps the exact name,
    // because the manager is addressed with it.
    AddButton(QString(app->Name()).replace(QLatin1Char('_'), QLatin1Char(' ')));
  }
}

TProgOptionsFrm::~TProgOptionsFrm() {
  for (TOptionsClass& entry : m_Entries) {
    if (entry.IsForm) {
      if (!entry.HasPage) delete entry.PageForm;
      continue;
    }
    // The window started for the page, by the id its start answered.
    if (entry.HasPage && entry.FormId >= 0 && m_Manager) m_Manager->CloseForm(entry.ApplicationName, entry.FormId);
  }
}

void TProgOptionsFrm::AddButton(const QString& caption) {
  // Takes the last entry as its own, so the entry must be pushed before this call.
  const int index = static_cast<int>(m_Entries.size()) - 1;
  auto* button = new QPushButton(caption, m_ToolBar);
  button->setObjectName(QStringLiteral("OptionsButton%1").arg(index));
  button->setFixedHeight(25);
  // Inserting at the entry's index keeps the buttons in entry order and above the stretch that was
  // added first.
  m_ToolBarLayout->insertWidget(index, button);
  m_Entries[static_cast<size_t>(index)].Button = button;
  // The index is captured rather than a reference to the entry, since later push_backs may move
  // the entries.
  connect(button, &QPushButton::clicked, this, [this, index] { ShowPage(index); });
}

void TProgOptionsFrm::ShowPage(int index) {
  if (index < 0 || index >= static_cast<int>(m_Entries.size())) return;
  TOptionsClass& entry = m_Entries[static_cast<size_t>(index)];
  if (entry.HasPage) {
    // PageIndex can differ from the entry index: if entry 3 is the first one opened after the
    // management page, its tab is 1.
    m_Pager->setCurrentIndex(entry.PageIndex);
    return;
  }
  int page;
  if (entry.IsForm) {
    page = m_Pager->addTab(entry.PageForm, entry.PageForm->windowTitle());
    entry.PageForm->show();
  } else {
    auto* container = new QWidget;
    container->setLayout(new QVBoxLayout);
    page = m_Pager->addTab(container, entry.ApplicationName);
    if (m_Manager) {
      // Replaces the pointer noted in the constructor with the one the manager returns now.
      entry.Application = m_Manager->EnsureStarted(entry.ApplicationName);
      entry.FormId = m_Manager->StartApplication(entry.ApplicationName, QString(), container);
    }
  }
  m_Pager->setCurrentIndex(page);
  entry.PageIndex = page;
  entry.HasPage = true;
}

void TProgOptionsFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each show event brings the management page back to the front; its entry is always the first.
  if (!m_Entries.empty()) ShowPage(0);
}

void TProgOptionsFrm::OkBtnClick() {
  if (m_Manager) {
    for (const TOptionsClass& entry : m_Entries) {
      if (!entry.IsForm) m_Manager->PostToApplication(entry.ApplicationName, WM_PLUGIN_SAVEOPTIONS, 0, 0);
    }
  }
  accept();
}

}  // namespace lumetra8
