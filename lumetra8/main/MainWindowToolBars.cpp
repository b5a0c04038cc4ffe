// The main window's quick-access tool bar with its "buttons.ini", the Applications tool bar, the Tools
// menu, the ribbon logo and the help links of the Help menu.
#include <QApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/DeviceManager.h"
#include "main/ExperimentFile.h"
#include "main/HelpWindow.h"
#include "main/MainWindow.h"
#include "main/NetWorker.h"
#include "main/OspToolBarButton.h"
#include "main/QuickAccessButtons.h"
#include "main/StickyMenu.h"
#include "SharedSource/UserMessages.h"
#include "profile/UserProfile.h"
#include "SharedSource/XMLLib.h"
#include "host/NorPlugInForm.h"
#include "host/PlugBase.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "host/ProgOptionsFrm.h"
#include "main/SmallDialogs.h"
#include "lumetra_plugin.h"

namespace lumetra8 {

namespace {

constexpr const char* kManualFile = "LUMETRA 8 Manual.pdf";
// The user guide the installation ships; the PDF manual is opened instead when one was added.
constexpr const char* kGuideFile = "LUMETRA 8 Manual.html";
constexpr const char* kScriptHelpFile = "vbscrip5.chm";
// The maker's web pages are settings of appsettings.xml; without one the entry is not offered.
constexpr const char* kWebSiteKey = "Program\\WebSite";
constexpr const char* kVideosKey = "Program\\Videos";

// Tags of the Tools menu's items.
constexpr int kToolFwhm = 1;
constexpr int kToolDemoMode = 2;
constexpr int kToolPeakTracing = 3;

// The ribbon logo is drawn no higher than the Home tool bar's large buttons.
constexpr int kLogoHeight = 48;

// The value of a web-link setting, empty when it is not set.
std::string WebLink(const char* key) {
  const std::filesystem::path file = platform::SettingsDir() / "appsettings.xml";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection(kSettingsRoot);
  return xml.ReadString(key, "");
}

}  // namespace

// --- Quick-access tool bar ------------------------------------------------------------------------

void TOSPMain::BuildQuickAccessToolBar(QToolBar* home) {
  m_QuickAccess = new QToolBar(tr("Quick Access"), this);
  m_QuickAccess->setObjectName(QStringLiteral("QuickAccessToolBar"));
  m_QuickAccess->setMovable(false);
  insertToolBar(home, m_QuickAccess);

  const auto add = [&](int index, const QString& name, auto handler) {
    auto* button = new QToolButton(m_QuickAccess);
    button->setObjectName(name);
    connect(button, &QToolButton::clicked, this, handler);
    m_QatButtons[static_cast<std::size_t>(index)] = button;
    m_QatActions[static_cast<std::size_t>(index)] = m_QuickAccess->addWidget(button);
  };
  add(0, QStringLiteral("QATOptionsBtn"), [this] { ShowOptions(); });
  add(1, QStringLiteral("QATStartStopBtn"), [this] { StartStopBtnClick(); });
  add(2, QStringLiteral("QATDarkBtn"), [] {
    WriteDebugLog("USER ACTION: SAVE ALL DARK CLICKED");
    GetDeviceManager().Ask({TRunCommand::SaveDark});
  });
  add(3, QStringLiteral("QATReferenceBtn"), [] {
    WriteDebugLog("USER ACTION: SAVE ALL REFERENCE CLICKED");
    GetDeviceManager().Ask({TRunCommand::SaveReference});
  });
  add(4, QStringLiteral("QATAutoConfigureBtn"), [] {
    WriteDebugLog("USER ACTION: AUTO CONFIGURE ALL BUTTON CLICKED");
    GetDeviceManager().Ask({TRunCommand::AutoConfigure});
  });

  m_QatCustomise = new QToolButton(m_QuickAccess);
  m_QatCustomise->setObjectName(QStringLiteral("QATCustomiseBtn"));
  m_QatCustomise->setText(QStringLiteral("\u25BE"));
  m_QatCustomise->setPopupMode(QToolButton::InstantPopup);
  // The user ticks several buttons in one go; the choice is taken when the menu closes.
  m_QatMenu = new TStickyMenu(m_QatCustomise);
  m_QatMenu->setObjectName(QStringLiteral("QATMenu"));
  for (int i = 0; i < kQuickAccessButtonCount; ++i) {
    QAction* item = m_QatMenu->addAction(QString());
    item->setObjectName(QStringLiteral("QATItem%1").arg(i));
    item->setCheckable(true);
    item->setChecked(true);
  }
  connect(m_QatMenu, &QMenu::aboutToHide, this, [this] { QATMenuHide(); });
  m_QatCustomise->setMenu(m_QatMenu);
  m_QuickAccess->addWidget(m_QatCustomise);
  RetranslateToolBars();
}

void TOSPMain::RetranslateToolBars() {
  if (m_QuickAccess == nullptr) return;
  const QString captions[kQuickAccessButtonCount] = {tr("Options"), tr("Start"), tr("Save All Dark"),
                                                     tr("Save All Reference"), tr("AutoConfigure All")};
  const QString hints[kQuickAccessButtonCount] = {tr("Set program options"), tr("Start/Stop all spectrometers"),
                                                  tr("Save the dark measurement for all spectrometers"),
                                                  tr("Save the reference measurement for all spectrometers"),
                                                  tr("Autoconfigure the integration time for all spectrometers")};
  const QString items[kQuickAccessButtonCount] = {tr("Options"), tr("Start / Stop"), tr("Save Dark for All Channels"),
                                                  tr("Save Reference for All Channels"),
                                                  tr("AutoConfigure for All Channels")};
  for (int i = 0; i < kQuickAccessButtonCount; ++i) {
    m_QatButtons[static_cast<std::size_t>(i)]->setText(captions[i]);
    m_QatButtons[static_cast<std::size_t>(i)]->setToolTip(hints[i]);
    m_QatMenu->actions()[i]->setText(items[i]);
  }
  m_QatMenu->setTitle(tr("Customize Quick Access Toolbar"));
  m_QatCustomise->setToolTip(tr("Customize Quick Access Toolbar"));
  m_ApplicationsBar->setWindowTitle(tr("Applications"));
  m_MinimizeRibbon->setText(tr("Minimize the ribbon"));
  m_HideSpectrometerPanel->setText(tr("Hide the spectrometer panel"));
  UpdateQuickAccessStartStop();
}

void TOSPMain::UpdateQuickAccessStartStop() {
  if (m_QatButtons[1] == nullptr) return;
  const bool measuring = m_StartStop->property("measuring").toBool();
  m_QatButtons[1]->setText(measuring ? tr("Stop") : tr("Start"));
}

std::filesystem::path TOSPMain::ButtonIniFile() const { return platform::SettingsDir() / kButtonIniName; }

void TOSPMain::ReadButtonIni() {
  const QList<QAction*> items = m_QatMenu->actions();
  const std::vector<bool> shown = lumetra8::ReadButtonIni(ButtonIniFile(), static_cast<int>(items.size()));
  for (int i = 0; i < items.size(); ++i) {
    const bool on = shown[static_cast<std::size_t>(i)];
    items[i]->setChecked(on);
    if (i < kQuickAccessButtonCount) m_QatActions[static_cast<std::size_t>(i)]->setVisible(on);
  }
}

void TOSPMain::QATMenuHide() {
  const QList<QAction*> items = m_QatMenu->actions();
  std::vector<bool> shown;
  for (int i = 0; i < items.size(); ++i) {
    shown.push_back(items[i]->isChecked());
    if (i < kQuickAccessButtonCount) m_QatActions[static_cast<std::size_t>(i)]->setVisible(items[i]->isChecked());
  }
  std::string error;
  if (!WriteButtonIni(ButtonIniFile(), shown, &error)) WriteDebugLog("Quick access toolbar not saved: " + error);
}

// --- Applications tool bar -------------------------------------------------------------------------

void TOSPMain::BuildApplicationsToolBar() {
  auto* bar = addToolBar(tr("Applications"));
  bar->setObjectName(QStringLiteral("ApplicationsBar"));
  bar->setMovable(false);
  m_ApplicationsBar = bar;
  m_Applications = new TApplicationsToolBar(bar);
  bar->addWidget(m_Applications);
}

int TOSPMain::FindApplicationButton(const TPlugInInfo& app) const {
  const QString name = QLatin1String(kApplicationButtonPrefix) + app.Name();
  const QObjectList& controls = m_Applications->children();
  for (int i = 0; i < controls.size(); ++i)
    if (controls[i]->objectName() == name) return i;
  return -1;
}

void TOSPMain::AddApplicationButton(TPlugInInfo& app) {
  if (app.HasForm() && app.TypeCode() == LUMETRA_APP_TAB_WITH_BUTTON && FindApplicationButton(app) == -1)
    m_ApplicationButtons.push_back(std::make_unique<TOspToolBarButton>(m_Applications, app));
}

void TOSPMain::DestroyApplicationButtons() {
  m_ApplicationButtons.clear();
  // A control of that name that no button object owns goes as well; every other control stays.
  const QObjectList controls = m_Applications->children();
  for (QObject* control : controls)
    if (control->isWidgetType() && control->objectName().startsWith(QLatin1String(kApplicationButtonPrefix)))
      delete control;
  m_Applications->Tag = 0;
  m_Applications->setFixedWidth(TOspToolBarButton::kGap);
}

void TOSPMain::RebuildApplicationButtons(void*) {
  DestroyApplicationButtons();
  TPlugInManager* manager = TPlugInManager::Instance();
  if (manager == nullptr) return;
  for (int i = 0; i < manager->InstalledCount(); ++i)
    if (TPlugInInfo* app = manager->InstalledApplication(i)) AddApplicationButton(*app);
}

// --- Tools menu, application tools, ribbon logo ------------------------------------------------------

void TOSPMain::BuildToolsButton(QToolBar* home) {
  m_ToolsButton = new QToolButton(home);
  m_ToolsButton->setObjectName(QStringLiteral("ToolsBtn"));
  m_ToolsButton->setText(tr("Tools"));
  m_ToolsButton->setToolTip(tr("Select some tools"));
  m_ToolsButton->setPopupMode(QToolButton::InstantPopup);
  m_ToolsMenu = new QMenu(m_ToolsButton);
  m_ToolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
  const struct {
    const char* Caption;
    const char* Name;
    int Tag;
  } items[] = {{QT_TR_NOOP("Full Width Half Max (FWHM)"), "ToolFwhm", kToolFwhm},
               {QT_TR_NOOP("Demo Mode / Simulator"), "ToolDemoMode", kToolDemoMode},
               {QT_TR_NOOP("Peak Tracing (pulsewidth fsec)"), "ToolPeakTracing", kToolPeakTracing}};
  for (const auto& entry : items) {
    QAction* item = m_ToolsMenu->addAction(tr(entry.Caption));
    item->setObjectName(QLatin1String(entry.Name));
    item->setData(entry.Tag);
    // The simulator comes by itself when no spectrometer is found; the item has nothing to do.
    if (entry.Tag == kToolDemoMode) item->setVisible(false);
    connect(item, &QAction::triggered, this, [this, tag = entry.Tag] { ToolClick(tag); });
  }
  m_ToolsButton->setMenu(m_ToolsMenu);
  home->addWidget(m_ToolsButton);
}

void TOSPMain::ToolClick(int tag) {
  if (tag != kToolFwhm && tag != kToolPeakTracing) return;
  WriteDebugLog("USER ACTION: TOOL BUTTON CLICKED");
  const QString name = tag == kToolFwhm ? QStringLiteral("FWHM") : QStringLiteral("Femto");
  TPlugInManager& applications = TPlugInManager::GetInstance();
  if (applications.FindByName(name) == nullptr) {
    ShowUserMessage("The application \"" + name.toStdString() + "\" is not part of this build of the program.");
    return;
  }
  // FWHM docks into the pager; the pulse-width tracing opens as a window of its own, made a tool window
  // of the main window before it is first shown.
  int32_t formId = -1;
  if (tag == kToolPeakTracing) {
    TPlugBase::TFloatingSetupScope setup([this](TNorPlugInForm& form) { MakeToolWindowBeside(form); });
    formId = applications.StartApplication(name, QString(), nullptr);
  } else {
    formId = applications.StartApplication(name, QString(), m_Pager);
  }
  if (formId < 0) {
    ShowOpenWindow(name);
    return;
  }
  if (tag == kToolPeakTracing) KeepToolWindowBeside(formId);
}

QRect TOSPMain::ToolWindowPlace(const QRect& mainFrame, int menuBottom, QSize size, const QRect& screen, int others) {
  // Beside the main window where the screen has room (right, else left), else over its right edge;
  // below the menus; each further window a little lower and further out, so none hides another.
  const int step = 30 * others;
  int left = mainFrame.right() + 1 + step;
  if (left + size.width() > screen.right() + 1) left = mainFrame.left() - size.width() - step;
  if (left < screen.left()) left = mainFrame.right() - size.width() - 20 - step;
  const int top = menuBottom + 40 + step;
  return QRect(QPoint(std::clamp(left, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())),
                      std::clamp(top, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()))),
               size);
}

void TOSPMain::MakeToolWindowBeside(TNorPlugInForm& form) {
  int others = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* candidate = qobject_cast<TNorPlugInForm*>(window);
    if (candidate != nullptr && candidate != &form && candidate->parentWidget() == this && candidate->isVisible())
      ++others;
  }
  // A tool window of the main window: it stays above it when the main window is clicked, and goes
  // with it. Its size is the one showing it would give it (its own when it was given one).
  form.ensurePolished();
  const QSize size = (form.testAttribute(Qt::WA_Resized) ? form.size() : form.sizeHint())
                         .expandedTo(form.sizeHint())
                         .expandedTo(form.minimumSizeHint());
  if (form.parentWidget() != this || form.windowType() != Qt::Tool) form.setParent(this, Qt::Tool);
  const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : frameGeometry();
  // Below the menus and the tool bars with Start, Tools and the applications, which stay in reach.
  const int menuBottom = centralWidget() != nullptr
                             ? centralWidget()->mapToGlobal(QPoint(0, 0)).y()
                             : geometry().top() + (menuWidget() != nullptr ? menuWidget()->height() : 0);
  form.setGeometry(ToolWindowPlace(frameGeometry(), menuBottom, size, screen, others));
}

void TOSPMain::KeepToolWindowBeside(int32_t formId) {
  TNorPlugInForm* form = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* candidate = qobject_cast<TNorPlugInForm*>(window);
    if (candidate != nullptr && candidate->FormId == formId) form = candidate;
  }
  if (form == nullptr || !form->isWindow()) return;
  // A window its application showed without the setup (an application library's own start) is made
  // one here, at the price of a new native window.
  if (form->parentWidget() != this || form->windowType() != Qt::Tool) {
    MakeToolWindowBeside(*form);
    form->show();
  }
  form->raise();
  form->activateWindow();
}

void TOSPMain::ShowOpenWindow(const QString& application) {
  for (int i = 0; i < m_Pager->count(); ++i) {
    const auto* form = qobject_cast<TNorPlugInForm*>(m_Pager->widget(i));
    if (form != nullptr && form->AppName == application) return m_Pager->setCurrentIndex(i);
  }
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* form = qobject_cast<TNorPlugInForm*>(window);
    if (form != nullptr && form->AppName == application && form->isVisible()) {
      form->raise();
      form->activateWindow();
      return;
    }
  }
}

void TOSPMain::ShowPlugInTools() {
  if (m_PlugInTools == nullptr) m_PlugInTools = new TProgOptionsFrm(this);
  m_PlugInTools->exec();
}

void TOSPMain::BuildRibbonLogo(QToolBar* home) {
  // Beside the quick-access buttons, whose row has room to spare whatever the Home row holds.
  m_LogoBar = new QToolBar(tr("Logo"), this);
  insertToolBar(home, m_LogoBar);
  insertToolBarBreak(home);
  m_LogoBar->setObjectName(QStringLiteral("LogoBar"));
  m_LogoBar->setMovable(false);
  m_LogoBar->toggleViewAction()->setVisible(false);
  // The last bar of a row takes the row's remaining width: the spacer puts the logo at its right end.
  auto* spacer = new QWidget(m_LogoBar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_LogoBar->addWidget(spacer);
  m_Logo = new QLabel(m_LogoBar);
  m_Logo->setObjectName(QStringLiteral("RibbonLogo"));
  m_LogoBar->addWidget(m_Logo);
  m_LogoBar->setVisible(false);
}

void TOSPMain::LoadRibbonLogo() {
  QPixmap logo;
  for (const char* name : {"oemlogo.png", "oemlogo.jpg"}) {
    if (!QFileInfo::exists(QLatin1String(name))) continue;
    if (logo.load(QLatin1String(name))) break;
    WriteDebugLog(std::string("The ribbon logo ") + name + " could not be read");
  }
  if (!logo.isNull() && logo.height() > kLogoHeight) logo = logo.scaledToHeight(kLogoHeight, Qt::SmoothTransformation);
  m_Logo->setPixmap(logo);
  m_LogoBar->setVisible(!logo.isNull());
}

// --- The ribbon's context menu -----------------------------------------------------------------------

void TOSPMain::BuildRibbonMenuItems() {
  // The items live with the window, so that their check marks say how the window is; the menu that shows
  // them is made at each right-click.
  m_MinimizeRibbon = new QAction(this);
  m_MinimizeRibbon->setObjectName(QStringLiteral("MinimizeRibbonAction"));
  m_MinimizeRibbon->setCheckable(true);
  connect(m_MinimizeRibbon, &QAction::triggered, this, [this] { MinimizeRibbonClick(); });
  m_HideSpectrometerPanel = new QAction(this);
  m_HideSpectrometerPanel->setObjectName(QStringLiteral("HideSpectrometerPanelAction"));
  m_HideSpectrometerPanel->setCheckable(true);
  connect(m_HideSpectrometerPanel, &QAction::triggered, this, [this] { HideSpectrometerPanelClick(); });
}

QMenu* TOSPMain::createPopupMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("RibbonMenu"));
  m_MinimizeRibbon->setChecked(m_HomeBar->isHidden());
  m_HideSpectrometerPanel->setChecked(m_LeftDock->isHidden());
  menu->addAction(m_MinimizeRibbon);
  menu->addAction(m_HideSpectrometerPanel);
  return menu;
}

void TOSPMain::MinimizeRibbonClick() {
  WriteDebugLog("USER ACTION: MINIMIZE RIBBON CLICKED");
  // The quick-access row with Start/Stop, and the menus, stay.
  const bool minimize = !m_HomeBar->isHidden();
  m_HomeBar->setVisible(!minimize);
  m_ApplicationsBar->setVisible(!minimize);
  m_MinimizeRibbon->setChecked(minimize);
}

void TOSPMain::HideSpectrometerPanelClick() {
  WriteDebugLog("USER ACTION: HIDE SPECTROMETER PANEL CLICKED");
  const bool hide = !m_LeftDock->isHidden();
  m_LeftDock->setVisible(!hide);
  m_HideSpectrometerPanel->setChecked(hide);
}

// --- Help links ---------------------------------------------------------------------------------------

void TOSPMain::AddHelpLinks(QMenu* help) {
  const auto add = [&](const QString& caption, const QString& name, auto handler) {
    QAction* item = help->addAction(caption, this, handler);
    item->setObjectName(name);
  };
  add(tr("&Help"), QStringLiteral("HelpItem"), [this] { HelpClick(); });
  add(tr("VB&Script"), QStringLiteral("VBScriptItem"), [this] { VBScriptClick(); });
  add(tr("Quelmar &Website"), QStringLiteral("WebsiteItem"), [this] { WebsiteClick(); });
  add(tr("Lumetra &Videos"), QStringLiteral("VideosItem"), [this] { VideosClick(); });
  help->addSeparator();
  connect(help, &QMenu::aboutToShow, this, [this] { UpdateHelpLinks(); });
}

void TOSPMain::OpenHelpFile(const char* name) {
  const std::filesystem::path file = ResourceFolder / "Help" / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    ShowUserMessage("Unable to open " + file.string());
    return;
  }
  OpenDocument(QString::fromStdString(file.string()));
}

void TOSPMain::OpenWebLink(const char* key) {
  const std::string link = WebLink(key);
  if (link.empty()) {
    // The setting went away while the menu was open.
    ShowUserMessage(std::string("No web address is set: \"") + key + "\" in " +
                    (platform::SettingsDir() / "appsettings.xml").string());
    return;
  }
  // The address is a setting: only a web page is handed on, never a file or a script.
  if (!IsOpenableLink(link)) {
    ShowUserMessage("Unable to open " + link);
    return;
  }
  OpenDocument(QUrl(QString::fromStdString(link), QUrl::StrictMode).toString());
}

void TOSPMain::UpdateHelpLinks() {
  if (m_HelpMenu == nullptr) return;
  for (const auto& [name, key] : {std::pair{"WebsiteItem", kWebSiteKey}, std::pair{"VideosItem", kVideosKey}})
    if (QAction* item = m_HelpMenu->findChild<QAction*>(QLatin1String(name))) item->setVisible(!WebLink(key).empty());
}

void TOSPMain::ShowReleaseNotes() {
  WriteDebugLog("USER ACTION: RELEASE NOTES CLICKED");
  TVersionChangesForm notes(ResourceFolder, this);
  notes.FormShow();
  if (notes.Pages()->count() == 0) {
    ShowUserMessage("No release notes are installed: there is no \"*.version\" file in " + ResourceFolder.string());
    return;
  }
  notes.exec();
}

void TOSPMain::HelpClick() {
  WriteDebugLog("USER ACTION: HELP CLICKED");
  std::error_code ec;
  // A manual of the vendor's, where one is installed, opens in the desktop's viewer.
  if (std::filesystem::is_regular_file(ResourceFolder / "Help" / kManualFile, ec)) return OpenHelpFile(kManualFile);
  const std::filesystem::path guide = ResourceFolder / "Help" / kGuideFile;
  if (!std::filesystem::is_regular_file(guide, ec)) {
    ShowUserMessage("Unable to open " + guide.string());
    return;
  }
  if (m_HelpWindow == nullptr) m_HelpWindow = new THelpWindow(guide, this);
  m_HelpWindow->show();
  m_HelpWindow->raise();
  m_HelpWindow->activateWindow();
}

void TOSPMain::VBScriptClick() {
  WriteDebugLog("USER ACTION: VBSCRIPT CLICKED");
  OpenHelpFile(kScriptHelpFile);
}

void TOSPMain::WebsiteClick() {
  WriteDebugLog("USER ACTION: WEBSITE CLICKED");
  OpenWebLink(kWebSiteKey);
}

void TOSPMain::VideosClick() {
  WriteDebugLog("USER ACTION: VIDEOS CLICKED");
  OpenWebLink(kVideosKey);
}

}  // namespace lumetra8
