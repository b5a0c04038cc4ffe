// Native spectrum files: a 6-byte header ("OSP8", version character, spectrum count) and the spectra
// back to back.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "files/FileStreams.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

constexpr size_t kHeaderSize = 6;
constexpr float kDefaultColorTemperature = 2850.0f;

// A change applied to a spectrum after conversion, before it is written.
using TPatch = std::function<void(osp8spectrum&, const PlugSpectrumType&)>;

struct THeader {
  int Version = 0;  // 0 when the version character is not a digit 1..9
  int Count = 0;
};

bool ReadHeader(TFileReader& reader, THeader& header) {
  uint8_t bytes[kHeaderSize];
  if (!reader.Read(bytes, sizeof bytes)) return false;
  // The character '3' gives version 3, while '0' or a letter gives 0, which the loading methods
  // refuse.
  header.Version = bytes[4] >= '1' && bytes[4] <= '9' ? bytes[4] - '0' : 0;
  header.Count = bytes[5];
  return true;
}

// Both ends are inclusive, so a start equal to the stop is a range of one pixel.
bool RangeFitsFile(const MeasConfigType& config) {
  return config.m_StartPixel <= config.m_StopPixel && config.m_StopPixel < kMaxPixels;
}

// The seconds of the save go into the comment's last byte: the packed date has no room for them.
void StampSaveDate(osp8spectrum& spectrum) {
  const TDateTime now = NowDateTime();
  spectrum.SaveDate = TSpectrumFileIO::PackDateTime(now);
  spectrum.Comment[kCommentLength - 1] = char(DecodeDateTime(now).Second);
}

// Writes exactly n floats, cutting longer arrays and padding shorter ones with zeros, so that the
// blocks behind them stay where ReadOsp8 looks for them. With n = 2048 and 2000 values held, 8000
// bytes of values and 192 zero bytes are written.
bool WriteArray(TAtomicFileWriter& out, const std::vector<float>& values, size_t n) {
  const size_t held = std::min(n, values.size());
  return out.Write(values.data(), held * sizeof(float)) && out.WriteZeros((n - held) * sizeof(float));
}

// The column length comes from the pixel range, not from the vectors, because a reader has only
// the range in the head to go by. Callers check the range with RangeFitsFile first.
bool WriteOsp8(TAtomicFileWriter& out, const osp8spectrum& spectrum, const TMergeGroupName& mergeGroup) {
  const size_t n = size_t(Osp8PixelCount(spectrum.MeasConfig));
  uint8_t head[kOsp8HeadSize];
  WriteOsp8Head(spectrum, head);
  uint8_t tail[kOsp8TailSize];
  WriteOsp8Tail(spectrum, tail);
  return out.Write(head, sizeof head) && WriteArray(out, spectrum.Wavelength, n) &&
         WriteArray(out, spectrum.Scope, n) && WriteArray(out, spectrum.Dark, n) &&
         WriteArray(out, spectrum.Reference, n) && out.Write(mergeGroup.data(), mergeGroup.size()) &&
         out.Write(tail, sizeof tail);
}

bool WriteSetSpectrum(uint8_t index, int scan, TAtomicFileWriter& out, const TMergeGroupName& mergeGroup,
                      const PlugSpectrumType& set, const TPatch& patch) {
  // Refused before anything is written, so the writer's Error() may be empty when this method
  // returns false.
  if (set.ScanCount == 0 || scan < 0 || uint32_t(scan) >= set.ScanCount || !RangeFitsFile(set.MeasConfig)) return false;
  osp8spectrum spectrum;
  SpectrumToOsp8(scan, set, spectrum);
  spectrum.FileIndex = index;
  // The patch runs before the stamp: patches clear or replace the comment, whose last byte then
  // receives the seconds.
  if (patch) patch(spectrum, set);
  StampSaveDate(spectrum);
  return WriteOsp8(out, spectrum, mergeGroup);
}

// Whole means that each block of the version was read, Short that at least one was missing, and
// Refused that the pixel range was unusable and no column was read.
enum class TReadOutcome { Whole, Short, Refused };

// Reads one spectrum of a file of the given version from the reader's position. Blocks the file does
// not hold leave their fields as they were; a pixel range that is empty or reaches beyond the
// program's pixel blocks refuses the spectrum before anything is sized from it.
TReadOutcome ReadOsp8(TFileReader& in, int version, osp8spectrum& spectrum, TMergeGroupName& mergeGroup) {
  uint8_t head[kOsp8HeadSize];
  if (!in.Read(head, sizeof head)) return TReadOutcome::Short;
  ReadOsp8Head(head, spectrum);
  if (!RangeFitsFile(spectrum.MeasConfig)) return TReadOutcome::Refused;
  const size_t n = size_t(Osp8PixelCount(spectrum.MeasConfig));
  bool whole = true;
  for (auto member : {&osp8spectrum::Wavelength, &osp8spectrum::Scope, &osp8spectrum::Dark, &osp8spectrum::Reference}) {
    auto& values = spectrum.*member;
    // Zeros come first, so a column the file lacks still has n values and all four columns keep
    // the same length. This also makes the columns non-empty as soon as a head was accepted, which
    // LoadDeviceSpectrum relies on.
    values.assign(n, 0.0f);
    if (in.Remaining() >= n * sizeof(float))
      whole = in.Read(values.data(), n * sizeof(float)) && whole;
    else
      whole = false;
  }
  // The read stands left of the && so that it runs even after an earlier block was missing.
  auto block = [&](void* field, size_t size) { whole = in.Read(field, size) && whole; };
  // Each version adds blocks behind those of the one before: version 1 ends after the four columns
  // and leaves mergeGroup untouched, and versions above 4 are read like 4.
  if (version >= 2) block(mergeGroup.data(), mergeGroup.size());
  if (version >= 3) {
    block(&spectrum.StrayLight, sizeof spectrum.StrayLight);
    block(&spectrum.NonLinearity, sizeof spectrum.NonLinearity);
  }
  if (version >= 4) {
    block(&spectrum.CustomReflectance, sizeof spectrum.CustomReflectance);
    block(spectrum.WhiteReflectance.data(), sizeof spectrum.WhiteReflectance);
    block(spectrum.DarkReflectance.data(), sizeof spectrum.DarkReflectance);
  }
  return whole ? TReadOutcome::Whole : TReadOutcome::Short;
}

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

// Commits in the replacing mode, for saves whose file name was given rather than searched for.
TFileResult CommitOrFail(TAtomicFileWriter& out, const std::string& fileName) {
  if (out.Commit()) return TFileResult::Success();
  return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
}

// Group name of a set: its 10 characters up to the first zero.
std::string GroupOf(const PlugSpectrumType& set) { return FixedText(set.MergeGroupName); }

TMergeGroupName GroupField(const std::string& name) {
  TMergeGroupName field{};
  SetFixedText(field, name);
  return field;
}

// The X file of a group: the file's name with "_group" before its extension, which gets an "x" unless
// it ends in a lower-case one already; a name without extension gets ".Raw8x".
std::filesystem::path GroupFileName(const std::filesystem::path& file, const std::string& group) {
  // For the group "G1", if FileNamePart leaves it as it is, "run.Raw8" becomes "run_G1.Raw8x",
  // "run.Raw8x" becomes "run_G1.Raw8x" and "run" becomes "run_G1.Raw8x".
  std::string extension = file.extension().string();
  if (extension.empty() || extension == ".")
    extension = ".Raw8x";
  else if (extension.back() != 'x')
    extension += 'x';
  return file.parent_path() / (file.stem().string() + "_" + FileNamePart(group) + extension);
}

// Names shared by two or more sets, in the order of their second occurrence.
std::vector<std::string> SharedGroups(std::span<const PlugSpectrumType> sets, const std::vector<int>& used) {
  std::map<std::string, int> seen;
  std::vector<std::string> shared;
  for (int i : used) {
    const std::string name = GroupOf(sets[i]);
    // Comparing with exactly 2 adds a name once, however many sets share it. Sets in the groups A,
    // B, B, A give B, then A; sets without a group name are passed over.
    if (!name.empty() && ++seen[name] == 2) shared.push_back(name);
  }
  return shared;
}

// How a set's files meet files already under their names.
enum class TSetWrite { Replace, NoReplace };

// `taken`, when given, says whether a failed NoReplace write found its name in use.
TFileResult WriteSetFile(const std::filesystem::path& fileName, std::span<const PlugSpectrumType> sets,
                         const std::vector<int>& members, const TMergeGroupName& group, TSetWrite mode, bool* taken) {
  // Each early return below leaves the temporary file to this object's destructor, so a failed
  // write does not touch the target.
  TAtomicFileWriter out;
  if (!out.Open(fileName)) return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
  // The narrowing holds because WriteSpectrumSet limits the number of sets to what one file can
  // hold.
  bool ok = TSpectrumFileIO::WriteFileHeader(uint8_t(members.size()), out);
  // Each set contributes its last scan. The index stored is the set's place in `sets`, not its
  // place in the file: members 0 and 3 are stored back to back but keep the indexes 0 and 3.
  for (int i : members)
    ok = ok && WriteSetSpectrum(uint8_t(i), int(sets[i].ScanCount) - 1, out, group, sets[i], nullptr);
  if (!ok) return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
  if (mode == TSetWrite::Replace) return CommitOrFail(out, fileName);
  if (out.Commit(true)) return TFileResult::Success();
  if (taken != nullptr) *taken = out.TargetExisted();
  return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
}

// The X file of every merge group two or more sets share, then the file of every set. With NoReplace a
// name found in use stops the writing (`taken` says so) and the files this call wrote go again: they
// belong to a name the set does not get.
TFileResult WriteSpectrumSet(const std::string& fileName, int highestIndex, std::span<const PlugSpectrumType> sets,
                             TSetWrite mode, bool* taken) {
  if (highestIndex < 0) return TFileResult::Failure("No spectrum to save");
  if (size_t(highestIndex) >= sets.size()) return TFileResult::Failure("Fewer spectra than the highest index");
  if (highestIndex + 1 > kMaxSpectraPerFile) return TFileResult::Failure("A spectrum file holds at most 255 spectra");
  // Sets without a scan have nothing to write; counting them would announce spectra the file lacks.
  std::vector<int> used;
  // This is the same test WriteSetSpectrum makes, so the count in the file header matches the
  // spectra that follow. A single set refused later would fail the whole file.
  for (int i = 0; i <= highestIndex; ++i)
    if (sets[i].ScanCount > 0 && RangeFitsFile(sets[i].MeasConfig)) used.push_back(i);
  if (used.empty()) return TFileResult::Failure("No spectrum to save");

  std::vector<std::filesystem::path> written;
  // Only NoReplace uses this: there each file in `written` is new and made by this call. After a
  // failure with Replace the group files already written stay, since they may have replaced older
  // ones that removal would not bring back.
  const auto undo = [&written](const TFileResult& failure) {
    std::error_code ignored;
    for (const std::filesystem::path& file : written) std::filesystem::remove(file, ignored);
    return failure;
  };
  for (const std::string& group : SharedGroups(sets, used)) {
    std::vector<int> members;
    for (int i : used)
      if (GroupOf(sets[i]) == group) members.push_back(i);
    // Groups are compared and stored as their raw Windows-1252 bytes; only the file name needs
    // UTF-8.
    const std::filesystem::path groupFile = GroupFileName(fileName, Win1252ToUtf8(group));
    const TFileResult result = WriteSetFile(groupFile, sets, members, GroupField(group), mode, taken);
    if (!result) return mode == TSetWrite::NoReplace ? undo(result) : result;
    written.push_back(groupFile);
  }
  // The main file holds all used sets, those of shared groups included, under an empty group name.
  // It comes last, so if its name is in use, the group files are already in `written` and can be
  // undone.
  const TFileResult result = WriteSetFile(fileName, sets, used, TMergeGroupName{}, mode, taken);
  if (!result && mode == TSetWrite::NoReplace) return undo(result);
  return result;
}

}  // namespace

// Must be the first write to the stream, and count must equal the number of spectra written after
// it, because LoadSpectra reads exactly that many.
bool TSpectrumFileIO::WriteFileHeader(uint8_t count, TAtomicFileWriter& stream) {
  const uint8_t header[kHeaderSize] = {'O', 'S', 'P', '8', uint8_t(kNativeFileVersion), count};
  return stream.Write(header, sizeof header);
}

// Appends one spectrum to a stream the caller has opened and given its header; the caller also
// commits it. False without a writer error means that the scan or the pixel range was refused.
bool TSpectrumFileIO::WriteSpectrum(uint8_t index, int scan, TAtomicFileWriter& stream,
                                    const TMergeGroupName& mergeGroup, const PlugSpectrumType& set) {
  return WriteSetSpectrum(index, scan, stream, mergeGroup, set, nullptr);
}

bool TSpectrumFileIO::ReadFileHeader(const std::string& fileName, int& count) {
  TFileReader in;
  THeader header;
  if (!in.Open(fileName) || !ReadHeader(in, header)) return false;
  // Set even if the version is unknown and the result is false; left alone if the header cannot be
  // read.
  count = header.Count;
  return header.Version != 0;
}

// On entry count only has to be positive; it is then replaced by the file's own count, so asking
// for 1 from a file of 5 loads 5. After an incomplete or refused spectrum the ones before it stay
// loaded, and count still gives the number the header announced.
TFileResult TSpectrumFileIO::LoadSpectra(const std::string& fileName, specarraytype& spectra,
                                         TMergeGroupName& mergeGroup, int& count) {
  if (count <= 0) return TFileResult::Failure("No spectra asked for from " + Quoted(fileName));
  TFileReader in;
  if (!in.Open(fileName)) return TFileResult::Failure(in.Error());
  THeader header;
  if (!ReadHeader(in, header)) return TFileResult::Failure(Quoted(fileName) + " is not a spectrum file");
  if (header.Version == 0) return TFileResult::Failure(Quoted(fileName) + " has an unknown file version");
  count = header.Count;
  if (count == 0) return TFileResult::Failure(Quoted(fileName) + " holds no spectrum");
  spectra.resize(size_t(count));
  TReadOutcome outcome = TReadOutcome::Short;
  for (int i = 0; i < count; ++i) {
    // All spectra share one mergeGroup, so the name read last is the one the caller gets.
    outcome = ReadOsp8(in, header.Version, spectra[i], mergeGroup);
    if (outcome != TReadOutcome::Whole) break;
  }
  // An X file of version 1 has no group block, and a later one may hold an empty name; this gives
  // either a name, unless the caller passed one in that was not overwritten.
  if (IsXFile(fileName) && mergeGroup[0] == 0) SetFixedText(mergeGroup, "merged");
  switch (outcome) {
    case TReadOutcome::Whole:
      return TFileResult::Success();
    case TReadOutcome::Refused:
      return TFileResult::Failure(Quoted(fileName) + " holds a pixel range outside 0..4095");
    case TReadOutcome::Short:
      break;
  }
  return TFileResult::Failure(Quoted(fileName) + " is incomplete");
}

// Reads just the file header and the head of the first spectrum, so a file costs little however
// many spectra it holds.
bool TSpectrumFileIO::ReadQuickField(TQuickField& field) {
  const std::string extension = std::filesystem::path(field.FileName).extension().string();
  // Index 0 is the dot, so ".Raw8" and ".Raw8x" pass with their '8' at index 4, while ".Raw" is
  // too short and an extension starting with S is refused.
  if (extension.size() < 5 || extension[4] != '8' || extension[1] == 'S' || extension[1] == 's') return false;
  TFileReader in;
  THeader header;
  if (!in.Open(field.FileName) || !ReadHeader(in, header) || header.Version == 0 || header.Count == 0) return false;
  uint8_t head[kOsp8HeadSize];
  // A file that ends within the head still gives its fields, with zeros for what it lacks.
  in.ReadPadded(head, sizeof head);
  osp8spectrum first;
  ReadOsp8Head(head, first);
  field.Serial = Win1252ToUtf8(SerialOf(first.Identity));
  field.MeasType = first.MeasType;
  field.TimeStamp = DecodePackedDateTime(first.SaveDate, uint8_t(first.Comment[kCommentLength - 1]));
  field.ScanTime = first.ScanTimeStamp;
  field.Comment = Win1252ToUtf8(CommentText(first.Comment));
  // The fields are filled in by now even if the measurement type makes the result false.
  return first.MeasType < 8;
}

TFileResult TSpectrumFileIO::SaveSpectrum(const PlugSpectrumType& set) {
  const std::filesystem::path folder = GetOutputFolder();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec))
    return TFileResult::Failure("The folder of automatic saving does not exist: " + Quoted(folder.string()));
  if (set.ScanCount == 0) return TFileResult::Failure("The spectrum holds no scan to save");
  const std::string serial = SerialOf(set.Identity);
  // Numbers run separately for each serial number and extension, so the numbering must keep a
  // separate position for each pair.
  const std::string series = serial + std::string(AutoSaveExtension(set.MeasType));
  auto nameOf = [&](int number) { return AutoSaveName(serial, set.MeasType, number, false); };
  const TPatch patch = [](osp8spectrum& spectrum, const PlugSpectrumType&) {
    spectrum.Comment.fill(0);
    spectrum.ColorTemperature = kDefaultColorTemperature;
  };
  // Another program may take a name between the look-up and the rename; the rename never replaces it,
  // and the next free number is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // If another program takes number 12 after this look-up, Commit fails with TargetExisted,
    // Taken records the name, and the next round gets 13 or the next free number after it.
    const int number = m_Numbering.FirstFree(folder, series, nameOf);
    if (number == 0) return TFileResult::Failure("No free file number left in " + Quoted(folder.string()));
    const std::string name = nameOf(number);
    TAtomicFileWriter out;
    if (!out.Open(folder / name)) return TFileResult::Failure("Cannot save " + Quoted(name) + ": " + out.Error());
    // Index 0 and scan 0: an automatic save holds one spectrum, made from the set's first scan,
    // whereas WriteSetFile takes the last.
    if (!WriteFileHeader(1, out) || !WriteSetSpectrum(0, 0, out, TMergeGroupName{}, set, patch))
      return TFileResult::Failure("Cannot save " + Quoted(name) + (out.Error().empty() ? "" : ": " + out.Error()));
    if (out.Commit(true)) {
      // Only after the commit, because the rename changes the folder's time and Taken has to pick
      // up the time that results.
      m_Numbering.Taken(folder, name);
      return TFileResult::Success();
    }
    // Other failures, such as a full disk, would meet the next number too, so they end the
    // attempts.
    if (!out.TargetExisted()) return TFileResult::Failure(out.Error());
    m_Numbering.Taken(folder, name);
  }
  return TFileResult::Failure("No free file number found in " + Quoted(folder.string()));
}

TFileResult TSpectrumFileIO::SaveSpectrumSet(const std::string& fileName, int highestIndex,
                                             std::span<const PlugSpectrumType> sets) {
  return WriteSpectrumSet(fileName, highestIndex, sets, TSetWrite::Replace, nullptr);
}

TFileResult TSpectrumFileIO::SaveSpectrumSetUnderFreeName(const TFreeName& name, int highestIndex,
                                                          std::span<const PlugSpectrumType> sets,
                                                          std::string& savedAs) {
  savedAs = (name.Folder / (name.Stem + name.Extension)).string();
  // Stays the result if no name was tried or each one tried was in use.
  const TFileResult noName = TFileResult::Failure("No free file name left in " + Quoted(name.Folder.string()));
  TFileResult result = noName;
  // Tries one name for WriteUnderFreeName: Taken asks for another, while Written and Failed report
  // a final result. savedAs follows each attempt, so after a failure it holds the last name tried.
  const auto write = [&](const std::filesystem::path& file) {
    savedAs = file.string();
    bool taken = false;
    result = WriteSpectrumSet(savedAs, highestIndex, sets, TSetWrite::NoReplace, &taken);
    if (result) return TNameWrite::Written;
    if (!taken) return TNameWrite::Failed;
    // Made meanwhile (the file or one of its group's): kept, and the next free name is tried.
    result = noName;
    return TNameWrite::Taken;
  };
  WriteUnderFreeName(name, write);
  return result;
}

TFileResult TSpectrumFileIO::SaveDeviceSpectrum(const PlugSpectrumType& set, const std::string& fileName,
                                                const char* comment) {
  if (set.ScanCount == 0) return TFileResult::Failure("The spectrum holds no scan to save");
  // Stored as a scope spectrum: the reference column holds the reference even for irradiance sets.
  const TPatch patch = [comment](osp8spectrum& spectrum, const PlugSpectrumType& source) {
    spectrum.MeasType = MT_SCOPE;
    spectrum.ColorTemperature = kDefaultColorTemperature;
    SetFixedText(spectrum.Comment, comment);
    const size_t first = source.MeasConfig.m_StartPixel;
    // The set's reference is indexed by device pixel, the record's from the start pixel: with a
    // start of 100, record value 0 comes from source.Reference[100]. Pixels beyond the set's array
    // become 0.
    for (size_t i = 0; i < spectrum.Reference.size(); ++i)
      spectrum.Reference[i] = first + i < source.Reference.size() ? float(source.Reference[first + i]) : 0.0f;
  };
  TAtomicFileWriter out;
  if (!out.Open(fileName)) return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
  if (!WriteFileHeader(1, out) || !WriteSetSpectrum(0, 0, out, TMergeGroupName{}, set, patch))
    return TFileResult::Failure("Cannot save " + Quoted(fileName) + (out.Error().empty() ? "" : ": " + out.Error()));
  return CommitOrFail(out, fileName);
}

// The path depends only on the device's identity, which is how LoadDark finds the file again; a
// new dark replaces the old one.
TFileResult TSpectrumFileIO::SaveDark(const PlugSpectrumType& set) {
  WriteDebugLog("TSpectrumFileIO.SaveDark");
  return SaveDeviceSpectrum(set, DarkFileName(set.Identity), "Dark spectrum");
}

TFileResult TSpectrumFileIO::SaveReference(const PlugSpectrumType& set) {
  return SaveDeviceSpectrum(set, ReferenceFileName(set.Identity), "Reference spectrum");
}

// Puts the dark or reference column of a one-spectrum file into the set. The set stays unchanged
// until the header, head and pixel range have been accepted.
TFileResult TSpectrumFileIO::LoadDeviceSpectrum(PlugSpectrumType& set, const std::string& fileName,
                                                bool reference) const {
  TFileReader in;
  if (!in.Open(fileName)) return TFileResult::Failure(in.Error());
  THeader header;
  if (!ReadHeader(in, header) || header.Version == 0 || header.Count != 1)
    return TFileResult::Failure(Quoted(fileName) + " is not a one-spectrum file");
  osp8spectrum spectrum;
  // Blocks an older file lacks leave the set's own groups as they are.
  spectrum.StrayLight = set.StrayLight;
  spectrum.NonLinearity = set.NonLinearity;
  TMergeGroupName ignored{};
  const TReadOutcome outcome = ReadOsp8(in, header.Version, spectrum, ignored);
  if (outcome == TReadOutcome::Refused)
    return TFileResult::Failure(Quoted(fileName) + " holds a pixel range outside 0..4095");
  // No wavelengths means that the head itself was missing, as an accepted range has at least one
  // pixel.
  if (outcome == TReadOutcome::Short && spectrum.Wavelength.empty())
    return TFileResult::Failure(Quoted(fileName) + " is incomplete");

  // Never shorter than the set's pixel count: every per-pixel array must hold that many values.
  std::vector<double>& target = reference ? set.Reference : set.Dark;
  const size_t first = spectrum.MeasConfig.m_StartPixel;
  const size_t last = spectrum.MeasConfig.m_StopPixel;
  // A stop pixel of 1000 with a PixelCount of 2048 gives 2048 values, and with a PixelCount of 500
  // it gives 1001. Pixels outside the file's range keep their old values, or 0 where the array
  // grew.
  target.resize(std::max<size_t>(last + 1, set.PixelCount));
  const std::vector<float>& values = reference ? spectrum.Reference : spectrum.Dark;
  for (size_t i = 0; i < values.size(); ++i) target[first + i] = values[i];
  // These two groups are taken from the reference file only; loading a dark leaves the set's own.
  if (reference) {
    set.StrayLight = spectrum.StrayLight;
    set.NonLinearity = spectrum.NonLinearity;
  }
  // Reported after the set was filled: columns the file lacks have been loaded as zeros.
  if (outcome != TReadOutcome::Whole) return TFileResult::Failure(Quoted(fileName) + " is incomplete");
  return TFileResult::Success();
}

TFileResult TSpectrumFileIO::LoadDark(PlugSpectrumType& set) const {
  return LoadDeviceSpectrum(set, DarkFileName(set.Identity), false);
}

TFileResult TSpectrumFileIO::LoadReference(PlugSpectrumType& set) const {
  return LoadDeviceSpectrum(set, ReferenceFileName(set.Identity), true);
}

// Writes the record as given, without a new save date, so its date and the seconds in its comment
// stay those of the source.
TFileResult TSpectrumFileIO::SaveConvertedSpectrum(const std::string& fileName, const osp8spectrum& spectrum) {
  if (!RangeFitsFile(spectrum.MeasConfig))
    return TFileResult::Failure("The spectrum's pixel range cannot be saved: " + Quoted(fileName));
  osp8spectrum copy = spectrum;
  // Recomputed from the pixel range, since WriteOsp8 sizes the columns by that range and not by
  // the vectors.
  copy.DataSize = Osp8DataSize(Osp8PixelCount(copy.MeasConfig));
  TAtomicFileWriter out;
  if (!out.Open(fileName) || !WriteFileHeader(1, out) || !WriteOsp8(out, copy, TMergeGroupName{}))
    return TFileResult::Failure("Cannot save " + Quoted(fileName) + ": " + out.Error());
  return CommitOrFail(out, fileName);
}

}  // namespace lumetra8
