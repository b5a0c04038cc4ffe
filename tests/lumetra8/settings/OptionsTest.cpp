// The global options by their settings keys: real files in a temporary folder, read back through the
// settings store by key and text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lumetra8/SharedSource/TempDir.h"
#include "SharedSource/Base64.h"
#include "settings/Options.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8::test {
namespace {

// WriteFile uses this name for the root element, and Text, LoadOptions and SaveOptions are given
// the same name to select, so one constant keeps writer and readers on the same section.
const std::string kRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";

// GoogleTest builds a new fixture for each test, so folder and path start afresh. The hooks are
// different: they are reached through functions outside the fixture, and what a test puts into
// them stays until TearDown clears it.
class OptionsTest : public ::testing::Test {
 protected:
  // Only the path is set here. The file does not exist until a test calls WriteFile, and the
  // missing-file test depends on that.
  void SetUp() override { m_File = m_Dir / "Test.ses.xml"; }
  void TearDown() override {
    // The tests install lambdas that capture their locals by reference. Left in place, they would
    // be called by the next test's load or save after those locals are gone.
    MergeGroupOptionsHook() = {};
    AccessoryOptionsHook() = {};
  }

  // A settings file of the given version holding `body` below the root.
  void WriteFile(const std::string& version, const std::string& body = {}) {
    // An empty version leaves the element out altogether, which gives the tests a file without any
    // version rather than one with a blank version.
    const std::string versionKey = version.empty() ? "" : "<Version>" + version + "</Version>";
    // The body is inserted without escaping, so callers must pass finished XML. Base64 text can go
    // in directly because its alphabet has no character that XML reserves.
    WriteBytes(m_File, "<?xml version=\"1.0\"?><" + kRoot + ">" + versionKey + body + "</" + kRoot + ">");
  }
  // Opens the file anew on each call, so it reports what is on disk at that moment, even from
  // inside a save hook. The fallback text tells an absent key from one that is present but empty.
  std::string Text(const std::string& key) {
    TXMLLib xml;
    xml.Open(m_File);
    xml.SelectSection(kRoot);
    return xml.ReadString(key, "<missing>");
  }
  // Loads into a default record and returns it by value, so nothing carries over between two
  // loads. The argument becomes the answer of the callback that decides whether a stored
  // SingleScanTrigger is kept.
  OptionsRecordType Load(bool has0669 = true) {
    OptionsRecordType options;
    LoadOptions(m_File, kRoot, "", options, [has0669] { return has0669; });
    return options;
  }

  TempDir m_Dir;
  std::filesystem::path m_File;
};

// Every field away from its default, so that a key that is not written or not read shows.
OptionsRecordType EveryFieldChanged() {
  OptionsRecordType o;
  o.AutoIncrementFilename = true;
  o.AutoNameOptions.UseCaption = true;
  o.AutoNameOptions.SetFixedText("Run");
  o.SuppressSaveComments = true;
  o.SuppressAsciiHeader = true;
  o.SaveASCIIEquidist = true;
  // Fractions such as 200.5 and 1100.25 are exact in binary floating point, so they have a short
  // text form and read back without a rounding difference.
  o.StartWavEqui = 200.5f;
  o.StopWavEqui = 1100.25f;
  o.IntervalEqui = 0.5f;
  o.SaveJCAMPDXEquidist = true;
  o.SaveGRAMSSPCEquidist = true;
  o.SaveAsFastAsPossible = true;
  o.SaveDelayBeforeFirst = 1.5f;
  o.SaveDelayBetween = 2.25f;
  o.NumberOfScansToSave = 7;
  o.SaveScansAsSTR = true;
  o.UseNonLinearityCorrection = true;
  o.DisableScreenSaver = false;
  o.DisablePowerManagement = true;
  o.ShutTriggerOnSaveDark = true;
  o.LibsOptions.Enabled = true;
  // Values here must lie inside the limits applied on load, or the round trip would change them.
  // For this interval the limits are 10 and 6000000.
  o.LibsOptions.Interval = 250;
  o.LibsOptions.NrAverages = 4;
  o.CommentPerSavedSpectra = false;
  o.SavePeriodicallyFolder = "/data/auto/";
  o.SavePSubFolder = true;
  o.CommInterfaceOption = 1;
  o.SingleScanTrigger = true;
  o.WavelengthNrDecimals = 5;
  o.MeasurementNrDecimals = 6;
  o.SaveLogInfo = true;
  o.DeleteOldLogs = true;
  o.AutoConfIntTime = 750;
  o.DelaysEnabled = true;
  // Must match the number of steps filled in below. Loading ignores steps beyond the count, so a
  // third step would not come back and the comparison would fail.
  o.DelaysNrSteps = 2;
  // The order is delay, integration time, number of measurements: this step is stored as delay
  // 100, integrationtime 50 and nrmeasurements 1.
  o.DelaySteps[0] = {100, 50.0f, 1};
  o.DelaySteps[1] = {250, 12.5f, 3};
  o.DelaysUseLoops = true;
  o.DelaysInfiniteLoops = true;
  o.DelaysIncludeIntegrationTime = true;
  o.DelaysNrLoops = 9;
  return o;
}

// A difference in the images fails as one check that does not name the field. The key table in the
// round-trip test is the place to see which value is wrong.
void ExpectSameOptions(const OptionsRecordType& a, const OptionsRecordType& b) {
  EXPECT_EQ(OptionsRecordToImage(a), OptionsRecordToImage(b));
  EXPECT_EQ(a.SavePeriodicallyFolder, b.SavePeriodicallyFolder);
}

TEST_F(OptionsTest, EveryKeyRoundTripsWithItsTextForm) {
  // The file has to exist before saving, because SaveOptions also returns true for a missing file
  // and writes nothing. Version 8.1 is needed too, since an older one would make the load return
  // defaults.
  WriteFile("8.1");
  const OptionsRecordType saved = EveryFieldChanged();
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "", saved));

  struct Row {
    // Used only in the trace message; no check depends on it.
    const char* Type;
    std::string Key;
    std::string Text;
  };
  // Booleans are stored as 1 or 0 and floats without trailing zeros, so 50.0f becomes 50. Step
  // keys count from 1 while the array counts from 0, so Steps\1 holds DelaySteps[0].
  const std::vector<Row> rows = {
      {"bool", "SaveAsFastAsPossible", "1"},
      {"single", "SaveDelayBeforeFirst", "1.5"},
      {"single", "SaveDelayBetween", "2.25"},
      {"int", "NumberOfScansToSave", "7"},
      {"bool", "SaveScansAsSTR", "1"},
      {"bool", "UseNonLinearityCorrection", "1"},
      {"bool", "DisableScreenSaver", "0"},
      {"bool", "DisablePowerManagement", "1"},
      {"bool", "ShutTriggerOnSaveDark", "1"},
      {"bool", "AutoIncrementFilename", "1"},
      {"bool", "SuppressSaveComments", "1"},
      {"bool", "SuppressAsciiHeader", "1"},
      {"bool", "SaveASCIIEquidist", "1"},
      {"bool", "SaveJCAMPDXEquidist", "1"},
      {"bool", "SaveGRAMSSPCEquidist", "1"},
      {"single", "StartWavEqui", "200.5"},
      {"single", "StopWavEqui", "1100.25"},
      {"single", "IntervalEqui", "0.5"},
      {"base64", "LibsOptions", EncodeBase64(saved.LibsOptions.ToBytes())},
      {"base64", "AutoNameOptions", EncodeBase64(saved.AutoNameOptions.ToBytes())},
      {"bool", "CommentPerSavedSpectra", "0"},
      {"string", "SavePeriodicallyFolder", "/data/auto/"},
      {"bool", "SavePSubFolder", "1"},
      {"int", "CommInterface", "1"},
      {"bool", "SingleScanTrigger", "1"},
      {"int", "WavelengthNrDecimals", "5"},
      {"int", "MeasurementNrDecimals", "6"},
      {"bool", "SaveLogInfo", "1"},
      {"bool", "DeleteOldLogs", "1"},
      {"int", "AutoConfIntTime", "750"},
      {"bool", "MeasurementDelays\\Enabled", "1"},
      {"bool", "MeasurementDelays\\UseLoops", "1"},
      {"bool", "MeasurementDelays\\InfiniteLoops", "1"},
      {"bool", "MeasurementDelays\\IncludeIntegrationTime", "1"},
      {"int", "MeasurementDelays\\NrSteps", "2"},
      {"int", "MeasurementDelays\\NrLoops", "9"},
      {"int", "MeasurementDelays\\Steps\\1\\delay", "100"},
      {"int", "MeasurementDelays\\Steps\\1\\nrmeasurements", "1"},
      {"single", "MeasurementDelays\\Steps\\1\\integrationtime", "50"},
      {"int", "MeasurementDelays\\Steps\\2\\delay", "250"},
      {"int", "MeasurementDelays\\Steps\\2\\nrmeasurements", "3"},
      {"single", "MeasurementDelays\\Steps\\2\\integrationtime", "12.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Type) + " " + row.Key);
    // Checking the stored text catches a key that is misspelled or formatted wrongly in the same
    // way by save and load, which a round trip alone would pass.
    EXPECT_EQ(Text("Options\\" + row.Key), row.Text);
  }
  // Load answers true by default here, which this comparison needs: with false, the saved
  // SingleScanTrigger would come back as false.
  ExpectSameOptions(Load(), saved);
}

TEST_F(OptionsTest, APrefixPutsEveryKeyBelowIt) {
  WriteFile("8.1");
  OptionsRecordType saved = EveryFieldChanged();
  // The prefix has no trailing backslash here but has one in the load below. Both forms must lead
  // to the same keys.
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "Profiles\\A", saved));
  EXPECT_EQ(Text("Profiles\\A\\Options\\AutoConfIntTime"), "750");
  EXPECT_EQ(Text("Options\\AutoConfIntTime"), "<missing>");
  OptionsRecordType loaded;
  LoadOptions(m_File, kRoot, "Profiles\\A\\", loaded, [] { return true; });
  ExpectSameOptions(loaded, saved);
}

TEST_F(OptionsTest, OlderOrMissingVersionGivesTheDefaultsAndKeepsTheFieldsWithoutOne) {
  for (const std::string version : {"8.0", ""}) {
    SCOPED_TRACE("version '" + version + "'");
    WriteFile("8.1");
    ASSERT_TRUE(SaveOptions(m_File, kRoot, "", EveryFieldChanged()));
    // The same keys, but the file now says it is older.
    std::string bytes = ReadBytes(m_File);
    // 22 is the length of the version element being replaced: 9 for the opening tag, 3 for the
    // number, 10 for the closing tag. If saving wrote it in another form, find would return npos
    // and replace would throw.
    bytes.replace(bytes.find("<Version>8.1</Version>"), 22,
                  version.empty() ? "" : "<Version>" + version + "</Version>");
    WriteBytes(m_File, bytes);

    const OptionsRecordType changed = EveryFieldChanged();
    // Starting from changed values instead of a default record separates the fields that the load
    // resets from those it leaves alone.
    OptionsRecordType loaded = changed;
    LoadOptions(m_File, kRoot, "", loaded, [] { return true; });
    // The defaults, except in the fields that have none: those keep what they held.
    OptionsRecordType expected;
    expected.AutoNameOptions = changed.AutoNameOptions;
    expected.SavePeriodicallyFolder = changed.SavePeriodicallyFolder;
    expected.SavePSubFolder = changed.SavePSubFolder;
    expected.DeleteOldLogs = changed.DeleteOldLogs;
    expected.DelaysEnabled = changed.DelaysEnabled;
    expected.DelaysNrSteps = changed.DelaysNrSteps;
    expected.DelaySteps = changed.DelaySteps;
    expected.DelaysUseLoops = changed.DelaysUseLoops;
    expected.DelaysInfiniteLoops = changed.DelaysInfiniteLoops;
    expected.DelaysIncludeIntegrationTime = changed.DelaysIncludeIntegrationTime;
    expected.DelaysNrLoops = changed.DelaysNrLoops;
    ExpectSameOptions(loaded, expected);
  }
}

TEST_F(OptionsTest, AMissingFileGivesTheDefaultsAndSavingCreatesNothing) {
  int hookCalls = 0;
  MergeGroupOptionsHook().Load = [&](auto&&...) { ++hookCalls; };
  // Counts the call and still returns true, so an unexpected call shows up in the counter and not
  // as a failed save.
  MergeGroupOptionsHook().Save = [&](auto&&...) { return ++hookCalls > 0; };
  OptionsRecordType loaded = EveryFieldChanged();
  LoadOptions(m_File, kRoot, "", loaded, {});
  // The record held 750 before the load, so 500 proves that the default was assigned and the old
  // value not merely kept.
  EXPECT_EQ(loaded.AutoConfIntTime, 500);
  EXPECT_TRUE(loaded.DisableScreenSaver);
  EXPECT_TRUE(SaveOptions(m_File, kRoot, "", EveryFieldChanged()));
  EXPECT_FALSE(std::filesystem::exists(m_File));
  EXPECT_EQ(hookCalls, 0);
}

TEST_F(OptionsTest, AStepCountBeyondTheTableLoadsTheWholeTableOnly) {
  std::string steps;
  // Each delay equals its step number, so a value found in the table tells which step it came
  // from.
  for (int n = 1; n <= 300; ++n)
    steps += "<" + std::to_string(n) + "><delay>" + std::to_string(n) + "</delay></" + std::to_string(n) + ">";
  WriteFile("8.1", "<Options><MeasurementDelays><NrSteps>300</NrSteps><Steps>" + steps +
                       "</Steps></MeasurementDelays></Options>");
  const OptionsRecordType loaded = Load();
  // The count of 300 is cut to 256. Step 256 lands in index 255, and steps 257 to 300 have no
  // slot.
  EXPECT_EQ(loaded.DelaysNrSteps, 256);
  EXPECT_EQ(loaded.DelaySteps[255].Delay, 256);
}

TEST_F(OptionsTest, BinaryBlocksShorterThanTheirRecordKeepTheRecord) {
  // Both blocks are filled with nonzero bytes, so that copying even a part of them can show up
  // against a default record.
  const std::string twentyBytes = EncodeBase64(std::vector<std::byte>(20, std::byte{0x7F}));
  const std::string twentySixBytes = EncodeBase64(std::vector<std::byte>(26, std::byte{1}));
  WriteFile("8.1", "<Options><LibsOptions>" + twentyBytes + "</LibsOptions><AutoNameOptions>" + twentySixBytes +
                       "</AutoNameOptions></Options>");
  const OptionsRecordType loaded = Load();
  EXPECT_EQ(loaded.LibsOptions, TLibsOptions{});
  EXPECT_EQ(loaded.AutoNameOptions, TFileNameOptions{});
}

TEST_F(OptionsTest, SingleScanTriggerOnlyWithASingleScanTriggerBoardListed) {
  WriteFile("8.1", "<Options><SingleScanTrigger>1</SingleScanTrigger></Options>");
  EXPECT_FALSE(Load(false).SingleScanTrigger);
  EXPECT_TRUE(Load(true).SingleScanTrigger);
  OptionsRecordType noQuestion;
  // An empty callback counts as the answer no, although the stored key is still 1.
  LoadOptions(m_File, kRoot, "", noQuestion, {});
  EXPECT_FALSE(noQuestion.SingleScanTrigger);
}

TEST_F(OptionsTest, ValuesTheDialogNeverAllowsAreLimitedOnLoad) {
  struct Case {
    std::string Key;
    std::string Text;
    // Returns double so that integer and float fields can share one table.
    std::function<double(const OptionsRecordType&)> Field;
    double Expected;
  };
  // Most rows sit outside a limit and expect the nearest one, while 7000 and 3.5 must pass
  // unchanged. The text nan becomes 1, not a limit, unlike 0 and -1, which become 0.01.
  const std::vector<Case> cases = {
      {"AutoConfIntTime", "0", [](auto& o) { return o.AutoConfIntTime; }, 10},
      {"AutoConfIntTime", "99999999", [](auto& o) { return o.AutoConfIntTime; }, 6000000},
      {"AutoConfIntTime", "7000", [](auto& o) { return o.AutoConfIntTime; }, 7000},
      {"NumberOfScansToSave", "0", [](auto& o) { return o.NumberOfScansToSave; }, 1},
      {"NumberOfScansToSave", "-4", [](auto& o) { return o.NumberOfScansToSave; }, 1},
      {"IntervalEqui", "0", [](auto& o) { return o.IntervalEqui; }, 0.01f},
      {"IntervalEqui", "-1", [](auto& o) { return o.IntervalEqui; }, 0.01f},
      {"IntervalEqui", "1000", [](auto& o) { return o.IntervalEqui; }, 100},
      {"IntervalEqui", "nan", [](auto& o) { return o.IntervalEqui; }, 1},
      {"SaveDelayBeforeFirst", "-2.5", [](auto& o) { return o.SaveDelayBeforeFirst; }, 0},
      {"SaveDelayBetween", "-0.1", [](auto& o) { return o.SaveDelayBetween; }, 0},
      {"SaveDelayBetween", "3.5", [](auto& o) { return o.SaveDelayBetween; }, 3.5},
      {"WavelengthNrDecimals", "-1", [](auto& o) { return o.WavelengthNrDecimals; }, 0},
      {"WavelengthNrDecimals", "40", [](auto& o) { return o.WavelengthNrDecimals; }, 15},
      {"MeasurementNrDecimals", "16", [](auto& o) { return o.MeasurementNrDecimals; }, 15},
      {"MeasurementDelays\\NrSteps", "-3", [](auto& o) { return o.DelaysNrSteps; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key + " = " + c.Text);
    // A fresh file for each case keeps the previous case's bad value from reaching this load.
    WriteFile("8.1");
    TXMLLib xml;
    xml.Open(m_File);
    xml.SelectSection(kRoot);
    // Written as raw text through the store, since a record could not hold every form tested here.
    // It must be saved before Load, which reads from the file.
    xml.WriteString("Options\\" + c.Key, c.Text);
    ASSERT_TRUE(xml.Save());
    // Both sides are narrowed to float, so 0.01f compares equal to itself after the detour through
    // double. The largest value, 6000000, is still exact in a float.
    EXPECT_FLOAT_EQ(static_cast<float>(c.Field(Load())), static_cast<float>(c.Expected));
  }
}

TEST_F(OptionsTest, LibsAndStepValuesAreLimitedOnLoad) {
  TLibsOptions libs;
  libs.Interval = 1;
  libs.NrMeasurements = 0;
  libs.NrAverages = 1000;
  WriteFile("8.1", "<Options><LibsOptions>" + EncodeBase64(libs.ToBytes()) +
                       "</LibsOptions><MeasurementDelays><NrSteps>1</NrSteps><Steps><1><delay>-50</delay></1>"
                       "</Steps></MeasurementDelays></Options>");
  OptionsRecordType loaded = Load();
  EXPECT_EQ(loaded.LibsOptions.Interval, 10);
  EXPECT_EQ(loaded.LibsOptions.NrMeasurements, 1);
  EXPECT_EQ(loaded.LibsOptions.NrAverages, 256);
  EXPECT_EQ(loaded.DelaySteps[0].Delay, 0);

  // The opposite ends of the first round: interval and measurements are now too high and averages
  // too low, so each of the three fields is tested at both limits.
  libs.Interval = 7000000;
  libs.NrMeasurements = 2000000;
  libs.NrAverages = 0;
  WriteFile("8.1", "<Options><LibsOptions>" + EncodeBase64(libs.ToBytes()) + "</LibsOptions></Options>");
  loaded = Load();
  EXPECT_EQ(loaded.LibsOptions.Interval, 6000000);
  EXPECT_EQ(loaded.LibsOptions.NrMeasurements, 1000000);
  EXPECT_EQ(loaded.LibsOptions.NrAverages, 1);
}

TEST_F(OptionsTest, TheListHooksRunAfterTheOptionsMergeGroupsFirst) {
  std::vector<std::string> calls;
  // Each hook sees the options already in the file when it runs.
  MergeGroupOptionsHook().Load = [&](const auto& file, const auto& root, const auto& prefix) {
    calls.push_back("merge load " + root + " '" + prefix + "' " + file.filename().string());
  };
  AccessoryOptionsHook().Load = [&](auto&&...) { calls.push_back("accessory load"); };
  MergeGroupOptionsHook().Save = [&](const auto&, const auto&, const auto&) {
    // Reading 750 back from the file inside the hook shows that the options were already on disk
    // when the list was saved.
    calls.push_back("merge save " + Text("Options\\AutoConfIntTime"));
    return true;
  };
  AccessoryOptionsHook().Save = [&](auto&&...) {
    calls.push_back("accessory save");
    return true;
  };

  // With an older version the options fall back to defaults, yet both load hooks must still run.
  WriteFile("8.0");
  Load();
  EXPECT_EQ(calls, (std::vector<std::string>{"merge load " + kRoot + " '' Test.ses.xml", "accessory load"}));
  calls.clear();
  OptionsRecordType loaded;
  LoadOptions(m_File, kRoot, "Sub", loaded, {});
  // The hook receives the prefix with its trailing backslash added, while an empty prefix stays
  // empty, as the first check shows.
  EXPECT_EQ(calls.front(), "merge load " + kRoot + " 'Sub\\' Test.ses.xml");

  calls.clear();
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "", EveryFieldChanged()));
  EXPECT_EQ(calls, (std::vector<std::string>{"merge save 750", "accessory save"}));

  // A list that cannot be written fails the save; the later list is not written.
  calls.clear();
  // Only the merge group hook is replaced. The accessory hook would still record its call, so an
  // empty list proves that it was not reached.
  MergeGroupOptionsHook().Save = [&](auto&&...) { return false; };
  EXPECT_FALSE(SaveOptions(m_File, kRoot, "", EveryFieldChanged()));
  EXPECT_TRUE(calls.empty());
}

TEST_F(OptionsTest, StepKeysBeyondTheCountStayAndAreIgnored) {
  WriteFile("8.1");
  OptionsRecordType o = EveryFieldChanged();
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "", o));
  // Saving with no steps writes the new count but does not delete the step keys of the earlier
  // save, so step 2 keeps its delay of 250.
  o.DelaysNrSteps = 0;
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "", o));
  EXPECT_EQ(Text("Options\\MeasurementDelays\\Steps\\2\\delay"), "250");
  OptionsRecordType loaded;
  LoadOptions(m_File, kRoot, "", loaded, {});
  EXPECT_EQ(loaded.DelaysNrSteps, 0);
  // The leftover key must not leak into the record: with a count of 0, the second step stays at
  // its default.
  EXPECT_EQ(loaded.DelaySteps[1], TDelayStep{});
}

}  // namespace
}  // namespace lumetra8::test
