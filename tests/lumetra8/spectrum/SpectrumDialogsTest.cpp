// The spectrum window's dialogs driven by their controls' object names (offscreen).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QDoubleSpinBox>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "SharedSource/UserMessages.h"
#include "lumetra8/SharedSource/GuiTestSupport.h"
#include "spectrum/window/SpectrumDialogs.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

#include <filesystem>

namespace lumetra8 {
namespace {

// Looks through the whole child tree for a widget that matches both the type and the object name.
// A miss is recorded with the name that was asked for; since callers use the result at once, a
// control renamed in a dialog has to be renamed here too.
template <class T>
T* Child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Wavenumbers are 1e7 divided by nanometres, so the two ends change places: 800 nm gives the lower
// edit, 12500, and 400 nm the upper one, 25000.
TEST(SpectrumDialogs, PresetScaleTakesWavenumbersAsNanometres) {
  test::EnsureQApplication();
  TPresetScaleSetting dialog;
  dialog.Model.PresetIndex = 3;
  dialog.Model.WavenumberAxis = true;
  dialog.Model.Shown = {400, 800, 0, 100};
  // exec() blocks in an event loop of its own, so the steps are queued first and run once that
  // loop turns. The captured references stay valid because exec() returns only after the click.
  QTimer::singleShot(0, [&] {
    EXPECT_DOUBLE_EQ(Child<QDoubleSpinBox>(dialog, "XMinEdit")->value(), 12500);
    EXPECT_DOUBLE_EQ(Child<QDoubleSpinBox>(dialog, "XMaxEdit")->value(), 25000);
    Child<QDoubleSpinBox>(dialog, "XMinEdit")->setValue(20000);
    Child<QDoubleSpinBox>(dialog, "XMaxEdit")->setValue(25000);
    Child<QPushButton>(dialog, "OKButton")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  // 1e7 / 25000 = 400 becomes the minimum and 1e7 / 20000 = 500 the maximum, so the slot holds
  // nanometres in rising order whatever unit the axis shows.
  EXPECT_DOUBLE_EQ(dialog.Model.GetPresetXMin(3), 400);
  EXPECT_DOUBLE_EQ(dialog.Model.GetPresetXMax(3), 500);

  // Cancel after editing: the slot keeps what OK stored, neither the edits nor the range handed in.
  QTimer::singleShot(0, [&] {
    Child<QDoubleSpinBox>(dialog, "YMaxEdit")->setValue(5);
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  // The Y range 0 to 100 was never edited before OK and came from Shown; the 5 typed before Cancel
  // is dropped.
  EXPECT_EQ(dialog.Model.Slot(3), (TPresetScale{400, 500, 0, 100}));
}

TEST(SpectrumDialogs, IntegralFormShowsItsFactorOnlyForIntegrals) {
  test::EnsureQApplication();
  TIntegralInputFrm dialog;
  dialog.SetIntegralMode(false);
  EXPECT_EQ(dialog.windowTitle(), "Average settings");
  // isHidden() is asked because the dialog is never shown here: isVisible() would be false for a
  // child in either mode.
  EXPECT_TRUE(Child<QDoubleSpinBox>(dialog, "FactorEdit")->isHidden());
  dialog.SetIntegralMode(true);
  EXPECT_EQ(dialog.windowTitle(), "Integral settings");
  EXPECT_FALSE(Child<QDoubleSpinBox>(dialog, "FactorEdit")->isHidden());
  dialog.SetStart(400.25);
  dialog.SetFactor(2.5);
  // 400.25 has more decimals than the field keeps, so the getter returns the rounded 400.3 and not
  // the number that was set.
  EXPECT_DOUBLE_EQ(dialog.GetStart(), 400.3) << "one decimal";
  EXPECT_DOUBLE_EQ(dialog.GetFactor(), 2.5);
}

TEST(SpectrumDialogs, ExportSettingsShowAndTakeTheRecord) {
  test::EnsureQApplication();
  // The record is shared by the whole program. It gets values unlike the defaults before the
  // dialog is built, so the checks below can tell a filled control from an untouched one.
  SharedExportSettings() = TExportSettings{true, 6000, 20000, 2.5f, false, true};
  TExportSettingsFrm dialog;
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(Child<QCheckBox>(dialog, "AsciiEquidistantCheck")->isChecked());
    EXPECT_DOUBLE_EQ(Child<QDoubleSpinBox>(dialog, "IntervalEdit")->value(), 2.5);
    Child<QCheckBox>(dialog, "JcampEquidistantCheck")->setChecked(true);
    Child<QPushButton>(dialog, "OKButton")->click();
  });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  // The fifth value alone turns from false to true, for the box ticked above; the other five must
  // come through the controls unchanged.
  EXPECT_EQ(dialog.Values(), (TExportSettings{true, 6000, 20000, 2.5f, true, true}));
  SharedExportSettings() = TExportSettings{};
}

// Each range of the spectrum window's dialogs, typed key by key: an end below its start keeps the dialog
// open with a message naming both fields, so that what the window keeps stays as it was; equal ends as
// the range allows; a range in order ends the dialog with OK.
TEST(SpectrumDialogs, ARangeEndingBelowItsStartKeepsTheDialogOpen) {
  test::EnsureQApplication();
  auto sink = std::make_shared<TRecordingMessageSink>();
  // Setting a sink hands back the one in force, which is put back at the end so that later tests
  // don't write into this recorder.
  const auto saved = SetUserMessageSink(sink);
  // The preset dialog shows the scale of the chart it was opened on.
  const auto PresetDialog = [] {
    auto dialog = std::make_unique<TPresetScaleSetting>();
    dialog->Model.Shown = {400, 800, 0, 100};
    return std::unique_ptr<QDialog>(std::move(dialog));
  };
  // High and Low are the texts to type and Start and End the object names of the two fields.
  // Refused is the message for High followed by Low; an empty Equal means that equal ends are
  // accepted.
  const struct {
    const char* Title;
    std::function<std::unique_ptr<QDialog>()> Make;
    const char *Start, *End;
    QString High, Low;
    std::string Refused;
    std::string Equal;  // equal ends (the high number twice): taken, or this message
  } cases[] = {
      {"preset X", PresetDialog, "XMinEdit", "XMaxEdit", "612.5", "12.7",
       "\"WaveLength - Max (nm)\" (12.7) must lie above \"WaveLength - Min (nm)\" (612.5).",
       "\"WaveLength - Max (nm)\" (612.5) must lie above \"WaveLength - Min (nm)\" (612.5)."},
      {"preset Y", PresetDialog, "YMinEdit", "YMaxEdit", "12.5", "-7.2",
       "\"Y - Max\" (-7.2) must lie above \"Y - Min\" (12.5).",
       "\"Y - Max\" (12.5) must lie above \"Y - Min\" (12.5)."},
      {"integral",
       [] {
         auto dialog = std::make_unique<TIntegralInputFrm>();
         // The label set here is the prefix of the message expected for this row.
         dialog->SetAxisLabel("Wavelength [nm]");
         return dialog;
       },
       "StartEdit", "StopEdit", "400.5", "12.7", "Wavelength [nm]: \"To\" (12.7) must not lie below \"From\" (400.5).",
       ""},
      {"export", [] { return std::make_unique<TExportSettingsFrm>(); }, "StartWavenumberEdit", "StopWavenumberEdit",
       "20000.5", "5000.25",
       "\"Stop Wavenumber [cm-1]\" (5000.25) must not lie below \"Start Wavenumber [cm-1]\" (20000.50).", ""},
  };
  // Selecting the old text first makes the keys replace it instead of adding to it. Real key
  // presses also pass through the spin box's own input checks, which setValue() would bypass.
  const auto type = [](QDialog& dialog, const char* name, const QString& text) {
    auto* field = Child<QDoubleSpinBox>(dialog, name);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // One dialog serves all three runs of a row, so it is shown again after a Cancel and both
    // fields are typed anew each time.
    const std::unique_ptr<QDialog> dialog = c.Make();
    const auto run = [&](const QString& start, const QString& end, const std::string& refused) {
      // The sink collects messages over all rows, so a run compares against the count at its
      // start.
      const size_t told = sink->UserMessages().size();
      QTimer::singleShot(0, [&] {
        type(*dialog, c.Start, start);
        type(*dialog, c.End, end);
        Child<QPushButton>(*dialog, "OKButton")->click();
        // click() runs the OK handler before it returns, so visibility at this point already tells
        // whether the range was refused.
        EXPECT_EQ(dialog->isVisible(), !refused.empty());
        // A refused dialog is still in exec(); without this Cancel the call would never return. It
        // is also why a refused run ends as Rejected.
        if (dialog->isVisible()) Child<QPushButton>(*dialog, "CancelButton")->click();
      });
      EXPECT_EQ(dialog->exec(), refused.empty() ? QDialog::Accepted : QDialog::Rejected);
      const std::vector<std::string> messages = sink->UserMessages();
      ASSERT_EQ(messages.size(), told + (refused.empty() ? 0 : 1));
      if (!refused.empty()) {
        EXPECT_EQ(messages.back(), refused);
      }
    };
    // For "preset X" that is 612.5 to 12.7 refused, 612.5 twice refused as well, and 12.7 to 612.5
    // accepted without a message. The integral row takes 400.5 twice.
    run(c.High, c.Low, c.Refused);
    run(c.High, c.High, c.Equal);
    run(c.Low, c.High, "");
  }
  SetUserMessageSink(saved);
  SharedExportSettings() = TExportSettings{};
}

TEST(SpectrumDialogs, SaveDialogRefusesNamesLongerThan200AndStaysOpen) {
  test::EnsureQApplication();
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const QString tooLong = QString::fromStdString((folder / std::string(201, 'a')).string());
  // 196 letters and the four characters of ".txt" make exactly 200, the longest name allowed; the
  // folder in front does not count.
  const QString fits = QString::fromStdString((folder / (std::string(196, 'b') + ".txt")).string());
  QString refusal;
  int dialogs = 0;
  // Both answers are armed before the call below, which blocks in its dialogs until they have been
  // dealt with.
  test::AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    ++dialogs;
    d->selectFile(tooLong);
    // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
  test::AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
    refusal = box->text();
    // The dialog comes back for another name.
    test::AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
      ++dialogs;
      d->selectFile(fits);
      static_cast<QDialog*>(d)->accept();
    });
    box->accept();
  });
  TFileDialogRequest request;
  request.Folder = QString::fromStdString(folder.string());
  request.Filter = "Text files (*.txt *.TXT)";
  request.Extension = "txt";
  const auto chosen = AskSpectrumSaveName(nullptr, request);
  EXPECT_EQ(refusal, "Filename too long, maximum filename length is 200 characters");
  EXPECT_EQ(dialogs, 2);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, fits);
}

// Each dialog of the spectrum, Raman and TimeSeries windows with the asking window freed while it is
// open: the dialog goes with the window and the answer is "nothing" (a stack dialog would be freed a
// second time).
TEST(SpectrumDialogs, EveryDialogGoesWithTheWindowThatAsked) {
  test::EnsureQApplication();
  const TSpectrumWindowDialogs dialogs = DefaultSpectrumWindowDialogs();
  const QString folder = QString::fromStdString(std::filesystem::temp_directory_path().string());
  QWidget* asking = nullptr;
  int shown = 0;
  // Arms one answer for one dialog, so it has to be called again before each request. The window
  // is made with a bare new because the answer itself deletes it, and with it the dialog as its
  // child, while exec() is still running.
  const auto freeAtNext = [&] {
    asking = new QWidget;
    test::AnswerNextModal<QDialog>([&](QDialog* dialog) {
      ++shown;
      EXPECT_EQ(dialog->parentWidget(), asking);
      delete asking;
    });
  };
  TFileDialogRequest request{.Mode = TFileDialogMode::Save,
                             .Title = "Save",
                             .Folder = folder,
                             .Filter = "Text files (*.txt)",
                             .Extension = "txt"};
  freeAtNext();
  EXPECT_FALSE(AskSpectrumSaveName(asking, request));
  freeAtNext();
  EXPECT_TRUE(
      dialogs
          .FileDialog(
              asking,
              {.Mode = TFileDialogMode::OpenSeveral, .Title = "Open", .Folder = folder, .Filter = "Text files (*.txt)"})
          .isEmpty());
  freeAtNext();
  EXPECT_FALSE(dialogs.AskYesNo(asking, "Replace?"));
  freeAtNext();
  EXPECT_FALSE(dialogs.InputText(asking, "Name", "Provide a name", "a"));
  QPrinter printer;
  freeAtNext();
  EXPECT_FALSE(dialogs.SetUpPrinter(asking, printer));
  // A request that gave up without opening a dialog would also answer "nothing"; the count proves
  // that all five did open.
  EXPECT_EQ(shown, 5);

  // The window freed at the refusal of a name that is too long.
  asking = new QWidget;
  test::AnswerNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile(folder + "/" + QString(201, 'a'));
    static_cast<QDialog*>(d)->accept();
  });
  // No further file dialog is armed: once the window is gone, the call has to end instead of
  // asking for another name.
  test::AnswerNextModal<QMessageBox>([&](QMessageBox*) { delete asking; });
  EXPECT_FALSE(AskSpectrumSaveName(asking, request));
}

}  // namespace
}  // namespace lumetra8
