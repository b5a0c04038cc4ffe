#pragma once
// Conversions between the three spectrum records: the spectrum set of a device, one spectrum of a
// native file and a store-to-RAM burst.

#include <cstdint>

#include "SharedSource/records/SpectrumRecords.h"

namespace lumetra8 {

// Copies Src's header and per-pixel arrays into Dst and puts Src's scans at rows Offset.. of Dst;
// ScanCount becomes Offset + Src.ScanCount. Arrays grow, never shrink; every row below ScanCount holds
// at least PixelCount values and has a time stamp, also when PixelCount is 0.
void AppendSpectrumScans(const PlugSpectrumType& Src, uint32_t Offset, PlugSpectrumType& Dst);

// False (Dst untouched) when the set has more pixels than the burst's blocks hold.
bool SpectrumToStoreToRam(const PlugSpectrumType& Src, StoreToRamArrayType& Dst);
// Dst keeps its own measurement type. False (Dst untouched) when the burst claims more pixels than
// its blocks hold.
bool StoreToRamToSpectrum(const StoreToRamArrayType& Src, PlugSpectrumType& Dst);

// One file spectrum into a one-scan spectrum set; an empty pixel range converts only the header.
void Osp8ToSpectrum(const osp8spectrum& FileRec, PlugSpectrumType& Dst);
// Scan Row of a set into a file spectrum; nothing for Row < 0, the header and zero arrays for a row
// the set does not hold.
void SpectrumToOsp8(int Row, const PlugSpectrumType& Src, osp8spectrum& FileRec);

}  // namespace lumetra8
