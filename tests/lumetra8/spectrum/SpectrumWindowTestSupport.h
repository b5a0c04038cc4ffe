#pragma once
// The spectrum window in its host, for the window's tests: the application started by the application
// manager with the window class registered, one simulated spectrometer (more on request) whose spectrum
// the window shows, a data folder in the temporary profile, user messages recorded and the window's
// dialogs restored after each test.

#include <gtest/gtest.h>

#include <QLineSeries>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "lumetra8/host/HostGuiTestSupport.h"
#include "devices/SimDevice.h"
#include "SharedSource/UserMessages.h"
#include "host/Devices.h"
#include "host/SpectrumView.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumWindow.h"
#include "spectrum/window/SpectrumWindowDialogs.h"

namespace lumetra8::test {

namespace fs = std::filesystem;

class SpectrumWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterSpectrumWindowClass();
    Services().OptionsValue.SuppressSaveComments = true;
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    m_Dialogs = SpectrumWindowDialogs();
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
  }
  void TearDown() override {
    SpectrumWindowDialogs() = m_Dialogs;
    SetUserMessageSink(m_OldSink);
    HostGuiTest::TearDown();
  }

  // Starts the application with one simulated spectrometer and hands the window its spectrum.
  TfrmMDIChild& StartWithSpectrum() {
    m_Sim = &AddSim("SIMA");
    MakeManager();
    EXPECT_GT(Start("Spectrum"), 0);
    auto* window = dynamic_cast<TfrmMDIChild*>(Host("Spectrum").FormAt(0));
    EXPECT_NE(window, nullptr);
    m_Pager->show();
    window->SetLastPath(QString::fromStdString(m_Data.string()));
    auto& sim = dynamic_cast<TSimDevice&>(*m_Sim);
    sim.Activate();  // computes the device's spectrum shape
    PlugSpectrumType spectrum = sim.m_Spectrum;
    spectrum.ScanCount = 1;
    spectrum.Scans.assign(
        1, std::vector<double>(sim.BaseSpectrum().begin(), sim.BaseSpectrum().begin() + spectrum.PixelCount));
    spectrum.TimeStamps.assign(1, 1000);
    const TSpectrumView view(spectrum);
    Host("Spectrum").PostMeasurement(IdOf(*m_Sim), view.Record(), 3);
    // Frames fall due on the program clock, which this test moves.
    EXPECT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      QLineSeries* s =
          window->Chart().CurveSeries(window->Chart().CurveIds().empty() ? -1 : window->Chart().CurveIds()[0]);
      return s && s->count() > 100;
    }));
    return *window;
  }

  // Starts as above with more simulated spectrometers; each shows the first one's spectrum as its own.
  TfrmMDIChild& StartWithSpectra(const std::vector<const char*>& extra) {
    for (const char* serial : extra) AddSim(serial);
    TfrmMDIChild& window = StartWithSpectrum();
    PlugSpectrumType spectrum;
    Host("Spectrum").Devices()->FindById(IdOf(*m_Sim))->GetSpectrum(spectrum);
    PostAsEveryDevice(spectrum, 3, IdOf(*m_Sim));
    EXPECT_TRUE(ProcessUntil([&] {
      Clock().Advance(std::chrono::milliseconds(20));
      TSeriesListLock lock(window.Series());
      for (const TSeriesInfo* s : window.Series().Items())
        if (s->Kind == TSeriesKind::skLive && s->Spectrum.ScanCount == 0) return false;
      return true;
    }));
    return window;
  }

  // Hands the spectrum to the window as the spectrum of every device of the store (but `except`), each
  // under its own serial number.
  void PostAsEveryDevice(const PlugSpectrumType& spectrum, int32_t status, int32_t except = -1) {
    TDevices& devices = *Host("Spectrum").Devices();
    for (int i = 0; i < devices.Count(); ++i) {
      const TDevicePtr device = devices.GetItem(i);
      if (device->Id() == except) continue;
      PlugSpectrumType own = spectrum;
      const std::string serial = device->Serial();
      std::fill(std::begin(own.Identity.m_SerialNumber), std::end(own.Identity.m_SerialNumber), '\0');
      std::copy(serial.begin(), serial.end(), std::begin(own.Identity.m_SerialNumber));
      const TSpectrumView view(own);
      Host("Spectrum").PostMeasurement(device->Id(), view.Record(), status);
    }
  }

  // The names in a folder, sorted.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The save dialogs answer this file.
  static void ChooseFile(const fs::path& file) {
    SpectrumWindowDialogs().FileDialog = [file](QWidget*, const TFileDialogRequest&) {
      return QStringList{QString::fromStdString(file.string())};
    };
  }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_OldSink;
  TSpectrumWindowDialogs m_Dialogs;
  fs::path m_Data;
  TDeviceBase* m_Sim = nullptr;
};

}  // namespace lumetra8::test
