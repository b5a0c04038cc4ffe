#pragma once
// The object-colour application's settings record: observer, illuminant, the results file, the
// product colour table, the reference colour and which of the twelve colour parameters are shown. The
// settings dialog owns the current record; the calculation thread works on a copy whose parameter
// values are its last results.
//
// The keys of a session file (and of the application's defaults in the default experiment) are
// written and read here, below the node path the host gives the window.

#include <array>
#include <cstdint>
#include <string>

#include "calculations/colour/ColourValues.h"

namespace lumetra8 {
class TXMLLib;
}

namespace lumetra8::colour {

inline constexpr int kColourParameterCount = 12;
// Ids in this order: L*, a*, b*, X, Y, Z, H, C, dE, dL, da, db.
enum TColourParameterId : int { kL = 0, kA, kB, kX, kY, kZ, kH, kC, kDE, kDL, kDa, kDb };
// The order in which the window lists them: the sample's eight values, then the differences.
inline constexpr std::array<int, kColourParameterCount> kDisplayOrder = {0, 1, 2, 6, 7, 3, 4, 5, 9, 10, 11, 8};
inline constexpr int kSampleValueLines = 8;

inline constexpr int kIlluminantCount = 7;
inline constexpr int kDefaultIlluminant = 5;  // D65
inline constexpr int kObserverCount = 2;

struct TColourParameter {
  bool InUse = false;
  uint16_t Id = 0;
  std::string Name;  // at most two characters
  double Value = 0;
};

struct colorsettings {
  uint8_t observer = 0;                     // 0: 2 degrees, 1: 10 degrees
  uint8_t illuminant = kDefaultIlluminant;  // 0..6: A, B, C, D50, D55, D65, D75
  std::string OutputFile;                   // the colour results file
  std::string PctFile;                      // the product colour table
  double LRef = 100.0;
  double aRef = 0;
  double bRef = 0;
  std::string ProductID;
  std::array<TColourParameter, kColourParameterCount> parameters = DefaultParameters();

  static std::array<TColourParameter, kColourParameterCount> DefaultParameters();
};

// "L*", "a*", ... "db" for ids 0..11; "" for any other id.
const char* ColourParameterName(int id);
// "A" .. "D75"; "" out of range.
const char* IlluminantText(int illuminant);
// "2 degrees", "10 degrees"; "" out of range.
const char* ObserverText(int observer);
// "2°", "10°" as the window's settings summary shows the observer.
const char* ObserverDegrees(int observer);

// The defaults of a new setting: the table "empty.pct" in the default data folder (a folder given with
// or without its trailing separator).
colorsettings DefaultColorSettings(const std::string& defaultDataFolder);
std::string DefaultProductTable(const std::string& defaultDataFolder);

// What the settings dialog keeps beside the record.
struct TColourSessionExtras {
  bool AddToRefDB = false;
  std::string SelectedDevice;  // written when not empty; never read back
};

// Writes the dialog's keys below `path` (with or without its trailing backslash) into the open
// document.
void WriteColorSettings(TXMLLib& xml, const std::string& path, const colorsettings& settings,
                        const TColourSessionExtras& extras);
// Reads the keys into the record when the document's "Version" is "8.1" and gives true; any other
// version leaves everything as it was and gives false. An observer or illuminant out of range takes
// its default; the "in use" flags default to their current values.
bool ReadColorSettings(const TXMLLib& xml, const std::string& path, const std::string& defaultDataFolder,
                       colorsettings& settings, TColourSessionExtras& extras);

// True when a spectrometer whose pixels span first..last nm misses part of 380..780 nm but covers the
// 400..700 nm a colour needs: one that misses part of those gives no colour at all, which the window
// says, and is not merely "not optimal".
inline bool WavelengthRangeNotOptimal(double first, double last) {
  const bool coversNeeded = first <= kColourNeededFromNm && last >= kColourNeededToNm;
  return coversNeeded && (first > kColourFromNm || last < kColourToNm);
}

// A node path with the trailing backslash the keys follow (empty stays empty).
std::string NodePath(const std::string& path);

}  // namespace lumetra8::colour
