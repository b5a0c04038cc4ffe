// Colour of light, colour rendering index and colour quality scale.

#include <algorithm>
#include <array>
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

// The test light and its reference illuminant, as both rating methods compare them.
struct TComparison {
  double test[3];       // tristimulus values (2 deg) of the test light's projection
  double reference[3];  // the same of the reference
  double uk, vk;        // CIE 1960 uv of the test light
  double ur, vr;        // and of the reference
  TGrid referenceGrid;  // the reference's projection
};

// False without light, or when the colour temperature lies outside 1,000..25,000 K, where there is no
// reference to rate a light against.
bool CompareWithReference(const detail::TTables& t, const TGrid& g, TComparison& c) {
  Tristimulus(t, 0, g, c.test);
  if (!(c.test[1] > 0) || !std::isfinite(c.test[0] + c.test[1] + c.test[2])) return false;
  detail::Uv1960(c.test[0], c.test[1], c.test[2], c.uk, c.vk);
  const double cct = detail::CorrelatedColourTemperature(t, c.uk, c.vk);
  if (!(cct >= 1000 && cct <= 25000)) return false;
  TGrid referenceValues;
  detail::ReferenceIlluminant(t, cct, referenceValues);
  detail::ProjectNodes(referenceValues, c.referenceGrid);
  Tristimulus(t, 0, c.referenceGrid, c.reference);
  detail::Uv1960(c.reference[0], c.reference[1], c.reference[2], c.ur, c.vr);
  return c.reference[1] > 0;
}

// The special indices R1..R14 of a spectrum's projection; false when it has no reference.
bool RenderingIndices(const detail::TTables& t, const TGrid& g, double special[14]) {
  TComparison c;
  if (!CompareWithReference(t, g, c)) return false;
  const TGrid& gr = c.referenceGrid;
  const double uk = c.uk, vk = c.vk, ur = c.ur, vr = c.vr;
  double ck, dk, cr, dr;
  CieCd(uk, vk, ck, dk);
  CieCd(ur, vr, cr, dr);
  const double kTest = 100 / c.test[1], kRef = 100 / c.reference[1];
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

namespace {

// CMCCAT2000's sharpened cone responses of XYZ (Li, Luo, Rigg and Hunt, Color Res. Appl. 27(1), 2002).
constexpr double kCmccat2000[3][3] = {
    {0.7982, 0.3389, -0.1371},
    {-0.5918, 1.5512, 0.0406},
    {0.0008, 0.0239, 0.9753},
};

struct TMatrix {
  double m[3][3];
};

TMatrix Inverse(const double (&a)[3][3]) {
  TMatrix inverse{};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The cofactor of a[c][r], from the rows and columns the other two indices name.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse.m[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
  return inverse;
}

void Apply(const double (&m)[3][3], const double in[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
}

// XYZ seen under the white `from`, fully adapted to the white `to` by CMCCAT2000: with complete adaptation
// (D = 1) and both whites at Y = 1 the transform is a von Kries scaling of its cone responses.
void AdaptCmccat2000(const double xyz[3], const double from[3], const double to[3], double out[3]) {
  static const TMatrix inverse = Inverse(kCmccat2000);
  double rgb[3], rgbFrom[3], rgbTo[3];
  Apply(kCmccat2000, xyz, rgb);
  Apply(kCmccat2000, from, rgbFrom);
  Apply(kCmccat2000, to, rgbTo);
  for (int k = 0; k < 3; ++k) rgb[k] *= rgbTo[k] / rgbFrom[k];
  Apply(inverse.m, rgb, out);
}

struct TLab {
  double L, a, b;
  double Chroma() const { return std::hypot(a, b); }
};

double LabF(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

TLab Lab(const double xyz[3], const double white[3]) {
  const double fx = LabF(xyz[0] / white[0]), fy = LabF(xyz[1] / white[1]), fz = LabF(xyz[2] / white[2]);
  return TLab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// The scale's factor from colour differences to points.
constexpr double kPointsPerDifference = 3.104;
// D65: CIE daylight at 6,504 K.
constexpr double kD65Kelvin = 6504;

// 0..100 from a colour difference, rounded off smoothly near 100 so that no value goes below 0.
double ScaleOf(double difference) { return 10 * std::log1p(std::exp((100 - kPointsPerDifference * difference) / 10)); }

// XYZ of each sample under a light's projection, the light's white at Y = 1.
using TSampleColours = std::array<std::array<double, 3>, kRenderingSamples>;

void SampleColours(const detail::TTables& t, const TGrid& g, double whiteY, TSampleColours& out) {
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t k = 0; k < 3; ++k) out[i][k] = detail::Dot(g, t.vs[i][k]) / whiteY;
}

// The area of the polygon of the samples' (a*, b*), seen under a light of the given white and adapted to
// D65's white.
double GamutArea(const TSampleColours& samples, const double white[3], const double d65White[3]) {
  double twice = 0;
  TLab previous{};
  for (size_t i = 0; i <= samples.size(); ++i) {
    double atD65[3];
    AdaptCmccat2000(samples[i % samples.size()].data(), white, d65White, atD65);
    const TLab lab = Lab(atD65, d65White);
    if (i > 0) twice += previous.a * lab.b - lab.a * previous.b;
    previous = lab;
  }
  return std::fabs(twice) / 2;
}

// D65's white and the gamut area of the samples under it, which the scale takes as full colour. Taken by
// this library's integration rather than as the 8,210 of the scale's 5-nm sums: the two rules differ by
// about 0.2 % in that area, which would rate D65 itself below full colour.
struct TD65Gamut {
  double White[3];
  double Area;
};

const TD65Gamut& D65Gamut(const detail::TTables& t) {
  static const TD65Gamut gamut = [&t] {
    TGrid values, g;
    detail::ReferenceIlluminant(t, kD65Kelvin, values);
    detail::ProjectNodes(values, g);
    double xyz[3];
    Tristimulus(t, 0, g, xyz);
    TD65Gamut d{{xyz[0] / xyz[1], 1, xyz[2] / xyz[1]}, 0};
    TSampleColours samples;
    SampleColours(t, g, xyz[1], samples);
    d.Area = GamutArea(samples, d.White, d.White);
    return d;
  }();
  return gamut;
}

// Q1..Q15 and Qa of a spectrum's projection; false when it has no reference.
bool QualityScale(const detail::TTables& t, const TGrid& g, double special[kRenderingSamples], double& general) {
  TComparison c;
  if (!CompareWithReference(t, g, c)) return false;
  const double testWhite[3] = {c.test[0] / c.test[1], 1, c.test[2] / c.test[1]};
  const double referenceWhite[3] = {c.reference[0] / c.reference[1], 1, c.reference[2] / c.reference[1]};
  TSampleColours underTest, underReference;
  SampleColours(t, g, c.test[1], underTest);
  SampleColours(t, c.referenceGrid, c.reference[1], underReference);
  double differences[kRenderingSamples];
  double sumSquares = 0;
  for (size_t i = 0; i < size_t(kRenderingSamples); ++i) {
    double adapted[3];
    AdaptCmccat2000(underTest[i].data(), testWhite, referenceWhite, adapted);
    const TLab test = Lab(adapted, referenceWhite), reference = Lab(underReference[i].data(), referenceWhite);
    const double dE = std::sqrt(std::pow(test.L - reference.L, 2) + std::pow(test.a - reference.a, 2) +
                                std::pow(test.b - reference.b, 2));
    const double dC = test.Chroma() - reference.Chroma();
    // A gain in chroma is not held against the light: only the rest of the difference counts then.
    differences[i] = dC > 0 ? std::sqrt(std::max(0.0, dE * dE - dC * dC)) : dE;
    sumSquares += differences[i] * differences[i];
  }
  // Low colour temperatures show colours in a smaller gamut even by their own reference: the scale then
  // rates them lower.
  const TD65Gamut& d65 = D65Gamut(t);
  const double cctFactor = std::min(1.0, GamutArea(underReference, referenceWhite, d65.White) / d65.Area);
  for (int i = 0; i < kRenderingSamples; ++i) special[i] = ScaleOf(differences[i]) * cctFactor;
  general = ScaleOf(std::sqrt(sumSquares / kRenderingSamples)) * cctFactor;
  return std::isfinite(general);
}

}  // namespace

int16_t Color_GetColorQualityScale(const IrradSpectrumRecord& block, int32_t, uint8_t observer, double* special,
                                   double* general) {
  if (!ClearIndices(special, general) || observer > 1) return -1;
  detail::TRun run;
  const detail::TTables* t = detail::Tables();
  if (!t || !detail::FindRun(block, run)) return -1;
  TGrid g;
  detail::ProjectPixels(block, run, g);
  double q[kRenderingSamples], qa = 0;
  if (!QualityScale(*t, g, q, qa)) return -1;
  for (int i = 0; i < kRenderingSamples; ++i) special[i] = q[i];
  *general = qa;
  return 0;
}

}  // namespace ospirrad
