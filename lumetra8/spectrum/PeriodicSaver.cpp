/*
 * Writes the spectra of chosen series to numbered files while a measurement runs. SaveSeriesIfDue
 * decides under the series list's lock which outputs are due and copies what their files need into
 * jobs; AfterPass takes the jobs and writes them without taking that lock, so disk work does not
 * hold up the list. Outputs live in m_Entries under m_Lock, and where both locks are needed the
 * list's comes first. An output finds its series by text, a serial or group name cut to the
 * record's field, while callers name the output by its handle.
 */
#include "spectrum/PeriodicSaver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "files/exports/AsciiExport.h"
#include "SharedSource/DebugLog.h"
#include "files/FileStreams.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/spectrum/SpectrumConversions.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {
namespace {

constexpr size_t kSerialLength = 10;

// The record's fields hold Windows-1252; outputs keep their text, and name their files, in UTF-8.
std::string SerialOfRecord(const PlugSpectrumType& r) { return FixedTextToUtf8(r.Identity.m_SerialNumber); }

std::string GroupTag(const PlugSpectrumType& r) { return FixedTextToUtf8(r.MergeGroupName); }

// What a record's serial field holds of a text.
std::string SerialFieldText(const std::string& text) {
  // The cut is made in Windows-1252, where a character is one byte, so it cannot split a UTF-8
  // sequence. "MergeGroup-17" becomes "MergeGroup"; a shorter text comes back whole.
  return Win1252ToUtf8(Utf8ToWin1252(text).substr(0, kSerialLength));
}

bool ContainsMerge(const std::string& text) {
  std::string lower = text;
  // The lambda takes unsigned char because tolower is undefined for negative values, which
  // accented letters can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("merge") != std::string::npos;
}

bool IsMergedKind(TSeriesKind kind) { return kind == TSeriesKind::skMergedLive || kind == TSeriesKind::skMergedFile; }

// Live series are keyed by their serial, merged ones by their group, of which the record holds the
// first ten characters.
bool KeyMatches(const std::string& device, const std::string& seriesKey) {
  // The second comparison serves keys longer than the field: the key "MergeGroup-17" matches the
  // stored device "MergeGroup". An output without a device matches nothing, not even an empty key.
  return !device.empty() && (device == seriesKey || device == SerialFieldText(seriesKey));
}

// A name containing "merge" is tried as a group first and, if no group answers, looked up as a
// serial like other names. The result points into the list, so the caller has to hold the list's
// lock for as long as it uses it.
TSeriesInfo* FindOutputSeries(const TSeriesList& list, const std::string& device) {
  if (device.empty()) return nullptr;
  if (ContainsMerge(device)) {
    if (TSeriesInfo* merged = list.FindMergedSeries(device)) return merged;
  }
  // A record's serial field holds Windows-1252 (a merged series' serial is its group's name).
  return list.FindSeriesBySerial(Utf8ToWin1252(device));
}

std::string WithSeparator(std::string folder) {
  // An empty folder stays empty, since adding a slash would turn it into the root folder.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

bool FolderExists(const std::string& folder) {
  std::error_code ec;
  // A query that fails counts as a missing folder, because this overload returns false instead of
  // throwing.
  return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

std::string NodeKey(const std::string& node, const std::string& key) { return node + key; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The companion of a merged file: its extension with "x" appended.
std::string CompanionName(const std::string& fileName) {
  // S1_0001.Raw8 becomes S1_0001.Raw8x. A name without an extension gets .rawx, and an extension
  // that already ends in x is kept.
  const std::filesystem::path path(fileName);
  std::string ext = path.extension().string();
  if (ext.empty()) ext = ".raw";
  if (ext.back() != 'x') ext += 'x';
  std::filesystem::path companion = path;
  companion.replace_extension(ext);
  return companion.string();
}

}  // namespace

TPeriodicSaver::TPeriodicSaver(TWallClock wall) : m_Wall(std::move(wall)), m_Random(std::random_device{}()) {
  // Exports use these settings until SetOptions replaces them.
  SetOptionDefaults(m_Options);
}

TPeriodicSaver::~TPeriodicSaver() { SetSeriesList(nullptr); }

// Unhooks from the previous list before hooking into the new one, so the previous list must still
// exist at this point; null only detaches. m_Lock is released before a list is touched, because
// holding it while waiting for the list's lock could deadlock with a thread that is inside
// OnSeriesChange.
void TPeriodicSaver::SetSeriesList(TSeriesList* list) {
  TSeriesList* previous = nullptr;
  {
    std::lock_guard lock(m_Lock);
    previous = m_List;
  }
  if (previous) previous->RemoveOnChange(TNotifyEvent(this, &TPeriodicSaver::OnSeriesChange));
  int count = 0;
  if (list) {
    TSeriesListLock listLock(*list);
    count = int(list->Items().size());
    list->AddOnChange(TNotifyEvent(this, &TPeriodicSaver::OnSeriesChange));
  }
  std::lock_guard lock(m_Lock);
  m_List = list;
  m_KnownSeriesCount = count;
}

// Raised under the list's lock on the thread that changed the list.
void TPeriodicSaver::OnSeriesChange(void*) {
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    list = m_List;
  }
  if (!list) return;
  const int count = int(list->Items().size());
  bool shrunk = false;
  {
    std::lock_guard lock(m_Lock);
    // An added series cannot leave an output without its series, so only a drop leads to a
    // clean-up: going from 5 to 4 checks the outputs, going from 4 to 5 just notes the count.
    shrunk = count < m_KnownSeriesCount;
    m_KnownSeriesCount = count;
  }
  // Called after m_Lock is released, since the clean-up takes the list's lock and then m_Lock. The
  // list's lock is already held on this thread and is taken again inside, so it has to allow
  // re-entry.
  if (shrunk) RemoveVanishedEntries();
}

void TPeriodicSaver::SetDefaultFolder(const std::string& folder) {
  std::lock_guard lock(m_Lock);
  m_DefaultFolder = folder;
  // The default fills the last folder only while that is empty; a folder already chosen or loaded
  // stays.
  if (m_LastFolder.empty()) m_LastFolder = folder;
}

std::string TPeriodicSaver::DefaultFolder() const {
  std::lock_guard lock(m_Lock);
  return m_DefaultFolder;
}

void TPeriodicSaver::SetLastFolder(const std::string& folder) {
  std::lock_guard lock(m_Lock);
  m_LastFolder = folder;
}

std::string TPeriodicSaver::LastFolder() const {
  std::lock_guard lock(m_Lock);
  return m_LastFolder;
}

void TPeriodicSaver::SetAddDate(bool on) {
  std::lock_guard lock(m_Lock);
  m_AddDate = on;
}

void TPeriodicSaver::SetAddTime(bool on) {
  std::lock_guard lock(m_Lock);
  m_AddTime = on;
}

bool TPeriodicSaver::AddDate() const {
  std::lock_guard lock(m_Lock);
  return m_AddDate;
}

bool TPeriodicSaver::AddTime() const {
  std::lock_guard lock(m_Lock);
  return m_AddTime;
}

void TPeriodicSaver::SetOptions(const OptionsRecordType& options) {
  std::lock_guard lock(m_Lock);
  m_Options = options;
}

void TPeriodicSaver::SetMeasuring(int status) {
  // Runs before m_Lock is taken, because it needs the list's lock first.
  if (status == 1) RemoveVanishedEntries();
  std::lock_guard lock(m_Lock);
  m_Measuring = status == 1;
  if (!m_Measuring) return;
  // Each output starts afresh, with one clock reading for all: a delay of 2000 makes it due two
  // seconds from now, a delay of 0 at once. Clearing the two reported flags lets each kind of
  // trouble be announced again in the new measurement. Ending a measurement returns above and
  // leaves the counts standing.
  const auto start = platform::CurrentClock()->Now();
  m_SavedCount.store(0);
  for (TEntryState& e : m_Entries) {
    e.Out.SaveCount = 0;
    e.LastSave.reset();
    e.DueFrom = start + std::chrono::milliseconds(e.Out.Delay);
    e.NumbersReported = false;
    e.FailureReported = false;
  }
}

bool TPeriodicSaver::Editable() const {
  std::lock_guard lock(m_Lock);
  return !m_Measuring;
}

std::string TPeriodicSaver::InfoText() const { return Editable() ? kEditInfo : kEditLockedInfo; }

std::vector<TOutputToSave> TPeriodicSaver::Entries() const {
  std::lock_guard lock(m_Lock);
  std::vector<TOutputToSave> out;
  out.reserve(m_Entries.size());
  for (const TEntryState& e : m_Entries) out.push_back(e.Out);
  return out;
}

std::optional<TOutputToSave> TPeriodicSaver::Entry(int32_t handle) const {
  std::lock_guard lock(m_Lock);
  for (const TEntryState& e : m_Entries)
    if (e.Out.Handle == handle) return e.Out;
  return std::nullopt;
}

// The caller holds m_Lock, which guards both the generator and the entries searched here. Numbers
// are drawn until one is neither 0 nor in use.
int32_t TPeriodicSaver::NewHandleLocked() {
  std::uniform_int_distribution<int32_t> draw(0, 2147483646);
  for (;;) {
    const int32_t handle = draw(m_Random);
    // 0 stands for "no output" in the callers' answers.
    if (handle == 0) continue;
    if (std::none_of(m_Entries.begin(), m_Entries.end(), [&](const TEntryState& e) { return e.Out.Handle == handle; }))
      return handle;
  }
}

// Answers with the output's handle, or 0 when the list is full. A non-zero handle that is already
// present comes back with its output unchanged. Otherwise a new handle is drawn, so the answer can
// differ from the argument and callers have to go on with the answer.
int32_t TPeriodicSaver::AddEntry(int32_t handle, const std::string& device) {
  std::lock_guard lock(m_Lock);
  if (handle != 0) {
    for (const TEntryState& e : m_Entries)
      if (e.Out.Handle == handle) return handle;
  }
  if (m_Entries.size() >= size_t(kMaxPeriodicOutputs)) return 0;
  TEntryState e;
  e.Out.Device = SerialFieldText(device);
  e.Out.Location = m_LastFolder;
  e.Out.Handle = NewHandleLocked();
  m_Entries.push_back(std::move(e));
  // Mirrors whether m_Entries is non-empty, so that HasOutputs can answer without m_Lock. Code
  // that adds or removes entries has to keep it in step.
  m_HasOutputs.store(true);
  return m_Entries.back().Out.Handle;
}

int32_t TPeriodicSaver::AddEntryForSeries(int32_t seriesId) {
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    list = m_List;
  }
  if (!list) return 0;
  std::string serial;
  {
    TSeriesListLock listLock(*list);
    const TSeriesInfo* s = list->FindSeries(seriesId);
    // Series read from files are refused, as is an unknown id. The serial is copied out so that
    // the list's lock is released before AddEntry takes m_Lock.
    if (!s || !(s->Kind == TSeriesKind::skLive || s->Kind == TSeriesKind::skMergedLive)) return 0;
    serial = SerialOfRecord(s->Spectrum);
  }
  return AddEntry(0, serial);
}

bool TPeriodicSaver::UpdateEntry(const TOutputToSave& entry) {
  if (entry.NumberOfScans < 0 || entry.Interval < 0 || entry.Delay < 0) return false;
  std::lock_guard lock(m_Lock);
  if (m_Measuring) return false;
  for (TEntryState& e : m_Entries) {
    if (e.Out.Handle != entry.Handle) continue;
    // Only the five fields the user edits are taken over. Device, Name, Active and SaveCount keep
    // the saver's values, so an outdated copy cannot reset them.
    e.Out.NumberOfScans = entry.NumberOfScans;
    e.Out.Interval = entry.Interval;
    e.Out.Delay = entry.Delay;
    e.Out.Location = entry.Location;
    e.Out.Ascii = entry.Ascii;
    if (!entry.Location.empty()) m_LastFolder = entry.Location;
    return true;
  }
  return false;
}

bool TPeriodicSaver::RemoveEntry(int32_t handle) {
  std::lock_guard lock(m_Lock);
  const auto it =
      std::find_if(m_Entries.begin(), m_Entries.end(), [&](const TEntryState& e) { return e.Out.Handle == handle; });
  if (it == m_Entries.end()) return false;
  // A job already queued for this output holds its own data and is still written by the next
  // AfterPass.
  m_Entries.erase(it);
  m_HasOutputs.store(!m_Entries.empty());
  return true;
}

// Collects the devices of outputs for which the list holds no series. known turns false when there
// is no list, so the caller can tell "none vanished" from "cannot say". Outputs without a device
// are left out.
std::vector<std::string> TPeriodicSaver::SerialsInList(bool& known) {
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    list = m_List;
  }
  known = list != nullptr;
  std::vector<std::string> devices;
  if (!list) return devices;
  // The list's lock first, then ours: the order every caller keeps.
  TSeriesListLock listLock(*list);
  std::lock_guard lock(m_Lock);
  for (const TEntryState& e : m_Entries)
    if (!e.Out.Device.empty() && !FindOutputSeries(*list, e.Out.Device)) devices.push_back(e.Out.Device);
  return devices;
}

void TPeriodicSaver::RemoveVanishedEntries() {
  bool known = false;
  const std::vector<std::string> vanished = SerialsInList(known);
  // Without a list nothing is removed; otherwise detaching the list would cost the user the
  // outputs.
  if (!known || vanished.empty()) return;
  std::lock_guard lock(m_Lock);
  // The locks were released after the search, so entries may have moved. Removal goes by device
  // text rather than position and cannot hit a neighbour.
  std::erase_if(m_Entries, [&](const TEntryState& e) {
    return std::find(vanished.begin(), vanished.end(), e.Out.Device) != vanished.end();
  });
  m_HasOutputs.store(!m_Entries.empty());
}

// Gives the series' friendly name while the list holds the series, otherwise the stored device
// text. Entry() releases m_Lock before the list's lock is taken.
std::string TPeriodicSaver::EntryCaption(int32_t handle) const {
  const std::optional<TOutputToSave> entry = Entry(handle);
  if (!entry) return {};
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    list = m_List;
  }
  if (list) {
    TSeriesListLock listLock(*list);
    if (const TSeriesInfo* s = FindOutputSeries(*list, entry->Device))
      return FixedTextToUtf8(s->Spectrum.Identity.m_UserFriendlyName);
  }
  return entry->Device;
}

// ---- session file ---------------------------------------------------------------------------------

std::string TPeriodicSaver::SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                              const std::string& node) const {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return {};
  std::string path = node;
  // Backslashes nest the keys: node Chart1 gives Chart1\SavePeriodically_0\Device for the first
  // output. An empty node puts the keys directly below the root.
  if (!path.empty() && path.back() != '\\') path += '\\';
  // A snapshot, so that m_Lock is not held during the file work.
  const std::vector<TOutputToSave> entries = Entries();
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  xml.WriteInteger(NodeKey(path, "SavePeriodicallyCount"), int32_t(entries.size()));
  xml.WriteString(NodeKey(path, "LastPathLiveOutput"), LastFolder());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TOutputToSave& e = entries[i];
    const std::string entry = path + "SavePeriodically_" + std::to_string(i);
    xml.WriteString(entry + "\\Name", e.Name);
    xml.WriteString(entry + "\\Device", e.Device);
    xml.WriteString(entry + "\\Location", e.Location);
    xml.WriteBool(entry + "\\Active", e.Active);
    xml.WriteInteger(entry + "\\NumberOfScans", e.NumberOfScans);
    // Key spellings, lower-case ones included, have to match those read in LoadSettingsFromXML.
    xml.WriteInteger(entry + "\\interval", e.Interval);
    xml.WriteInteger(entry + "\\delay", e.Delay);
    xml.WriteBool(entry + "\\ascii", e.Ascii);
    xml.WriteInteger(entry + "\\Handle", e.Handle);
  }
  if (xml.Save()) return {};
  WriteDebugLog(" - TPeriodicSaver.SaveSettingsToXML > " + xml.LastError());
  return xml.LastError().empty() ? "not written" : xml.LastError();
}

void TPeriodicSaver::LoadSettingsFromXML(const std::string& fileName, const std::string& root,
                                         const std::string& node) {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return;
  std::string path = node;
  if (!path.empty() && path.back() != '\\') path += '\\';
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(root);
  // A damaged or hostile file must not make thousands of outputs.
  const int32_t count = std::clamp(xml.ReadInteger(NodeKey(path, "SavePeriodicallyCount"), 0), 0, kMaxPeriodicOutputs);
  const std::string fallback = DefaultFolder();
  std::string last = xml.ReadString(NodeKey(path, "LastPathLiveOutput"), fallback);
  // A remembered folder that no longer exists gives way to the default, so new outputs do not
  // start in it.
  if (!FolderExists(last)) last = fallback;
  SetLastFolder(last);
  for (int32_t i = 0; i < count; ++i) {
    const std::string entry = path + "SavePeriodically_" + std::to_string(i);
    // Loading does not clear the list first: an output whose handle is in the file is overwritten,
    // and the others stay. A stored handle not in use is replaced by a new one, so the search
    // below goes by the answer. 0 means the list is full, and the rest of the file is skipped.
    const int32_t handle = AddEntry(xml.ReadInteger(entry + "\\Handle", 0), {});
    if (handle == 0) break;
    std::lock_guard lock(m_Lock);
    for (TEntryState& e : m_Entries) {
      if (e.Out.Handle != handle) continue;
      e.Out.Device = SerialFieldText(xml.ReadString(entry + "\\Device", ""));
      e.Out.Active = xml.ReadBool(entry + "\\Active", false);
      e.Out.Name = xml.ReadString(entry + "\\Name", "");
      e.Out.Location = xml.ReadString(entry + "\\Location", "");
      // Negative values from the file become 0, which means no limit for the scans and no waiting
      // for the interval and the delay.
      e.Out.NumberOfScans = std::max(xml.ReadInteger(entry + "\\NumberOfScans", 0), 0);
      e.Out.Interval = std::max(xml.ReadInteger(entry + "\\interval", 0), 0);
      e.Out.Delay = std::max(xml.ReadInteger(entry + "\\delay", 0), 0);
      e.Out.Ascii = xml.ReadBool(entry + "\\ascii", false);
    }
  }
}

// ---- saving ---------------------------------------------------------------------------------------

bool TPeriodicSaver::HasOutputs() { return m_HasOutputs.load(); }

int TPeriodicSaver::SavedFiles() { return m_SavedCount.load(); }

std::string TPeriodicSaver::FileExtension(uint8_t measType, bool raman, bool ascii) {
  // Indexed by the measurement type, so the order of the entries must not change; types past the
  // end get .Raw8. Raman alters types 0 and 1 only: type 1 with raman and ascii gives .Rmd8.txt.
  static const char* const kExtensions[] = {".Raw8", ".Rwd8", ".Abs8", ".Trm8", ".Irr8", ".Rfl8", ".Rir8"};
  std::string ext = measType < std::size(kExtensions) ? kExtensions[measType] : ".Raw8";
  if (raman && measType == 0) ext = ".Rmn8";
  if (raman && measType == 1) ext = ".Rmd8";
  if (ascii) ext += ".txt";
  return ext;
}

// Called by the chart thread with the series list locked.
void TPeriodicSaver::SaveSeriesIfDue(const std::string& seriesKey) {
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    list = m_List;
  }
  if (!list) return;
  TSeriesListLock listLock(*list);
  std::lock_guard lock(m_Lock);
  const auto now = platform::CurrentClock()->Now();
  for (TEntryState& e : m_Entries) {
    if (!KeyMatches(e.Out.Device, seriesKey)) continue;
    // These checks set the rhythm. With a delay of 2000, an interval of 1000, two scans and a pass
    // every 400 ms, the saves fall at 2000 and 3200, because 2400 and 2800 are too soon after the
    // first; then the count stops it. The interval runs from the actual last save, not from a
    // fixed grid.
    if (now < e.DueFrom) continue;
    if (e.Out.Interval > 0 && e.LastSave && now < *e.LastSave + std::chrono::milliseconds(e.Out.Interval)) continue;
    if (e.Out.NumberOfScans != 0 && e.Out.SaveCount >= e.Out.NumberOfScans) continue;
    // Set before the lookup, so a series that is not found uses up an interval but no scan.
    e.LastSave = now;
    const TSeriesInfo* s = FindOutputSeries(*list, e.Out.Device);
    if (!s) continue;
    ++e.Out.SaveCount;

    // The job takes copies, because the series may change or vanish once the list's lock is
    // released.
    TSaveJob job;
    job.Handle = e.Out.Handle;
    job.Ascii = e.Out.Ascii;
    job.Merged = IsMergedKind(s->Kind);
    job.Record = s->Spectrum;
    job.LaserWavelength = s->LaserWavelength;
    job.Extension = FileExtension(s->Spectrum.MeasType, s->Spectrum.Raman != 0, e.Out.Ascii);
    std::string folder = WithSeparator(e.Out.Location);
    // The default folder stands in for this file only; the output keeps its chosen location.
    if (!FolderExists(folder)) folder = WithSeparator(m_DefaultFolder);
    std::string base = folder + FileNamePart(SerialOfRecord(s->Spectrum));
    if (m_AddDate || m_AddTime) {
      // One reading feeds both stamps, so date and time cannot fall on different sides of
      // midnight. A time of 14:25:30 adds _142530.
      const TDateTime stamp = m_Wall ? m_Wall() : NowDateTime();
      if (m_AddDate) base += "_" + FormatDateTime("ddmmmyy", stamp);
      if (m_AddTime) base += "_" + FormatDateTime("hhnnss", stamp);
    }
    job.Base = base;
    if (job.Merged && job.Ascii) {
      // The shorter of the two arrays sets the length, so every X has its Y.
      const size_t n = std::min(s->X.size(), s->Y.size());
      job.X.assign(s->X.begin(), s->X.begin() + std::ptrdiff_t(n));
      job.Y.assign(s->Y.begin(), s->Y.begin() + std::ptrdiff_t(n));
    } else if (job.Merged) {
      // Gathers live series that hold a scan, whatever their group; WriteJob later sorts out the
      // members.
      for (const TSeriesInfo* live : list->Items()) {
        if (live->Kind != TSeriesKind::skLive || live->Spectrum.ScanCount == 0) continue;
        // The number of sets goes into the file header as a uint8_t, so this cap must not exceed
        // 255.
        if (job.Candidates.size() >= size_t(kMaxSpectraPerFile)) break;
        PlugSpectrumType copy;
        AppendSpectrumScans(live->Spectrum, 0, copy);
        copy.MeasConfig.m_LaserWavelength = 0;
        job.Candidates.push_back(std::move(copy));
      }
    }
    m_Jobs.push_back(std::move(job));
  }
}

// After the pass, outside the list's lock: the files are written here.
void TPeriodicSaver::AfterPass() {
  // Keeps passes from overlapping, so two of them cannot settle on the same file number. The swap
  // hands each job out once, and m_Lock is released again because WriteJob takes it when it
  // reports trouble.
  std::lock_guard writeLock(m_WriteLock);
  std::vector<TSaveJob> jobs;
  OptionsRecordType options;
  {
    std::lock_guard lock(m_Lock);
    jobs.swap(m_Jobs);
    options = m_Options;
  }
  for (const TSaveJob& job : jobs) WriteJob(job, options);
}

// Turns the job's base into a full file name: stem S1, number 7 and .Raw8 give S1_0007.Raw8. An
// empty answer tells WriteJob to give up; the reason has then already been handled here.
std::string TPeriodicSaver::NumberedName(const TSaveJob& job) {
  const std::filesystem::path base(job.Base);
  const std::filesystem::path folder = base.parent_path();
  const std::string stem = base.filename().string();
  const auto nameOf = [&](int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "_%04d", number);
    return stem + digits + job.Extension;
  };
  std::error_code ec;
  // Checked again at writing time: the folder may have gone since the job was queued, and the
  // default folder was not checked at all.
  if (!std::filesystem::is_directory(folder, ec)) {
    ReportFailure(job.Handle, "Periodic saving: cannot save " + Quoted(stem + job.Extension) + ": the folder " +
                                  Quoted(folder.string()) + " does not exist");
    return {};
  }
  const int number = m_Numbering.FirstFree(folder, stem + job.Extension, nameOf);
  if (number >= 1 && number <= kHighestPeriodicNumber) return (folder / nameOf(number)).string();
  bool report = false;
  {
    std::lock_guard lock(m_Lock);
    for (TEntryState& e : m_Entries) {
      // Announced once per output and measurement; SetMeasuring clears the flag.
      if (e.Out.Handle == job.Handle && !e.NumbersReported) {
        e.NumbersReported = true;
        report = true;
      }
    }
  }
  if (report)
    Post("Periodic saving stopped for " + Quoted(stem + job.Extension) + ": every file number up to " +
         std::to_string(kHighestPeriodicNumber) + " is taken in " + Quoted(folder.string()));
  return {};
}

void TPeriodicSaver::ReportFailure(int32_t handle, const std::string& text) {
  // Stays true when the output has been removed since the job was queued, so its failure is still
  // shown.
  bool report = true;
  {
    std::lock_guard lock(m_Lock);
    for (TEntryState& e : m_Entries) {
      if (e.Out.Handle != handle) continue;
      report = !e.FailureReported;
      e.FailureReported = true;
    }
  }
  if (report)
    Post(text + "\nMeasuring goes on; later failures of this output are only logged.");
  else
    WriteDebugLog(" - TPeriodicSaver > " + text);
}

// Writes an ASCII file, a native file of one record, or for a merged series a native pair. True
// means that every file of the job was written. Failures with a text pass through fail, which
// shows the first one of an output and logs the later ones.
bool TPeriodicSaver::WriteJob(const TSaveJob& job, const OptionsRecordType& options) {
  const std::string fileName = NumberedName(job);
  if (fileName.empty()) return false;
  const std::filesystem::path target(fileName);
  const auto fail = [&](const std::string& why) {
    ReportFailure(job.Handle, "Periodic saving: " + why);
    return false;
  };
  // Runs once per finished file, so a merged native pair adds two to the saved count.
  const auto taken = [&](const std::string& name) {
    const std::filesystem::path p(name);
    m_Numbering.Taken(p.parent_path(), p.filename().string());
    m_SavedCount.fetch_add(1);
  };
  // A numbered file is new: it never replaces one that appeared meanwhile.
  const auto writeSet = [&](const std::string& name, const std::vector<const PlugSpectrumType*>& sets,
                            bool ownTags) -> bool {
    TAtomicFileWriter out;
    if (!out.Open(name)) return fail("cannot save " + Quoted(name) + ": " + out.Error());
    bool ok = TSpectrumFileIO::WriteFileHeader(uint8_t(sets.size()), out);
    for (size_t i = 0; ok && i < sets.size(); ++i) {
      // The tag stays empty unless ownTags is set: the file with all candidates carries no group
      // names, its companion does.
      TMergeGroupName tag{};
      if (ownTags) tag = sets[i]->MergeGroupName;
      // Passes the index of the last scan, so five scans give 4. A record without scans would give
      // -1; single records are checked for that below, and candidates when the job is made.
      ok = TSpectrumFileIO::WriteSpectrum(uint8_t(i), int(sets[i]->ScanCount) - 1, out, tag, *sets[i]);
    }
    if (!ok) return fail("cannot save " + Quoted(name) + (out.Error().empty() ? "" : ": " + out.Error()));
    if (!out.Commit(true)) return fail("cannot save " + Quoted(name) + ": " + out.Error());
    taken(name);
    return true;
  };

  if (job.Ascii) {
    TFileResult result;
    if (job.Merged) {
      result = ExportMergedAscii(fileName, "MERGE", {}, options, job.X, job.Y);
    } else {
      // The job is const, so the series' laser wavelength is put into a copy of the record.
      PlugSpectrumType record = job.Record;
      record.LaserWavelength = job.LaserWavelength;
      result =
          ExportAscii(fileName, record, options.WavelengthNrDecimals, options.MeasurementNrDecimals, TAsciiLayout{});
    }
    if (!result) return fail(result.Message);
    taken(fileName);
    return true;
  }
  if (!job.Merged) {
    if (job.Record.ScanCount == 0) return fail(Quoted(fileName) + ": the spectrum holds no scan");
    return writeSet(fileName, {&job.Record}, false);
  }
  if (job.Candidates.empty()) return false;
  std::vector<const PlugSpectrumType*> all;
  for (const PlugSpectrumType& c : job.Candidates) all.push_back(&c);
  if (!writeSet(fileName, all, false)) return false;
  // Members are the candidates whose group name occurs in the file's stem, as "Merge1" does in
  // "Merge1_0003". Empty names are ruled out first, because an empty text is found in any stem.
  const std::string stem = target.stem().string();
  std::vector<const PlugSpectrumType*> members;
  for (const PlugSpectrumType& c : job.Candidates) {
    const std::string tag = GroupTag(c);
    if (!tag.empty() && stem.find(tag) != std::string::npos) members.push_back(&c);
  }
  // Reached only once the main file is in place, so a companion is not written without it.
  return writeSet(CompanionName(fileName), members, true);
}

}  // namespace lumetra8
