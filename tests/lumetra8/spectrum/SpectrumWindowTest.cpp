// The spectrum window in its host: started by the application manager with the window class
// registered, fed the simulated spectrometer's spectrum, saving into real folders of a temporary
// profile, with its dialogs answered by replaceable functions.

#include <gtest/gtest.h>

#include <QLineSeries>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QValueAxis>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "lumetra8/SharedSource/AxisProbe.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/OverflowMenuTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "lumetra8/spectrum/SpectrumWindowTestSupport.h"
#include "SharedSource/DebugLog.h"
#include "spectrum/OpenDialog.h"
#include "spectrum/PeriodicSaveFrm.h"
#include "spectrum/SeriesAdmFrm.h"
#include "spectrum/SeriesPicker.h"
#include "spectrum/window/SpectrumViewMath.h"
#include "SharedSource/MessageFrm.h"
#include "devices/SimDevice.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"
#include "host/Devices.h"
#include "host/ResultStorage.h"
#include "host/SpectrumView.h"
#include "spectrum/window/LineInfoForm.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumWindow.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace fs = std::filesystem;

namespace lumetra8::test {
namespace {

// Each channel may differ by up to 69 from the pen's, because an antialiased line blends with what
// lies behind it. Against a pen red of 255, a pixel red of 186 still matches and 185 does not.
bool IsColour(QRgb p, QColor c) {
  return std::abs(qRed(p) - c.red()) < 70 && std::abs(qGreen(p) - c.green()) < 70 && std::abs(qBlue(p) - c.blue()) < 70;
}

TEST_F(SpectrumWindowTest, RegisteredUnderItsClassName) { EXPECT_TRUE(IsFormClassRegistered("TfrmMDIChild")); }

// Checks the drawing against the chart's own mapping: points of the curve are mapped to pixels,
// and the grabbed picture must show the pen's colour there. A curve drawn with another scale or
// offset than the axes would miss those pixels.
TEST_F(SpectrumWindowTest, ShowsTheSimulatedSpectrometerWhereItsValuesMap) {
  TfrmMDIChild& window = StartWithSpectrum();
  TSpectrumChart& chart = window.Chart();
  QLineSeries* series = chart.CurveSeries(chart.CurveIds().front());
  const QColor colour = series->pen().color();
  const QImage image = chart.grab().toImage();
  int hits = 0, checked = 0;
  const auto points = series->points();
  for (int k = 0; k < 40; ++k) {
    // Forty indices spread evenly from the first point to the last. The multiplication comes
    // before the division so that the steps stay even: with 2048 points, k = 1 gives 2047 / 39 =
    // 52 and k = 39 gives exactly 2047.
    const QPointF v = points[qsizetype(k) * (points.size() - 1) / 39];
    // Three coordinate systems are crossed here: the value becomes a position in the chart item,
    // then in the scene, then in the view widget that was grabbed. Leaving one out would shift the
    // pixel looked at.
    const QPointF at = chart.mapFromScene(chart.chart()->mapToScene(chart.chart()->mapToPosition(v, series)));
    // A point outside the plot area is clipped by the chart and has no pixel to find, so it is not
    // counted. The later demand for at least 30 checked points keeps the test from passing on an
    // almost empty selection.
    if (!chart.PlotArea().contains(at)) continue;
    ++checked;
    bool hit = false;
    // A square of 5 by 5 pixels around the rounded position is searched, which absorbs rounding
    // and the width of the pen. Both loops stop at the first match.
    for (int dy = -2; dy <= 2 && !hit; ++dy)
      for (int dx = -2; dx <= 2 && !hit; ++dx) {
        const QPoint p(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
        // The bounds test stands first because a point at the picture's edge can have neighbours
        // outside it, and QImage::pixel has no valid answer for those.
        hit = image.rect().contains(p) && IsColour(image.pixel(p), colour);
      }
    hits += hit;
  }
  EXPECT_GE(checked, 30);
  EXPECT_EQ(hits, checked);
  double top = 0;
  // The pixel comparison alone would also succeed for a curve lying at zero, so the highest value
  // is checked separately.
  for (const QPointF& p : points) top = std::max(top, p.y());
  EXPECT_GT(top, 1000) << "a spectrum, not a flat line";
  image.save("spectrum_window.png");
}

// Two saves in a row must produce two numbered files without a name being asked for; a third one
// into an unusable folder must report a message instead of success. The option is set before the
// window starts.
TEST_F(SpectrumWindowTest, AutomaticNamesCountAndFileSavedFollowsTheWrite) {
  Services().OptionsValue.AutoIncrementFilename = true;
  TfrmMDIChild& window = StartWithSpectrum();
  window.SaveBtn1Click();
  window.SaveBtn1Click();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_Data)) names.push_back(e.path().filename().string());
  // A directory iterator returns entries in no defined order, so the names are sorted before the
  // first is compared with 0001 and the second with 0002.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << m_Messages->UserMessages().size();
  EXPECT_NE(names[0].find("0001.Raw8"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("0002.Raw8"), std::string::npos) << names[1];
  EXPECT_TRUE(window.SavedMessage()->isVisible());
  // Hidden by hand so that the check after the failing save sees what that save did, not the
  // message left over from the two good ones.
  window.SavedMessage()->hide();

  // A folder that is a file: nothing is written and "File Saved" stays away.
  const fs::path notAFolder = Settings() / "plain";
  // The temporary stream is closed at the end of this statement, so a plain file of that name
  // exists before it is handed over as the folder. No file can be created below it, which makes
  // the save fail whatever name is built.
  std::ofstream(notAFolder) << "x";
  window.SetLastPath(QString::fromStdString(notAFolder.string()));
  // The number of messages is taken just before the failing save. Comparing with it afterwards
  // keeps messages from earlier steps from counting as the error report.
  const size_t before = m_Messages->UserMessages().size();
  window.SaveBtn1Click();
  EXPECT_FALSE(window.SavedMessage()->isVisible());
  EXPECT_GT(m_Messages->UserMessages().size(), before);
}

// The same save is run twice with different answers from the file dialog. The first answer lies in
// a folder this test does not create, so the write fails; the second lies in the data folder and
// succeeds, which shows that the failure left the window able to save.
TEST_F(SpectrumWindowTest, ChosenNameFailureShowsNoFileSaved) {
  TfrmMDIChild& window = StartWithSpectrum();
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    // The pattern lists three spellings of the extension, which matters where file names are
    // matched with regard to case.
    EXPECT_EQ(r.Filter, "Raw8 files (*.Raw8 *.raw8 *.RAW8)");
    return QStringList{QString::fromStdString((Settings() / "missing" / "x.Raw8").string())};
  };
  window.SaveBtn1Click();
  EXPECT_FALSE(window.SavedMessage()->isVisible());
  ASSERT_FALSE(m_Messages->UserMessages().empty());

  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Data / "chosen.Raw8").string())};
  };
  window.SaveBtn1Click();
  EXPECT_TRUE(fs::exists(m_Data / "chosen.Raw8"));
  EXPECT_TRUE(window.SavedMessage()->isVisible());
}

// Reads the finished report as bytes and follows its structure: the length given after \bin must
// lead exactly from the start of the picture to the closing brace of its group.
TEST_F(SpectrumWindowTest, RtfReportEmbedsThePictureAndEscapesTheComment) {
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path target = Settings() / "reports" / "r";
  fs::create_directories(target.parent_path());
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    // The typed comment contains the three characters that have a meaning in RTF: both braces and
    // the backslash. Unescaped, they would open or close groups and break the document.
    return std::optional<QString>("a{b}\\c");
  };
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(target.string())};
  };
  window.SaveGraphRTFClick();
  // The dialog's answer has no extension, so the window has to append it. The file is opened in
  // binary mode because the picture's bytes and the \r\n line ends must arrive unchanged.
  std::ifstream in(target.string() + ".RTF", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t bin = rtf.find("\\bin");
  ASSERT_NE(bin, std::string::npos);
  const size_t space = rtf.find(' ', bin);
  // The digits start four characters after the backslash of \bin and end before the space. With
  // "\bin1234 " the space is at bin + 8, so four characters are cut out and the length is 1234.
  const size_t length = std::stoul(rtf.substr(bin + 4, space - bin - 4));
  // One space separates the number from the data, so the picture starts at space + 1. The eight
  // bytes compared are the PNG signature.
  EXPECT_EQ(rtf.substr(space + 1, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // This is what proves the length. Were the number one too small or too large, the four
  // characters found here would be shifted and the comparison would fail.
  EXPECT_EQ(rtf.substr(space + 1 + length, 4), "} \r\n");
  // Each special character is expected with a backslash before it, so a{b}\c becomes a\{b\}\\c,
  // after two paragraph marks and before the line end.
  EXPECT_NE(rtf.find("\\par\\par a\\{b\\}\\\\c\r\n"), std::string::npos);
  EXPECT_EQ(rtf.substr(rtf.size() - 3), "}\r\n");
  EXPECT_TRUE(fs::is_empty(m_Data)) << "nothing is written to the data folder";
}

// A report name typed without its extension, with the report of that name there already: the question
// names the file that would be written, and No leaves it byte for byte.
TEST_F(SpectrumWindowTest, AReportOverAnExistingOneIsAskedAboutByItsOwnName) {
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path target = Settings() / "reports" / "r";
  fs::create_directories(target.parent_path());
  // The extension is appended to the whole name, as the window does, and not exchanged. The file
  // gets known content so that any write to it can be detected.
  const fs::path there = target.string() + ".RTF";
  { std::ofstream(there, std::ios::binary) << "kept\r\n"; }
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("run");
  };
  int dialogs = 0;
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    // The first call gives the name that exists already; the second returns an empty list, which
    // stands for Cancel. Giving the same name again would raise the same question again.
    return ++dialogs == 1 ? QStringList{QString::fromStdString(target.string())} : QStringList{};
  };
  TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
  window.SaveGraphRTFClick();
  // The whole list is compared, so the test also fails when a second question appears or when none
  // is asked.
  EXPECT_EQ(questions.Texts, std::vector<std::string>{"r.RTF already exists.\nDo you want to replace it?"});
  EXPECT_EQ(dialogs, 2) << "No asks for the name again";
  std::ifstream in(there, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\r\n");
}

// The exports that write a file per series under names made from the chosen one, with the file a series
// would be written to there already: one question names it, and No leaves it byte for byte and writes
// nothing.
TEST_F(SpectrumWindowTest, ExportsNamedAfterTheChosenFileAskBeforeReplacing) {
  TfrmMDIChild& window = StartWithSpectrum();
  std::string serial;
  {
    // The chart thread works on the same list of series, so the list is read under its lock. The
    // serial is copied out, and the lock is released before the exports run.
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skLive) serial = s->SerialText;
  }
  ASSERT_FALSE(serial.empty());
  // One row per export: the command as a pointer to a member function, the name the dialog
  // returns, and the name of the file the command would really write.
  struct TCase {
    void (TfrmMDIChild::*Command)();
    const char* Chosen;
    std::string Written;
  };
  // With a single series the ASCII export keeps the chosen name, while the other two insert the
  // serial and write the extension in capitals. For a serial of SIMA, out.spc becomes
  // out_SIMA.SPC, so a check of the chosen name alone would overlook the file already there.
  for (const TCase& c : {TCase{&TfrmMDIChild::SaveAsASCIIClick, "out.txt", "out.txt"},
                         TCase{&TfrmMDIChild::SaveAsSPCClick, "out.spc", "out_" + serial + ".SPC"},
                         TCase{&TfrmMDIChild::SaveAsDXClick, "out.dx", "out_" + serial + ".DX"}}) {
    SCOPED_TRACE(c.Written);
    const fs::path folder = Settings() / "exports";
    // Each round starts from an empty folder. Otherwise the files of the previous round would
    // spoil the count at its end.
    fs::remove_all(folder);
    fs::create_directories(folder);
    { std::ofstream(folder / c.Written, std::ios::binary) << "kept\r\n"; }
    SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      return QStringList{QString::fromStdString((folder / c.Chosen).string())};
    };
    // Created anew in each round, so its list of texts holds the questions of this export alone.
    TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
    (window.*c.Command)();
    EXPECT_EQ(questions.Texts, std::vector<std::string>{c.Written + " already exists.\nDo you want to replace it?"});
    std::ifstream in(folder / c.Written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\r\n");
    // One entry means that just the prepared file is there: nothing was written beside it under
    // the chosen name or another one.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing written";
  }
}

// A comment beyond ASCII, saved with the spectrum in the file's Windows-1252, reads as it was typed in the
// information window of the loaded curve.
TEST_F(SpectrumWindowTest, TheLineInfoShowsALoadedCommentAsItWasTyped) {
  // The comment dialog must not be suppressed here, since it is the replaced dialog that supplies
  // the text under test.
  Services().OptionsValue.SuppressSaveComments = false;
  TfrmMDIChild& window = StartWithSpectrum();
  // The mode is changed before saving so that it fits the .Abs8 file. The dropped file is taken up
  // afterwards because the window is still in that mode.
  window.SelectMode(2, false);
  const fs::path file = m_Data / "probe.Abs8";
  SpectrumWindowDialogs().EditComment = [](QWidget*, const QString&, const QString&, std::span<char, 130> comment) {
    // The literal is split after \xb0 on purpose. A hexadecimal escape takes every hex digit that
    // follows, so the C of the unit written directly behind it would become part of the escape.
    // The same reason does not apply to the other escapes, which are followed by t or by the end.
    CopyToFixedText(
        "Probe 25\xc2\xb0"
        "C \xc3\x84t\xc3\xb6",
        comment);
    return true;
  };
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(file.string())};
  };
  window.SaveBtn1Click();
  ASSERT_TRUE(fs::exists(file));
  window.DropFiles({QString::fromStdString(file.string())});
  int32_t loadedId = -1;
  {
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skFile) loadedId = s->Id;
  }
  ASSERT_GE(loadedId, 0);
  QString shown;
  // The answer is prepared before the window is opened, because the modal call does not return
  // until the window closes. The text is copied while the form is open, and reject then ends the
  // call.
  AnswerNextModal<TLineInfoForm>([&](TLineInfoForm* info) {
    shown = info->CommentMemo->toPlainText();
    info->reject();
  });
  TLineInfoForm* form = nullptr;
  // The form's pointer starts as null and is deleted after the call; deleting a null pointer does
  // nothing, so the line below holds in either case.
  ShowSeriesInfo(window.Series(), loadedId, form, &window);
  delete form;
  EXPECT_EQ(shown, QStringLiteral(u"Probe 25°C Ätö"));
}

// Three parts build on each other: which modes warn, the scaling done once by the button, and the
// continuous scaling done by the chart thread. Both ways of scaling must arrive at the same
// limits.
TEST_F(SpectrumWindowTest, ModeWarningsAndAutoScale) {
  TfrmMDIChild& window = StartWithSpectrum();
  m_Messages->UserMessages();
  const size_t before = m_Messages->UserMessages().size();
  window.SelectMode(0, true);
  EXPECT_EQ(m_Messages->UserMessages().size(), before) << "scope needs nothing";
  window.SelectMode(2, true);
  // Exactly one message more: a mode lacking both a reference and a dark reports them together and
  // not one by one.
  ASSERT_EQ(m_Messages->UserMessages().size(), before + 1);
  EXPECT_NE(m_Messages->UserMessages().back().find("This measure mode needs a Reference and Dark reference!"),
            std::string::npos);
  window.SelectMode(0, false);
  // The chart thread processes the spectrum again in scope mode.
  ASSERT_TRUE(ProcessUntil([&] {
    // Time in these tests moves when the test moves it. Each poll advances the clock by 20 ms, so
    // work of the chart thread that waits for time to pass can become due.
    Clock().Advance(std::chrono::milliseconds(20));
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* s = window.Series().Items().front();
    // Absorbance values are small, so a maximum above 1000 shows that the values were computed
    // again for scope mode. Y can still be empty at this moment, and max_element of an empty range
    // must not be dereferenced.
    return !s->Y.empty() && *std::max_element(s->Y.begin(), s->Y.end()) > 1000;
  }));

  // The shown values within the visible range, and the 20 % headroom on both sides of them.
  const TRange visible = window.VisibleXRange();
  ASSERT_LT(visible.Min, visible.Max);
  double top = -1e300, bottom = 1e300;
  {
    // The lowest and highest shown values are worked out here independently of the window, from
    // the points inside the visible range. The lock keeps X and Y from being changed by the chart
    // thread in the middle of the loop.
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* s = window.Series().Items().front();
    // The loop ends at the shorter of the two arrays, and the range test allows 1e-7 on both sides
    // so that a point lying on the edge is not lost to rounding.
    for (size_t i = 0; i < s->X.size() && i < s->Y.size(); ++i)
      if (s->X[i] >= visible.Min - 1e-7 && s->X[i] <= visible.Max + 1e-7) {
        top = std::max(top, s->Y[i]);
        bottom = std::min(bottom, s->Y[i]);
      }
  }
  ASSERT_GT(top, 1000);
  // The upper limit lies a fifth above the highest value: 50000 gives 60000.
  const double wantMax = top * 1.2;
  // The factor depends on the sign, since the limit must move away from the curve. A lowest value
  // of 100 gives 80 and one of -100 gives -120; multiplying -100 by 0.8 would give -80 and cut the
  // curve off. Zero stays zero.
  const double wantMin = bottom > 0 ? bottom * 0.8 : bottom * 1.2;
  window.AutoScaleYAxisBtnClick();
  EXPECT_DOUBLE_EQ(window.Thread().GetYMax(), wantMax);
  EXPECT_DOUBLE_EQ(window.Thread().GetYMin(), wantMin);

  // The chart thread's continuous scaling follows the same rule.
  window.Thread().SetYMin(-1e6);
  // Both limits are first set far from the expected ones. Without that, the wait below would be
  // satisfied at once by what the button had set.
  window.Thread().SetYMax(1e7);
  window.findChild<QCheckBox*>("AutoScaleYAxisCheckBox")->setChecked(true);
  EXPECT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(50));
    return window.Thread().GetYMax() == wantMax;
  })) << window.Thread().GetYMax()
      << " " << wantMax;
  EXPECT_DOUBLE_EQ(window.Thread().GetYMin(), wantMin);
}

TEST_F(SpectrumWindowTest, SessionKeepsAHiddenSeries) {
  TfrmMDIChild& window = StartWithSpectrum();
  {
    TSeriesListLock lock(window.Series());
    // Hiding is done on the series itself under the list's lock. The session must still write the
    // series, with its visibility turned off, instead of leaving it out.
    window.Series().Items().front()->SetActive(false);
  }
  const fs::path file = SessionFile();
  window.SaveSession({file.string(), "OSP_DEFAULT_APPLICATION_SETTINGS", "plugins\\Plug1\\Form1"});
  TXMLLib xml;
  xml.Open(file);
  xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
  EXPECT_EQ(xml.ReadInteger("plugins\\Plug1\\Form1\\Series\\Count", -1), 1);
  // The default given to each read is the opposite of what is expected, here true, and -1 for the
  // count. A key missing from the file therefore fails the test instead of passing as the right
  // value.
  EXPECT_FALSE(xml.ReadBool("plugins\\Plug1\\Form1\\Series\\Serie_0\\Visible", true));
  EXPECT_EQ(xml.ReadString("plugins\\Plug1\\Form1\\Series\\Serie_0\\Name", ""), "SIMA");
}

TEST_F(SpectrumWindowTest, AxisSettings) {
  TfrmMDIChild& window = StartWithSpectrum();
  const uint64_t seen = window.Thread().FrameCount();
  // Waits for a frame newer than the one counted at the start and for the converted limit to be on
  // the chart. The result of the wait is not used; the expectations after the call report a limit
  // that did not arrive.
  auto frames = [&] {
    ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(50));
      return window.Thread().FrameCount() > seen && window.Chart().XRange().Min == 12500;
    });
  };
  // The thread's limits are given in nanometres even when the axis shows wave numbers. The
  // conversion 1e7 / nm reverses their order: 800 nm becomes the lower limit 12500 and 400 nm the
  // upper limit 25000.
  window.Thread().SetXMin(400);
  window.Thread().SetXMax(800);
  window.findChild<QCheckBox*>("WaveNumberCheck")->setChecked(true);
  frames();
  EXPECT_DOUBLE_EQ(window.Chart().XRange().Min, 12500);
  EXPECT_DOUBLE_EQ(window.Chart().XRange().Max, 25000);
  EXPECT_EQ(window.Chart().BottomTitle(), "Wavenumber [cm-1]");
  auto* settings = window.findChild<QWidget*>("SettingsButton");
  window.findChild<QTabBar*>("apSpectrumRibbon")->setCurrentIndex(1);
  // The page change is carried through before visibility is asked for, as a widget on a page not
  // yet shown does not count as visible.
  QApplication::processEvents();
  EXPECT_TRUE(settings->isVisible());

  window.SelectMode(2, false);
  auto* log = window.findChild<QCheckBox*>("LogarithmicCheck");
  log->setChecked(true);
  // Read straight after the click, without waiting for the chart thread, so the check box itself
  // has to set the limit. A logarithmic axis has no place for the mode's usual lower limit of
  // -0.2.
  EXPECT_EQ(window.Thread().GetYMin(), 0);
  log->setChecked(false);
  EXPECT_DOUBLE_EQ(window.Thread().GetYMin(), -0.2);
  EXPECT_DOUBLE_EQ(window.Thread().GetYMax(), 5.0);
}

TEST_F(SpectrumWindowTest, DroppedFilesOnlyInTheirMode) {
  TfrmMDIChild& window = StartWithSpectrum();
  window.SelectMode(2, false);
  const fs::path file = m_Data / "drop.Abs8";
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(file.string())};
  };
  window.SaveBtn1Click();
  ASSERT_TRUE(fs::exists(file));
  // Counts the series that came from files. It takes the list's lock itself on each call, so the
  // tests below can use it between steps.
  auto loaded = [&] {
    TSeriesListLock lock(window.Series());
    return std::count_if(window.Series().Items().begin(), window.Series().Items().end(),
                         [](const TSeriesInfo* s) { return s->Kind == TSeriesKind::skFile; });
  };
  window.SelectMode(0, false);
  window.DropFiles({QString::fromStdString(file.string())});
  // In scope mode the absorbance file is refused although it exists and can be read, which leaves
  // the mode as the reason.
  EXPECT_EQ(loaded(), 0);
  window.SelectMode(2, false);
  // The second path names a file that does not exist. It must not keep the first one from being
  // loaded, so exactly one series is expected.
  window.DropFiles({QString::fromStdString(file.string()), QString::fromStdString((m_Data / "none.Abs8").string())});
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
    // Clicked while the form is open, because the button belongs to the modal window. The count
    // after the call shows that the series has left the list and not merely the chart.
    info->RemoveLoaded->click();
  });
  ShowSeriesInfo(window.Series(), loadedId, form, &window);
  EXPECT_EQ(loaded(), 0);
  delete form;
}

TEST_F(SpectrumWindowTest, PrintPlacesDevicesInColumnsOfThree) {
  // Four more devices are added before the window starts with its own, which makes five: enough to
  // fill one column of three and begin a second.
  for (const char* serial : {"SIMB", "SIMC", "SIMD", "SIME"}) AddSim(serial);
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path pdf = Settings() / "print.pdf";
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("Run title");
  };
  // The printer setup is replaced by one that sends the pages into a PDF file, so the printed
  // result can be read back without a printer or a dialog.
  SpectrumWindowDialogs().SetUpPrinter = [&](QWidget*, QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  SpectrumWindowDialogs().AskYesNo = [](QWidget*, const QString&) { return true; };
  window.PrintBtnClick();
  ASSERT_TRUE(fs::exists(pdf));
  QProcess p;
  // The positions come from the external program pdftotext, which lists each word with its box;
  // the last argument sends the list to standard output. If the program is not installed,
  // waitForFinished returns false and the test stops there.
  p.start("pdftotext", {"-bbox", QString::fromStdString(pdf.string()), "-"});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString html = QString::fromUtf8(p.readAllStandardOutput());
  std::map<std::string, double> x;
  // The raw string needs a delimiter of its own because the pattern contains a parenthesis
  // followed by a quote, which would end a plain raw string. The first group is the left edge of a
  // word, the second its text.
  const QRegularExpression word(R"re(<word xMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  for (auto it = word.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    // A device is recognised by its serial in parentheses. Only the first place found is kept, so
    // a later mention of the same serial cannot overwrite the position of the device's block.
    for (const char* serial : {"SIMA", "SIMB", "SIMC", "SIMD", "SIME"})
      if (m.captured(2).contains(QString("(") + serial + ")") && !x.count(serial)) x[serial] = m.captured(1).toDouble();
  }
  ASSERT_EQ(x.size(), 5u) << html.left(2000).toStdString();
  // Store order is the order the devices were added: SIMB..SIME first, then SIMA.
  std::vector<double> xs;
  {
    TDevices* devices = Host("Spectrum").Devices();
    // The positions are brought into the order of the store, because the map is sorted by serial.
    // The assertion above guarantees that each serial is present; a missing one would be inserted
    // here with the position 0.
    for (int i = 0; i < devices->Count(); ++i) xs.push_back(x[devices->GetItem(i)->Serial()]);
  }
  // Equal left edges mean one column: the first three devices share one, the fourth and fifth
  // share the next, and that one lies further to the right.
  EXPECT_DOUBLE_EQ(xs[0], xs[1]);
  EXPECT_DOUBLE_EQ(xs[0], xs[2]);
  EXPECT_DOUBLE_EQ(xs[3], xs[4]);
  EXPECT_GT(xs[3], xs[0]);
  // Just the first word of the title is looked for, since the output lists words one by one and
  // "Run title" would not appear as one piece.
  EXPECT_TRUE(html.contains("Run"));
  // The legend page lists every series.
  EXPECT_GE(html.count("Live:"), 5);
}

TEST_F(SpectrumWindowTest, OutputButtonsWaitForTheFirstSpectrumAndDeviceListsAddNothingTwice) {
  // The window is started here step by step and not by the fixture's helper, because the buttons
  // must be seen before any spectrum has arrived.
  m_Sim = &AddSim("SIMA");
  MakeManager();
  ASSERT_GT(Start("Spectrum"), 0);
  auto* window = dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FormAt(0));
  ASSERT_NE(window, nullptr);
  // Collects the state of six buttons in a fixed order, so one comparison covers them all and a
  // failure shows which one differs.
  auto enabled = [&] {
    std::vector<bool> on;
    for (const char* name : {"SaveBtn", "Save2Btn", "ExportBtn", "SaveAsBtn", "CopyBtn", "PrintBtn"})
      on.push_back(window->findChild<QWidget*>(name)->isEnabled());
    return on;
  };
  EXPECT_EQ(enabled(), std::vector<bool>(6, false));
  // The two calls differ in their second argument alone. With 0 the buttons stay off, with 2 they
  // come on, so the arrival of a measurement is not enough by itself.
  window->MeasurementArrived(IdOf(*m_Sim), 0);
  EXPECT_EQ(enabled(), std::vector<bool>(6, false)) << "a spectrum only stored enables nothing";
  window->MeasurementArrived(IdOf(*m_Sim), 2);
  EXPECT_EQ(enabled(), std::vector<bool>(6, true));

  // The program's result store holds the live spectrum's result once.
  ASSERT_EQ(m_Manager->Results().Count(), 1);
  // The list is read again with the same device in it. A window that simply added what it finds
  // would now have two live series and two results.
  window->UpdateDeviceList();
  EXPECT_EQ(window->Series().CountLiveSeries(), 1);
  EXPECT_EQ(m_Manager->Results().Count(), 1) << "no second result for the same device";
}

// The cursor reads and takes positions in the unit of the bottom axis: nanometres, or wave numbers.
TEST_F(SpectrumWindowTest, CursorWorksInBothAxisUnits) {
  TfrmMDIChild& window = StartWithSpectrum();
  std::vector<double> xs, ys;
  int32_t id = -1;
  size_t first = 0;
  {
    // The arrays and the id are copied under the lock, and the expectations below are computed
    // from the copies. The lock is therefore not held while menus and buttons are operated.
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* s = window.Series().Items().front();
    id = s->Id;
    xs = s->X;
    ys = s->Y;
    first = size_t(s->First);
  }
  auto* menu = window.findChild<QMenu*>("AssignCursorMenu");
  auto* field = window.findChild<QDoubleSpinBox*>("CursorXSpinEdit");
  auto* ok = window.findChild<QToolButton*>("CursorToolOkBtn");
  ASSERT_TRUE(menu && field && ok);
  // The second round runs in wave numbers on the same window, so the switch happens with a cursor
  // already placed.
  for (const bool wavenumbers : {false, true}) {
    SCOPED_TRACE(wavenumbers ? "wave numbers" : "wavelengths");
    window.findChild<QCheckBox*>("WaveNumberCheck")->setChecked(wavenumbers);
    // Converts a wavelength into the unit of the axis: 500 nm stays 500, or becomes 1e7 / 500 =
    // 20000 cm-1.
    const auto axisX = [&](double nm) { return wavenumbers ? 1e7 / nm : nm; };
    // The axis shows the unit before the cursor is placed on it.
    ASSERT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(50));
      return window.Chart().BottomTitle() == (wavenumbers ? "Wavenumber [cm-1]" : "Wavelength [nm]");
    }));
    // Emitted by hand so that the menu prepares its entries without being opened on the screen.
    // The entry is then found by the series id it carries, which does not depend on its text.
    emit menu->aboutToShow();
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
      if (a->data().toInt() == id) item = a;
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(window.Chart().CursorX());
    EXPECT_NEAR(*window.Chart().CursorX(), axisX(xs[first]), 1e-6);
    // The tolerance is much wider than for the cursor itself because the field rounds to its
    // decimals.
    EXPECT_NEAR(field->value(), axisX(xs[first]), 0.05);
    const TRange shown = window.Chart().XRange();
    EXPECT_GE(*window.Chart().CursorX(), shown.Min - 1e-6) << "the cursor lies on the axis shown";
    EXPECT_LE(*window.Chart().CursorX(), shown.Max + 1e-6);
    const QString status = window.StatusText(1);
    EXPECT_TRUE(status.contains(wavenumbers ? "Wavenumber: " : "Wavelength: ")) << status.toStdString();
    EXPECT_TRUE(status.contains(QString::asprintf("%7.2f [%s]", axisX(xs[first]), wavenumbers ? "cm-1" : "nm")))
        << status.toStdString();

    // A position between pixels 100 and 101, typed in the axis' unit: the height lies between theirs.
    field->setValue(axisX(xs[100] + 0.25 * (xs[101] - xs[100])));
    // The field may have rounded the number just set, so the position is read back from it and
    // converted to nanometres. The height expected is computed for the number the window really
    // uses.
    const double nm = wavenumbers ? 1e7 / field->value() : field->value();
    // Makes sure that rounding has not pushed the position out of the interval between the two
    // pixels, where the interpolation below would no longer apply.
    ASSERT_GT(nm, xs[100]);
    ASSERT_LE(nm, xs[101]);
    ok->click();
    // A straight line between the two neighbouring pixels. Heights of 100 and 200 with a position
    // a quarter of the way along give 100 + 0.25 * 100 = 125.
    const double want = ys[100] + (nm - xs[100]) * (ys[101] - ys[100]) / (xs[101] - xs[100]);
    ASSERT_TRUE(window.Chart().CursorY());
    // The tolerance grows with the height but does not fall below 1e-6, so values close to zero do
    // not demand more accuracy than a double can give after the conversions.
    EXPECT_NEAR(*window.Chart().CursorY(), want, 1e-6 * std::max(1.0, std::fabs(want)));
    EXPECT_DOUBLE_EQ(*window.Chart().CursorX(), field->value());
    EXPECT_TRUE(
        window.StatusText(1).contains(QString::asprintf("%7.2f [%s]", field->value(), wavenumbers ? "cm-1" : "nm")))
        << window.StatusText(1).toStdString();
  }
  // Switching the axis back moves the cursor with it.
  const double before = *window.Chart().CursorX();
  window.findChild<QCheckBox*>("WaveNumberCheck")->setChecked(false);
  // The last round left the cursor in wave numbers, so its place in nanometres is 1e7 divided by
  // the old position. There is no waiting here: the cursor has to move together with the switch.
  EXPECT_NEAR(*window.Chart().CursorX(), 1e7 / before, 1e-6);
  EXPECT_NEAR(field->value(), 1e7 / before, 0.05);
}

// A marker that the chart thread removes (its merged spectrum goes when the merge group breaks up)
// takes its result out of the program's result store.
TEST_F(SpectrumWindowTest, MarkersRemovedByTheChartThreadWithdrawTheirResults) {
  TfrmMDIChild& window = StartWithSpectra({"SIMB"});
  TDevices& devices = *Host("Spectrum").Devices();
  const auto list = [&] {
    std::vector<TDeviceListEntry> entries;
    for (int i = 0; i < devices.Count(); ++i) entries.push_back(devices.GetItem(i)->Identity());
    return entries;
  };
  // Gives each device the same merge setting and then sends the unchanged device list again, so
  // that the list is handled with the new setting already in place. The same helper forms the
  // group and, with an empty name, breaks it up.
  const auto group = [&](const TMergeInfo& info) {
    for (int i = 0; i < devices.Count(); ++i) devices.SetMergeInfo(devices.GetItem(i)->Id(), info);
    const auto entries = list();
    devices.SetDeviceList(int32_t(entries.size()), entries.data());
  };
  const auto measureAll = [&] {
    PlugSpectrumType spectrum;
    devices.FindById(IdOf(*m_Sim))->GetSpectrum(spectrum);
    // The time stamp is one higher than that of the last spectrum, or 1 if there was none, so the
    // measurement counts as a new one.
    spectrum.TimeStamps.assign(1, spectrum.TimeStamps.empty() ? 1 : spectrum.TimeStamps[0] + 1);
    // The board knows no groups: the store tags what its merged devices deliver.
    std::fill(std::begin(spectrum.MergeGroupName), std::end(spectrum.MergeGroupName), '\0');
    // Posted for all devices, because a merged spectrum needs the part of each member of its
    // group.
    PostAsEveryDevice(spectrum, 1);
  };
  group({"GRP", true});
  measureAll();
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    TSeriesListLock lock(window.Series());
    return window.Series().FindMergedSeries("GRP") != nullptr;
  }));
  const int live = m_Manager->Results().Count();
  // Two devices give two results, and the merged spectrum adds none of its own. This number is the
  // baseline for the marker's result.
  ASSERT_EQ(live, 2);
  // A peak on the merged spectrum, chosen in the picker.
  AnswerNextModal<TSelectSerieForm>([](TSelectSerieForm* picker) {
    // The line is searched by its exact text, so the live curves that share the list cannot be
    // taken by mistake.
    const auto found = picker->HTMListBox1->findItems("Merged: GRP", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    emit picker->HTMListBox1->itemDoubleClicked(found.first());
  });
  // Sends the chart's signal directly, with the tool and the position 600. The picker opens inside
  // this call, which is why its answer was prepared before it.
  emit window.Chart().MarkerClick(int(TClickAction::FindPeak), 600);
  ASSERT_EQ(m_Manager->Results().Count(), live + 1);

  // With the group gone, the next measurement makes the chart thread drop the merged series. Its
  // marker disappears along with it, although no user removed it.
  group({"", false});
  measureAll();
  EXPECT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    TSeriesListLock lock(window.Series());
    return window.Series().FindMergedSeries("GRP") == nullptr;
  }));
  // Back at the baseline: the marker's result has gone, and the results of the two live curves are
  // untouched.
  EXPECT_EQ(m_Manager->Results().Count(), live);
}

// The host repeats the measuring status to every window when another one opens: the first window
// does not warn again, and the new one warns only for its own mode.
TEST_F(SpectrumWindowTest, WarningsBelongToTheWindowThatStartsMeasuring) {
  TfrmMDIChild& window = StartWithSpectrum();
  // A mode that needs a dark, which has not been taken. The mode is selected before the count is
  // read, so the count starts after anything the selection itself may have reported.
  window.SelectMode(4, false);
  const size_t before = m_Messages->UserMessages().size();
  Host("Spectrum").SetMeasStatus(1);
  ASSERT_EQ(m_Messages->UserMessages().size(), before + 1) << "absolute irradiance without a dark";
  // The same status sent again is not a new start, and it must not warn again.
  Host("Spectrum").SetMeasStatus(1);
  // A second window is opened while measuring is on. It starts in a mode of its own that needs
  // nothing, so the number of messages stays as it was.
  ASSERT_GT(Host("Spectrum").StartForm(0, m_Pager.get(), false), 0);
  EXPECT_EQ(Host("Spectrum").FormCount(), 2);
  EXPECT_EQ(m_Messages->UserMessages().size(), before + 1) << ::testing::PrintToString(m_Messages->UserMessages());
  // A new start warns again.
  Host("Spectrum").SetMeasStatus(0);
  // Going through 0 makes this a new start. One message is added although two windows are open:
  // the first window warns, the second has no reason to.
  Host("Spectrum").SetMeasStatus(1);
  EXPECT_EQ(m_Messages->UserMessages().size(), before + 2);
}

// Hints, the log line of "Open", the legend window's caption and the ribbon's own menu.
TEST_F(SpectrumWindowTest, HintsCaptionAndRibbonMenu) {
  TfrmMDIChild& window = StartWithSpectrum();
  // Parts of the hints, keyed by the names of the controls. They are compared as contained text,
  // so a hint may hold more than the part given here.
  const std::map<std::string, std::string> hints{
      {"OpenBtn", "Open Lumetra 8 spectrum files"},
      {"ScopeDarkModeBtn", "Switch to Scope Mode Corrected for Dark"},
      {"GraphicResetBtn", "Zoom out the graph to the maximum values"},
      {"CursorToolOkBtn", "Set Cursor to Selected Wavelength"},
      {"SecondDerivRBtn", "Select this option to show the second derivative"},
  };
  for (const auto& [name, text] : hints) {
    auto* control = window.findChild<QWidget*>(QString::fromStdString(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(control->toolTip().contains(QString::fromStdString(text))) << name;
  }

  // The caption is changed once before the legend window exists and once while it is open. The
  // first must be picked up when the window is created, the second must be passed on to it.
  window.ChangeCaption("Lamp");
  window.OpenSeriesBtnClick();
  ASSERT_NE(window.SeriesAdm(), nullptr);
  EXPECT_EQ(window.SeriesAdm()->windowTitle(), "Graph parameters of Lamp");
  window.ChangeCaption("Lamp 2");
  EXPECT_EQ(window.SeriesAdm()->windowTitle(), "Graph parameters of Lamp 2");

  auto* pages = window.findChild<QStackedWidget*>();
  ASSERT_NE(pages, nullptr);
  EXPECT_FALSE(window.RibbonMinimised());
  // Docked back, the ribbon keeps its pages as the user left them; released, it opens.
  window.SetDocked(true);
  EXPECT_FALSE(window.RibbonMinimised());
  // Minimised first and then docked again: docking must not open the ribbon. Releasing the window
  // further down must.
  window.SetRibbonMinimised(true);
  window.SetDocked(true);
  EXPECT_TRUE(window.RibbonMinimised());
  EXPECT_FALSE(pages->isVisible());
  window.SetDocked(false);
  EXPECT_FALSE(window.RibbonMinimised());
  auto* item = window.findChild<QAction*>("MenuItem1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Minimize the ribbon");
  item->trigger();
  EXPECT_TRUE(window.RibbonMinimised());
  item->trigger();
  EXPECT_FALSE(window.RibbonMinimised());
  EXPECT_TRUE(pages->isVisible());
  // A click on a tab of the minimised ribbon brings it back.
  item->trigger();
  auto* tabs = window.findChild<QTabBar*>("apSpectrumRibbon");
  // A real mouse click on the tab is sent, not a change of index, because the ribbon has to react
  // to the user's press. The tab must also become the current one.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  EXPECT_FALSE(window.RibbonMinimised());
  EXPECT_EQ(tabs->currentIndex(), 1);

  SetDebugLogEnabled(true);
  StartDebugLog();
  // Clicking the button opens the modal dialog at once, so its answer has to be waiting.
  // Cancelling is enough, since the log line belongs to the click and not to the loading.
  AnswerNextModal<TNOROpenForm>([](TNOROpenForm* dialog) { dialog->findChild<QPushButton*>("CancelButton")->click(); });
  window.findChild<QToolButton*>("OpenBtn")->click();
  std::ifstream log(DebugLogPath(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // Switched off before the expectation is checked. The switch does not belong to the window, so
  // it would otherwise stay on for the tests that follow.
  SetDebugLogEnabled(false);
  EXPECT_NE(text.find("USER ACTION: LOAD BUTTON CLICKED"), std::string::npos) << text;
}

// The spectrometer renamed beyond ASCII, as its settings' OK renames it, and measuring again: the series
// panel shows the name as typed (cut to 64 characters, never inside one), and the saved spectrum, the
// ASCII export and the RTF report hold it as Windows-1252, as every reader of those files takes it.
TEST_F(SpectrumWindowTest, ANameBeyondAsciiIsShownAsTypedAndFiledAsWindows1252) {
  // Typed and Shown are UTF-8, Filed is Windows-1252. In the second case 60 letters plus "café"
  // make exactly 64 characters but 65 bytes in UTF-8, so a cut after 64 bytes would split the é.
  const struct {
    std::string Typed, Shown, Filed;
  } cases[] = {
      {"Kühlraum café", "Kühlraum café", "K\xFChlraum caf\xE9"},
      {std::string(60, 'n') + "café-Kühlraum", std::string(60, 'n') + "café", std::string(60, 'n') + "caf\xE9"},
  };
  TfrmMDIChild& window = StartWithSpectrum();
  auto& sim = dynamic_cast<TSimDevice&>(*m_Sim);
  int32_t live = -1;
  {
    TSeriesListLock lock(window.Series());
    live = window.Series().Items().front()->Id;
  }
  uint32_t stamp = 1000;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    // Each case writes into a folder of its own, so the second cannot find the files of the first.
    const fs::path folder = Settings() / ("named" + std::to_string(++n));
    fs::create_directories(folder);
    sim.SetFriendlyName(c.Typed);
    // A copy of the simulated device's record, taken after the renaming so that it can carry the
    // new name. It is then given one scan, cut to the record's number of pixels.
    PlugSpectrumType spectrum = sim.m_Spectrum;
    spectrum.ScanCount = 1;
    spectrum.Scans.assign(
        1, std::vector<double>(sim.BaseSpectrum().begin(), sim.BaseSpectrum().begin() + spectrum.PixelCount));
    // The stamp rises with each case. The wait below looks for exactly this stamp, which tells the
    // new measurement from the one before it.
    spectrum.TimeStamps.assign(1, ++stamp);
    const TSpectrumView view(spectrum);
    Host("Spectrum").PostMeasurement(IdOf(*m_Sim), view.Record(), 3);
    ASSERT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      TSeriesListLock lock(window.Series());
      // Looked up again by id on each poll, and tested for null, since a pointer kept from an
      // earlier poll need not stay valid once the lock is released.
      const TSeriesInfo* s = window.Series().FindSeries(live);
      return s && s->Spectrum.TimeStamps == std::vector<uint32_t>{stamp};
    }));

    window.OpenSeriesBtnClick();
    ASSERT_NE(window.SeriesAdm(), nullptr);
    EXPECT_TRUE(ProcessUntil([&] {
      QFrame* panel = window.SeriesAdm()->FindPanel(live);
      return panel && panel->findChild<QLabel*>("spectrometerSerial")->text() ==
                          "<b>" + QString::fromStdString(c.Shown) + "</b>";
    })) << window.SeriesAdm()->FindPanel(live)->findChild<QLabel*>("spectrometerSerial")->text().toStdString();

    // The name is padded with zeros to the full 64 bytes. The first case thus also shows that
    // nothing follows the short name in its field, and the second fills the field to its last
    // byte.
    std::string field = c.Filed;
    field.resize(64, '\0');
    ChooseFile(folder / "saved.Raw8");
    window.SaveBtn1Click();
    const std::string saved = ReadBytes(folder / "saved.Raw8");
    EXPECT_NE(saved.find(field), std::string::npos);

    ChooseFile(folder / "export.txt");
    window.SaveAsASCIIClick();
    const std::string ascii = ReadBytes(folder / "export.txt");
    EXPECT_NE(ascii.find("Data measured with spectrometer [name]: " + c.Filed + "\r\n"), std::string::npos) << ascii;

    // An empty comment answers the report's question, so the name is the only text beyond ASCII
    // this test puts into the report.
    SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>("");
    };
    ChooseFile(folder / "report");
    window.SaveGraphRTFClick();
    const std::string rtf = ReadBytes(folder / "report.RTF");
    // Builds the name as RTF writes it: a byte from 0x80 upwards becomes a backslash, an
    // apostrophe and two hex digits. The é, byte E9, is written as \'e9; ASCII letters stay as
    // they are.
    std::string escaped;
    for (const char ch : c.Filed) {
      char hex[8];
      // The cast to unsigned char matters where char is signed: without it, byte E9 would be
      // widened to a negative number and printed as ffffffe9.
      std::snprintf(hex, sizeof hex, "\\'%02x", unsigned(static_cast<unsigned char>(ch)));
      escaped += static_cast<unsigned char>(ch) >= 0x80 ? std::string(hex) : std::string(1, ch);
    }
    EXPECT_NE(rtf.find("Live:" + escaped), std::string::npos);
  }
}

// A new default data folder reaches the open dialog, the save dialogs, live output and the periodic
// saving form's folder.
TEST_F(SpectrumWindowTest, ANewDefaultFolderReachesEveryDialog) {
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path elsewhere = Settings() / "elsewhere";
  const fs::path next = Settings() / "next";
  fs::create_directories(elsewhere);
  fs::create_directories(next);
  // An export keeps a folder of its own until the data folder changes.
  ChooseFile(elsewhere / "a.txt");
  // A completed export teaches the window the folder. The next one must offer it again, which
  // shows that the later change of the data folder has something to replace.
  window.SaveAsASCIIClick();
  ASSERT_TRUE(fs::exists(elsewhere / "a.txt"));
  QString asked;
  // Records the folder the dialog would open in and returns an empty list, which cancels. No
  // further file is written by the commands below.
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    asked = request.Folder;
    return QStringList();
  };
  window.SaveAsASCIIClick();
  EXPECT_EQ(asked.toStdString(), elsewhere.string());

  const QString folder = QString::fromStdString(next.string() + "/");
  Host("Spectrum").SetDefaultPath(folder);
  EXPECT_EQ(window.LastPath(), folder);
  const std::vector<void (TfrmMDIChild::*)()> exports{&TfrmMDIChild::SaveAsASCIIClick, &TfrmMDIChild::SaveAsDXClick,
                                                      &TfrmMDIChild::SaveAsSPCClick};
  for (auto export_ : exports) {
    // Emptied before each command. If one of them did not open its dialog, the folder of the
    // previous one would otherwise still be there and pass.
    asked.clear();
    (window.*export_)();
    EXPECT_EQ(asked, folder);
  }
  // With automatic names the save would not open a dialog, and there would be no folder to record.
  Services().OptionsValue.AutoIncrementFilename = false;
  asked.clear();
  window.SaveBtn1Click();
  EXPECT_EQ(asked, folder);
  EXPECT_EQ(window.PeriodicSave().Saver().LastFolder(), folder.toStdString());
  EXPECT_EQ(window.PeriodicSave().Saver().DefaultFolder(), folder.toStdString());
  EXPECT_EQ(window.Thread().DefaultPath(), folder.toStdString());
  std::string shown;
  AnswerNextModal<TNOROpenForm>([&](TNOROpenForm* dialog) {
    shown = dialog->GetFolder();
    dialog->findChild<QPushButton*>("CancelButton")->click();
  });
  window.OpenClick();
  // Both paths are normalised first, so a difference in spelling such as a doubled separator does
  // not count as another folder.
  EXPECT_EQ(fs::path(shown).lexically_normal(), fs::path(next.string() + "/").lexically_normal());
}

// In a main window 1600 pixels wide every group of every page is shown, and no text of the ribbon is
// cut. The window is docked beside the device panels there, which leave it about 1310 pixels.
TEST_F(SpectrumWindowTest, RibbonShowsEveryGroupAt1600Pixels) {
  TfrmMDIChild& window = StartWithSpectrum();
  m_Pager->resize(1300, 900);
  auto* tabs = window.findChild<QTabBar*>("apSpectrumRibbon");
  for (int page = 0; page < 3; ++page) {
    tabs->setCurrentIndex(page);
    QApplication::processEvents();
    auto* bar = window.findChild<QToolBar*>(QStringList{"HomePage", "FilePage", "ToolsPage"}[page]);
    ASSERT_NE(bar, nullptr);
    // The assertion on the width comes first: on a narrower bar, hidden groups would be expected
    // and the checks below would say nothing.
    ASSERT_GE(bar->width(), 1250) << "the page is as wide as the window";
    int groups = 0;
    // Looks at the direct children of the bar alone. Groups are recognised by the end of their
    // object name, which skips the separators and the extension button.
    for (QWidget* group : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!group->objectName().endsWith("Group")) continue;
      ++groups;
      EXPECT_TRUE(group->isVisible()) << group->objectName().toStdString();
      EXPECT_LE(RectIn(*group, *bar).right(), bar->width()) << group->objectName().toStdString();
    }
    // Guards the loop above: if no group were found, none of its expectations would run and the
    // page would pass unseen.
    EXPECT_GE(groups, 3);
    // This is the object name Qt itself gives to the button behind which a toolbar puts what does
    // not fit. It may be absent or hidden, but not visible.
    auto* more = bar->findChild<QWidget*>("qt_toolbar_ext_button");
    EXPECT_TRUE(more == nullptr || !more->isVisible()) << "nothing behind \u00bb on page " << page;
    const QImage picture = Picture(window);
    KeepPicture(picture, "SPECTRUM_PICTURE_DIR", "spectrum_ribbon_" + std::to_string(page) + ".png", Settings());
    EXPECT_EQ(TextFaults(*bar, Picture(*bar)), std::vector<std::string>{});
  }
  for (const char* name :
       {"PresetScaleBtn", "GridCheck", "InvertXAxisCheck", "SecondDerivRBtn", "OpenBtn", "SaveBtn"}) {
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(window.findChild<QWidget*>(name)->isVisible()) << name;
  }
}

// However narrow the window, what its ribbon hides is in reach behind the "»" button. The File and
// Tools pages fit the window at its narrowest; the Home page hides its last groups one after the other
// as the window narrows, and at each width where it hides another set of groups, "»" is enabled and
// opens a menu with every control of each hidden group, by the control's name. Among those widths are
// some where the page hides a group but keeps the separator before it, hiding nothing but widgets.
TEST_F(SpectrumWindowTest, ANarrowRibbonKeepsWhatItHidesBehindItsButton) {
  TfrmMDIChild& window = StartWithSpectrum();
  auto* tabs = window.findChild<QTabBar*>("apSpectrumRibbon");
  // The limit for all widths tried below. It comes from the window itself, so it follows when the
  // controls change.
  const int narrowest = window.minimumSizeHint().width();
  // Selects a page and a width and returns the page's toolbar once it is laid out. The posted
  // layout requests are delivered first, since what the bar hides is decided during the layout.
  const auto show = [&](int page, int width) {
    tabs->setCurrentIndex(page);
    m_Pager->resize(width, 700);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return window.findChild<QToolBar*>(QStringList{"HomePage", "FilePage", "ToolsPage"}[page]);
  };
  // The groups a page hides, and whether it hides a separator too.
  const auto hiddenOn = [](const QToolBar& bar, bool* separatorHidden) {
    QStringList hidden;
    *separatorHidden = false;
    for (QAction* action : bar.actions()) {
      QWidget* widget = bar.widgetForAction(action);
      // isHidden asks for the widget's own state. isVisible would also be false for a widget whose
      // parent is not shown, and would report groups the bar has not hidden.
      if (widget == nullptr || !widget->isHidden()) continue;
      *separatorHidden = *separatorHidden || action->isSeparator();
      if (widget->objectName().endsWith("Group")) hidden.push_back(widget->objectName());
    }
    return hidden;
  };
  bool separatorHidden = false;
  for (int page : {1, 2}) {
    const QToolBar* bar = show(page, narrowest);
    EXPECT_EQ(hiddenOn(*bar, &separatorHidden), QStringList()) << bar->objectName().toStdString();
  }

  // Counts the different sets of hidden groups met on the way down and, among them, those where no
  // separator was hidden. Both counts are checked at the end, so the loop cannot pass without
  // having met these cases.
  int sets = 0, onlyWidgets = 0;
  QStringList lastHidden;
  // Steps of 8 pixels are fine enough to pass through the widths at which one more group
  // disappears.
  for (int width = 1400; width >= narrowest; width -= 8) {
    QToolBar* bar = show(0, width);
    const QStringList hidden = hiddenOn(*bar, &separatorHidden);
    // The menu is examined once for each new set. The remembered list starts empty, so widths at
    // which nothing is hidden are skipped as well.
    if (hidden == lastHidden) continue;
    lastHidden = hidden;
    SCOPED_TRACE("at " + std::to_string(bar->width()) + " pixels, hiding " + hidden.join(", ").toStdString());
    ++sets;
    onlyWidgets += !separatorHidden;
    QToolButton* more = OverflowButton(*bar);
    ASSERT_TRUE(more != nullptr && more->isVisible());
    ASSERT_TRUE(more->isEnabled());
    // The names are copied out while the menu is open, because its actions are looked at only
    // inside the callback.
    std::set<QString> names;
    WithOverflowOpen(*more, [&](QMenu& menu) {
      std::map<QString, const QAction*> items;
      MenuItems(menu, items);
      for (const auto& [name, item] : items) names.insert(name);
    });
    for (const QString& group : hidden)
      for (QAbstractButton* control : bar->findChild<QWidget*>(group)->findChildren<QAbstractButton*>())
        if (!control->isHidden()) {
          // Controls that are hidden in their own right are left out: they would not be in reach
          // on a wide ribbon either.
          EXPECT_EQ(names.count(control->objectName()), 1u) << control->objectName().toStdString();
        }
  }
  EXPECT_GE(sets, 3);
  EXPECT_GT(onlyWidgets, 0) << "no width hid a group without its separator";
}

// The axes carry their ticks at round numbers, each with its label drawn below or beside it.
TEST_F(SpectrumWindowTest, AxisTicksSitAtRoundNumbers) {
  TfrmMDIChild& window = StartWithSpectrum();
  // A fixed size makes the number of ticks and the room for their labels independent of the size
  // the window starts with.
  m_Pager->resize(1200, 700);
  TSpectrumChart& chart = window.Chart();
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(50));
    // Waits until the axis shows the range of the spectrum, not the range it had before the first
    // frame.
    return chart.XRange().Min > 100;
  }));
  const QImage image = Picture(chart);
  const QRectF plot = chart.PlotArea();
  for (QAbstractAxis* a : chart.chart()->axes()) {
    auto* axis = qobject_cast<QValueAxis*>(a);
    if (!axis || !axis->isVisible()) continue;
    SCOPED_TRACE(axis->titleText().toStdString());
    // With dynamic ticks the positions follow from an anchor and an interval. The other kind
    // divides the range into equal parts and would put the ticks at uneven numbers.
    ASSERT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
    const double interval = axis->tickInterval();
    // Splits the interval into a power of ten and a factor, which must be 1, 2, 2.5 or 5. An
    // interval of 250 has the decade 100 and the factor 2.5; one of 0.5 has the decade 0.1 and the
    // factor 5.
    const double decade = std::pow(10.0, std::floor(std::log10(interval)));
    const double mantissa = interval / decade;
    EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 2.5) < 1e-9 ||
                std::fabs(mantissa - 5) < 1e-9)
        << interval;
    // std::remainder measures the distance to the nearest multiple and can be negative. An anchor
    // a hair below a multiple therefore gives almost 0, where fmod would give almost a whole
    // interval.
    EXPECT_NEAR(std::remainder(axis->tickAnchor(), interval), 0, 1e-9 * interval) << axis->tickAnchor();
    int labels = 0;
    for (double v = axis->tickAnchor(); v <= axis->max(); v += interval) {
      const bool bottom = axis->orientation() == Qt::Horizontal;
      const QPointF at = bottom ? chart.PixelOf(v, chart.YRange().Min) : chart.PixelOf(chart.XRange().Min, v);
      // The place where the label should be: 24 by 14 pixels centred under the tick for the bottom
      // axis, and 36 by 12 pixels to the left of the plot at the tick's height for the other.
      const QRect label = bottom ? QRect(int(at.x()) - 12, int(plot.bottom()) + 4, 24, 14)
                                 : QRect(int(plot.left()) - 40, int(at.y()) - 6, 36, 12);
      // More than four pixels of ink count as a label, which keeps a stray pixel of a line from
      // passing for a number.
      labels += InkIn(image, label).Pixels > 4;
    }
    EXPECT_GE(labels, 3);
  }
  KeepPicture(image, "SPECTRUM_PICTURE_DIR", "spectrum_ticks.png", Settings());

  // The longest left-axis titles, absolute irradiance in photons among them, are drawn whole.
  window.findChild<QCheckBox*>("PhotonDensityCheck")->setChecked(true);
  for (int mode : {1, 4}) {
    window.SelectMode(mode, false);
    const QString title = QString::fromStdString(TChartThread::LeftAxisTitle(mode, true));
    // The title tells when the chart has taken over the mode. A picture drawn earlier would still
    // show the previous title.
    ASSERT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(50));
      return chart.LeftTitle() == title;
    })) << title.toStdString();
    auto* left = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(left, nullptr);
    const QImage drawn = Picture(chart);
    const int labels = QFontMetrics(left->labelsFont()).horizontalAdvance("-10000");
    // The strip to the left of the widest expected label, so that the ink found in it belongs to
    // the title and not to the numbers.
    const QRect strip(0, 0, int(chart.PlotArea().left()) - labels - 4, drawn.height());
    const TInk ink = InkIn(drawn, strip);
    const int wanted = QFontMetrics(left->titleFont()).horizontalAdvance(title);
    // The title stands upright, so its length is the height of the ink. Nine tenths are enough
    // because the font's width includes a little empty space at both ends: a title of 200 pixels
    // needs 180.
    EXPECT_GE(ink.Bottom - ink.Top + 1, wanted * 9 / 10) << title.toStdString() << " is cut";
    KeepPicture(drawn, "SPECTRUM_PICTURE_DIR", "spectrum_title_" + std::to_string(mode) + ".png", Settings());
  }
}

// The right-click menu's markers start where the menu was opened, not where the last left press was;
// a point left of the data or one where nothing is found draws and publishes nothing.
TEST_F(SpectrumWindowTest, TheChartMenuActsWhereItWasOpened) {
  TfrmMDIChild& window = StartWithSpectrum();
  m_Pager->resize(1200, 700);
  TSpectrumChart& chart = window.Chart();
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(50));
    return chart.XRange().Min > 100;
  }));
  auto* menu = window.findChild<QMenu*>("ChartPopupMenu");
  ASSERT_NE(menu, nullptr);
  // Sends a press and a release to the view's inner widget, where the mouse events of a graphics
  // view arrive. The release carries no held buttons, as with a real mouse.
  const auto click = [&](Qt::MouseButton button, QPoint at) {
    QMouseEvent down(QEvent::MouseButtonPress, at, chart.mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(chart.viewport(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, chart.mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart.viewport(), &up);
  };
  // Opens the menu with a right click at the point and triggers the entry by its text. The menu is
  // hidden again afterwards, because triggering an action from code does not close it.
  const auto choose = [&](const QString& item, QPoint at) {
    click(Qt::RightButton, at);
    QAction* action = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == item) action = a;
    ASSERT_NE(action, nullptr) << item.toStdString();
    action->trigger();
    menu->hide();
  };
  // The peak and width markers in the order of the list, each with the position its search started
  // from. That position is what tells a right click from an earlier left one.
  const auto markers = [&] {
    std::vector<std::pair<TSeriesKind, double>> found;
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skPeak || s->Kind == TSeriesKind::skFwhm) found.emplace_back(s->Kind, s->StartX);
    return found;
  };
  // The highest point of the live curve, and a left click far from it.
  double peakX = 0;
  {
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* s = window.Series().Items().front();
    const auto top = std::max_element(s->Y.begin(), s->Y.end());
    // X and Y run in parallel, so the index of the highest value also gives its position.
    peakX = s->X[size_t(top - s->Y.begin())];
  }
  const double y = (chart.YRange().Min + chart.YRange().Max) / 2;
  const QPoint leftAt = chart.PixelOf(chart.XRange().Min + 20, y).toPoint();
  // Slightly beside the peak, so the start of the search can be told from the peak it finds.
  const QPoint menuAt = chart.PixelOf(peakX + 3, y).toPoint();
  // The two clicks must lie clearly apart. Were they close together, a marker started from the
  // wrong one could still pass.
  ASSERT_GT(std::abs(menuAt.x() - leftAt.x()), 100);
  click(Qt::LeftButton, leftAt);
  const int results = m_Manager->Results().Count();

  choose("Find Peak", menuAt);
  auto found = markers();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].second, chart.ValueAt(menuAt).x(), 1e-3) << "the search starts at the right click";
  EXPECT_EQ(m_Manager->Results().Count(), results + 1);
  choose("FWHM", menuAt);
  found = markers();
  // The width marker is the second entry, after the peak, so the checks below address it by index.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].first, TSeriesKind::skFwhm);
  EXPECT_NEAR(found[1].second, chart.ValueAt(menuAt).x(), 1e-3);
  EXPECT_EQ(m_Manager->Results().Count(), results + 2);

  // Left of 0 and beyond the last pixel: no marker, no result; the status line says why.
  chart.SetXRange(-2000, 5000);
  for (const char* item : {"Find Peak", "Find Valley", "FWHM"})
    for (double x : {-1000.0, 4000.0}) {
      choose(item, chart.PixelOf(x, y).toPoint());
      EXPECT_EQ(markers().size(), 2u) << item << " at " << x;
      // The number of results is compared as well as the markers, since a result published for a
      // marker that was then dropped would otherwise go unnoticed.
      EXPECT_EQ(m_Manager->Results().Count(), results + 2) << item << " at " << x;
    }
  EXPECT_FALSE(window.StatusText(1).isEmpty());
  // A band dialog that opened anyway is closed, so the test goes on to say so.
  const auto asked = std::make_shared<int>(0);
  // An open dialog would hold up the call below, but timers still run in its event loop, so this
  // one can close it and count it. The counter is shared with the timer's function and stays valid
  // even if the test ends before the timer fires.
  QTimer::singleShot(100, [asked] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ++*asked;
      dialog->reject();
    }
  });
  choose("Integral", chart.PixelOf(-1000, y).toPoint());
  // Longer than the timer's 100 ms, so the timer has had its turn before the counter is read.
  WaitProcessingMessages(150);
  EXPECT_EQ(*asked, 0) << "no band from a point left of the data";
}

// The window's own dialogs (a band from the menu, the scale presets, the export settings) with the
// window closed and freed while the dialog is open: the dialog goes with it, nothing is freed twice.
TEST_F(SpectrumWindowTest, ItsDialogsGoWithTheWindow) {
  TfrmMDIChild& first = StartWithSpectrum();
  // Index 0 is the window the fixture started; for the others a further window is opened. Each
  // dialog destroys the window it is opened from, so each needs its own.
  const auto window = [&](int index) -> TfrmMDIChild* {
    if (index == 0) return &first;
    const int32_t id = Start("Spectrum");
    EXPECT_GT(id, 0);
    return dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FindForm(id));
  };
  const std::function<void(TfrmMDIChild&)> open[] = {
      [](TfrmMDIChild& w) { w.AddBand(true, true, 500); },
      [](TfrmMDIChild& w) { w.EditClick(); },
      [](TfrmMDIChild& w) { w.SettingsButtonClick(); },
  };
  // The first window comes last, because the reference to it must stay valid until its turn.
  for (int i : {1, 2, 0}) {
    TfrmMDIChild* w = window(i);
    ASSERT_NE(w, nullptr);
    // A QPointer becomes null when its object is destroyed, so the window's end can be checked
    // without touching freed memory.
    const QPointer<TfrmMDIChild> alive(w);
    int shown = 0;
    AnswerNextModal<QDialog>([&](QDialog* dialog) {
      ++shown;
      EXPECT_EQ(dialog->parentWidget(), w);
      w->close();
      // Deletions requested with deleteLater are carried out here, while the dialog's own call is
      // still running. The command that opened the dialog must then return without using its
      // window.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    open[i](*w);
    EXPECT_EQ(shown, 1) << i;
    EXPECT_TRUE(alive.isNull()) << i;
  }
}

// A preset stored with OK is the user's: a later Cancel, whatever the chart shows then and whatever was
// typed before it, changes neither the preset nor the scale shown.
TEST_F(SpectrumWindowTest, ACancelledPresetScaleLeavesThePresetAndTheScale) {
  TfrmMDIChild& window = StartWithSpectrum();
  // The scale is read from the chart thread's limits, and the preset from the slot of the current
  // mode. Keeping the two apart lets the test see which of them a dialog changes.
  const auto shown = [&] {
    return TPresetScale{window.Thread().GetXMin(), window.Thread().GetXMax(), window.Thread().GetYMin(),
                        window.Thread().GetYMax()};
  };
  const auto preset = [&] { return window.PresetScales().Slot(window.MeasurementMode()); };
  const TPresetScale stored{450, 700, -200, 1000};
  AnswerNextModal<TPresetScaleSetting>([&](TPresetScaleSetting* dialog) {
    dialog->XMinEdit->setValue(stored.XMin);
    dialog->XMaxEdit->setValue(stored.XMax);
    dialog->YMinEdit->setValue(stored.YMin);
    dialog->YMaxEdit->setValue(stored.YMax);
    // Called through the base class; accept is virtual, so the dialog's own version still runs if
    // it has one.
    static_cast<QDialog*>(dialog)->accept();
  });
  window.EditClick();
  EXPECT_EQ(preset(), stored);
  EXPECT_EQ(shown(), stored);

  window.findChild<QToolButton*>("GraphicResetBtn")->click();
  const TPresetScale reset = shown();
  // Without a difference between the reset scale and the stored one, the comparisons after Cancel
  // could not tell which of the two is shown.
  ASSERT_NE(reset, stored);
  int asked = 0;
  AnswerNextModal<TPresetScaleSetting>([&](TPresetScaleSetting* dialog) {
    ++asked;
    EXPECT_DOUBLE_EQ(dialog->YMaxEdit->value(), reset.YMax) << "the edits start from the scale shown";
    // A value typed and then abandoned. It must reach neither the preset nor the chart.
    dialog->YMaxEdit->setValue(5);
    static_cast<QDialog*>(dialog)->reject();
  });
  window.EditClick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(preset(), stored);
  EXPECT_EQ(shown(), reset);

  // The preset is used once more after the cancelled dialog, which shows that the stored values
  // themselves are intact and not just the copy compared above.
  window.findChild<QToolButton*>("PresetScaleBtn")->click();
  EXPECT_EQ(shown(), stored);
}

// Every measure mode after every other: the left axis jumps between ranges of 5 and 70,000 both ways,
// and at no moment holds more than a few dozen ticks (Absorbance -> Scope laid out 140,000 of them and
// froze the window).
TEST_F(SpectrumWindowTest, ModeChangesNeverLayOutMoreThanAFewDozenTicks) {
  TfrmMDIChild& window = StartWithSpectrum();
  m_Pager->resize(1200, 700);
  TSpectrumChart& chart = window.Chart();
  auto* left = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(left, nullptr);
  // Watches the axis during the whole change. The state afterwards would look right even if a huge
  // number of ticks had been laid out for a moment on the way.
  TAxisProbe probe(left);
  // Selects a mode and waits until the chart has both its title and its range. Waiting for the
  // title alone could end before the axis has made its jump.
  const auto select = [&](int mode) {
    window.SelectMode(mode, false);
    return ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      return chart.LeftTitle() == QString::fromStdString(TChartThread::LeftAxisTitle(mode, false)) &&
             chart.YRange() == TRange{window.Thread().GetYMin(), window.Thread().GetYMax()};
    });
  };
  // All ordered pairs of the seven modes, 7 * 6 = 42. The direction matters, because the critical
  // moment differs between a growing and a shrinking range.
  for (int from = 0; from < 7; ++from)
    for (int to = 0; to < 7; ++to) {
      if (from == to) continue;
      ASSERT_TRUE(select(from)) << from;
      // Reset once the starting mode is in place, so the count covers the change to the target and
      // not the way to the start.
      probe.Reset();
      ASSERT_TRUE(select(to)) << from << " -> " << to;
      EXPECT_LE(probe.Most(), 30) << "mode " << from << " -> " << to << ": " << probe.Worst();
      EXPECT_EQ(left->tickType(), QValueAxis::TicksDynamic) << from << " -> " << to;
    }
}

// The ribbon's state and the view settings come back when the program starts again.
TEST_F(SpectrumWindowTest, RibbonAndViewSettingsSurviveARestart) {
  m_Sim = &AddSim("SIMA");
  // Prepares the session file the window's settings are kept in, before the program starts. It
  // holds no more than its root and a version.
  WriteFile(m_Data / "New Experiment.ses.xml",
            "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<OSP_DEFAULT_APPLICATION_SETTINGS>"
            "<Version>8.1</Version></OSP_DEFAULT_APPLICATION_SETTINGS>\n");
  // One start of the program, used before and after the restart. The data folder is set before the
  // window opens, since that is where its settings are looked for.
  const auto start = [&]() -> TfrmMDIChild* {
    MakeManager();
    m_Manager->SetDefaultPath(QString::fromStdString(m_Data.string()));
    EXPECT_GT(Start("Spectrum"), 0);
    return dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FormAt(0));
  };
  TfrmMDIChild* window = start();
  ASSERT_NE(window, nullptr);
  window->findChild<QToolButton*>("AbsorbanceModeBtn")->click();
  window->findChild<QCheckBox*>("WaveNumberCheck")->setChecked(true);
  window->findChild<QCheckBox*>("GridCheck")->setChecked(false);
  window->findChild<QAction*>("MenuItem1")->trigger();
  ASSERT_TRUE(window->RibbonMinimised());
  // The program ends: its windows close and keep their settings.
  m_Manager.reset();
  // What closing has left in the queue is worked off before the second start. The old window
  // pointer is not used again; the next line replaces it.
  ProcessPending();
  window = start();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->MeasurementMode(), 2);
  EXPECT_TRUE(window->findChild<QToolButton*>("AbsorbanceModeBtn")->isChecked());
  EXPECT_TRUE(window->findChild<QCheckBox*>("WaveNumberCheck")->isChecked());
  EXPECT_FALSE(window->findChild<QCheckBox*>("GridCheck")->isChecked());
  EXPECT_TRUE(window->RibbonMinimised());
  // The label was not set by the test. It shows that the restored unit has reached the controls
  // depending on it and not just the check box.
  EXPECT_EQ(window->findChild<QLabel*>("CursorLabel")->text(), "Set cursor wavenumber [cm-1]");
}

// Periodic saving writes with the user's decimals, as the window has them at its start and after each
// change of the options.
TEST_F(SpectrumWindowTest, PeriodicSavingFollowsTheOptions) {
  TfrmMDIChild& window = StartWithSpectrum();
  TPeriodicSaver& saver = window.PeriodicSave().Saver();
  const fs::path out = Settings() / "periodic";
  fs::create_directories(out);
  // Runs one complete saving cycle with the given decimals and returns the text of the file. The
  // options go through the manager, as a change by the user would, and not directly to the saver.
  const auto saveOnce = [&](int wavelengthDecimals, int valueDecimals) {
    Services().OptionsValue.WavelengthNrDecimals = wavelengthDecimals;
    Services().OptionsValue.MeasurementNrDecimals = valueDecimals;
    m_Manager->SendOptions();
    // Emptied so that exactly one file is there after the cycle and the one read is the one just
    // written.
    fs::remove_all(out);
    fs::create_directories(out);
    const int32_t handle = saver.AddEntryForSeries(window.Series().Items().front()->Id);
    // A copy of the entry is changed and handed back with UpdateEntry, which may refuse it. One
    // scan and an interval of 0 make the entry due at once.
    TOutputToSave e = *saver.Entry(handle);
    e.NumberOfScans = 1;
    e.Interval = 0;
    e.Ascii = true;
    e.Location = out.string() + "/";
    EXPECT_TRUE(saver.UpdateEntry(e));
    saver.SetMeasuring(1);
    {
      // Saving reads the series, so it runs under the list's lock. The block ends before
      // AfterPass, by whose return the file must exist.
      TSeriesListLock lock(window.Series());
      saver.SaveSeriesIfDue("SIMA");
    }
    saver.AfterPass();
    saver.SetMeasuring(0);
    // The entry is removed so that the next cycle writes for its own entry alone.
    saver.RemoveEntry(handle);
    const std::vector<std::string> names = Names(out);
    EXPECT_EQ(names.size(), 1u);
    // The count above is only expected, not asserted. at() therefore matters: with no file it
    // throws, where an index would read beyond the end.
    std::ifstream in(out / names.at(0));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
  };
  // A data line: the wavelength with its decimals, then the sample with its own.
  const auto hasLine = [](const std::string& text, int wavelengthDecimals, int valueDecimals) {
    // Without decimals there is no decimal sign either, so that case needs a pattern of its own.
    // Point and comma are both accepted.
    const std::string value = valueDecimals == 0 ? "-?\\d+" : "-?\\d+[.,]\\d{" + std::to_string(valueDecimals) + "}";
    // The separator demanded after the value makes the number of decimals exact. A line
    // "345.6;1234.5678" matches one and four decimals, but not one and three, because the 8 is no
    // separator.
    const QRegularExpression line(QString::fromStdString("(^|\\n) *\\d+[.,]\\d{" + std::to_string(wavelengthDecimals) +
                                                         "}[; \\t]+" + value + "[; \\t\\r\\n]"));
    return line.match(QString::fromStdString(text)).hasMatch();
  };
  // The two calls differ in both numbers, so a saver that kept the options it had at its start
  // would fail the second.
  const std::string sixAndNone = saveOnce(6, 0);
  EXPECT_TRUE(hasLine(sixAndNone, 6, 0)) << sixAndNone.substr(0, 400);
  const std::string oneAndFour = saveOnce(1, 4);
  EXPECT_TRUE(hasLine(oneAndFour, 1, 4)) << oneAndFour.substr(0, 400);
}

// Export settings given while no session file exists stay in force: the dialog shows them again, and
// the window's session keeps them for the next run.
TEST_F(SpectrumWindowTest, ExportSettingsStayInForceWithoutASessionFile) {
  m_Sim = &AddSim("SIMA");
  MakeManager().SetDefaultPath(QString::fromStdString(Settings().string()));
  ASSERT_GT(Start("Spectrum"), 0);
  auto* window = dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FormAt(0));
  ASSERT_NE(window, nullptr);
  const fs::path defaults = Settings() / "New Experiment.ses.xml";
  // Removes the session file the settings could be stored in; it is no error if there was none.
  // The settings must then be kept by the program itself.
  fs::remove(defaults);
  // The export settings are shared by the whole program, so values left by an earlier test are
  // cleared first.
  SharedExportSettings() = TExportSettings{};
  AnswerNextModal<TExportSettingsFrm>([](TExportSettingsFrm* dialog) {
    dialog->findChild<QCheckBox*>("AsciiEquidistantCheck")->setChecked(true);
    dialog->findChild<QDoubleSpinBox*>("IntervalEdit")->setValue(7.5);
    dialog->findChild<QPushButton*>("OKButton")->click();
  });
  window->SettingsButtonClick();
  double shown = 0;
  AnswerNextModal<TExportSettingsFrm>([&](TExportSettingsFrm* dialog) {
    // The second opening reads the value and cancels, so what it shows can only come from the
    // first one.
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
  // Cleared between saving and loading. Without this the value would still be in memory, and
  // loading would not have to read anything.
  SharedExportSettings() = TExportSettings{};
  window->LoadSession(location);
  EXPECT_FLOAT_EQ(SharedExportSettings().Interval, 7.5f);
  // Returned to the defaults for the tests that run after this one in the same process.
  SharedExportSettings() = TExportSettings{};
}

// Runs the ASCII export for a given set of devices and returns the names of the files written, so
// that each test below is a single comparison. The number of series decides the naming: one takes
// the chosen name as it is, several get their serial inserted before the extension.
class SpectrumWindowAscii : public SpectrumWindowTest {
 protected:
  std::vector<std::string> ExportWith(const std::vector<const char*>& extra) {
    TfrmMDIChild& window = StartWithSpectra(extra);
    const fs::path folder = Settings() / "ascii";
    fs::create_directories(folder);
    SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
      // The dialog itself must not ask about replacing. The names written can differ from the
      // chosen one, so the window puts the question for the real names.
      EXPECT_FALSE(r.ConfirmOverwrite);
      return QStringList{QString::fromStdString((folder / "out.txt").string())};
    };
    window.SaveAsASCIIClick();
    return Names(folder);
  }
};

TEST_F(SpectrumWindowAscii, OneSeriesTakesTheChosenName) {
  EXPECT_EQ(ExportWith({}), (std::vector<std::string>{"out.txt"}));
}

// The chosen name itself is not written here: out.txt serves as the pattern for out_SIMA.txt and
// out_SIMB.txt, which keeps one series from overwriting the other.
TEST_F(SpectrumWindowAscii, TwoSeriesGetTheirSerials) {
  EXPECT_EQ(ExportWith({"SIMB"}), (std::vector<std::string>{"out_SIMA.txt", "out_SIMB.txt"}));
}

}  // namespace
}  // namespace lumetra8::test
