/*
 * Turns a block of pixels into exact integrals and supplies the colour tables and reference
 * spectra that go with them. FindRun must succeed first, since IntegrateRange and ProjectPixels
 * trust its run and divide by pixel spacings without testing them. Plain ranges are integrated on
 * the pixels themselves, while weighted integrals go through a 1-nm grid and Dot. The tables and
 * the coarse Planckian locus are function-local statics, each filled once under a once_flag and
 * only read afterwards. The colour temperature search starts from that coarse locus and refines it
 * with freshly computed Planckian points.
 */
#include "ospirrad/SpectrumGrid.h"

#include <cmath>
#include <mutex>

#include "cie/CieTables.h"
#include "cie/VsSamples.h"

namespace ospirrad::detail {

bool FindRun(const IrradSpectrumRecord& block, TRun& run) {
  int first = -1, last = -1;
  for (int i = 0; i < kIrradPixels; ++i) {
    // Zeros before and after the run are skipped. A NaN is not equal to 0, so it joins the run
    // here and is rejected by the finite test below.
    if (block.X[i] == 0) continue;
    if (first < 0) first = i;
    // Must run before last is updated: with pixels 3, 4 and 6 set, last is 4 when i is 6, and 4 !=
    // 5 reveals the gap.
    if (last >= 0 && last != i - 1) return false;  // a second run
    last = i;
  }
  if (first < 0 || last - first < 1) return false;
  for (int i = first; i <= last; ++i) {
    if (!std::isfinite(block.X[i]) || !std::isfinite(block.Y[i])) return false;
    if (i > first && !(block.X[i] > block.X[i - 1])) return false;
  }
  run = TRun{first, last};
  return true;
}

bool IntegrateRange(const IrradSpectrumRecord& block, const TRun& run, double low, double high, double& e,
                    double& eLambda) {
  e = 0;
  eLambda = 0;
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) return false;
  bool any = false;
  for (int i = run.first; i < run.last; ++i) {
    const double x0 = block.X[i], x1 = block.X[i + 1];
    // Each pixel interval is cut to the requested range; intervals wholly outside it, or touching
    // it at one point, are skipped.
    const double a = std::max(x0, low), b = std::min(x1, high);
    if (!(b > a)) continue;
    const double slope = (block.Y[i + 1] - block.Y[i]) / (x1 - x0);
    const double ea = block.Y[i] + slope * (a - x0), eb = block.Y[i] + slope * (b - x0);
    const double h = b - a;
    e += h * (ea + eb) / 2;
    // E times lambda is quadratic within a piece, so a trapezoid would not be exact; this is the
    // exact integral of two linear functions. For E = 1 from 500 to 502 it gives 2 * 3006 / 6 =
    // 1002, equal to (502^2 - 500^2) / 2.
    eLambda += h * (2 * ea * a + ea * b + eb * a + 2 * eb * b) / 6;
    any = true;
  }
  return any;
}

void ProjectPixels(const IrradSpectrumRecord& block, const TRun& run, TGrid& g) {
  g.fill(0);
  for (int i = run.first; i < run.last; ++i) {
    const double x0 = block.X[i], x1 = block.X[i + 1];
    // Light outside the grid is dropped, matching weights that are 0 there.
    const double lo = std::max(x0, double(kGridFirst)), hi = std::min(x1, double(kGridLast));
    if (!(hi > lo)) continue;
    const double slope = (block.Y[i + 1] - block.Y[i]) / (x1 - x0);
    double a = lo;
    while (a < hi) {
      // Each piece ends at the next whole nanometre or at hi, so it lies in one cell where the
      // weight is linear, and a grows on every pass. As a < 830, cell is at most 829 and n stays
      // inside the grid.
      const double cell = std::floor(a);
      const double b = std::min(hi, cell + 1);
      const double ea = block.Y[i] + slope * (a - x0), eb = block.Y[i] + slope * (b - x0);
      const double h = (b - a) / 6, alphaA = a - cell, alphaB = b - cell;
      // Splits the piece's integral between the cell's two nodes by their linear interpolation
      // shares. For E = 1 over a full cell, wa = wb = 3 and h = 1/6, so each node gets 0.5.
      const double wa = 2 * ea + eb, wb = ea + 2 * eb;
      const size_t n = size_t(cell) - size_t(kGridFirst);
      g[n] += h * (wa * (1 - alphaA) + wb * (1 - alphaB));
      if (n + 1 < kGridPoints) g[n + 1] += h * (wa * alphaA + wb * alphaB);
      a = b;
    }
  }
}

// Cells are 1 nm wide, so no step factor appears. For a constant 1 the inner nodes get 1/2 from
// each side, 1 in all, and the two end nodes 1/2.
void ProjectNodes(const TGrid& values, TGrid& g) {
  g.fill(0);
  for (size_t n = 0; n + 1 < kGridPoints; ++n) {
    g[n] += (2 * values[n] + values[n + 1]) / 6;
    g[n + 1] += (values[n] + 2 * values[n + 1]) / 6;
  }
}

double Dot(const TGrid& a, const TGrid& b) {
  double sum = 0;
  for (size_t n = 0; n < kGridPoints; ++n) sum += a[n] * b[n];
  return sum;
}

namespace {

// The weights that a spectrum's node values meet: sum over n of values[n] * NodeWeights(w)[n] is the exact
// integral of the two linear interpolants.
TGrid NodeWeights(const TGrid& w) {
  // The same symmetric sums as ProjectNodes, applied to the weight instead of the spectrum. They
  // are done once per table, so that spectra given at the nodes need no projection of their own.
  TGrid out{};
  for (size_t n = 0; n + 1 < kGridPoints; ++n) {
    out[n] += (2 * w[n] + w[n + 1]) / 6;
    out[n + 1] += (w[n] + 2 * w[n + 1]) / 6;
  }
  return out;
}

TGrid OnGrid(const cie::TSampled& table) {
  TGrid out{};
  for (size_t n = 0; n < kGridPoints; ++n) out[n] = cie::SampleLinear(table, double(kGridFirst) + double(n));
  return out;
}

// A reflectance times the 2 deg functions.
std::array<TGrid, 3> Weighted2Deg(const TTables& t, const cie::TSampled& sample) {
  // The product is formed at the nodes and then taken as linear between them, so each tristimulus
  // value of a sample under a light costs one dot product.
  const TGrid r = OnGrid(sample);
  std::array<TGrid, 3> weighted{};
  for (int k = 0; k < 3; ++k)
    for (size_t n = 0; n < kGridPoints; ++n) weighted[size_t(k)][n] = r[n] * t.cmf[0][k][n];
  return weighted;
}

// The colour-matching functions must be filled first, because the locus weights and the sample
// products read t.cmf[0]. An error return leaves t partly filled, which is why Tables then gives
// out no pointer.
std::string Build(TTables& t) {
  const cie::TCieData& data = cie::Data();
  std::string error;
  for (int o = 0; o < 2; ++o) {
    const cie::TColourMatching* cmf = data.ColourMatching1nm(o ? cie::TObserver::Deg10 : cie::TObserver::Deg2, &error);
    if (!cmf) return error;
    t.cmf[o][0] = OnGrid(cmf->X);
    t.cmf[o][1] = OnGrid(cmf->Y);
    t.cmf[o][2] = OnGrid(cmf->Z);
  }
  for (int k = 0; k < 3; ++k) t.locus[k] = NodeWeights(t.cmf[0][k]);
  const std::vector<cie::TSampled>* tcs = data.TestColourSamples(&error);
  if (!tcs) return error;
  for (const cie::TSampled& sample : *tcs) t.tcs.push_back(Weighted2Deg(t, sample));
  for (const cie::TSampled& sample : cie::VsSamples()) t.vs.push_back(Weighted2Deg(t, sample));
  const cie::TDaylightComponents* daylight = data.Daylight(&error);
  if (!daylight) return error;
  t.s0 = daylight->S0.Values;
  t.s1 = daylight->S1.Values;
  t.s2 = daylight->S2.Values;
  // One start and one step, those of S0, are kept and later applied to all three components.
  t.daylightFirst = daylight->S0.First;
  t.daylightStep = daylight->S0.Step;
  return {};
}

}  // namespace

// Concurrent first callers wait until the build is done. A failure is kept as well: later calls
// return nullptr with the same text and do not try again.
const TTables* Tables(std::string* error) {
  static std::once_flag once;
  static TTables tables;
  static std::string failure;
  std::call_once(once, [] { failure = Build(tables); });
  if (!failure.empty()) {
    if (error) *error = failure;
    return nullptr;
  }
  return &tables;
}

}  // namespace ospirrad::detail

namespace ospirrad {

// Also triggers the load if nothing has yet. On success Tables leaves error untouched, so it stays
// empty.
std::string TablesError() {
  std::string error;
  detail::Tables(&error);
  return error;
}

}  // namespace ospirrad

namespace ospirrad::detail {

// A sum that is not positive gives 0, 0 instead of a division by zero. For X = Y = Z = 1, d is 19,
// so u = 4/19 and v = 6/19; the 1976 v' is 1.5 times this v.
void Uv1960(double X, double Y, double Z, double& u, double& v) {
  const double d = X + 15 * Y + 3 * Z;
  u = d > 0 ? 4 * X / d : 0;
  v = d > 0 ? 6 * Y / d : 0;
}

// Works on node values directly because locus already holds the integration weights. The overall
// scale cancels in Uv1960.
void PlanckianXyz(const TTables& tables, double kelvin, double xyz[3]) {
  xyz[0] = xyz[1] = xyz[2] = 0;
  for (size_t n = 0; n < kGridPoints; ++n) {
    const double p = cie::Planck(double(kGridFirst) + double(n), kelvin);
    xyz[0] += p * tables.locus[0][n];
    xyz[1] += p * tables.locus[1][n];
    xyz[2] += p * tables.locus[2][n];
  }
}

namespace {

constexpr double kLowestKelvin = 1000;
constexpr double kHighestKelvin = 100000;

// The squared distance is enough for comparing, since it has its minimum at the same temperature.
double LocusDistance2(const TTables& tables, double kelvin, double u, double v) {
  double xyz[3];
  PlanckianXyz(tables, kelvin, xyz);
  double lu = 0, lv = 0;
  Uv1960(xyz[0], xyz[1], xyz[2], lu, lv);
  return (lu - u) * (lu - u) + (lv - v) * (lv - v);
}

// The locus at whole mireds from 10 (100,000 K) to 1,000 (1,000 K), built once.
struct TLocusGrid {
  std::vector<double> u, v;
};

const TLocusGrid& LocusGrid(const TTables& tables) {
  static std::once_flag once;
  static TLocusGrid grid;
  std::call_once(once, [&] {
    // Entry i is mired 10 + i, and the search converts its index back on that basis. Mireds are
    // 1e6 / K, so the last entry is 1e6 / 1000 = 1,000 K.
    for (int mired = 10; mired <= 1000; ++mired) {
      double xyz[3], u = 0, v = 0;
      PlanckianXyz(tables, 1e6 / mired, xyz);
      Uv1960(xyz[0], xyz[1], xyz[2], u, v);
      grid.u.push_back(u);
      grid.v.push_back(v);
    }
  });
  return grid;
}

}  // namespace

// The scan over the whole locus comes first because golden-section search needs a bracket with a
// single minimum.
double CorrelatedColourTemperature(const TTables& tables, double u, double v) {
  const TLocusGrid& grid = LocusGrid(tables);
  size_t best = 0;
  double bestD = INFINITY;
  for (size_t i = 0; i < grid.u.size(); ++i) {
    const double d = (grid.u[i] - u) * (grid.u[i] - u) + (grid.v[i] - v) * (grid.v[i] - v);
    if (d < bestD) bestD = d, best = i;
  }
  // Golden-section search in mireds between the neighbours of the nearest whole mired.
  double lo = 10.0 + double(best) - 1, hi = 10.0 + double(best) + 1;
  // The neighbours of the first or last entry would lie outside the range, so the bracket is cut
  // to it.
  lo = std::max(lo, 10.0);
  hi = std::min(hi, 1000.0);
  // The golden ratio lets one of the two inner points be reused, so each step costs one new locus
  // point. Narrowing from 2 mireds to 1e-8 takes about 40 steps.
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double m1 = hi - ratio * (hi - lo), m2 = lo + ratio * (hi - lo);
  double d1 = LocusDistance2(tables, 1e6 / m1, u, v), d2 = LocusDistance2(tables, 1e6 / m2, u, v);
  // 0.01 K at 100,000 K is 1e-6 mired; the search narrows to well below that.
  while (hi - lo > 1e-8) {
    if (d1 < d2) {
      hi = m2;
      m2 = m1;
      d2 = d1;
      m1 = hi - ratio * (hi - lo);
      d1 = LocusDistance2(tables, 1e6 / m1, u, v);
    } else {
      lo = m1;
      m1 = m2;
      d1 = d2;
      m2 = lo + ratio * (hi - lo);
      d2 = LocusDistance2(tables, 1e6 / m2, u, v);
    }
  }
  const double mired = (lo + hi) / 2;
  const double kelvin = 1e6 / mired;
  // The nearest point at an end of the range means the true nearest lies beyond it.
  if (kelvin < kLowestKelvin * (1 + 1e-9) || kelvin > kHighestKelvin * (1 - 1e-9)) return 0;
  return kelvin;
}

void ReferenceIlluminant(const TTables& tables, double cct, TGrid& values) {
  // Exactly 5,000 K takes the daylight branch.
  if (cct < 5000) {
    for (size_t n = 0; n < kGridPoints; ++n) values[n] = cie::Planck(double(kGridFirst) + double(n), cct);
    return;
  }
  cie::TDaylightComponents components{cie::TSampled{tables.daylightFirst, tables.daylightStep, tables.s0},
                                      cie::TSampled{tables.daylightFirst, tables.daylightStep, tables.s1},
                                      cie::TSampled{tables.daylightFirst, tables.daylightStep, tables.s2}};
  const cie::TSampled daylight = cie::DaylightSpectrum(components, cct);
  // The daylight spectrum has the components' own step, so it is interpolated to whole nanometres
  // to fit ProjectNodes.
  for (size_t n = 0; n < kGridPoints; ++n) values[n] = cie::SampleLinear(daylight, double(kGridFirst) + double(n));
}

}  // namespace ospirrad::detail
