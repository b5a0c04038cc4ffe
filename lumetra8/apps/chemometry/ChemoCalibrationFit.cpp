/*
 * Turns typed calibrator rows into a least-squares calibration and offers it to the user.
 * FitCalibration parses the rows, hands the points to the calculation library and reports the
 * result in Outcome; CalibrationQuestion words the fit for confirmation and CalibrationFromFit
 * makes the record. Neither of these two checks Outcome, so callers do that first.
 * CalibrationCurve works from a finished record alone.
 */
#include "apps/chemometry/ChemoCalibrationFit.h"

#include <algorithm>
#include <cstdint>

#include "SharedSource/NumberText.h"
#include "SharedSource/TextHelpers.h"
#include "evalcore/Evalcore.h"

namespace lumetra8::chemometry {

namespace {

// A cell as the fit reads it: its first "," taken for the decimal point, blanks around removed.
std::string CellText(std::string text) {
  // "0,25" reads as 0.25 whatever the user's decimal sign, which is why the parser is then given
  // '.' as its separator.
  if (const auto comma = text.find(','); comma != std::string::npos) text[comma] = '.';
  return std::string(TrimBlanks(text));
}

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

TCalibrationFit FitCalibration(std::span<const TCalibratorTexts> rows, bool quadratic) {
  TCalibrationFit fit;
  fit.Quadratic = quadratic;
  // The number of coefficients, which is also the least number of points: 2 for a line, 3 for a
  // parabola.
  const int order = quadratic ? 3 : 2;
  bool incorrect = false;
  for (const TCalibratorTexts& row : rows.first(std::min(rows.size(), size_t(kMaxCalibrators)))) {
    const std::string abs = CellText(row.Abs);
    const std::string conc = CellText(row.Conc);
    if (abs.empty() || conc.empty()) continue;
    const auto x = TryParseFloat(abs, '.');
    const auto y = TryParseFloat(conc, '.');
    if (!x || !y) incorrect = true;
    // One unreadable cell spoils the whole table. The flag stays set, so later rows add no points,
    // and the dereferences below are reached only when both numbers parsed.
    if (incorrect) continue;
    fit.X.push_back(*x);
    fit.Y.push_back(*y);
  }
  if (incorrect) {
    fit.Outcome = TFitOutcome::IncorrectInput;
    return fit;
  }
  const int n = static_cast<int>(fit.X.size());
  if (n < order) {
    fit.Outcome = TFitOutcome::TooFewPoints;
    return fit;
  }
  // The arrays have a fixed size, so kMaxCalibrators must not exceed kRegressionMaxPoints or the
  // copies would run past their ends.
  std::array<double, evalcore::kRegressionMaxPoints> x{}, y{}, fitted{}, residual{};
  std::copy(fit.X.begin(), fit.X.end(), x.begin());
  std::copy(fit.Y.begin(), fit.Y.end(), y.begin());
  double standardDeviation = 0, maxResidual = 0;
  uint8_t error = 0;
  evalcore::calculateregression(n, order, x.data(), y.data(), fit.Coefficients.data(), fitted.data(), residual.data(),
                                standardDeviation, maxResidual, error);
  if (error != 0) {
    // Drops whatever the failed regression may have written; X and Y keep the points that were
    // tried.
    fit.Coefficients = {};
    fit.Outcome = TFitOutcome::RegressionFailed;
    return fit;
  }
  fit.Fitted.assign(fitted.begin(), fitted.begin() + n);
  fit.StDev = standardDeviation;
  fit.Outcome = TFitOutcome::Fitted;
  return fit;
}

TCalibration CalibrationFromFit(const TCalibrationFit& fit, const std::string& testName, TDateTime date) {
  TCalibration c;
  c.TestName = testName;
  c.CalibDate = date;
  for (size_t i = 0; i < fit.X.size(); ++i)
    c.Calibrators.push_back({fit.X[i], fit.Y[i], i < fit.Fitted.size() ? fit.Fitted[i] : 0.0});
  c.Intercept = fit.Coefficients[0];
  c.Slope = fit.Coefficients[1];
  c.Slope2 = fit.Coefficients[2];
  c.StDev = fit.StDev;
  c.QuadFit = fit.Quadratic;
  return c;
}

std::string CalibrationQuestion(const TCalibrationFit& fit, char decimalSeparator) {
  // Five significant digits and a three-digit exponent, as the coefficients have always been shown.
  const auto exponent = [&](double v) { return FormatExponent(v, 5, decimalSeparator, 3); };
  return std::to_string(fit.X.size()) + " Points Used" + "\n\n" +
         "Calculated New Calibration Line Coefficients are:" + "\n\n" +
         "Intercept     : " + exponent(fit.Coefficients[0]) + "\n" +
         "Coefficient 1 : " + exponent(fit.Coefficients[1]) + "\n" +
         "Coefficient 2 : " + exponent(fit.Coefficients[2]) + "\n\n" +
         "St. Deviation : " + PadLeft(FormatFixed(fit.StDev, 5, decimalSeparator), 8) + "\n\n" +
         "Do you want to save the new calibration line? ";
}

std::vector<TCurvePoint> CalibrationCurve(const TCalibration& calibration) {
  std::vector<TCurvePoint> curve;
  if (calibration.Calibrators.empty()) return curve;
  const float a = static_cast<float>(calibration.Calibrators.front().Absorbance);
  const float b = static_cast<float>(calibration.Calibrators.back().Absorbance);
  for (int k = 0; k < kCurvePoints; ++k) {
    // Eleven points make ten equal steps, so the divisor must stay kCurvePoints - 1. From 0.2 to
    // 1.2, k = 5 gives 0.7. The ends are the first and last calibrators in table order, not the
    // smallest and largest; a single calibrator gives eleven equal points.
    const float h = static_cast<float>(double(a) + (double(b) - double(a)) / 10 * k);
    const double hd = h;
    const float c = static_cast<float>(calibration.Intercept + calibration.Slope2 * hd * hd + calibration.Slope * hd);
    curve.push_back({h, c});
  }
  return curve;
}

}  // namespace lumetra8::chemometry
