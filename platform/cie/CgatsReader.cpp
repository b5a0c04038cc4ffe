#include "cie/CgatsReader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace cie {

namespace {

// Whitespace-separated tokens; a quoted string is one token without its quotes (possibly empty).
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '"') {
      const size_t end = line.find('"', i + 1);
      const size_t stop = end == std::string::npos ? line.size() : end;
      tokens.push_back(line.substr(i + 1, stop - i - 1));
      i = stop + 1;
    } else {
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '\n') ++j;
      tokens.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return tokens;
}

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
}

bool IsSpectralField(const std::string& name) { return name.rfind("SPEC_", 0) == 0; }

enum class TSection { Header, Format, Data, Done };

// Appends the tokens up to `end`; true when `end` was among them.
bool TakeUntil(const std::vector<std::string>& tokens, const char* end, std::vector<std::string>& out) {
  for (const std::string& t : tokens) {
    if (t == end) return true;
    out.push_back(t);
  }
  return false;
}

}  // namespace

std::string ParseSpectralCgats(const std::string& text, const std::string& name, TCgatsSpectra& out) {
  out = TCgatsSpectra{};
  std::map<std::string, std::string> keywords;
  std::vector<std::string> fields;
  std::vector<std::string> cells;
  TSection section = TSection::Header;
  std::istringstream lines(text);
  std::string line;
  while (section != TSection::Done && std::getline(lines, line)) {
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    switch (section) {
      case TSection::Header:
        if (tokens[0] == "BEGIN_DATA_FORMAT") {
          section = TSection::Format;
        } else if (tokens[0] == "BEGIN_DATA") {
          section = TSection::Data;
        } else if (tokens.size() >= 2) {
          keywords[tokens[0]] = tokens[1];
        }
        break;
      case TSection::Format:
        if (TakeUntil(tokens, "END_DATA_FORMAT", fields)) section = TSection::Header;
        break;
      case TSection::Data:
        // A quoted empty cell is a token of its own, so it keeps its place in the set.
        if (TakeUntil(tokens, "END_DATA", cells)) section = TSection::Done;
        break;
      case TSection::Done:
        break;
    }
  }

  const auto fail = [&](const std::string& why) { return name + ": " + why; };
  if (section != TSection::Done) return fail("truncated (no END_DATA)");
  double start = 0, end = 0, bandsValue = 0;
  const char* missing = nullptr;
  if (!keywords.count("SPECTRAL_START_NM"))
    missing = "SPECTRAL_START_NM";
  else if (!keywords.count("SPECTRAL_END_NM"))
    missing = "SPECTRAL_END_NM";
  else if (!keywords.count("SPECTRAL_BANDS"))
    missing = "SPECTRAL_BANDS";
  if (missing) return fail(std::string("no ") + missing);
  if (!ParseNumber(keywords["SPECTRAL_START_NM"], start) || !ParseNumber(keywords["SPECTRAL_END_NM"], end) ||
      !ParseNumber(keywords["SPECTRAL_BANDS"], bandsValue) || bandsValue < 2 || bandsValue != std::floor(bandsValue) ||
      !(end > start))
    return fail("spectral range is not usable");
  const size_t bands = size_t(bandsValue);
  if (fields.empty()) return fail("no data format");
  size_t spectral = 0;
  for (const std::string& f : fields) spectral += IsSpectralField(f) ? 1 : 0;
  if (spectral != bands) return fail("SPECTRAL_BANDS does not match the spectral fields");
  if (cells.size() % fields.size() != 0 || cells.empty()) return fail("truncated data");
  const size_t rows = cells.size() / fields.size();
  double declared = 0;
  if (keywords.count("NUMBER_OF_SETS") && ParseNumber(keywords["NUMBER_OF_SETS"], declared) && declared != double(rows))
    return fail("truncated data (fewer sets than NUMBER_OF_SETS)");

  out.First = start;
  out.Step = (end - start) / double(bands - 1);
  out.Bands = bands;
  bool warned = false;
  for (size_t r = 0; r < rows; ++r) {
    std::vector<double> values;
    values.reserve(bands);
    std::string id;
    for (size_t f = 0; f < fields.size(); ++f) {
      const std::string& cell = cells[r * fields.size() + f];
      if (!IsSpectralField(fields[f])) {
        if (fields[f] == "SAMPLE_ID") id = cell;
        continue;
      }
      double v = 0;
      if (!ParseNumber(cell, v)) {
        v = 0;
        if (!warned) {
          out.Warnings.push_back(name + ": a cell that is not a finite number (\"" + cell + "\", set " +
                                 std::to_string(r + 1) + ", field " + fields[f] + ") reads 0");
          warned = true;
        }
      }
      values.push_back(v);
    }
    out.Sets.push_back(std::move(values));
    out.SampleIds.push_back(id);
  }
  return {};
}

std::string ReadSpectralCgats(const std::filesystem::path& file, TCgatsSpectra& out) {
  out = TCgatsSpectra{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return file.string() + ": cannot be opened";
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return file.string() + ": cannot be read";
  return ParseSpectralCgats(text.str(), file.string(), out);
}

}  // namespace cie
