// Radiometric and photometric values: integrals of the irradiance times the factors of the geometry.

#include <cmath>

#include "ospirrad/Ospirrad.h"
#include "ospirrad/SpectrumGrid.h"

namespace ospirrad {

namespace {

constexpr double kPlanck = 6.62607015e-34;   // J s
constexpr double kLight = 299792458.0;       // m/s
constexpr double kAvogadro = 6.02214076e23;  // 1/mol
constexpr double kKm = 683;                  // lm/W

// An empty list passes, which the quantities without geometry arguments rely on.
bool Finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The irradiance over [f, t] (uW/cm^2) and its photon flux per m^2 (umol/(s m^2)).
int16_t Integrals(const IrradSpectrumRecord& block, double f, double t, double* v, double& irradiance,
                  double& photonFlux) {
  // The output is cleared before anything can fail, so a missing run or an empty range leaves 0
  // with the status -1.
  if (v) *v = 0;
  detail::TRun run;
  // Integral of E lambda, the photon-weighted sum. For 100 uW/cm^2 near 555 nm it is about 55,500,
  // and 55,500 * 1e-5 / 0.11963 gives about 4.64 umol/(s m^2).
  double eLambda = 0;
  if (!v || !detail::FindRun(block, run) || !detail::IntegrateRange(block, run, f, t, irradiance, eLambda)) return -1;
  // uW/cm^2 is 1e-2 W/m^2, nm is 1e-9 m, mol to umol 1e6.
  photonFlux = eLambda * 1e-5 / (kPlanck * kLight * kAvogadro);
  return 0;
}

// Result = base * factor, when every factor is finite.
int16_t Scaled(const IrradSpectrumRecord& block, double f, double t, bool photons, std::initializer_list<double> args,
               double factor, double* v) {
  double irradiance = 0, photonFlux = 0;
  // Integrals runs first because it also rejects a null v, which is written below. The arguments
  // are tested apart from the factor so that a bad one leaves *v at 0.
  if (Integrals(block, f, t, v, irradiance, photonFlux) != 0 || !Finite(args)) return -1;
  *v = (photons ? photonFlux : irradiance) * factor;
  // Finite arguments can still overflow in the product, so status 0 is given only with a finite
  // result.
  return std::isfinite(*v) ? 0 : -1;
}

// The illuminance (lx) of the whole spectrum.
int16_t Illuminance(const IrradSpectrumRecord& block, int32_t zero, double* v, double& ev) {
  // Same contract as Integrals: clear first, then reject a null output or a nonzero int argument
  // before the tables are touched.
  if (v) *v = 0;
  if (!v || zero != 0) return -1;
  detail::TRun run;
  const detail::TTables* tables = detail::Tables();
  if (!tables || !detail::FindRun(block, run)) return -1;
  detail::TGrid g;
  // The grid holds the spectrum's weight at each whole nanometre, so the dot product below with
  // the 2 deg y function is the whole weighted integral.
  detail::ProjectPixels(block, run, g);
  // The 1e-2 turns uW/cm^2 into W/m^2. Light of 1 uW/cm^2 where y is 1 gives 683 * 0.01 = 6.83 lx.
  ev = kKm * 1e-2 * detail::Dot(g, tables->cmf[0][1]);
  return 0;
}

// Photometric counterpart of Scaled. It takes no range, because the y function itself limits the
// integral to the grid, and it has the same order of checks.
int16_t Luminous(const IrradSpectrumRecord& block, int32_t zero, std::initializer_list<double> args, double factor,
                 double* v) {
  double ev = 0;
  if (Illuminance(block, zero, v, ev) != 0 || !Finite(args)) return -1;
  *v = ev * factor;
  return std::isfinite(*v) ? 0 : -1;
}

}  // namespace

// d^2 turns irradiance into intensity per steradian and g scales it to the solid angle: 2 uW/cm^2
// at d = 10 and g = 0.5 gives 2 * 100 * 0.5 = 100 uW.
int16_t Radio_CalcEmittedPower(const IrradSpectrumRecord& block, double f, double t, double d, double g, double* v) {
  return Scaled(block, f, t, false, {d, g}, d * d * g, v);
}

// T is in ms, so the 1000 makes seconds and uW times s gives uJ: 100 uW over 500 ms is 50 uJ. T
// comes before d and g, and as all are doubles the compiler does not notice a swap.
int16_t Radio_CalcEmittedEnergy(const IrradSpectrumRecord& block, double f, double t, double T, double d, double g,
                                double* v) {
  return Scaled(block, f, t, false, {T, d, g}, d * d * g * T / 1000, v);
}

int16_t Radio_GetRadiantIntensity(const IrradSpectrumRecord& block, double f, double t, double d, double* v) {
  return Scaled(block, f, t, false, {d}, d * d, v);
}

int16_t Radio_GetRadiantEnergy(const IrradSpectrumRecord& block, double f, double t, double T, double d, double* v) {
  return Scaled(block, f, t, false, {T, d}, d * d * T / 1000, v);
}

// Power is irradiance times area, the same arithmetic as Radio_GetReceivedPower; the two differ
// only in what A stands for.
int16_t Radio_IspGetEmittedPower(const IrradSpectrumRecord& block, double f, double t, double A, double* v) {
  return Scaled(block, f, t, false, {A}, A, v);
}

// Takes T before A, while Radio_GetReceivedEnergy takes A before T. Both only use the product.
int16_t Radio_IspGetEmittedEnergy(const IrradSpectrumRecord& block, double f, double t, double T, double A, double* v) {
  return Scaled(block, f, t, false, {T, A}, A * T / 1000, v);
}

int16_t Radio_GetReceivedPower(const IrradSpectrumRecord& block, double f, double t, double A, double* v) {
  return Scaled(block, f, t, false, {A}, A, v);
}

int16_t Radio_GetReceivedEnergy(const IrradSpectrumRecord& block, double f, double t, double A, double T, double* v) {
  return Scaled(block, f, t, false, {A, T}, A * T / 1000, v);
}

int16_t Radio_GetIrradiance(const IrradSpectrumRecord& block, double f, double t, double* v) {
  return Scaled(block, f, t, false, {}, 1, v);
}

int16_t Radio_GetEnergyPerCM2(const IrradSpectrumRecord& block, double f, double t, double T, double* v) {
  return Scaled(block, f, t, false, {T}, T / 1000, v);
}

// The flag true selects the photon flux instead of the irradiance as the base; range and checks
// are the same.
int16_t Radio_GetPhotonFluxPerM2(const IrradSpectrumRecord& block, double f, double t, double* v) {
  return Scaled(block, f, t, true, {}, 1, v);
}

int16_t Radio_GetPhotonsPerM2(const IrradSpectrumRecord& block, double f, double t, double T, double* v) {
  return Scaled(block, f, t, true, {T}, T / 1000, v);
}

// The base is per m^2 and A is in cm^2, hence 1e-4: 5 umol/(s m^2) on 2 cm^2 is 0.001 umol/s.
int16_t Radio_GetPhotonFlux(const IrradSpectrumRecord& block, double f, double t, double A, double* v) {
  return Scaled(block, f, t, true, {A}, A * 1e-4, v);
}

int16_t Radio_GetPhotons(const IrradSpectrumRecord& block, double f, double t, double A, double T, double* v) {
  return Scaled(block, f, t, true, {A, T}, A * 1e-4 * T / 1000, v);
}

// d is converted to metres because lx is per m^2: 200 lx at 50 cm gives 200 * 0.25 = 50 cd. The
// radiometric intensity keeps cm, as its base is per cm^2.
int16_t Photo_GetLuminousIntensity(const IrradSpectrumRecord& block, int32_t zero, double d, double* v) {
  return Luminous(block, zero, {d}, (d / 100) * (d / 100), v);
}

int16_t Photo_CalcLuminousFlux(const IrradSpectrumRecord& block, int32_t zero, double d, double g, double* v) {
  return Luminous(block, zero, {d, g}, (d / 100) * (d / 100) * g, v);
}

// lm is lx times m^2, so the area in cm^2 needs 1e-4: 500 lx on 20 cm^2 gives 1 lm.
int16_t Photo_IspGetLuminousFlux(const IrradSpectrumRecord& block, int32_t zero, double A, double* v) {
  return Luminous(block, zero, {A}, A * 1e-4, v);
}

int16_t Photo_GetReceivedLuminousFlux(const IrradSpectrumRecord& block, int32_t zero, double A, double* v) {
  return Luminous(block, zero, {A}, A * 1e-4, v);
}

// Passes through Luminous with factor 1, so it shares the zeroing and the finite check of the
// other photometric values.
int16_t Photo_GetIlluminance(const IrradSpectrumRecord& block, int32_t zero, double* v) {
  return Luminous(block, zero, {}, 1, v);
}

}  // namespace ospirrad
