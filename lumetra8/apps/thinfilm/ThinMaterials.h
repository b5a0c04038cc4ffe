#pragma once
// Material files (".nk"): the optical constants n and k of one material between 150 and 1100 nm,
// either as Cauchy coefficients or as an expanded table per whole nanometre. Text, CR LF, numbers
// always with a point. Reading, writing, expanding, loading into a thin-film record, converting a
// three-column text file, and finding the file a stored path meant. No Qt.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/thinfilm/ThinValues.h"
#include "files/FileResult.h"

namespace lumetra8::thinfilm {

inline constexpr size_t kNkNameLength = 80;
inline constexpr int kFixedConvertedNm = 633;
inline constexpr size_t kMaxTxtPoints = 3648;

struct TNkEntry {
  uint16_t Wavelength = 0;
  float N = 1;
  float K = 0;
};

struct TNkFile {
  std::string Name;
  uint16_t FixedWavelength = 0;
  float FixedN = 0, FixedK = 0;
  uint16_t Start = kFirstTableNm, Stop = kLastTableNm;
  std::array<double, 6> Cauchy{};  // n1, n2, n3, k1, k2, k3
  bool Table = false;
  std::array<TNkEntry, kTableSize> Entries{};

  TNkEntry& Entry(int nm) { return Entries[size_t(nm - kFirstTableNm)]; }
  const TNkEntry& Entry(int nm) const { return Entries[size_t(nm - kFirstTableNm)]; }
  double CauchyN(int nm) const;
  double CauchyK(int nm) const;
};

enum class TMaterialSlot { Coating = 0, Substrate = 1, Reference = 2 };

// Every entry n 1, k 0, its wavelength its index.
void ResetTable(TNkFile& file);
// Parses a file's text (Windows-1252) into `file`; false (and `file` unchanged) when a number the
// format needs does not convert, a table line does not read, a table file has no table line, or n or
// k is no finite number anywhere in 150..1100 nm; `reason` then says which, where it can. Table lines
// and a start or stop outside 150..1100 nm are left out or clamped.
bool ParseNkText(std::string_view text, TNkFile& file, std::string* reason = nullptr);
// Reads the file; on failure "The file %s could not be read." (with the reason after a colon where
// there is one) and `file` unchanged.
TFileResult ReadNkFile(const std::filesystem::path& path, TNkFile& file);
// Entries outside start..stop become n 1, k 0, those inside get the Cauchy formulas.
void ExpandCauchy(TNkFile& file);
// The file's text: table lines only for a table file.
std::string NkFileText(const TNkFile& file);
// Written whole or not at all.
TFileResult WriteNkFile(const std::filesystem::path& path, const TNkFile& file);

// Fills the slot's two tables of the record; a Cauchy material by its formula over the whole table,
// whatever its start and stop. Missing file: "The file %s is not found."; an unreadable one: "The file
// %s could not be read."; the tables then keep their contents. `loaded` receives the file read.
TFileResult LoadMaterial(thinvaluestype& record, const std::filesystem::path& path, TMaterialSlot slot,
                         TNkFile& loaded);

// A three-column text (wavelength, n, k per line; micrometres below 10) as a table material named
// `name`. Fails with the message to show, writing nothing, on two points of one wavelength inside the
// used range or a line without three numbers.
TFileResult ConvertTxtToNk(std::string_view text, const std::string& name, TNkFile& out);

// The file a stored material path means: itself when it exists, else its part after "materials\"
// (or "materials/") in the user's material folder, else in the program's. Backslashes of paths
// written on Windows become folders. Nothing found: the stored path as a path.
std::filesystem::path ResolveMaterialPath(const std::string& stored, const std::filesystem::path& userMaterials,
                                          const std::filesystem::path& programMaterials);
// A file name without its folder, for the labels (either kind of separator).
std::string MaterialFileName(const std::string& path);

}  // namespace lumetra8::thinfilm
