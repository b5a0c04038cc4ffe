// Store-to-RAM (".STR8") files: the burst record's fixed part padded to 10,000 bytes, a sizes block,
// the per-pixel blocks, every scan with its time stamp, and (from version 3) the dark-standard block.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/FileStreams.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"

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
// Automatic saving's files: "<serial>.str8", then "<serial>_nnnn.str8".
constexpr const char* kStoreToRamExtension = ".str8";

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

// The whole file into `out`; false when the record cannot be written (`why` then says so) or a write
// failed (the writer's error says why).
bool WriteStoreToRam(TAtomicFileWriter& out, const StoreToRamArrayType& burst, std::string& why) {
  if (burst.PixelCount > uint32_t(kMaxPixels)) {
    why = "A store-to-RAM file holds at most 4096 pixels";
    return false;
  }
  const size_t scans = burst.ScanCount;
  if (burst.Scans.size() < scans || burst.TimeStamps.size() < scans) {
    why = "The store-to-RAM record holds fewer scans than it announces";
    return false;
  }
  const uint16_t pixels = uint16_t(burst.PixelCount);

  uint8_t fixed[kStoreToRamFixedSize];
  WriteStoreToRamFixedPart(burst, fixed);
  std::memcpy(fixed, "STR8", 4);
  fixed[4] = uint8_t(kStoreToRamVersion);
  std::memset(fixed + kLaserWavelengthOffset, 0, sizeof(float));
  const uint32_t saveDate = TSpectrumFileIO::PackDateTime(NowDateTime());
  std::memcpy(fixed + kSaveDateOffset, &saveDate, sizeof saveDate);

  const TSizes sizes{pixels, kStampSize, kValueSize};
  bool ok = out.Write(fixed, sizeof fixed) && out.WriteZeros(kSizesOffset - sizeof fixed) &&
            out.Write(&sizes.Pixels, 2) && out.Write(&sizes.StampSize, 2) && out.Write(&sizes.ValueSize, 2);
  for (const TPixelBlock* block : {&burst.WhiteReflectanceFactor, &burst.Wavelength, &burst.Dark, &burst.Reference})
    ok = ok && WriteBlock(out, block->data(), block->size(), pixels);
  for (size_t k = 0; ok && k < scans; ++k)
    ok = out.Write(&burst.TimeStamps[k], sizeof(uint32_t)) &&
         WriteBlock(out, burst.Scans[k].data(), burst.Scans[k].size(), pixels);
  return ok && WriteBlock(out, burst.DarkReflectanceFactor.data(), burst.DarkReflectanceFactor.size(), pixels);
}

}  // namespace

TFileResult TSpectrumFileIO::SaveStoreToRam(const std::string& fileName, const StoreToRamArrayType& burst) {
  TAtomicFileWriter out;
  std::string why;
  if (!out.Open(fileName)) return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
  if (!WriteStoreToRam(out, burst, why) || !out.Commit())
    return TFileResult::Failure(why.empty() ? "Cannot save " + Quoted(fileName) + ": " + out.Error() : why);
  return TFileResult::Success();
}

TFileResult TSpectrumFileIO::SaveStoreToRamSeries(const OspIdentityType& identity, const StoreToRamArrayType& burst,
                                                  std::string* savedAs) {
  const std::filesystem::path folder = GetOutputFolder();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    return TFileResult::Failure("The folder of automatic saving does not exist: " + Quoted(folder.string()));
  const std::string serial = FileNamePart(SerialOf(identity));
  const std::string first = serial + kStoreToRamExtension;
  auto nameOf = [&](int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "_%4.4d", number);
    return serial + digits + kStoreToRamExtension;
  };
  // The first series keeps the name files have always had; later ones are numbered. Another program may
  // take a name between the look-up and the rename: the rename never replaces it, the next name is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = first;
    if (attempt > 0 || std::filesystem::exists(std::filesystem::symlink_status(folder / first, ec))) {
      const int number = m_Numbering.FirstFree(folder, serial + kStoreToRamExtension, nameOf);
      if (number == 0) return TFileResult::Failure("No free file number left in " + Quoted(folder.string()));
      name = nameOf(number);
    }
    const std::string path = (folder / name).string();
    TAtomicFileWriter out;
    std::string why;
    if (!out.Open(path)) return TFileResult::Failure("Cannot save " + Quoted(path) + ": " + out.Error());
    if (!WriteStoreToRam(out, burst, why))
      return TFileResult::Failure(why.empty() ? "Cannot save " + Quoted(path) + ": " + out.Error() : why);
    if (out.Commit(true)) {
      m_Numbering.Taken(folder, name);
      if (savedAs != nullptr) *savedAs = path;
      return TFileResult::Success();
    }
    if (!out.TargetExisted()) return TFileResult::Failure("Cannot save " + Quoted(path) + ": " + out.Error());
    m_Numbering.Taken(folder, name);
  }
  return TFileResult::Failure("No free file number found in " + Quoted(folder.string()));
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
