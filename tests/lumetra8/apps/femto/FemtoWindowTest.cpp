// The femto window in the program's host (offscreen): it follows a spectrum window's FWHM marker and
// results a test publishes, computes and publishes the pulse width, shows it and keeps its log.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <filesystem>

#include "apps/femto/FemtoForm.h"
#include "host/ResultStorage.h"
#include "lumetra8/SharedSource/TempDir.h"
#include "lumetra8/spectrum/SpectrumWindowTestSupport.h"

namespace lumetra8::femto {
namespace {

namespace fs = std::filesystem;

class FemtoWindowTest : public lumetra8::test::SpectrumWindowTest {
 protected:
  void SetUp() override {
    SpectrumWindowTest::SetUp();
    RegisterFemtoWindowClass();
  }
  void TearDown() override {
    SpectrumWindowTest::TearDown();
    UnregisterFemtoWindowClass();
  }

  // Starts a femto window with that caption; the manager exists.
  TFemtoForm& StartFemto(const char* caption = "") {
    if (!m_Manager) {
      MakeManager();
    }
    m_Manager->SetDefaultPath(QString::fromStdString(m_Data.string() + "/"));
    const int32_t id = Start("Femto");
    EXPECT_GT(id, 0);
    m_Pager->show();
    ProcessPending();
    TPlugBase& host = Host("Femto");
    // A window in its parent takes no caption at its start; it is renamed through its host.
    if (*caption != '\0') host.SetCaption(id, QString::fromUtf8(caption));
    ProcessPending();
    auto* window = dynamic_cast<TFemtoForm*>(host.FindForm(id));
    EXPECT_NE(window, nullptr);
    // The user turns to its page: a page shows, and takes its first look at the results, only while it is the
    // current one.
    m_Pager->setCurrentWidget(window);
    ProcessPending();
    return *window;
  }
  static QComboBox* Box(TFemtoForm& w, const char* name) { return w.findChild<QComboBox*>(name); }
  static QString Text(TFemtoForm& w, const char* name) {
    if (auto* edit = w.findChild<QLineEdit*>(name)) return edit->text();
    if (auto* label = w.findChild<QLabel*>(name)) return label->text();
    return {};
  }
  static QStringList Items(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
  // The femto window's published value, read from the program's store.
  std::vector<double> FemtoValue(int instance = 0) {
    TResultRecord record = Host("Femto").MakeRecord(TResultInfo{LUMETRA_RESULT_FEMTO, instance, 1, "", ""});
    const void* value = nullptr;
    if (!m_Manager->Results().GetValue(record, &value) || value == nullptr) return {};
    const auto* v = static_cast<const double*>(value);
    return std::vector<double>(v, v + 5);
  }
  // A type-2 value as a publisher hands it to the store.
  static LumetraResultValue32 PeakValue(int32_t type, double intensity, double lambda, double fwhm) {
    LumetraResultValue32 v{};
    v.Value0 = type;
    v.Values[0] = intensity;
    v.Values[1] = lambda;
    v.Values[2] = fwhm;
    return v;
  }
};

TEST_F(FemtoWindowTest, FollowsASpectrumWindowsFwhmMarker) {
  TfrmMDIChild& spectrum = StartWithSpectrum();
  int32_t parent = -1;
  double peakX = 0;
  {
    TSeriesListLock lock(spectrum.Series());
    const TSeriesInfo* s = spectrum.Series().Items().front();
    parent = s->Id;
    const auto top = std::max_element(s->Y.begin(), s->Y.end());
    peakX = s->X[size_t(top - s->Y.begin())];
  }
  const int32_t marker = spectrum.Series().AddFwhmMarker({parent, false, float(peakX), 0});
  ASSERT_GE(marker, 0);
  spectrum.RegisterResult(
      spectrum.MakeResultInfo(LUMETRA_RESULT_FWHM, marker, spectrum.windowTitle().toStdString(), "SIMA"));
  const TResultRecord markerRecord =
      Host("Spectrum").MakeRecord(spectrum.MakeResultInfo(LUMETRA_RESULT_FWHM, marker, "", ""));
  const auto markerValue = [&]() -> const double* {
    const void* value = nullptr;
    m_Manager->Results().GetValue(markerRecord, &value);
    return static_cast<const double*>(value);
  };
  spectrum.Thread().Wake(0);
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    return markerValue() != nullptr && markerValue()[3] > 0;
  }));

  TFemtoForm& femto = StartFemto();
  ProcessPending();
  // The spectrum window's instance and the femto window's own: the user picks the spectrum window.
  const QStringList apps = Items(Box(femto, "SelectPlugIn"));
  ASSERT_EQ(apps.size(), 2);
  EXPECT_TRUE(apps[0].startsWith("Spectrum - ")) << apps[0].toStdString();
  EXPECT_TRUE(apps[1].startsWith("Femto - ")) << apps[1].toStdString();
  Box(femto, "SelectPlugIn")->setCurrentIndex(0);
  femto.SelectPlugInSelect();
  ASSERT_EQ(Box(femto, "ValueSelect")->count(), 1);
  EXPECT_EQ(Box(femto, "ValueSelect")->currentIndex(), 0);
  const double lambda = markerValue()[2];
  EXPECT_EQ(Box(femto, "ValueSelect")->currentText().toStdString(), ValueCaption(lambda));
  ASSERT_TRUE(femto.Followed().has_value());

  // The marker's next values reach the window; τ comes from the marker's own λ and Δλ.
  spectrum.Thread().Wake(0);
  ASSERT_TRUE(ProcessUntil([&] {
    Clock().Advance(std::chrono::milliseconds(20));
    spectrum.Thread().Wake(0);
    return femto.LastPulseWidth() > 0;
  }));
  ProcessPending();
  // A copy: the store's pointer lives only until this thread's next read.
  const double* latest = markerValue();
  const std::vector<double> v(latest, latest + 4);
  const double tau = static_cast<double>(PulseWidth(v[2], v[3]).value());
  EXPECT_NEAR(femto.LastPulseWidth().value(), tau, 1e-9 * tau);
  const std::vector<double> published = FemtoValue();
  ASSERT_EQ(published.size(), 5u);
  EXPECT_EQ(published[0], v[0]);
  EXPECT_EQ(published[1], v[1]);
  EXPECT_EQ(published[2], v[2]);
  EXPECT_EQ(published[3], v[3]);
  EXPECT_NEAR(published[4], tau, 1e-9 * tau);
  ASSERT_TRUE(ProcessUntil([&] { return !femto.DisplayPending(); }));
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", tau);
  EXPECT_EQ(Text(femto, "PulseWidthLbl").toStdString(), text);
  std::snprintf(text, sizeof text, "%.4f", v[2]);
  EXPECT_EQ(Text(femto, "PeakNmLbl").toStdString(), text);
}

TEST_F(FemtoWindowTest, ValueListPulseWidthsAndLog) {
  TFemtoForm& femto = StartFemto("a/b");
  // Results of another instance of the same application stand for a publishing window.
  TPlugBase& publisher = Host("Femto");
  const TResultInfo a{LUMETRA_RESULT_FWHM, 5, 11, "win", "SERA"};
  const TResultInfo b{LUMETRA_RESULT_FWHM, 5, 12, "win", "SERA"};
  const TResultInfo c{LUMETRA_RESULT_FEMTO, 5, 13, "win", "SERA"};
  for (const TResultInfo& info : {a, b, c}) publisher.RegisterResult(info);
  ProcessPending();
  // Two type-2 results of one instance: two entries; the type-3 one none.
  // The window's own instance first (published at its first show), then the publishing instance.
  const QStringList apps = Items(Box(femto, "SelectPlugIn"));
  ASSERT_EQ(apps.size(), 2);
  EXPECT_EQ(apps[1], "Femto - win");
  Box(femto, "SelectPlugIn")->setCurrentIndex(1);
  femto.SelectPlugInSelect();
  // Results without a value yet show none.
  EXPECT_EQ(Items(Box(femto, "ValueSelect")), (QStringList{"FWHM peak: N.A.", "FWHM peak: N.A."}));
  Box(femto, "ValueSelect")->setCurrentIndex(1);
  femto.ValueSelectSelect();
  EXPECT_EQ(femto.CurrentIndex(), 1);

  // The log sits in the data folder under the caption, made safe.
  EXPECT_EQ(femto.LogFile(), fs::path(m_Data.string() + "/") / "a_b.lad");
  EXPECT_EQ(Text(femto, "Label3"), "Nr of records = 0");

  // Before the followed result gives a value the boxes are empty, not 0, and a save writes nothing.
  for (const char* box : {"PeakCountLbl", "PeakNmLbl", "FWHMLbl", "PulseWidthLbl"})
    EXPECT_EQ(Text(femto, box), "") << box;
  EXPECT_FALSE(femto.LastPulseWidth().has_value());
  femto.AdvGlowButton1Click();
  EXPECT_FALSE(fs::exists(femto.LogFile()));
  ASSERT_EQ(m_Messages->UserMessages().size(), 1u);
  EXPECT_NE(m_Messages->UserMessages()[0].find("nothing to save"), std::string::npos);

  const LumetraResultValue32 good = PeakValue(2, 1500, 800, 10);
  publisher.UpdateResult(b, &good);
  ProcessPending();
  EXPECT_NEAR(femto.LastPulseWidth().value(), 67.2465, 1e-4);
  ASSERT_EQ(FemtoValue().size(), 5u);
  EXPECT_NEAR(FemtoValue()[4], 67.2465, 1e-4);
  // A value that gives no pulse width (a width of 0 or below, or one that is no number): "N.A." shown
  // and saved, the last published one stays, and the user is told once.
  for (const double fwhm : {0.0, -1.0, std::nan(""), 1e-320, std::nan("")}) {
    const LumetraResultValue32 value = PeakValue(2, 1500, 800, fwhm);
    publisher.UpdateResult(b, &value);
    ProcessPending();
    EXPECT_FALSE(femto.LastPulseWidth().has_value()) << fwhm;
    ASSERT_EQ(FemtoValue().size(), 5u);
    EXPECT_NEAR(FemtoValue()[4], 67.2465, 1e-4) << "the last published value, from Δλ = 10";
  }
  ASSERT_TRUE(ProcessUntil([&] { return !femto.DisplayPending(); }));
  EXPECT_EQ(Text(femto, "PulseWidthLbl"), "N.A.");
  EXPECT_EQ(Text(femto, "FWHMLbl"), "N.A.");
  EXPECT_EQ(m_Messages->UserMessages().size(), 2u);
  femto.AdvGlowButton1Click();
  EXPECT_NE(lumetra8::test::ReadBytes(femto.LogFile()).find(";1500.0000;800.0000;N.A.;N.A.;"), std::string::npos);
  EXPECT_EQ(Text(femto, "Label3"), "Nr of records = 1");
  // The other result is not followed.
  const LumetraResultValue32 other = PeakValue(2, 1, 500, 1);
  publisher.UpdateResult(a, &other);
  ProcessPending();
  EXPECT_EQ(femto.CurrentValue().Values[1], 800);

  const LumetraResultValue32 value = PeakValue(2, 1500, 800, 10);
  publisher.UpdateResult(b, &value);
  ProcessPending();
  ASSERT_TRUE(ProcessUntil([&] { return !femto.DisplayPending(); }));
  EXPECT_EQ(Text(femto, "PulseWidthLbl"), "67.2465");
  EXPECT_EQ(Box(femto, "ValueSelect")->itemText(1), "FWHM peak: 800.00 nm");
  // Following the other entry, which has had no value: its boxes are empty; back, they show this one's.
  Box(femto, "ValueSelect")->setCurrentIndex(0);
  femto.ValueSelectSelect();
  EXPECT_EQ(Text(femto, "PulseWidthLbl"), "");
  EXPECT_EQ(Text(femto, "PeakNmLbl"), "");
  Box(femto, "ValueSelect")->setCurrentIndex(1);
  femto.ValueSelectSelect();
  EXPECT_EQ(Text(femto, "PulseWidthLbl"), "67.2465");
  femto.findChild<QLineEdit*>("CommentEdit")->setText("first");
  femto.AdvGlowButton1Click();
  EXPECT_EQ(Text(femto, "Label3"), "Nr of records = 2");
  const std::string log = lumetra8::test::ReadBytes(femto.LogFile());
  EXPECT_EQ(log.rfind(LadHeader(), 0), 0u) << log;
  EXPECT_NE(log.find(";1500.0000;800.0000;10.0000;67.2465;first;SERA;Absorbance;\r\n"), std::string::npos) << log;

  // Closed and started again: the count comes from the log.
  femto.close();
  ProcessPending();
  TFemtoForm& again = StartFemto("a/b");
  EXPECT_EQ(Text(again, "Label3"), "Nr of records = 2");
  // Esc closes the window.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&again, &esc);
  ProcessPending();
  EXPECT_EQ(Host("Femto").FormCount(), 0);
}

// The host files a window's caption and unit in Windows-1252: the list shows them as typed, and the
// log carries the unit unchanged.
TEST_F(FemtoWindowTest, ACaptionAndUnitBeyondAsciiAreShownAndLoggedAsTyped) {
  TFemtoForm& femto = StartFemto("units");
  TPlugBase& publisher = Host("Femto");
  const TResultInfo b{LUMETRA_RESULT_FWHM, 5, 12, "Kühl €", "µW/cm²"};
  publisher.RegisterResult(b);
  ProcessPending();
  const int at = Box(femto, "SelectPlugIn")->findText(QString::fromUtf8("Femto - Kühl €"));
  ASSERT_GE(at, 0) << Items(Box(femto, "SelectPlugIn")).join(" | ").toStdString();
  Box(femto, "SelectPlugIn")->setCurrentIndex(at);
  femto.SelectPlugInSelect();
  ASSERT_EQ(Box(femto, "ValueSelect")->currentIndex(), 0);
  const LumetraResultValue32 value = PeakValue(0, 10, 700, 2);
  publisher.UpdateResult(b, &value);
  ProcessPending();
  femto.AdvGlowButton1Click();
  EXPECT_NE(lumetra8::test::ReadBytes(femto.LogFile()).find(";\xB5W/cm\xB2;"), std::string::npos);
}

TEST_F(FemtoWindowTest, CaptionsWithDotsWriteTheirOwnLogs) {
  TFemtoForm& first = StartFemto("a 1.5");
  TFemtoForm& second = StartFemto("a 1.6");
  TPlugBase& publisher = Host("Femto");
  const TResultInfo b{LUMETRA_RESULT_FWHM, 5, 12, "win", "SERA"};
  publisher.RegisterResult(b);
  ProcessPending();
  for (TFemtoForm* w : {&first, &second}) {
    Box(*w, "SelectPlugIn")->setCurrentIndex(Box(*w, "SelectPlugIn")->findText("Femto - win"));
    w->SelectPlugInSelect();
    ASSERT_EQ(Box(*w, "ValueSelect")->currentIndex(), 0);
  }
  const LumetraResultValue32 value = PeakValue(0, 10, 700, 2);
  publisher.UpdateResult(b, &value);
  ProcessPending();
  first.AdvGlowButton1Click();
  second.AdvGlowButton1Click();
  EXPECT_NE(first.LogFile(), second.LogFile());
  EXPECT_TRUE(fs::exists(first.LogFile()));
  EXPECT_TRUE(fs::exists(second.LogFile()));
  EXPECT_EQ(CountLadRecords(first.LogFile()), 1);
  EXPECT_EQ(CountLadRecords(second.LogFile()), 1);
  EXPECT_NE(lumetra8::test::ReadBytes(first.LogFile()).find("Scope;\r\n"), std::string::npos);

  // Nothing followed (the value box reads "None"): the save writes nothing and says so.
  TFemtoForm& third = StartFemto("none");
  Box(third, "ValueSelect")->clear();
  const size_t told = m_Messages->UserMessages().size();
  third.AdvGlowButton1Click();
  EXPECT_FALSE(fs::exists(third.LogFile()));
  ASSERT_EQ(m_Messages->UserMessages().size(), told + 1);
  EXPECT_NE(m_Messages->UserMessages().back().find("there is nothing to save"), std::string::npos)
      << m_Messages->UserMessages().back();
}

}  // namespace
}  // namespace lumetra8::femto
