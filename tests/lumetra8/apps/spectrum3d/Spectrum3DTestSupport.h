#pragma once
// The 3D view in the program's host for its widget tests: the window class registered, the application
// started by the application manager over one simulated spectrometer, bursts posted as the host posts
// them, user messages recorded, and a restart through a saved session.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "HostGuiTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "host/SpectrumView.h"

namespace lumetra8::spectrum3d::test {

namespace fs = std::filesystem;
using lumetra8::test::HostGuiTest;

// Scan s, pixel p: 1000 + perScan s + perPixel p counts over a dark of 100 and a reference of 5000.
inline PlugSpectrumType Burst(int scans, int pixels = 256, double perScan = 10, double perPixel = 1) {
  PlugSpectrumType b;
  b.ScanCount = scans;
  b.PixelCount = pixels;
  b.MeasConfig.m_StartPixel = 0;
  b.MeasConfig.m_StopPixel = uint16_t(pixels - 1);
  b.MeasConfig.m_IntegrationTime = 2;
  b.WavelengthCoefficients = {300, 2, 0, 0, 0};
  b.Wavelength.resize(pixels);
  b.Dark.assign(pixels, 100);
  b.Reference.assign(pixels, 5000);
  for (int p = 0; p < pixels; ++p) b.Wavelength[p] = 300 + 2 * p;
  b.TimeStamps.resize(scans);
  b.Scans.resize(scans);
  for (int s = 0; s < scans; ++s) {
    b.TimeStamps[s] = 100 * s;
    b.Scans[s].resize(pixels);
    for (int p = 0; p < pixels; ++p) b.Scans[s][p] = 1000 + perScan * s + perPixel * p;
  }
  return b;
}

class Spectrum3DWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterSpectrum3DWindowClass();
    m_messages = std::make_shared<TRecordingMessageSink>();
    m_oldSink = SetUserMessageSink(m_messages);
    m_data = Settings() / "data";
    fs::create_directories(m_data);
  }
  void TearDown() override {
    SetUserMessageSink(m_oldSink);
    HostGuiTest::TearDown();
    UnregisterSpectrum3DWindowClass();
  }
  TfrmSpectrum3D& StartWindow() {
    m_sim = &AddSim("S3DA");
    MakeManager();
    m_manager->SetDefaultPath(QString::fromStdString(m_data.string() + "/"));
    EXPECT_GT(Start("Spectrum3D"), 0);
    m_pager->show();
    ProcessPending();
    return *Window();
  }
  static TfrmSpectrum3D* Window() {
    TPlugBase* host = TPlugBase::Find("Spectrum3D");
    return host != nullptr ? dynamic_cast<TfrmSpectrum3D*>(host->FormAt(0)) : nullptr;
  }
  void Post(const PlugSpectrumType& spectrum) {
    const TSpectrumView view(spectrum);
    Host("Spectrum3D").PostMeasurement(IdOf(*m_sim), view.Record(), 3);
  }
  TfrmSpectrum3D* Restart() {
    const fs::path session = SessionFile();
    m_manager->SaveSession(false, Plugins(session));
    m_manager.reset();
    ProcessPending();
    MakeManager();
    m_manager->SetDefaultPath(QString::fromStdString(m_data.string() + "/"));
    m_manager->LoadSession(Plugins(session), m_pager.get());
    ProcessPending();
    return Window();
  }

  std::shared_ptr<TRecordingMessageSink> m_messages;
  std::shared_ptr<TUserMessageSink> m_oldSink;
  fs::path m_data;
  TDeviceBase* m_sim = nullptr;
};

}  // namespace lumetra8::spectrum3d::test
