// Speed of the spectrum file code: processed values per measurement type, native and store-to-RAM
// files against copying the same bytes with cp, numbered automatic saves in a full folder, and the
// string lists of settings files.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "SharedSource/XMLLib.h"

// POSIX leaves it to the program to declare this variable; CopyWithCp hands it on so that cp runs
// with this process's environment.
extern char** environ;

namespace lumetra8 {
namespace {

// Builds a set in memory with its per-pixel arrays and calibration values filled, so one function
// serves the benchmarks of every measurement type. Equal arguments give equal counts, which is why
// separate benchmarks can write the same data and be compared.
PlugSpectrumType MakeSet(int pixels, int scans, uint8_t type) {
  PlugSpectrumType set;
  set.MeasType = type;
  set.PixelCount = uint32_t(pixels);
  set.ScanCount = uint32_t(scans);
  // The numbered files that the automatic-save benchmarks lay out beforehand begin with these same
  // seven characters, so they count as this device's files.
  std::memcpy(set.Identity.m_SerialNumber, "BENCH01", 7);
  // The stop pixel is inclusive: 4096 pixels end at 4095.
  set.MeasConfig.m_StopPixel = uint16_t(pixels - 1);
  set.MeasConfig.m_IntegrationTime = 10;
  set.IrradCalIntTime = 20;
  set.ColorTemperature = 2850;
  set.CustomReflectance = 1;
  set.WavelengthCoefficients = {200, 0.25, 0, 0, 0};
  // Sizes the six per-pixel arrays through member pointers. This has to come before the loop
  // below, which writes by index; the two reflectance factors and the irradiance calibration keep
  // the 1.0.
  for (auto member : {&PlugSpectrumType::WhiteReflectanceFactor, &PlugSpectrumType::DarkReflectanceFactor,
                      &PlugSpectrumType::Wavelength, &PlugSpectrumType::Dark, &PlugSpectrumType::Reference,
                      &PlugSpectrumType::IrradianceCal})
    (set.*member).assign(size_t(pixels), 1.0);
  // A fixed seed, so the counts repeat from run to run.
  std::mt19937 random(7);
  for (int p = 0; p < pixels; ++p) {
    // Follows the first two wavelength coefficients above: pixel 4095 lies at 200 + 0.25 * 4095 =
    // 1223.75.
    set.Wavelength[p] = 200 + 0.25 * p;
    // Dark stays within 900 to 949, below the smallest reference (30000) and the smallest scan
    // value (1000), so differences from dark are always positive.
    set.Dark[p] = 900 + random() % 50;
    set.Reference[p] = 30000 + random() % 5000;
  }
  // Each pass adds one time stamp and one row, which keeps both lists as long as ScanCount.
  for (int s = 0; s < scans; ++s) {
    set.TimeStamps.push_back(uint32_t(s));
    std::vector<double> row(static_cast<size_t>(pixels), 0.0);
    for (auto& v : row) v = 1000 + random() % 20000;
    set.Scans.push_back(std::move(row));
  }
  return set;
}

// A temporary folder that lives as long as the object. The benchmarks declare it first, so it is
// destroyed last, after the objects that work in it.
class Folder {
 public:
  Folder() {
    m_Path = std::filesystem::temp_directory_path() / ("lumetra-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_Path);
  }
  ~Folder() {
    // With an error code the removal does not throw, which a destructor must not do; a folder that
    // cannot be removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  std::string operator/(const std::string& name) const { return (m_Path / name).string(); }
  const std::filesystem::path& path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

// Starts cp, found through PATH, and waits for it to end, so the measured time includes starting
// the process and consecutive copies never overlap.
void CopyWithCp(const std::string& from, const std::string& to) {
  pid_t pid;
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
}

void BM_ProcessedValues(benchmark::State& state) {
  const PlugSpectrumType set = MakeSet(4096, 1, uint8_t(state.range(0)));
  // Allocated once outside the loop, so the timing holds the calculation without this allocation.
  std::vector<double> result(4096);
  for (auto _ : state) {
    CalculateProcessedSpectrum(set, 0, result);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel(std::string(MeasurementTypeName(uint8_t(state.range(0)))));
}
// DenseRange includes both ends: seven runs, types 0 to 6.
BENCHMARK(BM_ProcessedValues)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// A native file of `spectra` spectra of 4096 pixels.
void BM_NativeSave(benchmark::State& state) {
  Folder folder;
  const std::vector<PlugSpectrumType> sets(size_t(state.range(0)), MakeSet(4096, 1, MT_SCOPE));
  TSpectrumFileIO io;
  for (auto _ : state)
    if (!io.SaveSpectrumSet(folder / "set.Raw8", int(sets.size()) - 1, sets)) state.SkipWithError("save failed");
  // The size is read from the finished file, so the rate counts bytes on disk and compares
  // directly with BM_NativeCp.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(folder / "set.Raw8")));
}
BENCHMARK(BM_NativeSave)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// Arg 1: a fresh record each time (its memory is new to the process); 0: the same record reloaded.
void BM_NativeLoad(benchmark::State& state) {
  Folder folder;
  const std::vector<PlugSpectrumType> sets(size_t(state.range(0)), MakeSet(4096, 1, MT_SCOPE));
  TSpectrumFileIO io;
  io.SaveSpectrumSet(folder / "set.Raw8", int(sets.size()) - 1, sets);
  specarraytype reused;
  for (auto _ : state) {
    specarraytype fresh;
    // The fresh record is freed at the end of each iteration, inside the timing, so argument 1
    // also pays for releasing its memory.
    specarraytype& spectra = state.range(1) ? fresh : reused;
    TMergeGroupName group{};
    int count = 1;
    if (!TSpectrumFileIO::LoadSpectra(folder / "set.Raw8", spectra, group, count)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(spectra.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(folder / "set.Raw8")));
}
BENCHMARK(BM_NativeLoad)->Args({1, 1})->Args({64, 1})->Args({64, 0})->Unit(benchmark::kMicrosecond);

// The baseline for the two benchmarks above: the same set written the same way, then only copied.
void BM_NativeCp(benchmark::State& state) {
  Folder folder;
  const std::vector<PlugSpectrumType> sets(size_t(state.range(0)), MakeSet(4096, 1, MT_SCOPE));
  TSpectrumFileIO io;
  io.SaveSpectrumSet(folder / "set.Raw8", int(sets.size()) - 1, sets);
  for (auto _ : state) CopyWithCp(folder / "set.Raw8", folder / "copy.Raw8");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(folder / "set.Raw8")));
}
BENCHMARK(BM_NativeCp)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

// 1000 scans of 2048 pixels, about 16 MB as doubles. The caller owns the record; where it is
// passed as *MakeBurst(), it lives until that statement ends.
std::unique_ptr<StoreToRamArrayType> MakeBurst() {
  auto burst = std::make_unique<StoreToRamArrayType>();
  SpectrumToStoreToRam(MakeSet(2048, 1000, MT_SCOPE), *burst);
  return burst;
}

void BM_StoreToRamSave(benchmark::State& state) {
  Folder folder;
  const auto burst = MakeBurst();
  for (auto _ : state)
    if (!TSpectrumFileIO::SaveStoreToRam(folder / "burst.STR8", *burst)) state.SkipWithError("save failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(folder / "burst.STR8")));
}
BENCHMARK(BM_StoreToRamSave)->Unit(benchmark::kMillisecond);

// Arg 1: into a fresh record each time; 0: the same record reloaded.
void BM_StoreToRamLoad(benchmark::State& state) {
  Folder folder;
  TSpectrumFileIO::SaveStoreToRam(folder / "burst.STR8", *MakeBurst());
  auto reused = std::make_unique<StoreToRamArrayType>();
  for (auto _ : state) {
    // Moving leaves `reused` null until the record is handed back at the end of the iteration;
    // without that step the next pass would dereference null.
    auto burst = state.range(0) ? std::make_unique<StoreToRamArrayType>() : std::move(reused);
    if (!TSpectrumFileIO::LoadStoreToRam(folder / "burst.STR8", *burst)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(burst->Scans.data());
    if (!state.range(0)) reused = std::move(burst);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(folder / "burst.STR8")));
}
BENCHMARK(BM_StoreToRamLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_StoreToRamCp(benchmark::State& state) {
  Folder folder;
  TSpectrumFileIO::SaveStoreToRam(folder / "burst.STR8", *MakeBurst());
  for (auto _ : state) CopyWithCp(folder / "burst.STR8", folder / "copy.STR8");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(folder / "burst.STR8")));
}
BENCHMARK(BM_StoreToRamCp)->Unit(benchmark::kMillisecond);

// The same copy without starting a process: what cp itself spends on the bytes.
void BM_StoreToRamCopyInProcess(benchmark::State& state) {
  Folder folder;
  TSpectrumFileIO::SaveStoreToRam(folder / "burst.STR8", *MakeBurst());
  // From the second iteration on the target exists, and copy_file would throw without the
  // overwrite option.
  for (auto _ : state)
    std::filesystem::copy_file(folder / "burst.STR8", folder / "copy.STR8",
                               std::filesystem::copy_options::overwrite_existing);
}
BENCHMARK(BM_StoreToRamCopyInProcess)->Unit(benchmark::kMillisecond);

// Numbered automatic saves into a folder that already holds `existing` of the device's files: every
// iteration is one more save, so with 9,999 files the first timed save is the 10,000th.
void BM_AutoSave(benchmark::State& state) {
  Folder folder;
  const int existing = int(state.range(0));
  for (int i = 1; i <= existing; ++i) {
    char name[32];
    // Pads to four digits: 1 gives BENCH01_0001.Raw8.
    std::snprintf(name, sizeof name, "BENCH01_%4.4d.Raw8", i);
    std::ofstream(folder / name).put('x');
  }
  TSpectrumFileIO io;
  io.SetOutputFolder(folder.path().string());
  const PlugSpectrumType set = MakeSet(2048, 1, MT_SCOPE);
  for (auto _ : state)
    if (!io.SaveSpectrum(set)) state.SkipWithError("save failed");
}
// The count is fixed because every save adds to the folder; a count chosen by the library would
// change how full it gets.
BENCHMARK(BM_AutoSave)->Arg(0)->Arg(9999)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The one listing of a full folder that the first save into it costs.
void BM_AutoSaveFirstIntoFullFolder(benchmark::State& state) {
  Folder folder;
  for (int i = 1; i <= 9999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "BENCH01_%4.4d.Raw8", i);
    std::ofstream(folder / name).put('x');
  }
  const PlugSpectrumType set = MakeSet(2048, 1, MT_SCOPE);
  for (auto _ : state) {
    state.PauseTiming();
    TSpectrumFileIO io;  // a fresh object knows nothing of the folder yet
    io.SetOutputFolder(folder.path().string());
    // Takes away what the previous iteration saved, so each timed save again meets 9,999 files. In
    // the first iteration there is nothing to remove, which is no error.
    std::filesystem::remove(folder / "BENCH01_10000.Raw8");
    state.ResumeTiming();
    if (!io.SaveSpectrum(set)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_AutoSaveFirstIntoFullFolder)->Iterations(50)->Unit(benchmark::kMicrosecond);

// A list of `items` entries read back from a settings document; older saves piled the list up, so a
// third of the entries repeat earlier ones.
void BM_ReadStrings(benchmark::State& state) {
  const int items = int(state.range(0));
  std::string text = "<S><G>";
  // With 1000 items the modulus is 1000 - 333 = 667, so entries 667 to 999 repeat items 0 to 332.
  for (int i = 0; i < items; ++i) text += "<I>item " + std::to_string(i % (items - items / 3)) + "</I>";
  text += "</G></S>";
  TXMLLib xml;
  xml.SelectSection("S");
  xml.LoadFromString(text);
  for (auto _ : state) {
    std::vector<std::string> list;
    benchmark::DoNotOptimize(xml.ReadStrings("G\\I", list));
  }
  // Counts the entries in the document, repeats included, whatever the length of the resulting
  // list.
  state.SetItemsProcessed(int64_t(state.iterations()) * items);
}
BENCHMARK(BM_ReadStrings)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumetra8

BENCHMARK_MAIN();
