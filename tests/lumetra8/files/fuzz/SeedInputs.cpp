// A valid small file of every kind, written by the program's own writers.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "files/FileStreams.h"
#include "ReadersFuzz.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8::fuzz {

namespace {

// Builds a small set with the lengths in step: six pixels, so six entries in each per-pixel
// vector, and two scans with two time stamps. The pixel range 1 to 4 is narrower than the vectors,
// so the first and last pixel lie outside it.
PlugSpectrumType SmallSet(uint8_t type, const char* group) {
  PlugSpectrumType set;
  set.MeasType = type;
  set.PixelCount = 6;
  set.ScanCount = 2;
  // The serial number becomes part of a file name: SaveReference writes "FUZZ_Ref.Raw8", which
  // SeedInputs reads back.
  std::memcpy(set.Identity.m_SerialNumber, "FUZZ", 4);
  set.MeasConfig.m_StartPixel = 1;
  set.MeasConfig.m_StopPixel = 4;
  set.MeasConfig.m_IntegrationTime = 5;
  set.IrradCalIntTime = 10;
  set.ColorTemperature = 2850;
  set.CustomReflectance = 1;
  set.WavelengthCoefficients = {400, 1, 0, 0, 0};
  set.WhiteReflectance.fill(95);
  SetFixedText(set.MergeGroupName, group);
  for (auto member : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                      &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                      &PlugSpectrumType::IrradianceCal})
    (set.*member).assign(6, 1.0);
  for (int p = 0; p < 6; ++p) {
    set.Wavelength[p] = 400 + p;
    set.Reference[p] = 500 + p;
  }
  set.TimeStamps = {1, 2};
  set.Scans = {std::vector<double>(6, 200.0), std::vector<double>(6, 300.0)};
  return set;
}

// Puts the reader's byte, by which RunInput chooses, in front of the file's bytes. A file that
// cannot be opened yields that byte alone rather than an error.
std::vector<uint8_t> Prefixed(TReader reader, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  bytes.insert(bytes.begin(), uint8_t(reader));
  return bytes;
}

// Builds the bytes without a writer: the reader byte, 100 leading floats, 3 * perPixel values and
// 5 closing floats. With perPixel 1 that is 1 + 108 * 4 = 433 bytes, with 3 it is 457.
std::vector<uint8_t> LegacyValues(float mode, int perPixel) {
  std::vector<float> v(100, 0.0f);
  v[0] = 70;
  v[1] = 'F';
  v[74] = 400;
  v[75] = 1;
  v[79] = 2;
  v[80] = 4;
  v[81] = mode;
  for (int p = 0; p < 3 * perPixel; ++p) v.push_back(100.0f + float(p));
  for (float tail : {5.0f, 1.0f, 0.0f, 2850.0f, 10.0f}) v.push_back(tail);
  std::vector<uint8_t> bytes(1 + v.size() * sizeof(float));
  bytes[0] = uint8_t(kLegacyFile);
  std::memcpy(bytes.data() + 1, v.data(), v.size() * sizeof(float));
  return bytes;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedInputs() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const auto folder = std::filesystem::temp_directory_path() / ("lumetra-seeds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  TSpectrumFileIO io;
  io.SetDataFolder(folder.string());
  const std::vector<PlugSpectrumType> sets = {SmallSet(MT_ABS_IRRADIANCE, "G"), SmallSet(MT_REFLECTANCE, "G")};
  // One save gives three seeds: the plain file, the "set_G.Raw8x" file named after the shared
  // group "G", and the plain file again under another reader's byte. A writer that fails drops its
  // seeds, so the count falls below the seven that the corpus test expects.
  if (io.SaveSpectrumSet((folder / "set.Raw8").string(), 1, sets)) {
    seeds.emplace_back("native", Prefixed(kNativeFile, folder / "set.Raw8"));
    seeds.emplace_back("native-x", Prefixed(kNativeXFile, folder / "set_G.Raw8x"));
    seeds.emplace_back("quick", Prefixed(kQuickField, folder / "set.Raw8"));
  }
  if (io.SaveReference(sets[1])) seeds.emplace_back("reference", Prefixed(kDarkAndReference, folder / "FUZZ_Ref.Raw8"));
  auto burst = std::make_unique<StoreToRamArrayType>();
  if (SpectrumToStoreToRam(sets[0], *burst) &&
      TSpectrumFileIO::SaveStoreToRam((folder / "burst.STR8").string(), *burst)) {
    // The 9,657 padding bytes are of no interest to the fuzzer's mutations but must stay in place.
    seeds.emplace_back("store-to-ram", Prefixed(kStoreToRam, folder / "burst.STR8"));
  }
  seeds.emplace_back("legacy-scope", LegacyValues(0, 1));
  seeds.emplace_back("legacy-irradiance", LegacyValues(3, 3));
  std::error_code ec;
  // The files can go now because Prefixed has already copied their bytes into the seeds.
  std::filesystem::remove_all(folder, ec);
  return seeds;
}

}  // namespace lumetra8::fuzz
