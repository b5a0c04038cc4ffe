#pragma once
// Measurements written into a workbook while they are taken: one column per scan of a live series
// (the same column again in "Single Column" mode) in a worksheet named after the series, or one row
// per thin-film result in a sheet "TF-" + serial. A full sheet gets a numbered name and a new sheet
// with the bare name follows it.
//
// The workbook is a file from its first write: a new one under the free workbook name made from
// "LiveOutput_<stamp>" in the data folder; an existing .xlsx is written back only when opening it lost
// nothing, else beside it under the free name made from its own (SaveAsFreeWorkbookName: no file and no
// other open workbook has it, and a name taken at the save moves it on to the next), and the note every
// export into an existing workbook gives says why and where (TakeNote). Writes change the workbook in
// memory; SaveIfDue writes the file at most every 30 s while scans come in, at once after a new file or a new sheet,
// and StopOutput and the destructor save what is left. Nothing is saved per scan.
//
// Threads: every call takes the object's own lock, so the chart thread writes and saves while the GUI
// thread may stop the output. Errors of the spreadsheet host (platform::excel::ExcelError) reach the
// caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SharedSource/FileNames.h"
#include "clock/Clock.h"
#include "excel/Excel.h"

namespace lumetra8 {

class TSeriesInfo;

// One scan of a series as the live output writes it, copied under the series list's lock.
struct TLiveScan {
  std::string Key;  // the series' key: serial, or merge group
  float IntegrationTime = 0;
  int32_t Averages = 0;
  int MeasType = 0;
  bool Wavenumber = false;
  bool Photons = false;  // the values are photon flux: absolute irradiance shown in photons
  uint32_t TimeStamp = 0;
  std::vector<double> X;       // per pixel, first to last
  std::vector<double> Values;  // the displayed values of the same pixels
};
// Nothing for a series without a scan.
std::optional<TLiveScan> CaptureLiveScan(const TSeriesInfo& series);
// The unit text of row 3 by measurement type; for absolute irradiance shown in photons, the photons'.
std::string LiveUnitText(int measType, bool photons = false);

// Where the next column or row of one sheet name goes.
struct TLiveSheetInfo {
  std::string Name;
  int32_t MatchingSheets = 0;
  int32_t NextColumn = 2;
  int32_t NextRow = 2;
  bool HeaderWritten = false;
  int64_t TimeOrigin = 0;
  bool SheetChosen = false;
  bool ThinFilm = false;
};

class TLiveOutput {
 public:
  explicit TLiveOutput(platform::excel::Application& host = platform::excel::Application::Shared());
  // Saves what is unsaved; never throws (a failure is logged).
  ~TLiveOutput();
  TLiveOutput(const TLiveOutput&) = delete;
  TLiveOutput& operator=(const TLiveOutput&) = delete;

  static constexpr std::chrono::seconds kSaveInterval{30};

  // Where new workbooks go. Set once by the owner.
  void SetDefaultFolder(const std::filesystem::path& folder);
  // The machine's memory in KiB for the memory rule (tests give a small machine).
  void SetPhysicalMemory(std::function<uint64_t()> physicalMemory);

  // `fileName` empty: the output's own new workbook.
  void WriteScan(const std::string& fileName, bool columnPerScan, const TLiveScan& scan);
  void WriteThinFilmHeader(const std::string& fileName, const std::string& serial);
  void WriteThinFilmRow(const std::string& fileName, const std::string& serial, int32_t time, double thickness,
                        double fitQuality);
  void StartOutput();
  // Saves and lets writes start again after the memory rule stopped them.
  void StopOutput();
  // Saves when a save is due (see above). Throws what saving throws.
  void SaveIfDue();
  void Save();

  bool Stopped() const;
  // The file the workbook is written to; empty before its first save.
  std::filesystem::path WorkbookFile() const;
  std::vector<TLiveSheetInfo> SheetInfos() const;
  int SaveCount() const;
  // Once, after the first save beside an existing workbook that is not written back: what could not be
  // kept and where the output went (NotWrittenBackNote); else empty.
  std::string TakeNote();

 private:
  TLiveSheetInfo& SheetInfo(const std::string& name);
  bool ChooseSheet(const std::string& fileName, TLiveSheetInfo& info);
  void OpenWorkbook(const std::string& fileName);
  bool StartNewSheet(TLiveSheetInfo& info);
  void WriteLiveHeader(const TLiveScan& scan, TLiveSheetInfo& info);
  void WriteScanColumn(const TLiveScan& scan, TLiveSheetInfo& info, bool columnPerScan);
  bool BookOpen() const;
  void SaveLocked();

  mutable std::mutex m_Lock;
  platform::excel::Application& m_Host;
  std::optional<platform::excel::Workbook> m_Book;
  std::optional<platform::excel::Worksheet> m_Sheet;
  std::string m_WorkbookSource;        // the file name the caller gave for the workbook in use
  std::filesystem::path m_TargetFile;  // where it is saved; empty until its first save under m_Beside
  TFreeName m_Beside;
  std::filesystem::path m_KeptFile;  // the existing workbook not written back, and why
  std::string m_KeptWhy;
  std::string m_Note;
  std::filesystem::path m_DefaultFolder;
  std::vector<TLiveSheetInfo> m_Sheets;
  std::function<uint64_t()> m_PhysicalMemory;
  bool m_Stopped = false;
  bool m_Dirty = false;
  bool m_SaveNow = false;
  std::optional<platform::Clock::Duration> m_LastSave;
  int m_SaveCount = 0;
};

}  // namespace lumetra8
