#include "ReadersFuzz.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8::fuzz {

// One folder per process for the files the readers open; in memory when the machine offers it, since
// every input rewrites its files. The path is never destroyed: the exit handler that removes the
// folder is registered while the path is made, so it runs after the destructor a static path would
// register, and would read freed memory.
const std::filesystem::path& WorkFolder() {
  static const std::filesystem::path* const folder = [] {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string name = (base / "lumetra-files-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(WorkFolder(), ec);
    });
    return new std::filesystem::path(name);
  }();
  return *folder;
}

namespace {

std::string Put(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = (WorkFolder() / name).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path;
}

void Consume(const osp8spectrum& spectrum) {
  PlugSpectrumType set;
  Osp8ToSpectrum(spectrum, set);
  std::vector<double> result;
  for (uint8_t type = 0; type < 8; ++type) {
    set.MeasType = type;
    CalculateProcessedSpectrum(set, 0, result);
  }
  osp8spectrum back;
  SpectrumToOsp8(0, set, back);
}

void Consume(const StoreToRamArrayType& burst) {
  PlugSpectrumType set;
  StoreToRamToSpectrum(burst, set);
  std::vector<double> result;
  for (uint8_t type = 0; type < 8; ++type) {
    set.MeasType = type;
    if (set.ScanCount > 0) CalculateProcessedSpectrum(set, int(set.ScanCount) - 1, result);
  }
}

void ReadNative(const std::string& path) {
  int count = 0;
  TSpectrumFileIO::ReadFileHeader(path, count);
  specarraytype spectra;
  TMergeGroupName group{};
  count = 1;
  TSpectrumFileIO::LoadSpectra(path, spectra, group, count);
  for (const auto& spectrum : spectra) Consume(spectrum);
}

}  // namespace

void RunInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t reader = data[0] % kReaderCount;
  ++data;
  --size;
  switch (reader) {
    case kNativeFile:
      ReadNative(Put("input.Raw8", data, size));
      break;
    case kNativeXFile:
      ReadNative(Put("input.Abs8x", data, size));
      break;
    case kDarkAndReference: {
      Put("FUZZ_Dark.Raw8", data, size);
      Put("FUZZ_Ref.Raw8", data, size);
      TSpectrumFileIO io;
      io.SetDataFolder(WorkFolder().string());
      PlugSpectrumType set;
      std::memcpy(set.Identity.m_SerialNumber, "FUZZ", 4);
      set.PixelCount = 16;
      set.Dark.assign(16, 0.0);
      io.LoadDark(set);
      io.LoadReference(set);
      break;
    }
    case kQuickField: {
      TQuickField field;
      field.FileName = Put("input.Trm8", data, size);
      TSpectrumFileIO::ReadQuickField(field);
      break;
    }
    case kStoreToRam: {
      auto burst = std::make_unique<StoreToRamArrayType>();
      if (TSpectrumFileIO::LoadStoreToRam(Put("input.STR8", data, size), *burst)) Consume(*burst);
      break;
    }
    case kLegacyFile: {
      // The comment file is the input too, so its line reading is fuzzed with the values.
      Put("input.RCM", data, size);
      osp8spectrum spectrum;
      if (TSpectrumFileIO::ImportLegacyFile(Put("input.ROH", data, size), spectrum) == kLegacyRead) Consume(spectrum);
      break;
    }
    default:
      break;
  }
}

}  // namespace lumetra8::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumetra8::fuzz::RunInput(data, size);
  return 0;
}
