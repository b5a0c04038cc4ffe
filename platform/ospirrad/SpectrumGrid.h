#pragma once
// What every routine of the library shares: the run of valid pixels of a block, exact integrals of the
// irradiance (linear between pixels), and the projection of a spectrum onto the whole nanometres of the
// CIE tables, so that a weighted integral is one dot product per table.

#include <array>
#include <string>
#include <vector>

#include "ospirrad/Ospirrad.h"

namespace ospirrad::detail {

struct TRun {
  int first = 0;
  int last = -1;
};

// The pixels with X != 0 when they are one run of neighbours, finite, strictly ascending, with finite Y.
bool FindRun(const IrradSpectrumRecord& block, TRun& run);

// Integrals of E and of E * lambda over [low, high] within the run; false when t <= f or nothing is in range.
bool IntegrateRange(const IrradSpectrumRecord& block, const TRun& run, double low, double high, double& e,
                    double& eLambda);

inline constexpr int kGridFirst = 360;
inline constexpr int kGridLast = 830;
inline constexpr size_t kGridPoints = size_t(kGridLast - kGridFirst + 1);
using TGrid = std::array<double, kGridPoints>;

// g with integral(E w) = sum g[n] w[n] for every w linear between whole nanometres (0 outside the grid).
void ProjectPixels(const IrradSpectrumRecord& block, const TRun& run, TGrid& g);
// The same for a spectrum that is itself linear between whole nanometres, given by its values there.
void ProjectNodes(const TGrid& values, TGrid& g);
double Dot(const TGrid& a, const TGrid& b);

// The tables on the grid, built once from the CIE tables.
struct TTables {
  TGrid cmf[2][3];  // [observer][x, y, z]
  // The test colour samples of CIE 13.3 times the 2 deg functions: [sample][x, y, z].
  std::vector<std::array<TGrid, 3>> tcs;
  // The samples VS1..VS15 of the colour quality scale the same way (0 where they are not published).
  std::vector<std::array<TGrid, 3>> vs;
  // Daylight components for the reference illuminant.
  std::vector<double> s0, s1, s2;
  double daylightFirst = 0, daylightStep = 0;
  // For the Planckian locus: the 2 deg functions seen from the node values of a spectrum.
  TGrid locus[3];
};
// nullptr when the tables cannot be read; *error says why.
const TTables* Tables(std::string* error = nullptr);

// CIE 1960 uv and 1976 u'v' of tristimulus values.
void Uv1960(double X, double Y, double Z, double& u, double& v);

// The temperature nearest to the Planckian locus in CIE 1960 uv (1,000..100,000 K, to 0.01 K); 0 when
// the nearest lies outside that range.
double CorrelatedColourTemperature(const TTables& tables, double u, double v);
// Tristimulus values (2 deg) of a Planckian radiator, relative.
void PlanckianXyz(const TTables& tables, double kelvin, double xyz[3]);

// The reference illuminant of the rendering indices at a colour temperature, on the grid's nodes.
void ReferenceIlluminant(const TTables& tables, double cct, TGrid& values);

}  // namespace ospirrad::detail
