#pragma once
// Spectra, merged spectra and 3D data into spreadsheet workbooks, one worksheet per spectrometer
// configuration; history points and the colour database into their own sheets.
//
// Calling order of a spectrum export: create; set DefaultFolder; AddSheetEntry for every spectrum;
// PrepareWorkbook; for every spectrum FindSheetEntry and WriteSpectrum, WriteMergedSpectrum or
// WriteSpectrum3D on the entry found; then the window saves the workbook (SaveWorkbookAs, to a name it
// asks for, ProposedFileName by default) and calls Finish. A workbook the window did not save stays
// open in the host, where the main window finds it at close (Application::UnsavedWorkbooks).
//
// Errors of the spreadsheet host (platform::excel::ExcelError) and of the export itself
// (ExcelExportError) reach the caller, which reports them; nothing is reported as done that was not.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "excel/Excel.h"
#include "files/excel/ExcelShared.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

class ExcelExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One sheet entry of the export (one spectrometer configuration), also the state of a history export.
struct xlinfo {
  uint8_t HeaderWritten = 0;
  uint8_t SheetFull = 0;
  std::string Serial;
  std::string Suffix;        // "" for a serial's first configuration, then "_b", "_c", ...
  std::string WorkbookName;  // history export only
  std::string SheetName;
  int32_t SheetNumber = 0;
  std::string TimeFormat;  // history export only
  int32_t NextColumn = 0;
  uint16_t FirstPixel = 0;
  uint16_t LastPixel = 0;
  int32_t ConfigHash = 0;
};

// Texts of the sheets; file names, keys and sheet texts are never translated.
inline constexpr const char* kHistorySheetName = "Lumetra Data";
inline constexpr const char* kColorDatabaseSheetName = "Lumetra Color Database";

class TExcelAutomation {
 public:
  explicit TExcelAutomation(platform::excel::Application& host = platform::excel::Application::Shared());
  ~TExcelAutomation();
  TExcelAutomation(const TExcelAutomation&) = delete;
  TExcelAutomation& operator=(const TExcelAutomation&) = delete;

  // The data folder: the host's default path, and where proposed file names lie.
  std::filesystem::path DefaultFolder;
  std::vector<xlinfo> Entries;
  // The "Mode/Unit-->" row of each spectrum column: the measure mode and unit its values are in (the
  // caller's y-axis title); empty leaves the row empty.
  std::string ModeUnit;

  // ---- spectrum export ----
  void AddSheetEntry(const std::string& Serial, uint16_t FirstPixel, uint16_t LastPixel, int32_t ConfigHash);
  bool FindSheetEntry(const std::string& Serial, int32_t ConfigHash, int& Index) const;
  // Sorts the entries and opens FileName when it names an existing file, else makes a new workbook,
  // with each entry's sheet. Other open workbooks are left alone. Count := number of entries.
  void PrepareWorkbook(const std::filesystem::path& FileName, std::vector<xlinfo>& entries, int& Count);
  void PrepareWorkbook(const std::filesystem::path& FileName, int& Count) { PrepareWorkbook(FileName, Entries, Count); }
  void WriteSpectrum(xlinfo& Entry, const std::string& FileName, const PlugSpectrumType& Spectrum, int Scan);
  void WriteMergedSpectrum(xlinfo& Entry, const std::string& Name, const std::vector<double>& Values,
                           const std::vector<double>& Wavelengths);
  // Every scan of the record, one column per scan. False (and a message) when the scans do not fit a sheet.
  bool WriteSpectrum3D(xlinfo& Entry, const std::string& FileName, const PlugSpectrumType& Spectrum);
  // Gives the host back its interaction and lets go of the workbook. A workbook saved to its file
  // leaves the host; one with unsaved changes stays open there (Application::UnsavedWorkbooks) until
  // the program saves it or its user closes it. Nothing is ever discarded here or by the destructor.
  void Finish();

  // ---- saving, for the window that ends the export ----
  // What opening the existing file could not keep (formatting, charts, formulas); complete otherwise.
  platform::excel::OpenReport OpenReport() const;
  // True when the workbook is in a file and unchanged since.
  bool WorkbookSaved() const;
  // The name to offer: the file the workbook came from when nothing of it was lost, else a free name
  // (no file and no other open workbook has it) in that file's folder or in the data folder.
  std::filesystem::path ProposedFileName() const;
  // Saves as .xlsx under FileName (through a temporary file); throws when it cannot.
  void SaveWorkbookAs(const std::filesystem::path& FileName);
  // For a name the program makes itself: saves under the first free name of `name`, never over a file
  // nor under the name of another open workbook (SaveAsFreeWorkbookName). The file; throws when it cannot.
  std::filesystem::path SaveWorkbookAsFreeName(const TFreeName& name);

  // ---- history export ----
  // The file the history workbook is saved to; empty: the free workbook name made from "Lumetra Data"
  // in DefaultFolder (FreeWorkbookName), found again at every save until the workbook has its file.
  std::filesystem::path HistoryFileName;
  void BeginHistoryExport(int32_t n, const std::string& Description, xlinfo& State);
  void WriteHistoryPoint(int32_t n, const xlinfo& State, double Value, double Time, int64_t Elapsed);
  // The window's measurement stopped: the host takes input again and the history workbook is saved.
  void ResumeUpdating();
  void SuspendUpdating();
  // Saves the history workbook when it changed since it was last saved: in the background (the copy
  // taken now, written on the host's saving thread, a failure reported by a later save) for the
  // periodic saves, at once otherwise (after the saves in the background).
  void SaveHistoryWorkbook(bool inBackground = false);
  // The clock of the periodic history save (tests step it).
  std::function<std::chrono::steady_clock::time_point()> Clock = [] { return std::chrono::steady_clock::now(); };
  // The machine's memory in KiB for the memory rule (tests give a small machine).
  std::function<uint64_t()> PhysicalMemory = PhysicalMemoryKB;
  static constexpr std::chrono::seconds kHistorySaveInterval{30};

  // ---- colour database export ----
  bool BeginColorDatabaseExport();
  void WriteCell(const std::string& Text, int32_t Row, int32_t Column);
  // A number cell, so the workbook computes with it (WriteCell writes text).
  void WriteNumber(double Value, int32_t Row, int32_t Column);

  bool Connected() const { return XLApp != nullptr; }
  // The host the workbooks live in: the names its open workbooks have are taken.
  const platform::excel::Application& ExcelHost() const { return Host; }
  const std::optional<platform::excel::Workbook>& Workbook() const { return XLBook; }

 private:
  bool Connect();
  void SortSheetEntries(std::vector<xlinfo>& entries) const;
  void OpenExistingWorkbook(const std::filesystem::path& FileName, std::vector<xlinfo>& entries);
  void CreateWorkbook(std::vector<xlinfo>& entries);
  int HighestSheetNumber(const xlinfo& entry, int& index) const;
  void WriteHeaderBlock(const std::vector<double>& X, bool Raman, bool Wavenumber, double LaserWavelength,
                        uint16_t FirstPixel, uint16_t LastPixel);
  void StartNewSheet(xlinfo& Entry);
  void SelectEntrySheet(xlinfo& Entry);
  void WriteColumnHeader(int Column, const std::string& FileName, const PlugSpectrumType& Spectrum);
  void AdvanceColumn(xlinfo& Entry);
  void PrepareHistorySheet(int32_t n);
  TFreeName HistoryFreeName() const;
  std::filesystem::path HistoryFile() const;
  // DefaultFolder, else the user's profile folder.
  std::filesystem::path DataFolder() const;
  void StopHistory(const std::string& Reason);

  platform::excel::Application& Host;
  platform::excel::Application* XLApp = nullptr;
  std::optional<platform::excel::Workbook> XLBook;
  std::optional<platform::excel::Worksheet> XLSheet;
  int32_t Locale = 0;

  // history export
  uint64_t TotalMemoryKB = 0;
  int32_t PointCount = 0;
  int32_t RowLimit = 0;
  int32_t LastPointIndex = 0;
  std::array<int32_t, 256> ChannelRow{};
  std::chrono::steady_clock::time_point LastHistorySave{};
  bool HistoryExport = false;  // the workbook holds history points and is saved on the history's own rules
};

}  // namespace lumetra8
