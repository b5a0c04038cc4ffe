/*
 * Turns stored spectrum files into ASCII, SPC or JCAMP-DX files, or gathers them into one
 * workbook. ConvertFiles hands each file to ConvertOne, which reads native files through
 * ReadNative into a TSource, chooses an exporter and logs every outcome in the shared
 * TBatchResult. A source is either one merged series, giving one output, or a list of single
 * spectra, each with an output of its own. ConvertToExcel uses the same reader but works in two
 * passes: all sheet entries are registered before the workbook is prepared, and only then are the
 * data written.
 */
#include "spectrum/BatchConvert.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>

#include "files/exports/AsciiExport.h"
#include "files/exports/ExportSupport.h"
#include "atomicfile/AtomicFile.h"
#include "files/excel/ExcelAutomation.h"
#include "files/exports/JcampExport.h"
#include "SharedSource/spectrum/MergeCalc.h"
#include "SharedSource/spectrum/ProcessedSpectrum.h"
#include "files/exports/SpcExport.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "spectrum/window/SpectrumExportRules.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {
namespace {

// The cast to unsigned char in the lambda matters: toupper is undefined for negative char values,
// which bytes above 127 can be.
std::string UpperExtension(const std::string& file) {
  std::string ext = std::filesystem::path(file).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return ext;
}

std::string SerialText(const OspIdentityType& identity) { return SerialOf(identity); }

// A store-to-RAM record's comment (Windows-1252, all of its bytes text) as the UTF-8 text the export
// takes.
std::string BurstComment(const std::array<char, kCommentLength>& comment) {
  // The scan is bounded by the array size because a comment may fill the array without a
  // terminating zero; all of its bytes are then converted.
  size_t n = 0;
  while (n < comment.size() && comment[n] != 0) ++n;
  return Win1252ToUtf8(std::string_view(comment.data(), n));
}

// What one source file holds: a merged series, or single spectra.
struct TSource {
  // Decides which of the other fields count: true means X, Y, MergeKey and Comment are filled and
  // Singles stays empty, false the reverse. Group may hold a name in both cases.
  bool Merged = false;
  std::string Group;
  std::vector<double> X, Y;
  int32_t MergeKey = 0;
  std::vector<PlugSpectrumType> Singles;
  std::array<char, kCommentLength> Comment{};
};

// The same key must be used when a sheet entry is added and when it is looked up, so
// ConvertToExcel calls this in both passes.
int32_t CoefficientKey(const PlugSpectrumType& set) { return CoefficientSheetKey(set.WavelengthCoefficients); }

// The key of a merged series: its members' serial, pixel range and coefficients, sorted by serial.
int32_t MergeKeyOf(const specarraytype& spectra, int count) {
  std::vector<TMergeKeyMember> members;
  for (int i = 0; i < count; ++i) {
    const osp8spectrum& spectrum = spectra[size_t(i)];
    TMergeKeyMember m;
    // Copies the fixed width of the key member's serial, so the copy does not depend on a
    // terminating zero.
    std::memcpy(m.Serial.data(), spectrum.Identity.m_SerialNumber, m.Serial.size());
    m.FirstPixel = spectrum.MeasConfig.m_StartPixel;
    m.LastPixel = spectrum.MeasConfig.m_StopPixel;
    for (size_t c = 0; c < 5; ++c) m.Coefficients[c] = spectrum.WavelengthCoefficients[c];
    members.push_back(m);
  }
  return MergedSheetKey(std::move(members));
}

// False when the file cannot be read as a native file.
bool ReadNative(const std::string& file, TSource& source, std::string& why) {
  // A header that reads but announces no spectra is refused as well, so the code below can rely on
  // count being at least 1.
  int count = 0;
  if (!TSpectrumFileIO::ReadFileHeader(file, count) || count <= 0) {
    why = "not a readable spectrum file";
    return false;
  }
  specarraytype spectra;
  TMergeGroupName group{};
  const TFileResult loaded = TSpectrumFileIO::LoadSpectra(file, spectra, group, count);
  if (!loaded) {
    why = loaded.Message;
    return false;
  }
  source.Group = FixedTextToUtf8(group);
  const std::string ext = std::filesystem::path(file).extension().string();
  const bool raman = ext == ".RMN8" || ext == ".RMD8";
  // Both conditions are needed: a file with a group name but only one spectrum has nothing to
  // merge and is treated as a single spectrum, with its serial in the output name.
  if (!source.Group.empty() && count > 1) {
    source.Merged = true;
    TMergeCalc merge;
    for (int i = 0; i < count; ++i) {
      PlugSpectrumType set;
      Osp8ToSpectrum(spectra[size_t(i)], set);
      std::vector<double> values;
      // A spectrum whose processed values cannot be calculated is left out of the merged curve,
      // while the rest of the group is still merged.
      if (!CalculateProcessedSpectrum(set, 0, values)) continue;
      merge.AddSpectrum(int(set.PixelCount), set.MeasConfig, values, set.Wavelength);
    }
    // Runs once, after the last AddSpectrum and before the point count and the points are read.
    merge.Merge();
    for (int k = 0; k < merge.MergedPointCount(); ++k) {
      source.X.push_back(merge.NextMergedWavelength(k));
      source.Y.push_back(merge.NextMergedValue(k));
    }
    source.MergeKey = MergeKeyOf(spectra, count);
    // A merged series has one comment to export, so the first spectrum's stands for the group.
    source.Comment = spectra[0].Comment;
    return true;
  }
  for (int i = 0; i < count; ++i) {
    PlugSpectrumType set;
    Osp8ToSpectrum(spectra[size_t(i)], set);
    set.Raman = raman ? 1 : 0;
    source.Singles.push_back(std::move(set));
  }
  return true;
}

bool IsLegacy(const std::string& file) { return TSpectrumFileIO::LegacyExtensionIndex(file) >= 0; }
bool IsNative(const std::string& file) { return TSpectrumFileIO::NativeExtensionIndex(file) >= 0; }
bool IsStoreToRam(const std::string& file) { return UpperExtension(file) == ".STR8"; }

// Swaps only the last extension: "a.b.RAW8" with ".TXT" becomes "a.b.TXT".
std::string WithExtension(const std::string& file, const char* ext) {
  std::filesystem::path p(file);
  p.replace_extension(ext);
  return p.string();
}

// The name of single spectrum output: base + "_" + serial (+ "_k" for the k-th spectrum of that serial).
std::string SingleName(const std::string& file, const std::string& serial, int occurrence, const char* ext) {
  // For "run.RAW8" and a serial S1 that FileNamePart leaves as it is, the first spectrum gives
  // "run_S1.TXT" and the second "run_S1_2.TXT". The source's folder is kept, so output lands
  // beside the input.
  const std::filesystem::path p(file);
  std::string name = (p.parent_path() / p.stem()).string() + "_" + FileNamePart(serial);
  if (occurrence > 1) name += "_" + std::to_string(occurrence);
  return name + ext;
}

void Note(TBatchResult& result, const std::string& file, const std::string& why) {
  result.NotConverted.push_back(file + ": " + why);
}

// Success lists the output name, failure lists the source name with the exporter's message.
void Record(TBatchResult& result, const TFileResult& r, const std::string& written, const std::string& file) {
  if (r)
    result.Written.push_back(written);
  else
    Note(result, file, r.Message);
}

// SPC and JCAMP-DX name their file themselves (base + "_" + serial); a later spectrum of the same serial
// is exported under a name of its own and then takes "_k" after the serial.
template <class Export>
void ExportNamed(TBatchResult& result, const std::string& file, const PlugSpectrumType& set, int occurrence,
                 const char* ext, Export&& exporter) {
  const std::filesystem::path p(file);
  std::string name = (p.parent_path() / p.stem()).string();
  // The temporary base keeps the second export from landing on the first one's file. With
  // occurrence 2, "run.SPC" becomes "run_2of.SPC" before the exporter adds the serial.
  if (occurrence > 1) name += "_" + std::to_string(occurrence) + "of";
  name += ext;
  // The exporter receives name by reference and may change it, so name is the real output path
  // only after this call; the rename and the result entries below depend on that.
  const TFileResult r = exporter(name);
  if (!r || occurrence <= 1) {
    Record(result, r, name, file);
    return;
  }
  const std::string wanted = SingleName(file, SerialText(set.Identity), occurrence, ext);
  // When the wanted name is taken, the export stays under its temporary name. It is then listed
  // both as written and, with the reason, as not converted, so the source file counts as failed in
  // FinishedText.
  if (!platform::RenameNoReplace(name, wanted)) {
    Note(result, file,
         "spectrum " + std::to_string(occurrence) + " of " + SerialText(set.Identity) + " written as " + name + ", " +
             wanted + " exists");
    result.Written.push_back(name);
    return;
  }
  result.Written.push_back(wanted);
}

void ConvertOne(const std::string& file, const TBatchOptions& options, TBatchResult& result) {
  std::error_code ec;
  // The error_code overload reports a failed query as false instead of throwing, so one bad path
  // ends as a note and the run goes on.
  if (!std::filesystem::is_regular_file(file, ec)) return Note(result, file, "the file does not exist");
  const OptionsRecordType& o = options.Options;
  const bool ascii = options.Target == TConvertTarget::Ascii;
  TSource source;
  // Store-to-RAM files are taken for ASCII only and finish here, because their table has an
  // exporter of its own and never passes through TSource.
  if (ascii && IsStoreToRam(file)) {
    auto burst = std::make_unique<StoreToRamArrayType>();
    const TFileResult loaded = TSpectrumFileIO::LoadStoreToRam(file, *burst);
    if (!loaded) return Note(result, file, loaded.Message);
    PlugSpectrumType set;
    if (!StoreToRamToSpectrum(*burst, set)) return Note(result, file, "the store-to-RAM file does not fit");
    const std::string name = WithExtension(file, ".TXT");
    return Record(result, ExportStoreToRamAscii(name, BurstComment(burst->Comment), set, AsciiLayoutOf(o)), name, file);
  }
  if (IsNative(file)) {
    std::string why;
    if (!ReadNative(file, source, why)) return Note(result, file, why);
  } else if (ascii && IsLegacy(file)) {
    // A legacy file yields exactly one spectrum, which then follows the same path as a native
    // single.
    osp8spectrum legacy;
    const int r = TSpectrumFileIO::ImportLegacyFile(file, legacy);
    if (r != kLegacyRead) return Note(result, file, "not a readable Lumetra 7 file");
    PlugSpectrumType set;
    Osp8ToSpectrum(legacy, set);
    source.Singles.push_back(std::move(set));
  } else {
    return Note(result, file, "not a file this target converts");
  }

  // One output for the whole group, so the name is the source's with a new extension and no
  // serial.
  if (source.Merged) {
    std::string name;
    TFileResult r;
    switch (options.Target) {
      case TConvertTarget::Ascii:
        name = WithExtension(file, ".TXT");
        r = ExportMergedAscii(name, source.Group, {}, o, source.X, source.Y);
        break;
      case TConvertTarget::Grams:
        name = WithExtension(file, ".SPC");
        r = ExportMergedSpc(name, source.Group, source.Comment, o, source.X, source.Y);
        break;
      default:
        name = WithExtension(file, ".DX");
        r = ExportMergedJcamp(name, source.Group, source.Comment, o, source.X, source.Y);
        break;
    }
    return Record(result, r, name, file);
  }
  // Counts spectra per serial within this file. A new key starts at 0, so the first spectrum gets
  // occurrence 1 and no suffix. The count rises before the size check below, so a refused spectrum
  // still uses up its number.
  std::map<std::string, int> seen;
  for (const PlugSpectrumType& set : source.Singles) {
    const std::string serial = SerialText(set.Identity);
    const int occurrence = ++seen[serial];
    const std::string comment = CommentForExport(set.Comment);
    if (ascii) {
      const std::string name = SingleName(file, serial, occurrence, ".TXT");
      TFileResult r;
      if (options.WavenumberAxis) {
        // Only the header switch is carried over from the options; the other layout fields keep
        // their defaults on the wavenumber axis.
        TAsciiLayout layout;
        layout.NoHeader = o.SuppressAsciiHeader;
        r = ExportAsciiWavenumber(name, set, o.WavelengthNrDecimals, o.MeasurementNrDecimals, layout);
      } else {
        r = ExportAscii(name, set, o.WavelengthNrDecimals, o.MeasurementNrDecimals, AsciiLayoutOf(o));
      }
      Record(result, r, name, file);
      continue;
    }
    // The difference is one less than the pixel count: pixels 0 to 4094 give 4094 and pass, 0 to
    // 4095 give 4095 and are refused. Only this spectrum is skipped; the others in the file are
    // still exported.
    if (int(set.MeasConfig.m_StopPixel) - int(set.MeasConfig.m_StartPixel) >= 4095) {
      Note(result, file, "the spectrum of " + serial + " has 4096 pixels, more than this format holds");
      continue;
    }
    const bool spc = options.Target == TConvertTarget::Grams;
    const char* ext = spc ? ".SPC" : ".DX";
    if (options.WavenumberAxis) {
      // These exporters get a constant name, so the full name with serial and suffix is built
      // beforehand and no rename is needed.
      const std::string name = SingleName(file, serial, occurrence, ext);
      Record(result,
             spc ? ExportSpcWavenumber(name, comment, set, o.SaveGRAMSSPCEquidist)
                 : ExportJcampWavenumber(name, comment, set, o.SaveJCAMPDXEquidist),
             name, file);
      continue;
    }
    ExportNamed(result, file, set, occurrence, ext, [&](std::string& name) {
      return spc ? ExportSpc(name, comment, set, o.SaveGRAMSSPCEquidist)
                 : ExportJcamp(name, comment, set, o.SaveJCAMPDXEquidist);
    });
  }
}

}  // namespace

std::string TBatchResult::FinishedText() const {
  if (Handled < 2) return "Conversion Finished";
  // Relies on NotConverted holding at most one entry per source file, which both runs keep to.
  // With 5 files handled and 2 entries the text says 3 files converted.
  const int failedFiles = int(NotConverted.size());
  return "Conversion Finished: " + std::to_string(std::max(Handled - failedFiles, 0)) + " files converted";
}

// The text alternates description and patterns, separated by "|". The store-to-RAM patterns
// appear, both in the combined entry and as their own, only for ASCII, the one target that reads
// them.
std::string BatchFileFilter(TConvertTarget target) {
  const bool ascii = target == TConvertTarget::Ascii;
  return std::string(
             "All supported files|*.RAW8;*.RAW8X;*.RWD8;*.RWD8X;*.ABS8;*.ABS8X;*.TRM8;*.TRM8X;*.RFL8;*.RFL8X;"
             "*.IRR8;*.IRR8X;*.RIR8;*.RIR8X;*.RMN8;*.RMD8;") +
         (ascii ? "*.STR8;" : "") +
         "*.REF;*.ROH;*.DRK;*.ABS;*.IRR;*.TRM|Scope Mode|*.RAW8;*.RAW8X|Scope Corrected for Dark Mode|*.RWD8;*.RWD8X|"
         "Absorbance Mode|*.ABS8;*.ABS8X|Transmittance Mode|*.TRM8;*.TRM8X|Reflectance Mode|*.RFL8;*.RFL8X|"
         "Absolute Irradiance Mode|*.IRR8;*.IRR8X|Relative Irradiance Mode|*.RIR8;*.RIR8X|Raman Files|*.RMN8;*.RMD8|" +
         (ascii ? "StoreToRam Files|*.STR8|" : "") +
         "Lumetra 7 Ref|*.REF|Lumetra 7 Scope|*.ROH|Lumetra 7 Dark|*.DRK|Lumetra 7 Absorbance|*.ABS|"
         "Lumetra 7 Irradiance|*.IRR|Lumetra 7 Transmittance|*.TRM|";
}

std::vector<std::string> BatchFolderFiles(const std::filesystem::path& folder, TConvertTarget target) {
  std::vector<std::string> files;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an empty list rather than an exception. An
  // error while advancing ends the loop with the files found so far. Subfolders are not entered.
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    const std::string file = it->path().string();
    const bool take = target == TConvertTarget::Excel
                          ? IsNative(file)
                          : IsNative(file) || IsLegacy(file) || (target == TConvertTarget::Ascii && IsStoreToRam(file));
    if (take) files.push_back(file);
  }
  // Directory iteration has no defined order, so sorting makes the order of a run repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

TBatchResult ConvertFiles(const std::vector<std::string>& files, const TBatchOptions& options,
                          const TBatchProgress& progress) {
  TBatchResult result;
  for (size_t i = 0; i < files.size(); ++i) {
    // Marks where this file's reasons begin. If there were 5 entries and the file adds 3, the size
    // 8 exceeds 6 and everything from index 6 on is erased, which leaves the file's first reason.
    const size_t before = result.NotConverted.size();
    ConvertOne(files[i], options, result);
    ++result.Handled;
    // A file with several failures counts once.
    if (result.NotConverted.size() > before + 1)
      result.NotConverted.erase(result.NotConverted.begin() + std::ptrdiff_t(before) + 1, result.NotConverted.end());
    if (progress) progress(int(i + 1), int(files.size()));
  }
  return result;
}

TBatchResult ConvertToExcel(std::vector<std::string> files, TExcelAutomation& automation,
                            const std::filesystem::path& target, bool wavenumberAxis, const TBatchProgress& progress) {
  TBatchResult result;
  std::sort(files.begin(), files.end());
  struct TRead {
    std::string File;
    TSource Source;
  };
  // Holds the loaded data of every usable file between the two passes, so no file is read twice
  // but all of them are in memory together.
  std::vector<TRead> readable;
  for (const std::string& file : files) {
    ++result.Handled;
    TRead r{file, {}};
    std::string why;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      Note(result, file, "the file does not exist");
      continue;
    }
    // For a file of another type ReadNative is not called and why stays empty, which selects the
    // general message.
    if (!IsNative(file) || !ReadNative(file, r.Source, why)) {
      Note(result, file, why.empty() ? "not a native spectrum file" : why);
      continue;
    }
    if (r.Source.Merged) {
      automation.AddSheetEntry(r.Source.Group, 0, uint16_t(r.Source.X.size()), r.Source.MergeKey);
    } else {
      for (const PlugSpectrumType& set : r.Source.Singles)
        automation.AddSheetEntry(SerialText(set.Identity), set.MeasConfig.m_StartPixel, set.MeasConfig.m_StopPixel,
                                 CoefficientKey(set));
    }
    readable.push_back(std::move(r));
  }
  // With nothing to write, the workbook is neither prepared nor saved.
  if (readable.empty()) return result;
  int count = 0;
  automation.PrepareWorkbook(target, count);
  for (size_t i = 0; i < readable.size(); ++i) {
    TRead& r = readable[i];
    int index = -1;
    if (r.Source.Merged) {
      // The lookup must use the same name and key as AddSheetEntry above; index is used only when
      // an entry was found.
      if (automation.FindSheetEntry(r.Source.Group, r.Source.MergeKey, index))
        automation.WriteMergedSpectrum(automation.Entries[size_t(index)], r.Source.Group, r.Source.Y, r.Source.X);
    } else {
      for (PlugSpectrumType& set : r.Source.Singles) {
        // Set on the stored copy just before writing, since the axis choice belongs to the run and
        // not to the file.
        set.WavenumberAxis = wavenumberAxis ? 1 : 0;
        if (automation.FindSheetEntry(SerialText(set.Identity), CoefficientKey(set), index))
          automation.WriteSpectrum(automation.Entries[size_t(index)], r.File, set, 0);
      }
    }
    result.Written.push_back(r.File);
    // The total here is the number of readable files, so it can be smaller than Handled.
    if (progress) progress(int(i + 1), int(readable.size()));
  }
  if (!target.empty()) automation.SaveWorkbookAs(target);
  return result;
}

}  // namespace lumetra8
