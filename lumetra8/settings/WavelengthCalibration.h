#pragma once
// The wavelength calibration of the settings dialog without its widgets: the table of reference
// emission lines (defaults or a line file, with higher orders), the peaks of the last scan matched to
// those lines as the grid's rows, the user's corrections, the fit of a new polynomial with its limits,
// and the calibration certificate.
//
// The grid has 60 rows of three texts: the wavelength of the peak with the present coefficients, the
// reference line it is matched to (the column the user edits), and their difference, all "%7.2f".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "evalcore/Evalcore.h"
#include "settings/Irrad.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

inline constexpr int kCalibrationRows = 60;
inline constexpr int kReferenceSlots = evalcore::kReferenceSlots;  // 110
inline constexpr int kDefaultLineCount = 52;
inline constexpr int kMaxLineFileLines = 109;
inline constexpr float kPeakMatchTolerance = 5.0f;  // nm
inline constexpr int kInterceptLimit = 10;          // nm
inline constexpr int kRangeLimit = 50;              // nm
// Spectrometers reaching beyond this (nm) are fitted with three coefficients and a wider range limit.
inline constexpr double kInfraredRangeStart = 1300.0;
inline constexpr int kInfraredExtraRange = 150;

// The mercury-argon lines offered by default (first order).
extern const std::array<float, kDefaultLineCount> kDefaultReferenceLines;

struct TCalibrationRow {
  std::string Present;
  std::string Standard;
  std::string Delta;
  float Pixel = 0;
};

// Colours of the standard column: the order of the reference line the text names.
enum class TCellColour { White, Lime, Yellow, Red, Blue };

struct TFindPeaksResult {
  std::string Error;        // no search was made
  std::string Information;  // the count was reduced
};

struct TCalculation {
  std::string Error;  // empty: the fit is acceptable
  int32_t Points = 0;
  int32_t Coefficients = 0;          // k
  std::array<double, 5> Returned{};  // all five the regression gave
  std::array<double, 5> New{};       // the first k of them, the rest 0
  double StandardDeviation = 0;
  double PresentEnd = 0;  // wavelength of the last pixel with the present coefficients
  double NewEnd = 0;      // ... and with the new ones
  int32_t RangeLimit = kRangeLimit;
  std::vector<double> X, Y;  // the points used
  std::string Report;        // the question put to the user
};

class TWavelengthCalibration {
 public:
  TWavelengthCalibration();

  // Slots 0..109 wavelengths (-1 free), 110..219 orders, 220..329 intensities.
  std::array<float, 3 * kReferenceSlots> ReferenceLines{};
  int32_t LineCount = 0;  // lines read from a line file; 0 with the default lines
  bool FromFile = false;
  uint16_t LastPixel = 0;
  std::array<evalcore::TPeakRecord, kCalibrationRows> PeakRecords{};
  std::array<TCalibrationRow, kCalibrationRows> Rows{};
  std::array<bool, kCalibrationRows> RowUsed{};
  std::array<double, 5> Present{};  // the device's coefficients at Find Peaks
  double Correlation = 0;

  // A new calibration: the default lines, no peaks, the last pixel of the measurement.
  void Start(uint16_t lastPixel);
  // The default lines again (orders are left as they are).
  void UseDefaultLines();
  // Reads up to 109 lines of "wavelength intensity order" into the table (an empty line leaves its
  // slot free but counts). The table is cleared first.
  TIrradResult ReadLineFile(const std::string& name);
  // Fills the slots after the first-order lines with their higher orders, or clears them.
  void SetHigherOrders(bool include);

  // Finds up to `countText` peaks in the record's last scan and fills the grid.
  TFindPeaksResult FindPeaks(const PlugSpectrumType& record, const std::string& countText, bool includeHigherOrders);
  // Rows 0..n-1 from the peak records, with the yellow doublet and the violet line put right; the
  // other rows empty.
  void FillRowsFromPeaks(int32_t n);
  void SortByWavelength();
  // The user left a cell of `row`: the standard is re-formatted and the difference recomputed.
  void CellChanged(int row);
  TCellColour StandardColour(int row) const;

  // The fit of the rows' points, its checks and the question for the user.
  TCalculation Calculate(int fitOrderIndex);
  // After the user accepted: the present column follows the new coefficients and the correlation is
  // computed.
  void Accept(const TCalculation& calculation);
  void RefreshPresentColumn(const std::array<double, 5>& coefficients);
  static double ComputeCorrelation(const std::vector<double>& y, const std::vector<double>& x,
                                   const std::array<double, 5>& coefficients);

  // The RTF certificate: model lines, the used rows by pixel, the coefficients, deviation,
  // correlation and the date.
  std::string CertificateText(const TCalculation& calculation, const std::string& serial, TDateTime date) const;
  TIrradResult WriteCertificate(const std::string& fileName, const TCalculation& calculation, const std::string& serial,
                                TDateTime date) const;

 private:
  void ClearSlots(int from);
  int FirstOrderCount() const { return FromFile ? LineCount : kDefaultLineCount; }
  void FillRow(int row, const evalcore::TPeakRecord& peak);
};

// The name a saved coefficient set gets when the user left it empty: its rounded intercept.
std::string CalibrationSetName(const std::string& typed, float intercept);

}  // namespace lumetra8
