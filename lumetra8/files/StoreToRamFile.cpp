// Store-to-RAM (".STR8") files: the burst record's fixed part padded to 10,000 bytes, a sizes block,
// the per-pixel blocks, every scan with its time stamp, and (from version 3) the dark-standard block.

#include <algorithm>
#include <cstring>
#include <vector>

#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {

namespace {

constexpr uint64_t kSizesOffset = 10000;
constexpr uint16_t kStampSize = 4;
constexpr uint16_t kValueSize = 8;
constexpr char kStoreToRamVersion = '3';
// The laser wavelength inside the fixed part; files never carry it.
constexpr size_t kLaserWavelengthOffset = 87 + 35;
constexpr size_t kSaveDateOffset = 135;
// The older fixed part of version-1 files lacks the 7-byte stray-light group at offset 128.
constexpr size_t kStrayLightOffset = 128;
constexpr size_t kStrayLightSize = 7;

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

struct TSizes {
  uint16_t Pixels = 0;
  uint16_t StampSize = 0;
  uint16_t ValueSize = 0;
};

bool WriteBlock(TAtomicFileWriter& out, const double* values, size_t held, size_t n) {
  held = std::min(held, n);
  return out.Write(values, held * sizeof(double)) && out.WriteZeros((n - held) * sizeof(double));
}

// Reads n values of the file's value size into doubles.
bool ReadValues(TFileReader& in, uint16_t valueSize, double* dst, size_t n) {
  if (valueSize == 8) return in.Read(dst, n * sizeof(double));
  thread_local std::vector<float> singles;
  singles.resize(n);
  if (!in.Read(singles.data(), n * sizeof(float))) return false;
  std::copy_n(singles.begin(), n, dst);
  return true;
}

// A version-1 file written before the stray-light group existed is recognised by the stray-light
// factor of the current layout not being +1.0 or -1.0.
bool IsOlderLayout(const uint8_t (&image)[kStoreToRamFixedSize]) {
  return !(image[132] == 0x80 && (image[133] == 0x3F || image[133] == 0xBF));
}

void RebuildOlderLayout(uint8_t (&image)[kStoreToRamFixedSize]) {
  std::memmove(image + kStrayLightOffset + kStrayLightSize, image + kStrayLightOffset,
               kStoreToRamFixedSize - kStrayLightOffset - kStrayLightSize);
  std::memset(image + kStrayLightOffset, 0, kStrayLightSize);
}

}  // namespace

TFileResult TSpectrumFileIO::SaveStoreToRam(const std::string& fileName, const StoreToRamArrayType& burst) {
  if (burst.PixelCount > uint32_t(kMaxPixels))
    return TFileResult::Failure("A store-to-RAM file holds at most 4096 pixels");
  const size_t scans = burst.ScanCount;
  if (burst.Scans.size() < scans || burst.TimeStamps.size() < scans)
    return TFileResult::Failure("The store-to-RAM record holds fewer scans than it announces");
  const uint16_t pixels = uint16_t(burst.PixelCount);

  uint8_t fixed[kStoreToRamFixedSize];
  WriteStoreToRamFixedPart(burst, fixed);
  std::memcpy(fixed, "STR8", 4);
  fixed[4] = uint8_t(kStoreToRamVersion);
  std::memset(fixed + kLaserWavelengthOffset, 0, sizeof(float));
  const uint32_t saveDate = PackDateTime(NowDateTime());
  std::memcpy(fixed + kSaveDateOffset, &saveDate, sizeof saveDate);

  TAtomicFileWriter out;
  const TSizes sizes{pixels, kStampSize, kValueSize};
  bool ok = out.Open(fileName) && out.Write(fixed, sizeof fixed) && out.WriteZeros(kSizesOffset - sizeof fixed) &&
            out.Write(&sizes.Pixels, 2) && out.Write(&sizes.StampSize, 2) && out.Write(&sizes.ValueSize, 2);
  for (const TPixelBlock* block : {&burst.WhiteReflectanceFactor, &burst.Wavelength, &burst.Dark, &burst.Reference})
    ok = ok && WriteBlock(out, block->data(), block->size(), pixels);
  for (size_t k = 0; ok && k < scans; ++k)
    ok = out.Write(&burst.TimeStamps[k], sizeof(uint32_t)) &&
         WriteBlock(out, burst.Scans[k].data(), burst.Scans[k].size(), pixels);
  ok = ok && WriteBlock(out, burst.DarkReflectanceFactor.data(), burst.DarkReflectanceFactor.size(), pixels);
  if (!ok || !out.Commit()) return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
  return TFileResult::Success();
}

TFileResult TSpectrumFileIO::LoadStoreToRam(const std::string& fileName, StoreToRamArrayType& burst) {
  TFileReader in;
  if (!in.Open(fileName)) return TFileResult::Failure(in.Error());
  uint8_t start[5];
  if (!in.Read(start, sizeof start)) return TFileResult::Failure(Quoted(fileName) + " is not a store-to-RAM file");
  std::memcpy(burst.Magic.data(), start, 4);
  burst.Version = char(start[4]);
  if (start[4] < '0' || start[4] > '9')
    return TFileResult::Failure(Quoted(fileName) + " has an unknown store-to-RAM file version");
  const int version = start[4] - '0';
  if (version < 1) return TFileResult::Failure("Beta file version not supported!");

  uint8_t fixed[kStoreToRamFixedSize];
  in.Seek(0);
  in.ReadPadded(fixed, sizeof fixed);
  if (version == 1 && IsOlderLayout(fixed)) RebuildOlderLayout(fixed);
  ReadStoreToRamFixedPart(fixed, burst);

  TSizes sizes;
  if (!in.Seek(kSizesOffset) || !in.Read(&sizes.Pixels, 2) || !in.Read(&sizes.StampSize, 2) ||
      !in.Read(&sizes.ValueSize, 2))
    return TFileResult::Failure(Quoted(fileName) + " ends before its sizes block");
  if (sizes.Pixels > kMaxPixels || burst.PixelCount > uint32_t(kMaxPixels))
    return TFileResult::Failure(Quoted(fileName) + " holds more than 4096 pixels");
  // Blocks are read by the sizes block's count and used by the record's: counts that differ would leave
  // pixels of a reused record holding another file's values.
  if (sizes.Pixels != burst.PixelCount)
    return TFileResult::Failure(Quoted(fileName) + " gives two different pixel counts");
  if (sizes.StampSize != kStampSize || (sizes.ValueSize != 4 && sizes.ValueSize != 8))
    return TFileResult::Failure(Quoted(fileName) + " has value sizes this program cannot read");

  // The whole file must hold what the header announces before anything is sized from it.
  const uint64_t block = uint64_t(sizes.Pixels) * sizes.ValueSize;
  const uint64_t scans = burst.ScanCount;
  const uint64_t needed = 4 * block + scans * (sizes.StampSize + block) + (version >= 3 ? block : 0);
  if (in.Remaining() < needed) return TFileResult::Failure(Quoted(fileName) + " is incomplete");

  bool ok = true;
  for (TPixelBlock* target : {&burst.WhiteReflectanceFactor, &burst.Wavelength, &burst.Dark, &burst.Reference})
    ok = ok && ReadValues(in, sizes.ValueSize, target->data(), sizes.Pixels);
  burst.TimeStamps.resize(scans);
  burst.Scans.resize(scans);
  for (size_t k = 0; ok && k < scans; ++k) {
    burst.Scans[k].resize(sizes.Pixels);
    ok = in.Read(&burst.TimeStamps[k], sizeof(uint32_t)) &&
         ReadValues(in, sizes.ValueSize, burst.Scans[k].data(), sizes.Pixels);
  }
  if (ok && version >= 3) ok = ReadValues(in, sizes.ValueSize, burst.DarkReflectanceFactor.data(), sizes.Pixels);
  if (!ok) return TFileResult::Failure("Cannot read " + Quoted(fileName));
  return TFileResult::Success();
}

}  // namespace lumetra8
