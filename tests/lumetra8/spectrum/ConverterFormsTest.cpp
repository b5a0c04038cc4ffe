// The two converter windows offscreen, driven by their controls' names over folders of real files:
// previous-version files into native and store-to-RAM files, stored spectra into every batch target,
// all read back; failures listed, nothing half written.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>
#include <fstream>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "spectrum/ConvertFileFrm.h"
#include "spectrum/ConverterFrm.h"
#include "files/excel/ExcelAutomation.h"
#include "SpectrumFileFixtures.h"
#include "SpectrumTestSupport.h"
#include "spectrum/WorkbookSaving.h"
#include "platform/excel/XlsxProbe.h"

namespace lumetra8::test {
namespace {

// Drives the two converter windows as a user would: a fixture fills a folder with small real
// files, puts callbacks in place of outcome reports and file dialogs, and the tests set controls
// found by object name, start the conversion and read the results back from disk. Callbacks and
// modal answers have to be in place before the click that needs them. Child records a failure for
// an unknown control name but still returns null, so a caller that uses the pointer at once goes
// down with it.
template <class W>
W* Child(QWidget& form, const char* name) {
  W* w = form.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Directory iteration has no fixed order, so the names are sorted to let tests compare them with a
// literal list. Subfolders are named but not entered.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Matches by substring, so a test can look for a file name or serial number without knowing the
// rest of the line. An empty list gives false.
bool Mentions(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// ---- previous-version converter ---------------------------------------------------------------------

class ConverterWindow : public ::testing::Test {
 protected:
  // The source folder ends up with eight files the window lists: one SAMPLE, one DARK, five RUN
  // and one LONE. The text file is a ninth that has to stay out of the count.
  void SetUp() override {
    EnsureQApplication();
    in = profile.Path() / "v7";
    out = profile.Path() / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    // Pixels 0 to 9 make ten samples that begin at the last value given and rise by one per pixel:
    // 10 at pixel 0 and 19 at pixel 9, which the read-back test relies on.
    WriteLegacy(in / "SAMPLE0012.ROH", "S1", 0, 9, 10);
    WriteLegacy(in / "DARK.DRK", "S1", 0, 9, 5);
    for (int k = 1; k <= 3; ++k)
      WriteLegacy(in / ("RUN000" + std::to_string(k) + ".ROH"), "S1", 0, 9, 100.0f * k, float(k));
    // A damaged member (cut inside its samples) and one of another pixel range.
    const std::string whole = ReadWhole(in / "RUN0001.ROH");
    // The stream is a temporary, closed at the end of the statement, so the shortened file is
    // complete on disk before the form lists the folder.
    std::ofstream(in / "RUN0004.ROH", std::ios::binary) << whole.substr(0, 100 * 4 + 12);
    // Pixels 0 to 19 give twenty samples against ten in the other RUN files, so this one cannot
    // join their run.
    WriteLegacy(in / "RUN0005.ROH", "S1", 0, 19, 500, 5);
    WriteLegacy(in / "LONE0001.ROH", "S2", 0, 9, 7);
    std::ofstream(in / "notes.txt") << "x";
    // Outcomes are collected rather than shown, so a test can check how many there were, their
    // success flag and their text.
    form.ShowOutcome = [this](QWidget*, bool ok, const QString& text) { outcomes.push_back({ok, text.toStdString()}); };
    form.SetFolder(in.string());
    // Has to follow SetFolder, which also sets the output folder to the source folder; in the
    // other order the results would land among the sources.
    Child<QLineEdit>(form, "Edit2")->setText(QString::fromStdString(out.string()));
  }
  // Replaces the current selection. The ASSERT leaves only this helper, so after a line that is
  // not found the calling test carries on with what was selected so far.
  void SelectLines(const QStringList& texts) {
    auto* list = Child<QListWidget>(form, "Filtered");
    list->clearSelection();
    for (const QString& t : texts) {
      // Compacted lines such as RUN[.ROH](5 files) hold brackets that a wildcard or regular
      // expression match would read as syntax.
      const auto found = list->findItems(t, Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << t.toStdString();
      found.first()->setSelected(true);
    }
  }

  // Members are built in the order of declaration and before SetUp runs, so the call in SetUp
  // alone would come too late for the form, and Qt aborts when a widget is made without an
  // application.
  QApplication& app = EnsureQApplication();  // before any widget member
  TProfile profile;
  std::filesystem::path in, out;
  TNORConvertForm form;
  std::vector<std::pair<bool, std::string>> outcomes;
};

TEST_F(ConverterWindow, ListsByKindAndCompactsRuns) {
  auto* list = Child<QListWidget>(form, "Filtered");
  EXPECT_EQ(list->count(), 8);
  EXPECT_EQ(Child<QLabel>(form, "FilteredCountLbl")->text(), "8 files detected");
  EXPECT_EQ(Child<QLineEdit>(form, "SmartPath")->text().toStdString(), in.string() + "/");
  Child<QCheckBox>(form, "Nor7Format1")->setChecked(false);  // dark files
  EXPECT_EQ(list->count(), 7);
  EXPECT_TRUE(list->findItems("DARK.DRK", Qt::MatchExactly).isEmpty());
  Child<QCheckBox>(form, "Compacted")->setChecked(true);
  EXPECT_EQ(list->findItems("RUN[.ROH](5 files)", Qt::MatchExactly).size(), 1);
  // The label counts files, not lines: seven are left after the dark file went, although five of
  // them now share one line.
  EXPECT_EQ(Child<QLabel>(form, "FilteredCountLbl")->text(), "7 files detected");
  Child<QPushButton>(form, "SelectAll")->click();
  EXPECT_EQ(list->selectedItems().size(), list->count());
  Child<QPushButton>(form, "UnSelect")->click();
  EXPECT_TRUE(list->selectedItems().empty());
}

TEST_F(ConverterWindow, ConvertsToNativeFilesUnderTheirOldOrAFreeName) {
  SelectLines({"SAMPLE0012.ROH", "DARK.DRK"});
  form.ConvertClick();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].first);
  EXPECT_EQ(outcomes[0].second, "Conversion done");
  // The old name is kept whole and a four-digit number is added: SAMPLE0012 gives SAMPLE0012 plus
  // 0012. DARK has no digits and gets 0000, and the dark spectrum also gets the _Dark ending.
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"DARK0000_Dark.RAW8", "SAMPLE00120012.RAW8"}));
  specarraytype spectra;
  TMergeGroupName group{};
  int count = 1;
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / "SAMPLE00120012.RAW8").string(), spectra, group, count));
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(std::string(spectra[0].Identity.m_SerialNumber), "S1");
  ASSERT_EQ(spectra[0].Scope.size(), 10u);
  EXPECT_FLOAT_EQ(spectra[0].Scope[9], 19.0f);

  // A free name and a new comment.
  Child<QCheckBox>(form, "UseFreeName")->setChecked(true);
  // The two name options exclude each other, as do the two comment options below: ticking one has
  // to clear its partner.
  EXPECT_FALSE(Child<QCheckBox>(form, "Use7Name")->isChecked());
  Child<QCheckBox>(form, "NewComment")->setChecked(true);
  EXPECT_FALSE(Child<QCheckBox>(form, "CheckBox3")->isChecked());
  Child<QPlainTextEdit>(form, "Memo1")->setPlainText("first line\nsecond line");
  SelectLines({"SAMPLE0012.ROH"});
  form.ConvertClick();
  // Set again so that the second load does not depend on what the first one left in the variable.
  count = 1;
  // The free name replaces the old name but the number still comes from the source file, hence
  // 0012. The test types no free name, so NewName is the window's own text.
  ASSERT_TRUE(TSpectrumFileIO::LoadSpectra((out / "NewName0012.RAW8").string(), spectra, group, count));
  // Of the two lines in the memo, the first alone reaches the spectrum's comment.
  EXPECT_EQ(std::string(spectra[0].Comment.data()), "first line");
}

TEST_F(ConverterWindow, RunsBecomeStoreToRamFilesAndBadMembersAreListed) {
  Child<QCheckBox>(form, "Compacted")->setChecked(true);
  Child<QRadioButton>(form, "ConvertSelect1")->setChecked(true);
  SelectLines({"RUN[.ROH](5 files)", "LONE[.ROH](1 files)"});
  form.ConvertClick();
  ASSERT_EQ(outcomes.size(), 1u);
  // One bad member is enough to make the outcome a failure, even though both store-to-RAM files
  // are written from the good members.
  EXPECT_FALSE(outcomes[0].first);
  EXPECT_NE(outcomes[0].second.find("Conversion failed for these files:"), std::string::npos);
  EXPECT_NE(outcomes[0].second.find("RUN0004.ROH"), std::string::npos);
  EXPECT_NE(outcomes[0].second.find("RUN0005.ROH"), std::string::npos);
  // A run takes the name of its first member plus that member's number: RUN0001 gives RUN0001 plus
  // 0001. A run of one file is converted in the same way.
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"LONE00010001.STR8", "RUN00010001.STR8"}));

  auto burst = std::make_unique<StoreToRamArrayType>();
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((out / "RUN00010001.STR8").string(), *burst));
  // Of the five members the cut one and the twenty-pixel one are left out; the other three keep
  // their order, with time stamps 1, 2, 3 and first samples 100, 200, 300 as written in SetUp.
  ASSERT_EQ(burst->ScanCount, 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(burst->TimeStamps[k], k + 1);
    EXPECT_DOUBLE_EQ(burst->Scans[k][0], 100.0 * (k + 1));
  }
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((out / "LONE00010001.STR8").string(), *burst));
  EXPECT_EQ(burst->ScanCount, 1u);
}

TEST_F(ConverterWindow, AnOutputFolderThatCannotBeWrittenFailsCleanly) {
  // Neither level of this path exists. The conversion has to report the source file as failed and
  // must not create the folders on the way.
  const auto locked = profile.Path() / "missing" / "deeper";
  Child<QLineEdit>(form, "Edit2")->setText(QString::fromStdString(locked.string()));
  SelectLines({"SAMPLE0012.ROH"});
  form.ConvertClick();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].first);
  EXPECT_NE(outcomes[0].second.find("SAMPLE0012.ROH"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(locked));
  EXPECT_TRUE(FolderNames(out).empty());
}

TEST_F(ConverterWindow, ExecuteReturnsByDoubleClickOrDone) {
  // Execute blocks in its own event loop, so the answer is set up before the call. Leaving by this
  // button returns false, a double click on a line returns true.
  AnswerNextModal<TNORConvertForm>([this](TNORConvertForm*) { Child<QPushButton>(form, "CancelButton")->click(); });
  EXPECT_FALSE(form.Execute());
  AnswerNextModal<TNORConvertForm>([this](TNORConvertForm*) {
    auto* list = Child<QListWidget>(form, "Filtered");
    emit list->itemDoubleClicked(list->item(0));
  });
  EXPECT_TRUE(form.Execute());
  EXPECT_EQ(form.GetFolder(), in.string() + "/");
  EXPECT_EQ(TNORConvertForm::CreateGlobalInstance(), TNORConvertForm::CreateGlobalInstance());
  // Deleting the shared window has to clear the global pointer, or the next caller would be handed
  // a destroyed object.
  delete TNORConvertForm::GlobalInstance();
  EXPECT_EQ(TNORConvertForm::GlobalInstance(), nullptr);
}

// ---- batch converter --------------------------------------------------------------------------------

double Peak(double w) { return Gaussian(w, 280, 10, 20000) + 100; }

// What the pinned independent SPC reader finds in the file, as its JSON text.
std::string ReadSpc(const std::filesystem::path& file) {
  // The quotes keep paths with spaces in one piece, and joining the error output to the normal
  // output puts the script's own message into the test failure.
  const std::string command = std::string("node '") + EXPORT_SCRIPT_DIR + "/read_spc.js' '" + EXPORT_READERS_DIR +
                              "' '" + file.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    // Reads until the pipe is empty before closing it, since pclose waits for the script to end
    // and gives its exit status. If the pipe cannot be opened the text stays empty and the
    // caller's search fails.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  return output;
}

// The window as drawn at its normal size over the folder, two lines chosen: the texts whole and
// readable, every file in its own row, nothing past the window's edge. The picture is kept.
TEST_F(ConverterWindow, PictureShowsTheFolderTheListAndTheOptions) {
  form.show();
  SelectLines({"SAMPLE0012.ROH", "DARK.DRK"});
  const QImage image = Picture(form);
  EXPECT_TRUE(KeepPicture(image, "SPECTRUM_PICTURE_DIR", "lumetra7-converter.png", profile.Path()));
  // Comparing with an empty list instead of testing for emptiness makes a failure print the faults
  // themselves.
  EXPECT_EQ(TextFaults(form, image), std::vector<std::string>{});
  EXPECT_EQ(OutsideWindow(form), std::vector<std::string>{});
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{}) << "the folders are shown whole";
  for (const char* name : {"Filtered", "FileListBoxEx1"}) {
    auto* list = Child<QListWidget>(form, name);
    ASSERT_GT(list->count(), 0) << name;
    const QRect view = RectIn(*list->viewport(), form);
    for (int i = 0; i < list->count(); ++i) {
      // Item rectangles are relative to the list's viewport, so they are moved by its position to
      // be comparable with the picture of the whole form.
      const QRect row = list->visualItemRect(list->item(i)).translated(view.topLeft());
      EXPECT_TRUE(view.contains(row)) << name << " " << i;
      EXPECT_GT(InkIn(image, row).Pixels, 10) << name << " " << i;
    }
  }
  // The rectangle is drawn in by two pixels on each side to keep the field's frame from being
  // counted as text.
  for (const char* name : {"Edit2", "SmartPath", "FreeNameEdit"})
    EXPECT_GT(InkIn(image, RectIn(*Child<QLineEdit>(form, name), form).adjusted(2, 2, -2, -2)).Pixels, 10) << name;
}

// A folder too long for the field (a data folder far down, or a long TMPDIR) is shown by its end, the
// start elided, with the whole in the tooltip, in the source field as in the output field. Editing, the
// user has the whole folder in the field, and the folder typed is the one listed.
TEST_F(ConverterWindow, ALongFolderIsShownByItsEndAndATypedFolderIsListed) {
  std::filesystem::path deep = in;
  for (const char* part : {"2026 campaign", "absorbance of the samples of the north field", "integration 2.5ms",
                           "averaged over 100 scans", "calibrated with the deuterium-halogen lamp"})
    deep /= part;
  std::filesystem::create_directories(deep);
  WriteLegacy(deep / "DEEP0001.ROH", "S1", 0, 9, 10);
  // The window adds a closing slash to the folder it is given, so the expected text carries one
  // too.
  const QString deepWhole = QString::fromStdString(deep.string() + "/");
  form.SetFolder(deep.string());
  form.show();
  // The window active, the list of lines has the keyboard: the fields show the folders, not an edit.
  QApplication::setActiveWindow(&form);
  // Activation arrives through the event loop, and focus is not settled before it.
  ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }));
  auto* list = Child<QListWidget>(form, "Filtered");
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_EQ(list->count(), 1);
  for (const char* name : {"SmartPath", "Edit2"}) {
    SCOPED_TRACE(name);
    auto* field = Child<QLineEdit>(form, name);
    // U+2026 is the ellipsis that stands for the part cut off at the start. What follows it has to
    // be a true tail of the folder, which the next check tests by dropping that one character.
    EXPECT_TRUE(field->text().startsWith(QChar(0x2026))) << field->text().toStdString();
    EXPECT_TRUE(deepWhole.endsWith(field->text().mid(1))) << field->text().toStdString();
    EXPECT_EQ(field->toolTip(), deepWhole);
  }
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{});
  // The folder handed to the conversion has to be the whole one, not the shortened text in the
  // field.
  EXPECT_EQ(form.GetOutputFolder(), deepWhole.toStdString());

  auto* path = Child<QLineEdit>(form, "SmartPath");
  path->setFocus();
  ASSERT_TRUE(WaitFor([&] { return path->hasFocus(); }));
  EXPECT_EQ(path->text(), deepWhole) << "edited whole";
  // Leaving the field without a change puts the shortened text back, and that text must not be
  // taken for a newly typed folder.
  list->setFocus();
  ASSERT_TRUE(WaitFor([&] { return !path->hasFocus(); }));
  EXPECT_EQ(form.GetFolder(), deepWhole.toStdString()) << "left unchanged";

  TypeAndEnter(path, QString::fromStdString(in.string()));
  EXPECT_EQ(form.GetFolder(), in.string() + "/");
  // The eight files of SetUp again: DEEP0001.ROH lies in a subfolder of this folder and is not
  // listed, so the listing does not go down into subfolders.
  EXPECT_EQ(list->count(), 8);
  // The output folder follows the newly typed source folder, although nothing was typed in its own
  // field.
  EXPECT_EQ(form.GetOutputFolder(), in.string() + "/");
}

// Destroyed while shown with a new folder typed into the path field: closing moves the focus out of
// the field, and nothing of the half-destroyed window runs.
TEST_F(ConverterWindow, AShownWindowGoesWithAFolderTypedInItsPath) {
  // A window of its own on the heap, because the fixture's form is a member and would be destroyed
  // a second time at the end of the test.
  auto* shown = new TNORConvertForm;
  shown->SetFolder(in.string());
  DestroyWhileTypingIn(shown, "SmartPath", QString::fromStdString(out.string()));
}

class ConvertFileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    folder = profile.Path() / "mixed";
    std::filesystem::create_directories(folder);
    // SaveSpectrumSet is given the index of the last record, not the number of records: a single
    // spectrum gives 0.
    const auto save = [&](const std::string& name, const std::vector<PlugSpectrumType>& sets) {
      ASSERT_TRUE(TSpectrumFileIO().SaveSpectrumSet((folder / name).string(), int(sets.size()) - 1, sets)) << name;
    };
    // The file endings differ in letter case on purpose, so the folder run has to find both .Raw8
    // and .raw8.
    save("one.Raw8", {MakeRecord(300, 0, 299, Peak, "SER0000001")});
    save("two.raw8", {MakeRecord(300, 0, 299, Peak, "SER0000002")});
    // With 4096 pixels this spectrum is converted to ASCII but reported as not converted for the
    // GRAMS and JCAMP targets.
    save("wide.Raw8", {MakeRecord(4096, 0, 4095, Peak, "SER0000003")});
    WriteLegacy(folder / "OLD0001.ROH", "SER0000004", 0, 9, 10);
    const std::string whole = ReadWhole(folder / "one.Raw8");
    // Half of a valid file, so it has the right ending and start but cannot be loaded; the tests
    // expect it in the list of files not converted.
    std::ofstream(folder / "cut.Raw8", std::ios::binary) << whole.substr(0, whole.size() / 2);
    form.DataFolder = profile.Path();
    // The form keeps only a pointer. The host is declared before the form and is therefore
    // destroyed after it.
    form.ExcelHost = &host;
    form.Dialogs.ChooseFolder = [this](QWidget*, const QString&) { return QString::fromStdString(folder.string()); };
  }
  std::vector<std::string> Outputs(const std::string& ext) {
    std::vector<std::string> names;
    // The comparison is case-sensitive, so asking for .TXT finds written files and not a .txt. A
    // name that consists of the ending alone is passed over.
    for (const std::string& n : FolderNames(folder))
      if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) names.push_back(n);
    return names;
  }
  bool GroupsHidden() {
    // isHidden tells whether a control was itself hidden. isVisible would also be false whenever
    // the window around it is not on screen.
    return Child<QWidget>(form, "SelectFileGroupBox")->isHidden() &&
           Child<QWidget>(form, "SelectFolderGroupBox")->isHidden();
  }

  QApplication& app = EnsureQApplication();  // before any widget member
  TProfile profile;
  std::filesystem::path folder;
  platform::excel::Application host;
  TConvertFrm form;
};

TEST_F(ConvertFileWindow, SeparateFilesToAsciiListWhatWasNotConverted) {
  QStringList offered;
  form.Dialogs.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    // The dialog has to start in the data folder set by the fixture, not in the folder that holds
    // the files.
    EXPECT_EQ(request.Folder.toStdString(), profile.Path().string());
    offered = request.Filter.split(";;");
    return QStringList{QString::fromStdString((folder / "one.Raw8").string()),
                       QString::fromStdString((folder / "cut.Raw8").string())};
  };
  form.ShowToAscii();
  EXPECT_TRUE(Child<QWidget>(form, "OkBtn")->isHidden());
  Child<QPushButton>(form, "SelectFileBtn")->click();
  EXPECT_TRUE(offered.first().contains("*.RAW8 *.raw8"));
  EXPECT_TRUE(offered.first().contains("*.STR8 *.str8"));
  EXPECT_TRUE(offered.first().contains("*.ROH *.roh"));
  // The written name is the source's stem, an underscore and the spectrum's serial number. The cut
  // file leaves no output behind, not even a partial one.
  EXPECT_EQ(Outputs(".TXT"), std::vector<std::string>{"one_SER0000001.TXT"});
  EXPECT_EQ(Child<QLabel>(form, "FinishedLbl")->text(), "Conversion Finished: 1 files converted");
  EXPECT_FALSE(Child<QWidget>(form, "OkBtn")->isHidden());
  EXPECT_TRUE(GroupsHidden());
  auto* notConverted = Child<QPlainTextEdit>(form, "NotConvertedList");
  EXPECT_FALSE(notConverted->isHidden());
  EXPECT_TRUE(notConverted->toPlainText().contains("cut.Raw8"));
  // The folder of the chosen files is remembered by the window, though the dialog was opened
  // elsewhere.
  EXPECT_EQ(form.Folder(), folder);

  // Shown again: a fresh view.
  form.ShowToGrams();
  EXPECT_FALSE(GroupsHidden());
  EXPECT_TRUE(Child<QWidget>(form, "OkBtn")->isHidden());
  EXPECT_TRUE(Child<QWidget>(form, "NotConvertedList")->isHidden());
}

TEST_F(ConvertFileWindow, WholeFolderToEachTextTarget) {
  const struct {
    TConvertTarget target;
    const char* ext;
    size_t written;  // one.Raw8, two.raw8 (and wide.Raw8 and OLD0001.ROH for ASCII)
  } cases[] = {
      {TConvertTarget::Ascii, ".TXT", 4}, {TConvertTarget::Grams, ".SPC", 2}, {TConvertTarget::Jcamp, ".DX", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    form.ShowTo(c.target);
    Child<QPushButton>(form, "SelectFolderBtn")->click();
    // The three rounds write into the same source folder, but each has its own ending, so earlier
    // outputs do not disturb the count.
    EXPECT_EQ(Outputs(c.ext).size(), c.written);
    EXPECT_EQ(form.LastResult().Written.size(), c.written);
    EXPECT_TRUE(Mentions(form.LastResult().NotConverted, "cut.Raw8"));
    // Both sides are truth values: the wide spectrum has to be listed for the two targets that
    // refuse it and must not be listed for ASCII.
    EXPECT_EQ(Mentions(form.LastResult().NotConverted, "wide.Raw8"), c.target != TConvertTarget::Ascii);
  }
  // The text table holds one wavelength and value per pixel.
  std::ifstream text(folder / "two_SER0000002.TXT");
  int rows = 0;
  for (std::string line; std::getline(text, line);) {
    double w = 0, v = 0;
    // Semicolons become spaces so that one sscanf pattern reads the columns whatever separates
    // them.
    std::replace(line.begin(), line.end(), ';', ' ');
    // Heading lines fail to give two numbers, and the range keeps out number pairs whose first
    // value is no plausible wavelength. One row for each of the 300 pixels is left.
    if (std::sscanf(line.c_str(), "%lf %lf", &w, &v) == 2 && w >= 200 && w <= 1100) ++rows;
  }
  EXPECT_EQ(rows, 300);
  // The SPC file read back by an independent reader.
  const std::string spc = ReadSpc(folder / Outputs(".SPC").back());
  EXPECT_NE(spc.find("\"numberPoints\":300"), std::string::npos) << spc.substr(0, 400);
}

TEST_F(ConvertFileWindow, FolderToANamedWorkbookReadBack) {
  form.Dialogs.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString((profile.Path() / "batch").string())};
  };
  form.ShowToExcel();
  Child<QPushButton>(form, "SelectFolderBtn")->click();
  // The name was chosen without an ending, so the workbook is expected with .xlsx added.
  const auto file = profile.Path() / "batch.xlsx";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::vector<std::string> sheets;
  for (const auto& s : excel_probe::ReadBack(file)) sheets.push_back(s.name);
  EXPECT_TRUE(Mentions(sheets, "SER0000001"));
  EXPECT_TRUE(Mentions(sheets, "SER0000002"));
  EXPECT_TRUE(Mentions(form.LastResult().NotConverted, "cut.Raw8"));
  // The workbook was saved under its name, so nothing may be left open in the host waiting to be
  // saved.
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
}

TEST_F(ConvertFileWindow, AWorkbookThatWouldLoseFormattingIsKeptAndTheSpectraGoBesideIt) {
  const auto rich = profile.Path() / "rich.xlsx";
  excel_probe::MakeRichWithOpenpyxl(rich);
  const std::string before = ReadWhole(rich);
  form.Dialogs.FileDialog = [&](QWidget*, const TFileDialogRequest&) {
    return QStringList{QString::fromStdString(rich.string())};
  };
  form.ShowToExcel();
  Child<QPushButton>(form, "SelectFolderBtn")->click();
  // Compared byte for byte, so even a rewrite with the same visible content would fail.
  EXPECT_EQ(ReadWhole(rich), before);
  const auto beside = profile.Path() / "rich_1.xlsx";
  ASSERT_TRUE(std::filesystem::exists(beside));
  EXPECT_FALSE(excel_probe::ReadBack(beside).empty());
  EXPECT_TRUE(form.Note().contains("rich_1.xlsx"));
  EXPECT_TRUE(Child<QPlainTextEdit>(form, "NotConvertedList")->toPlainText().contains("rich_1.xlsx"));
}

// Into a workbook with one formula, with a workbook of the name beside it open from another folder: the
// spectra go to the next free name and the note names it, once. A plain workbook takes the spectra itself
// and nothing is noted.
TEST_F(ConvertFileWindow, BesideAFormulaWorkbookTheSpectraTakeTheNextFreeNameAndAPlainOneTakesThem) {
  const support::TempFolder elsewhere;
  platform::excel::Application().Workbooks().Add().SaveAs(elsewhere / "Data_1.xlsx");
  // Two workbooks of one name cannot be open in Excel together, so this one takes Data_1.xlsx away
  // even though no such file is in the profile folder. The spectra then have to go to Data_2.xlsx.
  host.Workbooks().Open(elsewhere / "Data_1.xlsx");
  struct TCase {
    const char* Name;
    bool Formula;
    const char* Written;
    const char* Note;
  };
  for (const TCase& c :
       {TCase{"Data.xlsx", true, "Data_2.xlsx",
              "\"Data.xlsx\" is kept as it is, since it cannot be written back whole. Formulas are replaced by their "
              "last calculated values. The spectra go to \"Data_2.xlsx\"."},
        TCase{"Plain.xlsx", false, "Plain.xlsx", ""}}) {
    SCOPED_TRACE(c.Name);
    const auto existing = profile.Path() / c.Name;
    (c.Formula ? excel_probe::MakeWithFormulaOpenpyxl : excel_probe::MakeWithOpenpyxl)(existing);
    const std::string before = ReadWhole(existing);
    form.Dialogs.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
      // The same callback serves two questions: the mode for several files asks for the sources,
      // the other for the target workbook.
      return QStringList{QString::fromStdString(
          (request.Mode == TFileDialogMode::OpenSeveral ? folder / "one.Raw8" : existing).string())};
    };
    form.ShowToExcel();
    Child<QPushButton>(form, "SelectFileBtn")->click();
    EXPECT_EQ(form.Note().toStdString(), c.Note);
    const QString listed = Child<QPlainTextEdit>(form, "NotConvertedList")->toPlainText();
    // The note has to appear once in the list, not once per spectrum or per save, and not at all
    // for the plain workbook.
    EXPECT_EQ(listed.count("cannot be written back"), c.Formula ? 1 : 0) << listed.toStdString();
    std::vector<std::string> sheets;
    for (const auto& sheet : excel_probe::ReadBack(profile.Path() / c.Written)) sheets.push_back(sheet.name);
    EXPECT_TRUE(Mentions(sheets, "SER0000001"));
    // The expectation turns with the case: the formula workbook must be unchanged, while the plain
    // one must differ because the spectra were added to it.
    EXPECT_EQ(ReadWhole(existing) == before, c.Formula);
    EXPECT_TRUE(host.UnsavedWorkbooks().empty());
  }
  // The name in use elsewhere must have been skipped, not written and then given up.
  EXPECT_FALSE(std::filesystem::exists(profile.Path() / "Data_1.xlsx"));
}

TEST_F(ConvertFileWindow, ANewWorkbookIsAskedForAndADeclinedOneOfferedAgain) {
  // The target workbook is cancelled: a new one.
  form.Dialogs.FileDialog = [&](QWidget*, const TFileDialogRequest& request) {
    // An empty list is how the callback says that the dialog was cancelled.
    if (request.Mode != TFileDialogMode::OpenSeveral) return QStringList();
    EXPECT_EQ(request.Filter.split(";;").size(), 15);  // no store-to-RAM pair for a workbook
    return QStringList{QString::fromStdString((folder / "one.Raw8").string())};
  };
  form.ShowToExcel();
  // The name asked for at the end is declined: the workbook stays open in the host.
  AnswerNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  Child<QPushButton>(form, "SelectFileBtn")->click();
  // Declining the name must not lose the converted spectra: their workbook is still held by the
  // host, where the offer below finds it.
  ASSERT_EQ(host.UnsavedWorkbooks().size(), 1u);

  const auto file = profile.Path() / "later.xlsx";
  // Two modal windows follow each other, the question and then the file dialog, and both answers
  // are queued before the blocking call.
  AnswerNextModal<QMessageBox>([](QMessageBox* box) { box->done(QMessageBox::Yes); });
  AnswerNextModal<QFileDialog>([file](QFileDialog* d) {
    d->selectFile(QString::fromStdString(file.string()));
    // QFileDialog declares accept as protected, while QDialog has it public, so the call goes
    // through the base class and still reaches the override.
    static_cast<QDialog*>(d)->accept();
  });
  OfferUnsavedWorkbooks(nullptr, profile.Path(), host);
  EXPECT_TRUE(host.UnsavedWorkbooks().empty());
  std::vector<std::string> sheets;
  for (const auto& sheet : excel_probe::ReadBack(file)) sheets.push_back(sheet.name);
  EXPECT_TRUE(Mentions(sheets, "SER0000001"));
}

// "Convert File" as drawn before and after converting a folder: the texts are whole and readable, and
// after the run the list of the files not converted is shown. Both pictures are kept.
TEST_F(ConvertFileWindow, PicturesBeforeAndAfterAFolder) {
  form.ShowToJcamp();
  // Taken before the folder is converted, since the run changes which controls are shown and the
  // same layout checks are repeated on the second picture.
  const QImage before = Picture(form);
  EXPECT_TRUE(KeepPicture(before, "SPECTRUM_PICTURE_DIR", "convert-file.png", profile.Path()));
  EXPECT_EQ(TextFaults(form, before), std::vector<std::string>{});
  EXPECT_EQ(OutsideWindow(form), std::vector<std::string>{});
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{});

  Child<QPushButton>(form, "SelectFolderBtn")->click();
  const QImage after = Picture(form);
  EXPECT_TRUE(KeepPicture(after, "SPECTRUM_PICTURE_DIR", "convert-file-done.png", profile.Path()));
  EXPECT_EQ(TextFaults(form, after), std::vector<std::string>{});
  EXPECT_EQ(OutsideWindow(form), std::vector<std::string>{});
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{});
  auto* notConverted = Child<QPlainTextEdit>(form, "NotConvertedList");
  ASSERT_TRUE(notConverted->isVisible());
  // The control being visible does not prove that its lines were drawn, so the picture itself is
  // checked for ink inside the list.
  EXPECT_GT(InkIn(after, RectIn(*notConverted->viewport(), form)).Pixels, 50);
}

}  // namespace
}  // namespace lumetra8::test
