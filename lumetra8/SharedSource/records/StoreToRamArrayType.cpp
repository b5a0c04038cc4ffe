/*
 * Converts the 343 bytes that open a store-to-RAM file to and from the record, with one field list
 * for both directions. Per-pixel blocks, time stamps and scans are not in it.
 */
#include "SharedSource/records/StoreToRamArrayType.h"

#include "SharedSource/records/ByteImage.h"

namespace lumetra8 {

namespace {

template <class Io, class Rec>
void VisitFixedPart(Io& io, Rec& r) {
  // Order sets the offsets: 4 + 1 + 4 + 1 bytes put Reserved10 at byte 10.
  io(r.Magic);
  io(r.Version);
  io(r.ScanCount);
  io(r.MeasType);
  io(r.Reserved10);
  io(r.Reserved11);
  io(r.Identity);
  io(r.MeasConfig);
  io(r.StrayLight);
  io(r.SaveDate);
  io(r.DetectorTemp);
  io(r.BoardTemp);
  io(r.ExtraReading);
  io(r.ColorTemperature);
  io(r.IrradCalIntTime);
  io(r.Diameter);
  io(r.CustomReflectance);
  io(r.Saturated);
  io(r.Reserved165);
  io(r.WavelengthCoefficients);
  io(r.Comment);
  io(r.PixelCount);
  // Comes last here but after StrayLight in the spectrum set, so the two lists are not
  // interchangeable.
  io(r.NonLinearity);
}

}  // namespace

void WriteStoreToRamFixedPart(const StoreToRamArrayType& src, uint8_t (&image)[kStoreToRamFixedSize]) {
  WriteRecordImage(src, image, [](auto& io, auto& r) { VisitFixedPart(io, r); });
}

void ReadStoreToRamFixedPart(const uint8_t (&image)[kStoreToRamFixedSize], StoreToRamArrayType& dst) {
  ReadRecordImage(image, dst, [](auto& io, auto& r) { VisitFixedPart(io, r); });
}

}  // namespace lumetra8
