/*
 * Gets reference colour values from command-line tools and Python scripts, for tests to compare
 * their own results with. Spectra are written as CGATS-style text, which spec2cie converts into a
 * second file that is read back by field name, while the values of specplot are picked out of its
 * printed text by their labels. Output that lacks the needed values gives an empty list or a
 * result not marked Ok. A log per folder collects our figures beside the oracle's.
 */
#include "oracle/ColourOracle.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace oracle {

// The exit status is dropped, so callers judge success by the text or the files produced. A pipe
// that cannot be opened gives empty text.
std::string Run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// Tries to read a number at each position and moves on by one character where there is none. Words
// that strtod accepts, such as "inf" and "nan", are rejected because they do not end in a digit or
// a point. Digits inside a name count: "R9 = 12.5" gives 9 and 12.5.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end != p && (std::isdigit(static_cast<unsigned char>(end[-1])) || end[-1] == '.')) {
      values.push_back(v);
      p = end;
    } else {
      ++p;
    }
  }
  return values;
}

namespace {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Fixed notation keeps exponents out of the files: 0.5 becomes 0.500000000.
std::string Fixed(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9f", v);
  return buffer;
}

// Field name -> value of each data set of a CGATS file.
std::vector<std::map<std::string, std::string>> Sets(const std::filesystem::path& file, std::string& white) {
  std::ifstream in(file);
  std::vector<std::string> fields, values;
  std::string token;
  enum { Header, Format, Data } section = Header;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (section == Header && first == "ILLUMINANT_WHITE_POINT_XYZ") {
      // Takes the rest of the line as it stands, any quotes included.
      white = line.substr(line.find(first) + first.size());
    } else if (first == "BEGIN_DATA_FORMAT") {
      section = Format;
    } else if (first == "END_DATA_FORMAT") {
      // Back to Header, so that lines such as NUMBER_OF_SETS between the two blocks are not
      // collected as fields or values.
      section = Header;
    } else if (first == "BEGIN_DATA") {
      section = Data;
    } else if (first == "END_DATA") {
      break;
    } else if (section == Format) {
      fields.push_back(first);
      while (words >> token) fields.push_back(token);
    } else if (section == Data) {
      values.push_back(first);
      while (words >> token) values.push_back(token);
    }
  }
  std::vector<std::map<std::string, std::string>> sets;
  // Without fields the loop's condition would hold for ever, as 0 never exceeds the number of
  // values.
  if (fields.empty()) return sets;
  // Values form one stream, so a set may span several lines. Only complete sets are taken: with 3
  // fields and 7 values there are two, and the seventh value is left out.
  for (size_t row = 0; (row + 1) * fields.size() <= values.size(); ++row) {
    std::map<std::string, std::string> set;
    for (size_t i = 0; i < fields.size(); ++i) set[fields[i]] = values[row * fields.size() + i];
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace

// The number of bands comes from the first set, so all sets must have its length and share its
// wavelengths.
void WriteSpectra(const std::filesystem::path& file, double first, double step,
                  const std::vector<std::vector<double>>& sets, bool reflective) {
  std::ofstream out(file);
  const size_t bands = sets.empty() ? 0 : sets[0].size();
  // The last band lies one step less than the count from the first: 36 bands from 380 in steps of
  // 10 end at 730.
  const double last = first + step * double(bands - 1);
  out << "SPECT\n\nDESCRIPTOR \"test spectrum\"\n";
  out << "MEAS_TYPE \"" << (reflective ? "REFLECTIVE" : "EMISSION") << "\"\n";
  out << "SPECTRAL_BANDS \"" << bands << "\"\n";
  out << "SPECTRAL_START_NM \"" << Fixed(first) << "\"\nSPECTRAL_END_NM \"" << Fixed(last) << "\"\n";
  // Reflectances are in percent, which is why the white added in Spec2CieAll has 100.0 in its
  // bands.
  out << "SPECTRAL_NORM \"" << (reflective ? "100.0" : "1.0") << "\"\n\n";
  out << "NUMBER_OF_FIELDS " << bands << "\nBEGIN_DATA_FORMAT\n";
  for (size_t i = 0; i < bands; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "SPEC_%.6g", first + step * double(i));
    out << name << (i + 1 < bands ? " " : "\n");
  }
  out << "END_DATA_FORMAT\n\nNUMBER_OF_SETS " << sets.size() << "\nBEGIN_DATA\n";
  for (const auto& values : sets)
    for (size_t i = 0; i < values.size(); ++i) out << Fixed(values[i]) << (i + 1 < values.size() ? " " : "\n");
  out << "END_DATA\n";
}

void WriteSpectrum(const std::filesystem::path& file, double first, double step, const std::vector<double>& values,
                   bool reflective) {
  WriteSpectra(file, first, step, {values}, reflective);
}

// Expects the keywords and line ends that WriteSpectra produces. The results come in the order of
// the input's sets, each with the added white's values beside its own.
std::vector<TTristimulus> Spec2CieAll(const std::filesystem::path& reflectance, const std::string& illuminant,
                                      const std::string& observer) {
  // The tool names the white only for some illuminants; a perfect white added as the last set gives it always.
  const auto input = reflectance.parent_path() / (reflectance.stem().string() + "-with-white.sp");
  const auto output = reflectance.parent_path() / (reflectance.stem().string() + "-cie.sp");
  {
    std::ifstream in(reflectance);
    std::ostringstream text;
    text << in.rdbuf();
    std::string t = text.str();
    const size_t sets = t.find("NUMBER_OF_SETS ");
    // The line end in both patterns keeps them from matching BEGIN_DATA_FORMAT and
    // END_DATA_FORMAT, which come earlier in the file.
    const size_t end = t.find("END_DATA\n", t.find("BEGIN_DATA\n"));
    const size_t bands = size_t(std::stoul(t.substr(t.find("NUMBER_OF_FIELDS ") + 17)));
    if (sets == std::string::npos || end == std::string::npos) return {};
    const size_t count = size_t(std::stoul(t.substr(sets + 15)));
    std::string white;
    for (size_t i = 0; i < bands; ++i) white += i + 1 < bands ? "100.0 " : "100.0\n";
    // The white goes in first, since it lies behind the count and leaves that position valid.
    // Changing the count first could shift the end, as when 9 becomes 10.
    t.insert(end, white);
    t.replace(sets, t.find('\n', sets) - sets, "NUMBER_OF_SETS " + std::to_string(count + 1));
    std::ofstream(input) << t;
  }
  // Otherwise a failed run would leave the result of an earlier one to be read as new.
  std::filesystem::remove(output);
  const std::string said = Run("spec2cie -n -i " + Quoted(illuminant) + " -o " + observer + " " + Quoted(input) + " " +
                               Quoted(output) + " 2>&1");
  std::string ignored;
  const auto sets = Sets(output, ignored);
  std::vector<TTristimulus> all;
  for (const auto& set : sets) {
    TTristimulus t;
    // Stopping here leaves fewer results than sets, which the check below treats as a failure.
    if (!set.count("XYZ_X") || !set.count("XYZ_Y") || !set.count("XYZ_Z")) break;
    t.X = std::stod(set.at("XYZ_X"));
    t.Y = std::stod(set.at("XYZ_Y"));
    t.Z = std::stod(set.at("XYZ_Z"));
    t.Ok = true;
    all.push_back(t);
  }
  // A usable answer has at least two sets: one sample and the white.
  if (all.size() < 2 || all.size() != sets.size()) {
    std::fprintf(stderr, "spec2cie did not answer: %s\n", said.c_str());
    return {};
  }
  const TTristimulus white = all.back();
  all.pop_back();
  for (TTristimulus& t : all) {
    t.WhiteX = white.X;
    t.WhiteY = white.Y;
    t.WhiteZ = white.Z;
  }
  return all;
}

TTristimulus Spec2Cie(const std::filesystem::path& reflectance, const std::string& illuminant,
                      const std::string& observer) {
  const auto all = Spec2CieAll(reflectance, illuminant, observer);
  return all.empty() ? TTristimulus{} : all[0];
}

TLightColour Specplot(const std::filesystem::path& light) {
  TLightColour c;
  const std::string text = Run("specplot -v -s " + Quoted(light) + " 2>&1");
  // Looks only at the 80 characters after the label and keeps at most the first count numbers; a
  // missing label gives an empty list.
  const auto after = [&](const std::string& key, size_t count) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::vector<double>();
    std::vector<double> values = Numbers(text.substr(at + key.size(), 80));
    if (values.size() > count) values.resize(count);
    return values;
  };
  const auto xy = after("x,y =", 2);
  // The leading line end ties the label to the start of a line.
  const auto cct = after("\nCCT =", 1);
  const auto cri = after("\nCRI =", 1);
  const auto r9 = after("R9 =", 1);
  // Chromaticity and colour temperature are required; Ra and R9 are optional and keep their
  // initial values when absent.
  if (xy.size() != 2 || cct.size() != 1) return c;
  c.x = xy[0];
  c.y = xy[1];
  c.Cct = cct[0];
  if (cri.size() == 1) c.Ra = cri[0];
  if (r9.size() == 1) c.R9 = r9[0];
  c.Ok = true;
  return c;
}

std::string Python(const std::filesystem::path& folder, const std::string& script,
                   const std::vector<std::string>& arguments) {
  const auto file = folder / "oracle.py";
  // The stream closes with this statement, so the script is complete before Python starts. A later
  // call with the same folder overwrites it.
  std::ofstream(file) << script;
  std::string command = "/usr/bin/python3 " + Quoted(file);
  for (const std::string& a : arguments) command += " '" + a + "'";
  return Run(command + " 2>&1");
}

// Truncates the file and writes the heading; Line and Note then append.
TOracleLog::TOracleLog(const std::filesystem::path& file) : m_File(file) {
  std::ofstream(m_File, std::ios::trunc) << "# case | ours | oracle | difference\n";
}

// The logs live as long as the process, so a folder's file is emptied on the first call for it and
// later calls add to it. The mutex guards the lookup and creation, not the writing.
TOracleLog& TOracleLog::Of(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TOracleLog>> logs;
  std::lock_guard<std::mutex> lock(mutex);
  auto& log = logs[folder];
  if (!log) log.reset(new TOracleLog(std::filesystem::path(folder) / "oracle.txt"));
  return *log;
}

void TOracleLog::Line(const std::string& what, double ours, double theirs) {
  char buffer[512];
  // A negative difference means that the oracle's value is the larger one. Text beyond the buffer
  // is cut off.
  std::snprintf(buffer, sizeof buffer, "%-48s %14.6f %14.6f %12.6f\n", what.c_str(), ours, theirs, ours - theirs);
  // Opened and closed for this one line, so what is logged stays in the file if the test crashes
  // later.
  std::ofstream(m_File, std::ios::app) << buffer;
}

void TOracleLog::Note(const std::string& text) { std::ofstream(m_File, std::ios::app) << "# " << text << "\n"; }

}  // namespace oracle
