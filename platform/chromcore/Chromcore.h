#pragma once
// Object colour from 81 reflectance samples: the two functions the object-colour window and the colour
// history channels call, for the 2° (Chromcore_GetAllParam) and the 10° (Chromcore_GetAll_10) observer.
//
// Decided here (the callers rely on these):
// - samples81 holds the reflectance in percent at 380, 385 ... 780 nm. Sums run by 1 nm over 380-780 nm
//   (CIE 15), the reflectance and the illuminant linear between their published steps, the colour-matching
//   functions at 1 nm by Sprague interpolation. k = 100 / sum(S ybar), X = k sum(S R/100 xbar), and so on,
//   so that a perfect white gives Y = 100.
// - L*a*b* against the white of the same illuminant and observer (CIE 15, with the linear part below
//   (6/29)^3); H = h_ab in degrees in [0, 360); C = C*_ab.
// - illuminant 0..6 = A, B, C, D50, D55, D65, D75. A, B, C, D50, D55 and D65 are the published tables;
//   D75 is CIE daylight at 7,504 K, which no table holds: the recipe gives it at the components' 5-nm
//   steps, and its 1-nm values come by Sprague interpolation like every other 1-nm value computed from
//   5-nm data (its white then lies within 4e-5 of CIE 15's (0.29902, 0.31485); linear between the steps
//   it lay 5.6e-5 off). B is published up to 770 nm and counts as 0 above.
// - Result 0, or -1 with every output 0: an illuminant outside 0..6, a null pointer, a sample that is not
//   a finite number, or tables that cannot be read (TablesError says why).

#include <cstdint>
#include <string>

namespace chromcore {

inline constexpr int32_t kChromcoreSamples = 81;
inline constexpr int32_t kChromcoreIlluminants = 7;

int32_t Chromcore_GetAllParam(const float* samples81, int32_t illuminant, float* L, float* a, float* b, float* H,
                              float* C, float* X, float* Y, float* Z);
int32_t Chromcore_GetAll_10(const float* samples81, int32_t illuminant, float* L, float* a, float* b, float* H,
                            float* C, float* X, float* Y, float* Z);

// Why the tables of an observer and illuminant cannot be used; empty when they can.
std::string TablesError(int32_t observer, int32_t illuminant);

}  // namespace chromcore
