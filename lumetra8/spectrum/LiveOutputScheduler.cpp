/*
 * Picks the due scans of live series and gets them into a workbook in two steps. OutputScan
 * applies each output's delay, interval and scan limit and queues a copy of a due scan; AfterPass
 * empties that queue into the writer and saves. StartOutput resets the counters both steps rely
 * on, so it has to come before a run. When the present outputs all have a scan limit and the
 * active ones have reached theirs, a flag makes the next AfterPass end the run. Settings are
 * matched to series by key, so they outlive a series that leaves the list.
 */
#include "spectrum/LiveOutputScheduler.h"

#include <algorithm>

#include "SharedSource/DebugLog.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {
namespace {

bool IsLiveKind(TSeriesKind kind) { return kind == TSeriesKind::skLive || kind == TSeriesKind::skMergedLive; }

// A series of another kind is passed over even if its key matches. The pointer belongs to the
// list, so use it only while the list is locked.
const TSeriesInfo* FindLiveByKey(const TSeriesList& list, const std::string& key) {
  for (const TSeriesInfo* s : list.Items())
    if (IsLiveKind(s->Kind) && s->Key == key) return s;
  return nullptr;
}

// "Chart" becomes "Chart\", which gives keys such as "Chart\Output_0\Name". An empty prefix stays
// empty, so the keys then start at "Output_0\" without a leading backslash.
std::string Prefix(std::string prefix) {
  if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
  return prefix;
}

}  // namespace

TLiveOutputScheduler::TLiveOutputScheduler(platform::excel::Application& host) : m_Host(host) {}

// Detach first, so that no change event can reach an object that is being torn down; then save
// what the writer holds.
TLiveOutputScheduler::~TLiveOutputScheduler() {
  SetSeriesList(nullptr);
  StopOutput();
}

void TLiveOutputScheduler::SetSeriesList(TSeriesList* list) {
  TSeriesList* previous = nullptr;
  {
    // Copy the pointer and release our lock before calling into the old list, since the lock order
    // is list first, then ours.
    std::lock_guard lock(m_Lock);
    previous = m_List;
  }
  if (previous) previous->RemoveOnChange(TNotifyEvent(this, &TLiveOutputScheduler::OnSeriesChange));
  if (!list) {
    std::lock_guard lock(m_Lock);
    m_List = nullptr;
    return;
  }
  // Subscribing and the first refresh happen under one hold of the list's lock, so no series
  // change can fall between them unseen.
  TSeriesListLock listLock(*list);
  list->AddOnChange(TNotifyEvent(this, &TLiveOutputScheduler::OnSeriesChange));
  std::lock_guard lock(m_Lock);
  m_List = list;
  RefreshOutputsLocked();
}

// Raised under the list's lock.
void TLiveOutputScheduler::OnSeriesChange(void*) {
  std::lock_guard lock(m_Lock);
  RefreshOutputsLocked();
}

// Caller holds the list's lock and ours.
void TLiveOutputScheduler::RefreshOutputsLocked() {
  // Mark all absent, then mark again those found in the list. Outputs of vanished series are kept,
  // so a series that returns with the same key finds its settings again.
  for (TState& o : m_Outputs) o.Out.Present = false;
  if (!m_List) return;
  for (const TSeriesInfo* s : m_List->Items()) {
    if (!IsLiveKind(s->Kind)) continue;
    TState* o = FindLocked(s->Key);
    if (!o) {
      // At the limit a new series gets no output, but the loop goes on because later series may
      // already own one.
      if (m_Outputs.size() >= size_t(kMaxLiveOutputs)) continue;
      TState fresh;
      fresh.Out.Name = s->Key;
      fresh.Out.Interval = 1000;
      m_Outputs.push_back(fresh);
      o = &m_Outputs.back();
    }
    o->Out.Present = true;
    o->Out.Caption = FixedTextToUtf8(s->Spectrum.Identity.m_UserFriendlyName);
  }
}

// The pointer goes into m_Outputs: it holds only under m_Lock and until the next push_back, which
// may move the elements.
TLiveOutputScheduler::TState* TLiveOutputScheduler::FindLocked(const std::string& name) {
  for (TState& o : m_Outputs)
    if (o.Out.Name == name) return &o;
  return nullptr;
}

void TLiveOutputScheduler::SetDefaultFolder(const std::string& folder) {
  std::lock_guard lock(m_Lock);
  m_DefaultFolder = folder;
}

void TLiveOutputScheduler::SetPhysicalMemory(std::function<uint64_t()> physicalMemory) {
  std::lock_guard lock(m_Lock);
  m_PhysicalMemory = std::move(physicalMemory);
}

void TLiveOutputScheduler::SetUseExistingFile(bool on) {
  std::lock_guard lock(m_Lock);
  m_UseExisting = on;
}

bool TLiveOutputScheduler::UseExistingFile() const {
  std::lock_guard lock(m_Lock);
  return m_UseExisting;
}

void TLiveOutputScheduler::SetFileName(const std::string& fileName) {
  std::lock_guard lock(m_Lock);
  m_FileName = fileName;
}

std::string TLiveOutputScheduler::GetFileName() {
  std::lock_guard lock(m_Lock);
  return m_FileName;
}

std::vector<TOutputTo> TLiveOutputScheduler::Outputs() const {
  std::lock_guard lock(m_Lock);
  std::vector<TOutputTo> out;
  for (const TState& o : m_Outputs) out.push_back(o.Out);
  return out;
}

std::optional<TOutputTo> TLiveOutputScheduler::Output(const std::string& name) const {
  std::lock_guard lock(m_Lock);
  for (const TState& o : m_Outputs)
    if (o.Out.Name == name) return o.Out;
  return std::nullopt;
}

// Copies just the five editable fields. Present, Caption and ScansWritten stay as they are, so an
// older copy held by the form cannot set back the progress of a run.
bool TLiveOutputScheduler::UpdateOutput(const TOutputTo& output) {
  if (output.NumberOfScans < 0 || output.Interval < 0 || output.Delay < 0) return false;
  if (output.OutputType != 0 && output.OutputType != 1) return false;
  std::lock_guard lock(m_Lock);
  TState* o = FindLocked(output.Name);
  if (!o) return false;
  o->Out.NumberOfScans = output.NumberOfScans;
  o->Out.Interval = output.Interval;
  o->Out.Delay = output.Delay;
  o->Out.Active = output.Active;
  o->Out.OutputType = output.OutputType;
  return true;
}

int TLiveOutputScheduler::PresentCount() const {
  std::lock_guard lock(m_Lock);
  return int(std::count_if(m_Outputs.begin(), m_Outputs.end(), [](const TState& o) { return o.Out.Present; }));
}

bool TLiveOutputScheduler::AllFinite() const {
  std::lock_guard lock(m_Lock);
  return m_AllFinite;
}

int TLiveOutputScheduler::FiniteCount() const {
  std::lock_guard lock(m_Lock);
  return m_FiniteCount;
}

std::filesystem::path TLiveOutputScheduler::WorkbookFile() const {
  std::lock_guard lock(m_Lock);
  return m_WorkbookFile;
}

bool TLiveOutputScheduler::AnyOutputActive() {
  std::lock_guard lock(m_Lock);
  return std::any_of(m_Outputs.begin(), m_Outputs.end(), [](const TState& o) { return o.Out.Present && o.Out.Active; });
}

// A missing file switches the choice off as a side effect: this call returns false, the next one
// true, and scans queued from then on carry an empty file name. An error while looking for the
// file counts as missing.
bool TLiveOutputScheduler::CheckExistingFile() {
  std::lock_guard lock(m_Lock);
  if (!m_UseExisting) return true;
  std::error_code ec;
  if (!m_FileName.empty() && std::filesystem::exists(m_FileName, ec)) return true;
  m_UseExisting = false;
  return false;
}

void TLiveOutputScheduler::StartOutput() {
  std::shared_ptr<TLiveOutput> writer;
  {
    std::lock_guard lock(m_Lock);
    m_AllFinite = false;
    m_FiniteCount = 0;
    m_FinishedCount = 0;
    m_StopPending = false;
    const auto now = platform::CurrentClock()->Now();
    int present = 0, finite = 0;
    // Absent outputs are reset too, so a series that turns up during the run starts from zero,
    // with its delay counted from the start of the run.
    for (TState& o : m_Outputs) {
      o.Out.ScansWritten = 0;
      o.LastWrite.reset();
      o.Failed = false;
      o.StartTime = now + std::chrono::milliseconds(o.Out.Delay);
      if (!o.Out.Present) continue;
      ++present;
      if (o.Out.NumberOfScans > 0) ++finite;
      // Only an output that writes can finish.
      if (o.Out.NumberOfScans > 0 && o.Out.Active) ++m_FiniteCount;
    }
    // Inactive outputs count here as well. Limits of 10, 5 and 0 give present 3, finite 2: no
    // automatic end. Limits of 10 (active) and 5 (inactive) give 2 and 2 with m_FiniteCount 1, so
    // the run ends after the tenth scan of the first.
    m_AllFinite = present == finite;
  }
  {
    std::lock_guard lock(m_WriterLock);
    writer = m_Writer;
  }
  if (writer) writer->StartOutput();
}

void TLiveOutputScheduler::StopOutput() {
  std::shared_ptr<TLiveOutput> writer;
  {
    std::lock_guard lock(m_WriterLock);
    writer = m_Writer;
  }
  if (!writer) return;
  // The destructor comes through here too, and an exception leaving it would terminate the
  // program.
  try {
    writer->StopOutput();
  } catch (const std::exception& e) {
    Post(std::string("Live output: the workbook could not be saved: ") + e.what());
  }
  AfterSave(*writer);
}

void TLiveOutputScheduler::AfterSave(TLiveOutput& writer) {
  // Post runs the message handler on this thread, so it must come before m_Lock is taken: a
  // handler that reads this object would otherwise deadlock.
  if (const std::string note = writer.TakeNote(); !note.empty()) Post(note);
  std::lock_guard lock(m_Lock);
  m_WorkbookFile = writer.WorkbookFile();
}

// Chart thread, series list locked.
void TLiveOutputScheduler::OutputScan(const std::string& seriesKey, const std::string& defaultPath) {
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    list = m_List;
  }
  if (!list) return;
  TSeriesListLock listLock(*list);
  std::lock_guard lock(m_Lock);
  TState* o = FindLocked(seriesKey);
  if (!o || !o->Out.Present) return;
  if (m_DefaultFolder.empty()) m_DefaultFolder = defaultPath;
  if (!o->Out.Active || o->Failed) return;
  const auto now = platform::CurrentClock()->Now();
  if (now < o->StartTime) return;
  // The interval runs from the last scan taken, not on a fixed grid. With 1000 ms and a scan taken
  // at 5200, one at 6100 is skipped, one at 6300 is taken, and the next is due at 7300.
  if (o->Out.Interval > 0 && o->LastWrite && now < *o->LastWrite + std::chrono::milliseconds(o->Out.Interval)) return;
  if (o->Out.NumberOfScans != 0 && o->Out.ScansWritten >= o->Out.NumberOfScans) return;
  const TSeriesInfo* s = FindLiveByKey(*list, seriesKey);
  if (!s) return;
  std::optional<TLiveScan> scan = CaptureLiveScan(*s);
  // Nothing captured: neither the count nor LastWrite moves, so the next scan is tried at once.
  if (!scan) return;
  // The target file is fixed at queueing time; a later change of the choice affects only later
  // scans. An empty name stands for a new workbook.
  m_Jobs.push_back({seriesKey, m_UseExisting ? m_FileName : std::string(), o->Out.OutputType == 1, std::move(*scan)});
  ++o->Out.ScansWritten;
  // Order matters: the counter goes up only when an output reaches exactly its limit, so once per
  // output. With limits 3 and 5, the third scan of one makes it 1, the fifth of the other makes it
  // 2 and sets the flag. The stop itself waits for AfterPass, so the last scans are written first.
  if (m_AllFinite && o->Out.ScansWritten == o->Out.NumberOfScans && ++m_FinishedCount == m_FiniteCount)
    m_StopPending = true;
  o->LastWrite = now;
}

// Creates the writer on first use. The settings are copied out first so that m_Lock and
// m_WriterLock are not held together. m_Writer is not replaced afterwards, so the reference stays
// good as long as this object.
TLiveOutput& TLiveOutputScheduler::Writer() {
  std::string folder;
  std::function<uint64_t()> memory;
  {
    std::lock_guard lock(m_Lock);
    folder = m_DefaultFolder;
    memory = m_PhysicalMemory;
  }
  std::lock_guard lock(m_WriterLock);
  if (!m_Writer) {
    m_Writer = std::make_shared<TLiveOutput>(m_Host);
    m_Writer->SetDefaultFolder(folder);
    if (memory) m_Writer->SetPhysicalMemory(memory);
  }
  return *m_Writer;
}

// Outside the series list's lock: the workbook is written and saved here.
void TLiveOutputScheduler::AfterPass() {
  std::vector<TJob> jobs;
  bool stop = false;
  {
    std::lock_guard lock(m_Lock);
    jobs.swap(m_Jobs);
    stop = std::exchange(m_StopPending, false);
  }
  // An idle pass must not create a writer, but an existing one is still asked below whether a save
  // is due.
  if (jobs.empty() && !stop) {
    std::shared_ptr<TLiveOutput> writer;
    {
      std::lock_guard lock(m_WriterLock);
      writer = m_Writer;
    }
    if (!writer) return;
  }
  TLiveOutput& writer = Writer();
  for (const TJob& job : jobs) {
    // Caught per job, so one failing output does not hold back the others. Several queued jobs of
    // one output may fail in a pass; Failed makes sure that only the first is reported.
    try {
      writer.WriteScan(job.FileName, job.ColumnPerScan, job.Scan);
    } catch (const std::exception& e) {
      bool first = false;
      {
        std::lock_guard lock(m_Lock);
        if (TState* o = FindLocked(job.Name)) {
          first = !o->Failed;
          o->Failed = true;
        }
      }
      if (first) Post("Live output of " + job.Name + " stopped: " + e.what());
    }
  }
  try {
    writer.SaveIfDue();
  } catch (const std::exception& e) {
    Post(std::string("Live output: the workbook could not be saved: ") + e.what());
  }
  AfterSave(writer);
  if (stop) StopOutput();
}

// ---- settings -------------------------------------------------------------------------------------

std::string TLiveOutputScheduler::SaveSettings(const std::string& fileName, const std::string& section,
                                               const std::string& prefix) const {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return {};
  const std::string p = Prefix(prefix);
  std::vector<TOutputTo> outputs = Outputs();
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(section);
  xml.WriteInteger(p + "OutputCount", int32_t(outputs.size()));
  {
    std::lock_guard lock(m_Lock);
    xml.WriteString(p + "OutputFilename", m_FileName);
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string key = p + "Output_" + std::to_string(i) + "\\";
    xml.WriteString(key + "Name", outputs[i].Name);
    xml.WriteInteger(key + "NumberOfScans", outputs[i].NumberOfScans);
    xml.WriteInteger(key + "interval", outputs[i].Interval);
    xml.WriteInteger(key + "delay", outputs[i].Delay);
    xml.WriteBool(key + "Active", outputs[i].Active);
    xml.WriteInteger(key + "Type", outputs[i].OutputType);
  }
  if (xml.Save()) return {};
  WriteDebugLog(" - TLiveOutputScheduler.SaveSettings > " + xml.LastError());
  // An empty result means success, so a failure without a text needs one.
  return xml.LastError().empty() ? "not written" : xml.LastError();
}

// Merges by name: outputs the file does not mention keep their values, and those it does are
// overwritten.
void TLiveOutputScheduler::LoadSettings(const std::string& fileName, const std::string& section,
                                        const std::string& prefix) {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return;
  const std::string p = Prefix(prefix);
  TXMLLib xml;
  xml.Open(fileName);
  xml.SelectSection(section);
  // A damaged or hostile file must not make thousands of outputs.
  const int32_t count = std::clamp(xml.ReadInteger(p + "OutputCount", 0), 0, kMaxLiveOutputs);
  TSeriesList* list = nullptr;
  {
    std::lock_guard lock(m_Lock);
    m_FileName = xml.ReadString(p + "OutputFilename", "");
    list = m_List;
  }
  for (int32_t i = 0; i < count; ++i) {
    const std::string key = p + "Output_" + std::to_string(i) + "\\";
    const std::string name = xml.ReadString(key + "Name", "");
    if (name.empty()) continue;
    std::lock_guard lock(m_Lock);
    TState* o = FindLocked(name);
    if (!o) {
      if (m_Outputs.size() >= size_t(kMaxLiveOutputs)) break;
      m_Outputs.push_back({});
      o = &m_Outputs.back();
      o->Out.Name = name;
    }
    // Out-of-range numbers are pulled into range here, where UpdateOutput refuses them: an
    // interval of -5 becomes 0, a type of 7 becomes 1.
    o->Out.NumberOfScans = std::max(xml.ReadInteger(key + "NumberOfScans", 0), 0);
    o->Out.Interval = std::max(xml.ReadInteger(key + "interval", 0), 0);
    o->Out.Delay = std::max(xml.ReadInteger(key + "delay", 0), 0);
    o->Out.Active = xml.ReadBool(key + "Active", false);
    o->Out.OutputType = std::clamp(xml.ReadInteger(key + "Type", 0), 0, 1);
  }
  // Outputs of series present already show as present at once.
  if (list) {
    TSeriesListLock listLock(*list);
    std::lock_guard lock(m_Lock);
    RefreshOutputsLocked();
  }
}

}  // namespace lumetra8
