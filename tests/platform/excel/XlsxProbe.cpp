/*
 * Runs a Python script that creates or dumps workbooks, and turns the dump's tab-separated lines
 * into ProbeSheet records. A "sheet" line opens a record, and the cell, format and width lines
 * after it go into the record opened last, so the order of the lines decides their owner. The
 * comparison then walks the host's workbook, looks its values up in those records and reports
 * differences as GoogleTest failures. A script that fails raises an exception carrying what it
 * printed.
 */
#include "XlsxProbe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace excel_probe {

namespace {

using platform::excel::CellValue;
using platform::excel::DateTime;

// Inside single quotes the shell has no escape for a quote, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string RunProbe(const std::string& mode, const std::filesystem::path& file) {
  // The mode goes in unquoted, as the callers pass fixed words. Standard error is merged so that a
  // Python traceback ends up in the exception's message.
  const std::string command =
      "/usr/bin/python3 " + Quote(XLSX_PROBE_SCRIPT) + " " + mode + " " + Quote(file.string()) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start the reader");
  std::string output;
  char buffer[65536];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  // The exit code has a meaning only after a normal exit, hence the order of the two tests; a
  // script killed by a signal counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the reader failed on " + file.string() + ":\n" + output);
  return output;
}

// Two hex digits make one byte, so "4142" gives "AB"; tabs and line ends in a text therefore
// cannot split the dump's lines. A lone "-" stands for empty text.
std::string Unhex(const std::string& hex) {
  if (hex == "-") return {};
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// from_chars ignores the locale, so the decimal separator is a point. Text that is not a number
// gives 0.
double Number(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Describe(const CellValue& value) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          out << "(empty)";
        else if constexpr (std::is_same_v<T, DateTime>)
          out << "date " << v.serial;
        else if constexpr (std::is_same_v<T, std::string>)
          out << '"' << v << '"';
        else
          out << v;
      },
      value);
  return out.str();
}

bool Same(const CellValue& expected, const CellValue& actual) {
  // Types must agree before values do: the number 1 matches neither true nor a date with serial 1.
  if (expected.index() != actual.index()) return false;
  if (const auto* e = std::get_if<double>(&expected)) {
    const double a = std::get<double>(actual);
    // The file keeps 16 significant digits, as the spreadsheet applications do.
    return *e == a || std::fabs(*e - a) <= 1e-15 * std::max(std::fabs(*e), std::fabs(a));
  }
  // The tolerance is absolute here: 1e-8 of a day is about 0.9 ms.
  if (const auto* e = std::get_if<DateTime>(&expected))
    return std::fabs(e->serial - std::get<DateTime>(actual).serial) < 1e-8;
  return expected == actual;
}

}  // namespace

std::vector<ProbeSheet> ReadBack(const std::filesystem::path& file) {
  std::vector<ProbeSheet> sheets;
  std::istringstream lines(RunProbe("dump", file));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.empty()) continue;
    if (f[0] == "sheet") {
      sheets.push_back({Unhex(f.at(1)), f.at(2) == "1", {}, {}, {}});
    } else if (f[0] == "cell") {
      const std::pair<int, int> at{std::stoi(f.at(1)), std::stoi(f.at(2))};
      const std::string& kind = f.at(3);
      CellValue value;
      // A kind other than n, s and b is read as a date serial.
      if (kind == "n")
        value = Number(f.at(4));
      else if (kind == "s")
        value = Unhex(f.at(4));
      else if (kind == "b")
        value = f.at(4) == "1";
      else
        value = DateTime{Number(f.at(4))};
      // With no sheet line before it, size() - 1 wraps to a huge index and at() throws instead of
      // writing out of bounds.
      sheets.at(sheets.size() - 1).cells[at] = value;
    } else if (f[0] == "format") {
      sheets.at(sheets.size() - 1).formats[{std::stoi(f.at(1)), std::stoi(f.at(2))}] = Unhex(f.at(3));
    } else if (f[0] == "width") {
      sheets.at(sheets.size() - 1).widths[std::stoi(f.at(1))] = Number(f.at(2));
    } else {
      throw std::runtime_error("unexpected reader output: " + line);
    }
  }
  return sheets;
}

void MakeWithOpenpyxl(const std::filesystem::path& file) { RunProbe("make", file); }

void MakeRichWithOpenpyxl(const std::filesystem::path& file) { RunProbe("rich", file); }

void MakeWithFormulaOpenpyxl(const std::filesystem::path& file) { RunProbe("formula", file); }

void ExpectFileMatches(const platform::excel::Workbook& book, const std::filesystem::path& file) {
  std::vector<ProbeSheet> sheets;
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_NO_THROW(sheets = ReadBack(file)) << file;
  auto list = book.Worksheets();
  ASSERT_EQ(list.Count(), static_cast<int>(sheets.size())) << "sheet count of " << file;
  for (int i = 1; i <= list.Count(); ++i) {
    const auto sheet = list.Item(i);
    const ProbeSheet& read = sheets[std::size_t(i - 1)];
    EXPECT_EQ(sheet.Name(), read.name) << "sheet " << i;
    const auto last = sheet.Cells().SpecialCells(platform::excel::xlCellTypeLastCell);
    std::size_t modelCells = 0;
    for (int c = 1; c <= last.Column(); ++c) {
      for (int r = 1; r <= last.Row(); ++r) {
        const CellValue expected = sheet.Value(r, c);
        // Cells empty in the host are skipped here; if the file has a value there, the count after
        // the loops shows it.
        if (std::holds_alternative<std::monostate>(expected)) continue;
        ++modelCells;
        const auto it = read.cells.find({r, c});
        const CellValue actual = it == read.cells.end() ? CellValue{} : it->second;
        EXPECT_TRUE(Same(expected, actual)) << read.name << "!" << platform::excel::ColumnName(c) << r << ": host "
                                            << Describe(expected) << ", file " << Describe(actual);
        const std::string format = sheet.NumberFormat(r, c);
        const auto readFormat = read.formats.find({r, c});
        // A date that the host shows as General may carry a format in the file, so only other
        // values must have none.
        if (format != "General") {
          EXPECT_TRUE(readFormat != read.formats.end() && readFormat->second == format)
              << read.name << "!" << platform::excel::ColumnName(c) << r << " format " << format;
        } else if (!std::holds_alternative<DateTime>(expected)) {
          EXPECT_TRUE(readFormat == read.formats.end()) << read.name << "!" << platform::excel::ColumnName(c) << r;
        }
      }
    }
    // Values found only in the file show up here: three host cells against four in the file fail,
    // even if the three match.
    EXPECT_EQ(modelCells, read.cells.size()) << "cells of " << read.name;
    // Goes through all columns, not just the used ones, since an empty column can have a width
    // too.
    for (int c = 1; c <= platform::excel::kMaxColumns; ++c) {
      const auto width = sheet.ColumnWidth(c);
      const auto it = read.widths.find(c);
      if (width) {
        // Rounding to a whole pixel moves a width by at most 1/14, about 0.071, which stays under
        // the limit.
        EXPECT_TRUE(it != read.widths.end() &&
                    std::fabs(it->second - *width) < 0.08)  // widths are whole pixels: 1/7 character
            << read.name << " width of column " << c;
      } else {
        EXPECT_TRUE(it == read.widths.end()) << read.name << " width of column " << c;
      }
    }
  }
}

}  // namespace excel_probe
