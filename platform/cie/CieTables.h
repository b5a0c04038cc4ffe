#pragma once
// The published CIE tables that the calculation libraries share, read at run time from the files of
// the Debian package colord-data (never copied into the tree), each file once on first use.
//
// - Colour-matching functions of the CIE 1931 2° and CIE 1964 10° observers, 360-830 nm at 5 nm, and the
//   same at 1 nm by Sprague interpolation (CIE 167's recommendation for equally spaced data).
// - Illuminants A, B, C, D50, D55, D65, D93, E and F1-F12 as published, scaled to 1.0 at 560 nm; their
//   ranges and steps differ by file.
// - The daylight components S0, S1, S2 (300-830 nm at 5 nm) and the test colour samples of CIE 13.3.
//
// A file that is missing or malformed makes its accessor return nullptr with a message that names the
// file and the package; nothing is taken for data then. Every accessor is thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace cie {

inline constexpr const char* kDefaultDataFolder = "/usr/share/colord";
inline constexpr const char* kDataPackage = "colord-data";

// A table at equal steps from First.
struct TSampled {
  double First = 0;  // nm
  double Step = 0;   // nm
  std::vector<double> Values;

  std::span<const double> Span() const { return Values; }
  double Last() const { return Values.empty() ? First : First + Step * double(Values.size() - 1); }
};

// The table linear between its published steps; 0 outside it.
double SampleLinear(const TSampled& table, double wavelength);

// 1-nm values of a table at whole-nanometre steps, by Sprague interpolation (the fifth-degree
// polynomial through six neighbours, the ends extended by the CIE 167 extrapolation). A table whose
// step is not a whole number of nanometres is sampled linearly instead.
TSampled SpragueTo1nm(const TSampled& table);

enum class TObserver : uint8_t { Deg2 = 0, Deg10 = 1 };

enum class TIlluminant {
  A,
  B,
  C,
  D50,
  D55,
  D65,
  D93,
  E,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};
inline constexpr int kIlluminantCount = 20;
// "A", "D65", "F11": the name in the package's file names.
const char* IlluminantName(TIlluminant illuminant);

struct TColourMatching {
  TSampled X, Y, Z;
};

struct TDaylightComponents {
  TSampled S0, S1, S2;
};

inline constexpr int kTestColourSamples = 14;  // CIE 13.3 samples 1-14 (the file holds a 15th)

class TCieData {
 public:
  explicit TCieData(std::filesystem::path folder = kDefaultDataFolder);
  ~TCieData();
  TCieData(const TCieData&) = delete;
  TCieData& operator=(const TCieData&) = delete;

  const std::filesystem::path& Folder() const { return m_Folder; }

  // Each returns nullptr when its file cannot be used; *error (when given) then says why.
  const TColourMatching* ColourMatching(TObserver observer, std::string* error = nullptr) const;
  const TColourMatching* ColourMatching1nm(TObserver observer, std::string* error = nullptr) const;
  const TSampled* Illuminant(TIlluminant illuminant, std::string* error = nullptr) const;
  const TDaylightComponents* Daylight(std::string* error = nullptr) const;
  // Samples 1..14 in entries 0..13, reflectance as a fraction.
  const std::vector<TSampled>* TestColourSamples(std::string* error = nullptr) const;

 private:
  struct TState;
  std::filesystem::path m_Folder;
  std::unique_ptr<TState> m_State;
};

// The folder the process-wide tables come from: the environment variable LUMETRA_CIE_FOLDER when it is
// set and not empty (to try the program against other copies of the files, or none), else the package's.
inline constexpr const char* kDataFolderVariable = "LUMETRA_CIE_FOLDER";
std::filesystem::path DataFolder();

// The process-wide tables from DataFolder().
const TCieData& Data();

// CIE illuminant A by its formula, 100 at 560 nm.
double IlluminantAFormula(double wavelength);

// Relative spectral radiance of a Planckian radiator (c2 = 1.4388e-2 m K), up to a constant factor.
double Planck(double wavelength, double kelvin);

// CIE 15's daylight chromaticity for a correlated colour temperature (the 4,000-7,000 K formula up to
// 7,000 K, the 7,000-25,000 K one above it).
void DaylightChromaticity(double cct, double& x, double& y);
// CIE 15's daylight at a correlated colour temperature, S0 + M1 S1 + M2 S2 with M1 and M2 rounded to
// three decimals, on the components' grid (100 near 560 nm as S0 is).
TSampled DaylightSpectrum(const TDaylightComponents& components, double cct);

}  // namespace cie
