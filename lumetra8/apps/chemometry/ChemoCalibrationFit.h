#pragma once
// Fitting a calibration line through the calibrator table: the rows' texts become points, the points
// a linear or quadratic least-squares fit, the fit a calibration record and the question that offers
// it to the user; and the curve the settings dialog draws through a calibration. No Qt.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "apps/chemometry/ChemoTestDefine.h"

namespace lumetra8::chemometry {

// One row of the calibrator table as typed.
struct TCalibratorTexts {
  std::string Abs;
  std::string Conc;
};

enum class TFitOutcome {
  Fitted,
  IncorrectInput,    // a cell that is not a number: "Incorrect Input!"
  TooFewPoints,      // fewer points than coefficients: nothing happens
  RegressionFailed,  // the regression refused the points (all absorbances equal, for example)
};

struct TCalibrationFit {
  TFitOutcome Outcome = TFitOutcome::TooFewPoints;
  bool Quadratic = false;
  std::vector<double> X;                 // absorbances of the points used
  std::vector<double> Y;                 // their concentrations
  std::array<double, 5> Coefficients{};  // intercept, slope, quadratic term (0 for a line)
  std::vector<double> Fitted;            // the fit at each point
  double StDev = 0;                      // sqrt(SSR / (n - k)), 0 when n = k
};

// Reads the table's rows (at most kMaxCalibrators) and fits. A row is used when both its cells hold
// text; the first "," in a cell stands for ".".
TCalibrationFit FitCalibration(std::span<const TCalibratorTexts> rows, bool quadratic);

// The calibration the fit stands for, under the test name and the date given.
TCalibration CalibrationFromFit(const TCalibrationFit& fit, const std::string& testName, TDateTime date);

// The question that offers a fit for saving; numbers in the user's decimal sign.
std::string CalibrationQuestion(const TCalibrationFit& fit, char decimalSeparator);

struct TCurvePoint {
  float Absorbance;
  float Concentration;
};
inline constexpr int kCurvePoints = 11;

// The calibration line drawn from the first calibrator's absorbance to the last one's, in single
// precision as the chart takes it. Empty without calibrators.
std::vector<TCurvePoint> CalibrationCurve(const TCalibration& calibration);

}  // namespace lumetra8::chemometry
