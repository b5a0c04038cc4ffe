/*
 * Carries the options record between memory and an XML settings file, with one reader and one
 * writer that go through the same key builder. Loading starts from defaults, overlays the keys
 * found in a file of the accepted version, limits the values, and then hands the file to the hooks
 * of the two companion lists. Saving mirrors this: the record is written and stored first, then
 * each hook saves into the same file. The hooks and the banner flag are the state shared across
 * calls, so a list must install its hook before the first load or save that should include it.
 */
#include "settings/Options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {

namespace {

// Only loading compares against this text, and the comparison is exact. Saving neither checks nor
// writes the version.
constexpr const char* kCurrentVersion = "8.1";

// The first load of the run marks the start of a session in the debug log.
bool g_bannerWritten = false;

// Steps are counted from 0 in the record but from 1 in the file: prefix "A\", index 0 and name
// "delay" give "A\Options\MeasurementDelays\Steps\1\delay". Reader and writer both build step keys
// here, so the numbering cannot drift apart.
std::string StepKey(const std::string& prefix, int index, const char* name) {
  return prefix + "Options\\MeasurementDelays\\Steps\\" + std::to_string(index + 1) + "\\" + name;
}

// Readers and writers of one store under one prefix: every key in the table is the prefix followed by
// "Options\" and the key text.
class TOptionKeys {
 public:
  // Keeps a reference to the store, so the object must not outlive it. The prefix has to end in
  // its backslash already, because Key joins the parts without adding one.
  TOptionKeys(TXMLLib& xml, std::string prefix) : m_Xml(xml), m_Prefix(std::move(prefix)) {}

  std::string Key(const char* name) const { return m_Prefix + "Options\\" + name; }

  // The readers pass the field's present value as the default, so a missing key leaves the field
  // as it was. The overload, and with it the stored type, follows from the type of the record's
  // field.
  void Read(const char* name, bool& value) const { value = m_Xml.ReadBool(Key(name), value); }
  void Read(const char* name, int32_t& value) const { value = m_Xml.ReadInteger(Key(name), value); }
  void Read(const char* name, float& value) const {
    value = static_cast<float>(m_Xml.ReadFloat(Key(name), static_cast<double>(value)));
  }
  void Read(const char* name, std::string& value) const { value = m_Xml.ReadString(Key(name), value); }

  void Write(const char* name, bool value) { m_Xml.WriteBool(Key(name), value); }
  void Write(const char* name, int32_t value) { m_Xml.WriteInteger(Key(name), value); }
  void Write(const char* name, float value) { m_Xml.WriteFloat(Key(name), static_cast<double>(value)); }
  void Write(const char* name, const std::string& value) { m_Xml.WriteString(Key(name), value); }

 private:
  TXMLLib& m_Xml;
  std::string m_Prefix;
};

// The two blocks are taken independently: one that is absent or rejected leaves its part of the
// record alone, while the other can still be replaced.
void ReadBlocks(TXMLLib& xml, const TOptionKeys& keys, OptionsRecordType& o) {
  // A block shorter than the record keeps the record as it was: a partial block would mix two records.
  std::array<std::byte, TLibsOptions::kSize> libs{};
  if (xml.ReadBinary(keys.Key("LibsOptions"), libs)) {
    if (const auto read = TLibsOptions::FromBytes(libs)) o.LibsOptions = *read;
  }
  std::array<std::byte, TFileNameOptions::kSize> names{};
  if (xml.ReadBinary(keys.Key("AutoNameOptions"), names)) {
    if (const auto read = TFileNameOptions::FromBytes(names)) o.AutoNameOptions = *read;
  }
}

void ReadDelays(TXMLLib& xml, const TOptionKeys& keys, const std::string& prefix, OptionsRecordType& o) {
  keys.Read("MeasurementDelays\\Enabled", o.DelaysEnabled);
  // The count goes through a local so that the record never holds an unchecked value from the
  // file.
  int32_t nrSteps = o.DelaysNrSteps;
  keys.Read("MeasurementDelays\\NrSteps", nrSteps);
  // The table has a fixed number of entries; a larger count in a file must not make the loop run past it.
  o.DelaysNrSteps = ClampDelayNrSteps(nrSteps);
  keys.Read("MeasurementDelays\\NrLoops", o.DelaysNrLoops);
  keys.Read("MeasurementDelays\\UseLoops", o.DelaysUseLoops);
  keys.Read("MeasurementDelays\\InfiniteLoops", o.DelaysInfiniteLoops);
  keys.Read("MeasurementDelays\\IncludeIntegrationTime", o.DelaysIncludeIntegrationTime);
  // Runs over the limited count, so entries beyond it keep what the record held before, which is
  // the defaults when called from LoadOptions.
  for (int i = 0; i < o.DelaysNrSteps; ++i) {
    TDelayStep& step = o.DelaySteps[static_cast<std::size_t>(i)];
    step.Delay = xml.ReadInteger(StepKey(prefix, i, "delay"), step.Delay);
    step.NrMeasurements = xml.ReadInteger(StepKey(prefix, i, "nrmeasurements"), step.NrMeasurements);
    step.IntegrationTime = static_cast<float>(
        xml.ReadFloat(StepKey(prefix, i, "integrationtime"), static_cast<double>(step.IntegrationTime)));
  }
}

void ReadKeys(TXMLLib& xml, const std::string& prefix, OptionsRecordType& o,
              const THasSingleScanTriggerBoard& hasSingleScanTriggerBoard) {
  TOptionKeys keys(xml, prefix);
  keys.Read("SaveAsFastAsPossible", o.SaveAsFastAsPossible);
  keys.Read("SaveDelayBeforeFirst", o.SaveDelayBeforeFirst);
  keys.Read("SaveDelayBetween", o.SaveDelayBetween);
  keys.Read("NumberOfScansToSave", o.NumberOfScansToSave);
  keys.Read("SaveScansAsSTR", o.SaveScansAsSTR);
  keys.Read("UseNonLinearityCorrection", o.UseNonLinearityCorrection);
  keys.Read("DisableScreenSaver", o.DisableScreenSaver);
  keys.Read("DisablePowerManagement", o.DisablePowerManagement);
  keys.Read("ShutTriggerOnSaveDark", o.ShutTriggerOnSaveDark);
  keys.Read("AutoIncrementFilename", o.AutoIncrementFilename);
  keys.Read("SuppressSaveComments", o.SuppressSaveComments);
  keys.Read("SuppressAsciiHeader", o.SuppressAsciiHeader);
  keys.Read("SaveASCIIEquidist", o.SaveASCIIEquidist);
  keys.Read("SaveJCAMPDXEquidist", o.SaveJCAMPDXEquidist);
  keys.Read("SaveGRAMSSPCEquidist", o.SaveGRAMSSPCEquidist);
  keys.Read("StartWavEqui", o.StartWavEqui);
  keys.Read("StopWavEqui", o.StopWavEqui);
  keys.Read("IntervalEqui", o.IntervalEqui);
  ReadBlocks(xml, keys, o);
  // Unlike its neighbours, a missing key gives true here whatever the record holds.
  o.CommentPerSavedSpectra = xml.ReadBool(keys.Key("CommentPerSavedSpectra"), true);
  keys.Read("SavePeriodicallyFolder", o.SavePeriodicallyFolder);
  keys.Read("SavePSubFolder", o.SavePSubFolder);
  keys.Read("CommInterface", o.CommInterfaceOption);
  keys.Read("SingleScanTrigger", o.SingleScanTrigger);
  keys.Read("MeasurementNrDecimals", o.MeasurementNrDecimals);
  keys.Read("WavelengthNrDecimals", o.WavelengthNrDecimals);
  keys.Read("SaveLogInfo", o.SaveLogInfo);
  keys.Read("DeleteOldLogs", o.DeleteOldLogs);
  // Has to follow the read of the key, since it overrides the stored value. An empty function
  // counts as no such board. The cleared flag is also what a later save writes, unless it has been
  // set again in between.
  if (!hasSingleScanTriggerBoard || !hasSingleScanTriggerBoard()) o.SingleScanTrigger = false;
  keys.Read("AutoConfIntTime", o.AutoConfIntTime);
  ReadDelays(xml, keys, prefix, o);
}

void WriteKeys(TXMLLib& xml, const std::string& prefix, const OptionsRecordType& o) {
  TOptionKeys keys(xml, prefix);
  keys.Write("SaveAsFastAsPossible", o.SaveAsFastAsPossible);
  keys.Write("SaveDelayBeforeFirst", o.SaveDelayBeforeFirst);
  keys.Write("SaveDelayBetween", o.SaveDelayBetween);
  keys.Write("NumberOfScansToSave", o.NumberOfScansToSave);
  keys.Write("SaveScansAsSTR", o.SaveScansAsSTR);
  keys.Write("UseNonLinearityCorrection", o.UseNonLinearityCorrection);
  keys.Write("DisableScreenSaver", o.DisableScreenSaver);
  keys.Write("DisablePowerManagement", o.DisablePowerManagement);
  keys.Write("ShutTriggerOnSaveDark", o.ShutTriggerOnSaveDark);
  keys.Write("AutoIncrementFilename", o.AutoIncrementFilename);
  keys.Write("SuppressSaveComments", o.SuppressSaveComments);
  keys.Write("SuppressAsciiHeader", o.SuppressAsciiHeader);
  keys.Write("SaveASCIIEquidist", o.SaveASCIIEquidist);
  keys.Write("SaveJCAMPDXEquidist", o.SaveJCAMPDXEquidist);
  keys.Write("SaveGRAMSSPCEquidist", o.SaveGRAMSSPCEquidist);
  keys.Write("StartWavEqui", o.StartWavEqui);
  keys.Write("StopWavEqui", o.StopWavEqui);
  keys.Write("IntervalEqui", o.IntervalEqui);
  xml.WriteBinary(keys.Key("LibsOptions"), o.LibsOptions.ToBytes());
  xml.WriteBinary(keys.Key("AutoNameOptions"), o.AutoNameOptions.ToBytes());
  keys.Write("CommentPerSavedSpectra", o.CommentPerSavedSpectra);
  keys.Write("SavePeriodicallyFolder", o.SavePeriodicallyFolder);
  keys.Write("SavePSubFolder", o.SavePSubFolder);
  keys.Write("CommInterface", o.CommInterfaceOption);
  keys.Write("SingleScanTrigger", o.SingleScanTrigger);
  keys.Write("WavelengthNrDecimals", o.WavelengthNrDecimals);
  keys.Write("MeasurementNrDecimals", o.MeasurementNrDecimals);
  keys.Write("SaveLogInfo", o.SaveLogInfo);
  keys.Write("DeleteOldLogs", o.DeleteOldLogs);
  keys.Write("AutoConfIntTime", o.AutoConfIntTime);
  keys.Write("MeasurementDelays\\Enabled", o.DelaysEnabled);
  keys.Write("MeasurementDelays\\UseLoops", o.DelaysUseLoops);
  keys.Write("MeasurementDelays\\InfiniteLoops", o.DelaysInfiniteLoops);
  keys.Write("MeasurementDelays\\IncludeIntegrationTime", o.DelaysIncludeIntegrationTime);
  // The record is const and may come from a caller that never limited it, so a limited copy serves
  // both as the stored count and as the loop bound. Steps beyond the count are not written, and
  // whatever the file holds for them is left untouched; loading ignores them because it stops at
  // the same count.
  const int32_t nrSteps = ClampDelayNrSteps(o.DelaysNrSteps);
  keys.Write("MeasurementDelays\\NrSteps", nrSteps);
  keys.Write("MeasurementDelays\\NrLoops", o.DelaysNrLoops);
  for (int i = 0; i < nrSteps; ++i) {
    const TDelayStep& step = o.DelaySteps[static_cast<std::size_t>(i)];
    xml.WriteInteger(StepKey(prefix, i, "delay"), step.Delay);
    xml.WriteInteger(StepKey(prefix, i, "nrmeasurements"), step.NrMeasurements);
    xml.WriteFloat(StepKey(prefix, i, "integrationtime"), static_cast<double>(step.IntegrationTime));
  }
}

// Serves the calls with three arguments; the four-argument overload below is the one for floats
// that need a fallback.
template <class T>
T ClampTo(T value, T low, T high) {
  return std::clamp(value, low, high);
}

// A value that is no number at all (a damaged file) falls back to the dialog's default.
float ClampTo(float value, float low, float high, float fallback) {
  // The test must come first because std::clamp hands a NaN straight back, every comparison with
  // it being false. An infinity takes the fallback too, not the nearer limit.
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

// Negative, NaN and infinite delays all become 0. Without the test std::max would return a NaN
// unchanged, and an infinite delay would stay infinite.
float AtLeastZero(float value) { return std::isfinite(value) ? std::max(value, 0.0f) : 0.0f; }

}  // namespace

// The static is built on the first call, so a hook can be installed even while other globals are
// still being initialised. The reference lets the owner of the list assign the functions directly.
TOptionsListHook& MergeGroupOptionsHook() {
  static TOptionsListHook hook;
  return hook;
}

TOptionsListHook& AccessoryOptionsHook() {
  static TOptionsListHook hook;
  return hook;
}

void ClampOptions(OptionsRecordType& o) {
  // A fresh record supplies the fallback for a value that is not a number.
  const OptionsRecordType d;
  constexpr int32_t kMaxCycleMs = 6000000;
  // A cycle time of 0 becomes 10 and one of 7000000 becomes 6000000, which is 100 minutes.
  o.AutoConfIntTime = ClampTo(o.AutoConfIntTime, 10, kMaxCycleMs);
  o.NumberOfScansToSave = std::max(o.NumberOfScansToSave, 1);
  o.IntervalEqui = ClampTo(o.IntervalEqui, 0.01f, 100.0f, d.IntervalEqui);
  o.SaveDelayBeforeFirst = AtLeastZero(o.SaveDelayBeforeFirst);
  o.SaveDelayBetween = AtLeastZero(o.SaveDelayBetween);
  o.WavelengthNrDecimals = ClampTo(o.WavelengthNrDecimals, 0, 15);
  o.MeasurementNrDecimals = ClampTo(o.MeasurementNrDecimals, 0, 15);
  // The count is limited before the loop below uses it as an index bound into the fixed table.
  o.DelaysNrSteps = ClampDelayNrSteps(o.DelaysNrSteps);
  for (int i = 0; i < o.DelaysNrSteps; ++i) {
    TDelayStep& step = o.DelaySteps[static_cast<std::size_t>(i)];
    step.Delay = std::max(step.Delay, 0);
  }
  TLibsOptions& libs = o.LibsOptions;
  libs.Interval = ClampTo(libs.Interval, 10, kMaxCycleMs);
  libs.NrMeasurements = ClampTo(libs.NrMeasurements, 1, 1000000);
  libs.NrAverages = ClampTo(libs.NrAverages, 1, 256);
}

void LoadOptions(const std::filesystem::path& fileName, const std::string& root, const std::string& prefix,
                 OptionsRecordType& options, const THasSingleScanTriggerBoard& hasSingleScanTriggerBoard) {
  // Whatever the caller had in the record is discarded. The defaults must be in place before the
  // keys are read, because a missing key keeps the record's value.
  SetOptionDefaults(options);
  const bool exists = FileExists(fileName);
  const std::string path = WithTrailingBackslash(prefix);
  if (exists) {
    TXMLLib xml;
    xml.Open(fileName);
    xml.SelectSection(root);
    // The version belongs to the file, not to the prefix: the file's own writer stores it.
    if (xml.ReadString("Version", "8.0") == kCurrentVersion) {
      // A file without a version reads as "8.0" and so leaves the defaults standing, but the hooks
      // further down still run for it.
      ReadKeys(xml, path, options, hasSingleScanTriggerBoard);
      ClampOptions(options);
    }
  }
  // The loaded record is the program's from here on, defaults included: the banner below and the lists'
  // own lines already go by its switch.
  FollowSaveLogInfo(options.SaveLogInfo);
  // A missing file ends here, so it neither uses up the one banner of the run nor reaches the
  // hooks.
  if (!exists) return;
  if (!g_bannerWritten) {
    g_bannerWritten = true;
    WriteDebugLog("");
    WriteDebugLog("***** STARTING LUMETRA *****");
    WriteDebugLog("");
  }
  // Runs after the store above has gone out of scope, and gets the normalised prefix, not the
  // caller's text.
  if (const auto& load = MergeGroupOptionsHook().Load) load(fileName, root, path);
  if (const auto& load = AccessoryOptionsHook().Load) load(fileName, root, path);
}

// LoadOptions does not call this, so the caller applies it after loading. A folder that is already
// set stays exactly as it is, with no separator added.
void DefaultEmptySaveFolder(OptionsRecordType& options, const std::string& dataFolder) {
  if (options.SavePeriodicallyFolder.empty()) options.SavePeriodicallyFolder = WithTrailingSlash(dataFolder);
}

bool SaveOptions(const std::filesystem::path& fileName, const std::string& root, const std::string& prefix,
                 const OptionsRecordType& options, std::string* error) {
  // A missing file counts as success, and the hooks are not called either.
  if (!FileExists(fileName)) return true;
  // Gives each failure one way out, and tolerates a caller that passed no place for the text.
  const auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  const std::string path = WithTrailingBackslash(prefix);
  {
    TXMLLib xml;
    xml.Open(fileName);
    xml.SelectSection(root);
    WriteKeys(xml, path, options);
    // The record must be on disk before the hooks run, since they receive only the file name and
    // not this store.
    if (!xml.Save()) return fail(xml.LastError());
  }
  // A failure here returns before the accessories are tried, while the options stored above stay
  // in the file. False therefore does not mean that nothing was saved.
  if (const auto& save = MergeGroupOptionsHook().Save) {
    if (!save(fileName, root, path))
      return fail("the merge group options could not be written to " + fileName.string());
  }
  if (const auto& save = AccessoryOptionsHook().Save) {
    if (!save(fileName, root, path)) return fail("the accessory options could not be written to " + fileName.string());
  }
  return true;
}

}  // namespace lumetra8
