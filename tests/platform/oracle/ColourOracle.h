#pragma once
// Independent oracles for the colour and light calculations: the colour-management tools spec2cie and
// specplot (their own built-in 1-nm tables, not the data package's files) run on CGATS ".sp" files the
// tests write, and numpy/scipy through /usr/bin/python3. Each test that compares with them lists its
// cases in oracle.txt of its build folder: our value beside the oracle's, one line per case.

#include <filesystem>
#include <string>
#include <vector>

namespace oracle {

// The standard output of a shell command; empty when it could not run.
std::string Run(const std::string& command);
// Every number in a text, in order.
std::vector<double> Numbers(const std::string& text);

// A spectrum at equal steps, written as a CGATS ".sp" file. Reflectances are in percent
// (SPECTRAL_NORM 100) and marked REFLECTIVE; light is EMISSION.
void WriteSpectrum(const std::filesystem::path& file, double first, double step, const std::vector<double>& values,
                   bool reflective);
// The same with several sets of one grid in one file.
void WriteSpectra(const std::filesystem::path& file, double first, double step,
                  const std::vector<std::vector<double>>& sets, bool reflective);

struct TTristimulus {
  bool Ok = false;
  double X = 0, Y = 0, Z = 0;                 // reflectance in percent gives Y up to 100
  double WhiteX = 0, WhiteY = 0, WhiteZ = 0;  // the illuminant's white, Y = 100
};
// spec2cie of a reflectance file under an illuminant named by the tool ("A", "D65") or given as a
// spectrum file, for an observer "1931_2" or "1964_10".
TTristimulus Spec2Cie(const std::filesystem::path& reflectance, const std::string& illuminant,
                      const std::string& observer);
// The same for every set of the file, in order; empty when the tool did not answer.
std::vector<TTristimulus> Spec2CieAll(const std::filesystem::path& reflectance, const std::string& illuminant,
                                      const std::string& observer);

struct TLightColour {
  bool Ok = false;
  double x = 0, y = 0, Cct = 0, Ra = 0, R9 = 0;
};
// specplot -v -s of a light's spectrum file.
TLightColour Specplot(const std::filesystem::path& light);

// The standard output of a python script run with arguments.
std::string Python(const std::filesystem::path& folder, const std::string& script,
                   const std::vector<std::string>& arguments);

// oracle.txt in the test's build folder, begun anew by each run of the test program.
class TOracleLog {
 public:
  static TOracleLog& Of(const std::string& folder);
  void Line(const std::string& what, double ours, double theirs);
  void Note(const std::string& text);

 private:
  explicit TOracleLog(const std::filesystem::path& file);
  std::filesystem::path m_File;
};

}  // namespace oracle
