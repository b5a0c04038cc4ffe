#pragma once
// What the chemometry application measures and how it turns absorbance into concentration: the test
// definition and the calibration of one test, and their XML files (".tdf.xml" anywhere the user
// chooses, ".cal.xml" in the data folder's "chem/" named after the test). No Qt: tested headless.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "files/FileResult.h"

namespace lumetra8 {
class TXMLLib;
}

namespace lumetra8::chemometry {

// The calibrator table has this many rows; a file cannot ask for more.
inline constexpr int kMaxCalibrators = 20;
inline constexpr int kMaxDecimals = 4;

struct TTestDefine {
  std::string TestName = "TestName";
  float PrimaryWave = 500.0f;  // nm
  float WaveWidth = 10.0f;     // nm, half the window: PrimaryWave ± WaveWidth
  std::string Units = "mmol/l";
  uint8_t Decimals = 2;  // of the concentration, 0..kMaxDecimals
  bool UseSide = false;
  float SideWave = 0;  // nm
  bool UseBlank = false;
  float BlankWave = 0;  // the blank absorbance (0 when the blank is not used)

  bool operator==(const TTestDefine&) const = default;
};

struct TCalibrator {
  double Absorbance = 0;
  double Concentration = 0;
  double Fitted = 0;  // the concentration the fitted line gives for the absorbance

  bool operator==(const TCalibrator&) const = default;
};

struct TCalibration {
  std::string TestName;
  TDateTime CalibDate = 0;
  std::vector<TCalibrator> Calibrators;  // at most kMaxCalibrators
  double Intercept = 0;
  double Slope = 0;
  double Slope2 = 0;
  double StDev = 0;
  bool QuadFit = false;

  int32_t NrCalibrators() const { return static_cast<int32_t>(Calibrators.size()); }
  bool operator==(const TCalibration&) const = default;
};

enum class TChemoReadResult {
  Read,
  Missing,       // no such file
  OtherVersion,  // "Version" is not "8.1": nothing taken
  Unreadable,    // not an XML file the store can parse
};

// A read that is not Read leaves the record as it was.
TChemoReadResult ReadTestDefinition(const std::filesystem::path& file, TTestDefine& test);
TFileResult WriteTestDefinition(const std::filesystem::path& file, const TTestDefine& test);
TChemoReadResult ReadCalibration(const std::filesystem::path& file, TCalibration& calibration);
TFileResult WriteCalibration(const std::filesystem::path& file, const TCalibration& calibration);

// The test's keys below `prefix` in an open settings document, in the order of the definition file:
// a session keeps the test it measures this way, beside the definition file it names.
void WriteTestKeys(TXMLLib& xml, const std::string& prefix, const TTestDefine& test);
// Missing keys take their defaults; `source` names the document in the log.
void ReadTestKeys(const TXMLLib& xml, const std::string& prefix, TTestDefine& test, const std::string& source);
bool HasTestKeys(const TXMLLib& xml, const std::string& prefix);

// The folder of the test files below the data folder.
std::filesystem::path ChemFolder(const std::filesystem::path& dataFolder);
// dataFolder/chem/<test name>.cal.xml, the name made safe as one file name so that it never leads
// out of "chem/"; nothing for an empty (or blank) name.
std::optional<std::filesystem::path> CalibrationFile(const std::filesystem::path& dataFolder,
                                                     const std::string& testName);
// The calibration file of a test beside a definition file the user opened.
std::optional<std::filesystem::path> CalibrationFileIn(const std::filesystem::path& folder,
                                                       const std::string& testName);

}  // namespace lumetra8::chemometry
