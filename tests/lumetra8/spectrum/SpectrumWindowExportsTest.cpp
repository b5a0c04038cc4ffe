// The spectrum window's exports and imports in its host: JCAMP-DX and SPC files read back by the
// independent readers, workbooks saved through the name dialog and read by openpyxl, the FWHM list,
// the previous-version import, the comment prompt and the status bar timer.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <fstream>

#include "LegacyFileFixture.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "excel/Excel.h"
#include "lumetra8/files/exports/IndependentReaders.h"
#include "files/SpectrumFileIO.h"
#include "lumetra8/spectrum/SpectrumWindowTestSupport.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "spectrum/ChartThread.h"
#include "spectrum/WorkbookSaving.h"
#include "platform/excel/XlsxProbe.h"
#include "spectrum/window/SpectrumModes.h"
#include "SharedSource/RestingTimer.h"

namespace lumetra8::test {
namespace {

// A value that is missing or not an array gives an empty vector, and an element that is not a
// number becomes 0. Tests therefore check the size before they use front() or back().
std::vector<double> Numbers(const QJsonValue& value) {
  std::vector<double> numbers;
  for (const QJsonValue& v : value.toArray()) numbers.push_back(v.toDouble());
  return numbers;
}

// Fixture for the exports: it adds an output folder, scripted comment prompts and a way to compare
// a file that was read back with the record the window holds.
class SpectrumWindowExports : public SpectrumWindowTest {
 protected:
  void SetUp() override {
    SpectrumWindowTest::SetUp();
    m_Out = Settings() / "out";
    fs::create_directories(m_Out);
  }
  // Closing Item(1) until the count is zero copes with a list that shrinks as books close. The
  // books go before the base fixture is torn down.
  void TearDown() override {
    // No workbook of one test is left to the next, a saved one neither: the host would refuse its name
    // to the next test's workbook.
    const platform::excel::WorkbookList books = platform::excel::Application::Shared().Workbooks();
    while (books.Count() > 0) books.Item(1).Close();
    SpectrumWindowTest::TearDown();
  }

  // Every prompt gets this comment. The host object takes the options when the application starts:
  // call before starting.
  void AnswerComments(const std::string& text, bool perSpectrum) {
    // Both options are needed for the prompt to be seen: comments must not be suppressed, and
    // perSpectrum picks between one prompt captioned "Comments" and prompts captioned by serial,
    // such as "Comments for SIMA".
    Services().OptionsValue.SuppressSaveComments = false;
    Services().OptionsValue.CommentPerSavedSpectra = perSpectrum;
    // The text is captured by copy because the prompt runs long after this method has returned.
    // The fixture is captured to collect the captions.
    SpectrumWindowDialogs().EditComment = [text, this](QWidget*, const QString& caption, const QString&,
                                                       std::span<char, 130> comment) {
      m_Captions.push_back(caption.toStdString());
      // The whole buffer is zeroed first, so the text is terminated and nothing of an earlier
      // comment remains behind it. The copy does not check the length: text must stay below 130
      // characters to keep a terminator.
      std::fill(comment.begin(), comment.end(), '\0');
      std::copy(text.begin(), text.end(), comment.begin());
      return true;
    };
  }

  // The live series' records as the window holds them, by serial.
  std::map<std::string, PlugSpectrumType> LiveRecords(TfrmMDIChild& window) {
    // Loaded series are left out because they can carry the same serial as a live one and would
    // replace its record in the map.
    std::map<std::string, PlugSpectrumType> records;
    for (const TSeriesSnapshot& s : window.Series().Snapshot())
      if (s.Kind == TSeriesKind::skLive) records[s.SerialText] = s.Spectrum;
    return records;
  }

  // The reader's points equal the record's newest scan, pixel by pixel (scope values).
  static void ExpectPointsOf(const QJsonObject& read, const PlugSpectrumType& record, double tolerance) {
    // The file holds the pixels from start to stop only, while the record's arrays are indexed by
    // absolute pixel. An ASSERT that fails here leaves this helper, not the calling test.
    const std::vector<double> x = Numbers(read["x"]), y = Numbers(read["y"]);
    const int first = record.MeasConfig.m_StartPixel, last = record.MeasConfig.m_StopPixel;
    // Both ends are included: start pixel 10 and stop pixel 20 would give 11 points.
    ASSERT_EQ(int(y.size()), last - first + 1);
    ASSERT_EQ(x.size(), y.size());
    EXPECT_NEAR(x.front(), record.Wavelength[size_t(first)], 0.01);
    EXPECT_NEAR(x.back(), record.Wavelength[size_t(last)], 0.01);
    const std::vector<double>& scan = record.Scans.back();
    // Samples one pixel in 97 to keep the run short. File index p - first belongs to record index
    // p, so a shift by a single pixel shows up wherever neighbouring values differ by more than
    // the tolerance.
    for (int p = first; p <= last; p += 97) EXPECT_NEAR(y[size_t(p - first)], scan[size_t(p)], tolerance) << p;
  }

  fs::path m_Out;
  std::vector<std::string> m_Captions;
};

TEST_F(SpectrumWindowExports, JcampAndSpcOfTwoSeriesReadBackByIndependentReaders) {
  ExpectIndependentReaders();
  AnswerComments("run 7", false);
  TfrmMDIChild& window = StartWithSpectra({"SIMB"});
  // The chosen name serves as a pattern: "out.dx" becomes one file per series, with the serial
  // appended and the extension in capitals.
  const struct {
    bool spc;
    const char* chosen;
    const char* script;
    std::vector<std::string> files;
  } cases[] = {
      {false, "out.dx", "read_jcamp.mjs", {"out_SIMA.DX", "out_SIMB.DX"}},
      {true, "out.spc", "read_spc.js", {"out_SIMA.SPC", "out_SIMB.SPC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The folder is emptied for each case, so the listing below shows what this export wrote and
    // nothing from the case before.
    fs::remove_all(m_Out);
    fs::create_directories(m_Out);
    TFileDialogRequest asked;
    SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
      asked = r;
      return QStringList{QString::fromStdString((m_Out / c.chosen).string())};
    };
    m_Captions.clear();
    c.spc ? window.SaveAsSPCClick() : window.SaveAsDXClick();
    // Two series but a single prompt, since the comment is not asked per spectrum here.
    EXPECT_EQ(m_Captions, (std::vector<std::string>{"Comments"}));
    // The chosen name is not itself a file that gets written, so the dialog is not asked to
    // confirm replacing it.
    EXPECT_FALSE(asked.ConfirmOverwrite);
    EXPECT_EQ(asked.Filter, c.spc ? "SPC files (*.spc *.SPC)" : "DX files (*.dx *.DX)");
    EXPECT_FALSE(window.Thread().Paused());
    ASSERT_EQ(Names(m_Out), c.files) << ::testing::PrintToString(m_Messages->UserMessages());
    // Read after the export, so the comparison relies on no newer scan having replaced the
    // exported one in between.
    const auto records = LiveRecords(window);
    for (const std::string& file : c.files) {
      // Skips the four characters of "out_" and takes the next four: "out_SIMA.DX" gives "SIMA".
      const std::string serial = file.substr(4, 4);
      // ExpectPointsOf compares with the raw scan, which matches the exported values only in scope
      // mode.
      ASSERT_EQ(records.at(serial).MeasType, 0) << "scope values";
      const QJsonObject read = ReadWithIndependentReader(c.script, (m_Out / file).string());
      if (c.spc) {
        // Only the five characters of the comment are compared, so whatever follows them in the
        // memo does not matter here.
        EXPECT_EQ(read["memo"].toString().toStdString().substr(0, 5), "run 7");
        ExpectPointsOf(read, records.at(serial), 0.01);
      } else {
        EXPECT_EQ(read["info"].toObject()["TITLE"].toString(), "run 7");
        ExpectPointsOf(read, records.at(serial), 0.001);
      }
    }
  }
}

// The prompt stores the comment in Windows-1252; the SPC memo and the JCAMP-DX title hold it so, on
// both axes.
TEST_F(SpectrumWindowExports, ACommentBeyondAsciiReachesSpcAndJcampAsTyped) {
  // The escapes are single bytes, which makes the comment 13 bytes long; the same text in UTF-8
  // would take 16. A conversion on the way to the file would therefore change both content and
  // length.
  const std::string comment = "Probe \xB5\xB2 caf\xE9";  // "Probe µ² café" in Windows-1252
  AnswerComments(comment, false);
  TfrmMDIChild& window = StartWithSpectrum();
  for (const bool wavenumbers : {false, true}) {
    SCOPED_TRACE(wavenumbers);
    window.findChild<QCheckBox*>("WaveNumberCheck")->setChecked(wavenumbers);
    fs::remove_all(m_Out);
    fs::create_directories(m_Out);
    // The answer to the file dialog is replaced before each save. Both files share the folder and
    // the stem "note", and differ in extension.
    ChooseFile(m_Out / "note.spc");
    window.SaveAsSPCClick();
    ChooseFile(m_Out / "note.dx");
    window.SaveAsDXClick();
    ASSERT_EQ(Names(m_Out), (std::vector<std::string>{"note_SIMA.DX", "note_SIMA.SPC"}));
    std::ifstream spc(m_Out / "note_SIMA.SPC", std::ios::binary);
    const std::string spcBytes((std::istreambuf_iterator<char>(spc)), {});
    // The memo field of an SPC header starts at byte 88. Comparing 14 bytes, the 13 of the comment
    // and the terminator, also shows that nothing is appended to it.
    EXPECT_EQ(spcBytes.substr(88, comment.size() + 1), comment + '\0') << "memo";
    std::ifstream dx(m_Out / "note_SIMA.DX", std::ios::binary);
    std::string title;
    std::getline(dx, title);
    // getline removes the line feed but keeps the carriage return, so this also checks that the
    // title line ends in CR LF.
    EXPECT_EQ(title, "##TITLE= " + comment + "\r");
  }
}

TEST_F(SpectrumWindowExports, WavenumberExportsWriteOneFilePerSeries) {
  ExpectIndependentReaders();
  TfrmMDIChild& window = StartWithSpectra({"SIMB"});
  window.findChild<QCheckBox*>("WaveNumberCheck")->setChecked(true);
  ChooseFile(m_Out / "wn.dx");
  window.SaveAsDXClick();
  ASSERT_EQ(Names(m_Out), (std::vector<std::string>{"wn_SIMA.DX", "wn_SIMB.DX"}));
  const auto records = LiveRecords(window);
  for (const char* serial : {"SIMA", "SIMB"}) {
    const QJsonObject read =
        ReadWithIndependentReader("read_jcamp.mjs", (m_Out / ("wn_" + std::string(serial) + ".DX")).string());
    const std::vector<double> x = Numbers(read["x"]);
    const PlugSpectrumType& r = records.at(serial);
    // front() and back() on an empty vector are undefined, so a file without points has to stop
    // the test here.
    ASSERT_FALSE(x.empty());
    // Wavenumber in 1/cm is 1e7 divided by the wavelength in nm: 1000 nm gives 10000 and 500 nm
    // gives 20000. The stop pixel, with the longest wavelength, therefore comes first when the
    // axis ascends.
    EXPECT_NEAR(x.front(), 1e7 / r.Wavelength[r.MeasConfig.m_StopPixel], 0.01) << "ascending wavenumbers";
    EXPECT_NEAR(x.back(), 1e7 / r.Wavelength[r.MeasConfig.m_StartPixel], 0.01);
  }
}

TEST_F(SpectrumWindowExports, LoadedSpectraGoOutOnlyWhenWanted) {
  TfrmMDIChild& window = StartWithSpectrum();
  // Saving the live spectrum and dropping the file back gives the window a live and a loaded
  // series with the same serial, SIMA. The exported names can then differ only by their stem.
  ChooseFile(m_Data / "stored.Raw8");
  window.SaveBtn1Click();
  window.DropFiles({QString::fromStdString((m_Data / "stored.Raw8").string())});
  int asked = 0;
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    fs::remove_all(m_Out);
    fs::create_directories(m_Out);
    SpectrumWindowDialogs().AskYesNo = [&](QWidget*, const QString& question) {
      EXPECT_EQ(question, "Should the Loaded Spectra be exported as well?");
      // Counts the questions, so that the check at the end proves one question per export,
      // whichever answer was given.
      ++asked;
      return loaded;
    };
    ChooseFile(m_Out / "run.spc");
    window.SaveAsSPCClick();
    // A loaded spectrum is named after its file, in the chosen folder.
    const std::vector<std::string> expected =
        loaded ? std::vector<std::string>{"run_SIMA.SPC", "stored_SIMA.SPC"} : std::vector<std::string>{"run_SIMA.SPC"};
    EXPECT_EQ(Names(m_Out), expected);
  }
  EXPECT_EQ(asked, 2);
}

TEST_F(SpectrumWindowExports, CancelledPromptOrDialogWritesNothingAndResumes) {
  Services().OptionsValue.SuppressSaveComments = false;
  // With comments asked per spectrum, the caption names the serial, which is what the captions
  // below are compared with.
  Services().OptionsValue.CommentPerSavedSpectra = true;
  TfrmMDIChild& window = StartWithSpectrum();
  const size_t messages = m_Messages->UserMessages().size();
  std::vector<std::string> captions;
  SpectrumWindowDialogs().EditComment = [&](QWidget*, const QString& caption, const QString& instruction,
                                            std::span<char, 130>) {
    captions.push_back(caption.toStdString());
    EXPECT_EQ(instruction, "Comments to save with this measurement:");
    return false;
  };
  int dialogs = 0;
  // Answers with a usable name on purpose: if a cancelled prompt still led to the dialog, the
  // count would rise and a file could appear.
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    ++dialogs;
    return QStringList{QString::fromStdString((m_Out / "x.dx").string())};
  };
  window.SaveAsDXClick();
  window.SaveAsSPCClick();
  window.SaveBtn1Click();
  // Three exports, each stopped at its own prompt; with one live series that makes three equal
  // captions.
  EXPECT_EQ(captions, (std::vector<std::string>(3, "Comments for SIMA")));
  EXPECT_EQ(dialogs, 0);
  // From here the prompt is accepted and the file dialog is cancelled instead, which covers the
  // second place where an export can be given up.
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) { return QStringList(); };
  AnswerComments("x", true);
  window.SaveAsDXClick();
  window.SaveToExistingExcelClick();
  window.ActiveFWHM1Click();
  EXPECT_TRUE(fs::is_empty(m_Out));
  EXPECT_TRUE(fs::is_empty(m_Data));
  EXPECT_FALSE(window.Thread().Paused());
  EXPECT_EQ(m_Messages->UserMessages().size(), messages);
}

TEST_F(SpectrumWindowExports, WorkbookOfTwoSeriesSavedThroughTheNameDialog) {
  TfrmMDIChild& window = StartWithSpectra({"SIMB"});
  platform::excel::Application& host = platform::excel::Application::Shared();
  const fs::path book = m_Out / "two.xlsx";
  // The answers are set up before the click, because a modal dialog runs its own event loop and
  // the click does not return until it is closed.
  AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(QString::fromStdString(book.string()));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast.
    static_cast<QDialog*>(d)->accept();
  });
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(QMessageBox::No); });
  window.SaveToNewExcelClick();
  EXPECT_FALSE(window.Thread().Paused());
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
  auto sheets = excel_probe::ReadBack(book);
  ASSERT_EQ(sheets.size(), 2u);
  // The names are sorted because the test does not depend on the order of the sheets.
  std::vector<std::string> names{sheets[0].name, sheets[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_NE(names[0].find("SIMA"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("SIMB"), std::string::npos) << names[1];
  // The "Mode/Unit-->" row names what the values are, as the chart's y-axis does.
  for (const auto& sheet : sheets) {
    // Cells are keyed by row and column, so {2, 1} is row 2 in the first column. The count is
    // asserted first because at() throws when a cell is absent.
    ASSERT_TRUE(sheet.cells.count({2, 1}));
    EXPECT_EQ(std::get<std::string>(sheet.cells.at({2, 1})), "Mode/Unit-->");
    ASSERT_TRUE(sheet.cells.count({2, 2})) << sheet.name;
    EXPECT_EQ(std::get<std::string>(sheet.cells.at({2, 2})), "Scope [ADC Counts]") << sheet.name;
  }
  // The highest used column stands for the sheet's width, since the probe returns a map of cells.
  auto columns = [](const excel_probe::ProbeSheet& sheet) {
    int highest = 0;
    for (const auto& [at, value] : sheet.cells) highest = std::max(highest, at.second);
    return highest;
  };
  const int before = columns(sheets[0]);

  // Into the existing file: one more column per sheet, saved over it through the same dialog.
  std::function<void(QMessageBox*)> confirmThenDecline = [&](QMessageBox* box) {
    if (box->objectName() == "OpenWorkbookQuestion") {
      box->done(QMessageBox::No);
      return;
    }
    // Registered again before the click, because the click closes this box and the next one may
    // open before control comes back here.
    AnswerNextModal<QMessageBox>(confirmThenDecline);
    // The file dialog asks through a static message box, which reads the button clicked.
    box->button(QMessageBox::Yes)->click();
  };
  // Two file choices follow: this one answers which workbook to add to, and the QFileDialog
  // handler below answers the name to save under.
  ChooseFile(book);
  AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->selectedFiles().value(0).toStdString(), book.string()) << "the existing file is offered";
    // Replacing the file is confirmed, then opening it declined.
    AnswerNextModal<QMessageBox>(confirmThenDecline);
    d->selectFile(QString::fromStdString(book.string()));
    static_cast<QDialog*>(d)->accept();
  });
  window.SaveToExistingExcelClick();
  sheets = excel_probe::ReadBack(book);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(columns(sheets[0]), before + 1);

  // A cancelled name leaves the workbook open in the host; the program offers it before it ends.
  AnswerNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  window.SaveToNewExcelClick();
  ASSERT_EQ(host.UnsavedWorkbooks().size(), 1u);
  const fs::path later = m_Out / "later.xlsx";
  // The offer is answered in two steps: Yes to saving the workbook, then a name for it.
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(QMessageBox::Yes); });
  AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(QString::fromStdString(later.string()));
    static_cast<QDialog*>(d)->accept();
  });
  OfferUnsavedWorkbooks(nullptr, m_Data, host);
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
  EXPECT_EQ(excel_probe::ReadBack(later).size(), 2u);
}

// In absolute irradiance with the chart in photons, a spectrum's column holds its processed values
// (irradiance), and its "Mode/Unit-->" row says so instead of naming the photons the chart shows.
TEST_F(SpectrumWindowExports, WorkbookColumnsNameTheValuesTheyHoldWhileTheChartShowsPhotons) {
  TfrmMDIChild& window = StartWithSpectrum();
  window.findChild<QCheckBox*>("PhotonDensityCheck")->setChecked(true);
  window.SelectMode(4, false);
  // The new mode shows in a record only once a spectrum measured in it has arrived, so the test
  // clock is moved on until one does. The count guards at() while there is no record.
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(50));
    const auto records = LiveRecords(window);
    return records.count("SIMA") && records.at("SIMA").MeasType == 4;
  }));
  const PlugSpectrumType record = LiveRecords(window).at("SIMA");
  std::vector<double> irradiance;
  // Scans are indexed from zero, so ScanCount - 1 is the newest one.
  ASSERT_TRUE(CalculateProcessedSpectrum(record, int(record.ScanCount) - 1, irradiance));

  const fs::path book = m_Out / "photons.xlsx";
  AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(QString::fromStdString(book.string()));
    static_cast<QDialog*>(d)->accept();
  });
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(QMessageBox::No); });
  window.SaveToNewExcelClick();
  const auto sheets = excel_probe::ReadBack(book);
  ASSERT_EQ(sheets.size(), 1u);
  const auto& cells = sheets[0].cells;
  ASSERT_TRUE(cells.count({2, 2}));
  EXPECT_EQ(std::get<std::string>(cells.at({2, 2})), TChartThread::LeftAxisTitle(4, false));
  const int first = record.MeasConfig.m_StartPixel, last = record.MeasConfig.m_StopPixel;
  for (int p = first; p <= last; p += 211) {
    // Spectral values begin in row 7: the start pixel is in row 7 and the pixel 211 further on in
    // row 218.
    ASSERT_TRUE(cells.count({7 + p - first, 2})) << p;
    // The tolerance is relative for values above 1 and absolute below: 5000 may differ by 5e-6,
    // 0.2 by 1e-9.
    EXPECT_NEAR(std::get<double>(cells.at({7 + p - first, 2})), irradiance[size_t(p)],
                1e-9 * std::max(1.0, std::fabs(irradiance[size_t(p)])))
        << p;
  }
}

// Excel (Existing File) into a workbook the host cannot keep whole (one formula): what it cannot keep is
// said once, before the name dialog proposes a new name. Into a plain workbook nothing is said and the
// file itself is offered.
TEST_F(SpectrumWindowExports, AnExistingWorkbookSaysWhatItCannotKeepBeforeANewNameIsProposed) {
  TfrmMDIChild& window = StartWithSpectrum();
  struct TCase {
    const char* Name;
    bool Formula;
    const char* Proposed;
  };
  for (const TCase& c : {TCase{"Data.xlsx", true, "Data_1.xlsx"}, TCase{"Plain.xlsx", false, "Plain.xlsx"}}) {
    SCOPED_TRACE(c.Name);
    const fs::path existing = m_Out / c.Name;
    (c.Formula ? excel_probe::MakeWithFormulaOpenpyxl : excel_probe::MakeWithOpenpyxl)(existing);
    const size_t before = m_Messages->UserMessages().size();
    std::vector<std::string> toldBeforeTheName;
    std::string proposed;
    ChooseFile(existing);
    // The messages are copied while the name dialog is open, which proves that the notice came
    // before it and not merely during the same save. Those from before this case are skipped.
    AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
      const std::vector<std::string> all = m_Messages->UserMessages();
      toldBeforeTheName.assign(all.begin() + std::ptrdiff_t(before), all.end());
      proposed = d->selectedFiles().value(0).toStdString();
      d->reject();
    });
    window.SaveToExistingExcelClick();
    EXPECT_EQ(proposed, (m_Out / c.Proposed).string());
    const std::vector<std::string> expected =
        c.Formula ? std::vector<std::string>{"\"Data.xlsx\" cannot be written back whole. Formulas are replaced by "
                                             "their last calculated values. Save the workbook with the spectra under "
                                             "a new name to keep \"Data.xlsx\" as it is."}
                  : std::vector<std::string>{};
    EXPECT_EQ(toldBeforeTheName, expected);
    EXPECT_EQ(m_Messages->UserMessages().size(), before + expected.size()) << "said once";
    // The rejected dialog left the workbook open and unsaved. It is closed here so that the next
    // case starts without it.
    for (const platform::excel::Workbook& book : platform::excel::Application::Shared().UnsavedWorkbooks())
      book.Close();
  }
  EXPECT_FALSE(window.Thread().Paused());
}

TEST_F(SpectrumWindowExports, FwhmListOfThePickedSeries) {
  TfrmMDIChild& window = StartWithSpectrum();
  int32_t parent = -1;
  double peakX = 0;
  {
    // The series pointer is used only while the lock is held; just the id and the peak position
    // are carried out of the block.
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* s = window.Series().Items().front();
    parent = s->Id;
    // The marker is put at the highest point of the curve, where a peak width can be found. The
    // offset into Y is also the index into X.
    const auto top = std::max_element(s->Y.begin(), s->Y.end());
    peakX = s->X[size_t(top - s->Y.begin())];
  }
  const int32_t marker = window.Series().AddFwhmMarker({parent, false, float(peakX), 0});
  ASSERT_GE(marker, 0);
  window.Thread().Wake(0);
  // The marker is added without a result, so the test waits until Found is set. The lock is taken
  // anew on each poll and is not held between polls.
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    TSeriesListLock lock(window.Series());
    const TSeriesInfo* m = window.Series().FindSeries(marker);
    return m && m->Found;
  }));
  // Starts at -2, which is neither a series id nor the -1 for nothing picked, so the check below
  // proves that the picker was called.
  int32_t picked = -2;
  SpectrumWindowDialogs().PickSeries = [&](QWidget*, TSeriesList&) { return picked = parent; };
  TFileDialogRequest asked;
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& r) {
    asked = r;
    return QStringList{QString::fromStdString((m_Out / "fwhm.txt").string())};
  };
  window.ActiveFWHM1Click();
  EXPECT_EQ(picked, parent);
  EXPECT_EQ(asked.Title, "Save Active FWHM");
  // Unlike in the spectrum exports, the chosen name is the file that gets written, so replacing it
  // has to be confirmed.
  EXPECT_TRUE(asked.ConfirmOverwrite);
  std::ifstream in(m_Out / "fwhm.txt");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("SIMA"), std::string::npos) << text;
  EXPECT_FALSE(window.Thread().Paused());

  // Nothing picked: nothing asked, nothing written.
  fs::remove(m_Out / "fwhm.txt");
  // The file dialog would still answer with fwhm.txt, so an export that ignored the -1 would leave
  // a file in the folder.
  SpectrumWindowDialogs().PickSeries = [](QWidget*, TSeriesList&) { return -1; };
  window.ActiveFWHM1Click();
  EXPECT_TRUE(fs::is_empty(m_Out));
}

TEST_F(SpectrumWindowExports, ImportV7TakesTenFilesAndPassesOverBadOnesSilently) {
  TfrmMDIChild& window = StartWithSpectrum();
  const fs::path old = Settings() / "v7";
  fs::create_directories(old);
  QStringList chosen;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import reads it. "gone.ROH" is chosen below but never created.
  std::ofstream(old / "bad.ROH") << "not a spectrum";
  chosen << QString::fromStdString((old / "bad.ROH").string()) << QString::fromStdString((old / "gone.ROH").string());
  // With the two bad names in front, twelve files are chosen. The limit of ten covers these two
  // and S0 to S7, so S8 and S9 are not read.
  for (int i = 0; i < 10; ++i) {
    const fs::path file = old / ("S" + std::to_string(i) + ".ROH");
    WriteLegacy(file, "OLD" + std::to_string(i), float(100 * i));
    chosen << QString::fromStdString(file.string());
  }
  std::vector<QString> folders;
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    EXPECT_EQ(request.Title, "Select a maximum of 10 files to be opened");
    EXPECT_EQ(request.Filter.toStdString(), ImportFilter(0));
    folders.push_back(request.Folder);
    return chosen;
  };
  const size_t messages = m_Messages->UserMessages().size();
  window.LoadV7BtnClick();
  std::vector<std::string> loaded;
  {
    TSeriesListLock lock(window.Series());
    for (const TSeriesInfo* s : window.Series().Items())
      if (s->Kind == TSeriesKind::skFile) {
        EXPECT_EQ(s->FileGeneration, 7);
        loaded.push_back(s->SerialText);
      }
  }
  // The first ten chosen are read: two of them are passed over, without a word.
  EXPECT_EQ(loaded, (std::vector<std::string>{"OLD0", "OLD1", "OLD2", "OLD3", "OLD4", "OLD5", "OLD6", "OLD7"}));
  EXPECT_EQ(m_Messages->UserMessages().size(), messages);
  EXPECT_TRUE(window.findChild<QToolButton*>("ExportBtn")->isEnabled());

  // The dialog starts in the data folder, then in the folder of the first file chosen.
  window.LoadV7BtnClick();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].toStdString(), m_Data.string());
  EXPECT_EQ(folders[1].toStdString(), old.string());
}

TEST_F(SpectrumWindowExports, SavedFileCarriesTheComment) {
  AnswerComments("lamp check", false);
  TfrmMDIChild& window = StartWithSpectrum();
  ChooseFile(m_Data / "c.Raw8");
  window.SaveBtn1Click();
  int count = 0;
  // The header is read first because it supplies the count that LoadSpectra is then given.
  ASSERT_TRUE(TSpectrumFileIO::ReadFileHeader((m_Data / "c.Raw8").string(), count));
  specarraytype spectra;
  TMergeGroupName group{};
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((m_Data / "c.Raw8").string(), spectra, group, count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(FixedText(spectra[0].Comment), "lamp check");
}

TEST_F(SpectrumWindowExports, StatusTimerFollowsNewSpectraAndRestsOtherwise) {
  TfrmMDIChild& window = StartWithSpectrum();
  auto* timer = window.findChild<TRestingTimer*>("UpdateStatusBarTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Interval(), 500);
  // Nothing changes: after the ticks the start and its frames asked for, it rests.
  EXPECT_TRUE(ProcessUntil([&] { return !timer->Ticking(); }));
  EXPECT_EQ(window.StatusText(1), "") << "no cursor, no reading";
  EXPECT_EQ(window.StatusText(2), "") << "no periodic saving";

  // The cursor on the curve reads its value; the timer follows the values as new spectra arrive.
  auto* menu = window.findChild<QMenu*>("AssignCursorMenu");
  ASSERT_NE(menu, nullptr);
  // Raising aboutToShow by name lets the menu prepare its entries without opening a popup, which
  // would wait for input.
  QMetaObject::invokeMethod(menu, "aboutToShow");
  QAction* curve = nullptr;
  // Entries with negative data are passed over; of the others the last one is taken.
  for (QAction* a : menu->actions())
    if (a->data().toInt() >= 0) curve = a;
  ASSERT_NE(curve, nullptr);
  curve->trigger();
  const QString first = window.StatusText(1);
  EXPECT_TRUE(first.startsWith("SIMA: Wavelength: ")) << first.toStdString();

  PlugSpectrumType spectrum;
  Host("Spectrum").Devices()->FindById(IdOf(*m_Sim))->GetSpectrum(spectrum);
  // Changes the values clearly, 500 becoming 2000 for example, so that the reading at the cursor
  // has to differ from the first one.
  for (double& v : spectrum.Scans.back()) v = v * 2 + 1000;
  const TSpectrumView view(spectrum);
  // The timer must be at rest before the spectrum is posted; otherwise the ticking awaited below
  // could be left over from the cursor's assignment.
  EXPECT_TRUE(ProcessUntil([&] { return !timer->Ticking(); }));
  Host("Spectrum").PostMeasurement(IdOf(*m_Sim), view.Record(), 3);
  // The new spectrum's frame wakes it: the reading follows at its next tick, then it rests again.
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    return timer->Ticking();
  }));
  ASSERT_TRUE(ProcessUntil([&] { return window.StatusText(1) != first; }));
  EXPECT_TRUE(ProcessUntil([&] { return !timer->Ticking(); }));

  // A measurement keeps it ticking whether frames come or not; its end lets it rest.
  window.MeasStatusChanged(1);
  QElapsedTimer waited;
  waited.start();
  bool rested = false;
  // Waits in real time for 1200 ms, more than two intervals of 500 ms, so a timer that wanted to
  // rest would have had its chance. The loop ends early if it does.
  while (waited.elapsed() < 1200 && !rested) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    rested = !timer->Ticking();
  }
  EXPECT_FALSE(rested) << "stopped while measuring";
  window.MeasStatusChanged(0);
  EXPECT_TRUE(ProcessUntil([&] { return !timer->Ticking(); }));
}

}  // namespace
}  // namespace lumetra8::test
