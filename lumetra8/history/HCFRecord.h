#pragma once
// One history channel function: the record the window edits, the worker copies and the function file
// ("<name>.HCF.INI" in the data folder) stores, one INI section named after the file.
//
// Text fields are UTF-8 in memory and Windows-1252 in the file. Reals are written with the user's
// decimal separator and read with "," and "." alike, so a file stays readable after a locale change.
// A key that is missing, unreadable or past its table reads as its default.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "SharedSource/DateTimeValue.h"

namespace lumetra8 {

// Function type codes; no function has code 6.
enum THistoryFunctionType : uint8_t {
  kHistoryIntegral = 0,
  kHistoryUserDefined = 1,
  kHistoryPeak = 2,
  kHistoryIrradiance = 3,
  kHistoryColour = 4,
  kHistoryScript = 5,
  kHistoryApplicationValue = 7,
  kHistoryAverage = 8,
};

inline constexpr int kHistoryMeasureModes = 8;           // 0 Scope .. 7 Temperature
inline constexpr int kHistoryIrradianceParameters = 69;  // 0..68
inline constexpr int kHistoryColourParameters = 12;      // L*, a*, b*, X, Y, Z, H, C, dE, dL, da, db
inline constexpr int kHistoryIlluminants = 7;            // A, B, C, D50, D55, D65, D75
inline constexpr int kHistoryDigitalOutputs = 10;        // "LED", "DO2", "DO3", "SHUTTER", "DO5" .. "DO10"
inline constexpr int kHistoryAnalogOutputs = 2;          // "AO1", "AO2"
inline constexpr double kFourPi = 12.566370614359172;

struct THCFRecord {
  uint8_t ftype = 0;
  uint8_t mmode = 0;
  std::string linkeddevice;
  double fromnm = 400;
  double tonm = 800;
  double mf = 1;
  std::string udstring;
  uint8_t peakoutput = 0;
  uint8_t irradparam = 0;
  uint8_t observer = 0;
  double distance = 1;
  double geometry = kFourPi;
  uint8_t colorparam = 0;
  uint8_t illuminant = 5;
  double lref = 0;
  double aref = 0;
  double bref = 0;
  std::string productid = "ProductID";
  bool nographics = false;
  uint8_t fdx = 0;
  uint8_t fdy = 0;
  int32_t displaytime = 60;
  uint8_t smh = 0;
  double ylow = 0;
  double yhigh = 16000;
  bool nosave = false;
  double saveseconds = 1;
  std::string filename;
  std::string function;
  std::string settings;
  std::string backupfile;  // not stored: the data file with ".bak"
  std::string scriptfile;
  bool backup = false;
  bool exceloutput = false;
  TDateTime starttime = 0;  // not stored
  uint8_t outputtype = 0;   // 0 none, 1 digital, 2 analog
  std::string outputdev;
  uint8_t outputdchannel = 0;
  float outputlo = 0;
  float outputhi = 0;
  bool invert = false;

  bool operator==(const THCFRecord&) const = default;
};

// "<folder>/<name with invalid characters as "_">.HCF.INI".
std::filesystem::path FunctionFilePath(const std::filesystem::path& folder, std::string_view functionName);

// Every key of the file (defaults for what is missing or unreadable); `settings` := path. A missing
// file reads as all defaults.
THCFRecord ReadFunctionFile(const std::filesystem::path& path);
// Writes every key, replacing the file whole; false with `error` set when it cannot.
bool WriteFunctionFile(const std::filesystem::path& path, const THCFRecord& record, std::string* error = nullptr);
// The `function` key; when empty, the file name without its last extension ("X.HCF").
std::string ReadFunctionName(const std::filesystem::path& path);

// The regular files of the folder whose names match the mask ("*" and "?", case ignored), as full
// paths in name order; none when the folder cannot be read.
std::vector<std::filesystem::path> GetFileList(const std::filesystem::path& folder, std::string_view mask);

// A stored path as a path of this system: backslashes become slashes, and a relative path is taken
// inside the data folder rather than the working folder.
std::filesystem::path ResolveDataPath(std::string_view stored, const std::filesystem::path& dataFolder);

// The application value key of a type-7 function: "application,instance,key,type". An application
// name may itself hold commas, so the three numbers are the last three fields; nothing when there are
// fewer than four fields. A field that is no integer keeps `previous`'s number.
struct TApplicationValueKey {
  std::string Application;  // at most 32 characters
  int32_t FormInstance = 0;
  int32_t ResultKey = 0;
  int32_t ValueType = 0;
  bool operator==(const TApplicationValueKey&) const = default;
};
bool ParseApplicationValueKey(std::string_view udstring, TApplicationValueKey& key);

}  // namespace lumetra8
