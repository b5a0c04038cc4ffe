#pragma once
// The Raman window in the program's host, for the window's tests: the application registered and
// installed, started by the real application manager over simulated spectrometers, spectra posted as
// the host posts them, user messages recorded and the window's dialogs answered by the test.

#include <gtest/gtest.h>

#include <QLineSeries>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostGuiTestSupport.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/UserMessages.h"
#include "apps/raman/RamanApplication.h"
#include "apps/raman/RamanMath.h"
#include "apps/raman/RamanScp.h"
#include "devices/SimDevice.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace lumetra8::raman::test {

namespace fs = std::filesystem;
using lumetra8::test::HostGuiTest;

class RamanWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterRamanApplication();
    Services().OptionsValue.SuppressSaveComments = true;
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    m_Dialogs = SpectrumWindowDialogs();
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
    WriteInstalled({"Zerezudoru"});
  }
  void TearDown() override {
    SpectrumWindowDialogs() = m_Dialogs;
    SetUserMessageSink(m_OldSink);
    HostGuiTest::TearDown();
    UnregisterRamanWindowClass();
  }

  // Starts the application over simulated spectrometers (none for an empty list).
  TfrmRamanScp& StartWindow(const std::vector<std::string>& serials = {"SIMA"}) {
    for (const std::string& serial : serials) m_Sims.push_back(&AddSim(serial));
    MakeManagerIn(m_Data);
    EXPECT_GT(Start("Zerezudoru"), 0);
    TfrmRamanScp* window = Window(0);
    EXPECT_NE(window, nullptr);
    m_Pager->show();
    return *window;
  }
  static TfrmRamanScp* Window(int index) { return AppWindow<TfrmRamanScp>("Zerezudoru", index); }
  // The windows saved in a session, a new program and the windows restored from it.
  TfrmRamanScp* Restart() {
    RestartManager(SessionFile(), m_Data);
    return Window(0);
  }

  // The simulated spectrometer's own spectrum, as the device would send it.
  PlugSpectrumType SimSpectrum(size_t index = 0) {
    auto& sim = dynamic_cast<TSimDevice&>(*m_Sims[index]);
    sim.Activate();
    PlugSpectrumType spectrum = sim.m_Spectrum;
    spectrum.ScanCount = 1;
    spectrum.Scans.assign(
        1, std::vector<double>(sim.BaseSpectrum().begin(), sim.BaseSpectrum().begin() + spectrum.PixelCount));
    spectrum.TimeStamps.assign(1, 1000);
    return spectrum;
  }
  // Hands the application a spectrum of the device, as the host does at the end of a round.
  void Post(size_t index, PlugSpectrumType spectrum) {
    TDevicePtr entry = Host("Zerezudoru").Devices()->FindById(IdOf(*m_Sims[index]));
    const std::string serial = entry ? entry->Serial() : std::string();
    std::fill(std::begin(spectrum.Identity.m_SerialNumber), std::end(spectrum.Identity.m_SerialNumber), '\0');
    std::copy(serial.begin(), serial.end(), std::begin(spectrum.Identity.m_SerialNumber));
    const TSpectrumView view(spectrum);
    Host("Zerezudoru").PostMeasurement(IdOf(*m_Sims[index]), view.Record(), 3);
  }
  // Posts the simulated spectrum and waits until the chart draws it.
  void ShowSpectrum(TfrmRamanScp& window, size_t index = 0) {
    Post(index, SimSpectrum(index));
    EXPECT_TRUE(ChartUntil([&] {
      for (int32_t id : window.Chart().CurveIds())
        if (QLineSeries* s = window.Chart().CurveSeries(id); s && s->count() > 100) return true;
      return false;
    }));
  }
  // Runs the event loop and moves the program clock, on which the chart thread's passes fall due, until
  // `done` holds.
  bool ChartUntil(const std::function<bool()>& done) {
    return ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      return done();
    });
  }
  // Waits until the chart thread took the device's latest spectrum into its live series and processed
  // it (published, no change left): a posted spectrum is stored at once, but reaches the series and
  // its values only on the chart thread.
  void WaitForLiveSpectrum(TfrmRamanScp& window, size_t index) {
    const int32_t id = IdOf(*m_Sims[index]);
    const TDevicePtr entry = Host("Zerezudoru").Devices()->FindById(id);
    ASSERT_NE(entry, nullptr);
    const bool taken = ChartUntil([&] {
      TSeriesListLock lock(window.Series());
      const TSeriesInfo* live = window.Series().FindLiveSeries(id);
      return live != nullptr && live->DataStamp == entry->DataStamp() && live->Pending.empty() && live->Published &&
             !live->Changed;
    });
    EXPECT_TRUE(taken) << "the latest spectrum of device " << index << " is not in its series";
  }
  // Waits until the chart shows the axes the window last asked the chart thread for.
  void WaitForScale(TfrmRamanScp& window) {
    EXPECT_TRUE(ChartUntil([&] {
      return window.Chart().XRange() == TRange{window.Thread().GetXMin(), window.Thread().GetXMax()} &&
             window.Chart().YRange() == TRange{window.Thread().GetYMin(), window.Thread().GetYMax()};
    })) << "the chart shows another scale";
  }

  static void ChooseFile(const fs::path& file) {
    SpectrumWindowDialogs().FileDialog = [file](QWidget*, const TFileDialogRequest&) {
      return QStringList{QString::fromStdString(file.string())};
    };
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_OldSink;
  TSpectrumWindowDialogs m_Dialogs;
  fs::path m_Data;
  std::vector<TDeviceBase*> m_Sims;
};

}  // namespace lumetra8::raman::test
