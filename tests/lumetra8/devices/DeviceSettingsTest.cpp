// The device settings file: which file is read, what is written, in which order, and what a damaged or
// hostile file cannot do.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "devices/DeviceFiles.h"
#include "DeviceTestSupport.h"
#include "TestScope.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8 {
namespace {

using test::DeviceTest;
using test::TTestScope;

// The tests put a settings file into the temporary folder, or let a device write one, and then
// compare what a device loads from it or what text the file holds. WriteDevice builds files
// through the XML library and can store keys and values that a device would not write itself. Test
// devices are created after the services of the base fixture are in place, because these supply
// the folder and the experiment name that decide which file is used. A test that loops over cases
// shares one folder among them, so leftover files have to be removed between cases where they
// matter.
class DeviceSettingsTest : public DeviceTest {
 protected:
  std::filesystem::path DefaultFile() const { return Settings() / "DeviceList.Xml"; }
  // The part before the underscore is the experiment name the services report while a test leaves
  // ExperimentNameValue alone.
  std::filesystem::path ExperimentFile() const { return Settings() / "New Experiment_DeviceList.Xml"; }

  // Writes a device element with the given keys (path below the element, value).
  static void WriteDevice(const std::filesystem::path& file, const std::string& serial,
                          const std::vector<std::pair<std::string, std::string>>& keys) {
    // Opening an existing file keeps its content, so repeated calls add elements or replace single
    // keys. Tests below rely on this.
    TXMLLib xml;
    xml.Open(file);
    xml.SelectSection("DeviceList");
    // A backslash in the path separates levels, so the serial goes through DeviceElementName
    // before the key is appended.
    for (const auto& [key, value] : keys) xml.WriteString(DeviceElementName(serial) + "\\" + key, value);
    // A failed ASSERT leaves just this helper, not the calling test, which runs on with the
    // failure recorded.
    ASSERT_TRUE(xml.Save());
  }
};

TEST_F(DeviceSettingsTest, ExperimentFileWinsOverTheDefaultEvenWithoutTheDevice) {
  struct Case {
    bool experimentFile;
    float expectedTime;
    int32_t expectedPanel;
  };
  // With only the default file, DEV1 gets 50 and 3. Once an experiment file exists that knows only
  // OTHER, DEV1 gets the built-in 10 and 0, with no fallback to the default file.
  for (const Case c : {Case{false, 50.0f, 3}, Case{true, 10.0f, 0}}) {
    SCOPED_TRACE(c.experimentFile);
    std::filesystem::remove(DefaultFile());
    std::filesystem::remove(ExperimentFile());
    WriteDevice(DefaultFile(), "DEV1", {{"version", "8.1"}, {"IntegrationTime", "50"}, {"PanelPos", "3"}});
    if (c.experimentFile) WriteDevice(ExperimentFile(), "OTHER", {{"version", "8.1"}});
    TTestScope device("DEV1");
    // No explicit load is made here: activation itself has to read the settings.
    device.Activate();
    EXPECT_TRUE(device.IsActive());
    EXPECT_FLOAT_EQ(device.GetIntegrationTime(), c.expectedTime);
    EXPECT_EQ(device.PanelPos, c.expectedPanel);
  }
}

TEST_F(DeviceSettingsTest, ExperimentFileIsFoundWhateverTheCaseOfItsName) {
  Services().ExperimentNameValue = "Run 1";
  // The name on disk differs in case from "Run 1_DeviceList.Xml", so on a case-sensitive file
  // system an exact lookup would miss it.
  WriteDevice(Settings() / "RUN 1_devicelist.xml", "DEV1", {{"version", "8.1"}, {"Averages", "9"}});
  TTestScope device("DEV1");
  device.LoadFromDeviceList();
  EXPECT_EQ(device.GetAverages(), 9u);
}

TEST_F(DeviceSettingsTest, OlderVersionChangesNothingAndMissingFileRestoresDefaults) {
  WriteDevice(DefaultFile(), "DEV1", {{"version", "8.0"}, {"IntegrationTime", "77"}, {"ScansPerTrigger", "4"}});
  TTestScope device("DEV1");
  // Six is neither the stored 4 nor the default 1, so the check below tells "left alone" from both
  // "read" and "reset".
  device.ScansPerTrigger = 6;
  device.DriftSourceIdentity = "DRIFT";
  device.LoadFromDeviceList();
  EXPECT_FLOAT_EQ(device.GetIntegrationTime(), 10.0f);
  EXPECT_EQ(device.ScansPerTrigger, 6);
  EXPECT_EQ(device.DriftSourceIdentity, "DRIFT");

  // The same device is used again, so the 6 and "DRIFT" it still holds must be replaced by the
  // defaults.
  std::filesystem::remove(DefaultFile());
  device.LoadFromDeviceList();
  EXPECT_EQ(device.ScansPerTrigger, 1);
  EXPECT_EQ(device.DriftSourceIdentity, "");
  EXPECT_EQ(device.GetFriendlyName(), "DEV1");  // a nameless device is named after its serial
}

TEST_F(DeviceSettingsTest, BaseClassSaveCreatesNoFileAndWritesPanelPosIntoAnExistingOne) {
  TDeviceBase device(test::MakeIdentity("BASE1"), kDeviceKindMotorMultiplexer);
  device.PanelPos = 4;
  // The argument chooses the file: true means the default file, false the experiment's.
  device.SaveToDeviceList(true);
  EXPECT_FALSE(std::filesystem::exists(DefaultFile()));

  // The file now exists but has no element for BASE1, so the next save has to add one.
  WriteDevice(DefaultFile(), "OTHER", {{"PanelPos", "1"}});
  device.SaveToDeviceList(true);
  TDeviceBase reader(test::MakeIdentity("BASE1"), kDeviceKindMotorMultiplexer);
  reader.LoadFromDeviceList();
  EXPECT_EQ(reader.PanelPos, 4);
}

TEST_F(DeviceSettingsTest, RemoveDeletesOnlyThatDevicesElement) {
  TDeviceBase missing(test::MakeIdentity("GONE"), kDeviceKindInlineSwitch);
  missing.RemoveFromDeviceList();
  EXPECT_FALSE(std::filesystem::exists(DefaultFile()));

  WriteDevice(DefaultFile(), "DEV1", {{"PanelPos", "1"}});
  WriteDevice(DefaultFile(), "DEV2", {{"PanelPos", "2"}});
  TDeviceBase device(test::MakeIdentity("DEV1"), kDeviceKindInlineSwitch);
  device.RemoveFromDeviceList();
  // The raw text is searched so that the result does not depend on the device's own reading code.
  const std::string text = test::ReadBytes(DefaultFile());
  EXPECT_EQ(text.find("Serial_DEV1"), std::string::npos);
  EXPECT_NE(text.find("Serial_DEV2"), std::string::npos);
}

// A name beyond ASCII kept in the device settings and read by the next run, and the run after it: the
// same name each time, never a replacement character.
TEST_F(DeviceSettingsTest, ANameBeyondAsciiSurvivesRunAfterRun) {
  // The second name is 64 characters but 65 bytes in UTF-8, so a cut at 64 bytes would split the
  // last letter.
  for (const std::string& name : {std::string("Kühlraum café"), std::string(63, 'n') + "é"}) {
    SCOPED_TRACE(name);
    {
      // The inner block ends this device first, so that later ones can know the name from the file
      // alone.
      TTestScope device("DEV1");
      device.SetFriendlyName(name);
      device.SaveToDeviceList(true);
    }
    for (int run = 1; run <= 2; ++run) {
      TTestScope device("DEV1");
      device.LoadFromDeviceList();
      EXPECT_EQ(device.GetFriendlyName(), name) << "run " << run;
      // Saving again makes the second run read what the first one wrote, which exposes damage that
      // builds up with each round trip.
      device.SaveToDeviceList(true);
    }
    TXMLLib xml;
    xml.Open(DefaultFile());
    xml.SelectSection("DeviceList");
    EXPECT_EQ(xml.ReadString(DeviceElementName("DEV1") + "\\FriendlyName", ""), name);
  }
}

TEST_F(DeviceSettingsTest, KeysAreWrittenInTheirOrderAndReadBack) {
  TTestScope device("DEV1");
  device.SetIntegrationTime(25.5f);
  device.SetAverages(7);
  device.DriftSourceIdentity = "SRC";
  device.MergeGroupName = "GroupNameLonger";
  device.MergeEnabled = true;
  device.SetFriendlyName("Left arm");
  device.LineColor = 0x123456;
  device.ScansPerTrigger = 12;
  device.ShutExceptWhenMeasuring = true;
  device.FrequencyLimit = 42.5f;
  device.SetCalibrationName(1, "second");
  device.SetCalibrationCoefficient(1, 1, 0.25f);
  device.SaveToDeviceList(false);

  const std::string text = test::ReadBytes(ExperimentFile());
  const std::vector<std::string> order = {"version",
                                          "IntegrationTime",
                                          "Averages",
                                          "CorDynDark",
                                          "DriftSourceIdentity",
                                          "MergeGroupName",
                                          "MasterIdentity",
                                          "FriendlyName",
                                          "LineColor",
                                          "DeviceLinkMode",
                                          "MergeEnabled",
                                          "ExternalTrigger",
                                          "ExternalTriggerType",
                                          "ScansPerTrigger",
                                          "CustomWhiteReflectanceFile",
                                          "CustomDarkReflectanceFile",
                                          "ShutTriggerOnSaveDark",
                                          "ShutExceptWhenMeasuring",
                                          "XeDevice",
                                          "FlashesPerScan",
                                          "FrequencyLimit",
                                          "NumberOfCalibrations",
                                          "WLCalibration0name",
                                          "WLCalibration0fit0",
                                          "WLCalibration4fit4"};
  size_t last = 0;
  // Searching with the closing bracket keeps "ExternalTrigger" from matching
  // "ExternalTriggerType". A form that is absent gives npos, the largest size_t, so the minimum
  // picks the form that is present.
  for (size_t i = 0; i < order.size(); ++i) {
    // An empty value is written as an empty element.
    const size_t at = std::min(
        {text.find("<" + order[i] + ">"), text.find("<" + order[i] + "/>"), text.find("<" + order[i] + " />")});
    // Stopping here keeps npos out of last, where it would make the remaining comparisons fail
    // too.
    ASSERT_NE(at, std::string::npos) << order[i];
    EXPECT_GT(at, last) << order[i];
    last = at;
  }

  TTestScope reader("DEV1");
  // This stores the reader's untouched values under the same serial, so reading the wrong file
  // would give an integration time of 10 instead of 25.5.
  reader.SaveToDeviceList(true);  // the default file must not be read while the experiment's exists
  reader.LoadFromDeviceList();
  EXPECT_FLOAT_EQ(reader.GetIntegrationTime(), 25.5f);
  EXPECT_EQ(reader.GetAverages(), 7u);
  EXPECT_EQ(reader.DriftSourceIdentity, "SRC");
  EXPECT_EQ(reader.GetFriendlyName(), "Left arm");
  EXPECT_EQ(reader.LineColor, 0x123456u);
  EXPECT_EQ(reader.ScansPerTrigger, 12);
  EXPECT_TRUE(reader.ShutExceptWhenMeasuring);
  EXPECT_FLOAT_EQ(reader.FrequencyLimit, 42.5f);
  EXPECT_EQ(reader.GetCalibrationName(1), "second");
  EXPECT_FLOAT_EQ(reader.GetCalibrationCoefficient(1, 1), 0.25f);
  // The spectrum record carries the merge group in ten characters; a long name is read back cut like a
  // typed one (first nine characters and the last), so the tag matches the options' group list.
  EXPECT_EQ(reader.MergeGroupName, "GroupNamer");
  // The length is given explicitly because ten characters fill the field and leave no room for a
  // terminator.
  EXPECT_EQ(std::string(reader.m_Spectrum.MergeGroupName.data(), 10), "GroupNamer");
}

// The spectrum record's group tag is a file field: Windows-1252, all ten characters of a ten-character
// name beyond ASCII.
TEST_F(DeviceSettingsTest, AGroupNameBeyondAsciiIsTaggedInWindows1252) {
  {
    TTestScope device("DEV1");
    // Ten characters, but twelve bytes in UTF-8: a limit counted in bytes would shorten this name.
    device.MergeGroupName = "Grünwälder";
    device.MergeEnabled = true;
    device.SaveToDeviceList(true);
  }
  TTestScope reader("DEV1");
  reader.LoadFromDeviceList();
  EXPECT_EQ(reader.MergeGroupName, "Grünwälder");
  // A hex escape runs on while hex digits follow; here the letters n and l end the two escapes.
  EXPECT_EQ(std::string(reader.m_Spectrum.MergeGroupName.data(), 10), "Gr\xFCnw\xE4lder");
}

TEST_F(DeviceSettingsTest, CalibrationCountGrowsTheSetsWithinItsLimit) {
  struct Case {
    int32_t stored;
    size_t expectedSets;
    bool setsRead;
  };
  // A stored 7 grows the sets to 7, 2 leaves the usual five, and 100000 stops at 100. Zero leaves
  // the sets unread.
  for (const Case c : {Case{7, 7, true}, Case{2, 5, true}, Case{0, 5, false}, Case{100000, 100, true}}) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove(DefaultFile());
    WriteDevice(DefaultFile(), "DEV1",
                {{"version", "8.1"},
                 {"NumberOfCalibrations", std::to_string(c.stored)},
                 {"WLCalibration0name", "first"},
                 {"WLCalibration6fit2", "1.5"}});
    TTestScope device("DEV1");
    // The file has no name for set 3, so reading the sets clears this one, even with a stored
    // count of 2. It survives only when the count is 0.
    device.SetCalibrationName(3, "kept?");
    device.LoadFromDeviceList();
    EXPECT_EQ(device.m_CalibrationSets.size(), c.expectedSets);
    EXPECT_EQ(device.GetCalibrationName(0), c.setsRead ? "first" : "");
    EXPECT_EQ(device.GetCalibrationName(3), c.setsRead ? "" : "kept?");
    // Index 6 exists only in the cases with 7 and 100 sets.
    if (c.expectedSets > 6) {
      EXPECT_FLOAT_EQ(device.GetCalibrationCoefficient(6, 2), 1.5f);
    }
  }
}

TEST_F(DeviceSettingsTest, ScansPerTriggerOutsideItsRangeIsKept) {
  // The values lie below the range, just above its upper end of 32767, and far beyond it.
  for (const std::string stored : {"0", "-3", "32768", "99999999"}) {
    SCOPED_TRACE(stored);
    std::filesystem::remove(DefaultFile());
    WriteDevice(DefaultFile(), "DEV1", {{"version", "8.1"}, {"ScansPerTrigger", stored}});
    TTestScope device("DEV1");
    device.ScansPerTrigger = 9;
    device.LoadFromDeviceList();
    EXPECT_EQ(device.ScansPerTrigger, 9);
  }
  // The file from the last pass is kept on purpose: its version key still stands, and only
  // ScansPerTrigger is replaced.
  WriteDevice(DefaultFile(), "DEV1", {{"ScansPerTrigger", "32767"}});
  TTestScope device("DEV1");
  device.LoadFromDeviceList();
  EXPECT_EQ(device.ScansPerTrigger, 32767);
}

TEST_F(DeviceSettingsTest, SerialWithBlankAndBackslashIsOneSafeElement) {
  TTestScope device("AB C\\D");
  device.SetAverages(5);
  device.SaveToDeviceList(true);  // the default file does not exist: the spectrometer level creates it
  const std::string text = test::ReadBytes(DefaultFile());
  EXPECT_NE(text.find("<Serial_AB_C_D>"), std::string::npos);
  std::smatch match;
  // The pattern matches opening tags only, since a closing tag has a slash after the bracket.
  const std::regex element("<(Serial_[^>]*)>");
  int elements = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it)
    ++elements;
  EXPECT_EQ(elements, 1);
  EXPECT_EQ(text.find("<AB"), std::string::npos);
  // An unreplaced backslash would act as a path separator and put a D element below the serial's.
  EXPECT_EQ(text.find("<D>"), std::string::npos);

  TTestScope reader("AB C\\D");
  reader.LoadFromDeviceList();
  EXPECT_EQ(reader.GetAverages(), 5u);
  // Hyphen, dot, underscore and digits stay as they are, while the slash becomes an underscore.
  EXPECT_EQ(DeviceElementName("a-b.c_9/x"), "Serial_a-b.c_9_x");
}

}  // namespace
}  // namespace lumetra8
