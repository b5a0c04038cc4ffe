#pragma once
// Reads saved workbooks back with an independent reader (openpyxl under Debian's Python) and compares
// them with the host's workbooks cell by cell.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.h"
#include "excel/Excel.h"

namespace excel_probe {

struct ProbeSheet {
  std::string name;
  bool active = false;
  std::map<std::pair<int, int>, platform::excel::CellValue> cells;  // (row, column)
  std::map<std::pair<int, int>, std::string> formats;               // cells with a format other than General
  std::map<int, double> widths;                                     // columns with their own width
};

// A fresh folder for the files of one test, removed with everything in it.
using TempFolder = support::TempFolder;

// Throws std::runtime_error when the reader fails or refuses the file.
std::vector<ProbeSheet> ReadBack(const std::filesystem::path& file);

// Writes a small workbook of openpyxl's own making.
void MakeWithOpenpyxl(const std::filesystem::path& file);
// The same with a formula, a bold cell, merged cells and a chart.
void MakeRichWithOpenpyxl(const std::filesystem::path& file);
// The small workbook with one formula: the only thing the host cannot keep.
void MakeWithFormulaOpenpyxl(const std::filesystem::path& file);

// GoogleTest expectations: the file holds exactly the workbook's sheets (names and order), every cell
// value, the cells' number formats and the column widths.
void ExpectFileMatches(const platform::excel::Workbook& book, const std::filesystem::path& file);

}  // namespace excel_probe
