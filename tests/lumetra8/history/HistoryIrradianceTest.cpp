// A history channel's irradiance parameter: the table the channel settings and files name, the value of
// every parameter against the irradiance window's path on the same record, independent numbers, the
// effective range and the peak lookup, the measure mode, and copies taken under the entry lock while
// the store changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "SharedSource/PixelMath.h"
#include "SharedSource/Windows1252.h"
#include "calculations/irradiance/IrradianceCalc.h"
#include "history/HistoryCalculations.h"
#include "history/HistoryIrradiance.h"
#include "history/HistoryTexts.h"
#include "history/HistoryValues.h"
#include "host/Devices.h"

namespace lumetra8::test {
namespace {

using namespace irradiance;
namespace fs = std::filesystem;

constexpr int32_t kId = 21;

// A 2,048-pixel absolute-irradiance record from 300 nm by 0.35 nm: E(wavelength) over every pixel as
// scan minus a dark of 100, measured at `time` ms.
PlugSpectrumType Record(const std::function<double(double)>& e, float time = 100, int pixels = 2048, int start = 100,
                        double step = 0.35) {
  PlugSpectrumType s;
  s.ScanCount = 1;
  s.MeasType = 0;
  s.PixelCount = uint32_t(pixels);
  s.MeasConfig.m_StartPixel = uint16_t(start);
  s.MeasConfig.m_StopPixel = uint16_t(pixels - 1);
  s.MeasConfig.m_IntegrationTime = time;
  s.Diameter = 600;
  s.Wavelength.resize(size_t(pixels));
  s.Dark.assign(size_t(pixels), 100);
  s.Reference.assign(size_t(pixels), 0);
  s.IrradianceCal.assign(size_t(pixels), 0);
  s.Scans.assign(1, std::vector<double>(size_t(pixels)));
  s.TimeStamps = {0};
  for (int p = 0; p < pixels; ++p) {
    s.Wavelength[size_t(p)] = 300 + step * p;
    s.Scans[0][size_t(p)] = 100 + e(s.Wavelength[size_t(p)]);
  }
  return s;
}

double Planck3000(double wl) {
  const double c2 = 1.4388e-2;
  const auto b = [&](double nm) { return 1 / (std::pow(nm * 1e-9, 5) * (std::exp(c2 / (nm * 1e-9 * 3000)) - 1)); };
  return b(wl) / b(560);
}

// The configuration: an intensity calibration of 0.25 at `calTime` ms, D and the stand-alone time.
std::unique_ptr<DeviceConfigType> Config(uint32_t diameter, float standAlone, float calTime, int pixels = 4096) {
  auto c = std::make_unique<DeviceConfigType>();
  std::memset(c.get(), 0, sizeof *c);
  c->m_Detector.m_NrPixels = uint16_t(pixels);
  c->m_IntensityCalib.m_CalibIntegrationTime = calTime;
  // Indexed: the block is packed, and a float reference into it would be misaligned.
  constexpr size_t factors = sizeof c->m_IntensityCalib.m_CalibFactors / sizeof(float);
  for (size_t i = 0; i < factors; ++i) c->m_IntensityCalib.m_CalibFactors[i] = 0.25f;
  c->m_IntensityCalibDiameter = diameter;
  c->m_MeasConfig.m_IntegrationTime = standAlone;
  return c;
}

class HistoryIrradianceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDeviceListEntry e{};
    std::memcpy(e.m_SerialNumber, "IRR1", 4);
    std::memcpy(e.m_UserFriendlyName, "Lamp", 4);
    e.m_DeviceId = kId;
    m_Devices.SetDeviceList(1, &e);
    Store(Record(Planck3000), 600, 50, 100);
  }
  void Store(const PlugSpectrumType& s, uint32_t diameter, float standAlone, float calTime) {
    m_Devices.SetDeviceConfig(kId, *Config(diameter, standAlone, calTime));
    m_Devices.SetSpectrum(kId, s);
  }
  TDevice& Device() { return *m_Devices.FindById(kId); }
  double Value(uint8_t id, double from = 350, double to = 900, uint8_t observer = 0, double distance = 0.5,
               double geometry = 2) {
    return Computed(id, from, to, observer, distance, geometry).Value;
  }
  THistoryComputedValue Computed(uint8_t id, double from = 350, double to = 900, uint8_t observer = 0,
                                 double distance = 0.5, double geometry = 2) {
    return HistoryIrradianceValue(Device(), THistoryIrradianceInputs{.irradparam = id,
                                                                     .observer = observer,
                                                                     .fromnm = from,
                                                                     .tonm = to,
                                                                     .distance = distance,
                                                                     .geometry = geometry});
  }
  // The irradiance window's path: the record as the window holds it, every id in use.
  // The record with the calibration the window would give it, and its block.
  static std::unique_ptr<IrradSpectrumRecord> WindowBlock(PlugSpectrumType& s) {
    s.IrradianceCal.assign(s.PixelCount, 0.25);
    s.IrradCalIntTime = 100;
    auto block = std::make_unique<IrradSpectrumRecord>();
    std::vector<double> work;
    FillIrradianceBlockFromRecord(s, work, *block);
    return block;
  }
  static TIrradParameters WindowValues(const PlugSpectrumType& stored, double from = 350, double to = 900,
                                       uint8_t observer = 0) {
    PlugSpectrumType s = stored;
    const auto block = WindowBlock(s);
    TIrradParameters t = DefaultParameters();
    for (IrradParameter& e : t) {
      e.InUse = true;
      e.Observer = observer;
      e.From = from;
      e.To = to;
      e.Distance = 0.5;
      e.Geometry = 2;
    }
    TIrradianceCalc().CalculateAll(WindowInputs(s), *block, t);
    return t;
  }

  TDevices m_Devices;
};

// ---- the table ----------------------------------------------------------------------------------------

TEST(HistoryIrradianceTable, TheGoldenNamesAndUnitsByteForByte) {
  std::ifstream in(fs::path(IRRAD_GOLDEN) / "parameter-names.txt", std::ios::binary);
  std::string line;
  int count = 0;
  const THistoryIrradianceParameters& table = HistoryIrradianceParameters();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(';'), b = line.find(';', a + 1);
    const int id = std::stoi(line.substr(0, a));
    EXPECT_EQ(table.Id(id), id);
    EXPECT_EQ(Utf8ToWin1252(table.Name(id)), line.substr(a + 1, b - a - 1)) << id;
    EXPECT_EQ(Utf8ToWin1252(table.Unit(id)), line.substr(b + 1)) << id;
    ++count;
  }
  EXPECT_EQ(count, 69);
  EXPECT_EQ(Utf8ToWin1252(table.Unit(51)), "\xb5Watt/cm2");
  // A view, not a copy: the same texts as the irradiance core's.
  EXPECT_EQ(table.Name(63).data(), ParameterName(63).data());
}

TEST(HistoryIrradianceTable, GroupsAndWhatTheDialogShows) {
  const THistoryIrradianceParameters& t = HistoryIrradianceParameters();
  using G = THistoryIrradianceParameters::TGroup;
  const struct {
    int Id;
    G Group;
    bool Observer, Range, Emittance;
  } cases[] = {{0, G::Colour, true, false, false},       {42, G::Colour, true, false, false},
               {43, G::Radiometric, false, true, true},  {46, G::Radiometric, false, true, true},
               {47, G::Radiometric, false, true, false}, {56, G::Radiometric, false, true, false},
               {57, G::Photometric, false, false, true}, {61, G::Photometric, false, false, true},
               {62, G::Peak, false, true, true},         {68, G::Peak, false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(t.Group(c.Id), c.Group);
    EXPECT_EQ(t.ShowsObserver(c.Id), c.Observer);
    EXPECT_EQ(t.ShowsWavelengthRange(c.Id), c.Range);
    EXPECT_EQ(t.ShowsEmittance(c.Id), c.Emittance);
  }
}

TEST(HistoryIrradianceTable, DisplayNamesAreCutAndAxisTitlesUseTheEnglishTexts) {
  EXPECT_EQ(HistoryIrradianceDisplayName(63, nullptr), "Amplitude at Center Wavelength");
  const auto longer = [](const char* english) {
    return std::string(english) + " : d\u00e9j\u00e0 une traduction tr\u00e8s longue";
  };
  const std::string cut = HistoryIrradianceDisplayName(51, longer);
  size_t pos = 0, characters = 0;
  while (pos < cut.size()) {
    NextCodePoint(cut, pos);
    ++characters;
  }
  EXPECT_EQ(characters, 30u);
  EXPECT_EQ(cut, "Irradiance : d\u00e9j\u00e0 une traducti");
  EXPECT_EQ(HistoryIrradianceDisplayName(40, [](const char*) { return std::string(31, 'x'); }), std::string(30, 'x'));
  EXPECT_EQ(HistoryIrradianceDisplayUnit(53, [](const char*) { return std::string("abcdefghijkl"); }), "abcdefghij");
  EXPECT_EQ(HistoryIrradianceDisplayUnit(68, [](const char*) { return std::string("x"); }), "");

  THCFRecord f;
  f.ftype = kHistoryIrradiance;
  f.irradparam = 51;
  EXPECT_EQ(ValueAxisTitle(f, "", nullptr), "Irradiance [\u00b5Watt/cm2]");
  f.irradparam = 68;
  EXPECT_EQ(ValueAxisTitle(f, "", nullptr), "FWHM []");
  // Translated, the axis shows what the settings list shows: name and unit cut alike.
  f.irradparam = 51;
  EXPECT_EQ(ValueAxisTitle(f, "", longer), cut + " [" + HistoryIrradianceDisplayUnit(51, longer) + "]");
  EXPECT_EQ(HistoryIrradianceDisplayUnit(51, longer), "µWatt/cm2 ");
  f.irradparam = 63;
  EXPECT_EQ(FunctionDescriptionOf(f), "Irradiance parameter: Amplitude at Center Wavelength. ");
}

// ---- values ---------------------------------------------------------------------------------------------

TEST_F(HistoryIrradianceTest, EveryParameterEqualsTheWindowsPathEnergiesIncluded) {
  PlugSpectrumType stored;
  Device().GetSpectrum(stored);
  const TIrradParameters window = WindowValues(stored);
  for (int id = 0; id < kIrradParameterCount; ++id) {
    SCOPED_TRACE(id);
    const double v = Value(uint8_t(id));
    const IrradParameter& w = window[size_t(id)];
    if (w.Status == kValid) {
      EXPECT_EQ(v, w.Value) << ParameterName(id);
      std::printf("%2d %-32s %-12s %.10g\n", id, std::string(ParameterName(id)).c_str(),
                  std::string(ParameterUnit(id)).c_str(), v);
    } else {
      EXPECT_TRUE(std::isnan(v)) << ParameterName(id);
    }
  }
  // The colour quality scale is computed for this light: its channels show numbers, not N.A.
  for (int id = kQualityFirst; id <= kQualityLast; ++id) EXPECT_EQ(window[size_t(id)].Status, kValid) << id;
  EXPECT_GT(Value(24), 0);
  // The energies take the time the spectrum was measured with (100 ms), not the stand-alone 50 ms.
  EXPECT_NEAR(Value(52), Value(51) * 0.1, 1e-9 * Value(51));
  // The 10-degree observer's x and y.
  const TIrradParameters ten = WindowValues(stored, 350, 900, 1);
  EXPECT_EQ(Value(0, 350, 900, 1), ten[0].Value);
  EXPECT_EQ(Value(1, 350, 900, 1), ten[1].Value);
  EXPECT_NE(Value(0, 350, 900, 1), Value(0));
}

TEST_F(HistoryIrradianceTest, IndependentNumbersOfAFlatSpectrum) {
  Store(Record([](double) { return 1.0; }), 600, 50, 100);
  EXPECT_NEAR(Value(51, 500, 600), 100, 1e-9);
  EXPECT_NEAR(Value(52, 500, 600), 10, 1e-10);
  const double flux = Value(53, 500, 600);
  // The photon flux by Python's trapezoid and SciPy's CODATA constants.
  const std::string script =
      "import numpy, scipy.constants as k\n"
      "w = numpy.linspace(500, 600, 100001)\n"
      "e = numpy.ones_like(w)\n"
      "print(repr(float(numpy.trapz(e * w, w) * 1e-5 / (k.h * k.c * k.N_A))))\n";
  FILE* py = popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
  ASSERT_NE(py, nullptr);
  char out[128] = {};
  ASSERT_NE(std::fgets(out, sizeof out, py), nullptr);
  pclose(py);
  const double expected = std::stod(out);
  EXPECT_NEAR(flux, expected, 1e-9 * expected);
}

// A spectrum without an intensity calibration gives no irradiance at all, never the values of zeros,
// and says why; so does a value the library refuses.
TEST_F(HistoryIrradianceTest, NoCalibrationNoValueAndTheReason) {
  for (float calTime : {0.0f, 100.0f}) {
    SCOPED_TRACE(calTime);
    Store(Record([](double) { return 1.0; }), 600, 50, calTime);
    const THistoryComputedValue v = Computed(51, 500, 600);
    if (calTime == 0) {
      EXPECT_TRUE(std::isnan(v.Value));
      EXPECT_NE(v.Failure.find("has no intensity calibration"), std::string::npos) << v.Failure;
    } else {
      EXPECT_NEAR(v.Value, 100, 1e-9);
      EXPECT_TRUE(v.Failure.empty()) << v.Failure;
    }
  }
  const THistoryComputedValue refused = Computed(51, 0, 0);
  EXPECT_TRUE(std::isnan(refused.Value));
  EXPECT_NE(refused.Failure.find("cannot be calculated"), std::string::npos) << refused.Failure;
}

TEST_F(HistoryIrradianceTest, EffectiveRangesAndThePeakLookup) {
  PlugSpectrumType stored;
  Device().GetSpectrum(stored);
  // 0 .. 0: from the start pixel's wavelength to 0, which the library refuses.
  EXPECT_TRUE(std::isnan(Value(51, 0, 0)));
  // Wider than the spectrum: clamped to the start and stop pixels' wavelengths.
  const TIrradParameters clamped = WindowValues(stored, stored.Wavelength[100], stored.Wavelength[2047]);
  EXPECT_EQ(Value(51, 0, 5000), clamped[51].Value);
  // A line at 550 nm for the peak.
  Store(Record([](double wl) { return 5 * std::exp(-0.5 * std::pow((wl - 550) / 8, 2)); }), 600, 50, 100);
  Device().GetSpectrum(stored);
  // The peak's step counts: 1, 50, 4 for ranges of 2, 40 and 1000 pixels.
  const struct { int Pixels, Steps; } steps[] = {{2, 1}, {40, 50}, {1000, 4}};
  for (const auto& s : steps) EXPECT_EQ(PeakStepCount(500, 500 + s.Pixels), s.Steps) << s.Pixels;
  // Limits looked up over start .. stop: the library's peak with the steps of those pixels.
  PlugSpectrumType s = stored;
  const auto block = WindowBlock(s);
  const double from = 400, to = 700;
  int status = 0;
  const int p1 = int(std::nearbyint(FindFractionalPixel(s.Wavelength, 100, 2047, status, from)));
  const int p2 = int(std::nearbyint(FindFractionalPixel(s.Wavelength, 100, 2047, status, to)));
  double o[7] = {};
  ASSERT_GE(
      ospirrad::Radio_GetPeak(*block, from, to, PeakStepCount(p1, p2), &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6]),
      0);
  EXPECT_EQ(Value(66, from, to), o[0]);
  EXPECT_EQ(Value(68, from, to), o[2]);
  // A peak the library refuses: NaN for all seven.
  Store(Record([](double) { return 0.0; }), 600, 50, 100);
  for (int id = 62; id <= 68; ++id) EXPECT_TRUE(std::isnan(Value(uint8_t(id), from, to))) << id;
}

TEST_F(HistoryIrradianceTest, TheModeDoesNotMatterAndNoTailIsLeft) {
  THCFRecord f;
  f.ftype = kHistoryIrradiance;
  f.irradparam = 51;
  f.fromnm = 0;
  f.tonm = 5000;
  THistoryServices services;
  AddHistoryCalculations(services);
  const THistoryServices* const calculators = &services;
  f.mmode = 0;
  const double counts = calculators->IrradianceValue(Device(), f).Value;
  f.mmode = 4;
  EXPECT_EQ(calculators->IrradianceValue(Device(), f).Value, counts);

  // A 4,096-pixel record, then a 2,048-pixel one: the second's value is what it alone gives.
  Store(Record([](double) { return 1.0; }, 100, 4096, 0, 0.2), 600, 50, 100);
  const double wide = calculators->IrradianceValue(Device(), f).Value;
  Store(Record([](double) { return 1.0; }, 100, 2048, 0, 0.2), 600, 50, 100);
  const double narrow = calculators->IrradianceValue(Device(), f).Value;
  EXPECT_NEAR(wide, 0.2 * 4095, 1e-6);
  EXPECT_NEAR(narrow, 0.2 * 2047, 1e-6);
}

// Each stored spectrum comes with a configuration of its own (sample diameter, calibration time), and
// the store changes both under one hold of the locks. A value computed meanwhile belongs to one pair:
// a spectrum read with the other pair's configuration gives values of neither.
TEST_F(HistoryIrradianceTest, TwoThreadsComputeWhileAThirdStoresSpectraAndConfigurations) {
  struct TPair {
    PlugSpectrumType Spectrum;
    uint32_t Diameter;
    float CalTime;
  };
  const TPair pairs[2] = {{Record(Planck3000), 600, 100}, {Record([](double) { return 1.0; }), 3900, 200}};
  // Irradiance (the calibration's time) and received power (also the diameter).
  const uint8_t ids[] = {51, 49};
  const auto storePair = [&](const TPair& p, const TPair& config) {
    m_Devices.Lock();
    Device().Lock();
    m_Devices.SetDeviceConfig(kId, *Config(config.Diameter, 50, config.CalTime));
    m_Devices.SetSpectrum(kId, p.Spectrum);
    Device().Unlock();
    m_Devices.Unlock();
  };
  double good[2][2], mixed[2][2];
  for (int k = 0; k < 2; ++k) {
    storePair(pairs[k], pairs[k]);
    for (int i = 0; i < 2; ++i) good[k][i] = Value(ids[i]);
    storePair(pairs[k], pairs[1 - k]);
    for (int i = 0; i < 2; ++i) mixed[k][i] = Value(ids[i]);
  }
  const auto belongs = [&](int i, double v) {
    return std::abs(v - good[0][i]) <= 1e-12 * std::abs(good[0][i]) ||
           std::abs(v - good[1][i]) <= 1e-12 * std::abs(good[1][i]);
  };
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(std::isfinite(good[k][i]));
      ASSERT_FALSE(belongs(i, mixed[k][i])) << "a spectrum with the other configuration must tell, id " << int(ids[i]);
    }
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0}, computed{0};
  const auto compute = [&] {
    for (int n = 0; n < 100; ++n)
      for (int i = 0; i < 2; ++i) {
        if (!belongs(i, Value(ids[i]))) ++faults;
        ++computed;
      }
  };
  storePair(pairs[0], pairs[0]);
  std::thread store([&] {
    for (int k = 1; !stop.load(); k = 1 - k) storePair(pairs[k], pairs[k]);
  });
  std::thread a(compute), b(compute);
  a.join();
  b.join();
  stop = true;
  store.join();
  EXPECT_EQ(computed.load(), 400);
  EXPECT_EQ(faults.load(), 0) << "every value belongs to one stored spectrum and its configuration";
}

}  // namespace
}  // namespace lumetra8::test
