#pragma once
// Previous-version spectrum files written from their value tables, for the windows' import tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumetra8::test {

// A previous-version file from its value table: marker, serial, coefficients, pixel range, mode, one
// sample per pixel (scope) and the trailer.
inline void WriteLegacy(const std::filesystem::path& file, const std::string& serial, float level) {
  std::vector<float> v(100, 0.0f);
  v[0] = 70;
  for (size_t i = 0; i < 9 && i < serial.size(); ++i) v[1 + i] = float(serial[i]);
  v[74] = 350;
  v[75] = 0.5f;
  v[79] = 0;
  v[80] = 99;
  for (int p = 0; p <= 99; ++p) v.push_back(level + float(p));
  v.insert(v.end(), {12.5f, 2, 0});
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

}  // namespace lumetra8::test
