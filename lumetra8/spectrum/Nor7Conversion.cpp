/*
 * Finds Lumetra 7 spectrum files in a folder and converts them to the version 8 formats.
 * ListNor7Folder sorts the files so that those of one run and kind are neighbours, which the
 * compact lines of Nor7Lines depend on. The work list then goes either to ConvertNor7Files, which
 * writes one output per source, or to ConvertNor7StoreToRam, which joins each run into a single
 * file. Both carry on after a failure, collect the reasons in the result, and refuse a second
 * source for an output name they have already written.
 */
#include "spectrum/Nor7Conversion.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "SharedSource/DebugLog.h"
#include "SharedSource/Windows1252.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {
namespace {

// The position in this table is the kind number used throughout: the suffix table, NumberedKind
// and Nor7MeasType depend on the same order.
constexpr std::array<const char*, kNor7KindCount> kKindExtensions = {".REF", ".DRK", ".ROH", ".ABS", ".TRM", ".IRR"};

std::string Upper(std::string text) {
  // The unsigned char parameter matters: toupper is undefined for negative values, which bytes
  // above 127 would give where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// Reference and dark files, kinds 0 and 1, are left out: digits at the end of their names belong
// to the name.
bool NumberedKind(int kind) { return kind >= 2; }

bool FourDigits(const std::string& text) {
  return text.size() >= 4 &&
         std::all_of(text.end() - 4, text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Pads to at least four digits: 7 gives "0007", while 12345 stays whole.
std::string Number4(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", number);
  return text;
}

// The field may be filled to its last byte without a terminating zero, so the length is bounded by
// its size.
std::string Serial(const osp8spectrum& s) {
  size_t n = 0;
  while (n < sizeof s.Identity.m_SerialNumber && s.Identity.m_SerialNumber[n] != 0) ++n;
  return std::string(s.Identity.m_SerialNumber, n);
}

std::string ImportProblem(int result) {
  switch (result) {
    case kLegacyMissing:
      return "the file cannot be read";
    case kLegacyNoMarker:
      return "not a Lumetra 7 spectrum file";
    case kLegacyDamaged:
      return "the file is damaged";
    default:
      return "the file cannot be imported";
  }
}

void Report(const TNor7Progress& progress, int percent) {
  if (progress) progress(percent);
}

// What sets the outputs of the kinds apart where their extensions do not: dark and reference spectra
// are named as the native dark and reference files are, and store-to-RAM files of other kinds than raw
// data carry their kind.
std::string KindSuffix(int kind, bool storeToRam) {
  static constexpr std::array<const char*, kNor7KindCount> kSuffixes = {"_Ref", "_Dark", "", "_Abs", "_Trm", "_Irr"};
  if (kind < 0 || kind >= kNor7KindCount) return {};
  if (!storeToRam && kind >= 2) return {};
  return kSuffixes[size_t(kind)];
}

// The outputs written by one conversion: a later source never replaces one of them.
class TWrittenNames {
 public:
  // Empty when the name is free; otherwise why the source is not converted.
  std::string Clash(const std::string& name) const {
    const auto it = m_Names.find(Key(name));
    return it == m_Names.end()
               ? std::string()
               : "its output " + name + " was already written from " + it->second + " in this conversion";
  }
  void Add(const std::string& name, const std::string& source) { m_Names.emplace(Key(name), source); }

 private:
  // Names that differ in letter case only are one file where the output folder ignores case.
  static std::string Key(const std::string& name) { return Upper(name); }
  std::map<std::string, std::string> m_Names;
};

}  // namespace

// "Lamp0012" as raw data belongs to run "Lamp"; "Lamp12" has too few digits and is its own run, as
// is a reference file "Lamp0012".
std::string TNor7File::RunName() const {
  if (NumberedKind(Kind) && FourDigits(BaseName)) return BaseName.substr(0, BaseName.size() - 4);
  return BaseName;
}

// Reports trouble in the listing instead of throwing: an unreadable folder comes back as the
// single Unreadable entry with no files.
TNor7Listing ListNor7Folder(const std::filesystem::path& folder, const TNor7Kinds& kinds) {
  TNor7Listing listing;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    listing.Unreadable.push_back(folder.string());
    return listing;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const std::string ext = Upper(path.extension().string());
    const auto kind = std::find(kKindExtensions.begin(), kKindExtensions.end(), ext) - kKindExtensions.begin();
    // An unknown extension gives kNor7KindCount, so this test has to come before kinds is indexed.
    if (kind >= kNor7KindCount || !kinds[size_t(kind)]) continue;
    std::error_code fileError;
    // A directory named like a spectrum, or an entry whose state cannot be read, is listed as
    // unreadable.
    if (!std::filesystem::is_regular_file(path, fileError)) {
      listing.Unreadable.push_back(path.string());
      continue;
    }
    TNor7File f;
    f.FileName = path.string();
    f.Ext = ext;
    f.Kind = int(kind);
    f.BaseName = path.stem().string();
    // Exactly four digits are parsed, so the value is 0 to 9999 and stoi can neither throw nor
    // overflow.
    if (NumberedKind(f.Kind) && FourDigits(f.BaseName)) f.Number = std::stoi(f.BaseName.substr(f.BaseName.size() - 4));
    listing.Files.push_back(std::move(f));
  }
  // By run, then kind, then number: the files of one run and kind stay together, whatever the other
  // kinds of the same run.
  std::sort(listing.Files.begin(), listing.Files.end(), [](const TNor7File& a, const TNor7File& b) {
    const std::string ua = Upper(a.RunName()), ub = Upper(b.RunName());
    if (ua != ub) return ua < ub;
    // "lamp" and "LAMP" sort side by side but remain two runs. Without this step their files would
    // mix by kind and number, and the compact lines, which compare run names exactly, would break
    // into pieces.
    if (a.RunName() != b.RunName()) return a.RunName() < b.RunName();
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    if (a.Number != b.Number) return a.Number < b.Number;
    return a.FileName < b.FileName;
  });
  std::sort(listing.Unreadable.begin(), listing.Unreadable.end());
  return listing;
}

// Each line carries its text, the index of its first file and the number of files it covers. In
// compact form Lamp0001.ROH to Lamp0003.ROH at the head of the list become "Lamp[.ROH](3 files)"
// with index 0 and count 3. Only neighbours are joined, so the input must be sorted as
// ListNor7Folder leaves it.
std::vector<TNor7Line> Nor7Lines(const std::vector<TNor7File>& files, bool compact) {
  std::vector<TNor7Line> lines;
  for (size_t i = 0; i < files.size();) {
    if (!compact) {
      lines.push_back({std::filesystem::path(files[i].FileName).filename().string(), i, 1});
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < files.size() && files[j].RunName() == files[i].RunName() && files[j].Kind == files[i].Kind) ++j;
    lines.push_back({files[i].RunName() + "[" + files[i].Ext + "](" + std::to_string(j - i) + " files)", i, j - i});
    i = j;
  }
  return lines;
}

std::string Nor7CountText(size_t count) { return std::to_string(count) + " files detected"; }

std::string Nor7OutputExtension(int measType) {
  static const char* const kExtensions[] = {".RAW8", ".RWD8", ".ABS8", ".TRM8", ".IRR8", ".RFL8", ".RIR8", ".TMP8"};
  return measType >= 0 && measType < 8 ? kExtensions[measType] : ".RAW8";
}

// Gives the index into Nor7OutputExtension: kind 3 becomes 2 and so ".ABS8". Reference, dark and
// raw files all become 0 and share ".RAW8", which is why the first two need a suffix.
int Nor7MeasType(int kind) {
  switch (kind) {
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 4;
    default:
      return 0;
  }
}

// Lines end in a bare carriage return. A result that is not Ok but names no failed file gets the
// placeholder line.
std::string TNor7Result::Report() const {
  if (Ok()) return "Conversion done";
  std::string text = "Conversion failed for these files:\r";
  for (const std::string& f : Failed) text += f + "\r";
  if (Failed.empty()) text += "(no file converted)\r";
  return text;
}

TNor7Result ConvertNor7Files(const std::vector<TNor7File>& files, const TNor7Options& options,
                             const TNor7Progress& progress) {
  TNor7Result result;
  TWrittenNames written;
  for (size_t i = 0; i < files.size(); ++i) {
    // Reported before the file is handled: four files give 0, 25, 50, 75, and the closing call
    // sets it back to 0. An empty list does not enter the loop, so there is no division by zero.
    Report(progress, int(std::lround(100.0 / double(files.size()) * double(i))));
    const TNor7File& f = files[i];
    osp8spectrum spectrum;
    const int imported = TSpectrumFileIO::ImportLegacyFile(f.FileName, spectrum);
    if (imported != kLegacyRead) {
      result.Failed.push_back(f.FileName + ": " + ImportProblem(imported));
      continue;
    }
    // Only the first line of the memo is used, up to a carriage return or line feed.
    if (options.NewComment) {
      // The memo's text is UTF-8, the comment field Windows-1252: one byte a character.
      const std::string line = Utf8ToWin1252(options.Comment.substr(0, options.Comment.find_first_of("\r\n")));
      // Clear the whole field first, or the tail of a longer old comment would remain behind a
      // shorter new one. The cut at 128 comes after the conversion, so it cannot split a
      // character.
      spectrum.Comment.fill(0);
      std::copy_n(line.begin(), std::min<size_t>(line.size(), 128), spectrum.Comment.begin());
    }
    // The folder is joined as plain text and must end in a separator. With the free name "Lamp",
    // A0012.ROH and B0012.ROH both give "Lamp0012.RAW8"; the second is refused below.
    const std::string name = options.OutputFolder + (options.UseFreeName ? options.FreeName : f.BaseName) +
                             Number4(f.Number) + KindSuffix(f.Kind, false) + Nor7OutputExtension(Nor7MeasType(f.Kind));
    if (const std::string clash = written.Clash(name); !clash.empty()) {
      result.Failed.push_back(f.FileName + ": " + clash);
      continue;
    }
    const TFileResult saved = TSpectrumFileIO::SaveConvertedSpectrum(name, spectrum);
    if (!saved) {
      result.Failed.push_back(f.FileName + ": " + saved.Message);
      continue;
    }
    // Entered only after a successful save, so a name whose save failed stays free for a later
    // source.
    written.Add(name, f.FileName);
    ++result.Converted;
  }
  Report(progress, 0);
  return result;
}

// The lowest-numbered file of a run is its head: it names the output and supplies the header and
// the pixel range the others must match. Converted counts written outputs, not source files.
TNor7Result ConvertNor7StoreToRam(const std::vector<TNor7File>& files, const TNor7Options& options,
                                  const TNor7Progress& progress) {
  TNor7Result result;
  TWrittenNames written;
  // The runs: every file of one run name and kind, wherever the work list holds it, by number.
  std::vector<std::vector<const TNor7File*>> runs;
  std::map<std::pair<std::string, int>, size_t> runOf;
  for (const TNor7File& f : files) {
    // runs.size() is the index the new run will get, so the emplace_back must follow whenever the
    // key was added. Runs keep the order in which they first appear.
    const auto [it, added] = runOf.try_emplace({f.RunName(), f.Kind}, runs.size());
    if (added) runs.emplace_back();
    // Points into the caller's list, which must not change during the conversion.
    runs[it->second].push_back(&f);
  }
  for (auto& run : runs)
    std::stable_sort(run.begin(), run.end(),
                     [](const TNor7File* a, const TNor7File* b) { return a->Number < b->Number; });

  size_t position = 0;
  for (const auto& run : runs) {
    Report(progress, int(std::lround(100.0 / double(files.size()) * double(position))));
    position += run.size();
    const TNor7File& head = *run.front();
    osp8spectrum first;
    const int imported = TSpectrumFileIO::ImportLegacyFile(head.FileName, first);
    const int firstPixel = first.MeasConfig.m_StartPixel, lastPixel = first.MeasConfig.m_StopPixel;
    // The range guards the writes at firstPixel + p below; with the last pixel before the first, n
    // would become zero or wrap to a huge size.
    if (imported != kLegacyRead || lastPixel < firstPixel || lastPixel >= kMaxPixels) {
      result.Failed.push_back(head.FileName + ": " +
                              (imported != kLegacyRead ? ImportProblem(imported) : "pixel range outside 0..4095"));
      // The rest of the run is not converted either: it has no head to join.
      for (size_t k = 1; k < run.size(); ++k)
        result.Failed.push_back(run[k]->FileName + ": the run's first file failed");
      continue;
    }
    const std::string name =
        options.OutputFolder + head.BaseName + Number4(head.Number) + KindSuffix(head.Kind, true) + ".STR8";
    if (const std::string clash = written.Clash(name); !clash.empty()) {
      for (const TNor7File* f : run) result.Failed.push_back(f->FileName + ": " + clash);
      continue;
    }
    // Blocks are indexed by absolute pixel, so they reach up to the last pixel.
    const size_t n = size_t(lastPixel - firstPixel + 1);
    auto burst = std::make_unique<StoreToRamArrayType>();
    // All header data comes from the head. Later files add just their scan values and time stamp;
    // their own temperatures and comments are not carried over.
    burst->MeasType = first.MeasType;
    burst->Reserved10 = first.Reserved6;
    burst->Reserved11 = first.Reserved7;
    burst->Identity = first.Identity;
    burst->MeasConfig = first.MeasConfig;
    burst->SaveDate = first.SaveDate;
    burst->DetectorTemp = first.DetectorTemp;
    burst->BoardTemp = first.BoardTemp;
    burst->ExtraReading = first.ExtraReading;
    burst->ColorTemperature = first.ColorTemperature;
    burst->IrradCalIntTime = first.IrradCalIntTime;
    burst->Comment = first.Comment;
    // For pixels 100 to 1099, n is 1000 and PixelCount 1100: source value 0 lands at index 100,
    // value 999 at 1099.
    burst->PixelCount = uint32_t(lastPixel + 1);
    for (size_t p = 0; p < n; ++p) {
      if (p < first.Wavelength.size()) burst->Wavelength[firstPixel + p] = first.Wavelength[p];
      if (p < first.Dark.size()) burst->Dark[firstPixel + p] = first.Dark[p];
      if (p < first.Reference.size()) burst->Reference[firstPixel + p] = first.Reference[p];
    }
    // Time stamp and row are added together, so one index serves both. Pixels before the start
    // pixel, or missing from a short scan, stay 0.
    const auto addScan = [&](const osp8spectrum& s) {
      std::vector<double> row(burst->PixelCount, 0.0);
      for (size_t p = 0; p < n && p < s.Scope.size(); ++p) row[firstPixel + p] = s.Scope[p];
      burst->TimeStamps.push_back(s.ScanTimeStamp);
      burst->Scans.push_back(std::move(row));
    };
    addScan(first);
    std::vector<std::string> joined{head.FileName};
    for (size_t k = 1; k < run.size(); ++k) {
      Report(progress, int(std::lround(100.0 / double(run.size()) * double(k))));
      const TNor7File& f = *run[k];
      osp8spectrum member;
      const int r = TSpectrumFileIO::ImportLegacyFile(f.FileName, member);
      if (r != kLegacyRead) {
        result.Failed.push_back(f.FileName + ": " + ImportProblem(r));
        continue;
      }
      // The output has one identity, one wavelength axis and one type for its scans, so a file
      // that differs is reported and left out while the run goes on.
      if (Serial(member) != Serial(first) || member.MeasConfig.m_StartPixel != first.MeasConfig.m_StartPixel ||
          member.MeasConfig.m_StopPixel != first.MeasConfig.m_StopPixel || member.MeasType != first.MeasType) {
        result.Failed.push_back(f.FileName + ": does not match the run's first file " + head.BaseName);
        continue;
      }
      addScan(member);
      joined.push_back(f.FileName);
    }
    // Counted from the scans held, as files may have dropped out: a run of five with one damaged
    // file gives 4.
    burst->ScanCount = uint32_t(burst->Scans.size());
    const TFileResult saved = TSpectrumFileIO::SaveStoreToRam(name, *burst);
    // On failure only the joined files are added, since those that dropped out earlier already
    // have their own entry.
    if (saved) {
      ++result.Converted;
      written.Add(name, head.FileName);
    } else {
      // None of the run's files reached the output.
      for (const std::string& f : joined) result.Failed.push_back(f + ": " + saved.Message);
    }
  }
  Report(progress, 0);
  return result;
}

}  // namespace lumetra8
