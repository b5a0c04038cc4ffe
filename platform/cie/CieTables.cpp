/*
 * Loads spectral tables from CGATS files into slots and computes on them: interpolation,
 * black-body curves and daylight. Each file accessor hands Get a lambda that runs ReadFile and
 * cuts the wanted spectra out with SetOf. Get keeps the result or the error text in TState and
 * returns a pointer into it, valid as long as the TCieData lives. The interpolation and formula
 * functions keep no state and work on what the caller passes.
 */
#include "cie/CieTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cie/CgatsReader.h"

namespace cie {

namespace {

// The order must match TIlluminant, whose values index this array; the names also form the file
// names, so F11 leads to CIE-F11.sp.
const char* const kIlluminantNames[kIlluminantCount] = {"A",  "B",  "C",  "D50", "D55", "D65", "D93",
                                                        "E",  "F1", "F2", "F3",  "F4",  "F5",  "F6",
                                                        "F7", "F8", "F9", "F10", "F11", "F12"};

template <typename T>
struct TSlot {
  std::once_flag once;
  std::unique_ptr<T> value;
  std::string error;
};

// Callers that arrive during a load wait in call_once. A failure is kept as well: later calls
// return nullptr with the same text and do not read the file again. Only an exception from load
// leaves the flag unset for another try.
template <typename T, typename Load>
const T* Get(TSlot<T>& slot, std::string* error, Load load) {
  std::call_once(slot.once, [&] {
    auto value = std::make_unique<T>();
    slot.error = load(*value);
    if (slot.error.empty()) slot.value = std::move(value);
  });
  if (!slot.value && error) *error = slot.error;
  return slot.value.get();
}

TSampled SetOf(const TCgatsSpectra& spectra, size_t set) {
  return TSampled{spectra.First, spectra.Step, spectra.Sets[set]};
}

// Reads one file of the package and checks it holds at least `sets` spectra; warnings go to stderr once.
std::string ReadFile(const std::filesystem::path& file, size_t sets, TCgatsSpectra& spectra) {
  std::string error = ReadSpectralCgats(file, spectra);
  // SetOf indexes Sets without a check, so this count is what keeps its callers in range.
  if (error.empty() && spectra.Sets.size() < sets)
    error = file.string() + ": holds " + std::to_string(spectra.Sets.size()) + " spectra, not " + std::to_string(sets);
  if (!error.empty()) return error + " (the CIE tables come from the package " + kDataPackage + ")";
  for (const std::string& warning : spectra.Warnings) std::fprintf(stderr, "cie: %s\n", warning.c_str());
  return {};
}

}  // namespace

// The const accessors can fill these slots because the constness of a unique_ptr does not reach
// the object it points to.
struct TCieData::TState {
  std::array<TSlot<TColourMatching>, 2> cmf;
  std::array<TSlot<TColourMatching>, 2> cmf1nm;
  std::array<TSlot<TSampled>, kIlluminantCount> illuminants;
  TSlot<TDaylightComponents> daylight;
  TSlot<std::vector<TSampled>> tcs;
};

TCieData::TCieData(std::filesystem::path folder) : m_Folder(std::move(folder)), m_State(std::make_unique<TState>()) {}
// Defaulted here, where TState is complete, because unique_ptr needs the full type to delete it.
TCieData::~TCieData() = default;

const TColourMatching* TCieData::ColourMatching(TObserver observer, std::string* error) const {
  const int o = observer == TObserver::Deg10 ? 1 : 0;
  return Get(m_State->cmf[size_t(o)], error, [&](TColourMatching& cmf) {
    const auto file = m_Folder / "cmf" / (o == 0 ? "CIE1931-2deg-XYZ.cmf" : "CIE1964-10deg-XYZ.cmf");
    TCgatsSpectra spectra;
    std::string e = ReadFile(file, 3, spectra);
    if (e.empty()) cmf = TColourMatching{SetOf(spectra, 0), SetOf(spectra, 1), SetOf(spectra, 2)};
    return e;
  });
}

const TColourMatching* TCieData::ColourMatching1nm(TObserver observer, std::string* error) const {
  const int o = observer == TObserver::Deg10 ? 1 : 0;
  // The published table comes first, so a file error is reported by its slot and the 1-nm slot
  // stays untouched.
  const TColourMatching* published = ColourMatching(observer, error);
  if (!published) return nullptr;
  return Get(m_State->cmf1nm[size_t(o)], error, [&](TColourMatching& cmf) {
    cmf = TColourMatching{SpragueTo1nm(published->X), SpragueTo1nm(published->Y), SpragueTo1nm(published->Z)};
    return std::string();
  });
}

const TSampled* TCieData::Illuminant(TIlluminant illuminant, std::string* error) const {
  const int i = int(illuminant);
  if (i < 0 || i >= kIlluminantCount) {
    if (error) *error = "no such illuminant";
    return nullptr;
  }
  return Get(m_State->illuminants[size_t(i)], error, [&](TSampled& table) {
    const auto file = m_Folder / "illuminant" / (std::string("CIE-") + kIlluminantNames[i] + ".sp");
    TCgatsSpectra spectra;
    std::string e = ReadFile(file, 1, spectra);
    if (e.empty()) table = SetOf(spectra, 0);
    return e;
  });
}

const TDaylightComponents* TCieData::Daylight(std::string* error) const {
  return Get(m_State->daylight, error, [&](TDaylightComponents& components) {
    const auto file = m_Folder / "ref" / "CIE-1986-daylight-SPD.cmf";
    TCgatsSpectra spectra;
    std::string e = ReadFile(file, 3, spectra);
    if (e.empty()) components = TDaylightComponents{SetOf(spectra, 0), SetOf(spectra, 1), SetOf(spectra, 2)};
    return e;
  });
}

const std::vector<TSampled>* TCieData::TestColourSamples(std::string* error) const {
  return Get(m_State->tcs, error, [&](std::vector<TSampled>& samples) {
    const auto file = m_Folder / "ref" / "CIE-TCS.sp";
    TCgatsSpectra spectra;
    std::string e = ReadFile(file, kTestColourSamples, spectra);
    if (e.empty())
      for (size_t s = 0; s < size_t(kTestColourSamples); ++s) samples.push_back(SetOf(spectra, s));
    return e;
  });
}

std::filesystem::path DataFolder() {
  const char* folder = std::getenv(kDataFolderVariable);
  return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path(kDefaultDataFolder);
}

// The environment is read at the first call only; changing the variable later has no effect here.
const TCieData& Data() {
  static const TCieData data(DataFolder());
  return data;
}

const char* IlluminantName(TIlluminant illuminant) {
  const int i = int(illuminant);
  return i >= 0 && i < kIlluminantCount ? kIlluminantNames[i] : "";
}

double SampleLinear(const TSampled& table, double wavelength) {
  const size_t n = table.Values.size();
  if (n == 0 || !(table.Step > 0) || !std::isfinite(wavelength)) return 0;
  const double position = (wavelength - table.First) / table.Step;
  // The tolerance admits wavelengths that rounding puts just outside the ends. The next two lines
  // return the end values, which also keeps i + 1 inside the table. With First 380 and Step 5, 382
  // nm gives position 0.4, four tenths of the way from Values[0] to Values[1].
  if (position < -1e-9 || position > double(n - 1) + 1e-9) return 0;
  if (position <= 0) return table.Values.front();
  if (position >= double(n - 1)) return table.Values.back();
  const size_t i = size_t(position);
  const double f = position - double(i);
  return f == 0 ? table.Values[i] : table.Values[i] + (table.Values[i + 1] - table.Values[i]) * f;
}

TSampled SpragueTo1nm(const TSampled& table) {
  const size_t n = table.Values.size();
  const double m = std::round(table.Step);
  TSampled out;
  out.First = table.First;
  out.Step = 1;
  if (n == 0 || !(table.Step > 0)) return out;
  const size_t points = size_t(std::llround((table.Last() - table.First))) + 1;
  out.Values.resize(points);
  // The extrapolation below reads six values at each end, so shorter tables are sampled linearly
  // too.
  if (m < 1 || std::fabs(table.Step - m) > 1e-9 || n < 6) {
    for (size_t k = 0; k < points; ++k) out.Values[k] = SampleLinear(table, table.First + double(k));
    return out;
  }
  // The published values with two extrapolated points at each end.
  const std::vector<double>& f = table.Values;
  // e[i + 2] holds f[i], so the last interval, i = n - 2, still finds its sixth neighbour in e[n +
  // 3].
  std::vector<double> e(n + 4);
  for (size_t i = 0; i < n; ++i) e[i + 2] = f[i];
  e[0] = (884 * f[0] - 1960 * f[1] + 3033 * f[2] - 2648 * f[3] + 1080 * f[4] - 180 * f[5]) / 209;
  e[1] = (508 * f[0] - 540 * f[1] + 488 * f[2] - 367 * f[3] + 144 * f[4] - 24 * f[5]) / 209;
  e[n + 2] = (508 * f[n - 1] - 540 * f[n - 2] + 488 * f[n - 3] - 367 * f[n - 4] + 144 * f[n - 5] - 24 * f[n - 6]) / 209;
  e[n + 3] =
      (884 * f[n - 1] - 1960 * f[n - 2] + 3033 * f[n - 3] - 2648 * f[n - 4] + 1080 * f[n - 5] - 180 * f[n - 6]) / 209;
  const size_t sub = size_t(m);
  for (size_t i = 0; i + 1 < n; ++i) {
    const double fm2 = e[i], fm1 = e[i + 1], f0 = e[i + 2], f1 = e[i + 3], f2 = e[i + 4], f3 = e[i + 5];
    // Coefficients of the polynomial in x, the fraction of the way from f0 to f1. At x = 0 it
    // gives f0 itself, so published values pass through unchanged. With a step of 5, i = 2 and k =
    // 3 give x = 0.6 and fill Values[13].
    const double a0 = f0;
    const double a1 = (2 * fm2 - 16 * fm1 + 16 * f1 - 2 * f2) / 24;
    const double a2 = (-fm2 + 16 * fm1 - 30 * f0 + 16 * f1 - f2) / 24;
    const double a3 = (-9 * fm2 + 39 * fm1 - 70 * f0 + 66 * f1 - 33 * f2 + 7 * f3) / 24;
    const double a4 = (13 * fm2 - 64 * fm1 + 126 * f0 - 124 * f1 + 61 * f2 - 12 * f3) / 24;
    const double a5 = (-5 * fm2 + 25 * fm1 - 50 * f0 + 50 * f1 - 25 * f2 + 5 * f3) / 24;
    for (size_t k = 0; k < sub; ++k) {
      const double x = double(k) / double(sub);
      out.Values[i * sub + k] = a0 + x * (a1 + x * (a2 + x * (a3 + x * (a4 + x * a5))));
    }
  }
  // The loop stops short of each interval's right end, so the final knot is copied here.
  out.Values[points - 1] = f[n - 1];
  return out;
}

double IlluminantAFormula(double wavelength) {
  const double c = 1.435e7 / 2848.0;
  // Both quotients are 1 at 560 nm, which makes the value 100 there.
  return 100.0 * std::pow(560.0 / wavelength, 5) * std::expm1(c / 560.0) / std::expm1(c / wavelength);
}

double Planck(double wavelength, double kelvin) {
  constexpr double kC2 = 1.4388e7;  // nm K
  if (!(wavelength > 0) || !(kelvin > 0)) return 0;
  // The wavelength in micrometres for the fifth power keeps visible values near 1.
  const double l = wavelength * 1e-3;  // um
  return 1.0 / (l * l * l * l * l * std::expm1(kC2 / (wavelength * kelvin)));
}

// y is computed from x, so x must be set first. The range of cct is not checked; 6500 K gives x of
// about 0.3128 and y of about 0.3292.
void DaylightChromaticity(double cct, double& x, double& y) {
  const double t = cct, t2 = t * t, t3 = t2 * t;
  x = t <= 7000 ? -4.6070e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063
                : -2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.237040;
  y = -3.000 * x * x + 2.870 * x - 0.275;
}

TSampled DaylightSpectrum(const TDaylightComponents& components, double cct) {
  double x = 0, y = 0;
  DaylightChromaticity(cct, x, y);
  // The common divisor of both weights. At 6500 K it is about -0.1374, giving M1 = -0.296 and M2 =
  // -0.688 after rounding.
  const double m = 0.0241 + 0.2562 * x - 0.7341 * y;
  const double m1 = std::round((-1.3515 - 1.7703 * x + 5.9114 * y) / m * 1000.0) / 1000.0;
  const double m2 = std::round((0.0300 - 31.4424 * x + 30.0717 * y) / m * 1000.0) / 1000.0;
  TSampled out{components.S0.First, components.S0.Step, components.S0.Values};
  // The grid is S0's, cut to the shortest component, so all three must share start and step for
  // the sums to pair equal wavelengths.
  const size_t n = std::min({out.Values.size(), components.S1.Values.size(), components.S2.Values.size()});
  out.Values.resize(n);
  for (size_t i = 0; i < n; ++i)
    out.Values[i] = components.S0.Values[i] + m1 * components.S1.Values[i] + m2 * components.S2.Values[i];
  return out;
}

}  // namespace cie
