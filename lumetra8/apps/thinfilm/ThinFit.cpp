/*
 * Finds a film's thickness from a measured reflectance spectrum in one of two ways, and Run picks
 * one from the record's model number. One way scans a grid of thicknesses with a film model and
 * refines the best grid point with Brent's method. The other looks for the fringe period over
 * 1/wavelength with a periodogram, then fits a sine to it with Powell's method. Both read and
 * write the caller's record, and keep their film, curve and line data in members that the helper
 * methods share, so the steps must run in the order shown. Deep helpers give up by throwing
 * TFailed, and whatever the user should read collects in m_Messages.
 */
#include "apps/thinfilm/ThinFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumetra8::thinfilm {

namespace {

constexpr long double kFourPi = 12.566370614359172954L;
constexpr double kTwoPi = 6.283185307179586477;
// Pixels whose reference is this small are skipped, because both ways divide by the reference.
constexpr double kZeroReflectance = 1e-5;
// Below this variance (in squared percent) a spectrum has no fringes for the periodogram to find.
constexpr double kFlatVariance = 1e-6;
// Marks that no grid thickness has won yet.
constexpr int kNoThickness = 65000;
constexpr double kNoValue = 99999999;
constexpr long double kGolden = 0.381966L;
constexpr long double kGrowth = 1.618034L;
constexpr long double kGrowthLimit = 100;
constexpr long double kTiny = 1e-20L;
// Keeps Brent's tolerance above zero when the minimum lies at or near 0.
constexpr long double kZeps = 1e-10L;
constexpr int kBrentIterations = 100;
constexpr int kPowellWarnAt = 200;
// Powell's method goes on after its warning; this far it has plainly lost its way.
constexpr int kPowellGiveUpAt = 2000;
// A flat or runaway line is bracketed no further than this.
constexpr int kBracketIterations = 100;
constexpr double kMatchTolerance = 1e-5;
constexpr long double kPowellTolerance = 1e-5L;
constexpr long double kLineTolerance = 1e-4L;
constexpr double kPhaseStep = 0.1;
constexpr double kPhaseStart = 1e10;
constexpr double kAmplitudeFactor = 0.705;

bool Finite(long double v) { return std::isfinite(v); }

// The distance between the ends, one less than the pixels an inclusive loop visits: 100 to 200
// gives 100. A reversed range comes out negative and fails the callers' test for less than 1.
int FitPixels(const thinvaluestype& r) { return int(r.stopfitpix) - int(r.startfitpix); }

// Brent's one-dimensional minimisation with the bracket (lo, best, hi); `f` may throw to abandon it.
template <class F, class Limit, class Check>
long double Brent(F f, long double lo, long double best, long double hi, long double tol, long double& fmin,
                  Limit onLimit, Check check) {
  // The minimum is kept between a and b, whichever way round lo and hi came. x is the best point
  // so far, w the second best and v the one before that; all three start at the same place.
  long double a = std::min(lo, hi), b = std::max(lo, hi);
  long double x = best, w = best, v = best;
  long double fx = f(x), fw = fx, fv = fx;
  long double e = 0, d = 0;
  for (int iter = 1; iter <= kBrentIterations; ++iter) {
    check();
    const long double xm = 0.5L * (a + b);
    // The tolerance is relative: with tol 1e-5 and x at 500, tol1 is about 0.005. The search ends
    // once the farther end of the bracket is within twice that of x.
    const long double tol1 = tol * std::fabs(x) + kZeps;
    const long double tol2 = 2 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5L * (b - a)) {
      fmin = fx;
      return x;
    }
    bool golden = true;
    // A parabola through x, w and v is tried only when the step before last was larger than the
    // tolerance. In the first round e is 0, so that round takes a golden section step.
    if (std::fabs(e) > tol1) {
      const long double r = (x - w) * (fx - fv);
      long double q = (x - v) * (fx - fw);
      long double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) p = -p;
      q = std::fabs(q);
      const long double etemp = e;
      e = d;
      // The parabola's step must be less than half the step before last and land inside the
      // bracket. When the three points give q = 0 the first test fails, so p / q is never a
      // division by zero.
      if (std::fabs(p) < std::fabs(0.5L * q * etemp) && p > q * (a - x) && p < q * (b - x)) {
        golden = false;
        d = p / q;
        const long double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = SignOf(tol1, xm - x);
      }
    }
    if (golden) {
      // The golden section step goes into the larger of the two parts beside x.
      e = x >= xm ? a - x : b - x;
      d = kGolden * e;
    }
    // A trial point is at least tol1 away from x, since a closer one would tell nothing new about
    // the curve.
    const long double u = std::fabs(d) >= tol1 ? x + d : x + SignOf(tol1, d);
    const long double fu = f(u);
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      // The order matters: each point takes its neighbour's value before that is overwritten, and
      // the bracket end above had to take the old x first.
      v = w, w = x, x = u;
      fv = fw, fw = fx, fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w, w = u;
        fv = fw, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  // Running out of iterations is reported but is no failure: the best point found so far is still
  // returned.
  onLimit();
  fmin = fx;
  return x;
}

}  // namespace

// A zero b counts as negative, so SignOf(3, 0) is -3.
long double SignOf(long double a, long double b) { return b > 0 ? std::fabs(a) : -std::fabs(a); }

// Root of the summed squares of (model - measured) / reference over the range width; 0 is a
// perfect fit. For pixels 10 to 14, each off by 0.02 of its reference, five squares sum to 0.002,
// divided by 4 that is 0.0005, and the result is about 0.022. Without a valid range there is no
// value.
std::optional<double> FitQuality(const thinvaluestype& r) {
  const int span = FitPixels(r);
  if (span < 1 || r.stopfitpix >= kMaxPixels) return std::nullopt;
  double sum = 0;
  for (int p = r.startfitpix; p <= r.stopfitpix; ++p) {
    const double zero = r.zero_refl[size_t(p)];
    if (std::fabs(zero) <= kZeroReflectance) continue;
    const double rel = (r.model_refl[size_t(p)] - r.meas_refl[size_t(p)]) / zero;
    sum += rel * rel;
  }
  return std::sqrt(sum / span);
}

// History slots count from 1. A NaN entry loses both comparisons and is passed over. Qualities
// between 0.02 and 0.05 give a spread of 0.03.
double FitSpread(const thinvaluestype& r) {
  double largest = 0, smallest = 999999;
  for (int i = 1; i <= kHistorySize; ++i) {
    largest = std::max(largest, r.fit_history[size_t(i)]);
    smallest = std::min(smallest, r.fit_history[size_t(i)]);
  }
  return largest - smallest;
}

// Searches narrowseach_width grid steps to each side of the thickness, and an end that would pass
// the overall limits takes the limit instead. With width 10, step 2 and limits 100 to 1000, a
// thickness of 500.4 gives 480 to 520, and 110 gives 100 to 130.
void NarrowSearch(thinvaluestype& window, float thickness) {
  const long r = Finite(thickness) ? RoundHalfEven(thickness) : 0;
  const long w = long(window.narrowseach_width) * std::max<long>(window.thickness_step, 1);
  window.search_start = w < r && r - w >= window.starttickness ? int32_t(r - w) : window.starttickness;
  window.search_stop = r + w <= window.stoptickness ? int32_t(r + w) : window.stoptickness;
}

// Besides opening the whole range, this fills the history with alternating ones and zeros, so its
// spread is 1 rather than that of the old fits. MatchSpectrum pushes these values out one per
// successful run.
void WideSearch(thinvaluestype& window) {
  window.search_start = window.starttickness;
  window.search_stop = window.stoptickness;
  for (int i = 1; i <= kHistorySize; ++i) window.fit_history[size_t(i)] = i % 2 == 1 ? 1 : 0;
}

// Takes n values from index first on, and n must not be 0. The variance divides by n - 1: the
// values 1, 2, 3 give mean 2 and variance 1.
void AveVar(const std::vector<double>& y, size_t first, size_t n, double& ave, double& var) {
  ave = 0;
  for (size_t j = first; j < first + n; ++j) ave += y[j];
  ave /= double(n);
  var = 0;
  for (size_t j = first; j < first + n; ++j) var += (y[j] - ave) * (y[j] - ave);
  var = n > 1 ? var / double(n - 1) : 0;
}

// Normalised power for unevenly spaced x, read from indexes 1 to n; element 0 is ignored. The
// frequencies are multiples of 1 / (ofac * x range), and their number is half of ofac * hifac * n:
// 4, 1 and 100 give 200. Too little input returns empty vectors, which callers must test for.
TPeriodogram Periodogram(const std::vector<double>& x, const std::vector<double>& y, size_t n, double ofac,
                         double hifac, double fmin) {
  TPeriodogram out;
  const long nout = RoundHalfEven(0.5 * ofac * hifac * double(n));
  if (n < 2 || nout < 1) return out;
  double ave = 0, var = 0;
  AveVar(y, 1, n, ave, var);
  double xmax = x[1], xmin = x[1];
  for (size_t j = 1; j <= n; ++j) {
    xmax = std::max(xmax, x[j]);
    xmin = std::min(xmin, x[j]);
  }
  const double xdif = xmax - xmin;
  const double xave = 0.5 * (xmax + xmin);
  double pnow = 1.0 / (xdif * ofac);
  std::vector<double> wpr(n + 1), wpi(n + 1), wr(n + 1), wi(n + 1);
  for (size_t j = 1; j <= n; ++j) {
    const double arg = kTwoPi * ((x[j] - xave) * pnow);
    const double half = std::sin(0.5 * arg);
    // wr and wi hold the cosine and sine of each point's phase and are turned by a fixed angle per
    // frequency, which saves trigonometric calls in the inner loop. wpr is cos(arg) - 1, written
    // with the half angle so that small angles keep their precision.
    wpr[j] = -2.0 * half * half;
    wpi[j] = std::sin(arg);
    wr[j] = std::cos(arg);
    wi[j] = wpi[j];
  }
  out.px.resize(size_t(nout));
  out.py.resize(size_t(nout));
  double pymax = 0;
  for (long i = 0; i < nout; ++i) {
    out.px[size_t(i)] = pnow;
    double sumsh = 0, sumc = 0;
    for (size_t j = 1; j <= n; ++j) {
      sumsh += wi[j] * wr[j];
      sumc += (wr[j] - wi[j]) * (wr[j] + wi[j]);
    }
    // This phase shift makes the sine and cosine sums independent of each other, so their powers
    // can simply be added.
    const double wtau = 0.5 * std::atan2(2.0 * sumsh, sumc);
    const double swtau = std::sin(wtau), cwtau = std::cos(wtau);
    double sums = 0, sumcy = 0, sumsy = 0;
    sumc = 0;
    for (size_t j = 1; j <= n; ++j) {
      const double s = wi[j], c = wr[j];
      const double ss = s * cwtau - c * swtau;
      const double cc = c * cwtau + s * swtau;
      sums += ss * ss;
      sumc += cc * cc;
      const double yy = y[j] - ave;
      sumsy += yy * ss;
      sumcy += yy * cc;
      // The old cosine is saved because the sine's update below needs it after wr has changed.
      const double wtemp = wr[j];
      wr[j] = (wtemp * wpr[j] - wi[j] * wpi[j]) + wr[j];
      wi[j] = (wi[j] * wpr[j] + wtemp * wpi[j]) + wi[j];
    }
    out.py[size_t(i)] = var > kFlatVariance ? 0.5 * (sumcy * sumcy / sumc + sumsy * sumsy / sums) / var : 0;
    // Only frequencies above fmin can become the peak, though the lower ones are computed too.
    // Equal powers go to the higher frequency.
    if (out.py[size_t(i)] >= pymax && out.px[size_t(i)] > fmin) {
      pymax = out.py[size_t(i)];
      out.jmax = size_t(i);
    }
    pnow += 1.0 / (ofac * xdif);
  }
  // The chance that noise alone gives such a peak. With 200 frequencies and ofac 4 there are 100
  // independent ones: a peak of 10 gives about 0.0045, while a peak of 5 gives 0.67 and is
  // recomputed below as about 0.49.
  const double expy = std::exp(-pymax);
  const double independent = 2.0 * double(nout) / ofac;
  out.falseAlarm = independent * expy;
  // The first-order form is exact enough for small chances; beyond them the whole one.
  if (out.falseAlarm > 0.01) out.falseAlarm = 1.0 - std::pow(1.0 - expy, independent);
  return out;
}

// The table is indexed directly by thickness. MatchSpectrum turns away negative starts and stops
// at kMatchLimitNm, which keeps the index inside.
TThinFit::TThinFit() : m_FitqAt(size_t(kMatchLimitNm) + 1, 0.0) {}

// Model 1 takes the periodogram, any other number the film match. Messages last until the next
// run. A false result may leave a partly changed record, such as a trial curve in model_refl. A
// run that was stopped gets no message of its own here.
bool TThinFit::Run(thinvaluestype& record, TSearchChange& change) {
  m_Messages.clear();
  change = TSearchChange::None;
  bool ok = false;
  try {
    ok = record.model == 1 ? FitFftModel(record) : MatchSpectrum(record, change);
  } catch (const TFailed&) {
    ok = false;
  }
  // The user learns why there is no thickness, whichever step gave up.
  if (!ok && !Stopped() && m_Messages.empty()) Say(kNoFitMessage);
  return ok;
}

// Must pass before anything indexes the pixel arrays with the fit range. A lower thickness limit
// of 0 is allowed, equal limits are not.
bool TThinFit::CheckRange(const thinvaluestype& record) {
  if (FitPixels(record) < 1 || record.stopfitpix >= kMaxPixels) {
    Say(kShortRangeMessage);
    return false;
  }
  if (record.starttickness < 0 || record.starttickness >= record.stoptickness) {
    Say(kBadLimitsMessage);
    return false;
  }
  return true;
}

// One pixel that is not finite refuses the whole spectrum, since it would turn every sum over the
// range into NaN.
bool TThinFit::CheckSpectrum(const thinvaluestype& record) {
  int usable = 0;
  for (int p = record.startfitpix; p <= record.stopfitpix; ++p) {
    if (!std::isfinite(record.meas_refl[size_t(p)])) {
      Say(kNotANumberMessage);
      return false;
    }
    // Pixels without material values or reference reflectance are left out of every fit; a range of
    // nothing else would "fit" any thickness with quality 0.
    int nm = 0;
    if (ModelIndex(record.wavelength[size_t(p)], nm) && std::fabs(record.zero_refl[size_t(p)]) > kZeroReflectance)
      ++usable;
  }
  if (usable < 2) {
    Say(kNoMaterialMessage);
    return false;
  }
  return true;
}

// Each call overwrites model_refl with the trial curve. A missing quality becomes NaN.
long double TThinFit::MatchObjective(thinvaluestype& record, long double d) {
  EvaluateFilm(m_Film, d, record.model_refl);
  return FitQuality(record).value_or(std::numeric_limits<double>::quiet_NaN());
}

bool TThinFit::MatchSpectrum(thinvaluestype& record, TSearchChange& change) {
  m_MatchDone = true;
  m_Best = kNoThickness;
  double bestValue = kNoValue;
  std::fill(m_FitqAt.begin(), m_FitqAt.end(), 0.0);
  m_Scanned.clear();
  if (!CheckRange(record) || !CheckSpectrum(record)) return false;
  if (record.search_start < 0 || record.search_start > record.search_stop) {
    Say(kBadLimitsMessage);
    return false;
  }
  // A step of 0 would never leave the first grid thickness.
  const int step = std::max<int>(record.thickness_step, 1);
  // Kept in a member because MatchObjective evaluates the same film again during the refinement.
  m_Film = PrepareFilm(record, record.startfitpix, record.stopfitpix, record.subst_n, record.subst_k);
  TFilmScan scan(m_Film, record.search_start, step);
  for (int d = record.search_start; d <= record.search_stop; d += step) {
    if (Stopped()) return false;
    if (d >= kMatchLimitNm) {
      Say(kMatchLimitMessage);
      return false;
    }
    // Next is not told the thickness, so it must be called exactly once per grid step to stay
    // level with d.
    scan.Next(record.model_refl);
    const double q = FitQuality(record).value_or(std::numeric_limits<double>::quiet_NaN());
    m_FitqAt[size_t(d)] = q;
    m_Scanned.push_back(d);
    // Equal qualities go to the thicker film, and NaN never wins because the comparison is false.
    if (q <= bestValue) {
      m_Best = d;
      bestValue = q;
    }
  }
  // No grid thickness gave a number (a spectrum of NaNs): nothing to refine.
  if (m_Best == kNoThickness) return false;
  const int best = m_Best;
  // The bracket reaches two grid steps to each side, but closes onto the best point near an end of
  // the search. With step 2 and a search from 100 to 200, a best of 150 gives 146 to 154, and 198
  // gives 194 to 198.
  const int lo = 2 * step < best && record.search_start + 2 < best ? best - 2 * step : best;
  const int hi = best < record.search_stop - 2 * step ? best + 2 * step : best;
  long double fmin = 0;
  const long double x = Brent([&](long double d) { return MatchObjective(record, d); }, lo, best, hi, kMatchTolerance,
                              fmin, [&] { Say(kBrentMessage); },
                              [&] {
                                if (Stopped()) throw TFailed{};
                              });
  record.thickness = float(x);
  record.fitquality = float(fmin);
  // The oldest quality drops out at slot 1 and the new one enters at the end. The previous spread
  // must be saved before it is replaced, as the decision below compares both.
  for (int i = 1; i < kHistorySize; ++i) record.fit_history[size_t(i)] = record.fit_history[size_t(i + 1)];
  record.fit_history[kHistorySize] = double(fmin);
  record.prev_spread = record.spread;
  record.spread = FitSpread(record);
  // Brent's last trial need not be its best one, so the curve is computed again for the thickness
  // reported.
  EvaluateFilm(m_Film, x, record.model_refl);
  const double bound = record.narrowsearch_bound;
  // Narrow is asked for after every run with a spread within the bound, Wide only when the spread
  // has just left it. With a bound of 0.01, going from 0.02 to 0.008 gives Narrow, 0.008 to 0.03
  // gives Wide, and 0.03 to 0.04 changes nothing.
  if (record.spread <= bound)
    change = TSearchChange::Narrow;
  else if (record.prev_spread <= bound)
    change = TSearchChange::Wide;
  return true;
}

// Turns the measured values into percent of the reference for the fit, in place, and back
// afterwards. A measured 30 on a reference of 60 is fitted as 50, and a fitted 55 is stored as 33.
bool TThinFit::FitFftModel(thinvaluestype& record) {
  m_MatchDone = false;
  if (!CheckRange(record) || !CheckSpectrum(record)) return false;
  std::vector<bool> relative(kMaxPixels, false);
  for (int p = record.startfitpix; p <= record.stopfitpix; ++p) {
    const double zero = record.zero_refl[size_t(p)];
    if (std::fabs(zero) <= kZeroReflectance) continue;
    record.meas_refl[size_t(p)] = record.meas_refl[size_t(p)] * 100 / zero;
    relative[size_t(p)] = true;
  }
  const std::vector<double> data(record.meas_refl.begin(), record.meas_refl.end());
  bool ok = false;
  // Caught here as well as in Run, because the measured values must be converted back even when
  // the fit gives up.
  try {
    ok = FftThickness(record, data, float(record.wavelength[record.startfitpix]),
                      float(record.wavelength[record.stopfitpix]), record.starttickness, record.stoptickness,
                      record.mean_n);
  } catch (const TFailed&) {
    ok = false;
  }
  // Only what was made relative goes back: a pixel without a reference keeps its measured value.
  for (int p = record.startfitpix; p <= record.stopfitpix; ++p) {
    const double zero = record.zero_refl[size_t(p)];
    if (relative[size_t(p)]) record.meas_refl[size_t(p)] = zero * record.meas_refl[size_t(p)] / 100;
    if (ok) record.model_refl[size_t(p)] = record.model_refl[size_t(p)] * zero / 100;
  }
  // Replaces the quality set by FftThickness, so both models report the same measure. It needs
  // measured and model values back on the absolute scale.
  if (ok) record.fitquality = float(FitQuality(record).value_or(0));
  return ok;
}

// Over 1/wavelength the fringes of a film have the frequency 2 * n * thickness: index 1.5 and 1000
// nm give 3000, and 3000 / (2 * 1.5) leads back to 1000. Wavelengths must ascend, because the loop
// ends at the first one that reaches lambdaStop.
bool TThinFit::FftThickness(thinvaluestype& record, const std::vector<double>& data, float lambdaStart,
                            float lambdaStop, int dmin, int dmax, float meanN) {
  TFftDetails& f = m_Fft;
  f = TFftDetails{};
  for (size_t p = 1; p < kMaxPixels; ++p) {
    const double lambda = record.wavelength[p];
    if (lambda >= double(lambdaStop)) break;
    if (!(lambda > double(lambdaStart))) continue;
    // The pixel just before the first one inside the range goes into slot 0. The periodogram
    // starts at index 1 and leaves it out, while the sine fit uses it. As p starts at 1,
    // firstPixel 0 can mean "not set" and p - 1 is a valid index.
    if (f.firstPixel == 0) {
      f.firstPixel = p;
      f.x.push_back(1.0 / record.wavelength[p - 1]);
      f.y.push_back(data[p - 1]);
    }
    f.x.push_back(1.0 / lambda);
    f.y.push_back(data[p]);
  }
  const size_t N = f.x.empty() ? 0 : f.x.size() - 1;
  f.N = N;
  if (N < 5) {
    Say(kFewPointsMessage);
    return false;
  }
  double ave = 0, var = 0;
  AveVar(f.y, 1, N, ave, var);
  // A flat spectrum (the bare reference, or nothing but zeros) has no period: the periodogram would
  // still name its last frequency and Powell's method run away from it.
  if (!(var > kFlatVariance)) {
    Say(kFlatMessage);
    return false;
  }
  const double nbar = meanN;
  const double fmin = 2 * nbar * dmin;
  const double fmax = 2 * nbar * dmax;
  const double df = (fmax - fmin) / kFftSteps;
  const double xdif = std::fabs(f.x[N] - f.x[1]);
  // Chosen so that the periodogram's frequency spacing comes out as df.
  const double ofac = 1.0 / (df * xdif);
  // The tests are written so that NaN fails them too. Limiting fmax / df here also bounds the
  // counting loop below.
  if (!(df > 0) || !std::isfinite(ofac) || !(ofac > 0) || fmax / df > kMaxFrequencies) {
    Say(kBadLimitsMessage);
    return false;
  }
  int M = 1;
  for (double s = df; s < fmax; s += df) ++M;
  if (M > kMaxFrequencies) {
    Say(kBadLimitsMessage);
    return false;
  }
  // Makes the periodogram compute M frequencies, since half of ofac * hifac * N is then M.
  const double hifac = 2.0 * M / (double(N) * ofac);
  f.ofac = ofac;
  f.hifac = hifac;
  f.fmin = fmin;
  f.frequencies = M;
  if (Stopped()) return false;
  f.periodogram = Periodogram(f.x, f.y, N, ofac, hifac, fmin);
  if (f.periodogram.px.empty()) return false;
  // Noise has a strongest frequency too: a bare reference with a few counts of noise would otherwise
  // read as a film of some nanometres with a good fit quality.
  if (!(f.periodogram.falseAlarm <= kFalseAlarmLimit)) {
    Say(kNoiseOnlyMessage);
    return false;
  }
  const float thickness0 = float(f.periodogram.px[f.periodogram.jmax] / (2 * nbar));
  const double omega0 = double(kFourPi) * nbar * thickness0;
  const double amp0 = kAmplitudeFactor * std::sqrt(var);
  // Tries 63 phases, 0 to 6.2, with the other parameters fixed, so that Powell's method starts
  // near the right fringe position.
  double bestS = kPhaseStart, bestPhi = 0;
  for (double phi = 0; phi < kTwoPi; phi += kPhaseStep) {
    double s = 0;
    for (size_t i = 0; i <= N; ++i) {
      double sine = 0, cosine = 0;
      ::sincos(omega0 * f.x[i] + phi, &sine, &cosine);
      const double r = f.y[i] - amp0 * (sine + cosine) - ave;
      s += r * r;
    }
    ++f.phases;
    if (s < bestS) {
      bestS = s;
      bestPhi = phi;
    }
  }
  // The parameters count from 1: phase, amplitude, offset and angular frequency. SineResidual and
  // the model curve below rely on this order.
  TVec p{0, bestPhi, amp0, ave, omega0};
  for (int i = 1; i <= 4; ++i) f.start[size_t(i)] = double(p[size_t(i)]);
  long double fret = 0;
  PowellMinimize(p, kPowellTolerance, fret);
  for (int i = 1; i <= 4; ++i) f.fitted[size_t(i)] = double(p[size_t(i)]);
  const float thickness = float(p[4] / (kFourPi * nbar));
  if (!Finite(thickness) || !Finite(fret)) throw TFailed{};
  record.model_refl.fill(0);
  for (size_t i = 0; i <= N; ++i) {
    const long double arg = p[4] * f.x[i] + p[1];
    // Point 0 belongs to the pixel before firstPixel, hence the - 1. Pixels outside the fitted
    // points stay 0.
    record.model_refl[f.firstPixel - 1 + i] = double(p[2] * (std::sin(arg) + std::cos(arg)) + p[3]);
  }
  record.fitquality = float(100 * std::sqrt(bestS / double(N)));
  record.thickness = thickness;
  return true;
}

// Reads the points in m_Fft, which FftThickness must have filled. The factor 100 scales the result
// without moving the minimum.
long double TThinFit::SineResidual(const TVec& p) const {
  const TFftDetails& f = m_Fft;
  long double sum = 0;
  for (size_t i = 0; i <= f.N; ++i) {
    long double sine = 0, cosine = 0;
    ::sincosl(p[4] * f.x[i] + p[1], &sine, &cosine);
    const long double r = f.y[i] - p[2] * (sine + cosine) - p[3];
    sum += r * r;
  }
  return 100 * std::sqrt(sum / f.N);
}

// Each round minimises along four directions in turn, at first the parameter axes. p is the start
// and becomes the result, with its residual in fret. Returning means it converged; every other end
// throws TFailed.
void TThinFit::PowellMinimize(TVec& p, long double ftol, long double& fret) {
  std::array<TVec, 5> xi{};
  for (int i = 1; i <= 4; ++i) xi[size_t(i)][size_t(i)] = 1;
  fret = SineResidual(p);
  TVec pt = p;
  bool warned = false;
  for (int iter = 1;; ++iter) {
    if (Stopped()) throw TFailed{};
    const long double fp = fret;
    int ibig = 0;
    long double del = 0;
    for (int i = 1; i <= 4; ++i) {
      // Works on a copy because LineMinimize scales the direction by the distance moved; a move of
      // zero would otherwise wipe the direction out for all later rounds.
      TVec xit = xi[size_t(i)];
      const long double fptt = fret;
      LineMinimize(p, xit, fret);
      if (std::fabs(fptt - fret) > del) {
        del = std::fabs(fptt - fret);
        ibig = i;
      }
    }
    // NaN never passes the stop test: such a fit has failed rather than converged.
    if (!Finite(fret)) throw TFailed{};
    // The change is judged relative to the value: around 2, with ftol 1e-5, a round that gains
    // 2e-5 or less ends the fit. Two zeros pass as well.
    if (2 * std::fabs(fp - fret) <= ftol * (std::fabs(fp) + std::fabs(fret))) return;
    if (iter >= kPowellWarnAt && !warned) {
      warned = true;
      Say(kPowellMessage);
    }
    if (iter >= kPowellGiveUpAt) {
      Say(kPowellFailedMessage);
      throw TFailed{};
    }
    TVec ptt{}, xit{};
    // ptt lies as far beyond the new point as the round has moved, and xit is that overall move.
    // pt must be updated last, since both are computed from the old one.
    for (int j = 1; j <= 4; ++j) {
      ptt[size_t(j)] = 2 * p[size_t(j)] - pt[size_t(j)];
      xit[size_t(j)] = p[size_t(j)] - pt[size_t(j)];
      pt[size_t(j)] = p[size_t(j)];
    }
    const long double fptt = SineResidual(ptt);
    if (fptt < fp) {
      const long double a = fp - fret - del, b = fp - fptt;
      // The overall move replaces the direction with the largest drop only when this test finds it
      // worthwhile, which helps to keep the four directions from becoming dependent.
      const long double t = 2 * (fp - 2 * fret + fptt) * a * a - del * b * b;
      if (t < 0 && ibig > 0) {
        LineMinimize(p, xit, fret);
        xi[size_t(ibig)] = xit;
      }
    }
  }
}

long double TThinFit::LineValue(long double x) const {
  TVec p{};
  for (int j = 1; j <= 4; ++j) p[size_t(j)] = m_LinePoint[size_t(j)] + x * m_LineDirection[size_t(j)];
  return SineResidual(p);
}

// The point and direction go into members first because LineValue reads them. On return p has
// moved to the minimum, and xi holds the move actually made.
void TThinFit::LineMinimize(TVec& p, TVec& xi, long double& fret) {
  m_LinePoint = p;
  m_LineDirection = xi;
  long double ax = 0, xx = 1, bx = 2;
  BracketMinimum(ax, xx, bx);
  long double xmin = 0;
  fret = BrentLine(ax, xx, bx, kLineTolerance, xmin);
  for (int j = 1; j <= 4; ++j) {
    xi[size_t(j)] *= xmin;
    p[size_t(j)] += xi[size_t(j)];
  }
}

// Looks for three points in order with the middle one no higher than the outer two. Only a and b
// are read; c is overwritten, so 0 and 1 running downhill give 2.618. After the iteration limit
// the points are returned as they stand.
void TThinFit::BracketMinimum(long double& a, long double& b, long double& c) {
  const auto f = [this](long double x) {
    const long double v = LineValue(x);
    if (!Finite(v)) throw TFailed{};
    return v;
  };
  long double fa = f(a), fb = f(b);
  if (fb > fa) {
    std::swap(a, b);
    std::swap(fa, fb);
  }
  c = b + kGrowth * (b - a);
  long double fc = f(c);
  for (int iter = 0; fb >= fc && iter < kBracketIterations; ++iter) {
    if (Stopped()) throw TFailed{};
    const long double r = (b - a) * (fb - fc);
    const long double q = (b - c) * (fb - fa);
    // Keeps the parabola's denominator away from zero without losing its sign.
    long double s = std::max(std::fabs(q - r), kTiny);
    if (q - r < 0) s = -s;
    long double u = b - ((b - c) * q - (b - a) * r) / (2 * s);
    const long double ulim = b + kGrowthLimit * (c - b);
    long double fu = 0;
    // The parabola's minimum lies between b and c. If it is lower than c, then b, u and c are the
    // bracket; if it is higher than b, then a, b and u are. Otherwise the search steps on beyond
    // c.
    if ((b - u) * (u - c) > 0) {
      fu = f(u);
      if (fu < fc) {
        a = b, b = u;
        fa = fb, fb = fu;
        return;
      }
      if (fu > fb) {
        c = u;
        fc = fu;
        return;
      }
      u = c + kGrowth * (c - b);
      fu = f(u);
    } else if ((c - u) * (u - ulim) > 0) {
      fu = f(u);
      if (fu < fc) {
        // The assignments run from left to right: u is stepped on from the new b and c, and the
        // function values follow in the same order.
        b = c, c = u, u = c + kGrowth * (c - b);
        fb = fc, fc = fu, fu = f(u);
      }
    } else if ((u - ulim) * (ulim - c) >= 0) {
      u = ulim;
      fu = f(u);
    } else {
      u = c + kGrowth * (c - b);
      fu = f(u);
    }
    // Drops the oldest point and moves on downhill.
    a = b, b = c, c = u;
    fa = fb, fb = fc, fc = fu;
  }
}

long double TThinFit::BrentLine(long double ax, long double bx, long double cx, long double tol, long double& xmin) {
  long double fmin = 0;
  xmin = Brent([this](long double x) { return LineValue(x); }, ax, bx, cx, tol, fmin,
               [this] {
                 // Powell's method comes here many times in one fit, so the message is added only
                 // once per run.
                 if (std::find(m_Messages.begin(), m_Messages.end(), kBrentLineMessage) == m_Messages.end())
                   Say(kBrentLineMessage);
               },
               [this] {
                 if (Stopped()) throw TFailed{};
               });
  return fmin;
}

}  // namespace lumetra8::thinfilm
