#pragma once
// The displayed values of one scan of a spectrum set, by its measurement type, and the filling of the
// calculation library's input block.

#include <cstdint>
#include <vector>

#include "evalcore/Evalcore.h"
#include "SharedSource/records/SpectrumRecords.h"

namespace lumetra8 {

using EvalInputRecord = evalcore::EvalcoreSpectrumType;

// First and last pixel of the set's configuration; then scan Row, Dark, Reference and Wavelength, as
// many values as each holds (at most the block's 4,100). A row the set does not hold fills only the
// two pixel numbers.
void FillEvalcoreInput(const PlugSpectrumType& Src, int Row, EvalInputRecord& Input);
// The same with PixelCount values of each array, and only for 0 <= Row < ScanCount. Block entries from
// the copied values up to the last pixel are zeroed, so a reused block never carries an earlier scan.
void FillEvalcoreInputChecked(const PlugSpectrumType& Src, int Row, EvalInputRecord& Input);

// Result is indexed by absolute pixel and grows (never shrinks) to hold every value written. False when
// nothing could be calculated: a row outside 0..ScanCount-1, an unknown measurement type, a pixel range
// the calculation cannot take, or an absolute irradiance without a usable integration time (its values
// are then 0).
bool CalculateProcessedSpectrum(const PlugSpectrumType& Src, int Row, std::vector<double>& Result);
// The same for any measurement type, whatever the set's own: with customStandards the custom dark and
// white standards correct a reflectance or relative irradiance. The one above passes the set's type and
// its standards flag.
bool CalculateProcessedSpectrum(const PlugSpectrumType& Src, int Row, uint8_t measType, bool customStandards,
                                std::vector<double>& Result);

}  // namespace lumetra8
