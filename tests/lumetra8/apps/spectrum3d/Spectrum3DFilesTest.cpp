// The 3D view's files in the program's host, offscreen: native files written by the program's own
// writer loaded in name or date order, with one spectrometer chosen and other pixel ranges left out;
// the shown measurements saved as numbered files and read back; the workbook read by an independent
// reader; the report with its pictures in memory; the last folders kept over a restart.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <regex>

#include "PictureTestSupport.h"
#include "lumetra8/files/FileTestHelpers.h"
#include "Spectrum3DTestSupport.h"
#include "XlsxProbe.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/OptionsRecord.h"
#include "excel/Excel.h"

namespace lumetra8::spectrum3d {
namespace {

using lumetra8::test::AnswerNextModal;
using test::Burst;
using test::ChooseFiles;
using test::FileSpectrum;
using test::Pictures;
using test::WriteNative;
namespace fs = std::filesystem;

// Binary mode keeps line ends and embedded picture bytes as they are on disk. A file that cannot
// be opened gives an empty string.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because the iterator promises no order, which lets two listings be compared directly.
// Folders below the given one are listed as entries too, so the counts in the tests hold only
// while there are none.
std::vector<fs::path> Listing(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

void SetTime(const fs::path& file, int minutesAgo) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

// Answers every message box of type `Box` with `answer` while it lives; counts them.
class TAnswerEvery {
 public:
  // A modal box blocks the test inside the call that opened it, so the answer has to come from a
  // timer running in the box's own event loop. The lambda holds this object's address; it must
  // stay where it was built for as long as the timer runs.
  explicit TAnswerEvery(QMessageBox::StandardButton answer) {
    QObject::connect(&m_Poll, &QTimer::timeout, [this, answer] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // Everything is recorded before done(), which ends the box's event loop and lets the code
        // under test go on.
        ++Count;
        Texts.push_back(box->text().toStdString());
        // The null check comes first because a box without a default button would otherwise equal
        // a box without a No button.
        DefaultIsNo.push_back(box->defaultButton() != nullptr && box->defaultButton() == box->button(QMessageBox::No));
        box->done(answer);
      }
    });
    m_Poll.start(5);
  }
  int Count = 0;
  std::vector<std::string> Texts;
  std::vector<bool> DefaultIsNo;

 private:
  // Declared last and so destroyed first: no tick can reach the lists above once they are gone.
  QTimer m_Poll;
};

class Spectrum3DFilesTest : public test::Spectrum3DWindowTest {
 protected:
  void SetUp() override {
    // The base comes first, as the folder made here lies under the one Settings() returns.
    Spectrum3DWindowTest::SetUp();
    m_Out = Settings() / "out";
    fs::create_directories(m_Out);
  }
  void TearDown() override {
    // Workbooks still unsaved are closed before the base takes its own things down, so that none
    // is left for the next test.
    for (const platform::excel::Workbook& book : platform::excel::Application::Shared().UnsavedWorkbooks())
      book.Close();
    Spectrum3DWindowTest::TearDown();
  }
  // The first pixel value of each shown scan, less 1000: the offset each file was written with.
  static std::vector<double> Offsets(const TfrmSpectrum3D& window) {
    std::vector<double> offsets;
    for (uint32_t s = 0; s < window.Shown().ScanCount; ++s) {
      const int first = window.Shown().MeasConfig.m_StartPixel;
      // The files are written with 1000 + offset + p at pixel p. Taking off the start pixel as
      // well gives the same offset for a range that begins at 10 as for one that begins at 0.
      offsets.push_back(window.Shown().Scans[s][size_t(first)] - 1000 - first);
    }
    return offsets;
  }
  static QString Title(TfrmSpectrum3D& window) { return window.findChild<QLabel*>("DataTitle")->text(); }

  fs::path m_Out;
};

TEST_F(Spectrum3DFilesTest, FilesLoadInNameOrderOrByDateWithEqualDatesByName) {
  TfrmSpectrum3D& window = StartWindow();
  // Cancelled: nothing happens.
  ChooseFiles({});
  // An empty choice stands for a cancelled dialog.
  window.findChild<QPushButton*>("OpenBtn")->click();
  EXPECT_FALSE(window.DataPresent());

  // Names, offsets and time stamps rise together while the files are written in reverse, so a load
  // that kept the order of writing would show 30, 20, 10.
  WriteNative(m_Data / "c.raw8", {FileSpectrum("S3DA", 30, 0, 255, 300)});
  WriteNative(m_Data / "b.raw8", {FileSpectrum("S3DA", 20, 0, 255, 200)});
  WriteNative(m_Data / "a.raw8", {FileSpectrum("S3DA", 10, 0, 255, 100)});
  SetTime(m_Data / "c.raw8", 30);  // oldest
  SetTime(m_Data / "b.raw8", 10);
  // Copied from b.raw8 instead of set by SetTime, because two readings of the clock would differ
  // and the tie would be lost.
  fs::last_write_time(m_Data / "a.raw8", fs::last_write_time(m_Data / "b.raw8"));

  // Given in mixed order, so that the sorted result cannot come from the choice itself.
  ChooseFiles({"c.raw8", "a.raw8", "b.raw8"});
  window.findChild<QPushButton*>("OpenBtn")->click();
  ASSERT_TRUE(window.DataPresent()) << ::testing::PrintToString(m_Messages->UserMessages());
  EXPECT_EQ(Offsets(window), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(window.Shown().TimeStamps, (std::vector<uint32_t>{100, 200, 300}));
  EXPECT_TRUE(Title(window).contains("Loaded file: ")) << Title(window).toStdString();
  EXPECT_TRUE(Title(window).contains("Multiple files (3 measurements)")) << Title(window).toStdString();
  EXPECT_TRUE(window.findChild<QWidget*>("SaveBtn")->isEnabled());
  EXPECT_TRUE(window.findChild<QWidget*>("ExportToExcelBtn")->isEnabled());
  // Without a selection by the test the file of the first measurement is named, after sorting.
  EXPECT_EQ(window.SelectedFileName(), "a.raw8");
  EXPECT_TRUE(std::regex_match(window.SelectedFileDate().toStdString(),
                               std::regex(R"(\d\d/[A-Z][a-z][a-z]/\d{4} \d\d:\d\d:\d\d)")))
      << window.SelectedFileDate().toStdString();
  window.SelectMeasurement(2);
  EXPECT_EQ(window.SelectedFileName(), "c.raw8");
  // The folder is kept with its closing slash; other commands keep theirs without one, as the
  // restart test shows.
  EXPECT_EQ(window.LastFolders()[0].toStdString(), m_Data.string() + "/");

  window.findChild<QRadioButton*>("SortByDate")->click();
  EXPECT_EQ(window.SortOrder(), 1);
  ChooseFiles({"a.raw8", "b.raw8", "c.raw8"});
  window.findChild<QPushButton*>("OpenBtn")->click();
  // By date c.raw8 comes first as the oldest; a.raw8 and b.raw8 have the same time and follow by
  // name.
  EXPECT_EQ(Offsets(window), (std::vector<double>{30, 10, 20}));
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());

  // A live burst has no files.
  window.SelectChannel(IdOf(*m_Sim));
  // The loaded files are still shown at this point, so the posted burst has to replace both the
  // values and the file names.
  Post(Burst(4));
  EXPECT_EQ(window.Shown().ScanCount, 4u);
  EXPECT_TRUE(window.SelectedFileName().isEmpty());
}

TEST_F(Spectrum3DFilesTest, AMissingFileIsNamedAndNothingIsLoaded) {
  TfrmSpectrum3D& window = StartWindow();
  WriteNative(m_Data / "a.raw8", {FileSpectrum("S3DA", 10)});
  WriteNative(m_Data / "b.raw8", {FileSpectrum("S3DA", 20)});
  // The second argument is called while the files are being chosen, which makes b.raw8 a valid
  // choice that is gone when the load looks for it.
  ChooseFiles({"a.raw8", "b.raw8"}, [&] { fs::remove(m_Data / "b.raw8"); });
  window.findChild<QPushButton*>("OpenBtn")->click();
  // a.raw8 is intact, yet it is not loaded on its own: one missing file ends the whole load.
  EXPECT_FALSE(window.DataPresent());
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{"File not found: " + (m_Data / "b.raw8").string()});

  // A file that is no spectrum file ends the load without a word.
  std::ofstream(m_Data / "b.raw8", std::ios::binary) << "not a spectrum";
  // The text written into b.raw8 is copied over a.raw8, so the name is found and only the contents
  // are wrong.
  ChooseFiles({"a.raw8"},
              [&] { fs::copy_file(m_Data / "b.raw8", m_Data / "a.raw8", fs::copy_options::overwrite_existing); });
  window.findChild<QPushButton*>("OpenBtn")->click();
  EXPECT_FALSE(window.DataPresent());
  // Still the one message about the missing file; the unreadable one has added none.
  EXPECT_EQ(m_Messages->UserMessages().size(), 1u);
}

TEST_F(Spectrum3DFilesTest, SpectraOfTwoSpectrometersAskWhichToUse) {
  TfrmSpectrum3D& window = StartWindow();
  WriteNative(m_Data / "x1.raw8", {FileSpectrum("AAA", 1)});
  WriteNative(m_Data / "x2.raw8", {FileSpectrum("BBB", 2)});
  // One file with a spectrum of each serial: the choice has to pick single spectra, not whole
  // files. Choosing BBB therefore gives 2 from x2 and 32 from x3.
  WriteNative(m_Data / "x3.raw8", {FileSpectrum("AAA", 31), FileSpectrum("BBB", 32)});
  struct Case {
    const char* answer;
    std::vector<double> offsets;
  };
  // A number outside the list and a text that is no number both fall back to the first serial,
  // AAA.
  for (const Case& c : {Case{"2", {2, 32}}, Case{"7", {1, 31}}, Case{"x", {1, 31}}}) {
    QString label, title;
    // Armed before the click, because the click returns only after the question is closed; one
    // call answers one dialog, hence once per case.
    AnswerNextModal<QInputDialog>([&](QInputDialog* ask) {
      label = ask->labelText();
      title = ask->windowTitle();
      ask->setTextValue(c.answer);
      ask->accept();
    });
    ChooseFiles({"x1.raw8", "x2.raw8", "x3.raw8"});
    window.findChild<QPushButton*>("OpenBtn")->click();
    EXPECT_EQ(title, "Multiple Serial Numbers Found !!");
    // The dialog shows line feeds where SerialQuestion writes carriage returns.
    EXPECT_EQ(label, "Select which Serial Number to use (1..2)\n\n1:  AAA\n2:  BBB\n");
    EXPECT_EQ(Offsets(window), c.offsets) << c.answer;
  }
  // Cancelled: what is shown stays.
  AnswerNextModal<QInputDialog>([](QInputDialog* ask) { ask->reject(); });
  // Only two files this time, and both hold BBB, so a load in spite of the cancel would change the
  // offsets.
  ChooseFiles({"x2.raw8", "x3.raw8"});
  window.findChild<QPushButton*>("OpenBtn")->click();
  EXPECT_EQ(Offsets(window), (std::vector<double>{1, 31}));
  EXPECT_TRUE(m_Messages->UserMessages().empty());
}

TEST_F(Spectrum3DFilesTest, FilesOfAnotherPixelRangeAreLeftOutAndNamedOnce) {
  TfrmSpectrum3D& window = StartWindow();
  WriteNative(m_Data / "p1.raw8", {FileSpectrum("S3DA", 1)});
  // p1 comes first in name order and sets the layout of 0..255. p2 differs in its last pixel and
  // p4 in its first, so both ends are compared.
  WriteNative(m_Data / "p2.raw8", {FileSpectrum("S3DA", 2, 0, 127)});
  WriteNative(m_Data / "p3.raw8", {FileSpectrum("S3DA", 3)});
  WriteNative(m_Data / "p4.raw8", {FileSpectrum("S3DA", 4, 10, 255)});
  ChooseFiles({"p1.raw8", "p2.raw8", "p3.raw8", "p4.raw8"});
  window.findChild<QPushButton*>("OpenBtn")->click();
  EXPECT_EQ(Offsets(window), (std::vector<double>{1, 3}));
  // Left-out files vanish from this list too, which keeps file names and shown measurements in
  // step.
  EXPECT_EQ(window.Files(), (std::vector<std::string>{(m_Data / "p1.raw8").string(), (m_Data / "p3.raw8").string()}));
  const auto messages = m_Messages->UserMessages();
  // One message for both files, not one each.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("p2.raw8"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("p4.raw8"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("p3.raw8"), std::string::npos) << messages[0];
}

TEST_F(Spectrum3DFilesTest, SeparateFilesAreNumberedCarryTheCommentAndTheElapsedTimeAndAreReplacedOnlyWhenAsked) {
  TfrmSpectrum3D& window = StartWindow();
  int comments = 0;
  // Takes the place of the comment dialog; returning true accepts the text, and the counter shows
  // that one save asks once, however many files it writes.
  window.AskComment = [&](QWidget*, std::string& comment) {
    ++comments;
    comment = "run";
    return true;
  };
  PlugSpectrumType burst = Burst(5, 64);
  // The scans lie 250 ticks apart. The third is 4294967250 + 250 - 2^32 = 204, and only an
  // unsigned 32-bit difference to the first gives 500 ticks, or 5.00 ms.
  burst.TimeStamps = {4294967000u, 4294967250u, 204u, 454u, 704u};  // the device clock wraps
  Post(burst);
  window.SetMode(1);
  QString filter;
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    filter = request.Filter;
    // The picked name gives only the base: its number 7 and its extension are dropped, and the
    // files become run00001.rwd8 to run00005.rwd8, as the mode is 1.
    return QStringList{QString::fromStdString((m_Out / "run00007.raw8").string())};
  };
  window.findChild<QPushButton*>("SaveBtn")->click();
  EXPECT_EQ(comments, 1);
  EXPECT_EQ(filter, "Scope minus dark files (*00001.rwd8 *00001.RWD8)");
  // Time stamps count 10 us.
  const std::vector<std::string> elapsed{"0.00", "2.50", "5.00", "7.50", "10.00"};
  // Takes the index from 0 and looks for the number one higher. A file that cannot be loaded fails
  // the expectations and gives an empty spectrum, so no element of an empty list is touched.
  const auto readBack = [&](int k, const char* extension) {
    const fs::path file = m_Out / (QString::asprintf("run%05d", k + 1).toStdString() + extension);
    int count = 0;
    EXPECT_TRUE(TSpectrumFileIO::ReadFileHeader(file.string(), count)) << file;
    specarraytype spectra;
    TMergeGroupName group{};
    EXPECT_TRUE(TSpectrumFileIO::LoadSpectra(file.string(), spectra, group, count)) << file;
    return spectra.empty() ? osp8spectrum() : spectra[0];
  };
  ASSERT_EQ(Listing(m_Out).size(), 5u);
  for (int k = 0; k < 5; ++k) {
    const osp8spectrum s = readBack(k, ".rwd8");
    EXPECT_EQ(s.MeasType, 1) << k;
    EXPECT_EQ(CommentText(s.Comment), "run (elapsed " + elapsed[size_t(k)] + " ms)") << k;
    // Fatal, because the pixels are read by index right after.
    ASSERT_EQ(s.Scope.size(), 64u);
    // The scan as measured beside its dark: scope minus dark is what was shown, 900 + 10 k + p.
    for (int p : {0, 17, 63}) {
      EXPECT_FLOAT_EQ(s.Scope[size_t(p)], float(1000 + 10 * k + p)) << k << " " << p;
      EXPECT_FLOAT_EQ(s.Dark[size_t(p)], 100.0f) << k << " " << p;
      EXPECT_FLOAT_EQ(s.Reference[size_t(p)], 5000.0f) << k << " " << p;
    }
  }
  // The bytes before the replace question, to show further down that No has left them alone.
  const std::string before = ReadAll(m_Out / "run00003.rwd8");

  // Measurements 3..5 under "run.rwd8": three files exist, the program's one replace question with No as
  // its default; No writes nothing.
  window.findChild<QLineEdit*>("EdtLowMeas")->setText("3");
  window.findChild<QLineEdit*>("EdtUpMeas")->setText("5");
  // The entries take effect only with this call. They count from 1, so measurements 3..5 are shown
  // and the numbers in the file names stay those of the whole burst.
  window.ZoomBtnClick();
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    filter = request.Filter;
    return QStringList{QString::fromStdString((m_Out / "run.rwd8").string())};
  };
  {
    // Lives for this block only; its timer must be gone before the next block answers with Yes.
    TAnswerEvery no(QMessageBox::No);
    window.SaveScansBtnClick();
    ASSERT_EQ(no.Count, 1);
    EXPECT_EQ(no.Texts[0],
              "These files already exist:\nrun00003.rwd8\nrun00004.rwd8\nrun00005.rwd8\nDo you want to replace them?");
    EXPECT_EQ(no.DefaultIsNo, std::vector<bool>{true});
  }
  // The number in the filter is that of the first shown measurement, 3, not 1.
  EXPECT_EQ(filter, "Scope minus dark files (*00003.rwd8 *00003.RWD8)");
  EXPECT_EQ(ReadAll(m_Out / "run00003.rwd8"), before);
  {
    TAnswerEvery yes(QMessageBox::Yes);
    window.SaveScansBtnClick();
    EXPECT_EQ(yes.Count, 1);
  }
  // Yes overwrites in place: the count stays at five.
  ASSERT_EQ(Listing(m_Out).size(), 5u);
  EXPECT_EQ(readBack(2, ".rwd8").MeasType, 1);

  // In scope mode the same measurements are files of their own, replacing nothing; the elapsed time is
  // still counted from the first scan of the burst.
  window.SetMode(0);
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    filter = request.Filter;
    return QStringList{QString::fromStdString((m_Out / "run.raw8").string())};
  };
  {
    TAnswerEvery none(QMessageBox::No);
    window.SaveScansBtnClick();
    // The .rwd8 files carry the same numbers, but the extension belongs to the name, so there is
    // nothing to ask.
    EXPECT_EQ(none.Count, 0);
  }
  EXPECT_EQ(filter, "Scope files (*00003.raw8 *00003.RAW8)");
  // Five .rwd8 files and three .raw8 files.
  ASSERT_EQ(Listing(m_Out).size(), 8u);
  const osp8spectrum third = readBack(2, ".raw8");
  EXPECT_EQ(third.MeasType, 0);
  // Measurement 3 is scan index 2, so 1000 + 10 * 2 + 5.
  EXPECT_FLOAT_EQ(third.Scope[5], float(1000 + 20 + 5));
  EXPECT_EQ(CommentText(third.Comment), "run (elapsed 5.00 ms)");
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());

  // A folder that cannot be written to is said, not taken for success.
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    // The folder "missing" is never created, so every file of the three fails to open.
    return QStringList{QString::fromStdString((m_Out / "missing" / "run.raw8").string())};
  };
  window.SaveScansBtnClick();
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("0 of 3 files were saved"), std::string::npos)
      << m_Messages->UserMessages()[0];

  // With the comments suppressed in the options, nobody is asked.
  OptionsRecordType options = Host("Spectrum3D").Options();
  // The whole options record is read, changed in one place and handed back as an image, which
  // leaves the other options as they were.
  options.SuppressSaveComments = true;
  const auto image = OptionsRecordToImage(options);
  Host("Spectrum3D").SetDeviceParam(0, LUMETRA_PARAM_OPTIONS, image.data());
  // Measured against the count so far, since the earlier saves in this test have asked already.
  // The dialog still points to the missing folder; only the comment question matters here.
  const int asked = comments;
  window.SaveScansBtnClick();
  EXPECT_EQ(comments, asked);
}

// The one spectrum of a native file read at the offsets the file format gives, apart from the program's
// reader: its measurement type, time stamp, comment (Windows-1252) and arrays over first..last pixel.
struct TFileImage {
  int Count = 0;
  // No mode has the number -1, so a file that could not be read cannot pass for one of mode 0.
  int MeasType = -1;
  uint32_t Stamp = 0;
  std::string Comment;
  std::vector<float> Scope, Dark, Reference;
};
// Reads by fixed offsets, so a mistake shared by the program's writer and reader would still be
// seen. For 64 pixels the size has to be 6 + 322 + 16 * 64 + 3789 = 5141 bytes.
TFileImage ReadImage(const fs::path& file) {
  using lumetra8::test::GetAt;
  const lumetra8::test::Bytes b = lumetra8::test::ReadBytes(file.string());
  TFileImage image;
  constexpr size_t kHead = 6, kComment = 192, kCommentText = 129, kArrays = 322, kTail = 10 + 3779;
  // The size is checked before the signature and the fixed fields are read; a short or foreign
  // file returns the image with its defaults.
  if (b.size() < kHead + kArrays || std::string(b.begin(), b.begin() + 4) != "OSP8") return image;
  image.Count = b[5];
  image.MeasType = b[kHead + 5];
  image.Stamp = GetAt<uint32_t>(b, kHead + 124);
  // Ends at the first zero byte or after 129 characters, as a full-length comment has no zero
  // behind it.
  for (size_t i = 0; i < kCommentText && b[kHead + kComment + i] != 0; ++i)
    image.Comment += char(b[kHead + kComment + i]);
  // Both pixel numbers are inclusive, last minus first plus one: 63 - 0 + 1 = 64.
  const size_t n = size_t(GetAt<uint16_t>(b, kHead + 85) - GetAt<uint16_t>(b, kHead + 83) + 1);
  EXPECT_EQ(b.size(), kHead + kArrays + 16 * n + kTail) << file;
  // The expectation above only reports a wrong size and goes on, so this check keeps the loops
  // inside the buffer.
  if (b.size() < kHead + kArrays + 16 * n) return image;
  int column = 0;
  for (std::vector<float>* a : {&image.Scope, &image.Dark, &image.Reference}) {
    // Raised before its use, so the scope is column 1. With 64 pixels its first value is at byte 6
    // + 322 + 4 * 64 = 584.
    ++column;  // the wavelengths come first
    for (size_t i = 0; i < n; ++i) a->push_back(GetAt<float>(b, kHead + kArrays + 4 * (column * n + i)));
  }
  return image;
}

// Separate files saved in each measure mode hold the scans as measured under the mode's type and
// extension, with the typed comment and the elapsed time; opened again in that mode they show what was
// shown when they were saved, corrected once.
TEST_F(Spectrum3DFilesTest, SeparateFilesOpenAgainAsShownInTheModeTheyWereSavedIn) {
  TfrmSpectrum3D& window = StartWindow();
  window.AskComment = [](QWidget*, std::string& comment) {
    // Given here as a Unicode character and expected in the file as the single byte FC. In the
    // expected literals \xfc ends at the h, which is no hex digit.
    comment = "K\u00fchlraum";
    return true;
  };
  PlugSpectrumType burst = Burst(3, 64, 40, 3);
  // Uneven gaps of 2500 and 2525 ticks give 25.00 and 50.25 ms, so a time counted from the
  // previous scan would be noticed.
  burst.TimeStamps = {1000, 3500, 6025};
  burst.ColorTemperature = 2850;
  burst.IrradCalIntTime = 4;
  burst.IrradianceCal.resize(64);
  for (int p = 0; p < 64; ++p) {
    // Reference and calibration differ from pixel to pixel, so a shifted or swapped column cannot
    // go unnoticed.
    burst.Reference[size_t(p)] = 4000 + 20 * p;
    burst.IrradianceCal[size_t(p)] = 0.25 + 0.01 * p;
  }
  Post(burst);
  const char* const extensions[] = {".raw8", ".rwd8", ".abs8", ".trm8", ".irr8", ".rfl8", ".rir8"};
  const std::vector<std::string> comments{"K\xfchlraum (elapsed 0.00 ms)", "K\xfchlraum (elapsed 25.00 ms)",
                                          "K\xfchlraum (elapsed 50.25 ms)"};
  for (int mode = 0; mode < kMeasureModes; ++mode) {
    SCOPED_TRACE(mode);
    // The previous round ended with loaded files on show, so each mode starts again from the live
    // channel and the same burst.
    window.SelectChannel(IdOf(*m_Sim));
    Post(burst);
    window.SetMode(mode);
    ASSERT_EQ(window.Shown().ScanCount, 3u);
    // A copy, because opening the files replaces what Shown() returns.
    const std::vector<std::vector<double>> shown = window.Shown().Scans;
    ASSERT_NE(shown[1][10], 0) << "a mode computed from nothing would prove nothing";
    const std::string base = "mode" + std::to_string(mode) + "-";
    window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      // The name has no number and the scope extension in every mode; in mode 3 "mode3-.raw8"
      // still leads to mode3-00001.trm8.
      return QStringList{QString::fromStdString((m_Data / (base + ".raw8")).string())};
    };
    window.findChild<QPushButton*>("SaveBtn")->click();
    QStringList names;
    for (int k = 0; k < 3; ++k) {
      const std::string name = base + QString::asprintf("%05d", k + 1).toStdString() + extensions[mode];
      names << QString::fromStdString(name);
      const TFileImage image = ReadImage(m_Data / name);
      EXPECT_EQ(image.Count, 1) << name;
      EXPECT_EQ(image.MeasType, mode) << name;
      EXPECT_EQ(image.Stamp, burst.TimeStamps[size_t(k)]) << name;
      EXPECT_EQ(image.Comment, comments[size_t(k)]) << name;
      ASSERT_EQ(image.Scope.size(), 64u) << name;
      for (int p = 0; p < 64; ++p) {
        // The file stores single precision, so the expected value is cast the same way and
        // compared exactly.
        EXPECT_EQ(image.Scope[size_t(p)], float(burst.Scans[size_t(k)][size_t(p)])) << name << " " << p;
        EXPECT_EQ(image.Dark[size_t(p)], 100.0f) << name << " " << p;
        // Absolute irradiance keeps the intensity calibration in the reference's place.
        EXPECT_EQ(image.Reference[size_t(p)], mode == 4 ? float(0.25 + 0.01 * p) : float(4000 + 20 * p))
            << name << " " << p;
      }
    }

    // Opened again with the program's own reader, in the same mode.
    ChooseFiles(names);
    // The window is still in the mode used for saving. The files hold the scans as measured, so
    // the mode's formula runs once on loading; had the shown values been stored, mode 1 would now
    // lie another 100 too low.
    window.findChild<QPushButton*>("OpenBtn")->click();
    ASSERT_EQ(window.Files().size(), 3u) << ::testing::PrintToString(m_Messages->UserMessages());
    ASSERT_EQ(window.Shown().ScanCount, 3u);
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < 64; ++p) {
        const double want = shown[size_t(k)][size_t(p)];
        ASSERT_TRUE(std::isfinite(want)) << k << " " << p;
        // Wider than single precision needs for the stored values, as rounding grows a little
        // through the formulas.
        EXPECT_NEAR(window.Shown().Scans[size_t(k)][size_t(p)], want, 1e-5 * std::max(1.0, std::fabs(want)))
            << k << " " << p;
      }
  }
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());
}

TEST_F(Spectrum3DFilesTest, SavingMoreThan2500FilesAsksFirst) {
  TfrmSpectrum3D& window = StartWindow();
  window.AskComment = [](QWidget*, std::string&) { return true; };
  // One more than the 2500 that are saved without a question; 8 pixels keep the burst small.
  Post(Burst(2501, 8));
  int asked = 0;
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    ++asked;
    // An empty answer cancels the save, so no file is written and the counter alone tells whether
    // the file dialog was reached.
    return QStringList();
  };
  {
    TAnswerEvery cancel(QMessageBox::Cancel);
    window.SaveScansBtnClick();
    ASSERT_EQ(cancel.Count, 1);
    EXPECT_EQ(cancel.Texts[0], "You are about to save 2501 files to disk.\n\nAre you REALLY sure?");
  }
  // The question comes before the file dialog: Cancel never gets that far.
  EXPECT_EQ(asked, 0);
  {
    TAnswerEvery ok(QMessageBox::Ok);
    window.SaveScansBtnClick();
    EXPECT_EQ(ok.Count, 1);
  }
  EXPECT_EQ(asked, 1);
  window.findChild<QLineEdit*>("EdtLowMeas")->setText("1");
  // Measurements 1..2500 are exactly the limit. The answer prepared is Cancel, so a question
  // coming up here would also keep the count at 1.
  window.findChild<QLineEdit*>("EdtUpMeas")->setText("2500");
  window.ZoomBtnClick();
  {
    TAnswerEvery none(QMessageBox::Cancel);
    window.SaveScansBtnClick();
    EXPECT_EQ(none.Count, 0);
  }
  EXPECT_EQ(asked, 2);
}

// Saved again, twelve files ask the program's one replace question, which names the first ten and counts
// the others, so that it fits the screen however many files a burst has.
TEST_F(Spectrum3DFilesTest, TheReplaceQuestionOfManyFilesNamesTenAndCountsTheRest) {
  TfrmSpectrum3D& window = StartWindow();
  window.AskComment = [](QWidget*, std::string&) { return true; };
  Post(Burst(12, 8));
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Out / "many.raw8").string())};
  };
  {
    // The folder is empty at first, so the first save must not ask at all.
    TAnswerEvery none(QMessageBox::No);
    window.findChild<QPushButton*>("SaveBtn")->click();
    EXPECT_EQ(none.Count, 0);
  }
  ASSERT_EQ(Listing(m_Out).size(), 12u);
  std::string names;
  // Built in the order the question lists them, from 00001 to 00010; 12 - 10 leaves the "2 more".
  for (int k = 1; k <= 10; ++k) names += QString::asprintf("many%05d.raw8\n", k).toStdString();
  TAnswerEvery no(QMessageBox::No);
  window.findChild<QPushButton*>("SaveBtn")->click();
  ASSERT_EQ(no.Count, 1);
  EXPECT_EQ(no.Texts[0], "These files already exist:\n" + names + "... and 2 more\nDo you want to replace them?");
  EXPECT_EQ(no.DefaultIsNo, std::vector<bool>{true});
}

TEST_F(Spectrum3DFilesTest, LongRunsShowProgressThatCancelsAndTheWindowMayCloseMeanwhile) {
  // A pointer, because the window is closed and started anew further down.
  TfrmSpectrum3D* window = &StartWindow();
  window->AskComment = [](QWidget*, std::string&) { return true; };
  Post(Burst(150, 8));
  window->FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((m_Out / "many.raw8").string())};
  };
  bool shown = false;
  // Armed before the save, which returns only when the writing has ended. The dialog is cancelled
  // as soon as it is seen, while files are still to come.
  AnswerNextModal<QProgressDialog>([&](QProgressDialog* progress) {
    shown = true;
    progress->cancel();
  });
  window->SaveScansBtnClick();
  ASSERT_TRUE(shown);
  // Counted on disk, so the number in the message is checked against the files that are really
  // there.
  const size_t written = Listing(m_Out).size();
  EXPECT_LT(written, 150u);
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_EQ(m_Messages->UserMessages()[0], "Saving stopped: " + std::to_string(written) + " of 150 files were saved.");

  // Closed while the files are written: the writing stops, nothing is touched after.
  AnswerNextModal<QProgressDialog>([&](QProgressDialog*) {
    // Runs inside the progress dialog's event loop, with the save still on the stack. The pending
    // events are worked off at once, so the window goes while the save has yet to return to its
    // caller.
    Host("Spectrum3D").CloseForm(Window()->FormId);
    ProcessPending();
  });
  // Emptied first; files left from the cancelled run would bring up the replace question instead
  // of the progress.
  fs::remove_all(m_Out);
  fs::create_directories(m_Out);
  window->SaveScansBtnClick();
  ProcessPending();
  // The old pointer must not be used from here on; Window() tells that the form is gone.
  EXPECT_EQ(Window(), nullptr);
  EXPECT_LT(Listing(m_Out).size(), 150u);

  // Closed while the spectrometer is asked for: nothing is loaded into the window that went.
  ASSERT_GT(Start("Spectrum3D"), 0);
  ProcessPending();
  // Taken anew after the start, since the earlier window no longer exists.
  window = Window();
  ASSERT_NE(window, nullptr);
  WriteNative(m_Data / "x1.raw8", {FileSpectrum("AAA", 1)});
  WriteNative(m_Data / "x2.raw8", {FileSpectrum("BBB", 2)});
  // The question gets no answer; the form that asked is closed under it, and the load has to stop
  // when the dialog returns.
  AnswerNextModal<QInputDialog>([&](QInputDialog*) {
    Host("Spectrum3D").CloseForm(Window()->FormId);
    ProcessPending();
  });
  ChooseFiles({"x1.raw8", "x2.raw8"});
  window->LoadBtnClick();
  ProcessPending();
  EXPECT_EQ(Window(), nullptr);
}

TEST_F(Spectrum3DFilesTest, TheWorkbookHoldsTheShownValues) {
  TfrmSpectrum3D& window = StartWindow();
  // Nothing has been posted yet, and without data there is nothing to export.
  EXPECT_FALSE(window.findChild<QWidget*>("ExportToExcelBtn")->isEnabled());
  Post(Burst(6, 64));
  window.SetMode(1);
  const fs::path book = m_Out / "3d.xlsx";
  AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(QString::fromStdString(book.string()));
    // The cast is needed because accept() is public in QDialog but protected in QFileDialog.
    static_cast<QDialog*>(d)->accept();
  });
  // Both answers are set up before the click, as the file dialog and the message box come up one
  // after the other within it.
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(QMessageBox::No); });
  // Switched on around the export only, so the two entries looked for below are written while it
  // runs.
  SetDebugLogEnabled(true);
  window.findChild<QPushButton*>("ExportToExcelBtn")->click();
  SetDebugLogEnabled(false);
  EXPECT_TRUE(window.findChild<QWidget*>("ExportToExcelBtn")->isEnabled());
  EXPECT_TRUE(window.findChild<QWidget*>("ExportToAsciiBtn")->isEnabled());
  const std::string log = ReadAll(DebugLogPath());
  EXPECT_NE(log.find("start excel export..."), std::string::npos);
  EXPECT_NE(log.find("excel export DONE"), std::string::npos);
  const auto sheets = excel_probe::ReadBack(book);
  ASSERT_EQ(sheets.size(), 1u);
  // A cell that is not in the sheet gives an empty value, so a missing one fails the comparison
  // instead of the lookup.
  const auto cell = [&](int row, int column) {
    const auto at = sheets[0].cells.find({row, column});
    return at == sheets[0].cells.end() ? platform::excel::CellValue() : at->second;
  };
  // One column per scan from column 2; pixel p in row 7 + p; the time since the first scan in row 6.
  for (int j : {0, 5})
    for (int p : {0, 63}) EXPECT_EQ(cell(7 + p, 2 + j), platform::excel::CellValue(double(900 + 10 * j + p)));
  // Column 7 is 2 + 5, the last of the six scans; its time is stored as text, not as a number.
  EXPECT_EQ(cell(6, 7), platform::excel::CellValue(std::string("500")));
  EXPECT_EQ(cell(2, 2), platform::excel::CellValue(std::string("Scope Corrected for Dark [ADC Counts]")));
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());
}

TEST_F(Spectrum3DFilesTest, TheReportHoldsThreePicturesAndEscapedTextsAndTouchesNoDataFile) {
  TfrmSpectrum3D& window = StartWindow();
  // Braces are legal in a file name but open and close groups in RTF, so the name has to be
  // escaped like the comment.
  WriteNative(m_Data / "a{1}.raw8", {FileSpectrum("S3DA", 10, 0, 255, 100)});
  WriteNative(m_Data / "b.raw8", {FileSpectrum("S3DA", 20, 0, 255, 350)});
  ChooseFiles({"a{1}.raw8", "b.raw8"});
  window.findChild<QPushButton*>("OpenBtn")->click();
  ASSERT_EQ(window.Shown().ScanCount, 2u);
  window.SelectMeasurement(1);
  // Selections count from 0 and the report from 1: measurement 1 and pixel 10 appear as 2 and 11.
  window.SelectPixel(10);
  window.AskComment = [](QWidget*, std::string& comment) {
    // Braces, a backslash and a two-byte UTF-8 letter; the report must hold the letter as the
    // one-byte escape \'fc.
    comment = "a{b}\\c \xC3\xBC";
    return true;
  };
  QString folder;
  window.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    folder = request.Folder;
    // Given without an extension and outside the data folder; the report adds .RTF.
    return QStringList{QString::fromStdString((m_Out / "report").string())};
  };
  const auto before = Listing(m_Data);
  window.findChild<QPushButton*>("SaveGraphBtn")->click();
  // The pictures go into the report from memory, so not even a temporary file may stay beside the
  // data.
  EXPECT_EQ(Listing(m_Data), before);
  EXPECT_EQ(folder.toStdString(), m_Data.string() + "/");
  const std::string rtf = ReadAll(m_Out / "report.RTF");
  const std::string head =
      "{\\rtf1\\ansi \\deff5\\deflang1033\r\n{\\fonttbl\r\n{\\f0\\fmodern\\fcharset0\\fprq2 Courier New;}\r\n"
      "{\\f1\\ftech\\fcharset2\\fprq2 Symbol;}\r\n{\\f2\\froman\\fcharset0\\fprq2 Times New Roman;}\r\n"
      "{\\f3\\fswiss\\fcharset0\\fprq2 Arial;}}\r\n\\paperw11907 \\paperh16839\r\n"
      "\\margl850 \\margr850 \\margt850 \\margb850\r\n\\f0 \\fs24 \\b Lumetra 3D Charts \\b0\r\n"
      "\\par a\\{b\\}\\\\c \\'fc\r\n{\\pict\\pngblip\\bin";
  // The head is compared up to the first picture's \bin, after which raw PNG bytes follow.
  ASSERT_EQ(rtf.substr(0, head.size()), head);
  const std::vector<std::string> pictures = Pictures(rtf);
  ASSERT_EQ(pictures.size(), 3u);
  // The eight bytes of the PNG signature, which also show that each picture was cut out at the
  // right place.
  for (const std::string& png : pictures) EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Picture 1 is the placeholder as it is shown.
  const QImage first = QImage::fromData(QByteArray::fromStdString(pictures[0]), "PNG");
  const QImage placeholder = window.Placeholder()->grab().toImage();
  ASSERT_EQ(first.size(), placeholder.size());
  // Both are brought to one pixel format first, as images compare equal only when their formats
  // agree too.
  EXPECT_EQ(first.convertToFormat(QImage::Format_RGB32), placeholder.convertToFormat(QImage::Format_RGB32));
  // Two blank pictures would be equal as well, so some ink is asked for.
  EXPECT_GT(lumetra8::test::InkIn(first, first.rect()).Pixels, 20);
  // The time is the stamp itself, 350 ticks of 10 us or 3.50 ms, not the 2.50 ms since the first
  // file.
  for (const char* text : {"\\par Measurement # : "
                           "  2         \r\nTimestamp : "
                           "       3.50 ms\r\n",
                           "\\par Filename : b.raw8  \r\nFile Date/Time : ",
                           "\\par Pixel # : "
                           " 11      \r\n"
                           "Wavelength : "
                           "320.0 nm\r\n}\r\n"})
    EXPECT_NE(rtf.find(text), std::string::npos) << text;
  // Moves to a{1}.raw8, so that the second report has to name the file with the braces.
  window.SelectMeasurement(0);
  {
    // The report replaces the first one, as the user agrees when asked.
    TAnswerEvery replace(QMessageBox::Yes);
    window.SaveGraphBtnClick();
    EXPECT_EQ(replace.Texts, std::vector<std::string>{"report.RTF already exists.\nDo you want to replace it?"});
  }
  EXPECT_NE(ReadAll(m_Out / "report.RTF").find("\\par Filename : a\\{1\\}.raw8  \r\n"), std::string::npos);
  EXPECT_TRUE(m_Messages->UserMessages().empty()) << ::testing::PrintToString(m_Messages->UserMessages());
}

// Every command of the window that writes a file under a name asked for, a second time with the same
// answer: the file the first wrote (its extension added, the serial put in) is asked about, and No leaves
// it byte for byte.
TEST_F(Spectrum3DFilesTest, ASecondSaveOrExportAsksBeforeReplacingTheFirst) {
  TfrmSpectrum3D& window = StartWindow();
  window.AskComment = [](QWidget*, std::string&) { return true; };
  Post(Burst(3, 32));
  // Each typed name differs from the file written, for instance "report" from report.RTF, so a
  // check on the typed name alone would miss the existing file.
  for (const auto& [button, typed] : std::vector<std::pair<const char*, const char*>>{
           {"SaveSTRBtn", "burst"}, {"ExportToAsciiBtn", "values.txt"}, {"SaveGraphBtn", "report"}}) {
    SCOPED_TRACE(button);
    // Emptied for each button, so that the listing holds that command's file and no other.
    fs::remove_all(m_Out);
    fs::create_directories(m_Out);
    int dialogs = 0;
    window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
      // Gives the name once per run and a cancel after that, so a command that asks for another
      // name after No comes to an end.
      return ++dialogs == 1 ? QStringList{QString::fromStdString((m_Out / typed).string())} : QStringList{};
    };
    window.findChild<QPushButton*>(button)->click();
    const std::vector<fs::path> first = Listing(m_Out);
    ASSERT_EQ(first.size(), 1u);
    const fs::path there = first[0];
    { std::ofstream(there, std::ios::binary) << "kept\r\n"; }
    // Set back so that the second click is given the same name as the first.
    dialogs = 0;
    TAnswerEvery questions(QMessageBox::No);
    window.findChild<QPushButton*>(button)->click();
    // Exactly one question, and it names the file as it is on disk.
    EXPECT_EQ(questions.Texts,
              std::vector<std::string>{there.filename().string() + " already exists.\nDo you want to replace it?"});
    // Compared with the text put in place of the real contents: writing the same data again would
    // otherwise look like leaving the file alone.
    EXPECT_EQ(ReadAll(there), "kept\r\n");
    EXPECT_EQ(Listing(m_Out), first);
  }
}

TEST_F(Spectrum3DFilesTest, TheLastFoldersSurviveARestart) {
  TfrmSpectrum3D& window = StartWindow();
  window.AskComment = [](QWidget*, std::string&) { return true; };
  // Three different folders, so an entry stored in another command's place is noticed.
  const fs::path files = m_Data / "files", str = m_Out / "str", ascii = m_Out / "ascii";
  for (const fs::path& f : {files, str, ascii}) fs::create_directories(f);
  WriteNative(files / "a.raw8", {FileSpectrum("S3DA", 1)});
  // The folder is changed and the dialog then cancelled; the checks below expect it to be
  // remembered all the same.
  lumetra8::test::AnswerNextModal<TNOROpenForm>([&](TNOROpenForm* dialog) {
    dialog->SetFolder(files.string());
    dialog->findChild<QPushButton*>("CancelButton")->click();
  });
  window.LoadBtnClick();
  Post(Burst(3, 32));
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((str / "burst.STR8").string())};
  };
  window.SaveSTRBtnClick();
  window.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((ascii / "values.txt").string())};
  };
  window.ExportToAsciiBtnClick();
  const auto folders = window.LastFolders();
  EXPECT_EQ(folders[0].toStdString(), files.string() + "/");
  // Kept without a closing slash, unlike the open folder above.
  EXPECT_EQ(folders[1].toStdString(), str.string());
  EXPECT_EQ(folders[3].toStdString(), ascii.string());
  TfrmSpectrum3D* again = Restart();
  ASSERT_NE(again, nullptr);
  // Entry 2 is left out, as no command in this test sets it.
  for (int kept : {0, 1, 3}) EXPECT_EQ(again->LastFolders()[kept], folders[kept]) << kept;
  // The open dialog starts in the kept folder.
  std::string shown;
  lumetra8::test::AnswerNextModal<TNOROpenForm>([&](TNOROpenForm* dialog) {
    shown = dialog->GetFolder();
    dialog->findChild<QPushButton*>("CancelButton")->click();
  });
  // A second look through the dialog itself, which must be given the kept folder when it opens.
  again->LoadBtnClick();
  EXPECT_EQ(shown, files.string() + "/");
}

}  // namespace
}  // namespace lumetra8::spectrum3d
