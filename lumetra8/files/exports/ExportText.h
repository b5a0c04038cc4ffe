#pragma once
// The number forms of the export files, as the C format directives the file layouts are given in
// ("%7.2f", "%9u", "%3d"), built without the process locale: the decimal sign is an argument.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumetra8 {

// "%<width>.<decimals>f": right-aligned with blanks in at least `width` characters.
std::string FormatFloat(double value, int width, int decimals, char decimalSeparator);
// "%<width>d".
std::string FormatInt(int64_t value, int width = 0);

// A text file built in memory. Lines are appended as they are formed; nothing touches the disk
// until the whole file is written in one go.
class TExportText {
 public:
  explicit TExportText(char decimalSeparator) : m_Separator(decimalSeparator) {}

  TExportText& Text(std::string_view bytes) {
    m_Bytes.append(bytes);
    return *this;
  }
  TExportText& Float(double value, int width, int decimals) {
    m_Bytes += FormatFloat(value, width, decimals, m_Separator);
    return *this;
  }
  TExportText& Int(int64_t value, int width = 0) {
    m_Bytes += FormatInt(value, width);
    return *this;
  }
  // ";" then "%9.3f", the column form most rows are made of.
  TExportText& Column(double value, int width = 9, int decimals = 3) {
    m_Bytes += ';';
    return Float(value, width, decimals);
  }
  TExportText& EndLine() { return Text("\r\n"); }

  const std::string& Bytes() const { return m_Bytes; }

 private:
  char m_Separator;
  std::string m_Bytes;
};

}  // namespace lumetra8
