/*
 * Computes the percent reflectance of one absorbing film on an absorbing substrate, pixel by
 * pixel, for trial thicknesses. PrepareFilm first turns the record's tables and wavelengths into
 * terms free of thickness; EvaluateFilm then works them out for one thickness, while TFilmScan
 * steps through an even run of them. Both end in the same Reflectance ratio and leave pixels
 * marked Skip untouched in the output. The remaining functions fill the record's mean index and
 * bare reference reflectance.
 */
#include "apps/thinfilm/ThinValues.h"

#include <algorithm>

namespace lumetra8::thinfilm {

namespace {

// 4 pi to the digits the model has always used.
constexpr long double kFourPi = 12.566370614359172954L;
constexpr int kMeanIndexFallbackNm = 600;

TFilmTerms TermsAt(const thinvaluestype& r, double lambdaNm, const TMaterialTable& substN,
                   const TMaterialTable& substK) {
  TFilmTerms t;
  int nm = 0;
  // A wavelength outside the table returns the default terms, whose Skip is true; past this test
  // lambda is at least 149.5, so the divisions below never meet zero.
  if (!ModelIndex(lambdaNm, nm)) return t;
  t.Skip = false;
  // The tables are read at the rounded nanometre, but phase and damping use the exact wavelength:
  // 550.4 reads entry 550 and divides by 550.4.
  const long double lambda = lambdaNm;
  const long double nf = At(r.coat_n, nm), kf = At(r.coat_k, nm);
  const long double ns = At(substN, nm), ks = At(substK, nm);
  t.Alpha = kFourPi * kf / lambda;
  // With nf 1.5 at 600 nm this is 0.0314 radians per nm, so the fringes repeat every 200 nm of
  // thickness.
  t.Phase = kFourPi * nf / lambda;
  // A / B is the reflectance of the air-film surface alone, I / G that of the film-substrate
  // surface.
  t.A = (1 - nf) * (1 - nf) + kf * kf;
  t.B = (1 + nf) * (1 + nf) + kf * kf;
  t.G = (nf + ns) * (nf + ns) + (kf + ks) * (kf + ks);
  t.I = (nf - ns) * (nf - ns) + (kf - ks) * (kf - ks);
  const long double outer = 1 - nf * nf - kf * kf;
  const long double inner = nf * nf - ns * ns + kf * kf - ks * ks;
  const long double cross = nf * ks - ns * kf;
  const long double t1 = outer * inner;
  const long double t2 = 4 * kf * cross;
  const long double t3 = 2 * outer * cross;
  const long double t4 = 2 * kf * inner;
  t.PlusCos = t1 + t2;
  t.PlusSin = t3 - t4;
  t.MinusCos = t1 - t2;
  t.MinusSin = t3 + t4;
  return t;
}

}  // namespace

bool ModelIndex(double lambda, int& nm) {
  if (!std::isfinite(lambda)) return false;
  // Halves go to the even neighbour: 149.5 becomes 150 and is accepted, 1099.5 becomes 1100 and is
  // refused.
  const double rounded = std::nearbyint(lambda);
  if (rounded < kFirstTableNm || rounded >= kLastTableNm) return false;
  nm = static_cast<int>(rounded);
  return true;
}

TFilmModel PrepareFilm(const thinvaluestype& record, int first, int last, const TMaterialTable& substN,
                       const TMaterialTable& substK) {
  TFilmModel model;
  first = std::max(first, 0);
  last = std::min(last, kMaxPixels - 1);
  model.First = first;
  // Also catches a first pixel beyond the arrays, since last is already cut to the final pixel.
  if (last < first) return model;
  model.Terms.reserve(size_t(last - first + 1));
  for (int p = first; p <= last; ++p)
    model.Terms.push_back(TermsAt(record, record.wavelength[size_t(p)], substN, substK));
  return model;
}

namespace {

double Reflectance(const TFilmTerms& t, long double c, long double s, long double e) {
  const long double P = 2 * (c * t.PlusCos + s * t.PlusSin);
  const long double Q = 2 * (c * t.MinusCos + s * t.MinusSin);
  // As e falls towards 0 the ratio tends to A / B: a thick absorbing film shows only its front
  // surface.
  return static_cast<double>(100 * (t.A * t.G + P * e + t.B * t.I * e * e) / (t.B * t.G + Q * e + t.A * t.I * e * e));
}

// cos and sin of the phase and the damping at thickness d.
void PhaseAndDamping(const TFilmTerms& t, long double d, long double& c, long double& s, long double& e) {
  // A clear film does not damp: exp(0) is 1 exactly, and it is the common case.
  e = t.Alpha == 0 ? 1.0L : std::exp(-t.Alpha * d);
  ::sincosl(t.Phase * d, &s, &c);
}

}  // namespace

void EvaluateFilm(const TFilmModel& model, long double d, TPixelArray& output) {
  for (size_t i = 0; i < model.Terms.size(); ++i) {
    const TFilmTerms& t = model.Terms[i];
    if (t.Skip) continue;
    long double c = 1, s = 0, e = 1;
    PhaseAndDamping(t, d, c, s, e);
    output[size_t(model.First) + i] = Reflectance(t, c, s, e);
  }
}

// The model is kept by reference, so it must outlive the scan; a temporary will not do.
TFilmScan::TFilmScan(const TFilmModel& model, long double start, long double step)
    : m_Model(model), m_Start(start), m_Step(step), m_State(model.Terms.size()), m_Turn(model.Terms.size()) {
  for (size_t i = 0; i < model.Terms.size(); ++i)
    if (!model.Terms[i].Skip) PhaseAndDamping(model.Terms[i], step, m_Turn[i].c, m_Turn[i].s, m_Turn[i].e);
  Seed();
}

void TFilmScan::Seed() {
  const long double d = Thickness();
  for (size_t i = 0; i < m_Model.Terms.size(); ++i)
    if (!m_Model.Terms[i].Skip) PhaseAndDamping(m_Model.Terms[i], d, m_State[i].c, m_State[i].s, m_State[i].e);
}

void TFilmScan::Next(TPixelArray& output) {
  for (size_t i = 0; i < m_Model.Terms.size(); ++i) {
    const TFilmTerms& t = m_Model.Terms[i];
    if (t.Skip) continue;
    TPixel& p = m_State[i];
    output[size_t(m_Model.First) + i] = Reflectance(t, p.c, p.s, p.e);
    const TTurn& turn = m_Turn[i];
    // Angle addition turns the phase by one step. The new cosine waits in a local because the sine
    // below still needs the old one.
    const long double c = p.c * turn.c - p.s * turn.s;
    p.s = p.s * turn.c + p.c * turn.s;
    p.c = c;
    p.e *= turn.e;
  }
  ++m_Index;
  // The index has already moved on, so Seed works out the thickness of the coming call, start + 16
  // steps the first time, and replaces the rotated values.
  if (m_Index % kReseedSteps == 0) Seed();
}

void FilmReflectance(const thinvaluestype& record, int first, int last, long double d, const TMaterialTable& substN,
                     const TMaterialTable& substK, TPixelArray& output) {
  EvaluateFilm(PrepareFilm(record, first, last, substN, substK), d, output);
}

void MeanCoatingIndex(thinvaluestype& record) {
  if (record.startfitpix == record.stopfitpix) {
    record.mean_n = At(record.coat_n, kMeanIndexFallbackNm);
    return;
  }
  const auto clamped = [&](uint16_t pixel) {
    const double lambda = pixel < kMaxPixels ? record.wavelength[pixel] : 0;
    const double rounded = std::isfinite(lambda) ? std::nearbyint(lambda) : 0;
    // A pixel beyond the arrays or a wavelength that is not finite arrives as 0 and so counts as
    // 150. Unlike ModelIndex, this admits 1100.
    return static_cast<int>(std::clamp<double>(rounded, kFirstTableNm, kLastTableNm));
  };
  const int a = clamped(record.startfitpix);
  const int b = clamped(record.stopfitpix);
  float sum = 0;
  // The mean runs over whole nanometres, not pixels: ends at 400.4 and 402.6 give the four entries
  // 400 to 403.
  for (int nm = a; nm <= b; ++nm) sum += At(record.coat_n, nm);
  // A reversed range has no entries: the mean stays that of a one-pixel range.
  record.mean_n = b >= a ? sum / float(b - a + 1) : At(record.coat_n, kMeanIndexFallbackNm);
}

void ReferenceReflectance(thinvaluestype& record) {
  const int first = record.startfitpix;
  const int last = std::min<int>(record.stopfitpix, kMaxPixels - 1);
  // Cleared first because the model skips pixels without a table entry, which would otherwise keep
  // values from an earlier reference.
  for (int p = first; p <= last; ++p) record.zero_refl[size_t(p)] = 0;
  // At thickness 0 the coating drops out: nf 2 on ns 1.5 without absorption gives 100 * 4 / 100,
  // the 4 percent of the bare material.
  FilmReflectance(record, first, last, 0, record.ref_n, record.ref_k, record.zero_refl);
}

}  // namespace lumetra8::thinfilm
