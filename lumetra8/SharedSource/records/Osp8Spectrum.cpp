#include "Osp8Spectrum.h"

#include "ByteImage.h"

namespace lumetra8 {

int Osp8PixelCount(const MeasConfigType& config) {
  const int n = int(config.m_StopPixel) - int(config.m_StartPixel) + 1;
  return n > 0 ? n : 0;
}

uint32_t Osp8DataSize(int pixels) { return 4101u + 16u * uint32_t(pixels); }

void WriteOsp8Head(const osp8spectrum& s, uint8_t (&image)[kOsp8HeadSize]) {
  TByteWriter w(image, sizeof image);
  w.Put(s.DataSize);
  w.Put(s.FileIndex);
  w.Put(s.MeasType);
  w.Put(s.Reserved6);
  w.Put(s.Reserved7);
  w.Put(s.Identity);
  w.Put(s.MeasConfig);
  w.Put(s.ScanTimeStamp);
  w.Put(s.SaveDate);
  w.Put(s.DetectorTemp);
  w.Put(s.BoardTemp);
  w.Put(s.ExtraReading);
  w.Put(s.ColorTemperature);
  w.Put(s.IrradCalIntTime);
  w.Put(s.WavelengthCoefficients);
  w.Put(s.Comment);
}

void ReadOsp8Head(const uint8_t (&image)[kOsp8HeadSize], osp8spectrum& s) {
  TByteReader r(image, sizeof image);
  r.Get(s.DataSize);
  r.Get(s.FileIndex);
  r.Get(s.MeasType);
  r.Get(s.Reserved6);
  r.Get(s.Reserved7);
  r.Get(s.Identity);
  r.Get(s.MeasConfig);
  r.Get(s.ScanTimeStamp);
  r.Get(s.SaveDate);
  r.Get(s.DetectorTemp);
  r.Get(s.BoardTemp);
  r.Get(s.ExtraReading);
  r.Get(s.ColorTemperature);
  r.Get(s.IrradCalIntTime);
  r.Get(s.WavelengthCoefficients);
  r.Get(s.Comment);
}

void WriteOsp8Tail(const osp8spectrum& s, uint8_t (&image)[kOsp8TailSize]) {
  TByteWriter w(image, sizeof image);
  w.Put(s.StrayLight);
  w.Put(s.NonLinearity);
  w.Put(s.CustomReflectance);
  w.Put(s.WhiteReflectance);
  w.Put(s.DarkReflectance);
}

}  // namespace lumetra8
