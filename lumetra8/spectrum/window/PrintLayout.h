#pragma once
// Where a printed chart page puts its parts, in printer units of a landscape page W x H: date and title
// on top, the chart in the middle, the devices in columns of three at the foot; the legend page lists
// one coloured box and text per series.

#include <string>
#include <string_view>

namespace lumetra8 {

struct TPrintPoint {
  int X = 0;
  int Y = 0;
};
struct TPrintRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TPrintLayout {
 public:
  TPrintLayout(int pageWidth, int pageHeight) : m_W(pageWidth), m_H(pageHeight) {}
  int Margin() const { return m_W / 40; }
  TPrintPoint DatePosition() const { return {m_W - m_W / 15, 0}; }
  TPrintPoint TitlePosition() const { return {Margin(), 0}; }
  // Device i (0-based, store order): three to a column, columns W/5 apart.
  TPrintPoint DevicePosition(int index) const;
  TPrintRect ChartRect() const { return {Margin(), m_H / 40, m_W - Margin(), m_H - m_H / 10}; }
  // A chart alone on its page (no devices at the foot), as the application windows print theirs.
  TPrintRect ChartPageRect() const { return {Margin(), m_H / 40, m_W - Margin(), m_H - m_H / 20}; }
  // Legend page, line k: the colour box and the text position.
  TPrintRect LegendBox(int line) const { return {Margin(), 40 + 90 * line, Margin() + 70, 110 + 90 * line}; }
  TPrintPoint LegendText(int line) const { return {Margin() + 100, 40 + 90 * line}; }

 private:
  int m_W;
  int m_H;
};

// The text printed for a device: friendly name "(" serial ")" and a blank; for the device whose first
// nine serial characters open the cursor status line, that line after as many characters as the
// trimmed friendly name has.
std::string PrintDeviceText(std::string_view friendlyName, std::string_view serial, std::string_view cursorStatus);

// The colour (0x00BBGGRR) written before the first comma of a series description line; 0 when none.
int DescriptionColour(std::string_view line);
std::string DescriptionText(std::string_view line);

}  // namespace lumetra8
