/*
 * Turns a history channel's record into the texts of its axes, Excel column and data file, and
 * reads such a data file back into chart points. DatHeaderText and DatRowText fix the file's
 * layout, and ParseHistoryDataFile relies on that layout by line position, by the words before the
 * first colon of the description, and by blank-separated columns. A change to the writing side
 * therefore needs the matching change in the reader. HistoryDataSeries then takes the parsed file,
 * writes what it found into the caller's record and scales the times to the unit of the axis.
 */
#include "history/HistoryTexts.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "SharedSource/NumberText.h"
#include "SharedSource/Windows1252.h"
#include "calculations/irradiance/IrradParameters.h"
#include "history/HistoryRules.h"
#include "history/HistoryValues.h"

namespace lumetra8 {

namespace {

// Indexed by colorparam, so the order must stay that of the array in ColourParameter of
// HistoryValues.cpp. The names also go into data files and are matched when these are read, so a
// renamed entry is no longer found in files already written.
constexpr std::array<const char*, kHistoryColourParameters> kColourNames{"L*", "a*", "b*", "X",  "Y",  "Z",
                                                                         "H",  "C",  "dE", "dL", "da", "db"};
// Indexed by mmode, like the two tables after it. An entry left out would not fail to compile: it
// would leave a null pointer at the end of the array, which the bounds checks on
// kHistoryMeasureModes let through.
constexpr std::array<const char*, kHistoryMeasureModes> kDatModes{"Scope Mode",
                                                                  "Scope Corrected for Dark Mode",
                                                                  "Absorbance Mode",
                                                                  "Transmittance Mode",
                                                                  "Absolute Irradiance Mode",
                                                                  "Reflectance Mode",
                                                                  "Relative Irradiance Mode",
                                                                  "Temperature Mode"};
// Differs from kDatModes in the entry at index 1 alone.
constexpr std::array<const char*, kHistoryMeasureModes> kExcelModes{
    "Scope Mode",       "Scope minus Dark Mode",    "Absorbance Mode", "Transmittance Mode", "Absolute Irradiance Mode",
    "Reflectance Mode", "Relative Irradiance Mode", "Temperature Mode"};
constexpr std::array<const char*, kHistoryMeasureModes> kModeAxisTitles{
    "Scope [Counts]",          "Scope Corrected for Dark [Counts]",
    "Absorbance [A.U.]",       "Transmittance [%]",
    "Intensity [µW/cm²]",      "Reflectance [%]",
    "Relative Irradiance [%]", "Temperature [°C]"};

constexpr const char* kCrLf = "\r\n";

// Both limits count characters, not bytes, and apply after translation.
constexpr size_t kDisplayNameLength = 30;
constexpr size_t kDisplayUnitLength = 10;

// The first `count` characters of a UTF-8 text.
std::string CutCharacters(const std::string& text, size_t count) {
  // Steps over whole code points, so the cut never falls inside a multi-byte character such as "µ"
  // or "²". A text shorter than the limit comes back whole.
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) NextCodePoint(text, pos);
  return text.substr(0, pos);
}

std::string Translated(std::string_view english, const THistoryTranslator& translate) {
  // The copy supplies the terminating zero that the translator's const char* needs and a
  // string_view does not promise.
  const std::string text(english);
  return translate ? translate(text.c_str()) : text;
}

// printf's "%<width>.<decimals>f" with the given separator, whatever the process locale says.
std::string Fixed(double value, int width, int decimals, char sep) {
  std::string text = FormatFixed(value, decimals, sep);
  // The width is a minimum, as in printf: a longer number is kept whole and pushes the rest of its
  // row to the right.
  if (int(text.size()) < width) text.insert(0, size_t(width) - text.size(), ' ');
  return text;
}

std::string RightAligned(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Empty lines are kept, because the reader counts lines, but a line end at the very end of the
// text adds no further line. The views point into the text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Lets files with CR LF and with bare LF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Splits at runs of blanks and tabs, so the padding that aligns the columns yields no empty
// fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::optional<double> FiniteNumber(std::string_view field) {
  std::string text(field);
  // Data files may hold either decimal separator, and nothing in them says which, so both are
  // brought to a point before parsing.
  std::replace(text.begin(), text.end(), ',', '.');
  const auto value = TryParseFloat(text, '.');
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The parameter of `count` whose name `text` begins with, ended by ".", a blank or the end of the line
// (the writer puts ". " after it). Names hold blanks and dots ("Radiant Flux (Outside)", "Complimentary
// Dom. Wavel.") and begin others ("Photon Flux", "Photon Flux/m2"): the longest that fits is the one.
template <class NameOf>
std::optional<uint8_t> ParameterNamed(std::string_view text, int count, NameOf nameOf) {
  std::optional<uint8_t> found;
  size_t foundLength = 0;
  for (int i = 0; i < count; ++i) {
    const std::string_view name = nameOf(i);
    // A later name must be strictly longer to replace the one found, so of two equal names the
    // first stays.
    if (name.empty() || name.size() <= foundLength || !text.starts_with(name)) continue;
    // Refuses a name that is merely the start of a longer word: in "Photon Flux/m2. " the name
    // "Photon Flux" is followed by "/" and is passed over.
    if (text.size() > name.size() && text[name.size()] != '.' && text[name.size()] != ' ') continue;
    found = uint8_t(i);
    foundLength = name.size();
  }
  return found;
}

// What a description names where no parameter is known: its text up to the next ".".
std::string UnknownParameter(const char* kind, std::string_view text) {
  return std::string("no known ") + kind + " (\"" + std::string(text.substr(0, text.find('.'))) + "\")";
}

// Finds the type by comparing the words before the first ":" or "," with those
// FunctionDescriptionOf writes. The comparison is exact, case included, and a description that
// matches none leaves the file's optional fields unset.
void ReadFunctionType(std::string_view line, THistoryDataFile& file) {
  if (line.empty()) return;
  const std::string_view head = line.substr(0, line.size() - 1);  // the last character is never taken
  const size_t sep = head.find_first_of(":,");
  // "Script:Scope Mode" is cut at its colon. In a bare "Script:" the colon is the dropped last
  // character, so no separator is found and the whole head is the type; both give "Script".
  const std::string_view type = head.substr(0, sep);
  // Start of the parameter's name. For "Color parameter: L*. Scope Mode" the colon is at 15, rest
  // starts at 16 and moves over the blank to 17, leaving "L*. Scope Mode" for ParameterNamed.
  size_t rest = sep == std::string_view::npos ? line.size() : sep + 1;
  while (rest < line.size() && line[rest] == ' ') ++rest;
  if (type == "Integral") {
    file.FunctionType = kHistoryIntegral;
  } else if (type == "Average") {
    file.FunctionType = kHistoryAverage;
  } else if (type == "User Defined Function") {
    file.FunctionType = kHistoryUserDefined;
  } else if (type == "Script") {
    file.FunctionType = kHistoryScript;
  } else if (type == "Peak Wavelength") {
    file.FunctionType = kHistoryPeak;
  } else if (type == "Irradiance parameter") {
    // A name the program does not know changes nothing: its values must not be shown as another
    // parameter's.
    const std::string_view name = line.substr(rest);
    // Compares with the English names, which FunctionDescriptionOf writes too; the translated
    // display names never reach the file.
    file.IrradianceParameter = ParameterNamed(name, kHistoryIrradianceParameters, irradiance::ParameterName);
    if (file.IrradianceParameter)
      file.FunctionType = kHistoryIrradiance;
    else
      file.UnknownParameter = UnknownParameter("irradiance parameter", name);
  } else if (type == "Color parameter") {
    const std::string_view name = line.substr(rest);
    file.ColourParameter =
        ParameterNamed(name, kHistoryColourParameters, [](int i) { return std::string_view(kColourNames[size_t(i)]); });
    if (file.ColourParameter)
      file.FunctionType = kHistoryColour;
    else
      file.UnknownParameter = UnknownParameter("colour parameter", name);
  }
}

}  // namespace

std::string ColourParameterName(int index) {
  return index >= 0 && index < kHistoryColourParameters ? kColourNames[size_t(index)] : "";
}

std::string DatModeText(uint8_t mode) { return mode < kHistoryMeasureModes ? kDatModes[mode] : ""; }
std::string ExcelModeText(uint8_t mode) { return mode < kHistoryMeasureModes ? kExcelModes[mode] : ""; }

std::string FunctionDescriptionOf(const THCFRecord& f) {
  // The separator is asked for here, so the one passed to DatHeaderText does not reach the numbers
  // of the description.
  const char sep = UserDecimalSeparator();
  // Width 7 pads smaller numbers: 400 and 700 give "between  400.00 and  700.00" with a point as
  // separator.
  const auto range = [&] { return "between " + Fixed(f.fromnm, 7, 2, sep) + " and " + Fixed(f.tonm, 7, 2, sep); };
  // The words before each colon are the keys ReadFunctionType looks for, so they must stay English
  // and change in both places together.
  switch (f.ftype) {
    case kHistoryIntegral:
      return "Integral: " + range() + " nm. Multiplied with: " + Fixed(f.mf, 7, 4, sep) + ". ";
    case kHistoryUserDefined:
      return "User Defined Function: " + f.udstring + ". ";
    case kHistoryPeak:
      if (f.peakoutput == 0) return "Peak Wavelength: " + range() + " nm. ";
      if (f.peakoutput == 1) return "Peak Intensity: " + range() + " nm. ";
      return "";
    case kHistoryIrradiance:
      return "Irradiance parameter: " + std::string(irradiance::ParameterName(f.irradparam)) + ". ";
    case kHistoryColour:
      return "Color parameter: " + ColourParameterName(f.colorparam) + ". ";
    case kHistoryScript:
      return "Script:";
    case kHistoryAverage:
      return "Average: " + range() + " nm";
    default:
      return "";
  }
}

std::string ExcelFunctionDescription(const THCFRecord& f) {
  // Descriptions ending in ". " are followed by two blanks before the mode, their own and the one
  // added here.
  return f.function + " " + FunctionDescriptionOf(f) + " " + ExcelModeText(f.mmode);
}

std::string HistoryIrradianceDisplayName(int index, const THistoryTranslator& translate) {
  const std::string_view name = irradiance::ParameterName(index);
  // An index without a name gives an empty text and does not call the translator.
  return name.empty() ? std::string() : CutCharacters(Translated(name, translate), kDisplayNameLength);
}

std::string HistoryIrradianceDisplayUnit(int index, const THistoryTranslator& translate) {
  const std::string_view unit = irradiance::ParameterUnit(index);
  return unit.empty() ? std::string() : CutCharacters(Translated(unit, translate), kDisplayUnitLength);
}

std::string ValueAxisTitle(const THCFRecord& f, const std::string& current, const THistoryTranslator& translate) {
  switch (f.ftype) {
    case kHistoryPeak:
      // Any peakoutput other than 1 counts as the wavelength, as in PeakValue.
      return f.peakoutput == 1 ? "Peak Intensity" : "Peak Wavelength [nm]";
    case kHistoryIrradiance:
      return HistoryIrradianceDisplayName(f.irradparam, translate) + " [" +
             HistoryIrradianceDisplayUnit(f.irradparam, translate) + "]";
    case kHistoryColour:
      return ColourParameterName(f.colorparam);
    case kHistoryIntegral:
    case kHistoryUserDefined:
    case kHistoryScript:
    case kHistoryAverage:
      // These types are titled by the measuring mode; a mode past the table keeps the current
      // title.
      return f.mmode < kHistoryMeasureModes ? kModeAxisTitles[f.mmode] : current;
    default:
      return current;
  }
}

std::string DatHeaderText(const THCFRecord& f, TDateTime start, const std::optional<THistoryDeviceLines>& device,
                          char sep) {
  std::string t = "History Channel Functions Measurement Report";
  t += kCrLf;
  t += kCrLf;
  // Must stay the third line of the file: the reader takes its title from that position.
  t += "Measurements started at Date: " + FormatDateTime("dd-mmm-yyyy", start) +
       " Time: " + FormatDateTime("hh:nn:ss", start) + kCrLf;
  t += kCrLf;
  // This block is present for some channels and not for others, which is why the reader searches
  // for the description heading instead of counting lines down to it.
  if (device && (f.ftype == kHistoryIntegral || f.ftype == kHistoryIrradiance)) {
    t += "Spectrometer ID : " + CutCharacters(device->FriendlyName, 64) + kCrLf;
    t += "Integration Time: " + Fixed(device->IntegrationTime, 4, 2, sep) + " ms" + kCrLf;
    t += "Averages        : " + std::to_string(device->Averages) + " scans" + kCrLf;
    t += kCrLf;
  }
  // The reader compares the first 27 characters, the text without its colon. It then expects one
  // empty line, the description, another empty line and the column titles, in this order.
  t += "Description of the Function:";
  t += kCrLf;
  t += kCrLf;
  t += FunctionDescriptionOf(f) + DatModeText(f.mmode) + kCrLf;
  t += kCrLf;
  t += "Time         Seconds   Function Value";
  t += kCrLf;
  return t;
}

std::string DatRowText(TDateTime timeOfDay, double seconds, double value, char sep) {
  // Infinities are written as "NaN" too. The reader's FiniteNumber rejects that word, so such a
  // row stays visible in the file but adds no point to the chart.
  const std::string valueText = std::isfinite(value) ? Fixed(value, 15, 4, sep) : RightAligned("NaN", 15);
  // The time of day holds no blank, so a row splits into exactly three fields. With a point, 12.5
  // seconds and the value 3.14159 become "    12.500" and "         3.1416"; a number wider than
  // its column is still kept apart by the single blank between them.
  return FormatDateTime("hh:nn:ss.zzz", timeOfDay) + " " + Fixed(seconds, 10, 3, sep) + " " + valueText + kCrLf;
}

std::optional<THistoryDataFile> ParseHistoryDataFile(std::string_view text) {
  const auto lines = Lines(text);
  THistoryDataFile file;
  // Skips the report's name and the empty line below it.
  size_t i = 2;
  if (i >= lines.size()) return std::nullopt;
  file.TitleLine = lines[i++];
  while (i < lines.size() && lines[i].substr(0, 27) != "Description of the Function") ++i;
  i += 2;  // the title line and the empty line after it
  // Also catches a file without the heading: the search then stops at the end, and the two lines
  // added lead past it.
  if (i >= lines.size()) return std::nullopt;
  file.DescriptionLine = lines[i++];
  ReadFunctionType(file.DescriptionLine, file);
  // May lead past the end. A file that stops after its description is still returned, with no
  // rows.
  i += 2;  // the empty line and the column titles
  for (; i < lines.size(); ++i) {
    const auto fields = Fields(lines[i]);
    // Drops empty and broken-off lines; fields after the third are ignored.
    if (fields.size() < 3) continue;
    const auto seconds = FiniteNumber(fields[1]);
    const auto value = FiniteNumber(fields[2]);
    if (seconds && value) file.Rows.push_back({*seconds, *value});
  }
  return file;
}

THistoryDataSeries HistoryDataSeries(const THistoryDataFile& file, THCFRecord& f) {
  // What the file does not name stays as the caller's record has it.
  if (file.FunctionType) f.ftype = *file.FunctionType;
  if (file.IrradianceParameter) f.irradparam = *file.IrradianceParameter;
  if (file.ColourParameter) f.colorparam = *file.ColourParameter;
  THistoryDataSeries series;
  for (const auto& row : file.Rows) series.Points.emplace_back(row.Seconds, row.Value);
  // On a fixed axis the record's own time unit is used and left unchanged; on an automatic one it
  // is chosen below and written back to the record.
  if (f.fdx == 1) {
    const double divisor = SecondsPerUnit(f.smh);
    for (auto& p : series.Points) p.first /= divisor;
    series.TimeTitle = TimeAxisTitle(f.smh);
    // The last row is taken as the latest, so rows are expected in order of time. displaytime is
    // in the axis unit: with the last point at 15 and a displaytime of 10 the axis runs from 5 to
    // 15, with a displaytime of 20 from 0 to 20.
    const double x = series.Points.empty() ? 0 : series.Points.back().first;
    if (x - f.displaytime > 0) {
      series.AxisMin = x - f.displaytime, series.AxisMax = x;
    } else {
      series.AxisMin = 0, series.AxisMax = f.displaytime;
    }
    return series;
  }
  const double lastMs = file.Rows.empty() ? 0 : file.Rows.back().Seconds * 1000;
  // The limits are two hours and five minutes in milliseconds, and both must be exceeded: a last
  // row at 300 s stays in seconds, at 301 s it becomes minutes, at 7201 s hours. The unit has to
  // be set before the divisor is fetched for it. The axis range stays 0 to 0 on this path.
  f.smh = lastMs > 7200000 ? kHistoryHours : lastMs > 300000 ? kHistoryMinutes : kHistorySeconds;
  const double divisor = SecondsPerUnit(f.smh);
  for (auto& p : series.Points) p.first /= divisor;
  series.TimeTitle = TimeAxisTitle(f.smh);
  return series;
}

}  // namespace lumetra8
