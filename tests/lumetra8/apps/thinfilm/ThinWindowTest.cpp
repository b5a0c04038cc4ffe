// The thin-film window in the program's host, offscreen: registration, the spectrum intake rules, the
// fit of a synthetic layer, the log over more than a day, the report, the settings dialog, the
// picture and a restart.
#include <gtest/gtest.h>

#include <QAction>
#include <QChartView>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "GuiTestSupport.h"
#include "HostGuiTestSupport.h"
#include "PictureTestSupport.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "host/SpectrumView.h"
#include "OpenDialogTestSupport.h"
#include "ThinTestSupport.h"
#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"
#include "spectrum/SeriesList.h"
#include "spectrum/window/PrintLayout.h"
#include "apps/thinfilm/ThinDialogs.h"
#include "apps/thinfilm/ThinFilmApplication.h"
#include "apps/thinfilm/NkEditor.h"
#include "apps/thinfilm/ThinFilmMainForm.h"
#include "apps/thinfilm/ThinSettingsFrm.h"
#include "host/BuiltInApplications.h"
#include "host/PlugBase.h"
#include "host/PlugInInfo.h"
#include "ini/IniFile.h"

namespace lumetra8::thinfilm {
namespace {

namespace fs = std::filesystem;
using lumetra8::test::HostGuiTest;
using lumetra8::test::KeepPicture;
using lumetra8::test::OutsideWindow;
using lumetra8::test::Picture;
using lumetra8::test::TextFaults;

TDateTime FixedNow() {
  return *TryEncodeDateTime({.Year = 2026, .Month = 3, .Day = 4, .Hour = 5, .Minute = 6, .Second = 7});
}

// A reflectance record (type 5) on the device's own wavelengths whose relative reflectance is that of
// the default SiO2 of thickness d on the default Si, against Si as reference.
PlugSpectrumType LayerSpectrum(const PlugSpectrumType& device, double d) {
  const int pixels = int(device.PixelCount);
  thinvaluestype r;
  for (int p = 0; p < pixels && p < kMaxPixels; ++p) r.wavelength[size_t(p)] = device.Wavelength[size_t(p)];
  thintest::DefaultMaterials(r);
  TPixelArray coated{}, bare{};
  FilmReflectance(r, 0, pixels - 1, d, r.subst_n, r.subst_k, coated);
  FilmReflectance(r, 0, pixels - 1, 0, r.ref_n, r.ref_k, bare);
  PlugSpectrumType s = device;
  s.MeasType = 5;
  s.ScanCount = 1;
  s.TimeStamps = {1000};
  s.Scans.assign(1, std::vector<double>(size_t(pixels)));
  s.Dark.assign(size_t(pixels), 1000);
  s.Reference.assign(size_t(pixels), 41000);
  for (int p = 0; p < pixels; ++p) {
    const double relative = bare[size_t(p)] > 0 ? coated[size_t(p)] / bare[size_t(p)] : 1;
    s.Scans[0][size_t(p)] = 1000 + 40000 * relative;
  }
  return s;
}

class ThinWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterThinFilmApplication();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    m_Dialogs = ThinDialogs();
    SetWallClock(&FixedNow);
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
    WriteInstalled({"Thinfilm"});
  }
  void TearDown() override {
    ThinDialogs() = m_Dialogs;
    SetWallClock(nullptr);
    SetUserMessageSink(m_OldSink);
    HostGuiTest::TearDown();
    UnregisterThinFilmWindowClass();
  }

  // The device's settings: fit range 420..800 nm, the default materials from the source tree.
  void WriteSettings(const std::string& serial, const std::string& extra = {}) {
    std::ofstream out(m_Data / (serial + ".tf.ini"));
    out << "[common]\nstartfitpix=240\nstopfitpix=1000\ncoatfile=" << thintest::Silica().string()
        << "\nsubstfile=" << thintest::Silicon().string() << "\nreffile=" << thintest::Silicon().string() << "\n"
        << extra;
  }

  TThinFilmFrm& StartWindow(const std::vector<std::string>& serials = {"TFA"}) {
    for (const std::string& serial : serials) m_Sims.push_back(&AddSim(serial));
    MakeManagerIn(m_Data);
    EXPECT_GT(Start("Thinfilm"), 0);
    return *Window(0);
  }
  static TThinFilmFrm* Window(int index) { return AppWindow<TThinFilmFrm>("Thinfilm", index); }
  TThinFilmFrm* Restart() {
    RestartManager(SessionFile(), m_Data);
    return Window(0);
  }
  void Post(TDeviceBase& device, PlugSpectrumType spectrum) {
    const TDevicePtr entry = Host("Thinfilm").Devices()->FindById(IdOf(device));
    const std::string serial = entry ? entry->Serial() : std::string();
    std::fill(std::begin(spectrum.Identity.m_SerialNumber), std::end(spectrum.Identity.m_SerialNumber), '\0');
    std::copy(serial.begin(), serial.end(), std::begin(spectrum.Identity.m_SerialNumber));
    const TSpectrumView view(spectrum);
    Host("Thinfilm").PostMeasurement(IdOf(device), view.Record(), 3);
  }
  PlugSpectrumType Layer(TDeviceBase& device, double d) { return LayerSpectrum(DeviceSpectrum(device), d); }
  static PlugSpectrumType DeviceSpectrum(TDeviceBase& device) {
    PlugSpectrumType s;
    if (const TDevicePtr entry = Host("Thinfilm").Devices()->FindById(IdOf(device))) entry->GetSpectrum(s);
    return s;
  }
  // Posts and waits until the window has shown the result (or no calculation started).
  void PostAndWait(TThinFilmFrm& window, TDeviceBase& device, double d) {
    Post(device, Layer(device, d));
    ASSERT_TRUE(ProcessUntil([&] { return !window.Busy(); }));
  }
  void MainMeasures(TThinFilmFrm& window) {
    window.MeasStatusChanged(1);
    ASSERT_TRUE(window.Running());
  }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_OldSink;
  TThinDialogs m_Dialogs;
  fs::path m_Data;
  std::vector<TDeviceBase*> m_Sims;
};

// ---- Registration -----------------------------------------------------------------------------------

TEST_F(ThinWindowTest, TheApplicationIsBuiltInWithItsImagesAndEntries) {
  const auto app = FindBuiltInApplication("Thinfilm");
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->Core);
  EXPECT_EQ(app->ImageName, "THINFILM");
  const LumetraSlotTable& t = app->Slots;
  EXPECT_EQ(t.OSP_PlugIn(), 4321);
  EXPECT_EQ(std::u16string(t.OSP_GetName()), u"Thinfilm");
  EXPECT_EQ(t.OSP_GetVersion(), 0x10000);
  EXPECT_NE(t.OSP_SaveSession, nullptr);
  EXPECT_NE(t.OSP_SetExperimentName, nullptr);
  EXPECT_NE(t.OSP_SetDeviceParam, nullptr);
  EXPECT_NE(t.OSP_SetStorageCallback, nullptr);
  EXPECT_EQ(t.OSP_SetGetResultCallback, nullptr);
  EXPECT_EQ(t.OSP_PushResult, nullptr);
  EXPECT_EQ(t.AfterLoadSession, nullptr);
  EXPECT_FALSE(QPixmap(":/applications/THINFILM.png").isNull());
  for (int i = 0; i <= 6; ++i) EXPECT_FALSE(QPixmap(QString(":/applications/THINFILM_C%1.png").arg(i)).isNull()) << i;
  const std::string ini = lumetra8::test::ReadFile(fs::path(LUMETRA_SHARE_DIR) / "ospapp.ini");
  EXPECT_NE(ini.find("Thinfilm=Installed"), std::string::npos);
}

// ---- Spectrum intake --------------------------------------------------------------------------------

TEST_F(ThinWindowTest, FitsTheLayerOfReflectanceSpectraOnly) {
  WriteSettings("TFA");
  WriteSettings("TFB");
  TThinFilmFrm& window = StartWindow({"TFA", "TFB"});
  EXPECT_EQ(window.SelectedSerial(), "TFA");
  struct TStep {
    const char* name;
    int device;
    bool running;
    bool reflectance;
    bool calculates;
  };
  const std::vector<TStep> steps = {
      {"stopped", 0, false, true, false},
      {"another device", 1, true, true, false},
      {"scope mode", 0, true, false, false},
      {"reflectance mode", 0, true, true, true},
  };
  for (const TStep& s : steps) {
    if (s.running && !window.Running()) MainMeasures(window);
    if (!s.running) window.MeasStatusChanged(0);
    if (s.reflectance)
      window.ReflectanceModeBtnClick();
    else
      window.ScopeModeBtnClick();
    const bool before = window.LastResult().has_value();
    PostAndWait(window, *m_Sims[size_t(s.device)], 123.4);
    EXPECT_EQ(window.LastResult().has_value() && !before, s.calculates) << s.name;
  }
  ASSERT_TRUE(window.LastResult());
  EXPECT_NEAR(window.LastResult()->Record->thickness, 123.4, 0.01);
  EXPECT_EQ(window.ModelSeries()->points().size(), 761);
  EXPECT_NE(window.findChild<QLabel*>("Thickness")->text().indexOf("123.4 nm"), -1);
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());
}

TEST_F(ThinWindowTest, FollowMainWaitsForTheSettings) {
  MakeManagerIn(m_Data);
  ASSERT_GT(Start("Thinfilm"), 0);
  TThinFilmFrm& window = *Window(0);
  window.MeasStatusChanged(1);  // no device: the settings were never read
  EXPECT_FALSE(window.Running());
  EXPECT_TRUE(window.findChild<QPushButton*>("StartStopBtn")->isEnabled());
}

TEST_F(ThinWindowTest, ARememberedDeviceMissingFromTheListSelectsNothing) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow({"TFA"});
  TDeviceBase& other = AddSim("TFB");
  TDevicePtr b = Host("Thinfilm").Devices()->FindById(IdOf(other));
  ASSERT_TRUE(b);
  // A list in which the remembered serial is missing.
  TDeviceListEntry entry = b->Identity();
  Host("Thinfilm").Devices()->SetDeviceList(1, &entry);
  window.UpdateDeviceList();
  EXPECT_EQ(window.SelectedSerial(), "TFA");
  MainMeasures(window);
  window.ReflectanceModeBtnClick();
  PostAndWait(window, other, 100);
  EXPECT_FALSE(window.LastResult());
}

// A live spectrum that arrives while the thread is busy is shown at once and calculated as soon as the
// thread is free: the last spectrum of a measurement never stays beside the thickness of the one before.
TEST_F(ThinWindowTest, TheLastLiveSpectrumShownIsCalculated) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  Post(*m_Sims[0], Layer(*m_Sims[0], 200));
  ASSERT_TRUE(window.Busy());
  // Within the search range that the first result narrows to.
  Post(*m_Sims[0], Layer(*m_Sims[0], 210));
  ASSERT_TRUE(ProcessUntil(
      [&] { return !window.Busy() && window.LastResult() && window.LastResult()->Record->thickness > 205; }));
  EXPECT_NEAR(window.LastResult()->Record->thickness, 210, 0.05);
  EXPECT_NE(window.findChild<QLabel*>("Thickness")->text().indexOf("210.0 nm"), -1);
  EXPECT_DOUBLE_EQ(window.LastResult()->Record->meas_refl[600], window.Record().meas_refl[600]);
}

// ---- Recording -------------------------------------------------------------------------------------

TEST_F(ThinWindowTest, LogsRowsPastADayAndKeepsTheEarlierLog) {
  WriteSettings("TFA", "[record]\nenablerecording=1\nenablesave=1\ninterval=5\nsavefile=run.dat\n");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  std::ofstream(m_Data / "run.dat") << "older";
  MainMeasures(window);
  for (std::chrono::seconds step : {std::chrono::seconds(0), std::chrono::seconds(3), std::chrono::seconds(3),
                                    std::chrono::seconds(std::chrono::hours(25))}) {
    Clock().Advance(step);
    PostAndWait(window, *m_Sims[0], 123.4);
  }
  EXPECT_EQ(lumetra8::test::ReadFile(m_Data / "run.dat.old"), "older");
  const std::string log = lumetra8::test::ReadFile(m_Data / "run.dat");
  const std::string header =
      "ThinFilm Application\r\nMeasurements started at Date: 04-03-2026 Time: 05:06:07\r\n\r\n"
      "Spectrometer : " +
      Host("Thinfilm").Devices()->GetItem(0)->FriendlyName() +
      "\r\nCalculation method : Match Spectrum\r\n"
      "Coating   : " +
      thintest::Silica().string() + "\r\nSubstrate : " + thintest::Silicon().string() +
      "\r\nReference : " + thintest::Silicon().string() +
      "\r\n\r\nTime         Seconds       Thickness      Variance\r\n";
  ASSERT_EQ(log.substr(0, header.size()), header);
  // The first result after 0 ms is not logged (nothing has passed), 3 s not (interval 5), 6 s is, and
  // 25 h later it is again, at 90006 s.
  const std::string rows = log.substr(header.size());
  EXPECT_EQ(rows,
            "05:06:07       6.00        123.3998      0.0000\r\n"
            "05:06:07   90006.00        123.3998      0.0000\r\n");
  EXPECT_EQ(window.TimeSeries()->points().size(), 4);
  // A second start keeps this log beside the new one.
  window.MeasStatusChanged(0);
  MainMeasures(window);
  EXPECT_EQ(lumetra8::test::ReadFile(m_Data / "run.dat.old.1"), log);
  EXPECT_EQ(lumetra8::test::ReadFile(m_Data / "run.dat"), header);
}

// Settings written on Windows name the log in Windows-1252: the log is the file of that name here, the
// settings dialog shows it, and Done writes it back in the file's encoding.
TEST_F(ThinWindowTest, ALogNameWrittenOnWindowsIsTheSameNameHere) {
  WriteSettings("TFA", "[record]\nenablerecording=1\nenablesave=1\ninterval=0\nsavefile=tf_K\xfchl \xb5.dat\n");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  Clock().Advance(std::chrono::seconds(1));
  PostAndWait(window, *m_Sims[0], 123.4);
  EXPECT_TRUE(fs::exists(m_Data / fs::u8path(u8"tf_Kühl µ.dat")));
  window.MeasStatusChanged(0);
  TThinfilmSettingsFrm& dialog = window.SettingsDialog();
  dialog.loadoptions();
  EXPECT_EQ(dialog.findChild<QLabel*>("SaveFileLbl")->text(), QStringLiteral(u"tf_Kühl µ.dat"));
  dialog.findChild<QPushButton*>("OKButton")->click();
  const std::string written = lumetra8::test::ReadFile(m_Data / "TFA.tf.ini");
  EXPECT_NE(written.find("savefile=tf_K\xfchl \xb5.dat\n"), std::string::npos) << written;
}

// The log file chosen with "Change" in another folder than the data folder is written there, and the
// settings keep that folder through Done and a dialog opened again; one chosen in the data folder keeps
// its name alone, as the settings have always named it.
TEST_F(ThinWindowTest, ALogChosenInAnotherFolderIsWrittenThere) {
  WriteSettings("TFA", "[record]\nenablerecording=1\nenablesave=1\ninterval=0\nsavefile=run.dat\n");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  const fs::path elsewhere = Settings() / "logs";
  fs::create_directories(elsewhere);
  struct TCase {
    fs::path Chosen;
    std::string Key;
  };
  for (const TCase& c : {TCase{elsewhere / "mine.dat", "savefile=" + (elsewhere / "mine.dat").string() + "\n"},
                         TCase{m_Data / "here.dat", "savefile=here.dat\n"}}) {
    SCOPED_TRACE(c.Chosen.string());
    for (int round = 0; round < 2; ++round) {
      bool shown = false;
      lumetra8::test::AnswerNextModal<TThinfilmSettingsFrm>([&](TThinfilmSettingsFrm* dialog) {
        shown = true;
        // The first time the user chooses the file; the second time Done keeps what the dialog showed.
        if (round == 0) {
          ThinDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
            return QStringList{QString::fromStdString(c.Chosen.string())};
          };
          dialog->findChild<QPushButton*>("OutputFileBtn")->click();
        }
        EXPECT_EQ(dialog->findChild<QLabel*>("SaveFileLbl")->text().toStdString(), c.Chosen.filename().string());
        dialog->findChild<QPushButton*>("OKButton")->click();
      });
      window.findChild<QPushButton*>("SettingsButton")->click();
      ASSERT_TRUE(shown);
      const std::string written = lumetra8::test::ReadFile(m_Data / "TFA.tf.ini");
      EXPECT_NE(written.find(c.Key), std::string::npos) << written;
    }
    MainMeasures(window);
    Clock().Advance(std::chrono::seconds(1));
    PostAndWait(window, *m_Sims[0], 123.4);
    EXPECT_EQ(window.LogPath(), c.Chosen);
    EXPECT_NE(lumetra8::test::ReadFile(c.Chosen).find("ThinFilm Application\r\n"), std::string::npos);
    window.MeasStatusChanged(0);
  }
  EXPECT_FALSE(fs::exists(m_Data / "mine.dat"));
}

// A spectrum that gives no thickness (a NaN pixel in the fit range) reads "N.A." with no model curve,
// is told once for a run of such spectra, and neither logs a row nor adds a point; a result shows and
// records again, and the next failure is told anew.
TEST_F(ThinWindowTest, AFailedFitShowsNAOnceAndRecordsNothing) {
  WriteSettings("TFA", "[record]\nenablerecording=1\nenablesave=1\ninterval=0\nsavefile=run.dat\n");
  TThinFilmFrm& window = StartWindow();
  const auto label = [&](const char* name) { return window.findChild<QLabel*>(name)->text(); };
  // Before any calculation there is no thickness either.
  EXPECT_NE(label("Thickness").indexOf("N.A."), -1) << label("Thickness").toStdString();
  EXPECT_NE(label("FITQual").indexOf("N.A."), -1) << label("FITQual").toStdString();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  const std::string header = lumetra8::test::ReadFile(m_Data / "run.dat");
  ASSERT_FALSE(header.empty());
  PlugSpectrumType broken = Layer(*m_Sims[0], 123.4);
  broken.Scans[0][500] = std::numeric_limits<double>::quiet_NaN();
  const auto told = [&] {
    const std::vector<std::string> all = m_Messages->UserMessages();
    return std::count(all.begin(), all.end(), std::string(kNotANumberMessage));
  };
  for (int i = 0; i < 3; ++i) {
    Clock().Advance(std::chrono::seconds(1));
    Post(*m_Sims[0], broken);
    ASSERT_TRUE(ProcessUntil([&] { return !window.Busy(); })) << i;
  }
  ASSERT_TRUE(window.LastResult());
  EXPECT_FALSE(window.LastResult()->HasResult);
  EXPECT_EQ(told(), 1) << ::testing::PrintToString(m_Messages->UserMessages());
  EXPECT_NE(label("Thickness").indexOf("N.A."), -1) << label("Thickness").toStdString();
  EXPECT_EQ(label("Thickness").indexOf("nm"), -1);
  EXPECT_NE(label("FITQual").indexOf("N.A."), -1);
  EXPECT_TRUE(window.ModelSeries()->points().isEmpty());
  EXPECT_TRUE(window.TimeSeries()->points().isEmpty());
  EXPECT_EQ(lumetra8::test::ReadFile(m_Data / "run.dat"), header);

  Clock().Advance(std::chrono::seconds(1));
  PostAndWait(window, *m_Sims[0], 123.4);
  EXPECT_TRUE(window.LastResult()->HasResult);
  EXPECT_NE(label("Thickness").indexOf("123.4 nm"), -1);
  EXPECT_EQ(window.TimeSeries()->points().size(), 1);
  const std::string oneRow = lumetra8::test::ReadFile(m_Data / "run.dat");
  EXPECT_EQ(std::count(oneRow.begin(), oneRow.end(), '\n') - std::count(header.begin(), header.end(), '\n'), 1);

  Clock().Advance(std::chrono::seconds(1));
  Post(*m_Sims[0], broken);
  ASSERT_TRUE(ProcessUntil([&] { return !window.Busy(); }));
  EXPECT_EQ(told(), 2);
  EXPECT_EQ(window.TimeSeries()->points().size(), 1);
  EXPECT_EQ(lumetra8::test::ReadFile(m_Data / "run.dat"), oneRow);
}

// A "model" outside 0..1 runs Match Spectrum, and the label and the log header say so.
TEST_F(ThinWindowTest, AModelOutsideItsChoicesIsMatchSpectrumEverywhere) {
  WriteSettings("TFA", "model=7\n[record]\nenablerecording=1\nenablesave=1\nsavefile=run.dat\n");
  TThinFilmFrm& window = StartWindow();
  EXPECT_EQ(window.Record().model, 0);
  EXPECT_NE(window.findChild<QLabel*>("HTMModel")->text().indexOf("Match Spectrum"), -1);
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  EXPECT_NE(lumetra8::test::ReadFile(m_Data / "run.dat").find("Calculation method : Match Spectrum\r\n"),
            std::string::npos);
  PostAndWait(window, *m_Sims[0], 123.4);
  ASSERT_TRUE(window.LastResult());
  EXPECT_TRUE(window.LastResult()->MatchDone);
}

// ---- Report ------------------------------------------------------------------------------------------

TEST_F(ThinWindowTest, TheReportDescribesTheDeliveredResult) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  PostAndWait(window, *m_Sims[0], 123.4);
  // A newer spectrum is shown but not calculated while the thread is busy: the report stays.
  const std::shared_ptr<const thinvaluestype> delivered = window.LastResult()->Record;
  ThinDialogs().AskText = [](QWidget*, const QString&, const QString&, QString& text) {
    text = "first";
    return true;
  };
  const fs::path report = m_Data / "report.txt";
  ThinDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(report.string())};
  };
  Post(*m_Sims[0], Layer(*m_Sims[0], 300));  // the measured curve changes in the window's record
  ASSERT_TRUE(ProcessUntil([&] { return !window.Busy(); }));
  const double newThickness = window.LastResult()->Record->thickness;
  window.ASCIISpecClick();
  const std::string text = lumetra8::test::ReadFile(report);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), Host("Thinfilm").Devices()->GetItem(0)->FriendlyName() + " - first");
  char expected[64];
  std::snprintf(expected, sizeof expected, "Thickness Measured: %7.1f nm", newThickness);
  EXPECT_NE(text.find(expected), std::string::npos);
  const PlugSpectrumType device = DeviceSpectrum(*m_Sims[0]);
  char range[80];
  std::snprintf(range, sizeof range, "Wavelength range: %4.0f nm to %4.0f nm", device.Wavelength[240],
                device.Wavelength[1000]);
  EXPECT_NE(text.find(range), std::string::npos) << range;
  // One line per fit pixel after the 10 header lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10 + 761);
  EXPECT_NE(delivered->thickness, window.LastResult()->Record->thickness);
}

// ---- Settings dialog --------------------------------------------------------------------------------

TEST_F(ThinWindowTest, TheSettingsDialogWritesTheDeviceFile) {
  TThinFilmFrm& window = StartWindow();
  TThinfilmSettingsFrm& dialog = window.SettingsDialog();
  const fs::path file = m_Data / "TFA.tf.ini";
  // Load followed by Cancel changes no file.
  dialog.loadoptions();
  dialog.CancelBtnClick();
  EXPECT_FALSE(fs::exists(file));
  dialog.loadoptions();
  EXPECT_DOUBLE_EQ(dialog.findChild<QDoubleSpinBox*>("StartTick")->value(), 5);
  dialog.findChild<QCheckBox*>("UseRef")->setChecked(false);
  dialog.findChild<QDoubleSpinBox*>("StartWave")->setValue(100);  // below the device's wavelengths
  dialog.findChild<QDoubleSpinBox*>("stopWave")->setValue(700);
  dialog.OKButtonClick();
  const auto ini = platform::ini::IniFile::Load(file);
  EXPECT_EQ(ini.Get("common", "startfitpix"), std::nullopt);
  // The pixel of 700 nm, truncated.
  const PlugSpectrumType device = DeviceSpectrum(*m_Sims[0]);
  const int stop = ini.GetInt("common", "stopfitpix", 0);
  ASSERT_GT(stop, 0);
  EXPECT_LE(device.Wavelength[size_t(stop)], 700);
  EXPECT_GT(device.Wavelength[size_t(stop) + 1], 700);
  EXPECT_EQ(ini.GetString("common", "reffile", ""), ini.GetString("common", "substfile", "x"));
  EXPECT_EQ(ini.GetString("common", "useref", ""), "0");
}

// Every range of the settings, typed key by key on its page: an end below its start keeps the dialog open
// with a message naming both fields and the device's file as it was; equal ends are one thickness but no
// fit range and no axis; a range in order is kept and shown when the dialog opens again.
TEST_F(ThinWindowTest, ARangeEndingBelowItsStartIsRefusedAndTheFileKept) {
  TThinFilmFrm& window = StartWindow();
  PostAndWait(window, *m_Sims[0], 100);
  const fs::path file = m_Data / "TFA.tf.ini";
  const auto type = [](QWidget* dialog, const char* name, const QString& text) {
    auto* field = dialog->findChild<QDoubleSpinBox*>(name);
    ASSERT_NE(field, nullptr) << name;
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  };
  // The device's file, written once with what the dialog shows.
  lumetra8::test::AnswerNextModal<TThinfilmSettingsFrm>(
      [](TThinfilmSettingsFrm* d) { d->findChild<QPushButton*>("OKButton")->click(); });
  window.SettingsButtonClick();
  ASSERT_TRUE(fs::exists(file));
  const struct {
    int Page;
    const char *From, *To;
    QString High, Low;  // typed as start, then as end: refused
    std::string Refused;
    QString GoodLow, GoodHigh;
    std::string Equal;  // equal ends (the good start twice): taken, or this message
    double Step;        // how near the dialog shows a kept number again (a wavelength comes back as its pixel's)
  } cases[] = {
      {0, "StartWave", "stopWave", "500.5", "12.7", "Wavelength range: \"To\" (12.7) must lie above \"From\" (500.5).",
       "450.5", "650.5", "Wavelength range: \"To\" (450.5) must lie above \"From\" (450.5).", 1.0},
      {0, "StartTick", "stopTick", "400", "12", "Thickness range: \"To\" (12) must not lie below \"From\" (400).", "50",
       "300", "", 0},
      {2, "YMinEdt", "YMaxEdt", "12.75", "-7.25", "Y axis: \"YMax\" (-7.25) must lie above \"YMin\" (12.75).", "-7.25",
       "12.75", "Y axis: \"YMax\" (-7.25) must lie above \"YMin\" (-7.25).", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.From);
    // What the dialog told of ranges (the window, reading the settings, tells of the material files the
    // test's folders lack).
    const auto rangeMessages = [this] {
      std::vector<std::string> told;
      for (const std::string& message : m_Messages->UserMessages())
        if (message.find(" must ") != std::string::npos) told.push_back(message);
      return told;
    };
    const auto typeAndDone = [&](const QString& from, const QString& to, const std::string& refused) {
      const std::string kept = lumetra8::test::ReadFile(file);
      const size_t told = rangeMessages().size();
      lumetra8::test::AnswerNextModal<TThinfilmSettingsFrm>([&](TThinfilmSettingsFrm* d) {
        d->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(c.Page);
        type(d, c.From, from);
        type(d, c.To, to);
        d->findChild<QPushButton*>("OKButton")->click();
        EXPECT_EQ(d->isVisible(), !refused.empty());
        if (d->isVisible()) d->findChild<QPushButton*>("CancelBtn")->click();
      });
      window.SettingsButtonClick();
      const std::vector<std::string> messages = rangeMessages();
      if (refused.empty()) {
        EXPECT_EQ(messages.size(), told) << ::testing::PrintToString(messages);
        return;
      }
      ASSERT_EQ(messages.size(), told + 1);
      EXPECT_EQ(messages.back(), refused);
      EXPECT_EQ(lumetra8::test::ReadFile(file), kept) << "the settings file changed";
    };
    typeAndDone(c.High, c.Low, c.Refused);
    typeAndDone(c.GoodLow, c.GoodLow, c.Equal);
    typeAndDone(c.GoodLow, c.GoodHigh, "");
    lumetra8::test::AnswerNextModal<TThinfilmSettingsFrm>([&](TThinfilmSettingsFrm* d) {
      EXPECT_NEAR(d->findChild<QDoubleSpinBox*>(c.From)->value(), c.GoodLow.toDouble(), c.Step);
      EXPECT_NEAR(d->findChild<QDoubleSpinBox*>(c.To)->value(), c.GoodHigh.toDouble(), c.Step);
      d->findChild<QPushButton*>("CancelBtn")->click();
    });
    window.SettingsButtonClick();
  }
  // "Save As" writes no file of a range out of order either.
  ThinDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Data / "other.tf.ini").string())};
  };
  lumetra8::test::AnswerNextModal<TThinfilmSettingsFrm>([&](TThinfilmSettingsFrm* d) {
    type(d, "StartTick", "400");
    type(d, "stopTick", "12");
    d->findChild<QPushButton*>("SaveBtn")->click();
    d->findChild<QPushButton*>("CancelBtn")->click();
  });
  window.SettingsButtonClick();
  EXPECT_FALSE(fs::exists(m_Data / "other.tf.ini"));
}

// ---- Material editor ----------------------------------------------------------------------------

TEST_F(ThinWindowTest, TheMaterialEditorExpandsSavesAndRefusesBadFields) {
  TThinFilmFrm& window = StartWindow();
  Tnkeditform& editor = window.MaterialEditor();
  ASSERT_TRUE(editor.LoadFile(thintest::Silica()));
  EXPECT_FALSE(editor.Record().Table);
  EXPECT_TRUE(editor.findChild<QPushButton*>("Button6")->isVisibleTo(&editor));
  editor.findChild<QLineEdit*>("Edit11")->setText("200");
  editor.findChild<QLineEdit*>("Edit12")->setText("1000");
  editor.Button6Click();
  ASSERT_TRUE(editor.Record().Table);
  EXPECT_EQ(editor.Record().Entry(199).N, 1);
  EXPECT_FLOAT_EQ(editor.Record().Entry(500).N, float(1.45 + 3540.0 / 250000));
  EXPECT_FALSE(editor.findChild<QPushButton*>("Button6")->isVisibleTo(&editor));
  ASSERT_TRUE(editor.ReadEditorInputs());
  const fs::path saved = m_Data / "expanded.nk";
  ASSERT_TRUE(editor.SaveTo(saved));
  TNkFile back;
  ASSERT_TRUE(ReadNkFile(saved, back));
  EXPECT_TRUE(back.Table);
  EXPECT_EQ(back.Start, 200);
  EXPECT_NEAR(back.Entry(500).N, 1.46416, 1e-5);
  editor.findChild<QLineEdit*>("Edit3")->setText("abc");
  EXPECT_FALSE(editor.ReadEditorInputs());
  EXPECT_EQ(m_Messages->UserMessages().back(), "Wrong Input!");
  // A text file in micrometres converts beside itself.
  std::ofstream(m_Data / "film.txt") << "0.4 1.5 0.1\n0.6 1.7 0.2\n";
  ASSERT_TRUE(editor.ConvertTxtFile(m_Data / "film.txt"));
  ASSERT_TRUE(ReadNkFile(m_Data / "film.nk", back));
  EXPECT_EQ(back.Start, 400);
  EXPECT_EQ(back.Stop, 600);
  EXPECT_EQ(back.FixedWavelength, 633);
}

// ---- Files -------------------------------------------------------------------------------------------

TEST_F(ThinWindowTest, MoreThanThirtyFilesAreCountedNotDropped) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  QStringList files;
  for (int i = 0; i < 32; ++i) files << QString::fromStdString((m_Data / ("missing" + std::to_string(i))).string());
  window.OpenFiles(files);
  const std::vector<std::string> messages = m_Messages->UserMessages();
  ASSERT_EQ(messages.size(), 31u);
  EXPECT_EQ(messages[0], "Only the first 30 of the 32 files chosen are loaded; 2 were left out.");
  EXPECT_EQ(messages[1], "Error loading file");
}

// Spectra open through the program's own open dialog, made once and starting in the data folder; a
// file's group tag is made unique against the devices, so its spectra never join a live group.
TEST_F(ThinWindowTest, OpenUsesTheProgramsOpenDialogAndMakesGroupTagsUnique) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  PlugSpectrumType layer = Layer(*m_Sims[0], 123.4);
  const std::string serial = Host("Thinfilm").Devices()->GetItem(0)->Serial();
  std::fill(std::begin(layer.Identity.m_SerialNumber), std::end(layer.Identity.m_SerialNumber), '\0');
  std::copy(serial.begin(), serial.end(), std::begin(layer.Identity.m_SerialNumber));
  const auto write = [&](const char* name, const char* group) {
    TAtomicFileWriter out;
    ASSERT_TRUE(out.Open(m_Data / name));
    TMergeGroupName tag{};
    SetFixedText(tag, group);
    ASSERT_TRUE(TSpectrumFileIO::WriteFileHeader(1, out));
    ASSERT_TRUE(TSpectrumFileIO::WriteSpectrum(0, 0, out, tag, layer));
    ASSERT_TRUE(out.Commit());
  };
  write("grouped.Raw8", "GRP");
  write("plain.Raw8", "");
  const auto liveGroup = [&] {
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* live = window.Series().FindLiveSeries(IdOf(*m_Sims[0]));
    return live ? FixedText(live->Spectrum.MergeGroupName) : std::string("no live series");
  };

  lumetra8::test::ChooseInOpenDialog({"grouped.Raw8"}, true);
  window.OpenBtnClick();
  ASSERT_TRUE(ProcessUntil([&] { return !window.Busy(); }));
  const QList<TNOROpenForm*> dialogs = window.findChildren<TNOROpenForm*>();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(fs::equivalent(fs::u8path(dialogs[0]->GetFolder()), m_Data)) << dialogs[0]->GetFolder();
  const std::string group = liveGroup();
  EXPECT_EQ(group.rfind("GRP", 0), 0u) << group;
  EXPECT_NE(group, "GRP") << "made unique";
  ASSERT_TRUE(window.LastResult());
  EXPECT_NEAR(window.LastResult()->Record->thickness, 123.4, 0.01);

  // The same dialog again; a file without a tag leaves none.
  lumetra8::test::ChooseInOpenDialog({"plain.Raw8"}, true);
  window.OpenBtnClick();
  EXPECT_EQ(window.findChildren<TNOROpenForm*>().size(), 1);
  EXPECT_EQ(liveGroup(), "");
  // Cancel loads nothing.
  lumetra8::test::ChooseInOpenDialog({}, true);
  window.OpenBtnClick();
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());
}

// Several files opened at once, with the thread idle or busy with a live spectrum: only the last
// file's spectrum stays shown, and the thickness shown, recorded and reported is always that spectrum's
// (never 123.4 nm beside the 380 nm file, nor the live spectrum's).
TEST_F(ThinWindowTest, SeveralFilesOpenedAtOnceShowTheLastFilesOwnResult) {
  WriteSettings("TFA", "[record]\nenablerecording=1\nenablesave=1\ninterval=0\nsavefile=run.dat\n");
  TThinFilmFrm& window = StartWindow();
  const std::string serial = Host("Thinfilm").Devices()->GetItem(0)->Serial();
  const auto write = [&](const std::string& name, double d) {
    PlugSpectrumType layer = Layer(*m_Sims[0], d);
    std::fill(std::begin(layer.Identity.m_SerialNumber), std::end(layer.Identity.m_SerialNumber), '\0');
    std::copy(serial.begin(), serial.end(), std::begin(layer.Identity.m_SerialNumber));
    TAtomicFileWriter out;
    ASSERT_TRUE(out.Open(m_Data / name));
    TMergeGroupName tag{};
    ASSERT_TRUE(TSpectrumFileIO::WriteFileHeader(1, out));
    ASSERT_TRUE(TSpectrumFileIO::WriteSpectrum(0, 0, out, tag, layer));
    ASSERT_TRUE(out.Commit());
  };
  write("thin.Raw8", 123.4);
  write("thick.Raw8", 380);
  const QStringList files{QString::fromStdString((m_Data / "thin.Raw8").string()),
                          QString::fromStdString((m_Data / "thick.Raw8").string())};
  const auto label = [&](const char* name) { return window.findChild<QLabel*>(name)->text(); };
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  const std::string header = lumetra8::test::ReadFile(m_Data / "run.dat");
  ThinDialogs().AskText = [](QWidget*, const QString&, const QString&, QString& text) {
    text = "files";
    return true;
  };
  const fs::path report = m_Data / "report.txt";
  ThinDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(report.string())};
  };
  // The second report replaces the first, as the user agrees.
  lumetra8::test::TAnswerEveryBox replace([](QMessageBox*) { return QMessageBox::Yes; });

  for (const bool liveInHand : {false, true}) {
    SCOPED_TRACE(liveInHand ? "a live spectrum in the thread's hands" : "the thread idle");
    window.TimeSeries()->clear();
    Clock().Advance(std::chrono::seconds(1));
    if (liveInHand) {
      // The live spectrum's turn lasts until the window has shown its result.
      Post(*m_Sims[0], Layer(*m_Sims[0], 200));
      ASSERT_TRUE(window.Busy());
    }
    window.OpenFiles(files);
    // The earlier thickness is gone with its spectrum.
    EXPECT_NE(label("Thickness").indexOf("N.A."), -1) << label("Thickness").toStdString();
    QStringList shown;
    ASSERT_TRUE(ProcessUntil([&] {
      if (shown.isEmpty() || shown.back() != label("Thickness")) shown << label("Thickness");
      return !window.Busy() && window.LastResult().has_value();
    }));
    for (const QString& text : shown)
      EXPECT_TRUE(text.contains("N.A.") || text.contains("380.0 nm")) << text.toStdString();
    EXPECT_NE(label("Thickness").indexOf("380.0 nm"), -1) << label("Thickness").toStdString();
    ASSERT_TRUE(window.LastResult()->HasResult);
    EXPECT_NEAR(window.LastResult()->Record->thickness, 380, 0.05);
    // The result was calculated from the reflectance the window shows.
    for (int p : {240, 600, 1000})
      EXPECT_DOUBLE_EQ(window.LastResult()->Record->meas_refl[size_t(p)], window.Record().meas_refl[size_t(p)]) << p;
    // Recorded: one point, the last file's.
    ASSERT_EQ(window.TimeSeries()->points().size(), 1);
    EXPECT_NEAR(window.TimeSeries()->points()[0].y(), 380, 0.05);

    window.ASCIISpecClick();
    const std::string text = lumetra8::test::ReadFile(report);
    EXPECT_NE(text.find("Thickness Measured:   380.0 nm"), std::string::npos) << text.substr(0, 200);
  }
  // The log holds the last file's thickness only, once for each opening.
  const std::string rows = lumetra8::test::ReadFile(m_Data / "run.dat").substr(header.size());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
  EXPECT_EQ(rows.find("123."), std::string::npos) << rows;
  EXPECT_EQ(rows.find("200."), std::string::npos) << rows;
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());
}

// A printed chart fills the page layout's chart rectangle of a landscape page.
TEST_F(ThinWindowTest, PrintingPutsTheChartIntoThePageLayoutsRectangle) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  PostAndWait(window, *m_Sims[0], 123.4);
  const fs::path pdf = m_Data / "print.pdf";
  ThinDialogs().SetUpPrinter = [&](QWidget*, QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  // A coloured chart background shows where the chart went.
  window.SpectrumChart()->chart()->setBackgroundBrush(QColor(255, 255, 0));
  window.SpectrumChart()->chart()->setBackgroundRoundness(0);
  const QSizeF shown = window.SpectrumChart()->chart()->size();
  window.PrintSpecClick();
  ASSERT_TRUE(fs::exists(pdf));
  const fs::path png = m_Data / "print";
  ASSERT_EQ(std::system(("pdftoppm -r 60 -png -singlefile '" + pdf.string() + "' '" + png.string() + "'").c_str()), 0);
  const QImage page(QString::fromStdString(png.string() + ".png"));
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(page.width(), page.height()) << "landscape";
  int left = page.width(), top = page.height(), right = -1, bottom = -1;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 200 && c.blue() < 80) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  // The chart draws its background a few of its own pixels inside its rectangle, alike on every side.
  const TPrintRect r = TPrintLayout(page.width(), page.height()).ChartPageRect();
  for (int inset : {left - r.Left, top - r.Top, r.Right - right, r.Bottom - bottom}) {
    EXPECT_GE(inset, 0);
    EXPECT_LE(inset, 10);
  }
  EXPECT_NEAR(left - r.Left, r.Right - right, 2);
  EXPECT_NEAR(top - r.Top, r.Bottom - bottom, 2);
  // The window's chart keeps its size on screen.
  EXPECT_EQ(window.SpectrumChart()->chart()->size(), shown);
}

// ---- Picture and restart -----------------------------------------------------------------------------

TEST_F(ThinWindowTest, ThePictureShowsTheModelOverTheMeasurement) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  m_Pager->resize(1200, 760);
  m_Pager->show();
  PostAndWait(window, *m_Sims[0], 123.4);
  const QImage image = Picture(window);
  EXPECT_TRUE(KeepPicture(image, "THINFILM_PICTURE_DIR", "thinfilm.png", m_Dir.path()));
  EXPECT_TRUE(TextFaults(window, image).empty()) << ::testing::PrintToString(TextFaults(window, image));
  EXPECT_TRUE(OutsideWindow(window).empty()) << ::testing::PrintToString(OutsideWindow(window));
  QChartView* view = window.SpectrumChart();
  QChart* chart = view->chart();
  const QColor model = window.ModelSeries()->pen().color();
  const QList<QPointF> points = window.ModelSeries()->points();
  const QPoint origin = view->mapTo(&window, QPoint(0, 0));
  for (int i : {50, 380, 700}) {
    const QPointF at = chart->mapToPosition(points[i], window.ModelSeries());
    const QPoint pixel = origin + at.toPoint();
    bool found = false;
    for (int dx = -2; dx <= 2 && !found; ++dx)
      for (int dy = -2; dy <= 2 && !found; ++dy) {
        const QColor c = image.pixelColor(pixel + QPoint(dx, dy));
        found = std::abs(c.red() - model.red()) < 40 && std::abs(c.green() - model.green()) < 40 &&
                std::abs(c.blue() - model.blue()) < 40;
      }
    EXPECT_TRUE(found) << i;
  }
}

// The comment typed for a saved spectrum reaches the file in Windows-1252, which holds the euro sign and
// typographic quotes.
TEST_F(ThinWindowTest, ASavedCommentKeepsWhatWindows1252Holds) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  window.ReflectanceModeBtnClick();
  MainMeasures(window);
  PostAndWait(window, *m_Sims[0], 123.4);
  const std::string typed = "Caf\u00e9 \u201cfine\u201d \u20ac5";
  ThinDialogs().AskText = [&](QWidget*, const QString&, const QString&, QString& text) {
    text = QString::fromStdString(typed);
    return true;
  };
  const fs::path saved = m_Data / "comment.RAW8";
  ThinDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(saved.string())};
  };
  window.SaveBtnClick();
  int count = 0;
  ASSERT_TRUE(TSpectrumFileIO::ReadFileHeader(saved.string(), count));
  specarraytype spectra(size_t(std::max(count, 1)));
  TMergeGroupName group{};
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra(saved.string(), spectra, group, count));
  EXPECT_EQ(FixedText(spectra[0].Comment.data(), 129),
            "Caf\xE9 \x93"
            "fine\x94 \x80"
            "5");
}

TEST_F(ThinWindowTest, EachExportMenuWritesItsOwnChart) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow();
  // Each chart is written at its own size.
  for (const auto& [menu, file, view] : {std::tuple{"ExportGraphMenu", "spec.png", window.SpectrumChart()},
                                         std::tuple{"ExportTimeMenu", "time.png", window.TimeChartView()}}) {
    const fs::path target = m_Data / file;
    ThinDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      return QStringList{QString::fromStdString(target.string())};
    };
    QMenu* m = window.findChild<QMenu*>(menu);
    ASSERT_NE(m, nullptr) << menu;
    m->actions()[2]->trigger();  // PNG
    const QImage written(QString::fromStdString(target.string()));
    ASSERT_FALSE(written.isNull()) << menu;
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32),
              view->grab().toImage().convertToFormat(QImage::Format_RGB32))
        << menu;
  }
}

// The device's settings go beside the session as part of the window's share of it: a place there that
// takes no file (a folder of that name) is told, naming the window and the file.
TEST_F(ThinWindowTest, SettingsNotCopiedBesideTheSessionAreTold) {
  WriteSettings("TFA");
  TThinFilmFrm& window = StartWindow({"TFA"});
  window.SelectChannel(IdOf(*m_Sims[0]));
  const std::string caption = window.windowTitle().toStdString();
  const fs::path blocked = SessionFile().parent_path() / "TFA.tf.ini";
  fs::create_directories(blocked);
  m_Manager->SaveSession(false, Plugins(SessionFile()));
  const std::vector<std::string> told = m_Messages->UserMessages();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0].rfind(caption + ": the settings could not be saved to " + blocked.string(), 0), 0u) << told[0];
}

TEST_F(ThinWindowTest, TheChoicesSurviveARestart) {
  WriteSettings("TFA");
  WriteSettings("TFB");
  TThinFilmFrm& window = StartWindow({"TFA", "TFB"});
  window.SelectChannel(IdOf(*m_Sims[1]));
  window.findChild<QCheckBox*>("FollowMain")->setChecked(false);
  window.ReflectanceModeBtnClick();
  TThinFilmFrm* again = Restart();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->SelectedSerial(), "TFB");
  EXPECT_FALSE(again->findChild<QCheckBox*>("FollowMain")->isChecked());
  EXPECT_EQ(again->Record().startfitpix, 240);
  EXPECT_EQ(again->DisplayMode(), 5);
  // The device's settings file went beside the session too.
  EXPECT_TRUE(fs::exists(SessionFile().parent_path() / "TFB.tf.ini"));
}

// The device's settings file goes beside the session; when it cannot, the user is told.
// A window's part of a session that cannot be written is told with the window and the file.
TEST_F(ThinWindowTest, SessionSettingsThatCannotBeWrittenAreSaidSo) {
  TThinFilmFrm& window = StartWindow();
  EXPECT_TRUE(SessionNotSavedIsSaid(window, *m_Messages)) << ::testing::PrintToString(m_Messages->UserMessages());
}

}  // namespace
}  // namespace lumetra8::thinfilm
