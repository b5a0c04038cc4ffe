// The FWHM window in the program's host (offscreen): started by the application manager over simulated
// spectrometers, fed spectra as the host posts them, its table and chart checked after the worker's
// search, the chart checked by its pixels, its file, its settings over a restart and its stay-on-top.

#include <gtest/gtest.h>

#include <QChartView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableWidget>
#include <QValueAxis>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "HostGuiTestSupport.h"
#include "PictureTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "apps/fwhm/FwhmForm.h"
#include "host/SpectrumView.h"
#include "lumetra8/SharedSource/TempDir.h"

namespace lumetra8::fwhm {
namespace {

namespace fs = std::filesystem;
using lumetra8::test::HostGuiTest;

// Peaks 150 pixels apart, falling in height, on a linear calibration from 400 nm by 0.2 nm.
PlugSpectrumType PeaksSpectrum(int count, int pixels = 2048) {
  PlugSpectrumType s;
  s.ScanCount = 1;
  s.PixelCount = pixels;
  s.MeasConfig.m_StartPixel = 0;
  s.MeasConfig.m_StopPixel = static_cast<uint16_t>(pixels - 1);
  s.WavelengthCoefficients = {400, 0.2, 0, 0, 0};
  s.Wavelength.resize(pixels);
  s.Scans.assign(1, std::vector<double>(pixels, 0.0));
  s.TimeStamps = {0};
  for (int p = 0; p < pixels; ++p) {
    s.Wavelength[p] = 400 + 0.2 * p;
    for (int k = 0; k < count; ++k) {
      const double u = (p - (100 + 150 * k)) / (2.0 + 0.25 * k);
      s.Scans[0][p] += (40000 - 2000 * k) * std::exp(-0.5 * u * u);
    }
  }
  return s;
}

// Makes a folder immutable while alive: nothing is created, renamed or removed in it, for root too.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& folder) : m_Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
    m_Set = m_Fd >= 0 && SetFlag(true);
  }
  ~ImmutableFolder() {
    if (m_Set) SetFlag(false);
    if (m_Fd >= 0) ::close(m_Fd);
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool Set() const { return m_Set; }

 private:
  bool SetFlag(bool on) {
    int flags = 0;
    if (::ioctl(m_Fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(m_Fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int m_Fd;
  bool m_Set = false;
};

class FwhmWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterFwhmWindowClass();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
  }
  void TearDown() override {
    SetUserMessageSink(m_OldSink);
    HostGuiTest::TearDown();
  }

  TFWHMForm& StartWindow(const std::vector<std::string>& serials = {"FWA", "FWB"}) {
    if (m_Sims.empty())
      for (const std::string& serial : serials) m_Sims.push_back(&AddSim(serial));
    if (!m_Manager) MakeManagerIn(m_Data);
    EXPECT_GT(Start("FWHM"), 0);
    m_Pager->show();
    ProcessPending();
    TFWHMForm* window = Window();
    EXPECT_NE(window, nullptr);
    return *window;
  }
  static TFWHMForm* Window() { return AppWindow<TFWHMForm>("FWHM"); }
  void Post(TDeviceBase& device, const PlugSpectrumType& spectrum) {
    const TSpectrumView view(spectrum);
    Host("FWHM").PostMeasurement(IdOf(device), view.Record(), 3);
  }
  // One timer step starts the search, later steps show it.
  static void SearchAndShow(TFWHMForm& window) {
    window.Timer1Timer();
    ASSERT_TRUE(ProcessUntil([&] { return !window.Calc().Busy(); }));
    window.Timer1Timer();
  }
  static QString Cell(TFWHMForm& window, int row, int column) { return window.Grid()->item(row, column)->text(); }
  static int FilledRows(TFWHMForm& window) {
    int rows = 0;
    for (int r = 0; r < window.Grid()->rowCount(); ++r)
      if (!Cell(window, r, 0).isEmpty()) rows = r + 1;
    return rows;
  }
  // Pixels of the series' colour in the chart as drawn.
  static int SeriesPixels(TFWHMForm& window) {
    auto* view = window.findChild<QChartView*>("Chart1");
    const QImage image = lumetra8::test::Picture(*view);
    const QColor colour = window.Series()->color();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (lumetra8::test::ColourDistance(image.pixel(x, y), colour.rgb()) < 30) ++n;
    return n;
  }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_OldSink;
  fs::path m_Data;
  std::vector<TDeviceBase*> m_Sims;
};

TEST_F(FwhmWindowTest, TableAndChartFollowTheSearches) {
  TFWHMForm& window = StartWindow();
  ASSERT_TRUE(window.ChosenDevice());
  EXPECT_EQ(window.ChosenDevice()->Id(), IdOf(*m_Sims[0]));
  EXPECT_EQ(window.Grid()->rowCount(), 30);
  auto* peaks = window.findChild<QSpinBox*>("NumPeaksEdt");
  ASSERT_NE(peaks, nullptr);
  EXPECT_EQ(peaks->value(), 10);
  EXPECT_EQ(SeriesPixels(window), 0);

  // Twelve peaks fill rows 0 to 11.
  peaks->setValue(30);
  Post(*m_Sims[0], PeaksSpectrum(12));
  EXPECT_TRUE(window.NewData());
  auto* x = static_cast<QValueAxis*>(window.Chart()->axes(Qt::Horizontal).first());
  EXPECT_DOUBLE_EQ(x->min(), 400);
  EXPECT_NEAR(x->max(), 400 + 0.2 * 2047, 1e-9);
  SearchAndShow(window);
  EXPECT_FALSE(window.NewData());
  EXPECT_EQ(FilledRows(window), 12);
  EXPECT_EQ(window.Series()->count(), 12);
  EXPECT_EQ(Cell(window, 0, 0), "420.000");
  EXPECT_EQ(Cell(window, 0, 1), "40000.0");
  // σ 2 px at 0.2 nm a pixel: 2.355 σ.
  EXPECT_NEAR(Cell(window, 0, 2).toDouble(), 0.2 * 2.3548 * 2, 0.01);
  EXPECT_NEAR(Cell(window, 0, 3).toDouble(), 420, 0.01);
  EXPECT_EQ(Cell(window, 0, 0).size(), 7);
  EXPECT_GT(SeriesPixels(window), 12);
  lumetra8::test::KeepPicture(lumetra8::test::Picture(window), "FWHM_PICTURE_DIR", "fwhm.png", m_Data);

  // A later search with 5 peaks empties rows 5 to 11.
  peaks->setValue(5);
  Post(*m_Sims[0], PeaksSpectrum(12));
  SearchAndShow(window);
  EXPECT_EQ(FilledRows(window), 5);
  EXPECT_EQ(window.Series()->count(), 5);

  // No peaks asked for: an empty table and chart.
  peaks->setValue(0);
  Post(*m_Sims[0], PeaksSpectrum(12));
  SearchAndShow(window);
  EXPECT_EQ(FilledRows(window), 0);
  EXPECT_EQ(window.Series()->count(), 0);
  EXPECT_EQ(SeriesPixels(window), 0);
}

// A peak that runs past the stop pixel has a top and a height but no width: its row reads "N.A." in
// the FWHM column and in the saved table, the chart has no point for it, and the user is told once for
// a run of such spectra and again after one in which every peak had its width.
TEST_F(FwhmWindowTest, APeakPastTheStopPixelHasNoWidthAndIsToldOnce) {
  TFWHMForm& window = StartWindow();
  PlugSpectrumType cut = PeaksSpectrum(4);  // tops at pixels 100, 250, 400, 550
  cut.MeasConfig.m_StopPixel = 552;         // the last one's half maximum lies 3.2 pixels right of its top
  const auto told = [&] {
    int n = 0;
    for (const std::string& m : m_Messages->UserMessages()) n += m.find("N.A.") != std::string::npos;
    return n;
  };
  for (int i = 0; i < 2; ++i) {
    Post(*m_Sims[0], cut);
    SearchAndShow(window);
    ProcessPending();
  }
  ASSERT_EQ(FilledRows(window), 4);
  EXPECT_EQ(Cell(window, 3, 0), "510.000");
  EXPECT_EQ(Cell(window, 3, 2), "   N.A.");
  EXPECT_FALSE(window.Grid()->item(3, 2)->toolTip().isEmpty());
  EXPECT_NEAR(Cell(window, 2, 2).toDouble(), 0.2 * 2.3548 * 2.5, 0.01);
  EXPECT_TRUE(window.Grid()->item(2, 2)->toolTip().isEmpty());
  EXPECT_EQ(window.Series()->count(), 3);
  EXPECT_EQ(told(), 1) << ::testing::PrintToString(m_Messages->UserMessages());
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("510.000 nm"), std::string::npos);

  const fs::path out = m_Data / "cut.fwm";
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(out.string())};
  };
  window.SavebtnClick();
  const std::string bytes = lumetra8::test::ReadBytes(out);
  EXPECT_NE(bytes.find("510.000     34000.0        N.A.     \r\n"), std::string::npos) << bytes;

  // Every width measured: no row without one; the next cut peak is told anew.
  Post(*m_Sims[0], PeaksSpectrum(4));
  SearchAndShow(window);
  ProcessPending();
  EXPECT_EQ(window.Series()->count(), 4);
  EXPECT_TRUE(window.Grid()->item(3, 2)->toolTip().isEmpty());
  EXPECT_EQ(told(), 1);
  Post(*m_Sims[0], cut);
  SearchAndShow(window);
  ProcessPending();
  EXPECT_EQ(told(), 2);
}

TEST_F(FwhmWindowTest, OnlyTheChosenDeviceStartsSearches) {
  TFWHMForm& window = StartWindow();
  Post(*m_Sims[1], PeaksSpectrum(3));
  EXPECT_FALSE(window.NewData());
  window.Timer1Timer();
  EXPECT_FALSE(window.Calc().Busy());

  // Choosing the other device in the box moves the window and its worker there.
  auto* box = window.findChild<QComboBox*>("ComboBox1");
  ASSERT_EQ(box->count(), 2);
  box->setCurrentIndex(1);
  window.ComboBox1Select(1);
  EXPECT_EQ(window.ChosenDevice()->Id(), IdOf(*m_Sims[1]));
  EXPECT_EQ(window.Calc().Device()->Id(), IdOf(*m_Sims[1]));
  Post(*m_Sims[1], PeaksSpectrum(3));
  EXPECT_TRUE(window.NewData());
  SearchAndShow(window);
  EXPECT_EQ(FilledRows(window), 3);
}

// An idle window lets the program rest: its timer runs while spectra come or a search is to be shown,
// and stops once both are done.
TEST_F(FwhmWindowTest, TheTimerRestsWithoutNewSpectra) {
  TFWHMForm& window = StartWindow();
  auto* timer = window.findChild<QTimer*>("Timer1");
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(ProcessUntil([&] { return !timer->isActive(); })) << "the timer runs with nothing to do";

  Post(*m_Sims[0], PeaksSpectrum(4));
  EXPECT_TRUE(timer->isActive()) << "a spectrum wakes the timer";
  ASSERT_TRUE(ProcessUntil([&] { return !timer->isActive(); }));
  EXPECT_EQ(FilledRows(window), 4) << "the search was shown before the timer stopped";

  // A spectrum of a device the window does not show leaves it at rest.
  Post(*m_Sims[1], PeaksSpectrum(2));
  EXPECT_FALSE(timer->isActive());
}

TEST_F(FwhmWindowTest, AxisBoundsFollowEachOther) {
  TFWHMForm& window = StartWindow();
  auto* low = window.findChild<QDoubleSpinBox*>("AdvSpinEdit1");
  auto* high = window.findChild<QDoubleSpinBox*>("AdvSpinEdit2");
  auto* y = static_cast<QValueAxis*>(window.Chart()->axes(Qt::Vertical).first());
  EXPECT_EQ(low->value(), 0);
  EXPECT_EQ(high->value(), 5);
  low->setValue(7);
  EXPECT_EQ(high->value(), 7);
  EXPECT_EQ(high->minimum(), 7);
  EXPECT_EQ(y->min(), 7);
  EXPECT_EQ(y->max(), 7);
  high->setValue(12);
  EXPECT_EQ(y->max(), 12);
  low->setValue(2);
  EXPECT_EQ(y->min(), 2);
  EXPECT_EQ(high->value(), 12);
}

TEST_F(FwhmWindowTest, SavesTheTableAndKeepsSettingsOverARestart) {
  TFWHMForm& window = StartWindow();
  window.ComboBox1Select(1);
  window.findChild<QComboBox*>("ComboBox1")->setCurrentIndex(1);
  Post(*m_Sims[1], PeaksSpectrum(4));
  SearchAndShow(window);
  ASSERT_EQ(FilledRows(window), 4);

  QString proposed;
  const fs::path out = m_Data / "tables";
  fs::create_directories(out);
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    proposed = (request.Folder + "/" + request.FileName);
    return QStringList{QString::fromStdString((out / "run").string())};
  };
  window.SavebtnClick();
  EXPECT_EQ(fs::path(proposed.toStdString()).parent_path(), fs::path(m_Data.string() + "/").parent_path());
  EXPECT_EQ(fs::path(proposed.toStdString()).filename(),
            window.findChild<QComboBox*>("ComboBox1")->currentText().toStdString() + ".fwm");
  const std::string bytes = lumetra8::test::ReadBytes(out / "run.fwm");
  EXPECT_EQ(bytes, FwmText(window.Rows()));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4);
  EXPECT_NE(bytes.find("     "), std::string::npos);
  EXPECT_EQ(window.LastPath().toStdString(), out.string());

  // Cancelled: nothing written, the folder kept.
  window.FileDialog = [](QWidget*, const TFileDialogRequest&) { return QStringList(); };
  window.SavebtnClick();
  EXPECT_EQ(window.LastPath().toStdString(), out.string());

  // Closed and opened again: the device and the folder come back from appsettings.xml.
  window.close();
  ProcessPending();
  ASSERT_EQ(Window(), nullptr);
  const std::string settings = lumetra8::test::ReadBytes(Settings() / "appsettings.xml");
  EXPECT_NE(settings.find("<SelectedDev>FWB</SelectedDev>"), std::string::npos) << settings;
  TFWHMForm& again = StartWindow();
  ASSERT_TRUE(again.ChosenDevice());
  EXPECT_EQ(again.ChosenDevice()->Serial(), "FWB");
  EXPECT_EQ(again.Calc().Device()->Serial(), "FWB");
  EXPECT_EQ(again.findChild<QComboBox*>("ComboBox1")->currentIndex(), 1);
  EXPECT_EQ(again.LastPath().toStdString(), out.string());
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

// A name typed without its extension, with the table of that name there already: the question names the
// file that would be written, and No leaves it byte for byte.
TEST_F(FwhmWindowTest, SavingOverATableAsksAboutTheFileWritten) {
  TFWHMForm& window = StartWindow();
  window.ComboBox1Select(1);
  window.findChild<QComboBox*>("ComboBox1")->setCurrentIndex(1);
  Post(*m_Sims[1], PeaksSpectrum(4));
  SearchAndShow(window);
  const fs::path there = m_Data / "run.fwm";
  lumetra8::test::WriteBytes(there, "kept\r\n");
  int dialogs = 0;
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return ++dialogs == 1 ? QStringList{QString::fromStdString((m_Data / "run").string())} : QStringList{};
  };
  lumetra8::test::TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
  window.findChild<QPushButton*>("Savebtn")->click();
  EXPECT_EQ(questions.Texts, std::vector<std::string>{"run.fwm already exists.\nDo you want to replace it?"});
  EXPECT_EQ(lumetra8::test::ReadBytes(there), "kept\r\n");
}

// The window keeps its choices in the settings file as it closes: when that file cannot be written the
// user is told once, with the window and the file, instead of finding the choices gone next time.
TEST_F(FwhmWindowTest, SettingsNotWrittenAtCloseAreTold) {
  TFWHMForm& window = StartWindow();
  window.findChild<QComboBox*>("ComboBox1")->setCurrentIndex(1);
  window.ComboBox1Select(1);
  const std::string caption = window.windowTitle().toStdString();
  {
    ImmutableFolder locked(Settings());
    if (!locked.Set()) GTEST_SKIP() << "the file system does not take the immutable flag";
    window.close();
    ProcessPending();
  }
  ASSERT_EQ(Window(), nullptr);
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u) << ::testing::PrintToString(m_Messages->UserMessages());
  const std::string told = m_Messages->UserMessages()[0];
  EXPECT_EQ(
      told.rfind(caption + ": the settings could not be saved to " + (Settings() / "appsettings.xml").string(), 0), 0u)
      << told;
}

TEST_F(FwhmWindowTest, BoxWithoutDevicesProposesMaster) {
  TFWHMForm& window = StartWindow({});
  EXPECT_FALSE(window.ChosenDevice());
  EXPECT_EQ(window.findChild<QComboBox*>("ComboBox1")->currentText(), "Master");
  QString proposed;
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    proposed = (request.Folder + "/" + request.FileName);
    return QStringList();
  };
  window.SavebtnClick();
  EXPECT_TRUE(proposed.endsWith("/Master.fwm")) << proposed.toStdString();
  // No device: the timer starts nothing.
  window.Timer1Timer();
  EXPECT_FALSE(window.Calc().Busy());
}

TEST_F(FwhmWindowTest, OldSettingsAreRefused) {
  lumetra8::test::WriteBytes(Settings() / "appsettings.xml",
                             "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
                             "<plugin_default><FWHM_default><SelectedDev>FWB</SelectedDev></FWHM_default>"
                             "</plugin_default></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  TFWHMForm& window = StartWindow();
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{"Beta version session files not supported!"});
  EXPECT_EQ(window.ChosenDevice()->Serial(), "FWA");
}

TEST_F(FwhmWindowTest, StaysOnTopOnlyWhileFloating) {
  TFWHMForm& window = StartWindow();
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  window.FloatAt(QRect(50, 50, 600, 400));
  ProcessPending();
  EXPECT_TRUE(window.IsFloating());
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());
  window.DockIntoPager();
  ProcessPending();
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A window's part of a session that cannot be written is told with the window and the file.
TEST_F(FwhmWindowTest, SessionSettingsThatCannotBeWrittenAreSaidSo) {
  TFWHMForm& window = StartWindow();
  EXPECT_TRUE(SessionNotSavedIsSaid(window, *m_Messages)) << ::testing::PrintToString(m_Messages->UserMessages());
}

}  // namespace
}  // namespace lumetra8::fwhm
