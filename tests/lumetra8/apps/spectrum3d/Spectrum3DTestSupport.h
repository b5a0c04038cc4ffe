#pragma once
// The 3D view in the program's host for its widget tests: the window class registered, the application
// started by the application manager over one simulated spectrometer, bursts posted as the host posts
// them, user messages recorded, and a restart through a saved session.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostGuiTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"
#include "OpenDialogTestSupport.h"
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

// One spectrum of the spectrometer `serial`: pixels first..last, value 1000 + offset + p.
inline PlugSpectrumType FileSpectrum(const std::string& serial, double offset, int first = 0, int last = 255,
                                     uint32_t stamp = 0) {
  PlugSpectrumType s = Burst(1, last + 1, 0, 1);
  s.MeasConfig.m_StartPixel = uint16_t(first);
  std::memset(s.Identity.m_SerialNumber, 0, sizeof s.Identity.m_SerialNumber);
  std::memcpy(s.Identity.m_SerialNumber, serial.data(), std::min(serial.size(), sizeof s.Identity.m_SerialNumber));
  for (double& v : s.Scans[0]) v += offset;
  s.TimeStamps[0] = stamp;
  return s;
}

// A native file of these spectra, written by the program's own writer.
inline void WriteNative(const fs::path& file, const std::vector<PlugSpectrumType>& spectra) {
  TAtomicFileWriter out;
  ASSERT_TRUE(out.Open(file));
  ASSERT_TRUE(TSpectrumFileIO::WriteFileHeader(uint8_t(spectra.size()), out));
  for (size_t i = 0; i < spectra.size(); ++i)
    ASSERT_TRUE(TSpectrumFileIO::WriteSpectrum(uint8_t(i), 0, out, TMergeGroupName{}, spectra[i]));
  ASSERT_TRUE(out.Commit());
}

// Answers the next open dialog with the files of every spectrometer listed.
inline void ChooseFiles(const QStringList& lines, std::function<void()> beforeOpen = {}) {
  lumetra8::test::ChooseInOpenDialog(lines, true, std::move(beforeOpen));
}

// The pictures of a report: each "\binN " and its N bytes.
inline std::vector<std::string> Pictures(const std::string& rtf) {
  static const std::string kPicture = "{\\pict\\pngblip\\bin";
  std::vector<std::string> pictures;
  for (size_t at = rtf.find(kPicture); at != std::string::npos;) {
    const size_t digits = at + kPicture.size();
    const size_t space = rtf.find(' ', digits);
    const size_t length = std::stoul(rtf.substr(digits, space - digits));
    pictures.push_back(rtf.substr(space + 1, length));
    EXPECT_EQ(rtf.substr(space + 1 + length, 4), "} \r\n");
    // The search goes on behind the picture's bytes, which may hold anything.
    at = rtf.find(kPicture, space + 1 + length);
  }
  return pictures;
}

class Spectrum3DWindowTest : public HostGuiTest {
 protected:
  void SetUp() override {
    HostGuiTest::SetUp();
    RegisterSpectrum3DWindowClass();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_OldSink = SetUserMessageSink(m_Messages);
    m_Data = Settings() / "data";
    fs::create_directories(m_Data);
  }
  void TearDown() override {
    SetUserMessageSink(m_OldSink);
    HostGuiTest::TearDown();
    UnregisterSpectrum3DWindowClass();
  }
  TfrmSpectrum3D& StartWindow() {
    m_Sim = &AddSim("S3DA");
    MakeManagerIn(m_Data);
    EXPECT_GT(Start("Spectrum3D"), 0);
    m_Pager->show();
    ProcessPending();
    return *Window();
  }
  static TfrmSpectrum3D* Window() { return AppWindow<TfrmSpectrum3D>("Spectrum3D", 0); }
  void Post(const PlugSpectrumType& spectrum) {
    const TSpectrumView view(spectrum);
    Host("Spectrum3D").PostMeasurement(IdOf(*m_Sim), view.Record(), 3);
  }
  TfrmSpectrum3D* Restart() {
    RestartManager(SessionFile(), m_Data);
    ProcessPending();
    return Window();
  }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_OldSink;
  fs::path m_Data;
  TDeviceBase* m_Sim = nullptr;
};

}  // namespace lumetra8::spectrum3d::test
