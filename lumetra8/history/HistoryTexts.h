#pragma once
// The texts of a history channel that files and axes hold: function descriptions, the value axis
// title, the header and rows of the data file (".dat") and its reader. Qt-free; texts are UTF-8 (the
// writer turns them into Windows-1252). Files hold English only; the screen shows an irradiance
// parameter's name and unit translated, the same on the value axis as in the settings' list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SharedSource/DateTimeValue.h"
#include "history/HCFRecord.h"

namespace lumetra8 {

// "L*", "a*", "b*", "X", "Y", "Z", "H", "C", "dE", "dL", "da", "db"; "" past the table.
std::string ColourParameterName(int index);

// The description of the data file header ("Integral: between ... nm. Multiplied with: ... . ");
// empty for types without one.
std::string FunctionDescriptionOf(const THCFRecord& function);
// "Scope Mode" ... "Temperature Mode" (data file), or with "Scope minus Dark Mode" (Excel).
std::string DatModeText(uint8_t mode);
std::string ExcelModeText(uint8_t mode);
// The text of the Excel column: name, blank, description, blank, mode.
std::string ExcelFunctionDescription(const THCFRecord& function);
// Turns an English text into the user's language (the program passes QCoreApplication::translate);
// an empty one leaves the English text.
using THistoryTranslator = std::function<std::string(const char* english)>;
// An irradiance parameter's name and unit as the screen shows them: through the translator, cut to 30
// and 10 characters.
std::string HistoryIrradianceDisplayName(int index, const THistoryTranslator& translate);
std::string HistoryIrradianceDisplayUnit(int index, const THistoryTranslator& translate);

// The value axis title, an irradiance parameter's name and unit shown through `translate`; type 7
// keeps `current`.
std::string ValueAxisTitle(const THCFRecord& function, const std::string& current, const THistoryTranslator& translate);

// What the header tells of the linked device (types 0 and 3 only).
struct THistoryDeviceLines {
  std::string FriendlyName;
  float IntegrationTime = 0;
  uint32_t Averages = 0;
};
// The whole header, lines ended by CR LF.
std::string DatHeaderText(const THCFRecord& function, TDateTime start, const std::optional<THistoryDeviceLines>& device,
                          char decimalSeparator);
// One row: time of day in columns 1-12, seconds in 14-23, value in 25-39, CR LF; a value that is not
// a finite number is written "NaN".
std::string DatRowText(TDateTime timeOfDay, double elapsedSeconds, double value, char decimalSeparator);

// A data file as read back.
struct THistoryDataFile {
  std::string TitleLine;
  std::string DescriptionLine;
  // The function type the description names, and the parameter it names when it names one. A
  // description of a parameter type whose name is none of that type's names sets neither the type nor
  // a parameter, and says what it named: "no known irradiance parameter ("...")".
  std::optional<uint8_t> FunctionType;
  std::optional<uint8_t> IrradianceParameter;
  std::optional<uint8_t> ColourParameter;
  std::string UnknownParameter;
  struct TRow {
    double Seconds = 0, Value = 0;
  };
  std::vector<TRow> Rows;
};
// Nothing when the file ends before its description line. Rows whose seconds or value are not finite
// decimal numbers ("," read as ".") are skipped.
std::optional<THistoryDataFile> ParseHistoryDataFile(std::string_view text);

// The points of a data file for the chart, and what the reader changes in the function (type,
// parameter, and the time unit of an automatic axis).
struct THistoryDataSeries {
  std::vector<std::pair<double, double>> Points;
  std::string TimeTitle;
  double AxisMin = 0, AxisMax = 0;  // the fixed axis's range
};
THistoryDataSeries HistoryDataSeries(const THistoryDataFile& file, THCFRecord& function);

}  // namespace lumetra8
