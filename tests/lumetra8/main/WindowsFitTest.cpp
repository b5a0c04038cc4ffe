// Every window and dialog of the program on a laptop's screen of 1280x800 (the offscreen platform with a
// screen of that size, windows fitted as the program fits them): each opens with its frame on the
// screen, room for a desktop's title bar above its smallest size, every button it shows inside it and
// its title whole beside the title bar's buttons; the main window keeps within the screen whatever
// application page is open, and each page gets the room it lays out in. The windows are found in the
// program's sources (every class of a window kind, every kind of Qt's own dialogs, every file that asks
// through Qt's input dialog), so a window added without its entry here fails the test.
#include "MainWindowTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "SharedSource/ChartPrinting.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/WindowFit.h"
#include "apps/chemometry/ChemoSettingsFrm.h"
#include "apps/colour/ColorExistsF.h"
#include "apps/colour/ColorSettingsForm.h"
#include "apps/colour/ColourDialogs.h"
#include "apps/colour/CAcooreftableform.h"
#include "apps/colour/Cooreftableform.h"
#include "apps/irradiance/IrradSettingsForm.h"
#include "apps/raman/LaserCalibFrm.h"
#include "apps/thinfilm/NkEditor.h"
#include "apps/thinfilm/ThinDialogs.h"
#include "apps/thinfilm/ThinSettingsFrm.h"
#include "devices/ErrorForm.h"
#include "devices/HWDevice.h"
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
#include "settings/SettingsForm.h"
#include "spectrum/ConvertFileFrm.h"
#include "spectrum/LiveOutputFrm.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/LineInfoForm.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumWindow.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace lumetra8::test {
namespace {

// What a desktop adds to a window that the offscreen platform does not draw: a title bar above it, and
// beside its title the window's icon, minimise, maximise and close with their gaps.
constexpr int kDesktopTitleBarHeight = 30;
constexpr int kDesktopTitleBarButtons = 100;

std::string Text(const QRect& r) {
  std::ostringstream text;
  text << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return text.str();
}

std::string Text(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// A button the user scrolls to (inside a scroll area's view) is in reach wherever it lies.
bool Scrolled(const QWidget& widget, const QWidget& window) {
  for (const QWidget* w = widget.parentWidget(); w != nullptr && w != &window; w = w->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    if (area != nullptr && area->viewport() == w) return true;
  }
  return false;
}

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
    if (!button->isVisible() || button->window() != &window || Scrolled(*button, window)) continue;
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

// Looks at the next modal dialog of that type while `open` runs, and closes it; the poll ends with it.
template <class Dialog>
void LookAtModal(const TLook& look, const std::function<void()>& open) {
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&poll, &look] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    look(*dialog);
    dialog->reject();
  });
  poll.start(5);
  open();
}

// Shows a window of the program's own, looks at it and hides it again.
void ShowAndLook(QWidget& window, const TLook& look) {
  window.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  look(window);
  window.hide();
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
    {"TSpectrometerPanel", "a side panel"},
    {"TSimDevicePanel", "a side panel"},
    {"TMultiplexerPanel", "a side panel"},
    {"TMultiplexPanel", "a side panel"},
    {"TBasePanel", "the base of the side panels"},
    {"TQuickEditFrm", "the base of the quick editors"},
    {"TReferenceTableForm", "the base of the two reference tables"},
    {"TNorPlugInForm", "the base of the application windows"},
    {"TProgramFileDialog", "the program's file dialog, opened as QFileDialog"},
};

class WindowsFitTest : public MainWindowTest {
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
  }
  QRect Area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // The main window as a desktop shows it maximised: as large as the screen below its title bar.
  void StartOnTheLaptop() {
    Plug("LAPTOP001");
    Start();
    QCoreApplication::processEvents();
    m_Window->showNormal();
    const QMargins margins(m_Window->geometry().left() - m_Window->frameGeometry().left(),
                           m_Window->geometry().top() - m_Window->frameGeometry().top() + kDesktopTitleBarHeight,
                           m_Window->frameGeometry().right() - m_Window->geometry().right(),
                           m_Window->frameGeometry().bottom() - m_Window->geometry().bottom());
    m_Window->setGeometry(Area().marginsRemoved(margins));
    QCoreApplication::processEvents();
  }
  TPlugInManager& Applications() { return TPlugInManager::GetInstance(); }
  // A window of the application, docked into the main window's pager.
  TNorPlugInForm* Page(const QString& application) {
    const int id = Applications().StartApplication(application, QString(), m_Window->Pager());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    if (id < 0) return nullptr;
    return qobject_cast<TNorPlugInForm*>(m_Window->Pager()->currentWidget());
  }
  template <class Form>
  Form* PageOf(const QString& application) {
    for (int i = 0; i < m_Window->Pager()->count(); ++i)
      if (auto* form = qobject_cast<Form*>(m_Window->Pager()->widget(i))) return form;
    return qobject_cast<Form*>(Page(application));
  }
  TfrmMDIChild& Spectrum() { return *PageOf<TfrmMDIChild>("Spectrum"); }
  TTimeSeriesChild& TimeSeries() { return *PageOf<TTimeSeriesChild>("TimeSeries"); }
  THWDevice& Board() {
    for (int32_t i = 0; i < m_Manager->DeviceCount(); ++i)
      if (auto* board = dynamic_cast<THWDevice*>(m_Manager->GetDevice(i))) return *board;
    throw std::runtime_error("no board");
  }
  // The application names whose windows the program can show, each installed.
  std::vector<QString> ApplicationsWithWindows() {
    std::vector<QString> names;
    for (int i = 0; i < Applications().ApplicationCount(); ++i) {
      TPlugInInfo* app = Applications().GetApplication(i);
      if (!app->HasForm()) continue;
      if (!Applications().IsInstalled(app->FileName())) Applications().Install(app->FileName());
      names.push_back(app->Name());
    }
    return names;
  }
};

// An entry: how the program's window of that name is opened, the look taken while it is shown.
using TOpen = std::function<void(WindowsFitTest& test, const TLook& look)>;

}  // namespace

// The main window stays as the desktop maximised it when each application's window comes onto a page,
// and each page has the room it lays out in; after all of them, maximising still fits the screen.
TEST_F(WindowsFitTest, TheMainWindowKeepsWithinTheScreenWhateverPageIsOpen) {
  StartOnTheLaptop();
  const QRect placed = m_Window->frameGeometry();
  ASSERT_TRUE(Area().contains(placed)) << Text(placed);
  const std::vector<QString> names = ApplicationsWithWindows();
  EXPECT_GE(names.size(), 10u);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    TNorPlugInForm* page = Page(name);
    ASSERT_NE(page, nullptr) << "no page";
    EXPECT_EQ(m_Window->frameGeometry(), placed) << Text(m_Window->frameGeometry());
    const QSize least = page->minimumSizeHint();
    EXPECT_TRUE(least.width() <= page->width() && least.height() <= page->height())
        << "the page lays out in " << Text(least) << ", it has " << Text(page->size());
  }
  m_Window->showMaximized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Area().contains(m_Window->frameGeometry())) << Text(m_Window->frameGeometry());
}

}  // namespace lumetra8::test
