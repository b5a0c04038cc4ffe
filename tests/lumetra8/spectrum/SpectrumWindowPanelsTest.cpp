// The spectrum window's legend panel, series picker, periodic saving and live output, in the window
// started by its host with the simulated spectrometer, its chart thread running.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <filesystem>

#include "lumetra8/spectrum/SpectrumWindowTestSupport.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/OptionsRecord.h"
#include "devices/DeviceManager.h"
#include "spectrum/LiveOutputFrm.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/SeriesFormDialogs.h"
#include "devices/SimDevice.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumWindow.h"

namespace fs = std::filesystem;

namespace lumetra8::test {
namespace {

// The window's own fixture, with the series forms' dialogs kept and restored as well.
class SpectrumWindowPanels : public SpectrumWindowTest {
 protected:
  void SetUp() override {
    SpectrumWindowTest::SetUp();
    m_SeriesDialogs = SeriesFormDialogs();
  }
  void TearDown() override {
    SeriesFormDialogs() = m_SeriesDialogs;
    SpectrumWindowTest::TearDown();
  }
  // One more scan of the simulated spectrometer, with a time stamp of its own.
  void Measure(TfrmMDIChild& window) {
    auto& sim = dynamic_cast<TSimDevice&>(*m_Sim);
    PlugSpectrumType spectrum = sim.m_Spectrum;
    spectrum.ScanCount = 1;
    spectrum.Scans.assign(
        1, std::vector<double>(sim.BaseSpectrum().begin(), sim.BaseSpectrum().begin() + spectrum.PixelCount));
    spectrum.TimeStamps.assign(1, 1000 + ++m_Stamp);
    const TSpectrumView view(spectrum);
    Host("Spectrum").PostMeasurement(IdOf(*m_Sim), view.Record(), 3);
    (void)window;
  }
  template <class W>
  W* Button(TfrmMDIChild& window, const char* name) {
    W* w = window.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  TSeriesFormDialogs m_SeriesDialogs;
  uint32_t m_Stamp = 0;
};

TEST_F(SpectrumWindowPanels, LegendShowsTheLiveSeriesWithItsDeviceName) {
  TfrmMDIChild& window = StartWithSpectrum();
  EXPECT_EQ(window.SeriesAdm(), nullptr);
  Button<QToolButton>(window, "OpenSeriesBtn")->click();
  ASSERT_NE(window.SeriesAdm(), nullptr);
  EXPECT_TRUE(window.SeriesAdm()->isVisible());
  int32_t id = -1;
  {
    TSeriesListLock lock(window.Series());
    id = window.Series().Items().front()->Id;
  }
  QFrame* panel = window.SeriesAdm()->FindPanel(id);
  ASSERT_NE(panel, nullptr);
  const QString name = QString::fromStdString(window.Host->Devices()->FindById(IdOf(*m_Sim))->FriendlyName());
  EXPECT_EQ(panel->findChild<QLabel*>("spectrometerSerial")->text(), "<b>" + name.toHtmlEscaped() + "</b>");
  // A band added in the panel window makes the window redraw when it closes.
  window.SeriesAdm()->NewIntegralClick();
  EXPECT_TRUE(window.SeriesAdm()->MarkersAdded());
  window.SeriesAdm()->close();
  EXPECT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    TSeriesListLock lock(window.Series());
    return window.Series().Items().size() == 2 && !window.Series().Items().back()->Changed;
  }));
}

TEST_F(SpectrumWindowPanels, ChartToolsAskThePickerWhenThereIsAChoice) {
  TfrmMDIChild& window = StartWithSpectrum();
  QMenu* menu = window.findChild<QMenu*>("ChartPopupMenu");
  ASSERT_NE(menu, nullptr);
  const auto action = [&](const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return static_cast<QAction*>(nullptr);
  };
  const auto peaksOf = [&](int32_t parent) {
    int n = 0;
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      n += s->Kind == TSeriesKind::skPeak && s->Parent && s->Parent->Id == parent;
    return n;
  };
  int32_t live = -1;
  PlugSpectrumType record;
  {
    TSeriesListLock lock(window.Series());
    live = window.Series().Items().front()->Id;
    record = window.Series().Items().front()->Spectrum;
  }
  // The menu opened at the middle of the chart.
  emit window.Chart().RightClicked(window.Chart().PlotArea().center().toPoint());
  // One curve: the tool acts on it without asking.
  action("Find Peak")->trigger();
  EXPECT_EQ(peaksOf(live), 1);

  TFileSeriesOptions options;
  options.FileName = (m_Data / "loaded.Raw8").string();
  const int32_t loaded = window.Series().AddFileSeries(record, options);
  ASSERT_GE(loaded, 0);
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* picker) {
    ASSERT_EQ(picker->HTMListBox1->count(), 2);
    emit picker->HTMListBox1->itemDoubleClicked(picker->HTMListBox1->item(1));
  });
  action("Find Peak")->trigger();
  EXPECT_EQ(peaksOf(loaded), 1);
  // Cancelled: nothing is added.
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* picker) { picker->reject(); });
  action("Find Valley")->trigger();
  {
    TSeriesListLock lock(window.Series());
    EXPECT_EQ(window.Series().Items().size(), 4u);
  }
}

TEST_F(SpectrumWindowPanels, PeriodicSavingWritesWhileTheWindowMeasures) {
  TfrmMDIChild& window = StartWithSpectrum();
  Button<QToolButton>(window, "SavePeriodicallyBtn")->click();
  TSavePeriodicallyFrm& form = window.PeriodicSave();
  EXPECT_TRUE(form.isVisible());
  form.findChild<QPushButton*>("AddOutputBtn")->click();
  ASSERT_EQ(form.SettingsGrid->rowCount(), 1);
  qobject_cast<QSpinBox*>(form.SettingsGrid->cellWidget(0, TSavePeriodicallyFrm::colInterval))->setValue(0);
  qobject_cast<QSpinBox*>(form.SettingsGrid->cellWidget(0, TSavePeriodicallyFrm::colScans))->setValue(2);
  const fs::path out = m_Data / "periodic";
  fs::create_directories(out);
  const int32_t handle = form.SettingsGrid->item(0, 0)->data(Qt::UserRole).toInt();
  TOutputToSave e = *form.Saver().Entry(handle);
  e.Location = out.string() + "/";
  ASSERT_TRUE(form.Saver().UpdateEntry(e));

  window.MeasStatusChanged(1);
  for (int i = 0; i < 4; ++i) {
    const uint64_t passes = window.Thread().PassCount();
    Measure(window);
    const size_t want = size_t(std::min(i + 1, 2));
    EXPECT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      return size_t(std::distance(fs::directory_iterator(out), fs::directory_iterator())) >= want &&
             window.Thread().PassCount() > passes;
    })) << i
        << " files: " << std::distance(fs::directory_iterator(out), fs::directory_iterator())
        << " passes: " << window.Thread().PassCount() - passes;
  }
  // The message window centred on the chart counts what was saved.
  auto* message = window.Chart().findChild<TMessageFrm*>();
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->isVisible());
  EXPECT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(50));
    return message->MsgText->text() == "Saved 2 file(s)";
  })) << message->MsgText->text().toStdString();
  window.MeasStatusChanged(0);
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(out)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find("_0001.Raw8"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("_0002.Raw8"), std::string::npos) << names[1];
}

// With measurement delays nothing is saved and the note says why; a single scan is saved even when it
// arrives after measuring has stopped, a scan of a continuous measurement is not.
TEST_F(SpectrumWindowPanels, MeasurementDelaysAndTheScanModeDecideWhatIsSaved) {
  TfrmMDIChild& window = StartWithSpectrum();
  TSavePeriodicallyFrm& form = window.PeriodicSave();
  form.AddSaveOutputClick();
  ASSERT_EQ(form.Saver().Entries().size(), 1u);
  const fs::path out = m_Data / "periodic";
  fs::create_directories(out);
  TOutputToSave e = form.Saver().Entries().front();
  e.Location = out.string() + "/";
  e.Interval = 0;
  ASSERT_TRUE(form.Saver().UpdateEntry(e));
  const auto files = [&] { return size_t(std::distance(fs::directory_iterator(out), fs::directory_iterator())); };
  // A scan reaches the live series as it arrives; a pass has taken it once the series is processed with
  // nothing queued behind it (publishing happens under the same lock as the processing).
  const auto scanTaken = [&] {
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* live = window.Series().Items().front();
    return !live->Changed && live->Pending.empty();
  };
  // Files are written after the pass that published them, so a pass that takes a later wake comes after.
  const auto filesWritten = [&] {
    window.Thread().Wake(0);
    EXPECT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      return scanTaken();
    }));
    return files();
  };
  const auto oneMoreScan = [&] {
    Measure(window);
    ASSERT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      return scanTaken();
    }));
  };
  const auto sendOptions = [&](bool delays) {
    OptionsRecordType options = Host("Spectrum").Options();
    options.DelaysEnabled = delays;
    const auto image = OptionsRecordToImage(options);
    Host("Spectrum").SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data());
  };

  sendOptions(true);
  EXPECT_TRUE(window.Thread().MeasurementDelays());
  const std::string note = "NOTE: Live output option is disabled when using delayed measurements";
  window.MeasStatusChanged(1);
  EXPECT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    const auto shown = m_Messages->UserMessages();
    return std::find(shown.begin(), shown.end(), note) != shown.end();
  }));
  oneMoreScan();
  oneMoreScan();
  EXPECT_EQ(filesWritten(), 0u);
  {
    // The run stops and its last scans arrive before a pass can take them (the chart thread waits for
    // the GUI thread to take the stop); the next run, a single scan without delays, starts at once.
    TSeriesListLock lock(window.Series());
    window.MeasStatusChanged(0);
    Measure(window);
    Measure(window);
    sendOptions(false);
    EXPECT_FALSE(window.Thread().MeasurementDelays());
    m_Devices->SetScanMode(kScanModeSingle);
    EXPECT_EQ(window.Thread().ScanMode(), kScanModeSingle);
    window.MeasStatusChanged(1);
    window.MeasStatusChanged(0);
  }
  // Of the spectra held back while delays were on, the latest goes out at the next pass and is saved.
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    return scanTaken();
  }));
  EXPECT_EQ(filesWritten(), 1u);
  oneMoreScan();
  EXPECT_EQ(filesWritten(), 2u);
  m_Devices->SetScanMode(kScanModeContinuous);
  EXPECT_EQ(window.Thread().ScanMode(), kScanModeContinuous);
  oneMoreScan();
  EXPECT_EQ(filesWritten(), 2u);
}

// The picker's highlighted line is its choice: OK without a click acts on it.
TEST_F(SpectrumWindowPanels, PickerOkTakesTheHighlightedLine) {
  TfrmMDIChild& window = StartWithSpectra({"SIMB"});
  int32_t first = -1;
  {
    TSeriesListLock lock(window.Series());
    first = window.Series().Items().front()->Id;
  }
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* picker) {
    ASSERT_EQ(picker->HTMListBox1->count(), 2);
    EXPECT_EQ(picker->HTMListBox1->currentRow(), 0);
    picker->OKBtn->click();
  });
  emit window.Chart().MarkerClick(int(TClickAction::FindPeak), 600);
  int32_t parent = -2;
  {
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skPeak) parent = s->Parent ? s->Parent->Id : -1;
  }
  EXPECT_EQ(parent, first);
  // Moving the highlight with the keys moves the choice.
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* picker) {
    picker->HTMListBox1->setCurrentRow(1);
    picker->OKBtn->click();
  });
  // (A peak: the broad spectrum has no valley to find, and a marker that finds nothing is not added.)
  emit window.Chart().MarkerClick(int(TClickAction::FindPeak), 600);
  int32_t second = -2;
  {
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skPeak && s->Parent && s->Parent->Id != first) second = s->Parent->Id;
  }
  EXPECT_NE(second, first);
  EXPECT_GE(second, 0);
}

TEST_F(SpectrumWindowPanels, LiveOutputFormAndSessionKeys) {
  TfrmMDIChild& window = StartWithSpectrum();
  Button<QToolButton>(window, "LiveOutputToExcel")->click();
  TLiveOutputSelectFrm& form = window.LiveOutputForm();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(ProcessUntil([&] { return form.OutputGrid->rowCount() == 1; }));
  window.PeriodicSave().findChild<QPushButton*>("AddOutputBtn")->click();

  const fs::path file = SessionFile();
  window.SaveSession({file.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\Plug1\\Form1"});
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  EXPECT_EQ(xml.ReadInteger("plugins\\Plug1\\Form1\\OutputCount", -1), 1);
  EXPECT_EQ(xml.ReadInteger("plugins\\Plug1\\Form1\\SavePeriodicallyCount", -1), 1);
  // The window's own keys are still there.
  EXPECT_EQ(xml.ReadInteger("plugins\\Plug1\\Form1\\Series\\Count", -1), 1);
}

}  // namespace
}  // namespace lumetra8::test
