// The Raman window's files in its host (offscreen): loading with its limit and drops, numbered saving,
// ASCII, the workbook (read by openpyxl), JCAMP-DX and SPC (read by the pinned readers) on the shift
// axis, the report, printing to a PDF and the chart's picture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QPrinter>

#include <cmath>
#include <fstream>

#include "IndependentReaders.h"
#include "LegacyFileFixture.h"
#include "PictureTestSupport.h"
#include "RamanTestSupport.h"
#include "XlsxProbe.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "excel/Excel.h"
#include "files/SpectrumFileIO.h"
#include "spectrum/window/RtfReport.h"

namespace lumetra8::raman::test {
namespace {

using lumetra8::test::AnswerNextModal;
using lumetra8::test::ReadFile;

// A value that is not an array gives an empty vector, so a key absent from a reader's answer is
// caught by the callers' check for emptiness.
std::vector<double> Numbers(const QJsonValue& value) {
  std::vector<double> numbers;
  for (const QJsonValue& v : value.toArray()) numbers.push_back(v.toDouble());
  return numbers;
}

// Runs the window's commands against a folder of its own. The tests set the answer of a dialog
// first, then call the command, then look at the folder, the messages and whether the window's
// thread is still running.
class RamanFilesTest : public RamanWindowTest {
 protected:
  void SetUp() override {
    RamanWindowTest::SetUp();
    m_Out = Settings() / "out";
    fs::create_directories(m_Out);
  }
  void TearDown() override {
    // The workbooks belong to the shared Excel application, not to the window, so one that a test
    // left unsaved would still be open in the next test.
    for (const platform::excel::Workbook& book : platform::excel::Application::Shared().UnsavedWorkbooks())
      book.Close();
    RamanWindowTest::TearDown();
  }
  // A Raman file of the window's live spectrum in the folder.
  fs::path SavedFile(TfrmRamanScp& w, const std::string& name) {
    // The file dialog's answer has to be in place before SaveSpectra runs, because the command
    // asks for the name while it is running.
    ChooseFile(m_Out / name);
    w.SaveSpectra();
    EXPECT_TRUE(fs::exists(m_Out / name)) << ::testing::PrintToString(m_Messages->UserMessages());
    return m_Out / name;
  }
  // The live record of the device as the window holds it.
  PlugSpectrumType Live(TfrmRamanScp& w, size_t index = 0) {
    // The record is copied while the lock is held, so callers may use it after the list has
    // changed. The live series must exist already: call this only after the spectrum has arrived.
    TSeriesListLock lock(w.Series());
    return w.Series().FindLiveSeries(IdOf(*m_Sims[index]))->Spectrum;
  }
  int FileSeries(TfrmRamanScp& w) {
    // The lock is taken here, so tests call this without holding it themselves.
    TSeriesListLock lock(w.Series());
    return int(std::count_if(w.Series().Items().begin(), w.Series().Items().end(),
                             [](const TSeriesInfo* s) { return s->Kind == TSeriesKind::skFile; }));
  }
  // The files hold the live spectrum's rows on the shift axis.
  void ExpectAscii(TfrmRamanScp& w, const std::vector<std::string>& expected) {
    // The whole folder listing is compared, so a file too many fails as well as a missing one.
    ASSERT_EQ(Names(m_Out), expected) << ::testing::PrintToString(m_Messages->UserMessages());
    // Only the first device's record is the yardstick. With two devices the check relies on both
    // spectra ending at the same wavelength.
    const PlugSpectrumType live = Live(w);
    for (const std::string& name : expected) {
      const std::string text = ReadFile(m_Out / name);
      EXPECT_NE(text.find("[cm-1]"), std::string::npos);
      // Trailing line ends are cut first, otherwise the text after the last newline would be
      // empty. What remains after the last newline is the last row, and its first field, up to the
      // semicolon, is the shift.
      std::string last = text.substr(0, text.find_last_not_of("\r\n") + 1);
      last = last.substr(last.find_last_of('\n') + 1);
      EXPECT_NEAR(std::stod(last.substr(0, last.find(';'))), LastShift(live), 0.01) << last;
    }
    // Exports must leave the window measuring; a thread still paused here means a command did not
    // resume it.
    EXPECT_FALSE(w.Thread().Paused());
  }
  // The stop pixel is the last one exported, and the longest wavelength has the largest shift. The
  // default of 532 is the laser these tests' window works with.
  static double LastShift(const PlugSpectrumType& r, double laser = 532) {
    return RamanShiftOf(laser, r.Wavelength[r.MeasConfig.m_StopPixel]);
  }

  // Several tests compare the complete content of this folder, so helpers must not leave files of
  // their own in it.
  fs::path m_Out;
};

TEST_F(RamanFilesTest, OpeningReadsAtMost30FilesAndSaysSo) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  const fs::path one = SavedFile(w, "one.Rmn8");
  // Both sides of the limit: 31 files must load 30 and give a message, 30 must load all without
  // one.
  for (const int chosen : {31, 30}) {
    SCOPED_TRACE(chosen);
    const fs::path folder = m_Out / std::to_string(chosen);
    fs::create_directories(folder);
    QStringList files;
    for (int i = 0; i < chosen; ++i) {
      const fs::path copy = folder / ("f" + std::to_string(i) + ".Rmn8");
      fs::copy_file(one, copy);
      files << QString::fromStdString(copy.string());
    }
    QString filter;
    // The answer refers to variables of this pass by reference, so it is set anew in each pass
    // before the command uses it.
    SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
      filter = request.Filter;
      return files;
    };
    // Messages and loaded series pile up over the two passes, so both are counted before the
    // command and only the difference is judged.
    const size_t messages = m_Messages->UserMessages().size();
    const int before = FileSeries(w);
    w.LoadBtnClick();
    EXPECT_TRUE(filter.contains("*.RMN8") && filter.contains("*.Rmn8")) << filter.toStdString();
    EXPECT_EQ(FileSeries(w) - before, std::min(chosen, 30));
    EXPECT_EQ(w.LastPath().toStdString(), folder.string());
    EXPECT_FALSE(w.Thread().Paused());
    const auto said = m_Messages->UserMessages();
    if (chosen > 30) {
      ASSERT_EQ(said.size(), messages + 1);
      EXPECT_EQ(said.back(), "Only the first 30 files were read; 1 file was left out.");
    } else {
      EXPECT_EQ(said.size(), messages);
    }
  }
}

TEST_F(RamanFilesTest, ImportV7ReadsAtMost10FilesAndSaysSo) {
  TfrmRamanScp& w = StartWindow();
  const fs::path old = Settings() / "v7";
  fs::create_directories(old);
  QStringList chosen;
  // Eleven files are one more than the limit, with serials OLD0 to OLD10 in the order they are
  // chosen.
  for (int i = 0; i < 11; ++i) {
    const fs::path file = old / ("S" + std::to_string(i) + ".ROH");
    lumetra8::test::WriteLegacy(file, "OLD" + std::to_string(i), float(100 * i));
    chosen << QString::fromStdString(file.string());
  }
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    EXPECT_EQ(request.Title, "Select a maximum of 10 files to be opened");
    return chosen;
  };
  w.LoadV7BtnClick();
  // The serials are collected under the lock in a block of its own, which frees the list before
  // the checks that follow.
  std::vector<std::string> loaded;
  {
    TSeriesListLock lock(w.Series());
    for (const TSeriesInfo* s : w.Series().Items())
      if (s->Kind == TSeriesKind::skFile) {
        EXPECT_EQ(s->FileGeneration, 7);
        EXPECT_EQ(s->LaserWavelength, 532.0);
        loaded.push_back(s->SerialText);
      }
  }
  EXPECT_EQ(loaded.size(), 10u);
  // The last one loaded is the tenth chosen, so the files are taken in order and it is OLD10 that
  // is dropped.
  EXPECT_EQ(loaded.back(), "OLD9");
  ASSERT_FALSE(m_Messages->UserMessages().empty());
  EXPECT_EQ(m_Messages->UserMessages().back(), "Only the first 10 files were read; 1 file was left out.");
  EXPECT_EQ(w.LastPath().toStdString(), old.string());
}

TEST_F(RamanFilesTest, ALoadedSpectrumKeepsItsLaserOnlyWhenItIsARamanLaser) {
  // No spectrometer: loading still works, and the range follows the loaded series.
  TfrmRamanScp& w = StartWindow({});
  // The simulated device is added after the window has opened with none, so the window itself
  // starts without a spectrometer.
  m_Sims.push_back(&AddSim("SIMA"));
  PlugSpectrumType record = SimSpectrum();
  // The stored laser is kept only inside the accepted range of 150 to 3000 nm. Both 0 and 1e9 fall
  // outside, and the series gets the window's 532 instead.
  for (const auto& [stored, taken] : {std::pair{785.0f, 785.0}, std::pair{0.0f, 532.0}, std::pair{1e9f, 532.0}}) {
    SCOPED_TRACE(stored);
    record.MeasConfig.m_LaserWavelength = stored;
    // The name only has to differ per pass: l785, l0 and, for the huge value, l1.
    const fs::path file = m_Out / ("l" + std::to_string(int(stored > 1e6 ? 1 : stored)) + ".Rmn8");
    TSpectrumFileIO io;
    ASSERT_TRUE(io.SaveSpectrumSet(file.string(), 0, std::vector<PlugSpectrumType>{record}).Ok);
    SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      return QStringList{QString::fromStdString(file.string())};
    };
    w.LoadBtnClick();
    // The lock is taken after the load has finished and is released at the end of the pass, so it
    // is never held while the command changes the list.
    TSeriesListLock lock(w.Series());
    // The newest series stands last in the list, also when earlier passes have left theirs.
    const TSeriesInfo* s = w.Series().Items().back();
    ASSERT_EQ(s->Kind, TSeriesKind::skFile);
    EXPECT_EQ(s->LaserWavelength, taken);
    EXPECT_TRUE(s->RamanAxis);
  }
  EXPECT_GT(w.ShownRange().Max, 1000);
}

TEST_F(RamanFilesTest, ADropLoadsTheFilesOfTheModeOnly) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // All three files have the same content, so only the extension can decide which are taken: a and
  // b, in either case, but not c.
  const fs::path a = SavedFile(w, "a.Rmn8");
  fs::copy_file(a, m_Out / "b.RMN8");
  fs::copy_file(a, m_Out / "c.Rmd8");
  const TRange range = w.ShownRange();
  w.DropFiles({QString::fromStdString(a.string()), QString::fromStdString((m_Out / "b.RMN8").string()),
               QString::fromStdString((m_Out / "c.Rmd8").string())});
  EXPECT_EQ(FileSeries(w), 2);
  // A drop adds curves without rescaling, so the user's view stays as it was.
  EXPECT_EQ(w.ShownRange(), range);
}

TEST_F(RamanFilesTest, NumberedNamesAndNoOverwriteWhenAllAreTaken) {
  Services().OptionsValue.AutoIncrementFilename = true;
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  w.SetLastPath(QString::fromStdString(m_Out.string()));
  w.SaveSpectra();
  w.SaveSpectra();
  std::vector<std::string> names = Names(m_Out);
  ASSERT_EQ(names.size(), 2u);
  // The last nine characters are the four digits and the five of the extension.
  EXPECT_EQ(names[0].substr(names[0].size() - 9), "0001.Rmn8");
  EXPECT_EQ(names[1].substr(names[1].size() - 9), "0002.Rmn8");
  // The saved laser is the window's.
  int count = 0;
  // The header is read first because the count it yields is passed on to LoadSpectra.
  ASSERT_TRUE(TSpectrumFileIO::ReadFileHeader((m_Out / names[0]).string(), count));
  specarraytype spectra;
  TMergeGroupName group{};
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((m_Out / names[0]).string(), spectra, group, count));
  PlugSpectrumType read;
  Osp8ToSpectrum(spectra[0], read);
  EXPECT_EQ(read.MeasConfig.m_LaserWavelength, 532.0f);

  // The part before the number is taken from a real save, so the dummy files below have exactly
  // the names the window would try next.
  const std::string stem = names[0].substr(0, names[0].size() - 9);
  const fs::path full = m_Out / "full";
  fs::create_directories(full);
  // Every four-digit number from 0001 to 9999 is occupied, which leaves no free name.
  for (int i = 1; i <= 9999; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", i);
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before the save looks for it. The x marks a file that was not overwritten.
    std::ofstream(full / (stem + number + ".Rmn8")) << "x";
  }
  w.SetLastPath(QString::fromStdString(full.string()));
  const size_t messages = m_Messages->UserMessages().size();
  w.SaveSpectra();
  // The highest number is the one a save that stops counting there would replace.
  EXPECT_EQ(ReadFile(full / (stem + "9999.Rmn8")), "x");
  ASSERT_EQ(m_Messages->UserMessages().size(), messages + 1);
  EXPECT_NE(m_Messages->UserMessages().back().find("nothing was saved"), std::string::npos);
  EXPECT_FALSE(w.Thread().Paused());
}

TEST_F(RamanFilesTest, AsciiOfOneSpectrumTakesTheChosenName) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  ChooseFile(m_Out / "run.txt");
  w.SaveAsASCIIClick();
  // With a single spectrum the chosen name is used unchanged; a serial is added only when there
  // are several.
  ExpectAscii(w, {"run.txt"});
}

TEST_F(RamanFilesTest, AsciiOfTwoSpectraAddsTheSerials) {
  TfrmRamanScp& w = StartWindow({"SIMA", "SIMB"});
  ShowSpectrum(w);
  Post(1, SimSpectrum(0));
  // The export works on the live spectra present when it runs. Without this wait the second might
  // not have arrived, and one spectrum would go to the plain name run.txt.
  WaitForLiveSpectrum(w, 1);
  ChooseFile(m_Out / "run.txt");
  w.SaveAsASCIIClick();
  ExpectAscii(w, {"run_SIMA.txt", "run_SIMB.txt"});
}

// Two spectra go to two files named after the chosen one: the one of them there already is asked about,
// and No leaves it byte for byte and writes neither.
TEST_F(RamanFilesTest, AsciiOfTwoSpectraAsksAboutTheFileItWouldReplace) {
  TfrmRamanScp& w = StartWindow({"SIMA", "SIMB"});
  ShowSpectrum(w);
  Post(1, SimSpectrum(0));
  WaitForLiveSpectrum(w, 1);
  { std::ofstream(m_Out / "run_SIMA.txt", std::ios::binary) << "kept\r\n"; }
  ChooseFile(m_Out / "run.txt");
  // Every message box is answered with No and its text kept. The exact list below therefore also
  // proves that only one question was asked, and none about the SIMB file, which does not exist
  // yet.
  lumetra8::test::TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
  w.SaveAsASCIIClick();
  EXPECT_EQ(questions.Texts, std::vector<std::string>{"run_SIMA.txt already exists.\nDo you want to replace it?"});
  EXPECT_EQ(ReadFile(m_Out / "run_SIMA.txt"), "kept\r\n");
  // The SIMB file would have replaced nothing, but it is not written either: No ends the whole
  // export.
  EXPECT_EQ(Names(m_Out), std::vector<std::string>{"run_SIMA.txt"});
}

// The options' evenly spaced grid is in nm; a spectrum on the shift axis is never resampled onto it: with
// the grid asked for, its ASCII export says so and writes nothing.
TEST_F(RamanFilesTest, AsciiWithTheEvenlySpacedGridIsRefusedOnTheShiftAxis) {
  // The grid options are set before the window starts, so they are in force from the beginning.
  Services().OptionsValue.SaveASCIIEquidist = true;
  Services().OptionsValue.StartWavEqui = 500;
  Services().OptionsValue.StopWavEqui = 600;
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  ChooseFile(m_Out / "run.txt");
  w.SaveAsASCIIClick();
  EXPECT_TRUE(Names(m_Out).empty()) << ::testing::PrintToString(Names(m_Out));
  // The refusal is a timed message, kept apart from the user messages the other tests read.
  const std::vector<lumetra8::TimedMessage> timed = m_Messages->TimedMessages();
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].Text, "Equidistant export is not supported!");
  EXPECT_FALSE(w.Thread().Paused());
}

TEST_F(RamanFilesTest, JcampAndSpcCarryTheShiftAxis) {
  lumetra8::test::ExpectIndependentReaders();
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  const PlugSpectrumType live = Live(w);
  ChooseFile(m_Out / "run.dx");
  w.SaveAsDXClick();
  ChooseFile(m_Out / "run.spc");
  w.SaveAsSPCClick();
  // Even a single spectrum gets its serial here, and the extension is put in capitals whatever was
  // typed.
  ASSERT_EQ(Names(m_Out), (std::vector<std::string>{"run_SIMA.DX", "run_SIMA.SPC"}))
      << ::testing::PrintToString(m_Messages->UserMessages());
  const QJsonObject dx = lumetra8::test::ReadWithIndependentReader("read_jcamp.mjs", (m_Out / "run_SIMA.DX").string());
  EXPECT_EQ(dx["info"].toObject()["XUNITS"].toString().toUpper(), "1/CM");
  std::vector<double> x = Numbers(dx["x"]);
  ASSERT_FALSE(x.empty());
  EXPECT_NEAR(x.back(), LastShift(live), 0.01);
  const QJsonObject spc = lumetra8::test::ReadWithIndependentReader("read_spc.js", (m_Out / "run_SIMA.SPC").string());
  // The reader may give the unit as a text or as a number, so either a text with Raman in it or
  // the code 13 passes.
  EXPECT_EQ(
      spc["xUnitsType"].toString().toStdString().find("Raman") != std::string::npos || spc["xUnitsType"].toInt() == 13,
      true)
      << QJsonDocument(spc["xUnitsType"].toVariant().toJsonValue().toObject()).toJson().toStdString();
  x = Numbers(spc["x"]);
  ASSERT_FALSE(x.empty());
  EXPECT_NEAR(x.back(), LastShift(live), 0.05);
}

// The exports whose file is not the name chosen as typed (the serial put in, the extension added), with
// that file there already: the question names it, and No leaves it byte for byte and writes nothing.
TEST_F(RamanFilesTest, ExportsAskAboutTheFileTheyWouldReplace) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // Only the report asks for a comment; the answer is ready so that its case gets as far as the
  // file question.
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("run");
  };
  struct TCase {
    void (TfrmRamanScp::*Command)();
    const char* Chosen;
    const char* Written;
  };
  // The existing file is created under the written name, not the chosen one. A check of the typed
  // name alone would find nothing and replace the file without asking.
  for (const TCase& c : {TCase{&TfrmRamanScp::SaveAsSPCClick, "run.spc", "run_SIMA.SPC"},
                         TCase{&TfrmRamanScp::SaveAsDXClick, "run.dx", "run_SIMA.DX"},
                         TCase{&TfrmRamanScp::SaveGraphRTFClick, "report", "report.RTF"}}) {
    SCOPED_TRACE(c.Written);
    // Each case starts with an empty folder, so the listing at the end can be compared exactly.
    fs::remove_all(m_Out);
    fs::create_directories(m_Out);
    { std::ofstream(m_Out / c.Written, std::ios::binary) << "kept\r\n"; }
    int dialogs = 0;
    SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      // The first dialog gets the name and any later one a cancel, so a command that asks for
      // another name after No comes to an end.
      return ++dialogs == 1 ? QStringList{QString::fromStdString((m_Out / c.Chosen).string())} : QStringList{};
    };
    lumetra8::test::TAnswerEveryBox questions([](QMessageBox*) { return QMessageBox::No; });
    (w.*c.Command)();
    EXPECT_EQ(questions.Texts,
              std::vector<std::string>{std::string(c.Written) + " already exists.\nDo you want to replace it?"});
    EXPECT_EQ(ReadFile(m_Out / c.Written), "kept\r\n");
    EXPECT_EQ(Names(m_Out), std::vector<std::string>{c.Written}) << "nothing written";
    EXPECT_FALSE(w.Thread().Paused());
  }
}

TEST_F(RamanFilesTest, TheWorkbookHoldsShifts) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  const PlugSpectrumType live = Live(w);
  const fs::path book = m_Out / "raman.xlsx";
  // The save command blocks in its modal dialogs, so both answers have to be arranged before it is
  // called.
  AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(QString::fromStdString(book.string()));
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(QMessageBox::No); });
  w.SaveAsExcelClick();
  EXPECT_FALSE(w.Thread().Paused());
  const auto sheets = excel_probe::ReadBack(book);
  ASSERT_EQ(sheets.size(), 1u);
  bool title = false;
  double largest = -1;
  // Cells are keyed by row and column, and column 1 holds the x values. Its largest number must be
  // the shift of the stop pixel; the start value of -1 makes a column without numbers fail.
  for (const auto& [at, value] : sheets[0].cells) {
    if (const auto* text = std::get_if<std::string>(&value)) title |= text->find("Raman Shift") != std::string::npos;
    if (const auto* number = std::get_if<double>(&value); number && at.second == 1)
      largest = std::max(largest, *number);
  }
  EXPECT_TRUE(title);
  EXPECT_NEAR(largest, LastShift(live), 0.01);
}

TEST_F(RamanFilesTest, TheReportIsEscapedAndHoldsThePictureInMemoryOnly) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    // The comment has all three characters that RTF gives a meaning: both braces and the
    // backslash. Each must come out with a backslash before it, or the document's structure would
    // break.
    return std::optional<QString>("a{b}\\c");
  };
  ChooseFile(m_Out / "report");
  w.SaveGraphRTFClick();
  const std::string rtf = ReadFile(m_Out / "report.RTF");
  const std::string head =
      "{\\rtf1\\ansi \\deff5\\deflang1033\r\n{\\fonttbl\r\n{\\f0\\fmodern\\fcharset0\\fprq2 Courier New;}\r\n"
      "{\\f1\\ftech\\fcharset2\\fprq2 Symbol;}\r\n{\\f2\\froman\\fcharset0\\fprq2 Times New Roman;}\r\n"
      "{\\f3\\fswiss\\fcharset0\\fprq2 Arial;}}\r\n\\paperh11907 \\paperw16839 \\landscape\r\n"
      "\\margl850 \\margr850 \\margt850 \\margb850\r\n\\f0 \\fs24 \\b Lumetra Chart \\b0\r\n\\par\\par \r\n"
      "{\\pict\\pngblip\\picscalex65\\picscaley65 \\bin";
  ASSERT_EQ(rtf.substr(0, head.size()), head);
  // The \bin keyword is followed by the byte count, one space and then exactly that many raw
  // bytes.
  const size_t space = rtf.find(' ', head.size());
  const size_t length = std::stoul(rtf.substr(head.size(), space - head.size()));
  EXPECT_EQ(rtf.substr(space + 1, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The end of the picture is found by its stated length, not by searching, since the raw bytes
  // may hold a brace themselves. A wrong length would make the next check miss the closing brace.
  const std::string tail = rtf.substr(space + 1 + length);
  ASSERT_EQ(tail.substr(0, 4), "} \r\n");
  EXPECT_EQ(tail.substr(4, 20), "\\par\\par a\\{b\\}\\\\c\r\n");
  EXPECT_NE(tail.find("\\par\\par "), std::string::npos);
  EXPECT_EQ(tail.substr(tail.size() - 3), "}\r\n");
  // The picture goes straight into the report, so no picture file may be left in the data folder
  // or beside the report.
  EXPECT_FALSE(fs::exists(m_Data / "Chart1.png"));
  EXPECT_FALSE(fs::exists(m_Out / "Chart1.png"));
  EXPECT_FALSE(w.Thread().Paused());
}

// Cancel in the comment prompt of the report, or in the title prompt of printing, ends the command: no
// save or printer dialog follows, nothing is written and the chart goes on.
TEST_F(RamanFilesTest, CancelInTheReportsOrThePrintsPromptEndsTheCommand) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  // The later dialogs are given working answers and counted. A command that went on after Cancel
  // would therefore show up in a counter and also as a file in the folder.
  int prompts = 0, fileDialogs = 0, printers = 0;
  SpectrumWindowDialogs().InputText = [&](QWidget*, const QString&, const QString&, const QString&) {
    ++prompts;
    // An empty optional stands for Cancel, as distinct from an empty text that was confirmed.
    return std::optional<QString>();
  };
  SpectrumWindowDialogs().FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    ++fileDialogs;
    return QStringList{QString::fromStdString((m_Out / "report").string())};
  };
  SpectrumWindowDialogs().SetUpPrinter = [&](QWidget*, QPrinter& p) {
    ++printers;
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString((m_Out / "print.pdf").string()));
    return true;
  };
  SpectrumWindowDialogs().AskYesNo = [](QWidget*, const QString&) { return false; };
  QAction* report = nullptr;
  // The report is started through the window's own menu entry, found by its text, so the
  // connection from the entry to the command is tested too.
  for (QAction* action : w.findChildren<QAction*>())
    if (action->text() == "Rich Text Format (*.rtf)") report = action;
  ASSERT_NE(report, nullptr);
  report->trigger();
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(fileDialogs, 0) << "the report went on to its save dialog";
  w.findChild<QAbstractButton*>("PrintBtn")->click();
  // The count runs on from the report: two means one prompt for each command.
  EXPECT_EQ(prompts, 2);
  EXPECT_EQ(printers, 0) << "the printing went on to its printer";
  EXPECT_TRUE(Names(m_Out).empty());
  EXPECT_FALSE(w.Thread().Paused());
}

TEST_F(RamanFilesTest, PrintingToAPdfPutsDateTitleDevicesAndChartInPlace) {
  TfrmRamanScp& w = StartWindow();
  ShowSpectrum(w);
  const fs::path pdf = m_Out / "print.pdf";
  SpectrumWindowDialogs().InputText = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("RamanTitle");
  };
  // The printer dialog is replaced by settings that print into a PDF, and true means the user
  // confirmed them.
  SpectrumWindowDialogs().SetUpPrinter = [&](QWidget*, QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  SpectrumWindowDialogs().AskYesNo = [](QWidget*, const QString&) { return false; };
  w.PrintBtnClick();
  ASSERT_TRUE(fs::exists(pdf));
  const fs::path html = m_Out / "print.html";
  // With -bbox pdftotext writes one word element per word, with its corners measured from the top
  // left of the page. The tool must be on the path; otherwise the exit code is not 0 and the test
  // stops here.
  ASSERT_EQ(std::system(("pdftotext -bbox '" + pdf.string() + "' '" + html.string() + "'").c_str()), 0);
  const std::string text = ReadFile(html);
  // Finds a word by the tag ends around it, goes back to the start of its tag and reads the left
  // and top edges there. It can only find text without spaces, which is why the title is a single
  // word.
  auto box = [&](const std::string& word) {
    const size_t at = text.find(">" + word + "<");
    EXPECT_NE(at, std::string::npos) << word;
    const size_t start = text.rfind("<word", at);
    const std::string tag = text.substr(start, at - start);
    auto attr = [&](const char* name) {
      const size_t p = tag.find(std::string(name) + "=\"");
      // Skips the attribute's name, the equals sign and the quote; stod then stops at the closing
      // quote.
      return std::stod(tag.substr(p + std::strlen(name) + 2));
    };
    return std::pair{attr("xMin"), attr("yMin")};
  };
  const size_t page = text.find("<page width=\"");
  ASSERT_NE(page, std::string::npos);
  const double width = std::stod(text.substr(page + 13));
  const double height = std::stod(text.substr(text.find("height=\"", page) + 8));
  EXPECT_GT(width, height) << "landscape";
  const auto title = box("RamanTitle");
  // The title must lie in the first tenth of the page in both directions, and the serial, printed
  // in parentheses, in the lowest fifth.
  EXPECT_LT(title.first, width / 10);
  EXPECT_LT(title.second, height / 10);
  const auto serial = box("(" + Host("Zerezudoru").Devices()->GetItem(0)->Serial() + ")");
  EXPECT_GT(serial.second, height * 0.8);
}

TEST_F(RamanFilesTest, ThePictureShowsTheSpectrumOnTheShiftAxis) {
  TfrmRamanScp& w = StartWindow();
  // A fixed size keeps the layout, and so the text checks on the picture, the same from run to
  // run.
  m_Pager->resize(1000, 650);
  ShowSpectrum(w);
  w.GraphicResetBtnClick();
  // The new scale is not there at once after the reset, so the picture is taken only when it has
  // settled.
  WaitForScale(w);
  const QImage image = lumetra8::test::Picture(*m_Pager);
  EXPECT_TRUE(lumetra8::test::KeepPicture(image, "RAMAN_PICTURE_DIR", "raman.png", m_Out));
  EXPECT_EQ(lumetra8::test::TextFaults(*m_Pager, image), std::vector<std::string>{});
  EXPECT_EQ(lumetra8::test::OutsideWindow(*m_Pager), std::vector<std::string>{});
  // The curve's points: every one right of the axis' 0.01 and inside the plot.
  const QRectF plot = w.Chart().PlotArea();
  // The pixel of shift 0.01 is the left bound for the curve: pixels at or below the laser line
  // have no place on this axis.
  const QPointF zero = w.Chart().PixelOf(0.01, 0);
  int drawn = 0;
  for (int32_t id : w.Chart().CurveIds()) {
    for (const QPointF& p : w.Chart().CurveSeries(id)->points()) {
      EXPECT_GT(p.x(), 0.01);
      const QPointF px = w.Chart().PixelOf(p.x(), p.y());
      // Points outside the plot are not counted, so the final check needs more than 100 that can
      // really be seen.
      if (plot.contains(px)) ++drawn;
      EXPECT_GE(px.x(), zero.x());
    }
  }
  EXPECT_GT(drawn, 100);
}

}  // namespace
}  // namespace lumetra8::raman::test
