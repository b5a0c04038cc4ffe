// The open dialog offscreen, driven by its controls' names over a folder of real files: the filters,
// a file's content and preview, the selection, Open and Cancel.
#include <gtest/gtest.h>

#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>

#include <set>

#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "lumetra8/SharedSource/PictureTestSupport.h"
#include "spectrum/OpenDialog.h"
#include "SpectrumFileFixtures.h"
#include "SpectrumTestSupport.h"

namespace lumetra8::test {
namespace {

template <class W>
W* Child(QWidget& form, const char* name) {
  W* w = form.findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

class OpenDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQApplication();
    // A folder as long as a lab's everyday one, whatever the temporary folder is called here.
    folder = root.path() / "home/maximiliane.oberhuber/Documents/spectra";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SaveNative(folder / "a.Raw8", Spectrum("SER_A", MT_SCOPE, At(5, 10, 0, 10), "Lamp warm", 2048)));
    ASSERT_TRUE(SaveNative(folder / "b.Abs8", Spectrum("SER_B", MT_ABSORBANCE, At(6, 12, 30, 0), "lamp cold")));
    ASSERT_TRUE(SaveNative(folder / "c.raw8", Spectrum("SER_A", MT_SCOPE, At(7, 8, 15, 59), "<b>bold</b>", 100)));
    const std::string whole = ReadWhole(folder / "a.Raw8");
    std::ofstream(folder / "half.Raw8", std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(folder / "header.Raw8", std::ios::binary) << "OS";
    std::filesystem::create_symlink(folder / "nowhere.Raw8", folder / "gone.Raw8");
    form.SetFolder(folder.string());
  }

  QStringList Lines() {
    QStringList lines;
    auto* list = Child<QListWidget>(form, "Filtered");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }
  void Click(const char* name) { Child<QPushButton>(form, name)->click(); }
  void Pick(const QString& line) {
    auto* list = Child<QListWidget>(form, "Filtered");
    const auto found = list->findItems(line, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << line.toStdString();
    list->setCurrentItem(found.first());
  }
  QString LabelText(const char* name) { return Child<QLabel>(form, name)->text(); }

  QApplication& app = EnsureQApplication();  // before any widget member
  TProfile profile;
  EnvGuard temporary{"TMPDIR", "/tmp"};
  TempDir root{"l8"};  // "/tmp/l8-" and six characters
  std::filesystem::path folder;
  TNOROpenForm form{nullptr};
};

TEST_F(OpenDialog, ListsTheFolderAndNamesWhatItCouldNotRead) {
  EXPECT_EQ(Lines(), (QStringList{"a.Raw8", "b.Abs8", "c.raw8", "half.Raw8"}));
  EXPECT_EQ(LabelText("FilteredCountLbl"), "4 filtered files");
  auto* unreadable = Child<QLabel>(form, "UnreadableLbl");
  EXPECT_FALSE(unreadable->isHidden());
  EXPECT_TRUE(unreadable->toolTip().contains("gone.Raw8"));
  EXPECT_TRUE(unreadable->toolTip().contains("header.Raw8"));
  EXPECT_EQ(form.GetFolder(), folder.string() + "/");
  EXPECT_EQ(Child<QLineEdit>(form, "SmartPath")->text().toStdString(), folder.string() + "/");
  // The dialog's own date display never changes the program's.
  EXPECT_EQ(Child<QDateEdit>(form, "FromDate")->displayFormat(), "dd/MM/yyyy");
  EXPECT_EQ(QLocale().dateFormat(QLocale::ShortFormat), QLocale::system().dateFormat(QLocale::ShortFormat));
}

TEST_F(OpenDialog, FiltersFollowTheirControls) {
  auto* devices = Child<QListWidget>(form, "DeviceFilter");
  ASSERT_EQ(devices->count(), 2);
  devices->item(0)->setCheckState(Qt::Unchecked);  // SER_A
  EXPECT_EQ(Lines(), (QStringList{"b.Abs8"}));
  devices->item(0)->setCheckState(Qt::Checked);

  auto* modes = Child<QListWidget>(form, "MeasModeFilter");
  const auto scope = modes->findItems("SCOPE", Qt::MatchExactly);
  ASSERT_EQ(scope.size(), 1);
  scope.first()->setCheckState(Qt::Unchecked);
  EXPECT_EQ(Lines(), (QStringList{"b.Abs8"}));
  scope.first()->setCheckState(Qt::Checked);

  // The date range is inclusive: the first day from its first second on.
  Child<QDateEdit>(form, "FromDate")->setDate(QDate(2024, 3, 6));
  EXPECT_EQ(Lines(), (QStringList{"b.Abs8", "c.raw8"}));
  Child<QDateEdit>(form, "FromDate")->setDate(QDate(2024, 3, 5));
  EXPECT_EQ(Lines().size(), 4);

  Click("Button1");
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_EQ(LabelText("FilteredCountLbl"), "0 filtered files");
  // The comment search finds files whatever the other filters say, letter case counting.
  auto* clear = Child<QPushButton>(form, "Clear");
  EXPECT_FALSE(clear->isEnabled());
  Child<QLineEdit>(form, "CommentTxt")->setText("Lamp");
  Click("CommentSearch");
  EXPECT_EQ(Lines(), (QStringList{"a.Raw8", "half.Raw8"}));
  EXPECT_TRUE(clear->isEnabled());
  clear->click();
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_FALSE(clear->isEnabled());
  EXPECT_TRUE(Child<QLineEdit>(form, "CommentTxt")->text().isEmpty());
  Click("Button2");
  EXPECT_EQ(Lines().size(), 4);
}

TEST_F(OpenDialog, ClickedFileShowsItsContentAndPreview) {
  auto* chart = Child<QChartView>(form, "Chart1");
  const auto points = [&] { return static_cast<QLineSeries*>(chart->chart()->series().first())->count(); };
  Pick("a.Raw8");
  EXPECT_EQ(LabelText("MeasMode"), "SCOPE");
  EXPECT_EQ(LabelText("MeasDate"), "05/Mar/2024 10:00:10");
  EXPECT_EQ(LabelText("Comment1"), "Lamp warm");
  EXPECT_EQ(LabelText("speccount"), "1 Spectrum select:");
  EXPECT_EQ(Child<QComboBox>(form, "SelDevice")->currentText(), "SER_A");
  EXPECT_EQ(points(), 500);
  EXPECT_EQ(LabelText("SelFileList"), "a.Raw8");
  EXPECT_EQ(form.GetFiles(), std::vector<std::string>{(folder / "a.Raw8").string()});

  Pick("c.raw8");
  EXPECT_EQ(points(), 100);
  // Comments are shown as text, never as markup.
  EXPECT_EQ(Child<QLabel>(form, "Comment1")->textFormat(), Qt::PlainText);
  EXPECT_EQ(LabelText("Comment1"), "<b>bold</b>");

  // A damaged file says so and leaves the selection as it was.
  Pick("half.Raw8");
  EXPECT_FALSE(LabelText("MeasMode").isEmpty());
  EXPECT_NE(LabelText("MeasMode"), "SCOPE");
  EXPECT_EQ(points(), 0);
  EXPECT_EQ(Child<QComboBox>(form, "SelDevice")->count(), 0);
  EXPECT_EQ(form.GetFiles(), std::vector<std::string>{(folder / "c.raw8").string()});

  // Two lines or more: the paths of all selected lines, in list order.
  auto* list = Child<QListWidget>(form, "Filtered");
  list->item(2)->setSelected(true);
  list->item(0)->setSelected(true);
  list->item(3)->setSelected(false);
  EXPECT_EQ(LabelText("SelFileList"), "2 files selected");
  EXPECT_EQ(form.GetFiles(), (std::vector<std::string>{(folder / "a.Raw8").string(), (folder / "c.raw8").string()}));
}

TEST_F(OpenDialog, ExecuteAnswersOpenAndCancel) {
  AnswerNextModal<TNOROpenForm>([this](TNOROpenForm* shown) {
    EXPECT_EQ(shown, &form);
    Pick("b.Abs8");
    Click("OpenButton");
  });
  EXPECT_TRUE(form.Execute());
  EXPECT_EQ(form.GetFiles(), std::vector<std::string>{(folder / "b.Abs8").string()});
  EXPECT_FALSE(form.isVisible());

  AnswerNextModal<TNOROpenForm>([this](TNOROpenForm*) { Click("CancelButton"); });
  EXPECT_FALSE(form.Execute());

  // A double click opens.
  AnswerNextModal<TNOROpenForm>([this](TNOROpenForm*) {
    auto* list = Child<QListWidget>(form, "Filtered");
    emit list->itemDoubleClicked(list->item(0));
  });
  EXPECT_TRUE(form.Execute());
}

TEST_F(OpenDialog, WithoutAFolderItShowsTheSettingsFolder) {
  TNOROpenForm fresh(nullptr);
  AnswerNextModal<TNOROpenForm>([&](TNOROpenForm*) { fresh.findChild<QPushButton*>("CancelButton")->click(); });
  EXPECT_FALSE(fresh.Execute());
  EXPECT_NE(fresh.GetFolder().find("Lumetra8"), std::string::npos) << fresh.GetFolder();
  EXPECT_EQ(fresh.findChild<QLabel*>("FilteredCountLbl")->text(), "0 filtered files");
}

// The dialog as drawn at its normal size with a file chosen: every filtered file in its own row, the
// texts whole and readable, the preview's curve inside the plot in its pen colour, nothing past the
// window's edge. The picture is kept in the build folder.
TEST_F(OpenDialog, PictureShowsTheListTheContentAndThePreview) {
  form.show();
  Pick("a.Raw8");
  const QImage image = Picture(form);
  EXPECT_TRUE(KeepPicture(image, "SPECTRUM_PICTURE_DIR", "open-dialog.png", profile.Path()));
  EXPECT_EQ(TextFaults(form, image), std::vector<std::string>{});
  EXPECT_EQ(OutsideWindow(form), std::vector<std::string>{});
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{});

  auto* list = Child<QListWidget>(form, "Filtered");
  const QRect view = RectIn(*list->viewport(), form);
  for (int i = 0; i < list->count(); ++i) {
    const QRect row = list->visualItemRect(list->item(i)).translated(view.topLeft());
    EXPECT_TRUE(view.contains(row)) << i;
    EXPECT_GT(InkIn(image, row).Pixels, 10) << i;
  }
  // The preview: the curve's colour inside the plot area, over most of its width.
  auto* chart = Child<QChartView>(form, "Chart1");
  auto* series = static_cast<QLineSeries*>(chart->chart()->series().first());
  const QRectF plot = chart->chart()->plotArea();
  const QRect plotIn(RectIn(*chart, form).topLeft() + chart->mapFromScene(plot.topLeft()), plot.size().toSize());
  const QRgb pen = series->pen().color().rgb();
  std::set<int> columns;
  for (int y = plotIn.top(); y <= plotIn.bottom(); ++y)
    for (int x = plotIn.left(); x <= plotIn.right(); ++x)
      if (ColourDistance(image.pixel(x, y), pen) < 40) columns.insert(x);
  EXPECT_GT(int(columns.size()), plotIn.width() * 8 / 10) << "the curve covers the plot's width";
  // The preview has the room, not the filters' mostly empty pages.
  EXPECT_GT(plotIn.height(), Child<QWidget>(form, "FilterPages")->height()) << "the preview is squeezed";
  // The content texts are there, not empty areas.
  for (const char* name : {"MeasMode", "MeasDate", "Comment1", "speccount", "FilteredCountLbl", "SelFileList"})
    EXPECT_GT(InkIn(image, RectIn(*Child<QLabel>(form, name), form)).Pixels, 10) << name;
}

// A real folder is shown whole at the dialog's normal size; one too long even for the room the field has
// is shown by its end, the start elided, with the whole in the field's tooltip. Editing, the user has
// the whole folder in the field, and the folder typed is the one opened.
TEST_F(OpenDialog, TheFolderIsShownWholeOrByItsEndWithTheWholeInTheTooltip) {
  form.show();
  auto* path = Child<QLineEdit>(form, "SmartPath");
  const QString whole = QString::fromStdString(folder.string() + "/");
  EXPECT_EQ(path->text(), whole);
  EXPECT_EQ(path->toolTip(), whole);
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{});

  std::filesystem::path deep = folder;
  for (const char* part : {"2026 campaign", "absorbance of the samples of the north field", "integration 2.5ms",
                           "averaged over 100 scans", "calibrated with the deuterium-halogen lamp"})
    deep /= part;
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(folder / "a.Raw8", deep / "d.Raw8");
  const QString deepWhole = QString::fromStdString(deep.string() + "/");
  form.SetFolder(deep.string());
  // The dialog active, the list of files has the keyboard: the field shows the folder, not an edit of it.
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }));
  EXPECT_EQ(QApplication::focusWidget(), Child<QListWidget>(form, "Filtered"));
  EXPECT_EQ(form.GetFolder(), deep.string() + "/");
  EXPECT_EQ(Lines(), QStringList{"d.Raw8"});
  ASSERT_TRUE(path->text().startsWith(QChar(0x2026))) << path->text().toStdString();
  EXPECT_TRUE(deepWhole.endsWith(path->text().mid(1))) << path->text().toStdString();
  EXPECT_GT(path->text().size(), 40) << "the end shown fills the field";
  EXPECT_EQ(path->toolTip(), deepWhole);
  EXPECT_EQ(CutLineEdits(form), std::vector<std::string>{});

  // Editing, the field holds the whole folder; leaving it unchanged keeps the folder and elides again.
  path->setFocus();
  ASSERT_TRUE(WaitFor([&] { return path->hasFocus(); }));
  EXPECT_EQ(path->text(), deepWhole);
  Child<QListWidget>(form, "Filtered")->setFocus();
  ASSERT_TRUE(WaitFor([&] { return !path->hasFocus(); }));
  EXPECT_EQ(form.GetFolder(), deep.string() + "/");
  EXPECT_TRUE(path->text().startsWith(QChar(0x2026))) << path->text().toStdString();

  // A folder typed and confirmed is opened, and shown whole when it fits.
  TypeAndEnter(path, QString::fromStdString(folder.string()));
  EXPECT_EQ(form.GetFolder(), folder.string() + "/");
  EXPECT_EQ(Lines(), (QStringList{"a.Raw8", "b.Abs8", "c.raw8", "half.Raw8"}));
}

// Destroyed while shown with a new folder typed into the path field: closing moves the focus out of
// the field, and nothing of the half-destroyed dialog runs.
TEST_F(OpenDialog, AShownDialogGoesWithAFolderTypedInItsPath) {
  auto* shown = new TNOROpenForm(nullptr);
  shown->SetFolder(folder.string());
  DestroyWhileTypingIn(shown, "SmartPath", QString::fromStdString(profile.Path().string()));
}

}  // namespace
}  // namespace lumetra8::test
