// The spectrum window in its host: started by the application manager with the window class
// registered, fed the simulated spectrometer's spectrum, saving into real folders of a temporary
// profile, with its dialogs answered by replaceable functions.

#include <gtest/gtest.h>

#include <QLineSeries>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/spectrum/SpectrumWindowTestSupport.h"
#include "SharedSource/MessageFrm.h"
#include "devices/SimDevice.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/window/LineInfoForm.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumWindow.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8::test {
namespace {

bool IsColour(QRgb p, QColor c) {
  return std::abs(qRed(p) - c.red()) < 70 && std::abs(qGreen(p) - c.green()) < 70 && std::abs(qBlue(p) - c.blue()) < 70;
}

TEST_F(SpectrumWindowTest, RegisteredUnderItsClassName) { EXPECT_TRUE(IsFormClassRegistered("TfrmMDIChild")); }

TEST_F(SpectrumWindowTest, ShowsTheSimulatedSpectrometerWhereItsValuesMap) {
  TfrmMDIChild& window = StartWithSpectrum();
  TSpectrumChart& chart = window.Chart();
  QLineSeries* series = chart.CurveSeries(chart.CurveIds().front());
  const QColor colour = series->pen().color();
  const QImage image = chart.grab().toImage();
  int hits = 0, checked = 0;
  const auto points = series->points();
  for (int k = 0; k < 40; ++k) {
    const QPointF v = points[qsizetype(k) * (points.size() - 1) / 39];
    const QPointF at = chart.mapFromScene(chart.chart()->mapToScene(chart.chart()->mapToPosition(v, series)));
    if (!chart.PlotArea().contains(at)) continue;
    ++checked;
    bool hit = false;
    for (int dy = -2; dy <= 2 && !hit; ++dy)
      for (int dx = -2; dx <= 2 && !hit; ++dx) {
        const QPoint p(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
        hit = image.rect().contains(p) && IsColour(image.pixel(p), colour);
      }
    hits += hit;
  }
  EXPECT_GE(checked, 30);
  EXPECT_EQ(hits, checked);
  double top = 0;
  for (const QPointF& p : points) top = std::max(top, p.y());
  EXPECT_GT(top, 1000) << "a spectrum, not a flat line";
  image.save("spectrum_window.png");
}

TEST_F(SpectrumWindowTest, AutomaticNamesCountAndFileSavedFollowsTheWrite) {
  Services().OptionsValue.AutoIncrementFilename = true;
  TfrmMDIChild& window = StartWithSpectrum();
  window.SaveBtn1Click();
  window.SaveBtn1Click();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_data)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << m_messages->UserMessages().size();
  EXPECT_NE(names[0].find("0001.Raw8"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("0002.Raw8"), std::string::npos) << names[1];
  EXPECT_TRUE(window.SavedMessage()->isVisible());
  window.SavedMessage()->hide();

  // A folder that is a file: nothing is written and "File Saved" stays away.
  const fs::path notAFolder = Settings() / "plain";
  std::ofstream(notAFolder) << "x";
  window.SetLastPath(QString::fromStdString(notAFolder.string()));
  const size_t before = m_messages->UserMessages().size();
  window.SaveBtn1Click();
  EXPECT_FALSE(window.SavedMessage()->isVisible());
  EXPECT_GT(m_messages->UserMessages().size(), before);
}

TEST_F(SpectrumWindowTest, ChosenNameFailureShowsNoFileSaved) {
  TfrmMDIChild& window = StartWithSpectrum();
  SpectrumWindowDialogs().SaveFileName = [&](QWidget*, const TSaveDialogRequest& r) -> std::optional<QString> {
    EXPECT_EQ(r.Filter, "Raw8 files (*.Raw8 *.raw8 *.RAW8)");
    return QString::fromStdString((Settings() / "missing" / "x.Raw8").string());
  };
  window.SaveBtn1Click();
  EXPECT_FALSE(window.SavedMessage()->isVisible());
  ASSERT_FALSE(m_messages->UserMessages().empty());

  SpectrumWindowDialogs().SaveFileName = [&](QWidget*, const TSaveDialogRequest&) -> std::optional<QString> {
    return QString::fromStdString((m_data / "chosen.Raw8").string());
  };
  window.SaveBtn1Click();
  EXPECT_TRUE(fs::exists(m_data / "chosen.Raw8"));
  EXPECT_TRUE(window.SavedMessage()->isVisible());
}

TEST_F(SpectrumWindowTest, RtfReportEmbedsThePictureAndEscapesTheComment) {
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path target = Settings() / "reports" / "r";
  fs::create_directories(target.parent_path());
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("a{b}\\c");
  };
  SpectrumWindowDialogs().SaveFileName = [&](QWidget*, const TSaveDialogRequest&) {
    return std::optional<QString>(QString::fromStdString(target.string()));
  };
  window.SaveGraphRTFClick();
  std::ifstream in(target.string() + ".RTF", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t bin = rtf.find("\\bin");
  ASSERT_NE(bin, std::string::npos);
  const size_t space = rtf.find(' ', bin);
  const size_t length = std::stoul(rtf.substr(bin + 4, space - bin - 4));
  EXPECT_EQ(rtf.substr(space + 1, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(rtf.substr(space + 1 + length, 4), "} \r\n");
  EXPECT_NE(rtf.find("\\par\\par a\\{b\\}\\\\c\r\n"), std::string::npos);
  EXPECT_EQ(rtf.substr(rtf.size() - 3), "}\r\n");
  EXPECT_TRUE(fs::is_empty(m_data)) << "nothing is written to the data folder";
}

TEST_F(SpectrumWindowTest, ModeWarningsAndAutoScale) {
  TfrmMDIChild& window = StartWithSpectrum();
  m_messages->UserMessages();
  const size_t before = m_messages->UserMessages().size();
  window.SelectMode(0, true);
  EXPECT_EQ(m_messages->UserMessages().size(), before) << "scope needs nothing";
  window.SelectMode(2, true);
  ASSERT_EQ(m_messages->UserMessages().size(), before + 1);
  EXPECT_NE(m_messages->UserMessages().back().find("This measure mode needs a Reference and Dark reference!"),
            std::string::npos);
  window.SelectMode(0, false);
  // The chart thread processes the spectrum again in scope mode.
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* s = window.Series().Items().front();
    return !s->Y.empty() && *std::max_element(s->Y.begin(), s->Y.end()) > 1000;
  }));

  window.AutoScaleYAxisBtnClick();
  EXPECT_GT(window.Thread().GetYMax(), 0);
  EXPECT_LE(window.Thread().GetYMin(), window.Thread().GetYMax());
}

TEST_F(SpectrumWindowTest, SessionKeepsAHiddenSeries) {
  TfrmMDIChild& window = StartWithSpectrum();
  {
    TSeriesListLock lock(window.Series());
    window.Series().Items().front()->SetActive(false);
  }
  const fs::path file = SessionFile();
  window.SaveSession({file.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\Plug1\\Form1"});
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  EXPECT_EQ(xml.ReadInteger("plugins\\Plug1\\Form1\\Series\\Count", -1), 1);
  EXPECT_FALSE(xml.ReadBool("plugins\\Plug1\\Form1\\Series\\Serie_0\\Visible", true));
  EXPECT_EQ(xml.ReadString("plugins\\Plug1\\Form1\\Series\\Serie_0\\Name", ""), "SIMA");
}

TEST_F(SpectrumWindowTest, AxisSettings) {
  TfrmMDIChild& window = StartWithSpectrum();
  const uint64_t seen = window.Thread().FrameCount();
  auto frames = [&] {
    ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(50));
      return window.Thread().FrameCount() > seen && window.Chart().XRange().Min == 12500;
    });
  };
  window.Thread().SetXMin(400);
  window.Thread().SetXMax(800);
  window.findChild<QCheckBox*>("WaveNumberCheck")->setChecked(true);
  frames();
  EXPECT_DOUBLE_EQ(window.Chart().XRange().Min, 12500);
  EXPECT_DOUBLE_EQ(window.Chart().XRange().Max, 25000);
  EXPECT_EQ(window.Chart().BottomTitle(), "Wavenumber [cm-1]");
  auto* settings = window.findChild<QWidget*>("SettingsButton");
  window.findChild<QTabBar*>("apSpectrumRibbon")->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_TRUE(settings->isVisible());

  window.SelectMode(2, false);
  auto* log = window.findChild<QCheckBox*>("LogarithmicCheck");
  log->setChecked(true);
  EXPECT_EQ(window.Thread().GetYMin(), 0);
  log->setChecked(false);
  EXPECT_DOUBLE_EQ(window.Thread().GetYMin(), -0.2);
  EXPECT_DOUBLE_EQ(window.Thread().GetYMax(), 5.0);
}

TEST_F(SpectrumWindowTest, DroppedFilesOnlyInTheirMode) {
  TfrmMDIChild& window = StartWithSpectrum();
  window.SelectMode(2, false);
  const fs::path file = m_data / "drop.Abs8";
  SpectrumWindowDialogs().SaveFileName = [&](QWidget*, const TSaveDialogRequest&) {
    return std::optional<QString>(QString::fromStdString(file.string()));
  };
  window.SaveBtn1Click();
  ASSERT_TRUE(fs::exists(file));
  auto loaded = [&] {
    TSeriesListLock lock(window.Series());
    return std::count_if(window.Series().Items().begin(), window.Series().Items().end(),
                         [](const TSeriesInfo* s) { return s->Kind == TSeriesKind::skFile; });
  };
  window.SelectMode(0, false);
  window.DropFiles({QString::fromStdString(file.string())});
  EXPECT_EQ(loaded(), 0);
  window.SelectMode(2, false);
  window.DropFiles({QString::fromStdString(file.string()), QString::fromStdString((m_data / "none.Abs8").string())});
  ASSERT_EQ(loaded(), 1);

  // The information window of the loaded curve offers "Remove", which takes it out.
  int32_t loadedId = -1;
  {
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skFile) loadedId = s->Id;
  }
  TLineInfoForm* form = nullptr;
  AnswerNextModal<TLineInfoForm>([](TLineInfoForm* info) {
    EXPECT_TRUE(info->RemoveLoaded->isVisible());
    EXPECT_EQ(info->SerialNumEdt->text(), "SIMA");
    info->RemoveLoaded->click();
  });
  ShowSeriesInfo(window.Series(), loadedId, form, &window);
  EXPECT_EQ(loaded(), 0);
  delete form;
}

TEST_F(SpectrumWindowTest, PrintPlacesDevicesInColumnsOfThree) {
  for (const char* serial : {"SIMB", "SIMC", "SIMD", "SIME"}) AddSim(serial);
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path pdf = Settings() / "print.pdf";
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("Run title");
  };
  SpectrumWindowDialogs().SetUpPrinter = [&](QWidget*, QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  SpectrumWindowDialogs().AskYesNo = [](QWidget*, const QString&) { return true; };
  window.PrintBtnClick();
  ASSERT_TRUE(fs::exists(pdf));
  QProcess p;
  p.start("pdftotext", {"-bbox", QString::fromStdString(pdf.string()), "-"});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString html = QString::fromUtf8(p.readAllStandardOutput());
  std::map<std::string, double> x;
  const QRegularExpression word(R"re(<word xMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  for (auto it = word.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    for (const char* serial : {"SIMA", "SIMB", "SIMC", "SIMD", "SIME"})
      if (m.captured(2).contains(QString("(") + serial + ")") && !x.count(serial)) x[serial] = m.captured(1).toDouble();
  }
  ASSERT_EQ(x.size(), 5u) << html.left(2000).toStdString();
  // Store order is the order the devices were added: SIMB..SIME first, then SIMA.
  std::vector<double> xs;
  {
    TDevices* devices = Host("Spectrum").Devices();
    for (int i = 0; i < devices->Count(); ++i) xs.push_back(x[devices->GetItem(i)->Serial()]);
  }
  EXPECT_DOUBLE_EQ(xs[0], xs[1]);
  EXPECT_DOUBLE_EQ(xs[0], xs[2]);
  EXPECT_DOUBLE_EQ(xs[3], xs[4]);
  EXPECT_GT(xs[3], xs[0]);
  EXPECT_TRUE(html.contains("Run"));
  // The legend page lists every series.
  EXPECT_GE(html.count("Live:"), 5);
}

TEST_F(SpectrumWindowTest, OutputButtonsWaitForTheFirstSpectrumAndDeviceListsAddNothingTwice) {
  m_sim = &AddSim("SIMA");
  MakeManager();
  ASSERT_GT(Start("Spectrum"), 0);
  auto* window = dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FormAt(0));
  ASSERT_NE(window, nullptr);
  auto enabled = [&] {
    std::vector<bool> on;
    for (const char* name : {"SaveBtn", "Save2Btn", "ExportBtn", "SaveAsBtn", "CopyBtn", "PrintBtn"})
      on.push_back(window->findChild<QWidget*>(name)->isEnabled());
    return on;
  };
  EXPECT_EQ(enabled(), std::vector<bool>(6, false));
  window->MeasurementArrived(IdOf(*m_sim), 0);
  EXPECT_EQ(enabled(), std::vector<bool>(6, false)) << "a spectrum only stored enables nothing";
  window->MeasurementArrived(IdOf(*m_sim), 2);
  EXPECT_EQ(enabled(), std::vector<bool>(6, true));

  const size_t results = Host("Spectrum").PublishedResults().size();
  window->UpdateDeviceList();
  EXPECT_EQ(window->Series().CountLiveSeries(), 1);
  EXPECT_EQ(Host("Spectrum").PublishedResults().size(), results) << "no second result for the same device";
}

// Periodic saving writes with the user's decimals, as the window has them at its start and after each
// change of the options.
TEST_F(SpectrumWindowTest, PeriodicSavingFollowsTheOptions) {
  TfrmMDIChild& window = StartWithSpectrum();
  TPeriodicSaver& saver = window.PeriodicSave().Saver();
  const fs::path out = Settings() / "periodic";
  fs::create_directories(out);
  const auto saveOnce = [&](int wavelengthDecimals, int valueDecimals) {
    Services().OptionsValue.WavelengthNrDecimals = wavelengthDecimals;
    Services().OptionsValue.MeasurementNrDecimals = valueDecimals;
    m_manager->SendOptions();
    fs::remove_all(out);
    fs::create_directories(out);
    const int32_t handle = saver.AddEntryForSeries(window.Series().Items().front()->Id);
    TOutputToSave e = *saver.Entry(handle);
    e.NumberOfScans = 1;
    e.Interval = 0;
    e.Ascii = true;
    e.Location = out.string() + "/";
    EXPECT_TRUE(saver.UpdateEntry(e));
    saver.SetMeasuring(1);
    {
      TSeriesListLock lock(window.Series());
      saver.SaveSeriesIfDue("SIMA");
    }
    saver.AfterPass();
    saver.SetMeasuring(0);
    saver.RemoveEntry(handle);
    const std::vector<std::string> names = Names(out);
    EXPECT_EQ(names.size(), 1u);
    std::ifstream in(out / names.at(0));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
  };
  // A data line: the wavelength with its decimals, then the sample with its own.
  const auto hasLine = [](const std::string& text, int wavelengthDecimals, int valueDecimals) {
    const std::string value = valueDecimals == 0 ? "-?\\d+" : "-?\\d+[.,]\\d{" + std::to_string(valueDecimals) + "}";
    const QRegularExpression line(QString::fromStdString("(^|\\n) *\\d+[.,]\\d{" + std::to_string(wavelengthDecimals) +
                                                         "}[; \\t]+" + value + "[; \\t\\r\\n]"));
    return line.match(QString::fromStdString(text)).hasMatch();
  };
  const std::string sixAndNone = saveOnce(6, 0);
  EXPECT_TRUE(hasLine(sixAndNone, 6, 0)) << sixAndNone.substr(0, 400);
  const std::string oneAndFour = saveOnce(1, 4);
  EXPECT_TRUE(hasLine(oneAndFour, 1, 4)) << oneAndFour.substr(0, 400);
}

// Export settings given while no session file exists stay in force: the dialog shows them again, and
// the window's session keeps them for the next run.
TEST_F(SpectrumWindowTest, ExportSettingsStayInForceWithoutASessionFile) {
  m_sim = &AddSim("SIMA");
  MakeManager().SetDefaultPath(QString::fromStdString(Settings().string()));
  ASSERT_GT(Start("Spectrum"), 0);
  auto* window = dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FormAt(0));
  ASSERT_NE(window, nullptr);
  const fs::path defaults = Settings() / "New Experiment.ses.xml";
  fs::remove(defaults);
  SharedExportSettings() = TExportSettings{};
  AnswerNextModal<TExportSettingsFrm>([](TExportSettingsFrm* dialog) {
    dialog->findChild<QCheckBox*>("AsciiEquidistantCheck")->setChecked(true);
    dialog->findChild<QDoubleSpinBox*>("IntervalEdit")->setValue(7.5);
    dialog->findChild<QPushButton*>("OKButton")->click();
  });
  window->SettingsButtonClick();
  double shown = 0;
  AnswerNextModal<TExportSettingsFrm>([&](TExportSettingsFrm* dialog) {
    shown = dialog->findChild<QDoubleSpinBox*>("IntervalEdit")->value();
    dialog->findChild<QPushButton*>("CancelButton")->click();
  });
  window->SettingsButtonClick();
  EXPECT_DOUBLE_EQ(shown, 7.5);
  EXPECT_TRUE(SharedExportSettings().AsciiEquidistant);
  EXPECT_FLOAT_EQ(SharedExportSettings().Interval, 7.5f);

  // The window's session holds them: a new run reads them back (from the working state the program
  // writes at close, which names its version).
  test::WriteBytes(defaults,
                   "<OSP_DEFAULT_APPLICATION_SETTINGS><Version>8.1</Version></OSP_DEFAULT_APPLICATION_SETTINGS>");
  const TSessionLocation location{.File = defaults.string(),
                                  .Root = "OSP_DEFAULT_APPLICATION_SETTINGS",
                                  .Path = "plugin_default\\Spectrum_default\\"};
  window->SaveSession(location);
  SharedExportSettings() = TExportSettings{};
  window->LoadSession(location);
  EXPECT_FLOAT_EQ(SharedExportSettings().Interval, 7.5f);
  SharedExportSettings() = TExportSettings{};
}

class SpectrumWindowAscii : public SpectrumWindowTest {
 protected:
  std::vector<std::string> ExportWith(const std::vector<const char*>& extra) {
    TfrmMDIChild& window = StartWithSpectra(extra);
    const fs::path folder = Settings() / "ascii";
    fs::create_directories(folder);
    SpectrumWindowDialogs().SaveFileName = [&](QWidget*, const TSaveDialogRequest& r) {
      EXPECT_FALSE(r.OverwritePrompt);
      return std::optional<QString>(QString::fromStdString((folder / "out.txt").string()));
    };
    window.SaveAsASCIIClick();
    return Names(folder);
  }
};

TEST_F(SpectrumWindowAscii, OneSeriesTakesTheChosenName) {
  EXPECT_EQ(ExportWith({}), (std::vector<std::string>{"out.txt"}));
}

TEST_F(SpectrumWindowAscii, TwoSeriesGetTheirSerials) {
  EXPECT_EQ(ExportWith({"SIMB"}), (std::vector<std::string>{"out_SIMA.txt", "out_SIMB.txt"}));
}

}  // namespace
}  // namespace lumetra8::test
