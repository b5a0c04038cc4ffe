#pragma once
// Our irradiance library: colour of light, colour rendering and quality, LED, radiometric, photometric and
// peak values of an irradiance spectrum. Every routine is reentrant: it reads its block and arguments and
// the read-only CIE tables (loaded once, thread-safe) and keeps no other state.
//
// Choices this library makes (the callers rely only on the statuses and the outputs named here):
// - Valid pixels: X != 0, finite and strictly ascending over one run of neighbouring pixels, with a finite
//   Y (X in nm; Raman shifts in cm^-1 for the peak). Anything else, or fewer than two pixels: -1 (status 1
//   for the colour of light). The irradiance E is linear between pixels.
// - Integrals over [f, t] clipped to the valid pixels; a pixel interval that [f, t] cuts is cut where it
//   ends, by interpolation. t <= f, or nothing in range: -1. Weighted integrals (photometric, colour,
//   rendering) are exact for E linear between pixels and the tables linear between their whole-nanometre
//   values on the merged grid of pixels and whole nanometres; the tables are 0 outside 360-830 nm. So a
//   spectrum at 5-nm pixels and the same spectrum at finer pixels (linear between) give the same values.
// - Units: f, t in nm; d in cm; g in sr; A in cm^2; T in ms; E in uW/cm^2/nm. Irradiance I = integral of
//   E (uW/cm^2); radiant intensity I d^2 (uW/sr); emitted power I d^2 g (uW); integrating-sphere and
//   received power I A (uW); energies are the powers times T / 1000 (uJ). Photon flux per m^2 =
//   integral of E lambda dlambda * 1e-5 / (h c N_A) (umol/(s m^2), exact SI constants); photon flux = that
//   times A * 1e-4 (umol/s); photons (per m^2) = the fluxes times T / 1000. Illuminance Ev = 683 * 1e-2 *
//   integral of E ybar (2 deg) (lx); luminous intensity Ev (d/100)^2 (cd); luminous flux Ev (d/100)^2 g
//   (lm); sphere and received luminous flux Ev A 1e-4 (lm). The photometric int argument must be 0.
//   Km = 683 lm/W for both observers. An argument that is not finite gives -1.
// - Colour of light: X, Y, Z = 683 * 1e-2 * integral of E xbar, ybar, zbar of the observer o (0 = 2 deg,
//   1 = 10 deg); x, y, z; u, v are CIE 1976 u', v'. The colour temperature is always taken from the 2 deg
//   chromaticity: the temperature in 1,000..100,000 K nearest to the Planckian locus in CIE 1960 uv
//   (the locus built from the same tables and integration, found to 0.01 K), 0 when the nearest lies
//   outside that range (the status stays 0). Status 1 with all outputs 0 for X + Y + Z <= 0, a value that
//   is not finite, or o other than 0 and 1.
// - Colour rendering index: CIE 13.3-1995 with the 2 deg observer whatever o is (o must be 0 or 1): R1..R14
//   in entries 0..13 of the array, entry 14 = 0, Ra in v. Reference: Planckian below 5,000 K, else CIE
//   daylight at the colour temperature. -1 without light or with a colour temperature outside
//   1,000..25,000 K.
// - Colour quality scale: version 7.4 of Davis and Ohno (Opt. Eng. 49(3), 033602, 2010) with its samples
//   VS1..VS15 (cie/VsSamples.h; 0 outside their 380-830 nm) and the 2 deg observer whatever o is (o must be
//   0 or 1), integrated as above; the same reference and the same -1 as the rendering index. Each sample's
//   XYZ under the light and under the reference, each light's white at Y = 1; the sample under the light
//   fully adapted to the reference white by CMCCAT2000; CIE L*a*b* relative to the reference white;
//   dE' = sqrt(dE*ab^2 - dC*ab^2) when the chroma grows (dC > 0), else dE*ab. Q1..Q15 in entries 0..14 =
//   10 ln(1 + exp((100 - 3.104 dE'i) / 10)) M, Qa in v the same of the RMS of the fifteen dE'. M =
//   min(1, G / G65), G the area of the polygon of the fifteen (a*, b*) under the reference adapted to D65
//   (daylight at 6,504 K), G65 that area under D65 itself, both by the integration above (the published
//   8,210 comes from 5-nm sums, which give D65 a gamut about 0.2 % larger), so M < 1 only for low colour
//   temperatures.
// - LED: white point E (1/3, 1/3); the 2 deg spectral locus from 360 to 700 nm by 1 nm, closed by the purple
//   line. The dominant wavelength is where the ray from E through (x, y) meets the locus (a purple gives
//   minus its complementary wavelength); the complementary wavelength is where the opposite ray meets it
//   (0 when that meets the purple line); excitation purity = distance E->(x, y) / distance E->locus. -1 at
//   E, outside the locus, or for a value that is not finite.
// - Radio_GetPeak: the valid pixels in [low, high] through evalcore::CalcSpline with steps clamped to
//   1..100; o1, o2 the highest spline point; o3 the width between the half-maximum crossings found outward
//   from it (linear between spline points); o4 their midpoint, o5 the curve there; o6 the centroid
//   sum(x y) / sum(y) over the spline points with y > 0, o7 the curve there. -1 for fewer than two
//   points, a top at or below 0, or a side without a crossing.

#include <cstdint>
#include <string>

namespace ospirrad {

inline constexpr int kIrradPixels = 4096;

// The block every routine reads; its layout is part of the library's interface (65,536 bytes).
struct IrradSpectrumRecord {
  double X[kIrradPixels];  // wavelength of each pixel in nm (Raman shift in cm^-1); 0 outside the spectrum
  double Y[kIrradPixels];  // irradiance in uW/cm^2/nm (or counts)
};
static_assert(sizeof(IrradSpectrumRecord) == 65536);

inline constexpr int kRenderingSamples = 15;

// Why the CIE tables cannot be used (the file and its package); empty when they can. Every routine that
// needs them fails while they cannot.
std::string TablesError();

// --- Colour ---------------------------------------------------------------------------------------
int16_t Color_GetColorOfLightParam(const IrradSpectrumRecord& block, int32_t reserved, uint8_t observer, double* x,
                                   double* y, double* z, double* X, double* Y, double* Z, double* u, double* v,
                                   double* cct);
int16_t Color_GetColorRenderingIndex(const IrradSpectrumRecord& block, int32_t reserved, uint8_t observer,
                                     double* special, double* general);
int16_t Color_GetColorQualityScale(const IrradSpectrumRecord& block, int32_t reserved, uint8_t observer,
                                   double* special, double* general);
int16_t Color_GetLedParamFromxy(double x, double y, int32_t reserved, double* dominant, double* complementary,
                                double* purity);

// --- Radiometric ----------------------------------------------------------------------------------
int16_t Radio_CalcEmittedPower(const IrradSpectrumRecord& block, double f, double t, double d, double g, double* v);
int16_t Radio_CalcEmittedEnergy(const IrradSpectrumRecord& block, double f, double t, double T, double d, double g,
                                double* v);
int16_t Radio_GetRadiantIntensity(const IrradSpectrumRecord& block, double f, double t, double d, double* v);
int16_t Radio_GetRadiantEnergy(const IrradSpectrumRecord& block, double f, double t, double T, double d, double* v);
int16_t Radio_IspGetEmittedPower(const IrradSpectrumRecord& block, double f, double t, double A, double* v);
int16_t Radio_IspGetEmittedEnergy(const IrradSpectrumRecord& block, double f, double t, double T, double A, double* v);
int16_t Radio_GetReceivedPower(const IrradSpectrumRecord& block, double f, double t, double A, double* v);
int16_t Radio_GetReceivedEnergy(const IrradSpectrumRecord& block, double f, double t, double A, double T, double* v);
int16_t Radio_GetIrradiance(const IrradSpectrumRecord& block, double f, double t, double* v);
int16_t Radio_GetEnergyPerCM2(const IrradSpectrumRecord& block, double f, double t, double T, double* v);
int16_t Radio_GetPhotonFluxPerM2(const IrradSpectrumRecord& block, double f, double t, double* v);
int16_t Radio_GetPhotonsPerM2(const IrradSpectrumRecord& block, double f, double t, double T, double* v);
int16_t Radio_GetPhotonFlux(const IrradSpectrumRecord& block, double f, double t, double A, double* v);
int16_t Radio_GetPhotons(const IrradSpectrumRecord& block, double f, double t, double A, double T, double* v);

// --- Photometric ----------------------------------------------------------------------------------
int16_t Photo_GetLuminousIntensity(const IrradSpectrumRecord& block, int32_t zero, double d, double* v);
int16_t Photo_CalcLuminousFlux(const IrradSpectrumRecord& block, int32_t zero, double d, double g, double* v);
int16_t Photo_IspGetLuminousFlux(const IrradSpectrumRecord& block, int32_t zero, double A, double* v);
int16_t Photo_GetReceivedLuminousFlux(const IrradSpectrumRecord& block, int32_t zero, double A, double* v);
int16_t Photo_GetIlluminance(const IrradSpectrumRecord& block, int32_t zero, double* v);

// --- Peak -----------------------------------------------------------------------------------------
int16_t Radio_GetPeak(const IrradSpectrumRecord& block, double low, double high, int32_t steps, double* o1, double* o2,
                      double* o3, double* o4, double* o5, double* o6, double* o7);

}  // namespace ospirrad
