/*
 * Works out where devices go on a printed page and takes apart the text lines printed with the
 * chart; it draws nothing itself.
 */
#include "spectrum/window/PrintLayout.h"

#include <cmath>
#include <cstdlib>

namespace lumetra8 {

// On a page of 4000 x 2800, device 4 is in column 1, row 1: X is 100 + 800 = 900 and Y is 56 +
// 2800 - 140 - 70 = 2646.
TPrintPoint TPrintLayout::DevicePosition(int index) const {
  const int column = index / 3;
  const int row = index % 3;
  return {Margin() + (m_W / 5) * column, static_cast<int>(std::lround(row * 0.02 * m_H)) + m_H - m_H / 20 - m_H / 40};
}

namespace {
// The casts keep bytes from 0x80 up, which a signed char would put below the blank.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

std::string PrintDeviceText(std::string_view friendlyName, std::string_view serial, std::string_view cursorStatus) {
  std::string text = std::string(friendlyName) + "(" + std::string(serial) + ") ";
  const std::string_view serial9 = serial.substr(0, 9);
  // An empty serial would match an empty status line, hence the first test.
  if (!serial9.empty() && cursorStatus.substr(0, 9) == serial9) {
    const size_t skip = Trim(friendlyName).size();
    if (skip < cursorStatus.size()) text += cursorStatus.substr(skip);
  }
  return text;
}

int DescriptionColour(std::string_view line) {
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return 0;
  std::string head(Trim(line.substr(0, comma)));
  // The description writes colours in Pascal hex notation ("$00FF0000").
  int base = 10;
  if (!head.empty() && head.front() == '$') {
    head.erase(0, 1);
    base = 16;
  }
  char* end = nullptr;
  const long value = std::strtol(head.c_str(), &end, base);
  // Without any digits end stays at the start, and the colour is 0.
  return end != head.c_str() ? static_cast<int>(value) : 0;
}

std::string DescriptionText(std::string_view line) {
  const size_t comma = line.find(',');
  return comma == std::string_view::npos ? std::string() : std::string(line.substr(comma + 1));
}

}  // namespace lumetra8
