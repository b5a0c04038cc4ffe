/*
 * Converts the fixed parts of a spectrum record to and from their file images; the pixel arrays
 * between head and tail are left to the caller.
 */
#include "SharedSource/records/Osp8Spectrum.h"

#include "SharedSource/records/ByteImage.h"

namespace lumetra8 {

int Osp8PixelCount(const MeasConfigType& config) {
  // Both ends count: pixels 10 to 19 give 10, while 5 to 3 gives -1 and so 0.
  const int n = int(config.m_StopPixel) - int(config.m_StartPixel) + 1;
  return n > 0 ? n : 0;
}

// 4101 is head plus tail, 322 + 3779; each pixel adds four floats.
uint32_t Osp8DataSize(int pixels) { return 4101u + 16u * uint32_t(pixels); }

namespace {

// The call order is the file layout. On writing, fields that do not add up to exactly
// kOsp8HeadSize raise a logic_error.
template <class Io, class Rec>
void VisitHead(Io& io, Rec& s) {
  io(s.DataSize);
  io(s.FileIndex);
  io(s.MeasType);
  io(s.Reserved6);
  io(s.Reserved7);
  io(s.Identity);
  io(s.MeasConfig);
  io(s.ScanTimeStamp);
  io(s.SaveDate);
  io(s.DetectorTemp);
  io(s.BoardTemp);
  io(s.ExtraReading);
  io(s.ColorTemperature);
  io(s.IrradCalIntTime);
  io(s.WavelengthCoefficients);
  io(s.Comment);
}

template <class Io, class Rec>
void VisitTail(Io& io, Rec& s) {
  io(s.StrayLight);
  io(s.NonLinearity);
  io(s.CustomReflectance);
  io(s.WhiteReflectance);
  io(s.DarkReflectance);
}

}  // namespace

void WriteOsp8Head(const osp8spectrum& src, uint8_t (&image)[kOsp8HeadSize]) {
  WriteRecordImage(src, image, [](auto& io, auto& r) { VisitHead(io, r); });
}

void ReadOsp8Head(const uint8_t (&image)[kOsp8HeadSize], osp8spectrum& dst) {
  ReadRecordImage(image, dst, [](auto& io, auto& r) { VisitHead(io, r); });
}

void WriteOsp8Tail(const osp8spectrum& src, uint8_t (&image)[kOsp8TailSize]) {
  WriteRecordImage(src, image, [](auto& io, auto& r) { VisitTail(io, r); });
}

}  // namespace lumetra8
