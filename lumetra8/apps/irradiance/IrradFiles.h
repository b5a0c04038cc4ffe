#pragma once
// The irradiance window's files besides its settings: the values file (one row of the parameters in
// use per click, after a header line that names them) and the names of its ".Irr8" spectrum files.
//
// The values file is Windows-1252 text with CR LF line ends. Its name is the output file's with "_" and
// a number before the extension; a row goes into a file only when the file's header names the columns
// of the row, so a file never mixes two sets of parameters.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "calculations/irradiance/IrradParameters.h"
#include "files/AutoSaveNumbering.h"
#include "files/FileResult.h"

namespace lumetra8::irradiance {

inline constexpr int kMaxSpectrumFileNumber = 9999;
inline constexpr const char* kIrr8Extension = ".IRR8";

// irr_1234567890.txt and 0 give irr_1234567890_0.txt in the same folder.
std::filesystem::path ValuesFileOf(const std::filesystem::path& outputFile, int number);
// The first number from `from` on whose values file does not exist.
int NextValuesFileNumber(const std::filesystem::path& outputFile, int from);

// "Date" and "Time", then name and unit of every parameter in use, in id order; with the line end.
std::string ValuesHeader(const TIrradParameters& table);
// Date and time as given, then every value in use: valid ones with 4 decimals, others "N.A."; with the
// line end.
std::string ValuesRow(const std::string& date, const std::string& time, const TIrradParameters& table,
                      char decimalSeparator);

// Appends the row to the values file of `number`, creating it with the header when it does not exist.
// When it exists with another header, `number` moves on to the next free one first. `written` is the
// file the row went to.
TFileResult AppendValues(const std::filesystem::path& outputFile, int& number, const std::string& header,
                         const std::string& row, std::filesystem::path* written = nullptr);

// ".Raw8", ".Rwd8", ".Abs8", ".Trm8", ".Irr8", ".Rfl8", ".Rir8" for measurement types 0..6.
std::string SpectrumExtension(uint8_t measType);
// stem + "0001" + extension and on, in the folder: the first free name up to 9999; nothing when every
// number is taken.
std::optional<std::filesystem::path> AutoSpectrumFileName(const std::filesystem::path& folder, const std::string& stem,
                                                          uint8_t measType, TAutoSaveNumbering& numbering);
// A name typed into the save dialog: kept when its extension is ".irr8" in any case, else ".IRR8" added.
std::string WithIrr8Extension(const std::string& fileName);

}  // namespace lumetra8::irradiance
