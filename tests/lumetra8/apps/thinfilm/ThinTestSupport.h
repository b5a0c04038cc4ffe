#pragma once
// Shared pieces of the thin-film tests: records over a simple linear wavelength axis, the default
// materials from the source tree, and the Python oracle.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/thinfilm/ThinMaterials.h"
#include "apps/thinfilm/ThinValues.h"

namespace thintest {

using namespace lumetra8;
using namespace lumetra8::thinfilm;

inline std::filesystem::path Materials() { return std::filesystem::path(THINFILM_SOURCE) / "materials"; }
// The materials the program ships, in its resource folder.
inline std::filesystem::path ShippedMaterials() {
  return std::filesystem::path(THINFILM_SOURCE).parent_path().parent_path() / "share" / "materials";
}
inline std::filesystem::path Silica() { return ShippedMaterials() / "oxides" / "SiO2_(therm).nk"; }
inline std::filesystem::path Silicon() { return ShippedMaterials() / "semiconductors" / "Si_(100).nk"; }

// Pixel p at first + p * step nm.
inline void LinearAxis(thinvaluestype& r, double first, double step, int pixels) {
  for (int p = 0; p < pixels; ++p) r.wavelength[size_t(p)] = first + step * p;
}

inline void Constant(TMaterialTable& n, TMaterialTable& k, float nv, float kv) {
  n.fill(nv);
  k.fill(kv);
}

// The default coating on the default substrate, the substrate as reference.
inline void DefaultMaterials(thinvaluestype& r) {
  TNkFile loaded;
  LoadMaterial(r, Silica(), TMaterialSlot::Coating, loaded);
  LoadMaterial(r, Silicon(), TMaterialSlot::Substrate, loaded);
  LoadMaterial(r, Silicon(), TMaterialSlot::Reference, loaded);
}

// Runs the oracle on an input file; its printed numbers.
inline std::vector<double> Oracle(const std::string& command, const std::filesystem::path& input) {
  const std::string line = std::string(PYTHON) + " " + THINFILM_ORACLE + " " + command + " " + input.string();
  std::vector<double> values;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return values;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  ::pclose(pipe);
  std::istringstream in(text);
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

}  // namespace thintest
