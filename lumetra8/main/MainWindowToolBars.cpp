// The main window's quick-access tool bar with its "buttons.ini", the Applications tool bar and the
// help links of the Help menu.
#include <QDesktopServices>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "devices/DeviceManager.h"
#include "main/ExperimentFile.h"
#include "main/MainWindow.h"
#include "main/NetWorker.h"
#include "main/OspToolBarButton.h"
#include "main/QuickAccessButtons.h"
#include "main/StickyMenu.h"
#include "SharedSource/UserMessages.h"
#include "profile/UserProfile.h"
#include "SharedSource/XMLLib.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "lumetra_plugin.h"

namespace lumetra8 {

namespace {

constexpr const char* kManualFile = "LUMETRA 8 Manual.pdf";
// The user guide the installation ships; the PDF manual is opened instead when one was added.
constexpr const char* kGuideFile = "LUMETRA 8 Manual.html";
constexpr const char* kScriptHelpFile = "vbscrip5.chm";
// The maker's web pages; "Program\WebSite" and "Program\Videos" of appsettings.xml replace them.
constexpr const char* kWebSiteKey = "Program\\WebSite";
constexpr const char* kVideosKey = "Program\\Videos";
constexpr const char* kDefaultWebSite = "https://www.quelmar.invalid/";
constexpr const char* kDefaultVideos = "https://www.quelmar.invalid/videos";

}  // namespace

// --- Quick-access tool bar ------------------------------------------------------------------------

void TOSPMain::BuildQuickAccessToolBar(QToolBar* home) {
  m_quickAccess = new QToolBar(tr("Quick Access"), this);
  m_quickAccess->setObjectName(QStringLiteral("QuickAccessToolBar"));
  m_quickAccess->setMovable(false);
  insertToolBar(home, m_quickAccess);
  insertToolBarBreak(home);

  const auto add = [&](int index, const QString& name, auto handler) {
    auto* button = new QToolButton(m_quickAccess);
    button->setObjectName(name);
    connect(button, &QToolButton::clicked, this, handler);
    m_qatButtons[static_cast<std::size_t>(index)] = button;
    m_qatActions[static_cast<std::size_t>(index)] = m_quickAccess->addWidget(button);
  };
  add(0, QStringLiteral("QATOptionsBtn"), [this] { ShowOptions(); });
  add(1, QStringLiteral("QATStartStopBtn"), [this] { StartStopBtnClick(); });
  add(2, QStringLiteral("QATDarkBtn"), [] {
    WriteDebugLog("USER ACTION: SAVE ALL DARK CLICKED");
    GetDeviceManager().SaveAllDark();
  });
  add(3, QStringLiteral("QATReferenceBtn"), [] {
    WriteDebugLog("USER ACTION: SAVE ALL REFERENCE CLICKED");
    GetDeviceManager().SaveAllReference();
  });
  add(4, QStringLiteral("QATAutoConfigureBtn"), [] {
    WriteDebugLog("USER ACTION: AUTO CONFIGURE ALL BUTTON CLICKED");
    GetDeviceManager().AutoConfigureAll();
  });

  m_qatCustomise = new QToolButton(m_quickAccess);
  m_qatCustomise->setObjectName(QStringLiteral("QATCustomiseBtn"));
  m_qatCustomise->setText(QStringLiteral("\u25BE"));
  m_qatCustomise->setPopupMode(QToolButton::InstantPopup);
  // The user ticks several buttons in one go; the choice is taken when the menu closes.
  m_qatMenu = new TStickyMenu(m_qatCustomise);
  m_qatMenu->setObjectName(QStringLiteral("QATMenu"));
  for (int i = 0; i < kQuickAccessButtonCount; ++i) {
    QAction* item = m_qatMenu->addAction(QString());
    item->setObjectName(QStringLiteral("QATItem%1").arg(i));
    item->setCheckable(true);
    item->setChecked(true);
  }
  connect(m_qatMenu, &QMenu::aboutToHide, this, [this] { QATMenuHide(); });
  m_qatCustomise->setMenu(m_qatMenu);
  m_quickAccess->addWidget(m_qatCustomise);
  RetranslateToolBars();
}

void TOSPMain::RetranslateToolBars() {
  if (m_quickAccess == nullptr) return;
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
    m_qatButtons[static_cast<std::size_t>(i)]->setText(captions[i]);
    m_qatButtons[static_cast<std::size_t>(i)]->setToolTip(hints[i]);
    m_qatMenu->actions()[i]->setText(items[i]);
  }
  m_qatMenu->setTitle(tr("Customize Quick Access Toolbar"));
  m_qatCustomise->setToolTip(tr("Customize Quick Access Toolbar"));
  m_applicationsBar->setWindowTitle(tr("Applications"));
  UpdateQuickAccessStartStop();
}

void TOSPMain::UpdateQuickAccessStartStop() {
  if (m_qatButtons[1] == nullptr) return;
  const bool measuring = m_startStop->property("measuring").toBool();
  m_qatButtons[1]->setText(measuring ? tr("Stop") : tr("Start"));
}

std::filesystem::path TOSPMain::ButtonIniFile() const { return platform::SettingsDir() / kButtonIniName; }

void TOSPMain::ReadButtonIni() {
  const QList<QAction*> items = m_qatMenu->actions();
  const std::vector<bool> shown = lumetra8::ReadButtonIni(ButtonIniFile(), static_cast<int>(items.size()));
  for (int i = 0; i < items.size(); ++i) {
    const bool on = shown[static_cast<std::size_t>(i)];
    items[i]->setChecked(on);
    if (i < kQuickAccessButtonCount) m_qatActions[static_cast<std::size_t>(i)]->setVisible(on);
  }
}

void TOSPMain::QATMenuHide() {
  const QList<QAction*> items = m_qatMenu->actions();
  std::vector<bool> shown;
  for (int i = 0; i < items.size(); ++i) {
    shown.push_back(items[i]->isChecked());
    if (i < kQuickAccessButtonCount) m_qatActions[static_cast<std::size_t>(i)]->setVisible(items[i]->isChecked());
  }
  std::string error;
  if (!WriteButtonIni(ButtonIniFile(), shown, &error)) WriteDebugLog("Quick access toolbar not saved: " + error);
}

// --- Applications tool bar -------------------------------------------------------------------------

void TOSPMain::BuildApplicationsToolBar() {
  auto* bar = addToolBar(tr("Applications"));
  bar->setObjectName(QStringLiteral("ApplicationsBar"));
  bar->setMovable(false);
  m_applicationsBar = bar;
  m_applications = new TApplicationsToolBar(bar);
  bar->addWidget(m_applications);
}

int TOSPMain::FindApplicationButton(const TPlugInInfo& app) const {
  const QString name = QLatin1String(kApplicationButtonPrefix) + app.Name();
  const QObjectList& controls = m_applications->children();
  for (int i = 0; i < controls.size(); ++i)
    if (controls[i]->objectName() == name) return i;
  return -1;
}

void TOSPMain::AddApplicationButton(TPlugInInfo& app) {
  if (app.HasForm() && app.TypeCode() == LUMETRA_APP_TAB_WITH_BUTTON && FindApplicationButton(app) == -1)
    m_applicationButtons.push_back(std::make_unique<TOspToolBarButton>(m_applications, app));
}

void TOSPMain::DestroyApplicationButtons() {
  m_applicationButtons.clear();
  // A control of that name that no button object owns goes as well; every other control stays.
  const QObjectList controls = m_applications->children();
  for (QObject* control : controls)
    if (control->isWidgetType() && control->objectName().startsWith(QLatin1String(kApplicationButtonPrefix)))
      delete control;
  m_applications->Tag = 0;
  m_applications->setFixedWidth(TOspToolBarButton::kGap);
}

void TOSPMain::RebuildApplicationButtons(void*) {
  DestroyApplicationButtons();
  TPlugInManager* manager = TPlugInManager::Instance();
  if (manager == nullptr) return;
  for (int i = 0; i < manager->InstalledCount(); ++i)
    if (TPlugInInfo* app = manager->InstalledApplication(i)) AddApplicationButton(*app);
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
}

void TOSPMain::OpenHelpFile(const char* name) {
  const std::filesystem::path file = ResourceFolder / "Help" / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) ||
      !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string()))))
    ShowUserMessage("Unable to open " + file.string());
}

void TOSPMain::OpenWebLink(const char* key, const char* fallback) {
  std::string link = fallback;
  const std::filesystem::path file = platform::SettingsDir() / "appsettings.xml";
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection(kSettingsRoot);
    link = xml.ReadString(key, fallback);
  }
  // The address is a setting: only a web page is handed on, never a file or a script.
  if (!IsOpenableLink(link) || !QDesktopServices::openUrl(QUrl(QString::fromStdString(link), QUrl::StrictMode)))
    ShowUserMessage("Unable to open " + link);
}

void TOSPMain::HelpClick() {
  WriteDebugLog("USER ACTION: HELP CLICKED");
  std::error_code ec;
  OpenHelpFile(std::filesystem::is_regular_file(ResourceFolder / "Help" / kManualFile, ec) ? kManualFile : kGuideFile);
}

void TOSPMain::VBScriptClick() {
  WriteDebugLog("USER ACTION: VBSCRIPT CLICKED");
  OpenHelpFile(kScriptHelpFile);
}

void TOSPMain::WebsiteClick() {
  WriteDebugLog("USER ACTION: WEBSITE CLICKED");
  OpenWebLink(kWebSiteKey, kDefaultWebSite);
}

void TOSPMain::VideosClick() {
  WriteDebugLog("USER ACTION: VIDEOS CLICKED");
  OpenWebLink(kVideosKey, kDefaultVideos);
}

}  // namespace lumetra8
