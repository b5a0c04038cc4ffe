#pragma once
// The two thickness fits on a thin-film record:
// - Match Spectrum: the model over a grid of thicknesses, the best grid point refined by Brent's
//   method, and a history of fit qualities that narrows or widens the next grid;
// - FFT Model: the relative reflectance as a function of 1/lambda oscillates with a frequency
//   proportional to the optical thickness; the Lomb periodogram finds it, a phase scan and Powell's
//   method fit a sinusoid, and its frequency gives the thickness.
// The minimisers and the periodogram follow the classic published routines (brent, mnbrak, linmin,
// powell, period, avevar) with the constants the application has always used.
//
// Everything runs on the calling thread, on the record it is given; messages for the user are
// collected, never shown. A stop flag is looked at between grid thicknesses and minimiser
// iterations. No Qt.

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "apps/thinfilm/ThinValues.h"

namespace lumetra8::thinfilm {

inline constexpr int kMatchLimitNm = 20000;
// The frequency arrays of the FFT Model are sized by the limits; beyond this many they are refused.
inline constexpr int kMaxFrequencies = 65536;
inline constexpr int kFftSteps = 200;
inline constexpr int kPhaseCount = 63;

inline constexpr const char* kMatchLimitMessage =
    "The upper Thickness limit in the match spectrum algorithm is 20000 nm. "
    "Use the FFT algorithm to measure layers thicker than 20000 nm.";
inline constexpr const char* kBadLimitsMessage =
    "The thickness limits cannot be used: the lower limit must be at least 0 nm and below the upper limit.";
inline constexpr const char* kShortRangeMessage = "The fit wavelength range must hold at least two pixels.";
inline constexpr const char* kBrentMessage = "Pause in routine BRENT - too many iterations";
inline constexpr const char* kBrentLineMessage = "Pause in routine brentpw\rtoo many iterations";
inline constexpr const char* kPowellMessage = "pause in routine POWELL\rtoo many iterations";
inline constexpr const char* kPowellFailedMessage = "The FFT model could not be fitted to this spectrum: no thickness.";
inline constexpr const char* kNoMaterialMessage =
    "No pixel of the fit wavelength range lies where the material files give values (150 to 1100 nm): "
    "no thickness.";
inline constexpr const char* kNotANumberMessage =
    "The measured spectrum holds values that are not numbers in the fit wavelength range: no thickness.";
inline constexpr const char* kFlatMessage =
    "The measured spectrum shows no interference fringes in the fit wavelength range: the FFT model finds no "
    "thickness.";
inline constexpr const char* kNoiseOnlyMessage =
    "The measured spectrum shows no interference fringes that stand clearly above its noise in the fit "
    "wavelength range: the FFT model finds no thickness.";
// The periodogram's peak is a film's fringes only when noise alone would make one that high this
// rarely.
inline constexpr double kFalseAlarmLimit = 1e-3;
inline constexpr const char* kFewPointsMessage =
    "The FFT model needs at least five pixels inside the fit wavelength range: no thickness.";
inline constexpr const char* kNoFitMessage = "No thickness could be fitted to this spectrum.";

// What the search range does with the next spectrum.
enum class TSearchChange { None, Narrow, Wide };

// The root-mean-square deviation of the model from the measurement, relative to the reference
// reflectance, over the fit range: sqrt(sum / (stop - start)). Pixels whose reference reflectance is
// (nearly) 0 are left out of the sum but not out of the divisor. Nothing for a range under two pixels.
std::optional<double> FitQuality(const thinvaluestype& record);
double FitSpread(const thinvaluestype& record);
// Sign of b given to |a|; 0 counts as negative.
long double SignOf(long double a, long double b);

// The two changes of the search range, on the window's record.
void NarrowSearch(thinvaluestype& window, float thickness);
void WideSearch(thinvaluestype& window);

// Mean and variance (n - 1 in the divisor) of y[first..first+n-1].
void AveVar(const std::vector<double>& y, size_t first, size_t n, double& ave, double& var);

struct TPeriodogram {
  std::vector<double> px, py;  // index 0 = the first frequency
  size_t jmax = 0;             // index of the peak among frequencies above fmin
  // The chance that noise alone makes a peak that high: 1 - (1 - e^-py)^m over the m independent
  // frequencies 2 nout / ofac (the classic estimate).
  double falseAlarm = 1;
};
// The Lomb normalised periodogram of (x[i], y[i]), i = 1..n (index 0 is not used).
TPeriodogram Periodogram(const std::vector<double>& x, const std::vector<double>& y, size_t n, double ofac,
                         double hifac, double fmin);

// How one FFT fit went, for tests and the benchmark.
struct TFftDetails {
  std::vector<double> x, y;  // points 0..N
  size_t N = 0;
  size_t firstPixel = 0;  // pixel of point 1
  double ofac = 0, hifac = 0, fmin = 0;
  int frequencies = 0;  // M
  TPeriodogram periodogram;
  std::array<double, 5> start{};  // p1..p4 at the start of Powell's method (index 0 unused)
  std::array<double, 5> fitted{};
  int phases = 0;
};

// The fitting state of one calculation thread.
class TThinFit {
 public:
  TThinFit();

  // Runs the record's model; true when a new result was written. `change` says what the search
  // range does next (Match Spectrum only). Every false, apart from a stop, leaves a message that says
  // why: a spectrum that gives no thickness is never given one.
  bool Run(thinvaluestype& record, TSearchChange& change);
  bool MatchSpectrum(thinvaluestype& record, TSearchChange& change);
  bool FitFftModel(thinvaluestype& record);
  // The FFT fit on given points; writes thickness, fitquality and model_refl, or nothing on failure.
  bool FftThickness(thinvaluestype& record, const std::vector<double>& data, float lambdaStart, float lambdaStop,
                    int dmin, int dmax, float meanN);

  void SetStopFlag(const std::atomic<bool>* stop) { m_Stop = stop; }
  bool MatchDone() const { return m_MatchDone; }
  int BestThickness() const { return m_Best; }
  // The fit quality of every scanned grid thickness; 0 elsewhere.
  const std::vector<double>& FitqAt() const { return m_FitqAt; }
  // The grid thicknesses the last Match Spectrum run scanned, in order.
  const std::vector<int>& Scanned() const { return m_Scanned; }
  const TFftDetails& Fft() const { return m_Fft; }
  // User messages of the last run, in order.
  const std::vector<std::string>& Messages() const { return m_Messages; }

 private:
  struct TFailed {};
  using TVec = std::array<long double, 5>;  // index 1..4

  bool Stopped() const { return m_Stop != nullptr && m_Stop->load(std::memory_order_relaxed); }
  void Say(const std::string& message) { m_Messages.push_back(message); }
  bool CheckRange(const thinvaluestype& record);
  // The spectrum can give a thickness at all: material values and a reference reflectance at two pixels
  // of the fit range at least, and a number at every measured pixel of it.
  bool CheckSpectrum(const thinvaluestype& record);
  long double MatchObjective(thinvaluestype& record, long double d);
  long double BrentThickness(thinvaluestype& record, long double lo, long double best, long double hi, long double tol,
                             long double& fmin);
  long double SineResidual(const TVec& p) const;
  void PowellMinimize(TVec& p, long double ftol, long double& fret);
  void LineMinimize(TVec& p, TVec& xi, long double& fret);
  long double LineValue(long double x) const;
  void BracketMinimum(long double& a, long double& b, long double& c);
  long double BrentLine(long double ax, long double bx, long double cx, long double tol, long double& xmin);

  const std::atomic<bool>* m_Stop = nullptr;
  bool m_MatchDone = false;
  int m_Best = 0;
  std::vector<double> m_FitqAt;
  std::vector<int> m_Scanned;
  std::vector<std::string> m_Messages;
  TFilmModel m_Film;
  TFftDetails m_Fft;
  // Line-minimisation state shared by the Powell steps.
  TVec m_LinePoint{}, m_LineDirection{};
};

}  // namespace lumetra8::thinfilm
