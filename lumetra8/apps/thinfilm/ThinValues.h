#pragma once
// The thin-film record: everything one thickness fit needs (the settings, the optical constants of the
// coating, substrate and reference materials at every whole nanometre 150..1100, the spectrometer's
// wavelengths and the reflectances per pixel) and its results; and the reflectance model every fit
// evaluates: one absorbing film on an absorbing substrate in air, at normal incidence.
//
// The window holds one record and its calculation thread another; they are copied whole. No Qt.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumetra8::thinfilm {

inline constexpr int kFirstTableNm = 150;
inline constexpr int kLastTableNm = 1100;
inline constexpr int kTableSize = kLastTableNm - kFirstTableNm + 1;
inline constexpr int kMaxPixels = 4096;
inline constexpr int kHistorySize = 10;

using TMaterialTable = std::array<float, kTableSize>;
using TPixelArray = std::array<double, kMaxPixels>;

// Whole numbers everywhere in the application round halves to the even neighbour.
inline long RoundHalfEven(double v) { return std::lrint(std::nearbyint(v)); }

// One value of a table by its wavelength in whole nanometres (150..1100).
inline float& At(TMaterialTable& table, int nm) { return table[size_t(nm - kFirstTableNm)]; }
inline float At(const TMaterialTable& table, int nm) { return table[size_t(nm - kFirstTableNm)]; }

struct thinvaluestype {
  uint8_t model = 0;  // 0 Match Spectrum, 1 FFT Model
  TMaterialTable coat_n{}, coat_k{};
  TMaterialTable subst_n{}, subst_k{};
  TMaterialTable ref_n{}, ref_k{};
  float mean_n = 0;
  TPixelArray wavelength{};
  TPixelArray zero_refl{};  // reflectance of the bare reference, percent
  TPixelArray meas_refl{};  // measured reflectance made absolute, percent
  uint16_t startfitpix = 0;
  uint16_t stopfitpix = 0;
  int32_t starttickness = 5;
  int32_t stoptickness = 500;
  int32_t search_start = 5;
  int32_t search_stop = 500;
  std::string coatfile, substfile, reffile;
  uint16_t thickness_step = 1;
  float fitwarning = 0.25f;
  uint16_t narrowseach_width = 20;
  float narrowsearch_bound = 0.05f;
  // Results.
  float thickness = 0;
  float fitquality = 0;
  TPixelArray model_refl{};
  std::array<double, kHistorySize + 1> fit_history{};  // index 1..10, oldest first
  double spread = 0;
  double prev_spread = 0;
};

// The terms of the model at one pixel that do not depend on the thickness, computed once for each spectrum
// so that a fit's many thicknesses only pay for the phase and the damping.
struct TFilmTerms {
  bool Skip = true;  // no table entry for this wavelength: the output keeps its value
  long double A = 0, B = 0, G = 0, I = 0;
  long double PlusCos = 0, PlusSin = 0, MinusCos = 0, MinusSin = 0;  // t1 + t2, t3 - t4, t1 - t2, t3 + t4
  long double Alpha = 0;                                             // 4 pi kf / lambda
  long double Phase = 0;                                             // 4 pi nf / lambda
};

struct TFilmModel {
  int First = 0;
  std::vector<TFilmTerms> Terms;  // pixel First + i
};

// The terms of the record's coating on the given substrate tables over the pixels first..last.
TFilmModel PrepareFilm(const thinvaluestype& record, int first, int last, const TMaterialTable& substN,
                       const TMaterialTable& substK);
// Writes the model reflectance in percent at thickness d (nm) into output[p] for the prepared pixels;
// pixels without a table entry keep their value.
void EvaluateFilm(const TFilmModel& model, long double d, TPixelArray& output);

// The model over an evenly spaced run of thicknesses start, start + step, ...: the phase and damping
// of each pixel are carried from one thickness to the next by a rotation and a factor (a few
// multiplications instead of a sine, a cosine and an exponential), and worked out afresh every
// kReseedSteps thicknesses so that rounding cannot build up.
class TFilmScan {
 public:
  static constexpr int kReseedSteps = 16;
  TFilmScan(const TFilmModel& model, long double start, long double step);
  // The reflectance at the current thickness into output; then on to the next.
  void Next(TPixelArray& output);
  long double Thickness() const { return m_Start + m_Step * m_Index; }

 private:
  struct TPixel {
    long double c = 1, s = 0, e = 1;
  };
  struct TTurn {
    long double c = 1, s = 0, e = 1;
  };
  void Seed();

  const TFilmModel& m_Model;
  long double m_Start, m_Step;
  int m_Index = 0;
  std::vector<TPixel> m_State;
  std::vector<TTurn> m_Turn;
};

// Both steps in one, for a single thickness.
void FilmReflectance(const thinvaluestype& record, int first, int last, long double d, const TMaterialTable& substN,
                     const TMaterialTable& substK, TPixelArray& output);
void MeanCoatingIndex(thinvaluestype& record);
// zero_refl over the fit range: the bare reference material. Pixels without a table entry are 0,
// so the fit quality leaves them out.
void ReferenceReflectance(thinvaluestype& record);

// The table index of a wavelength: its rounded whole nanometre, or nothing outside 150..1099 (1100
// itself has an entry but the model has always left it out).
bool ModelIndex(double lambda, int& nm);

}  // namespace lumetra8::thinfilm
