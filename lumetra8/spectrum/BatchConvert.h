#pragma once
// The batch converter's runs: stored spectrum files into ASCII tables, SPC files, JCAMP-DX files or one
// workbook. The "Convert File" window chooses files or a folder and shows the result; everything it
// decides about which files are read, how, and which exporter receives what is here.
//
// Nothing is counted as converted that was not: unreadable files and spectra an exporter cannot take
// are listed as not converted. Several spectra of one serial in one file each get their own output
// ("_2", "_3" after the serial).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

class TExcelAutomation;

enum class TConvertTarget : int { Ascii = 0, Excel = 1, Grams = 2, Jcamp = 3 };

struct TBatchOptions {
  TConvertTarget Target = TConvertTarget::Ascii;
  bool WavenumberAxis = false;
  OptionsRecordType Options;
};

struct TBatchResult {
  int Handled = 0;                        // files the run took up
  std::vector<std::string> Written;       // output files
  std::vector<std::string> NotConverted;  // source (and spectrum) with the reason
  // "Conversion Finished", or "Conversion Finished: n files converted" for two or more files.
  std::string FinishedText() const;
};

using TBatchProgress = std::function<void(int done, int total)>;

// The open dialog's filter of the target.
std::string BatchFileFilter(TConvertTarget target);
// The files of a folder the target converts, sorted by name.
std::vector<std::string> BatchFolderFiles(const std::filesystem::path& folder, TConvertTarget target);
// ASCII, SPC or JCAMP-DX: each file on its own, output beside it.
TBatchResult ConvertFiles(const std::vector<std::string>& files, const TBatchOptions& options,
                          const TBatchProgress& progress = {});
// Every native file into one workbook (`target` empty: a new workbook, left to the caller to save).
// The automation's workbook is prepared and written; saved when `target` is given.
TBatchResult ConvertToExcel(std::vector<std::string> files, TExcelAutomation& automation,
                            const std::filesystem::path& target, bool wavenumberAxis,
                            const TBatchProgress& progress = {});

}  // namespace lumetra8
