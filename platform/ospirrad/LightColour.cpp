// Colour of light, colour rendering index and colour quality scale.

#include <cmath>

#include "ospirrad/Ospirrad.h"
#include "ospirrad/SpectrumGrid.h"

namespace ospirrad {

using detail::TGrid;

namespace {

constexpr double kKm = 683;  // lm/W, for both observers

void Clear(std::initializer_list<double*> outputs) {
  for (double* o : outputs)
    if (o) *o = 0;
}

bool AllGiven(std::initializer_list<double*> outputs) {
  for (double* o : outputs)
    if (!o) return false;
  return true;
}

// XYZ of the spectrum's projection for an observer.
void Tristimulus(const detail::TTables& t, int observer, const TGrid& g, double xyz[3]) {
  for (int k = 0; k < 3; ++k) xyz[k] = detail::Dot(g, t.cmf[observer][k]);
}

}  // namespace

int16_t Color_GetColorOfLightParam(const IrradSpectrumRecord& block, int32_t, uint8_t observer, double* x, double* y,
                                   double* z, double* X, double* Y, double* Z, double* u, double* v, double* cct) {
  Clear({x, y, z, X, Y, Z, u, v, cct});
  if (!AllGiven({x, y, z, X, Y, Z, u, v, cct}) || observer > 1) return 1;
  detail::TRun run;
  const detail::TTables* t = detail::Tables();
  if (!t || !detail::FindRun(block, run)) return 1;
  TGrid g;
  detail::ProjectPixels(block, run, g);
  double xyz[3];
  Tristimulus(*t, observer, g, xyz);
  for (double& c : xyz) c *= kKm * 1e-2;
  const double sum = xyz[0] + xyz[1] + xyz[2];
  if (!std::isfinite(sum) || !(sum > 0)) return 1;
  double xyz2[3];
  Tristimulus(*t, 0, g, xyz2);
  double u2 = 0, v2 = 0;
  detail::Uv1960(xyz2[0], xyz2[1], xyz2[2], u2, v2);
  const double temperature = detail::CorrelatedColourTemperature(*t, u2, v2);
  const double d = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
  *X = xyz[0];
  *Y = xyz[1];
  *Z = xyz[2];
  *x = xyz[0] / sum;
  *y = xyz[1] / sum;
  *z = xyz[2] / sum;
  *u = 4 * xyz[0] / d;
  *v = 9 * xyz[1] / d;
  *cct = temperature;
  return 0;
}

namespace {

// CIE 1964 U*V*W* of a sample under a light, after the von Kries shift of CIE 13.3 (c, d ratios).
struct TUvw {
  double W, U, V;
};

void CieCd(double u, double v, double& c, double& d) {
  c = (4 - u - 10 * v) / v;
  d = (1.708 * v + 0.404 - 1.481 * u) / v;
}

// The special indices R1..R14 of a spectrum's projection; false when its colour temperature is not usable.
bool RenderingIndices(const detail::TTables& t, const TGrid& g, double special[14]) {
  double test[3];
  Tristimulus(t, 0, g, test);
  if (!(test[1] > 0) || !std::isfinite(test[0] + test[1] + test[2])) return false;
  double uk = 0, vk = 0;
  detail::Uv1960(test[0], test[1], test[2], uk, vk);
  const double cct = detail::CorrelatedColourTemperature(t, uk, vk);
  if (!(cct >= 1000 && cct <= 25000)) return false;
  TGrid referenceValues, gr;
  detail::ReferenceIlluminant(t, cct, referenceValues);
  detail::ProjectNodes(referenceValues, gr);
  double ref[3];
  Tristimulus(t, 0, gr, ref);
  double ur = 0, vr = 0;
  detail::Uv1960(ref[0], ref[1], ref[2], ur, vr);
  double ck, dk, cr, dr;
  CieCd(uk, vk, ck, dk);
  CieCd(ur, vr, cr, dr);
  const double kTest = 100 / test[1], kRef = 100 / ref[1];
  for (int i = 0; i < 14; ++i) {
    const auto& w = t.tcs[size_t(i)];
    const double ti[3] = {detail::Dot(g, w[0]) * kTest, detail::Dot(g, w[1]) * kTest, detail::Dot(g, w[2]) * kTest};
    const double ri[3] = {detail::Dot(gr, w[0]) * kRef, detail::Dot(gr, w[1]) * kRef, detail::Dot(gr, w[2]) * kRef};
    double uti, vti, uri, vri, cti, dti;
    detail::Uv1960(ti[0], ti[1], ti[2], uti, vti);
    detail::Uv1960(ri[0], ri[1], ri[2], uri, vri);
    CieCd(uti, vti, cti, dti);
    const double denominator = 16.518 + 1.481 * (cr / ck) * cti - (dr / dk) * dti;
    const double uAdapted = (10.872 + 0.404 * (cr / ck) * cti - 4 * (dr / dk) * dti) / denominator;
    const double vAdapted = 5.520 / denominator;
    const double wr = 25 * std::cbrt(ri[1]) - 17, wt = 25 * std::cbrt(ti[1]) - 17;
    const TUvw reference{wr, 13 * wr * (uri - ur), 13 * wr * (vri - vr)};
    // The adapted test light sits on the reference's white.
    const TUvw adapted{wt, 13 * wt * (uAdapted - ur), 13 * wt * (vAdapted - vr)};
    const double dE = std::sqrt(std::pow(reference.U - adapted.U, 2) + std::pow(reference.V - adapted.V, 2) +
                                std::pow(reference.W - adapted.W, 2));
    special[i] = 100 - 4.6 * dE;
  }
  return true;
}

}  // namespace

namespace {

// Clears an index routine's outputs; false when they cannot be written.
bool ClearIndices(double* special, double* general) {
  if (special)
    for (int i = 0; i < kRenderingSamples; ++i) special[i] = 0;
  if (general) *general = 0;
  return special && general;
}

}  // namespace

int16_t Color_GetColorRenderingIndex(const IrradSpectrumRecord& block, int32_t, uint8_t observer, double* special,
                                     double* general) {
  if (!ClearIndices(special, general) || observer > 1) return -1;
  detail::TRun run;
  const detail::TTables* t = detail::Tables();
  if (!t || !detail::FindRun(block, run)) return -1;
  TGrid g;
  detail::ProjectPixels(block, run, g);
  double r[14];
  if (!RenderingIndices(*t, g, r)) return -1;
  double sum = 0;
  for (int i = 0; i < 14; ++i) {
    special[i] = r[i];
    if (i < 8) sum += r[i];
  }
  *general = sum / 8;
  return 0;
}

int16_t Color_GetColorQualityScale(const IrradSpectrumRecord&, int32_t, uint8_t, double* special, double* general) {
  ClearIndices(special, general);
  // The scale rates a light by the reflectances of its fifteen samples, which this build does not hold
  // (cie/VsSamples.h): it is never reported as computed.
  return -1;
}

}  // namespace ospirrad
