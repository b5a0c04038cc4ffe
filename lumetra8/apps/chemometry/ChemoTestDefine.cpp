/*
 * Reads and writes the chemometry settings as XML: a test's parameters in one kind of file and its
 * calibration, with the calibrator rows, in another. Both readers pass through OpenForReading,
 * which refuses a file before the caller's object is touched, and both writers through WriteFresh,
 * which replaces the file in one rename. The key names and their defaults are the contract between
 * each writer and its reader, so a key changed on one side has to change on the other. The last
 * functions build the path of a calibration file from the test's name.
 */
#include "apps/chemometry/ChemoTestDefine.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/WallClock.h"
#include "SharedSource/XMLLib.h"
#include "files/SpectrumFileNames.h"

namespace lumetra8::chemometry {

namespace {

constexpr const char* kVersion = "8.1";
constexpr const char* kTestSection = "ChemTest";
constexpr const char* kCalibrationSection = "ChemCalibration";

// A single-precision field as the number it shows (500, 0.1), not as its binary expansion
// (0.100000001490116).
double Widen(float value) {
  // to_chars without a precision gives the shortest text that reads back as the same float, at
  // most some 15 characters, so the terminator has room. The float nearest 0.1 becomes "0.1" and
  // then the double 0.1.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

// The index counts from 0 and the column from 1: the first calibrator's absorbance is
// "Calibrator0_1", its fitted value "Calibrator0_3".
std::string CalibratorKey(int index, int column) {
  return "Calibrator" + std::to_string(index) + "_" + std::to_string(column);
}

// Opens a settings file for reading: Missing, Unreadable or OtherVersion when nothing is to be taken.
std::optional<TChemoReadResult> OpenForReading(TXMLLib& xml, const std::filesystem::path& file, const char* section) {
  // With an error code the check does not throw; a folder, or a path that cannot be examined,
  // counts as Missing too.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return TChemoReadResult::Missing;
  xml.Open(file);
  if (xml.LoadFailed()) return TChemoReadResult::Unreadable;
  xml.SelectSection(section);
  // The match is exact, so a newer version is refused like an older one. A file with no Version
  // key reads as "8.0" and is refused as well.
  if (xml.ReadString("Version", "8.0") != kVersion) return TChemoReadResult::OtherVersion;
  // Empty means go on: xml is loaded and stands in the requested section, ready for the caller's
  // reads.
  return std::nullopt;
}

// Writes a new document beside the file and puts it in the file's place in one step, so that a failed
// write leaves the old file and no keys of an older, longer calibration linger in the new one.
template <class Fill>
TFileResult WriteFresh(const std::filesystem::path& file, const char* section, Fill fill) {
  // Appending keeps the new file in the same folder, "x.cal.xml" beside "x.cal.xml.new", so the
  // rename does not have to cross file systems.
  std::filesystem::path fresh = file;
  fresh += ".new";
  std::error_code ec;
  // A leftover from an earlier failed write would otherwise be opened below and its keys carried
  // into the new document.
  std::filesystem::remove(fresh, ec);
  {
    TXMLLib xml;
    xml.SelectSection(section);
    xml.Open(fresh);
    xml.WriteString("Version", kVersion);
    fill(xml);
    if (!xml.Save()) return TFileResult::Failure(xml.LastError());
  }
  std::filesystem::rename(fresh, file, ec);
  if (ec) {
    std::filesystem::remove(fresh, ec);
    return TFileResult::Failure("Cannot write " + file.string() + ": " + ec.message());
  }
  return TFileResult::Success();
}

}  // namespace

// The prefix lets a test share a section with other keys; a definition file uses none. The caller
// has selected the section.
void WriteTestKeys(TXMLLib& xml, const std::string& prefix, const TTestDefine& test) {
  xml.WriteString(prefix + "TestName", test.TestName);
  xml.WriteString(prefix + "Units", test.Units);
  xml.WriteFloat(prefix + "PrimaryWave", Widen(test.PrimaryWave));
  xml.WriteFloat(prefix + "WaveWidth", Widen(test.WaveWidth));
  xml.WriteInteger(prefix + "Decimals", test.Decimals);
  xml.WriteBool(prefix + "UseSide", test.UseSide);
  xml.WriteFloat(prefix + "SideWave", Widen(test.SideWave));
  xml.WriteBool(prefix + "UseBlank", test.UseBlank);
  xml.WriteFloat(prefix + "BlankWave", Widen(test.BlankWave));
}

// Sets every field written by WriteTestKeys, a missing key giving its default, so nothing of the
// test's former content remains. The source is only named in the log.
void ReadTestKeys(const TXMLLib& xml, const std::string& prefix, TTestDefine& test, const std::string& source) {
  test.TestName = xml.ReadString(prefix + "TestName", "Unknown");
  test.Units = xml.ReadString(prefix + "Units", "None");
  test.PrimaryWave = static_cast<float>(xml.ReadFloat(prefix + "PrimaryWave", 500));
  test.WaveWidth = static_cast<float>(xml.ReadFloat(prefix + "WaveWidth", 10));
  const int32_t decimals = xml.ReadInteger(prefix + "Decimals", 2);
  if (decimals < 0 || decimals > kMaxDecimals)
    WriteDebugLog("Chemometry: " + source + " asks for " + std::to_string(decimals) + " decimals, taken as " +
                  std::to_string(std::clamp(decimals, 0, kMaxDecimals)));
  // The clamp comes before the narrowing: cast directly, -1 would become 255 and 256 would become
  // 0.
  test.Decimals = static_cast<uint8_t>(std::clamp(decimals, 0, kMaxDecimals));
  test.UseSide = xml.ReadBool(prefix + "UseSide", false);
  test.SideWave = static_cast<float>(xml.ReadFloat(prefix + "SideWave", 0));
  test.UseBlank = xml.ReadBool(prefix + "UseBlank", false);
  test.BlankWave = static_cast<float>(xml.ReadFloat(prefix + "BlankWave", 0));
}

// Tells a stored test from the defaults ReadTestKeys would supply. The name alone is enough, since
// WriteTestKeys writes it with every test.
bool HasTestKeys(const TXMLLib& xml, const std::string& prefix) {
  // No test name is a single line feed: the marker of a key that is not there.
  return xml.ReadString(prefix + "TestName", "\n") != "\n";
}

// Unless the result is Read, the test keeps what it held.
TChemoReadResult ReadTestDefinition(const std::filesystem::path& file, TTestDefine& test) {
  TXMLLib xml;
  if (const auto refused = OpenForReading(xml, file, kTestSection)) return *refused;
  ReadTestKeys(xml, "", test, file.string());
  return TChemoReadResult::Read;
}

TFileResult WriteTestDefinition(const std::filesystem::path& file, const TTestDefine& test) {
  return WriteFresh(file, kTestSection, [&](TXMLLib& xml) { WriteTestKeys(xml, "", test); });
}

// Unless the result is Read, the calibration keeps what it held.
TChemoReadResult ReadCalibration(const std::filesystem::path& file, TCalibration& calibration) {
  TXMLLib xml;
  if (const auto refused = OpenForReading(xml, file, kCalibrationSection)) return *refused;
  calibration.TestName = xml.ReadString("TestName", "Unknown");
  // A file without a date gets the time of reading, not that of the calibration.
  calibration.CalibDate = xml.ReadDateTime("CalibDate", WallClockNow());
  // The count sizes the table: a file asking for more rows than it has, or for a negative number,
  // must not make the program read or allocate beyond them.
  const int32_t count = xml.ReadInteger("NrCalibrators", 0);
  const int32_t taken = std::clamp(count, 0, kMaxCalibrators);
  if (taken != count)
    WriteDebugLog("Chemometry: " + file.string() + " names " + std::to_string(count) + " calibrators, " +
                  std::to_string(taken) + " read");
  calibration.Intercept = xml.ReadFloat("Intercept", 0);
  calibration.Slope = xml.ReadFloat("Slope", 0);
  calibration.Slope2 = xml.ReadFloat("Slope2", 0);
  calibration.StDev = xml.ReadFloat("StDev", 0);
  calibration.QuadFit = xml.ReadBool("QuadFit", false);
  // Replaces the former rows with exactly the clamped number, so the indexing below stays in
  // range: a count of -3 gives an empty table.
  calibration.Calibrators.assign(static_cast<size_t>(taken), TCalibrator{});
  for (int i = 0; i < taken; ++i) {
    TCalibrator& c = calibration.Calibrators[static_cast<size_t>(i)];
    // A row the count promises but the file lacks reads as zeros.
    c.Absorbance = xml.ReadFloat(CalibratorKey(i, 1), 0);
    c.Concentration = xml.ReadFloat(CalibratorKey(i, 2), 0);
    c.Fitted = xml.ReadFloat(CalibratorKey(i, 3), 0);
  }
  return TChemoReadResult::Read;
}

TFileResult WriteCalibration(const std::filesystem::path& file, const TCalibration& calibration) {
  return WriteFresh(file, kCalibrationSection, [&](TXMLLib& xml) {
    xml.WriteString("TestName", calibration.TestName);
    xml.WriteDateTime("CalibDate", calibration.CalibDate);
    xml.WriteInteger("NrCalibrators", calibration.NrCalibrators());
    xml.WriteFloat("Intercept", calibration.Intercept);
    xml.WriteFloat("Slope", calibration.Slope);
    xml.WriteFloat("Slope2", calibration.Slope2);
    xml.WriteFloat("StDev", calibration.StDev);
    xml.WriteBool("QuadFit", calibration.QuadFit);
    // The rows follow the count written above; ReadCalibration takes no more than kMaxCalibrators
    // of them back.
    for (int i = 0; i < calibration.NrCalibrators(); ++i) {
      const TCalibrator& c = calibration.Calibrators[static_cast<size_t>(i)];
      xml.WriteFloat(CalibratorKey(i, 1), c.Absorbance);
      xml.WriteFloat(CalibratorKey(i, 2), c.Concentration);
      xml.WriteFloat(CalibratorKey(i, 3), c.Fitted);
    }
  });
}

std::filesystem::path ChemFolder(const std::filesystem::path& dataFolder) { return dataFolder / "chem"; }

// Gives no path for a blank name. The trim serves that test only: FileNamePart receives the name
// as given, and names it turns into the same text share one calibration file.
std::optional<std::filesystem::path> CalibrationFileIn(const std::filesystem::path& folder,
                                                       const std::string& testName) {
  if (TrimBlanks(testName).empty()) return std::nullopt;
  return folder / (FileNamePart(testName) + ".cal.xml");
}

std::optional<std::filesystem::path> CalibrationFile(const std::filesystem::path& dataFolder,
                                                     const std::string& testName) {
  return CalibrationFileIn(ChemFolder(dataFolder), testName);
}

}  // namespace lumetra8::chemometry
