// The colour math: swatch colours of L*a*b* triples, the text colour over them, and the 81 reflectance
// samples of a spectrum record.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "calculations/colour/ColourMath.h"
#include "SharedSource/records/MeasurementType.h"

namespace lumetra8 {
namespace {

TPackedColour Rgb(uint32_t r, uint32_t g, uint32_t b) { return r + g * 256 + b * 65536; }

double Reflectance(double nm) { return 40 + 20 * std::sin(nm / 50); }

// 2,048 pixels at 0.25 nm from 350 nm, measured over start..stop, whose reflectance is Reflectance().
PlugSpectrumType Record(int start, int stop) {
  PlugSpectrumType s;
  s.MeasType = MT_SCOPE;  // resampling reads it as reflectance whatever it holds
  s.PixelCount = 2048;
  s.ScanCount = 2;
  s.MeasConfig.m_StartPixel = uint16_t(start);
  s.MeasConfig.m_StopPixel = uint16_t(stop);
  s.Wavelength.resize(2048);
  s.Dark.assign(2048, 100);
  s.Reference.assign(2048, 1100);
  s.Scans.assign(2, std::vector<double>(2048, 0));
  s.TimeStamps.assign(2, 0);
  for (int p = 0; p < 2048; ++p) {
    s.Wavelength[size_t(p)] = 350 + 0.25 * p;
    s.Scans[1][size_t(p)] = 100 + 10 * Reflectance(s.Wavelength[size_t(p)]);  // the last scan counts
  }
  return s;
}

TEST(ColourMath, EveryRoutineRunsOnFourThreadsAtOnce) {
  const PlugSpectrumType record = Record(0, 2047);
  std::vector<TPackedColour> colours(4);
  std::vector<TVisibleSamples> samples(4);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      colours[size_t(k)] = LabToColor(50, 50, 0);  // the first use computes the matrices
      InitColorMatrix();
      samples[size_t(k)] = ResampleVisibleSpectrum(record);
      colours[size_t(k)] ^= ContrastTextColor(colours[size_t(k)]);
    });
  for (auto& t : threads) t.join();
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(colours[size_t(k)], colours[0]);
    EXPECT_EQ(samples[size_t(k)], samples[0]);
  }
  EXPECT_EQ(colours[0], Rgb(193, 81, 121) ^ Rgb(0, 255, 255));
}

TEST(ColourMath, LabTriplesGiveTheirSwatchColours) {
  struct TCase {
    double L, a, b;
    TPackedColour colour;
  } const cases[] = {
      {100, 0, 0, Rgb(255, 255, 255)},  {50, 0, 0, Rgb(119, 119, 119)}, {0, 0, 0, Rgb(0, 0, 0)},
      {50, 50, 0, Rgb(193, 81, 121)},   {50, 0, -50, Rgb(0, 124, 203)},  // a component below 0 shows as 0
      {50, 1e200, 0, Rgb(255, 0, 255)},                                  // infinite components: 255 and 0
      {NAN, 0, 0, Rgb(0, 0, 0)},                                         // NaN components show as 0
      {1e200, 0, 0, Rgb(0, 0, 0)},                                       // inf - inf inside is NaN
  };
  for (const TCase& c : cases) EXPECT_EQ(LabToColor(c.L, c.a, c.b), c.colour) << c.L << " " << c.a << " " << c.b;
}

TEST(ColourMath, SaturatedTriplesClipAndNothingFailsForAnyInput) {
  const TPackedColour red = LabToColor(60, 120, 90);
  EXPECT_EQ(red & 0xFF, 255u);
  EXPECT_EQ((red >> 8) & 0xFF, 0u);
  const double extremes[] = {-1e308, -1e200, -1000, -1, 0, 1, 1000, 1e200, 1e308, INFINITY, -INFINITY, NAN};
  for (double L : extremes)
    for (double a : extremes)
      for (double b : extremes) EXPECT_LE(LabToColor(L, a, b), 0xFFFFFFu);
}

TEST(ColourMath, TheTextColourContrastsPerComponent) {
  EXPECT_EQ(ContrastTextColor(Rgb(128, 129, 0)), Rgb(255, 0, 255));
  EXPECT_EQ(ContrastTextColor(Rgb(255, 255, 255)), Rgb(0, 0, 0));
  EXPECT_EQ(ContrastTextColor(Rgb(0, 0, 0)), Rgb(255, 255, 255));
}

TEST(ColourMath, ResamplingGivesTheReflectanceEvery5nm) {
  const TVisibleSamples samples = ResampleVisibleSpectrum(Record(0, 2047));
  for (int i = 0; i < kVisibleSamples; ++i) EXPECT_NEAR(samples[size_t(i)], Reflectance(380 + 5 * i), 1e-4) << i;
  // Between pixels too: the same record shifted by a third of a pixel.
  PlugSpectrumType shifted = Record(0, 2047);
  for (int p = 0; p < 2048; ++p) {
    shifted.Wavelength[size_t(p)] += 0.25 / 3;
    shifted.Scans[1][size_t(p)] = 100 + 10 * Reflectance(shifted.Wavelength[size_t(p)]);
  }
  const TVisibleSamples between = ResampleVisibleSpectrum(shifted);
  for (int i = 0; i < kVisibleSamples; ++i) EXPECT_NEAR(between[size_t(i)], Reflectance(380 + 5 * i), 1e-4) << i;
}

// The pixel search runs over the measured pixels by their absolute numbers: a record measured from
// pixel 100 or 1,000 gives what the whole record gives where it measured, and 0 below its first pixel.
TEST(ColourMath, AStartPixelAboveZeroGivesTheSameSamplesWhereItMeasured) {
  const TVisibleSamples whole = ResampleVisibleSpectrum(Record(0, 2047));
  for (int start : {100, 1000}) {
    const PlugSpectrumType record = Record(start, 2047);
    const TVisibleSamples part = ResampleVisibleSpectrum(record);
    const double first = record.Wavelength[size_t(start)];
    for (int i = 0; i < kVisibleSamples; ++i) {
      const double nm = 380 + 5 * i;
      EXPECT_EQ(part[size_t(i)], nm > first ? whole[size_t(i)] : 0.0f) << start << " " << nm;
    }
  }
}

TEST(ColourMath, AnUnusablePixelRangeGivesZeros) {
  PlugSpectrumType backwards = Record(0, 2047);
  backwards.MeasConfig.m_StartPixel = 1500;
  backwards.MeasConfig.m_StopPixel = 1000;
  PlugSpectrumType pastPixels = Record(0, 2047);
  pastPixels.PixelCount = 1500;
  PlugSpectrumType pastWavelengths = Record(0, 2047);
  pastWavelengths.Wavelength.resize(1000);
  PlugSpectrumType noScans = Record(0, 2047);
  noScans.ScanCount = 0;
  for (const PlugSpectrumType* s : {&backwards, &pastPixels, &pastWavelengths, &noScans}) {
    EXPECT_EQ(ResampleVisibleSpectrum(*s), TVisibleSamples{});
    if (s != &noScans) {
      EXPECT_EQ(PixelOfWavelength(*s, 500), 0.0f);
    }
  }
}

TEST(ColourMath, PixelOfWavelengthAtTheEdges) {
  const PlugSpectrumType record = Record(100, 1900);  // 375 .. 825 nm
  struct TCase {
    double nm;
    float pixel;
  } const cases[] = {
      {300, 100},        {375.00005, 100}, {375.1, 100.4f},   {500, 600},
      {500.125, 600.5f}, {825, 1900},      {825.00005, 1900}, {900, 1900},
  };
  for (const TCase& c : cases) EXPECT_FLOAT_EQ(PixelOfWavelength(record, c.nm), c.pixel) << c.nm;
  // A wavelength within 1e-4 nm of the first measured pixel gives that pixel, and its sample is 0.
  PlugSpectrumType at380 = Record(120, 2047);  // pixel 120 is 380 nm
  EXPECT_EQ(ResampleVisibleSpectrum(at380)[0], 0.0f);
  EXPECT_NE(ResampleVisibleSpectrum(at380)[1], 0.0f);
}

}  // namespace
}  // namespace lumetra8
