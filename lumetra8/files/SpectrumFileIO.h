#pragma once
// The one reader and writer of the program's own spectrum files: native files of one or more spectra
// (with the "X" files of a merge group and each device's dark and reference file), numbered automatic
// saves, the quick header the open dialog lists, store-to-RAM (".STR8") files and files of the previous
// major version.
//
// Every file is written into a temporary file and renamed over its name once complete. Every reader
// checks each block against the bytes the file still holds and refuses pixel ranges that would not fit
// the program's 4,096-pixel blocks, so a damaged or hostile file gives a failure, never a crash.
// The object may be used from several threads; its folders are guarded.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>

#include "files/AutoSaveNumbering.h"
#include "SharedSource/DateTimeValue.h"
#include "files/FileResult.h"
#include "SharedSource/records/SpectrumRecords.h"

namespace lumetra8 {

class TAtomicFileWriter;
class TFileReader;
struct TFreeName;

using TMergeGroupName = std::array<char, kMergeGroupNameLength>;

// Results of ImportLegacyFile.
inline constexpr int kLegacyRead = 0;
inline constexpr int kLegacyMissing = -1;
inline constexpr int kLegacyNoMarker = -2;
// The file ends before the values its header announces, or a pixel number it holds is unusable.
inline constexpr int kLegacyDamaged = -3;

inline constexpr char kNativeFileVersion = '4';
inline constexpr int kMaxSpectraPerFile = 255;

class TSpectrumFileIO {
 public:
  // Folder of automatic saving; stored with a trailing separator. Creates the folder (one level) when
  // missing, ignoring failure.
  std::string GetOutputFolder() const;
  bool SetOutputFolder(const std::string& path);
  // Folder of the dark and reference files.
  std::string GetDataFolder() const;
  void SetDataFolder(const std::string& path);

  // --- Native files ---------------------------------------------------------------------------
  static bool WriteFileHeader(uint8_t count, TAtomicFileWriter& stream);
  // Appends scan `scan` of the set as spectrum `index`; false, and nothing written, when the set holds
  // no such scan or its range does not fit a file.
  static bool WriteSpectrum(uint8_t index, int scan, TAtomicFileWriter& stream, const TMergeGroupName& mergeGroup,
                            const PlugSpectrumType& set);
  // True when the file's version character is a digit 1..9; count is the header's spectrum count.
  static bool ReadFileHeader(const std::string& fileName, int& count);
  // Reads every spectrum into `spectra` (resized to the file's count; Count in must be above 0 and
  // becomes that count). The merge group name is the last one read, "merged" for an X file without one.
  // Success means every spectrum was read whole.
  static TFileResult LoadSpectra(const std::string& fileName, specarraytype& spectra, TMergeGroupName& mergeGroup,
                                 int& count);
  // Fills the summary from the file's first spectrum; FileName must be set. False for files that are
  // not native spectrum files and for a measurement type of 8 or more.
  static bool ReadQuickField(TQuickField& field);

  // Automatic save under the first free number of the device's name in the output folder.
  TFileResult SaveSpectrum(const PlugSpectrumType& set);
  // The X file of every merge group that two or more sets share, then one file with every set.
  TFileResult SaveSpectrumSet(const std::string& fileName, int highestIndex, std::span<const PlugSpectrumType> sets);
  // The same under the first free name of `name` (FreeFileName), over no file: a name whose file or one
  // of its group files is found in use as it is written, made meanwhile, sends it on to the next free
  // name. `savedAs` gets the name written, else the last one tried.
  TFileResult SaveSpectrumSetUnderFreeName(const TFreeName& name, int highestIndex,
                                           std::span<const PlugSpectrumType> sets, std::string& savedAs);
  TFileResult SaveDark(const PlugSpectrumType& set);
  TFileResult SaveReference(const PlugSpectrumType& set);
  TFileResult LoadDark(PlugSpectrumType& set) const;
  TFileResult LoadReference(PlugSpectrumType& set) const;
  static TFileResult SaveConvertedSpectrum(const std::string& fileName, const osp8spectrum& spectrum);

  // The packed save date: date, hour and minute.
  static uint32_t PackDateTime(TDateTime value);
  static int NativeExtensionIndex(const std::string& fileName);
  static int LegacyExtensionIndex(const std::string& fileName);
  static int StoreToRamExtensionIndex(const std::string& fileName);
  // An extension of more than five characters whose sixth is "x" or "X".
  static bool IsXFile(const std::string& fileName);
  // The names automatic saving and the dark and reference files use.
  std::string AutoSaveFileName(const PlugSpectrumType& set, int number, bool xFile) const;
  std::string DarkFileName(const OspIdentityType& identity) const;
  std::string ReferenceFileName(const OspIdentityType& identity) const;

  // --- Store-to-RAM files ----------------------------------------------------------------------
  static TFileResult SaveStoreToRam(const std::string& fileName, const StoreToRamArrayType& burst);
  // A series of automatic saving as a new file in the output folder: GetStoreToRamFileName while that
  // name is free, else "<serial>_nnnn.str8" under the first free number; never over an existing file.
  // `savedAs` gets the path written.
  TFileResult SaveStoreToRamSeries(const OspIdentityType& identity, const StoreToRamArrayType& burst,
                                   std::string* savedAs = nullptr);
  static TFileResult LoadStoreToRam(const std::string& fileName, StoreToRamArrayType& burst);
  std::string GetStoreToRamFileName(const OspIdentityType& identity) const;

  // --- Previous-version files ------------------------------------------------------------------
  // kLegacyRead, kLegacyMissing, kLegacyNoMarker or kLegacyDamaged. In every case the companion comment
  // file of the record's measurement type is read when present, whatever the case of its extension.
  static int ImportLegacyFile(const std::string& fileName, osp8spectrum& spectrum);

 private:
  TFileResult SaveDeviceSpectrum(const PlugSpectrumType& set, const std::string& fileName, const char* comment);
  TFileResult LoadDeviceSpectrum(PlugSpectrumType& set, const std::string& fileName, bool reference) const;

  mutable std::mutex m_FoldersLock;
  std::string m_OutputFolder;
  std::string m_DataFolder;
  TAutoSaveNumbering m_Numbering;
};

}  // namespace lumetra8
