// User formulas bound to the channel: the five expression functions over simulated devices.
#include <gtest/gtest.h>

#include <cmath>

#include "HistoryTestSupport.h"
#include "SharedSource/NumberText.h"
#include "history/HistoryFormula.h"

namespace lumetra8::test {
namespace {

// Device k: wavelengths 300 + 0.37 p nm (no pixel lands on a whole nanometre), scan a_k + b_k λ over a
// dark of 10, so interpolation is exact and the dark must come off.
PlugSpectrumType LinearSpectrum(double a, double b) {
  PlugSpectrumType s = BuiltSpectrum([](double) { return 0.0; });
  for (int p = 0; p < kTestPixels; ++p) {
    const double l = 300 + 0.37 * p;
    s.Wavelength[size_t(p)] = l;
    s.Scans[0][size_t(p)] = a + b * l;
    s.Dark[size_t(p)] = 10;
  }
  return s;
}

TEST(HistoryFormula, TheHelpExampleOverThreeDevices) {
  TTestStore store(3);
  const double a[] = {0, 500, 80, 30}, b[] = {0, 2, 0.5, -0.01};
  for (int k = 1; k <= 3; ++k) store.Store(k, LinearSpectrum(a[k], b[k]));
  const auto f = [&](int k, double l) { return a[k] + b[k] * l - 10; };
  const double expected = std::log10(f(1, 456) + f(1, 765) / f(2, 321)) + 0.234 * f(3, 345);
  const THistoryExpressionContext context(&store.Devices, 1);  // scope minus dark
  auto formula = MakeHistoryFormula("log10(m(1,456)+m(1,765)/m(2,321))+0.234*m(3,345)");
  std::string error;
  EXPECT_NEAR(formula->Evaluate(context, error), expected, 1e-9 * std::fabs(expected));
  EXPECT_EQ(error, "");
  auto more = MakeHistoryFormula("wavval(2,500)+dettemp(1)+brdtemp(9)+log(exp(2))");
  // Wavelengths are kept in single precision: the interpolation is exact to their precision.
  EXPECT_NEAR(more->Evaluate(context, error), f(2, 500) + 2, 1e-4);
}

TEST(HistoryFormula, AssignmentsLastOnePassAndErrorsAreNaNWithTheMessage) {
  TTestStore store(1);
  auto formula = MakeHistoryFormula("x=5*m(1,500)");
  for (int pass = 0; pass < 3; ++pass) {
    const THistoryExpressionContext context(&store.Devices, 0);
    std::string error;
    EXPECT_DOUBLE_EQ(formula->Evaluate(context, error), 500) << pass;
    EXPECT_EQ(error, "");
  }
  const THistoryExpressionContext context(&store.Devices, 0);
  std::string error;
  EXPECT_TRUE(std::isnan(MakeHistoryFormula("2+")->Evaluate(context, error)));
  EXPECT_EQ(error, "Expected function, number, sign, or (");
}

TEST(HistoryFormula, ADecimalCommaTakesSemicolonsBetweenArguments) {
  const char saved = UserDecimalSeparator();
  SetUserDecimalSeparator(',');
  TTestStore store(2);
  const THistoryExpressionContext context(&store.Devices, 0);
  std::string error;
  EXPECT_DOUBLE_EQ(MakeHistoryFormula("m(2;500)*0,5")->Evaluate(context, error), 100);
  EXPECT_EQ(error, "");
  SetUserDecimalSeparator(saved);
  EXPECT_EQ(StExprListSeparator('.'), ',');
  EXPECT_EQ(StExprListSeparator(','), ';');
}

}  // namespace
}  // namespace lumetra8::test
