/*
 * Turns the fixed part of a spectrum set and its store-to-RAM status into byte images and back.
 * Each write and read pair hands one shared field list to the record helpers, so both directions
 * visit the same fields in the same order. The per-pixel vectors, time stamps and scans are in
 * neither list and have to be moved by the caller.
 */
#include "SharedSource/records/PlugSpectrumType.h"

#include "SharedSource/records/ByteImage.h"

namespace lumetra8 {

namespace {

// One field list for both directions keeps the two images in step.
template <class Io, class Rec>
void VisitFixedPart(Io& io, Rec& r) {
  io(r.ScanCount);
  io(r.MeasType);
  io(r.Reserved5);
  io(r.Identity);
  io(r.MeasConfig);
  io(r.StrayLight);
  io(r.NonLinearity);
  io(r.SaveDate);
  io(r.DetectorTemp);
  io(r.BoardTemp);
  io(r.ExtraReading);
  io(r.ColorTemperature);
  io(r.IrradCalIntTime);
  io(r.Diameter);
  io(r.CustomReflectance);
  io(r.Saturated);
  io(r.WavelengthCoefficients);
  io(r.Comment);
  io(r.PixelCount);
  io(r.MergeGroupName);
  io(r.Spare1);
  io(r.WavenumberAxis);
  io(r.Raman);
  io(r.LaserWavelength);
  io(r.WhiteReflectance);
  io(r.DarkReflectance);
}

// The status needs a list of its own: its 16 bytes start at 4149, 24 bytes after the fixed part
// ends.
template <class Io, class Rec>
void VisitDstrStatus(Io& io, Rec& s) {
  io(s.m_TotalScans);
  io(s.m_UsedScans);
  io(s.m_Flags);
  io(s.m_FlagBit0);
  io(s.m_Overflow);
  io(s.m_FlagBit2);
  io(s.m_Spare);
}

}  // namespace

void WritePlugSpectrumFixedPart(const PlugSpectrumType& src, uint8_t (&image)[kPlugSpectrumFixedSize]) {
  WriteRecordImage(src, image, [](auto& io, auto& r) { VisitFixedPart(io, r); });
}

void ReadPlugSpectrumFixedPart(const uint8_t (&image)[kPlugSpectrumFixedSize], PlugSpectrumType& dst) {
  ReadRecordImage(image, dst, [](auto& io, auto& r) { VisitFixedPart(io, r); });
}

void WriteDstrStatus(const DstrStatusType& src, uint8_t (&image)[kDstrStatusSize]) {
  WriteRecordImage(src, image, [](auto& io, auto& r) { VisitDstrStatus(io, r); });
}

void ReadDstrStatus(const uint8_t (&image)[kDstrStatusSize], DstrStatusType& dst) {
  ReadRecordImage(image, dst, [](auto& io, auto& r) { VisitDstrStatus(io, r); });
}

// The size test comes first, so a field filled to its end needs no zero. The bytes A, B, 0, C give
// "AB".
std::string FixedText(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(field, n);
}

}  // namespace lumetra8
