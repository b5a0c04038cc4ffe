// Every window and dialog of the program on a laptop's screen of 1280x800 (the offscreen platform with a
// screen of that size, windows fitted as the program fits them): each opens with its frame on the
// screen, room for a desktop's title bar above its smallest size, every button it shows inside it and
// its title whole beside the title bar's buttons; the main window keeps within the screen whatever
// application page is open, and each page gets the room it lays out in. The windows are found in the
// program's sources (every class of a window kind, every kind of Qt's own dialogs, every file that asks
// through Qt's input dialog), so a window added without its entry here fails the test.
//
// Built once more as test_main_screen_frames, on an X server of its own with a window manager (Xvfb with
// a screen of 1280x800, openbox): the windows whose frames the desktop draws lie on the screen with those
// frames, as the X server holds them, to the pixel.
#include "MainWindowTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QLayout>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QTabBar>
#include <QTest>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "lumetra8/SharedSource/OverflowMenuTestSupport.h"
#include "lumetra8/SharedSource/DrawnFrames.h"
#include "lumetra8/SharedSource/XvfbSupport.h"
#include "SharedSource/ChartPrinting.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtUserMessages.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WindowFit.h"
#include "apps/chemometry/ChemoSettingsFrm.h"
#include "apps/colour/ColorExistsF.h"
#include "apps/colour/ColorSettingsForm.h"
#include "apps/colour/ColourDialogs.h"
#include "apps/colour/CAcooreftableform.h"
#include "apps/colour/Cooreftableform.h"
#include "apps/irradiance/IrradSettingsForm.h"
#include "apps/raman/LaserCalibFrm.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "apps/spectrum3d/Spectrum3DCore.h"
#include "apps/thinfilm/NkEditor.h"
#include "apps/thinfilm/ThinDialogs.h"
#include "apps/thinfilm/ThinSettingsFrm.h"
#include "devices/ErrorForm.h"
#include "devices/HWDevice.h"
#include "files/exports/ExportSupport.h"
#include "history/AwScriptControl.h"
#include "history/AwScriptForms.h"
#include "history/HistorySettingsDialogs.h"
#include "history/TimeSeriesChild.h"
#include "host/NorPlugInForm.h"
#include "host/PlugInInfo.h"
#include "host/PlugInManager.h"
#include "host/PlugInMngFrm.h"
#include "host/ProgOptionsFrm.h"
#include "main/AboutBox.h"
#include "main/AppSession.h"
#include "main/ApplicationPager.h"
#include "main/CheckForUpdateFrm.h"
#include "main/HelpWindow.h"
#include "main/ProgramOptionsHost.h"
#include "main/LoadExperimentFrm.h"
#include "main/ReportIssueFrm.h"
#include "main/SaveExperimentFrm.h"
#include "main/SmallDialogs.h"
#include "main/SpectrometerSelectionFrm.h"
#include "main/WorkProgress.h"
#include "settings/AccessoryFrames.h"
#include "settings/DevicesFrm.h"
#include "settings/ExplainFrm.h"
#include "settings/IntEditFrm.h"
#include "settings/IrradCalFrm.h"
#include "settings/MultiplexerPanel.h"
#include "settings/NrStrEditFrm.h"
#include "settings/OptionFrames.h"
#include "settings/OptionsForm.h"
#include "settings/SelectDeviceFrm.h"
#include "settings/SettingsFileDialogs.h"
#include "settings/SettingsForm.h"
#include "settings/SpectrometerPanel.h"
#include "spectrum/ConvertFileFrm.h"
#include "spectrum/ConverterFrm.h"
#include "spectrum/OpenDialog.h"
#include "spectrum/LiveOutputFrm.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/LineInfoForm.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumWindow.h"
#include "spectrum/window/SpectrumWindowDialogs.h"
#include "support/MadeLocale.h"

namespace lumetra8::test {
namespace {

std::string Text(const QRect& r) { return RectText(r); }

#ifdef LUMETRA_DESKTOP_FRAMES
// Started before main, so that the QApplication meets it: a laptop's screen with a desktop's window
// manager, which frames each window as it does for a user.
const TXvfbServer gDesktop(TWindowManager::Openbox, "1280x800x24");
#endif

// What a desktop adds to a window that the offscreen platform does not draw: a title bar above it, and
// beside its title the window's icon, minimise, maximise and close with their gaps.
constexpr int kDesktopTitleBarHeight = 30;
constexpr int kDesktopTitleBarButtons = 140;
// The board on the emulated USB bus.
constexpr const char* kBoard = "LAPTOP001";

std::string Text(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// The smallest size the window's layout lets it take.
QSize Least(const QWidget& widget) {
  QSize least = widget.minimumSize();
  if (const QLayout* layout = widget.layout()) least = least.expandedTo(layout->totalMinimumSize());
  return least;
}

// What is wrong with a window shown on the laptop's screen; nothing when it fits.
std::vector<std::string> FaultsOf(const QWidget& window) {
  std::vector<std::string> faults;
  const QRect area = window.screen()->availableGeometry();
  const QRect frame = window.frameGeometry();
  if (!area.contains(frame)) faults.push_back("its frame " + Text(frame) + " leaves the screen " + Text(area));
  const QSize margins = frame.size() - window.size();
  const QSize least = Least(window);
  if (least.width() + margins.width() > area.width() ||
      least.height() + margins.height() + kDesktopTitleBarHeight > area.height())
    faults.push_back("at its smallest, " + Text(least) + ", it does not fit the screen below a title bar");
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->window() != &window || InScrolledView(*button, window)) continue;
    const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
    if (!window.rect().contains(place))
      faults.push_back("its button \"" + button->text().toStdString() + "\" (" + button->objectName().toStdString() +
                       ") at " + Text(place) + " lies outside it");
  }
  if (!window.windowFlags().testFlag(Qt::FramelessWindowHint)) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + kDesktopTitleBarButtons;
    if (frame.width() < needed)
      faults.push_back("its title \"" + window.windowTitle().toStdString() + "\" needs a frame of " +
                       std::to_string(needed) + " pixels, it has " + std::to_string(frame.width()));
  }
  return faults;
}

// Looks at a window while it is shown.
using TLook = std::function<void(QWidget& window)>;

// Shows a window of the program's own, looks at it and hides it again.
void ShowAndLook(QWidget& window, const TLook& look) {
  window.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  look(window);
  window.hide();
}

// Looks at the first window of that type to come up while `open` runs (a modal one, or one of the
// program's windows with a wait of its own) and closes it; or at the one `open` showed and left open.
// A modal window of another kind that holds `open` for 10 s is closed, and the test fails.
template <class Window>
void LookAtOpened(const TLook& look, const std::function<void()>& open) {
  bool looked = false;
  const auto lookAtOne = [&looked, &look] {
    auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
    for (QWidget* w : QApplication::topLevelWidgets())
      if (window == nullptr && w->isVisible()) window = qobject_cast<Window*>(w);
    if (window == nullptr) return false;
    looked = true;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    look(*window);
    // A look may have ended the window as the user does (OK): its answer stays.
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
      dialog->reject();
    else if (dialog == nullptr)
      window->close();
    return true;
  };
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (lookAtOne()) return poll.stop();
    QWidget* other = QApplication::activeModalWidget();
    if (waited.elapsed() < 10000 || other == nullptr) return;
    poll.stop();
    ADD_FAILURE() << "instead, " << other->metaObject()->className() << " \"" << other->windowTitle().toStdString()
                  << "\" came up";
    other->close();
  });
  poll.start(5);
  open();
  poll.stop();
  if (!looked) lookAtOne();
}

// What the program's sources hold of windows.
struct TSourceWindows {
  std::set<std::string> Classes;       // every class of a window kind
  std::set<std::string> StockKinds;    // Qt's own dialogs the program opens
  std::set<std::string> InputDialogs;  // "input:<file>" for each file asking through QInputDialog
};

std::string ReadSource(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TSourceWindows ScanSources(const std::filesystem::path& root) {
  static const QRegularExpression kClass(R"(\bclass\s+(\w+)(?:\s+final)?\s*:\s*([^{;]+)\{)");
  static const QRegularExpression kAccess(R"(\b(public|protected|private|virtual)\b)");
  static const QRegularExpression kStock(
      R"(\b(QMessageBox|QFileDialog|QColorDialog|QFontDialog|QPrintDialog|QPageSetupDialog|QPrintPreviewDialog|)"
      R"(QProgressDialog|QErrorMessage|QWizard|QInputDialog)\b)");
  std::map<std::string, std::set<std::string>> bases;
  TSourceWindows found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const QString text = QString::fromStdString(ReadSource(entry.path()));
    for (auto match = kClass.globalMatch(text); match.hasNext();) {
      const QRegularExpressionMatch m = match.next();
      for (QString base : m.captured(2).split(',')) {
        base.remove(kAccess);
        bases[m.captured(1).toStdString()].insert(base.trimmed().toStdString());
      }
    }
    for (auto match = kStock.globalMatch(text); match.hasNext();) {
      const std::string kind = match.next().captured(1).toStdString();
      if (kind == "QInputDialog")
        found.InputDialogs.insert("input:" + std::filesystem::relative(entry.path(), root).generic_string());
      else
        found.StockKinds.insert(kind);
    }
  }
  std::set<std::string> kinds = {"QWidget", "QDialog", "QFrame", "QMainWindow", "QFileDialog", "QMessageBox"};
  for (bool grown = true; grown;) {
    grown = false;
    for (const auto& [name, its] : bases)
      for (const std::string& base : its)
        if (kinds.count(base) != 0 && kinds.insert(name).second) grown = true;
  }
  for (const auto& [name, its] : bases)
    if (kinds.count(name) != 0) found.Classes.insert(name);
  return found;
}

// Classes of a window kind that are never windows of their own: parts of a window, and the bases of
// windows that are opened as their kinds below.
const std::map<std::string, const char*> kNeverWindows = {
    {"TPanelCaption", "the caption of a side panel"},
    {"TGroupPanel", "a side panel's group"},
    {"TDigInFrame", "a frame of the options dialog"},
    {"TDriftCorrectionFrame", "a frame of the options dialog"},
    {"TMergeSetupFrm", "a frame of the options dialog"},
    {"TDevicesFrm", "the device list of the options dialog"},
    {"TMuxSetupFrame", "the base of the accessory frames"},
    {"TMuxFrmFOM", "a frame of the accessory settings window"},
    {"TMuxFrmFOS", "a frame of the accessory settings window"},
    {"TMuxFrmFOS_DualShutter", "a frame of the accessory settings window"},
    {"TMuxFrmSwitchPair", "a frame of the accessory settings window"},
    {"TMuxFrmABSORB", "a frame of the accessory settings window"},
    {"TMuxFrmBeamCombiner", "a frame of the accessory settings window"},
    {"TMuxFrmBeamSplitter", "a frame of the accessory settings window"},
    {"TBaseFrame", "the base of the series manager's frames"},
    {"TLiveSerieFrm", "a frame of the series manager"},
    {"TMergedSeriesFrm", "a frame of the series manager"},
    {"TLoadedSerieFrm", "a frame of the series manager"},
    {"TIntegralSeriesFrm", "a frame of the series manager"},
    {"TFwhmSerieFrm", "a frame of the series manager"},
    {"TPeakSeriesFrm", "a frame of the series manager"},
    {"TApplicationsToolBar", "the main window's applications bar"},
    {"TDevicePanelsWidget", "the main window's left panel"},
    {"TDurationEdit", "an edit of the chemometry window"},
    {"TAspectPanel", "a panel of the 3D window"},
    {"TChartPanel", "a panel of the irradiance window"},
    {"TValueBaseFrm", "a value frame of the irradiance window"},
    {"TSimpleValueFrm", "a value frame of the irradiance window"},
    {"TQuickEditFrm", "the base of the quick editors"},
    {"TReferenceTableForm", "the base of the two reference tables"},
    {"TNorPlugInForm", "the base of the application windows"},
    {"TPlugInMngFrm", "the first page of the plug-in tools dialog"},
    {"TProgramFileDialog", "the program's file dialog, opened as QFileDialog"},
    {"TStandInSpectrumForm", "made only where no spectrum window is registered, never in the program"},
};

class WindowsFitTest : public MainWindowTest {
 public:
  // The main window, with every application installed.
  TOSPMain* Main() {
    if (m_Window) return m_Window.get();
    StartOnTheLaptop();
    m_Applications = InstalledApplicationsWithWindows();
    return m_Window.get();
  }
  TDeviceManager& Manager() { return *m_Manager; }
  std::filesystem::path SettingsFolder() const { return m_SettingsDir; }
  QString SettingsFolderText() const { return QString::fromStdString(m_SettingsDir.string()); }
  QRect Area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  TPlugInManager& Applications() { return TPlugInManager::GetInstance(); }
  // The application's window with that id, wherever it is.
  TNorPlugInForm* FormOf(const QString& application, int32_t id) {
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* form = qobject_cast<TNorPlugInForm*>(widget);
          form && form->AppName == application && form->FormId == id)
        return form;
    return nullptr;
  }
  // A window of the application on a page of the main window's pager, as the program opens it, or
  // docked there as the user docks a window that opened on its own.
  TNorPlugInForm* Page(const QString& application) {
    Main();
    const int32_t id = Applications().StartApplication(application, QString(), m_Window->Pager());
    TNorPlugInForm* form = id >= 0 ? FormOf(application, id) : nullptr;
    if (form == nullptr) return nullptr;
    if (m_Window->Pager()->indexOf(form) < 0) {
      form->Pager = m_Window->Pager();
      form->DockIntoPager();
    }
    m_Window->Pager()->setCurrentWidget(form);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return form;
  }
  // The application's page, opened when there is none.
  QWidget* PageWidget(const QString& application) {
    Main();
    for (int i = 0; i < m_Window->Pager()->count(); ++i)
      if (auto* form = qobject_cast<TNorPlugInForm*>(m_Window->Pager()->widget(i));
          form && form->AppName == application)
        return form;
    return Page(application);
  }
  TfrmMDIChild& Spectrum() { return *qobject_cast<TfrmMDIChild*>(PageWidget("Spectrum")); }
  TTimeSeriesChild& TimeSeries() { return *qobject_cast<TTimeSeriesChild*>(PageWidget("TimeSeries")); }
  THWDevice& Board() {
    Main();
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      if (auto* board = dynamic_cast<THWDevice*>(m_Manager->GetDevice(i)); board && board->Serial() == kBoard)
        return *board;
    throw std::runtime_error("no board");
  }
  // A window out of its pager on the screen, as the user drags it out at its size; back afterwards.
  void Floating(TNorPlugInForm& form, const TLook& look) {
    const bool docked = form.Docked;
    form.FloatAt(QRect(QPoint(40, 40), form.size().expandedTo(form.minimumSizeHint())));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    look(form);
    if (docked) form.DockIntoPager();
  }
  void FloatingApplication(const QString& application, const TLook& look) {
    TNorPlugInForm* form = Page(application);
    ASSERT_NE(form, nullptr) << application.toStdString() << " opens no window";
    Floating(*form, look);
    Applications().CloseForm(form->AppName, form->FormId);
  }
  // A quick editor of the board's side panel, opened by its link.
  template <class Editor>
  void QuickEditor(const char* link, const TLook& look) {
    Board();
    QWidget* panel = m_Window->DevicePanels()->findChild<QWidget*>(QStringLiteral("dev") + kBoard);
    ASSERT_NE(panel, nullptr) << "no side panel of the board";
    QLabel* label = panel->findChild<QLabel*>(std::string(link) == "editint" ? "IntTimeLabel" : "AveragingLabel");
    ASSERT_NE(label, nullptr);
    LookAtOpened<Editor>(look, [label, link] { emit label->linkActivated(link); });
  }
  // The progress window the 3D view shows over a long run of files.
  void Spectrum3DProgress(const TLook& look) {
    QPointer<QProgressDialog> dialog =
        new QProgressDialog(QObject::tr("Reading files..."), QObject::tr("Cancel"), 0, 200, PageWidget("Spectrum3D"));
    dialog->setWindowModality(Qt::ApplicationModal);
    ShowAndLook(*dialog, look);
    delete dialog.data();
  }
  // The 3D view's question when the files hold spectra of several spectrometers.
  void Spectrum3DSerialQuestion(const TLook& look) {
    QPointer<QInputDialog> ask = new QInputDialog(PageWidget("Spectrum3D"));
    ask->setWindowTitle(QObject::tr("Multiple Serial Numbers Found !!"));
    ask->setLabelText(QString::fromStdString(spectrum3d::SerialQuestion({"LAPTOP0001", "LAPTOP0002", "LAPTOP0003"}))
                          .replace('\r', '\n'));
    ask->setInputMode(QInputDialog::TextInput);
    ShowAndLook(*ask, look);
    delete ask.data();
  }

 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    RegisterProgramApplications();
    KeepWindowsOnScreen();
  }
  void TearDown() override {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window != m_Window.get() && window->isVisible()) window->hide();
    MainWindowTest::TearDown();
    // The 3D view's surface outlives its window for the next one; the program frees it as it quits, which
    // a test never does.
    spectrum3d::FreeKeptSurface();
  }
  // The main window as a desktop shows it maximised: as large as the screen below its title bar.
  void StartOnTheLaptop() {
    Plug(kBoard);
    Start();
#ifdef LUMETRA_DESKTOP_FRAMES
    // As the program comes up on a desktop: placed as it places itself, framed by the window manager,
    // maximised at its first activation.
    ASSERT_TRUE(WaitFor([&] { return m_Window->isMaximized(); }, 10000)) << "the main window was not maximised";
    return;
#endif
    QCoreApplication::processEvents();
    m_Window->showNormal();
    const QMargins margins(m_Window->geometry().left() - m_Window->frameGeometry().left(),
                           m_Window->geometry().top() - m_Window->frameGeometry().top() + kDesktopTitleBarHeight,
                           m_Window->frameGeometry().right() - m_Window->geometry().right(),
                           m_Window->frameGeometry().bottom() - m_Window->geometry().bottom());
    m_Window->setGeometry(Area().marginsRemoved(margins));
    QCoreApplication::processEvents();
  }

  std::vector<QString> m_Applications;
};

// An entry: how the program's window of that name is opened, the look taken while it is shown.
using TFit = WindowsFitTest;
using TOpen = std::function<void(TFit& test, const TLook& look)>;

// A window of the program's own made for the look, shown with its owner, and freed.
template <class Window, class... Args>
void Made(const TLook& look, Args&&... args) {
  QPointer<Window> window = new Window(std::forward<Args>(args)...);
  ShowAndLook(*window, look);
  delete window.data();
}

// The longest caption the program gives each input box it asks through, with the program's prompt.
void LookAtInputBox(const TLook& look, const std::function<void()>& open) { LookAtOpened<QInputDialog>(look, open); }

const std::map<std::string, TOpen>& Registry() {
  static const std::map<std::string, TOpen> entries = {
      // ---- the main window and what its menus open
      {"TOSPMain", [](TFit& t, const TLook& look) { look(*t.Main()); }},
      {"TWelcomeF",
       [](TFit& t, const TLook& look) {
         Made<TWelcomeF>(look, QStringLiteral("Lumetra 8  8.1.0.0  Linux build"), t.Main());
       }},
      {"TAboutBox", [](TFit& t, const TLook& look) { Made<TAboutBox>(look, *t.Main(), t.Main()); }},
      {"TSpectrometerSelectionFrm",
       [](TFit& t, const TLook& look) { Made<TSpectrometerSelectionFrm>(look, *t.Main()->Settings(), t.Main()); }},
      {"TWorkProgress", [](TFit& t, const TLook& look) { Made<TWorkProgress>(look, t.Main()); }},
      {"TEditErrorReportingForm",
       [](TFit& t, const TLook& look) {
         Made<TEditErrorReportingForm>(look, t.SettingsFolder() / "Errors.ini", t.Main());
       }},
      {"TVersionChangesForm",
       [](TFit& t, const TLook& look) { Made<TVersionChangesForm>(look, t.Main()->ResourceFolder, t.Main()); }},
      {"TMoveXmlFrm",
       [](TFit& t, const TLook& look) {
         bool remove = false;
         Made<TMoveXmlFrm>(look, remove, t.Main());
       }},
      {"TReportIssueFrm", [](TFit& t, const TLook& look) { Made<TReportIssueFrm>(look, "8.1.0.0", t.Main()); }},
      {"TCheckForUpdateFrm",
       [](TFit& t, const TLook& look) {
         Made<TCheckForUpdateFrm>(look, t.SettingsFolder() / "appsettings.xml", TVersionNumbers{8, 1, 0, 0}, t.Main());
       }},
      {"THelpWindow",
       [](TFit& t, const TLook& look) {
         t.Main()->ResourceFolder = std::filesystem::path(LUMETRA_SOURCE_DIR) / "share";
         t.Main()->HelpClick();
         ASSERT_NE(t.Main()->HelpWindow(), nullptr);
         ShowAndLook(*t.Main()->HelpWindow(), look);
       }},
      {"TLoadExperimentFrm",
       [](TFit& t, const TLook& look) {
         t.Main()->Session()->ShowLoadDialog();
         ShowAndLook(*t.Main()->Session()->LoadDialog(), look);
       }},
      {"TSaveExperimentFrm",
       [](TFit& t, const TLook& look) {
         LookAtOpened<TSaveExperimentFrm>(look, [&t] { t.Main()->Session()->ShowSaveDialog(); });
       }},
      {"TAppSession", [](TFit& t, const TLook& look) { t.Floating(*t.Main()->Session(), look); }},
      {"TConvertFrm",
       [](TFit& t, const TLook& look) {
         LookAtOpened<TConvertFrm>(look, [&t] { t.Main()->ConvertFileClick(TConvertTarget::Excel); });
       }},
      {"TNORConvertForm",
       [](TFit& t, const TLook& look) {
         LookAtOpened<TNORConvertForm>(look, [&t] { t.Main()->ConvertNor7Click(); });
       }},
      {"TProgOptionsFrm",
       [](TFit& t, const TLook& look) { LookAtOpened<TProgOptionsFrm>(look, [&t] { t.Main()->ShowPlugInTools(); }); }},
      {"TOptionsForm",
       [](TFit& t, const TLook& look) {
         TProgramOptionsHost host([&t] { return t.Main()->Settings(); });
         Made<TOptionsForm>(look, t.Manager(), host, t.Main());
       }},
      {"TErrorform",
       [](TFit& t, const TLook& look) {
         ShowDeviceError(-5, t.Board(), "OSP_Measure");
         look(*ErrorForm());
         ErrorForm()->close();
       }},
      {"TMessageFrm",
       [](TFit& t, const TLook& look) {
         QPointer<TMessageFrm> note = new TMessageFrm(t.Main());
         note->AutoClose = false;
         note->MsgText->setText("Spectrum saved to the workbook");
         ShowAndLook(*note, look);
         delete note.data();
       }},
      // ---- the left panel's editors and the settings of a spectrometer
      {"TIntEditFrm", [](TFit& t, const TLook& look) { t.QuickEditor<TIntEditFrm>("editint", look); }},
      {"TNrStrEditFrm", [](TFit& t, const TLook& look) { t.QuickEditor<TNrStrEditFrm>("editAverages", look); }},
      {"TSettingsForm",
       [](TFit& t, const TLook& look) {
         ShowSpectrometerSettingsDialog(t.Board(), false, t.Main());
         QPointer<TSettingsForm> form = OpenSpectrometerSettings(t.Board());
         ASSERT_NE(form, nullptr);
         ShowAndLook(*form, look);
         delete form.data();
       }},
      {"TIrradCalFrm", [](TFit& t, const TLook& look) { Made<TIrradCalFrm>(look, t.Main()); }},
      {"TIrradLampFrm", [](TFit& t, const TLook& look) { Made<TIrradLampFrm>(look, t.Main()); }},
      {"TSaveIrradFrm", [](TFit& t, const TLook& look) { Made<TSaveIrradFrm>(look, t.Main()); }},
      {"TSelectDeviceFrm", [](TFit& t, const TLook& look) { Made<TSelectDeviceFrm>(look, t.Main()); }},
      {"TAddDeviceForm", [](TFit& t, const TLook& look) { Made<TAddDeviceForm>(look, t.Manager(), t.Main()); }},
      {"TShowSettingsFrm", [](TFit& t, const TLook& look) { Made<TShowSettingsFrm>(look, t.Manager(), t.Main()); }},
      {"TMultiplexerSequencerFrm", [](TFit& t, const TLook& look) { Made<TMultiplexerSequencerFrm>(look, t.Main()); }},
      {"TExplainFrm",
       [](TFit&, const TLook& look) {
         ShowAndLook(TExplainFrm::Shared(), look);
       }},
      // ---- the spectrum window and its dialogs
      {"TfrmMDIChild", [](TFit& t, const TLook& look) { t.FloatingApplication("Spectrum", look); }},
      {"TPresetScaleSetting",
       [](TFit& t, const TLook& look) { LookAtOpened<TPresetScaleSetting>(look, [&t] { t.Spectrum().EditClick(); }); }},
      {"TExportSettingsFrm",
       [](TFit& t, const TLook& look) {
         LookAtOpened<TExportSettingsFrm>(look, [&t] { t.Spectrum().SettingsButtonClick(); });
       }},
      {"TIntegralInputFrm", [](TFit& t, const TLook& look) { Made<TIntegralInputFrm>(look, &t.Spectrum()); }},
      {"TSeriesAdmFrm",
       [](TFit& t, const TLook& look) {
         t.Spectrum().OpenSeriesBtnClick();
         ShowAndLook(*t.Spectrum().SeriesAdm(), look);
       }},
      {"TSelectSerieForm", [](TFit& t, const TLook& look) { ShowAndLook(t.Spectrum().Picker(), look); }},
      {"TSavePeriodicallyFrm", [](TFit& t, const TLook& look) { ShowAndLook(t.Spectrum().PeriodicSave(), look); }},
      {"TLiveOutputSelectFrm", [](TFit& t, const TLook& look) { ShowAndLook(t.Spectrum().LiveOutputForm(), look); }},
      {"TLineInfoForm", [](TFit& t, const TLook& look) { Made<TLineInfoForm>(look, &t.Spectrum()); }},
      {"TNOROpenForm",
       [](TFit& t, const TLook& look) { LookAtOpened<TNOROpenForm>(look, [&t] { t.Spectrum().OpenClick(); }); }},
      // ---- the time series window and its function settings, one dialog page for each kind of function
      {"TTimeSeriesChild", [](TFit& t, const TLook& look) { t.FloatingApplication("TimeSeries", look); }},
      {"THistoryFunctionSettings",
       [](TFit& t, const TLook& look) {
         TTimeSeriesChild& window = t.TimeSeries();
         if (window.Function().function.empty()) window.CreateFunction("f1");
         for (const int type : {kHistoryIntegral, kHistoryUserDefined, kHistoryPeak, kHistoryIrradiance, kHistoryColour,
                                kHistoryScript, kHistoryAverage}) {
           SCOPED_TRACE("function type " + std::to_string(type));
           // Choosing the kind of function opens its settings.
           LookAtOpened<THistoryFunctionSettings>(look, [&window, type] { window.TypeButtonClick(type); });
         }
       }},
      {"TPluginFunctionSetting",
       [](TFit& t, const TLook& look) {
         TTimeSeriesChild& window = t.TimeSeries();
         if (window.Function().function.empty()) window.CreateFunction("f1");
         LookAtOpened<TPluginFunctionSetting>(look, [&window] { window.TypeButtonClick(kHistoryApplicationValue); });
       }},
      {"TawScriptEditorForm",
       [](TFit& t, const TLook& look) {
         TawScriptEditor editor;
         Made<TawScriptEditorForm>(look, editor, &t.TimeSeries());
       }},
      {"TawScriptErrorForm",
       [](TFit& t, const TLook& look) {
         Made<TawScriptErrorForm>(look, QStringLiteral("Line 3: Expected ')'"), true, QApplication::font(),
                                  &t.TimeSeries());
       }},
      // ---- the applications' windows and dialogs
      {"TfrmSpectrum3D", [](TFit& t, const TLook& look) { t.FloatingApplication("Spectrum3D", look); }},
      {"TFWHMForm", [](TFit& t, const TLook& look) { t.FloatingApplication("FWHM", look); }},
      {"TFemtoForm", [](TFit& t, const TLook& look) { t.FloatingApplication("Femto", look); }},
      {"TcolMainFrm", [](TFit& t, const TLook& look) { t.FloatingApplication("Color", look); }},
      {"TMainFrm", [](TFit& t, const TLook& look) { t.FloatingApplication("Irradiance", look); }},
      {"TChemoMetric", [](TFit& t, const TLook& look) { t.FloatingApplication("Chemometry", look); }},
      {"TfrmRamanScp", [](TFit& t, const TLook& look) { t.FloatingApplication("Zerezudoru", look); }},
      {"TThinFilmFrm", [](TFit& t, const TLook& look) { t.FloatingApplication("Thinfilm", look); }},
      {"Tcolorsettingsform",
       [](TFit& t, const TLook& look) {
         Made<colour::Tcolorsettingsform>(look, t.SettingsFolderText(), t.PageWidget("Color"));
       }},
      {"TColorExistsF", [](TFit& t, const TLook& look) { Made<colour::TColorExistsF>(look, t.PageWidget("Color")); }},
      {"TFindDialog", [](TFit& t, const TLook& look) { Made<colour::TFindDialog>(look, true, t.PageWidget("Color")); }},
      {"TCAcooreftableform",
       [](TFit& t, const TLook& look) { Made<colour::TCAcooreftableform>(look, t.PageWidget("Color")); }},
      {"Tcooreftableform", [](TFit& t, const TLook& look) { Made<colour::Tcooreftableform>(look, &t.TimeSeries()); }},
      {"Tirradsettingsform",
       [](TFit& t, const TLook& look) { Made<irradiance::Tirradsettingsform>(look, t.PageWidget("Irradiance")); }},
      {"TChemoSettingsFrm",
       [](TFit& t, const TLook& look) { Made<chemometry::TChemoSettingsFrm>(look, t.PageWidget("Chemometry")); }},
      {"TLaserCalibFrm",
       [](TFit& t, const TLook& look) { Made<raman::TLaserCalibFrm>(look, t.PageWidget("Zerezudoru")); }},
      {"Tnkeditform", [](TFit& t, const TLook& look) { Made<thinfilm::Tnkeditform>(look, t.PageWidget("Thinfilm")); }},
      {"TThinfilmSettingsFrm",
       [](TFit& t, const TLook& look) { Made<thinfilm::TThinfilmSettingsFrm>(look, t.PageWidget("Thinfilm")); }},
      // ---- Qt's own dialogs, as the program opens them
      {"QMessageBox",
       [](TFit& t, const TLook& look) {
         LookAtOpened<QMessageBox>(look, [&t] {
           AskYesNo(t.Main(), QStringLiteral("Lumetra 8"), QStringLiteral("The experiment has changed. Save it?"));
         });
       }},
      {"QFileDialog",
       [](TFit& t, const TLook& look) {
         LookAtOpened<QFileDialog>(look, [&t] {
           AskFileName(StandardFileDialog, t.Main(),
                       {.Mode = TFileDialogMode::Save, .Title = "Save workbook as", .Filter = "Excel Workbook (*.xlsx)",
                        .FileName = "Book1.xlsx", .Extension = "xlsx", .ExtensionRequired = true});
         });
       }},
      {"QColorDialog",
       [](TFit& t, const TLook& look) {
         LookAtOpened<QColorDialog>(look, [&t] { ChooseSettingsColor(t.Main(), Qt::red); });
       }},
      {"QPrintDialog",
       [](TFit& t, const TLook& look) {
         LookAtOpened<QPrintDialog>(look, [&t] {
           QPrinter printer;
           RunPrintDialog(t.Main(), printer);
         });
       }},
      {"QProgressDialog",
       [](TFit& t, const TLook& look) { t.Spectrum3DProgress(look); }},
      // ---- every file that asks through Qt's input dialog, with the longest caption it is given
      {"input:main/ApplicationPager.cpp",
       [](TFit& t, const TLook& look) {
         auto& pager = static_cast<TApplicationPager&>(*t.Main()->Pager());
         LookAtInputBox(look, [&pager] { pager.MouseDown(Qt::RightButton, pager.tabBar()->tabRect(0).center()); });
       }},
      {"input:spectrum/window/SpectrumWindowDialogs.cpp",
       [](TFit& t, const TLook& look) { LookAtInputBox(look, [&t] { t.TimeSeries().NewButtonClick(); }); }},
      {"input:SharedSource/GuiHelpers.cpp",
       [](TFit& t, const TLook& look) {
         LookAtInputBox(look, [&t] {
           std::array<char, 130> comment{};
           SpectrumWindowDialogs().EditComment(&t.Spectrum(), QStringLiteral("Comments for merged group Channel 1"),
                                               QObject::tr("Comments to save with this measurement:"), comment);
         });
       }},
      {"input:settings/OptionFrames.cpp",
       [](TFit& t, const TLook& look) {
         LookAtInputBox(look, [&t] {
           OptionsInputQuery(t.Main(), QStringLiteral("New Group"), QStringLiteral("Provide a new group name"),
                             QStringLiteral("Group 1"));
         });
       }},
      {"input:apps/colour/ColourDialogs.cpp",
       [](TFit& t, const TLook& look) {
         LookAtInputBox(look, [&t] {
           colour::ColourDialogs().InputBox(t.PageWidget("Color"), QStringLiteral("Comments for LAPTOP001"),
                                            QObject::tr("Comments to save with this measurement:"), QString());
         });
       }},
      {"input:apps/thinfilm/ThinDialogs.cpp",
       [](TFit& t, const TLook& look) {
         LookAtInputBox(look, [&t] {
           QString text;
           thinfilm::ThinDialogs().AskText(t.PageWidget("Thinfilm"), QStringLiteral("Comments for LAPTOP001"),
                                           QObject::tr("Comments to save with this measurement:"), text);
         });
       }},
      {"input:apps/spectrum3d/Spectrum3DFiles.cpp",
       [](TFit& t, const TLook& look) { t.Spectrum3DSerialQuestion(look); }},
  };
  return entries;
}

// The main window stays as the desktop maximised it when each application's window comes onto a page,
// and each page has the room it lays out in; after all of them, maximising still fits the screen.
TEST_F(WindowsFitTest, TheMainWindowKeepsWithinTheScreenWhateverPageIsOpen) {
  Main();
  const QRect placed = m_Window->frameGeometry();
  ASSERT_TRUE(Area().contains(placed)) << Text(placed);
  EXPECT_GE(m_Applications.size(), 10u);
  for (const QString& name : m_Applications) {
    SCOPED_TRACE(name.toStdString());
    TNorPlugInForm* page = Page(name);
    ASSERT_NE(page, nullptr) << "no page";
    EXPECT_EQ(m_Window->frameGeometry(), placed) << Text(m_Window->frameGeometry());
    const QSize least = page->minimumSizeHint();
    EXPECT_TRUE(least.width() <= page->width() && least.height() <= page->height())
        << "the page lays out in " << Text(least) << ", it has " << Text(page->size());
  }
  // An application library's window may need more room than any screen has: its page lays out smaller,
  // and the main window stays.
  QPointer<TNorPlugInForm> wide = new TNorPlugInForm(nullptr);
  auto* content = new QWidget(wide);
  content->setMinimumSize(1600, 1000);
  (new QVBoxLayout(wide))->addWidget(content);
  wide->Pager = m_Window->Pager();
  wide->DockIntoPager();
  m_Window->Pager()->setCurrentWidget(wide);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  EXPECT_EQ(m_Window->frameGeometry(), placed) << "with a wide page: " << Text(m_Window->frameGeometry());
  delete wide.data();
  m_Window->showMaximized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Area().contains(m_Window->frameGeometry())) << Text(m_Window->frameGeometry());
}

// Each window class of the program's sources, each kind of Qt's dialogs it opens and each file that asks
// through Qt's input dialog has its entry here (or is named a part that is never a window), and no entry
// names what the sources no longer hold.
TEST_F(WindowsFitTest, EveryWindowOfTheProgramHasItsEntry) {
  const TSourceWindows found = ScanSources(LUMETRA_SOURCE_DIR);
  ASSERT_GT(found.Classes.size(), 50u) << "the sources were not read";
  std::set<std::string> expected = found.Classes;
  expected.insert(found.StockKinds.begin(), found.StockKinds.end());
  expected.insert(found.InputDialogs.begin(), found.InputDialogs.end());
  for (const std::string& name : expected)
    EXPECT_TRUE(Registry().count(name) != 0 || kNeverWindows.count(name) != 0) << name << " has no entry";
  for (const auto& [name, open] : Registry())
    EXPECT_TRUE(expected.count(name) != 0) << name << " is not in the sources";
  for (const auto& [name, why] : kNeverWindows)
    EXPECT_TRUE(expected.count(name) != 0) << name << " is not in the sources";
}

// Every window and dialog of the program opens on the laptop's screen whole: its frame on the screen,
// its smallest size below a title bar, its buttons inside it and its title whole.
TEST_F(WindowsFitTest, EveryWindowAndDialogOpensWithinTheLaptopsScreen) {
  Main();
  for (const auto& [name, open] : Registry()) {
    SCOPED_TRACE(name);
    int seen = 0;
    open(*this, [&seen](QWidget& window) {
      ++seen;
      for (const std::string& fault : FaultsOf(window))
        ADD_FAILURE() << window.windowTitle().toStdString() << ": " << fault;
    });
    EXPECT_GT(seen, 0) << "the window never opened";
  }
}

// The notes the user reads while working go where they do not take the next click: the seventh of a
// Start's notes, wrapped round by the cascade, keeps off the tool bars with Start, Single, Dark and
// Reference, and an export's refusal keeps off the spectrum window's ribbon with Export, Copy, Save As
// and Print; where the screen has room, every note keeps off every tool bar of the windows on it.
TEST_F(WindowsFitTest, NotesKeepOffTheToolBarsTheUserPressesNext) {
  Main();
  InstallQtUserMessages();
  const auto shownNotes = [] {
    std::vector<QRect> frames;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == "TimedMessage" && window->isVisible()) frames.push_back(window->frameGeometry());
    return frames;
  };
  const auto barsOf = [](const QWidget& window) {
    std::vector<std::pair<std::string, QRect>> bars;
    for (const QToolBar* bar : window.findChildren<QToolBar*>())
      if (bar->isVisible())
        bars.emplace_back(bar->objectName().toStdString(), QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()));
    return bars;
  };
  const auto expectClear = [](const std::vector<QRect>& notes, const std::vector<std::pair<std::string, QRect>>& bars) {
    ASSERT_FALSE(bars.empty());
    for (const QRect& note : notes)
      for (const auto& [name, bar] : bars)
        EXPECT_FALSE(note.intersects(bar)) << "the note at " << Text(note) << " covers " << name << " at " << Text(bar);
  };
  const auto closeNotes = [] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == "TimedMessage") delete window;
  };

  // Seven boards left out at one Start: seven notes over the middle of the screen, cascading.
  for (int i = 1; i <= 7; ++i)
    ShowTimedMessage("Spectrometer Spec " + std::to_string(i) + " is left out until the next Start.",
                     TMsgDlgType::Warning, mbOK, 30000, -1, -1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ASSERT_EQ(shownNotes().size(), 7u);
  {
    SCOPED_TRACE("the main window's tool bars");
    expectClear(shownNotes(), barsOf(*m_Window));
  }
  closeNotes();

  // A refusal of the spectrum window's export, at the place refusals come up, with the window floating
  // where its ribbon's File page lies under that place.
  TfrmMDIChild& spectrum = Spectrum();
  spectrum.findChild<QTabBar*>("apSpectrumRibbon")->setCurrentIndex(1);
  spectrum.FloatAt(QRect(QPoint(300, 300), QSize(900, 480)));
  QCoreApplication::processEvents();
  const QRect file(spectrum.findChild<QToolBar*>("FilePage")->mapToGlobal(QPoint(0, 0)),
                   spectrum.findChild<QToolBar*>("FilePage")->size());
  ASSERT_TRUE(file.contains(QPoint(410, 410))) << "the ribbon lies at " << Text(file);
  RefuseExport(kEquidistantNotSupported);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ASSERT_EQ(shownNotes().size(), 1u);
  {
    SCOPED_TRACE("the spectrum window's ribbon");
    expectClear(shownNotes(), barsOf(spectrum));
  }
  closeNotes();
  spectrum.DockIntoPager();
  SetUserMessageSink(m_Messages);
}

// On the laptop's screen the spectrum window, docked beside the device panels, has no room for every
// group of its ribbon's Home page. Whatever a page hides is in reach through its "»" menu: each control
// of a hidden group as an item of the control's name, with its text, enabled and checked as the control
// is; and the item does what the control does: the first derivative is drawn, Save writes the spectra.
TEST_F(WindowsFitTest, TheSpectrumWindowsRibbonKeepsEveryCommandInReach) {
  Main();
  TfrmMDIChild& spectrum = Spectrum();
  auto* save = spectrum.findChild<QToolButton*>("SaveBtn");
  ASSERT_NE(save, nullptr);
  // A scan shown, so that Save is on.
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return save->isEnabled(); }));
  StartStop().click();
  ASSERT_TRUE(WaitFor([&] { return !m_Manager->Measuring(); }));
  ASSERT_GE(m_Window->width(), Area().width() - 20) << "the main window is not as wide as the screen";

  auto* tabs = spectrum.findChild<QTabBar*>("apSpectrumRibbon");
  const QStringList pages{"HomePage", "FilePage", "ToolsPage"};
  ASSERT_EQ(tabs->count(), pages.size());
  const auto showPage = [&](int page) {
    tabs->setCurrentIndex(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return spectrum.findChild<QToolBar*>(pages[page]);
  };
  int hiddenGroups = 0;
  for (int page = 0; page < tabs->count(); ++page) {
    SCOPED_TRACE(pages[page].toStdString());
    QToolBar* bar = showPage(page);
    ASSERT_NE(bar, nullptr);
    std::vector<QWidget*> hidden;
    for (QWidget* group : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (group->objectName().endsWith("Group") && !group->isVisible()) hidden.push_back(group);
    if (hidden.empty()) continue;
    hiddenGroups += int(hidden.size());
    QToolButton* more = OverflowButton(*bar);
    ASSERT_TRUE(more != nullptr && more->isVisible()) << "groups hidden with no \u00bb to reach them";
    EXPECT_TRUE(spectrum.rect().contains(QRect(more->mapTo(&spectrum, QPoint(0, 0)), more->size())));
    struct TItem {
      std::string Text;
      bool Enabled, Checkable, Checked;
      bool operator==(const TItem&) const = default;
    };
    std::map<std::string, TItem> items;
    WithOverflowOpen(*more, [&](QMenu& menu) {
      std::map<QString, const QAction*> found;
      MenuItems(menu, found);
      for (const auto& [name, item] : found)
        items[name.toStdString()] = {item->text().toStdString(), item->isEnabled(), item->isCheckable(),
                                     item->isChecked()};
    });
    for (QWidget* group : hidden)
      for (QAbstractButton* control : group->findChildren<QAbstractButton*>()) {
        if (control->isHidden()) continue;
        const std::string name = control->objectName().toStdString();
        if (items.count(name) == 0) {
          ADD_FAILURE() << group->objectName().toStdString() << ": " << name << " is out of reach";
          continue;
        }
        EXPECT_EQ(items[name], (TItem{control->text().toStdString(), control->isEnabled(), control->isCheckable(),
                                      control->isChecked()}))
            << name;
      }
  }
  EXPECT_GT(hiddenGroups, 0) << "every group fits the laptop's screen: the window did not get the size it has there";

  // The first derivative and Save, from the ribbon's Home page as the user reaches them.
  QToolBar* home = showPage(0);
  const auto choose = [&](const char* name) {
    auto* control = home->findChild<QAbstractButton*>(name);
    ASSERT_NE(control, nullptr) << name;
    if (control->isVisible()) return QTest::mouseClick(control, Qt::LeftButton);
    WithOverflowOpen(*OverflowButton(*home), [&](QMenu& menu) { ClickMenuItem(menu, name); });
  };
  ASSERT_NO_FATAL_FAILURE(choose("FirstDerivRBtn"));
  EXPECT_TRUE(spectrum.findChild<QAbstractButton*>("FirstDerivRBtn")->isChecked());
  EXPECT_EQ(spectrum.Series().Derivative(), 1);

  const TSpectrumWindowDialogs kept = SpectrumWindowDialogs();
  const std::filesystem::path saved = SettingsFolder() / "saved.Raw8";
  int asked = 0;
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    ++asked;
    return QStringList{QString::fromStdString(saved.string())};
  };
  SpectrumWindowDialogs().EditComment = [](QWidget*, const QString&, const QString&, std::span<char, 130>) {
    return true;
  };
  choose("SaveBtn");
  SpectrumWindowDialogs() = kept;
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(std::filesystem::exists(saved) && std::filesystem::file_size(saved) > 0) << "Save wrote nothing";
}

// The frames a desktop's window manager draws lie on the screen to the pixel, over the main window as
// the program shows it (maximised at its first activation): the options dialog with the pages a board
// brings, which opens as wide as the screen lets it, whose frame no other window can tell (the maximised
// window's has no borders); and the main window restored with every application's page open, whose
// normal place was fitted before any frame was drawn. Offscreen, where Qt draws no frame of its own
// kind, the frames are Qt's.
TEST_F(WindowsFitTest, FramesTheDesktopDrawsLieOnTheScreen) {
  Main();
  const auto frameOf = [](const QWidget& window) {
#ifdef LUMETRA_DESKTOP_FRAMES
    return DrawnFrame(window);
#else
    return window.frameGeometry();
#endif
  };
  const auto expectOnScreen = [&](const QWidget& window) {
    const QRect frame = frameOf(window);
    ASSERT_FALSE(frame.isEmpty()) << "the window manager did not frame it where the program put it";
    EXPECT_TRUE(Area().contains(frame)) << "its frame " << Text(frame) << " leaves the screen " << Text(Area());
  };
  {
    SCOPED_TRACE("the options dialog with a board's pages");
    int seen = 0;
    LookAtOpened<TOptionsForm>(
        [&](QWidget& dialog) {
          ++seen;
          // The page a board brings, with its button.
          const auto* libs = dialog.findChild<QAbstractButton*>("BtnLIBSSheet");
          EXPECT_TRUE(libs != nullptr && libs->isVisible());
          expectOnScreen(dialog);
        },
        [&] { m_Window->findChild<QAbstractButton*>("OptionsBtn")->click(); });
    EXPECT_EQ(seen, 1);
  }
  {
    SCOPED_TRACE("the main window restored with every application's page open");
    for (const QString& name : m_Applications) ASSERT_NE(Page(name), nullptr) << name.toStdString();
#ifdef LUMETRA_DESKTOP_FRAMES
    // As the desktop's restore button does: the window manager gives back the place it had.
    ASSERT_EQ(RunQuietly({"wmctrl", "-i", "-r", QStringLiteral("0x%1").arg(m_Window->winId(), 0, 16).toStdString(),
                          "-b", "remove,maximized_vert,maximized_horz"}),
              0);
#else
    m_Window->showNormal();
#endif
    ASSERT_TRUE(WaitFor([&] { return m_Window->windowState() == Qt::WindowNoState; }, 10000)) << "not restored";
    expectOnScreen(*m_Window);
  }
}

// ---- every numeric field keeps what is typed -------------------------------------------------------------

// A number the user typed into a field, key by key.
struct TTypedField {
  std::string Name;        // the field's object name, with its place among fields of that name
  QPointer<QWidget> Edit;  // a spin box, or a line edit marked as taking a number
  QString Typed;           // with the field's own decimal separator
  double Value = 0;
};

// What a numeric field takes: its range and its decimals (0: whole numbers).
struct TTakes {
  double Low, High;
  int Decimals;
};

TTakes TakesOf(const QWidget& field) {
  if (const auto* edit = qobject_cast<const QDoubleSpinBox*>(&field))
    return {edit->minimum(), edit->maximum(), std::min(edit->decimals(), 7)};
  if (const auto* edit = qobject_cast<const QSpinBox*>(&field))
    return {double(edit->minimum()), double(edit->maximum()), 0};
  const std::optional<bool> whole = NumberTextTakesWholeNumbers(static_cast<const QLineEdit&>(field));
  return {0, 1e9, whole.value_or(true) ? 0 : 2};
}

// What a user types into the n-th numeric field of a window: a number inside the field's range with as
// many decimals as the field shows (a whole number in a field of whole numbers), each a little larger than
// the one typed before, so that a range's start typed before its end stays below it; of two digits or
// more where the range lets it be, so that a field that took its first digit for the number shows it.
using TRange = std::pair<double, double>;
std::pair<QString, double> NumberToType(const QWidget& field, int n, std::optional<TRange> within = {}) {
  QLocale locale = field.locale();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  const TTakes takes = TakesOf(field);
  const double low = within ? within->first : takes.Low, high = within ? within->second : takes.High;
  const double fraction = takes.Decimals == 0 ? 0 : QStringLiteral("0.3456789").left(2 + takes.Decimals).toDouble();
  double whole = std::floor(std::max(low, 0.0)) + 10 + n;
  if (whole + fraction > high) whole = std::ceil(low);
  const double value = whole + fraction;
  return {locale.toString(value, 'f', takes.Decimals), value};
}

// Brings the page a field lies on to the front, as the user does with its tab (or with the choice that
// shows that page, when `everyPage`).
void ShowPageOf(QWidget& field, QWidget& window, bool everyPage) {
  for (QWidget* w = &field; w != nullptr && w != &window; w = w->parentWidget()) {
    auto* pages = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (pages == nullptr) continue;
    if (auto* tabs = qobject_cast<QTabWidget*>(pages->parentWidget()))
      tabs->setCurrentWidget(w);
    else if (everyPage)
      pages->setCurrentWidget(w);
  }
}

// A field a user can type a number in: a spin box of whole or decimal numbers, or a line edit marked as
// taking a number.
bool IsNumericField(const QWidget& widget) {
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&widget))
    return !spin->isReadOnly() && (qobject_cast<const QSpinBox*>(spin) || qobject_cast<const QDoubleSpinBox*>(spin));
  const auto* line = qobject_cast<const QLineEdit*>(&widget);
  return line != nullptr && !line->isReadOnly() && NumberTextTakesWholeNumbers(*line).has_value();
}

// The numeric fields of a window (not of the windows it opens), named.
std::vector<TTypedField> NumericFieldsOf(QWidget& window) {
  std::vector<TTypedField> fields;
  std::map<QString, int> seen;
  for (QWidget* edit : window.findChildren<QWidget*>()) {
    if (edit->window() != &window || !IsNumericField(*edit)) continue;
    const QString name =
        edit->objectName().isEmpty() ? QString::fromLatin1(edit->metaObject()->className()) : edit->objectName();
    const int place = seen[name]++;
    fields.push_back({(place == 0 ? name : name + "#" + QString::number(place)).toStdString(), edit, {}, 0});
  }
  return fields;
}

// What a field shows of its number, without a spin box's prefix and suffix.
QString Shown(const QWidget& edit) {
  if (const auto* number = qobject_cast<const QDoubleSpinBox*>(&edit)) return number->cleanText();
  if (const auto* number = qobject_cast<const QSpinBox*>(&edit)) return number->cleanText();
  return static_cast<const QLineEdit&>(edit).text();
}

// The number a field holds: a spin box's value, a line edit's text read in the field's locale.
double ValueOf(const QWidget& edit) {
  if (const auto* number = qobject_cast<const QDoubleSpinBox*>(&edit)) return number->value();
  if (const auto* number = qobject_cast<const QSpinBox*>(&edit)) return number->value();
  return edit.locale().toDouble(static_cast<const QLineEdit&>(edit).text());
}

void SelectNumber(QWidget& edit) {
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(&edit))
    spin->selectAll();
  else
    static_cast<QLineEdit&>(edit).selectAll();
}

bool ListFields() { return std::getenv("LUMETRA_LIST_FIELDS") != nullptr; }

// Types a number into every numeric field of the window the user can reach, key by key, and leaves the
// field with Tab as the user does; each shows what was typed while it is typed and once its editing ended.
// The fields typed in, with what was typed.
std::vector<TTypedField> TypeIntoEveryField(QWidget& window, const std::string& title, bool everyPage,
                                            const std::map<std::string, TRange>& within = {}) {
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window)) ADD_FAILURE() << title << ": the window did not become active";
  std::vector<TTypedField> typed;
  for (TTypedField& field : NumericFieldsOf(window)) {
    QPointer<QWidget> edit = field.Edit;
    if (edit == nullptr) continue;  // gone with a page an earlier field changed
    ShowPageOf(*edit, window, everyPage);
    if (!edit->isVisible() || !edit->isEnabled()) continue;
    SCOPED_TRACE(title + ": " + field.Name);
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(edit.data())) {
      EXPECT_FALSE(spin->keyboardTracking()) << "a field the program's numeric-field helper did not set up";
    }
    const auto range = within.find(field.Name);
    std::tie(field.Typed, field.Value) =
        NumberToType(*edit, int(typed.size()), range == within.end() ? std::nullopt : std::optional(range->second));
    edit->setFocus(Qt::TabFocusReason);
    if (!edit->hasFocus()) {
      ADD_FAILURE() << "the field does not take the focus";
      continue;
    }
    SelectNumber(*edit);
    QTest::keyClicks(edit, field.Typed);
    if (edit == nullptr) continue;
    EXPECT_EQ(Shown(*edit).toStdString(), field.Typed.toStdString()) << "while typed";
    QTest::keyClick(edit, Qt::Key_Tab);
    if (edit == nullptr) continue;
    EXPECT_FALSE(edit->hasFocus()) << "Tab did not leave the field";
    EXPECT_EQ(Shown(*edit).toStdString(), field.Typed.toStdString()) << "once its editing ended";
    typed.push_back(field);
  }
  return typed;
}

// Each field typed in still shows its number, and has it as its value.
void ExpectKept(const std::vector<TTypedField>& typed, const std::string& title) {
  for (const TTypedField& field : typed) {
    if (field.Edit == nullptr) continue;
    EXPECT_EQ(Shown(*field.Edit).toStdString(), field.Typed.toStdString())
        << title << ": " << field.Name << " after every field was typed";
    EXPECT_NEAR(ValueOf(*field.Edit), field.Value, 1e-9 * std::max(1.0, std::abs(field.Value)))
        << title << ": " << field.Name;
    if (ListFields())
      std::cout << "[field] " << title << " | " << field.Name << " | " << field.Typed.toStdString() << " | "
                << Shown(*field.Edit).toStdString() << "\n";
  }
}

// Every numeric field of every window and dialog of the program (each opened as the program opens it, each
// page of it brought to the front) shows the number typed into it, key by key with the field's own
// decimal separator, while it is typed, once the user leaves it and once every other field was typed.
TEST_F(WindowsFitTest, EveryNumericFieldKeepsWhatIsTyped) {
  Main();
  size_t fields = 0;
  std::set<std::string> windows;
  for (const auto& [name, open] : Registry()) {
    // Qt's own dialogs tie their fields to each other (a colour's red to its hue), as Qt means them to.
    if (name.rfind('Q', 0) == 0 || name.rfind("input:", 0) == 0) continue;
    SCOPED_TRACE(name);
    open(*this, [&, name = name](QWidget& window) {
      const std::vector<TTypedField> typed = TypeIntoEveryField(window, name, true);
      ExpectKept(typed, name);
      fields += typed.size();
      if (!typed.empty()) windows.insert(name);
    });
  }
  // Every window the program's sources make numeric fields in.
  for (const char* name :
       {"Tirradsettingsform", "THistoryFunctionSettings", "TIrradCalFrm", "TSettingsForm", "TOptionsForm",
        "TPresetScaleSetting", "Tcolorsettingsform", "TThinfilmSettingsFrm", "TFWHMForm", "TChemoMetric",
        "TfrmRamanScp", "TLaserCalibFrm", "TSeriesAdmFrm", "TLiveOutputSelectFrm", "TIntEditFrm", "TNrStrEditFrm"})
    EXPECT_EQ(windows.count(name), 1u) << name << ": no numeric field was typed in";
  EXPECT_GT(fields, 100u);
}

// A dialog whose numbers are kept: opened through the program's command, a number typed into each of its
// numeric fields, ended with its button; opened again the same way, it shows what was kept.
struct TKeptDialog {
  const char* Title;
  std::function<void(TFit& test, const TLook& look)> Open;
  const char* Done;  // the button that ends it and keeps its numbers
  // What the user chooses before typing, for the numbers to be kept at all.
  std::function<void(QWidget& dialog)> Choose = [](QWidget&) {};
  // Fields whose numbers the program keeps within a narrower range than the field's: the spectrometer's
  // wavelengths.
  std::map<std::string, TRange> Within = {};
  // Where the program keeps some of them, read without the dialog: the numbers typed, by field.
  std::function<void(TFit& test, const std::map<std::string, double>& typed)> Stored = {};
  // Fields kept as a step the program keeps (a wavelength as its pixel's), no farther from the number typed
  // than the step.
  std::map<std::string, double> Nearest = {};
  // Its numbers lie on pages its own buttons bring to the front.
  bool EveryPage = false;
};

// The numbers an INI file holds under `key`, in any of its sections.
std::vector<double> IniNumbers(const std::filesystem::path& file, const std::string& key) {
  std::vector<double> numbers;
  std::istringstream lines(ReadSource(file));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0)  // with a point, whatever the C library's locale
      numbers.push_back(TryParseFloat(line.substr(key.size() + 1), '.').value_or(std::nan("")));
  return numbers;
}

// The irradiance settings file of the board, as the irradiance window names it.
void ExpectIrradianceFileHolds(TFit& t, const std::map<std::string, double>& typed) {
  auto* dialog = t.PageWidget("Irradiance")->findChild<irradiance::Tirradsettingsform*>();
  ASSERT_NE(dialog, nullptr);
  const std::filesystem::path file = dialog->SettingsFile();
  ASSERT_EQ(file.filename(), std::string("ID_") + kBoard + ".ini");
  const std::vector<double> distances = IniNumbers(file, "distance"), geometries = IniNumbers(file, "geometry");
  for (const auto& [field, numbers] : {std::pair{"RadDistance", distances}, std::pair{"PhotDistance", distances},
                                       std::pair{"RadGeometry", geometries}, std::pair{"PhotGeometry", geometries}}) {
    ASSERT_EQ(typed.count(field), 1u) << field << " was not typed in";
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), typed.at(field)), numbers.end())
        << field << " " << typed.at(field) << " is not in " << file << ":\n"
        << ReadSource(file);
  }
}

// The board's wavelengths run from 200 to 1018 nm.
constexpr TRange kBoardsWavelengths{300, 900};

// The irradiance settings' wavelength fields.
std::map<std::string, TRange> IrradianceWavelengths() {
  std::map<std::string, TRange> fields{{"PeakFrom", kBoardsWavelengths}, {"PeakTo", kBoardsWavelengths}};
  for (int id = irradiance::kRadiometricFirst; id <= irradiance::kRadiometricLast; ++id) {
    fields["sefrom" + std::to_string(id)] = kBoardsWavelengths;
    fields["seto" + std::to_string(id)] = kBoardsWavelengths;
  }
  return fields;
}

// The history function settings with both axes fixed, as the user sets them to type their limits.
void FixHistoryAxes(QWidget& dialog) {
  for (const char* name : {"XAutoItem1", "YAutoItem1"}) {
    auto* fixed = dialog.findChild<QAbstractButton*>(name);
    ASSERT_NE(fixed, nullptr) << name;
    fixed->click();
  }
}

// Ticks the irradiance settings' parameters whose ranges, distances and geometries are typed: the file
// keeps those of parameters in use. The colour parameters stay off; their warning about a spectrometer's
// range is another matter.
void TickIrradianceParameters(QWidget& dialog) {
  for (int id = irradiance::kRadiometricFirst; id <= irradiance::kPeakLast; ++id) {
    auto* box = dialog.findChild<QCheckBox*>("chk" + QString::number(id));
    if (box == nullptr || box->isHidden() || box->isChecked()) continue;
    ShowPageOf(*box, dialog, false);
    box->click();
    EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
  }
}

const std::vector<TKeptDialog>& KeptDialogs() {
  static const std::vector<TKeptDialog> dialogs = {
      // Kept in the spectrometer's irradiance settings file, ID_<serial>.ini, which the dialog reads as it opens.
      {"irradiance settings",
       [](TFit& t, const TLook& look) {
         QWidget* page = t.PageWidget("Irradiance");
         auto* settings = page->findChild<QAbstractButton*>("SettingsButton");
         ASSERT_NE(settings, nullptr);
         LookAtOpened<irradiance::Tirradsettingsform>(look, [settings] { settings->click(); });
       },
       "okBtn", TickIrradianceParameters, IrradianceWavelengths(), ExpectIrradianceFileHolds},
      // Kept in the history window's function file.
      {"history function settings",
       [](TFit& t, const TLook& look) {
         TTimeSeriesChild& window = t.TimeSeries();
         if (window.Function().function.empty()) {
           ASSERT_TRUE(window.CreateFunction("typed"));
         }
         auto* parameters = window.findChild<QAbstractButton*>("ParametersBtn");
         ASSERT_NE(parameters, nullptr);
         LookAtOpened<THistoryFunctionSettings>(look, [parameters] { parameters->click(); });
       },
       "OKButton",
       FixHistoryAxes,
       {{"FromnmEdt", kBoardsWavelengths}, {"TonmEdt", kBoardsWavelengths}},
       [](TFit& t, const std::map<std::string, double>& typed) {
         const THCFRecord& function = t.TimeSeries().Function();
         EXPECT_NEAR(function.ylow, typed.at("YMinEdt"), 1e-9);
         EXPECT_NEAR(function.yhigh, typed.at("YMaxEdt"), 1e-9);
         EXPECT_NEAR(function.fromnm, typed.at("FromnmEdt"), 1e-9);
         EXPECT_NEAR(function.tonm, typed.at("TonmEdt"), 1e-9);
       }},
      // Kept by the spectrometer: its calibration settings and the diameter of its sample port.
      {"intensity calibration",
       [](TFit& t, const TLook& look) {
         ShowSpectrometerSettingsDialog(t.Board(), false, t.Main());
         QPointer<TSettingsForm> form = OpenSpectrometerSettings(t.Board());
         ASSERT_NE(form, nullptr);
         auto* calibrate = form->findChild<QAbstractButton*>("PerformCalibrationBtn");
         ASSERT_NE(calibrate, nullptr);
         LookAtOpened<TIrradCalFrm>(look, [calibrate] { calibrate->click(); });
         delete form.data();
       },
       "CancelButton",
       [](QWidget&) {},
       {},
       [](TFit& t, const std::map<std::string, double>& typed) {
         EXPECT_EQ(double(t.Board().GetSampleDiameter()), typed.at("edtDiameter"));
       }},
      // Kept in the thin-film settings file of the board.
      {"thin-film settings",
       [](TFit& t, const TLook& look) {
         auto* settings = t.PageWidget("Thinfilm")->findChild<QAbstractButton*>("SettingsButton");
         ASSERT_NE(settings, nullptr);
         LookAtOpened<thinfilm::TThinfilmSettingsFrm>(look, [settings] { settings->click(); });
       },
       "OKButton",
       [](QWidget&) {},
       {{"StartWave", kBoardsWavelengths}, {"stopWave", kBoardsWavelengths}},
       {},
       // The file keeps the fit's range as pixels: a wavelength comes back as its pixel's (0.4 nm apart).
       {{"StartWave", 0.4}, {"stopWave", 0.4}}},
      // Kept in the colour window's settings.
      {"colour settings",
       [](TFit& t, const TLook& look) {
         auto* settings = t.PageWidget("Color")->findChild<QAbstractButton*>("SettingsButton");
         ASSERT_NE(settings, nullptr);
         LookAtOpened<colour::Tcolorsettingsform>(look, [settings] { settings->click(); });
       },
       "okbtn"},
      // Kept in the program's options.
      {"options",
       [](TFit& t, const TLook& look) {
         auto* options = t.Main()->findChild<QAbstractButton*>("OptionsBtn");
         ASSERT_NE(options, nullptr);
         LookAtOpened<TOptionsForm>(look, [options] { options->click(); });
       },
       "okbtn",
       [](QWidget&) {},
       {},
       {},
       {},
       true},
  };
  return dialogs;
}

// What is typed into a dialog's numeric fields is what its button keeps: opened again, each field shows
// the number typed.
TEST_F(WindowsFitTest, TypedNumbersAreWhatTheDialogKeeps) {
  Main();
  for (const TKeptDialog& dialog : KeptDialogs()) {
    SCOPED_TRACE(dialog.Title);
    std::vector<TTypedField> typed;
    int opened = 0;
    dialog.Open(*this, [&](QWidget& window) {
      ++opened;
      dialog.Choose(window);
      typed = TypeIntoEveryField(window, dialog.Title, dialog.EveryPage, dialog.Within);
      ExpectKept(typed, dialog.Title);
      auto* done = window.findChild<QAbstractButton*>(dialog.Done);
      ASSERT_NE(done, nullptr) << dialog.Done;
      ASSERT_FALSE(typed.empty());
      // The last field typed once more and not left: the button, pressed as its shortcut presses it (the
      // focus stays in the field), keeps that number too.
      TTypedField& last = typed.back();
      ShowPageOf(*last.Edit, window, dialog.EveryPage);
      const auto range = dialog.Within.find(last.Name);
      std::tie(last.Typed, last.Value) = NumberToType(
          *last.Edit, int(typed.size()), range == dialog.Within.end() ? std::nullopt : std::optional(range->second));
      last.Edit->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(last.Edit->hasFocus()) << last.Name;
      SelectNumber(*last.Edit);
      QTest::keyClicks(last.Edit, last.Typed);
      done->click();
      EXPECT_FALSE(window.isVisible()) << dialog.Done << " did not end it";
    });
    ASSERT_EQ(opened, 1) << "it did not open";
    EXPECT_FALSE(typed.empty());
    if (dialog.Stored) {
      std::map<std::string, double> numbers;
      for (const TTypedField& field : typed) numbers[field.Name] = field.Value;
      dialog.Stored(*this, numbers);
    }
    std::map<std::string, QString> typedByName;
    for (const TTypedField& field : typed) typedByName[field.Name] = field.Typed;
    dialog.Open(*this, [&](QWidget& window) {
      ++opened;
      for (const TTypedField& field : NumericFieldsOf(window)) {
        if (typedByName.count(field.Name) == 0) continue;
        if (const auto step = dialog.Nearest.find(field.Name); step != dialog.Nearest.end())
          EXPECT_NEAR(ValueOf(*field.Edit), field.Edit->locale().toDouble(typedByName[field.Name]), step->second)
              << field.Name << " as kept";
        else
          EXPECT_EQ(Shown(*field.Edit).toStdString(), typedByName[field.Name].toStdString())
              << field.Name << " as kept";
        if (ListFields())
          std::cout << "[kept] " << dialog.Title << " | " << field.Name << " | "
                    << typedByName[field.Name].toStdString() << " | " << Shown(*field.Edit).toStdString() << "\n";
        typedByName.erase(field.Name);
      }
    });
    EXPECT_EQ(opened, 2) << "it did not open again";
    for (const auto& [name, text] : typedByName) ADD_FAILURE() << name << " is not there when it opens again";
  }
}

// ---- how people type into every numeric field ------------------------------------------------------------

// What a field takes, as the user meets it: whole numbers (a spin box of whole numbers, one without
// decimals, a line edit of whole numbers) or decimals up to a count (none for a line edit: as typed), and a
// range where the field has one.
struct TFieldKind {
  bool Whole = false;
  int Decimals = -1;
  std::optional<double> Low, High;
};

TFieldKind KindOf(const QWidget& field) {
  if (const auto* spin = qobject_cast<const QSpinBox*>(&field))
    return {true, 0, double(spin->minimum()), double(spin->maximum())};
  if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(&field))
    return {spin->decimals() == 0, spin->decimals(), spin->minimum(), spin->maximum()};
  const bool whole = NumberTextTakesWholeNumbers(static_cast<const QLineEdit&>(field)).value_or(true);
  return {whole, whole ? 0 : -1, {}, {}};
}

// A number as the field shows it once its editing ended: a spin box's text of its value; a line edit keeps
// what was typed.
QString Display(const QWidget& field, double value) {
  QLocale locale = field.locale();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(&field))
    return locale.toString(value, 'f', spin->decimals());
  return locale.toString(qlonglong(std::llround(value)));
}

// The number a field holds: a spin box's value; a line edit's text as the program reads it.
double HeldBy(const QWidget& field) {
  if (const auto* number = qobject_cast<const QDoubleSpinBox*>(&field)) return number->value();
  if (const auto* number = qobject_cast<const QSpinBox*>(&field)) return number->value();
  return ReadTypedNumber(static_cast<const QLineEdit&>(field).text(), false).value_or(std::nan(""));
}

// One way of typing: the keys, what the field shows while they are typed and once its editing ended, the
// number it then holds, and the note beside it (a phrase of it; empty: none).
struct TTypingRow {
  std::string Case;
  QString Keys;  // empty: the number deleted
  QString WhileTyped, Shown;
  double Held = 0;
  std::string Note;
};

// Out of a typing row's keys, a text with a minus in front.
QString Negative(double value) { return "-" + QString::number(qlonglong(std::llround(std::fabs(value)))); }

// The rows for a field as it stands: `whole` is a whole number inside its range of two digits where the
// range lets it be.
std::vector<TTypingRow> RowsFor(const QWidget& field, const TFieldKind& kind, double whole) {
  const QLocale locale = field.locale();
  const QString point = locale.decimalPoint();
  const QString other = point == "," ? "." : ",";
  const QString w = QString::number(qlonglong(whole));
  const bool line = qobject_cast<const QLineEdit*>(&field) != nullptr;
  const auto shown = [&](const QString& typed, double value) { return line ? typed : Display(field, value); };
  std::vector<TTypingRow> rows;
  if (kind.Whole) {
    for (const QString& separator : {point, other})
      rows.push_back({"a decimal " + separator.toStdString() + " in a whole-number field", w + separator + "75", w, w,
                      whole, "whole numbers only"});
  } else {
    const bool room = !kind.High || whole + 0.5 <= *kind.High;
    if (room) {
      rows.push_back({"the locale's separator", w + point + "5", w + point + "5", shown(w + point + "5", whole + 0.5),
                      whole + 0.5, ""});
      rows.push_back({"the other separator", w + other + "5", w + point + "5", shown(w + point + "5", whole + 0.5),
                      whole + 0.5, ""});
    }
    const QString digits = "1234567891234";
    if (kind.Decimals >= 1 && kind.Decimals < digits.size() && room) {
      const QString kept = w + point + digits.left(kind.Decimals);
      rows.push_back({"more decimals than the field shows", w + point + digits.left(kind.Decimals + 1), kept,
                      shown(kept, 0), locale.toDouble(kept), "decimal"});
      rows.back().Shown = kept;
    } else if (kind.Decimals < 0) {
      const QString typed = w + point + "123456";
      rows.push_back({"more decimals than the field shows", typed, typed, typed, locale.toDouble(typed), ""});
    }
  }
  const bool thousand = (!kind.Low || *kind.Low <= 1000) && (!kind.High || *kind.High >= 1000);
  const QString exponent = thousand ? "1e3" : w + "e0";
  const double exponentValue = thousand ? 1000 : whole;
  rows.push_back({"an exponent", exponent, exponent, shown(exponent, exponentValue), exponentValue, ""});
  rows.push_back({"an empty field", {}, {}, {}, 0, ""});  // keeps what it had: filled in as it is typed
  if (kind.High && *kind.High < 1e13) {
    const QString above = QString::number(qlonglong(std::floor(*kind.High)) * 10 + 9);
    rows.push_back({"above the range", above, above, Display(field, *kind.High), *kind.High, "takes numbers from"});
  }
  if (kind.Low && *kind.Low >= 1) {
    rows.push_back({"below the range", "0", "0", Display(field, *kind.Low), *kind.Low, "takes numbers from"});
  } else if (kind.Low && *kind.Low < 0 && *kind.Low > -1e12) {
    const QString below = Negative(std::floor(*kind.Low) * 10 - 9);
    rows.push_back({"below the range", below, below, Display(field, *kind.Low), *kind.Low, "takes numbers from"});
  }
  if (kind.Low && *kind.Low >= 0)
    rows.push_back({"a minus where no negative number is taken", "-" + w, "", {}, 0, "takes numbers from"});
  if (line) rows.push_back({"a letter", w + "x5", w, w, whole, "takes a number"});
  return rows;
}

std::string Quoted(const QString& text) { return "\"" + text.toStdString() + "\""; }

// Takes away the note a row left, at once (Qt's own hiding waits a moment).
void HideNote() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel")) widget->hide();
}

// Types each row into the field, key by key, and leaves it with Tab.
void TypeRows(QWidget& edit, const std::string& title, const std::string& name, double whole) {
  const TFieldKind kind = KindOf(edit);
  for (TTypingRow row : RowsFor(edit, kind, whole)) {
    SCOPED_TRACE(title + ": " + name + ": " + row.Case + " " + Quoted(row.Keys));
    HideNote();
    edit.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(edit.hasFocus());
    const QString before = Shown(edit);
    const double held = HeldBy(edit);
    if (row.Keys.isEmpty() || row.Case.rfind("a minus", 0) == 0) {
      // Nothing the field can take: it keeps what it had.
      row.WhileTyped = row.Shown = before;
      row.Held = held;
    }
    SelectNumber(edit);
    if (row.Keys.isEmpty())
      QTest::keyClick(&edit, Qt::Key_Backspace);
    else
      QTest::keyClicks(&edit, row.Keys);
    if (!row.Keys.isEmpty()) {
      EXPECT_EQ(Shown(edit).toStdString(), row.WhileTyped.toStdString()) << "while typed";
    }
    QCoreApplication::processEvents();  // the note comes once the key is done with
    const QString note = QToolTip::isVisible() ? QToolTip::text() : QString();
    HideNote();
    QTest::keyClick(&edit, Qt::Key_Tab);
    QCoreApplication::processEvents();
    const QString after = QToolTip::isVisible() ? QToolTip::text() : QString();
    EXPECT_EQ(Shown(edit).toStdString(), row.Shown.toStdString()) << "once its editing ended";
    EXPECT_NEAR(HeldBy(edit), row.Held, 1e-9 * std::max(1.0, std::abs(row.Held))) << "held";
    const QString said = after.isEmpty() ? note : after;
    if (row.Note.empty()) {
      EXPECT_TRUE(said.isEmpty()) << "a note: " << said.toStdString();
    } else {
      EXPECT_TRUE(said.contains(QString::fromStdString(row.Note))) << "the note: " << Quoted(said);
      EXPECT_TRUE(!FieldName(edit).isEmpty() && said.startsWith(FieldName(edit)))
          << "names the field: " << Quoted(said);
    }
    if (ListFields())
      std::cout << "[typing] " << title << " | " << name << " | " << row.Case << " | " << Quoted(row.Keys) << " | "
                << Quoted(Shown(edit)) << " | " << Quoted(said) << "\n";
  }
  HideNote();
}

// The locale the test runs under when it is given one (LUMETRA_TYPING_LOCALE=de_DE): made for it whether the
// machine has it or not, and named by LANG and LC_ALL before the QApplication reads them.
struct TTypingLocale {
  std::optional<support::MadeLocale> Locale;
  TTypingLocale() {
    const char* name = std::getenv("LUMETRA_TYPING_LOCALE");
    if (name == nullptr || *name == 0) return;
    Locale.emplace(name);
    if (!Locale->Made()) return;
    setenv("LANG", Locale->Name().c_str(), 1);
    setenv("LC_ALL", Locale->Name().c_str(), 1);
  }
};
const TTypingLocale gTypingLocale;

// The locale the table is typed under: the program's own decimal separator set as the program sets it at
// start, from the user's locale.
class TypingTable : public WindowsFitTest {
 protected:
  void SetUp() override {
    if (gTypingLocale.Locale) {
      ASSERT_TRUE(gTypingLocale.Locale->Made()) << gTypingLocale.Locale->Error();
      ASSERT_NE(QLocale::system().decimalPoint(), ".") << "the test's locale is not the user's";
    }
    WindowsFitTest::SetUp();
    SetUserDecimalSeparator(QLocale().decimalPoint().at(0).toLatin1());
  }
  void TearDown() override {
    SetUserDecimalSeparator('.');
    WindowsFitTest::TearDown();
  }
};

// A measurement delay step with its integration time, as the user adds one, for its fields to be typed in.
void AddADelayStep(QWidget& options) {
  for (const char* name : {"chkUseDelays", "chkIncludeIntegrationTime"}) {
    auto* box = options.findChild<QCheckBox*>(name);
    ASSERT_NE(box, nullptr) << name;
    if (!box->isChecked()) box->click();
  }
  auto* add = options.findChild<QAbstractButton*>("btnAddDelayStep");
  ASSERT_NE(add, nullptr);
  add->click();
  for (const char* name : {"StepDelay0", "StepIntTime0", "StepMeas0"})
    EXPECT_NE(options.findChild<QAbstractSpinBox*>(name), nullptr) << name;
}

// Every numeric field of every window and dialog of the program, typed as people type: a decimal in a
// whole-number field, the other separator, more decimals than the field shows, an exponent, an empty field,
// a number beyond its range, a minus where none is taken, a letter; under the locale the test runs in (C,
// and de_DE.UTF-8 as test_main_screen_de).
TEST_F(TypingTable, EveryNumericFieldTakesWhatPeopleType) {
  Main();
  std::set<std::string> windows;
  for (const auto& [name, open] : Registry()) {
    if (name.rfind('Q', 0) == 0 || name.rfind("input:", 0) == 0) continue;
    SCOPED_TRACE(name);
    open(*this, [&, name = name](QWidget& window) {
      window.activateWindow();
      if (!QTest::qWaitForWindowActive(&window)) ADD_FAILURE() << name << ": the window did not become active";
      if (name == "TOptionsForm") AddADelayStep(window);
      int n = 0;
      for (TTypedField& field : NumericFieldsOf(window)) {
        QPointer<QWidget> edit = field.Edit;
        if (edit == nullptr) continue;
        ShowPageOf(*edit, window, true);
        if (!edit->isVisible() || !edit->isEnabled()) continue;
        const double whole = NumberToType(*edit, n++).second;
        TypeRows(*edit, name, field.Name, std::floor(whole));
        windows.insert(name);
      }
    });
  }
  for (const char* name : {"Tirradsettingsform", "THistoryFunctionSettings", "TIrradCalFrm", "TSettingsForm",
                           "TOptionsForm", "TPresetScaleSetting", "Tcolorsettingsform", "TThinfilmSettingsFrm",
                           "TFWHMForm", "TChemoMetric", "TChemoSettingsFrm", "TfrmRamanScp", "TLaserCalibFrm",
                           "TSeriesAdmFrm", "TLiveOutputSelectFrm", "TIntEditFrm", "TNrStrEditFrm"})
    EXPECT_EQ(windows.count(name), 1u) << name << ": no numeric field was typed in";
}

}  // namespace
}  // namespace lumetra8::test
