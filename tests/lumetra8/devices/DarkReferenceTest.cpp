// Dark and reference spectra with their states, the dark check, validation into the spectrum record and
// the reflectance-standard files, all against real files.
#include <gtest/gtest.h>

#include <fstream>

#include "DeviceTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "TestScope.h"
#include "support/FileSizeLimit.h"

namespace lumetra8 {
namespace {

using test::DeviceTest;
using test::TEventCounter;
using test::TTestScope;

// Each test drives a TTestScope through real files in the settings folder. File names carry the
// serial, so a second TTestScope built with the same serial reads back what the first one wrote,
// and shares nothing else with it that the test set up by hand.
class DarkReferenceTest : public DeviceTest {
 protected:
  // An active device with one validated result of every pixel `value`.
  std::unique_ptr<TTestScope> DeviceWithResult(double value) {
    auto device = std::make_unique<TTestScope>("DEV1");
    // Activation has to come before validation: an inactive device's result does not reach
    // m_Spectrum, so a later save would have no spectrum to store.
    device->Activate();
    device->GiveResult(value, 1000);
    device->ValidateScopeData(0);
    return device;
  }
};

TEST_F(DarkReferenceTest, DarkMissingThenSavedThenLoaded) {
  auto device = DeviceWithResult(123.0);
  TEventCounter events(*device);
  device->LoadDark();
  EXPECT_EQ(device->DarkState(), kDarkNone);
  device->SaveDark(0);
  EXPECT_EQ(device->DarkState(), kDarkSaved);
  EXPECT_TRUE(std::filesystem::exists(Settings() / "DEV1_Dark.Raw8"));
  EXPECT_EQ(device->m_Spectrum.Dark[5], 123.0);

  // A separate object with the same serial, so its state and values can only come from the file
  // just saved.
  TTestScope reader("DEV1");
  reader.LoadDark();
  EXPECT_EQ(reader.DarkState(), kDarkLoaded);
  EXPECT_EQ(reader.m_MeasData.Dark[5], 123.0);
  // The counter was given the first device alone, so both changes come from its failed load and
  // its save, not from the reader's load.
  EXPECT_EQ(events.DarkChanges, 2);
}

TEST_F(DarkReferenceTest, ReferenceStateFollowsTheFilesStrayLightBytes) {
  for (const bool strayLight : {false, true}) {
    SCOPED_TRACE(strayLight);
    auto device = DeviceWithResult(500.0);
    device->LoadReference();
    // Only the first pass starts without a reference file; the second finds the one saved by the
    // pass before.
    if (!strayLight) {
      EXPECT_EQ(device->ReferenceState(), kReferenceNone);
    }
    device->m_Spectrum.StrayLight = {uint8_t(strayLight), uint8_t(strayLight), 1.0f, 0};
    device->SaveReference(0);
    // Saving gives the measured state whatever the stray light bytes are; they make a difference
    // only when the file is loaded again.
    EXPECT_EQ(device->ReferenceState(), kReferenceMeasured);

    TTestScope reader("DEV1");
    reader.LoadReference();
    EXPECT_EQ(reader.ReferenceState(), strayLight ? kReferenceStrayLight : kReferenceLoaded);
    EXPECT_EQ(reader.m_MeasData.Reference[3], 500.0);
  }
}

TEST_F(DarkReferenceTest, UnwritableDataFolderGivesStateNone) {
  auto device = DeviceWithResult(1.0);
  // A regular file used as a path component makes every path below it impossible to create,
  // whatever the permissions.
  const auto blocker = Settings() / "blocker";
  test::WriteBytes(blocker, "a file where a folder should be");
  Services().Files->SetDataFolder((blocker / "data").string() + "/");
  // Set to saved beforehand, so that ending at none shows the failed save resets the state.
  device->m_DarkState = kDarkSaved;
  device->SaveDark(0);
  EXPECT_EQ(device->DarkState(), kDarkNone);
  device->SaveReference(0);
  EXPECT_EQ(device->ReferenceState(), kReferenceNone);
}

// A full disk: the user hears which spectrum could not be saved, where, and why.
TEST_F(DarkReferenceTest, AFailedDarkOrReferenceSaveIsSaidWithItsReason) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  auto device = DeviceWithResult(1.0);
  {
    // The limit lives only inside this block, so it covers the two saves and nothing after them.
    support::FileSizeLimit full(1024);
    device->SaveDark(0);
    device->SaveReference(0);
  }
  // Restored before the first ASSERT, which would leave the test early and keep the recording sink
  // installed.
  SetUserMessageSink(previous);
  EXPECT_EQ(device->DarkState(), kDarkNone);
  const auto messages = sink->TimedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].Text.find("The dark spectrum of DEV1 could not be saved"), std::string::npos);
  EXPECT_NE(messages[0].Text.find((Settings() / "DEV1_Dark.Raw8").string()), std::string::npos) << messages[0].Text;
  EXPECT_NE(messages[0].Text.find("File too large"), std::string::npos) << messages[0].Text;
  EXPECT_NE(messages[1].Text.find("The reference spectrum of DEV1"), std::string::npos);
}

TEST_F(DarkReferenceTest, CheckDarkStateTable) {
  struct Case {
    uint8_t dark, reference;
    bool skip;
    uint8_t dataState;
  };
  // With no dark the check asks to skip, whatever the reference. A loaded dark gives 3 with either
  // reference tried; a saved dark gives 4 beside a loaded reference but 0 beside a measured one.
  const Case cases[] = {
      {kDarkNone, kReferenceNone, true, 1},           {kDarkNone, kReferenceLoaded, true, 1},
      {kDarkLoaded, kReferenceNone, false, 3},        {kDarkLoaded, kReferenceLoaded, false, 3},
      {kDarkSaved, kReferenceLoaded, false, 4},       {kDarkSaved, kReferenceMeasured, false, 0},
      {kDarkPending, kReferenceStrayLight, false, 0},
  };
  TTestScope device("DEV1");
  // One device serves all rows, so the 0 after the row giving 4 also shows that an old status is
  // cleared.
  for (const auto& c : cases) {
    device.m_DarkState = c.dark;
    device.m_ReferenceState = c.reference;
    EXPECT_EQ(device.CheckDarkState(), c.skip) << int(c.dark) << "/" << int(c.reference);
    EXPECT_EQ(device.m_StrayLight.DarkStatus, c.dataState) << int(c.dark) << "/" << int(c.reference);
    EXPECT_EQ(device.m_Spectrum.StrayLight.DarkStatus, c.dataState);
  }
}

TEST_F(DarkReferenceTest, ValidationFillsTheRecordAndNeverShrinksItsArrays) {
  TTestScope device("DEV1", 16);
  device.Activate();
  // Arrays are made larger than the 16 pixels and single scan that validation will bring.
  device.m_Spectrum.Dark.assign(32, 7.0);
  device.m_Spectrum.Scans.assign(3, std::vector<double>(32, 1.0));
  device.m_Spectrum.Spare1 = 1;
  device.m_DstrStatus.m_UsedScans = 9;
  device.GiveResult(42.0, 5);
  device.ValidateScopeData(0);
  const auto& record = device.m_Spectrum;
  EXPECT_EQ(record.ScanCount, 1u);
  EXPECT_EQ(record.PixelCount, 16u);
  EXPECT_EQ(record.Scans[0][15], 42.0);
  // The array keeps its 32 entries while PixelCount says 16, so readers must go by the counts and
  // not by the array sizes.
  EXPECT_GE(record.Dark.size(), 32u);
  EXPECT_GE(record.Scans.size(), 1u);
  EXPECT_EQ(record.Spare1, 0);
  EXPECT_EQ(record.DstrStatus.m_UsedScans, 9u);

  TTestScope inactive("DEV2");
  inactive.GiveResult(1.0, 1);
  inactive.ValidateScopeData(0);
  EXPECT_EQ(inactive.m_Spectrum.ScanCount, 0u);
}

TEST_F(DarkReferenceTest, WhiteReflectanceFileKeepsDefaultsAndSavesAllLines) {
  TTestScope device("DEV1");
  EXPECT_EQ(std::filesystem::path(device.m_WhiteReflectanceFile).filename(), "Default2.wst");
  EXPECT_FALSE(device.LoadWhiteReflectanceFile());

  const auto partial = Settings() / "partial.wst";
  test::WriteBytes(partial, "400 50\n405 60.5\n");
  device.SetWhiteReflectanceFile(partial.string());
  // Entries start at 150 in steps of 5, so 400 lands at (400 - 150) / 5 = 50. Entries the file
  // does not name keep 100.
  EXPECT_FLOAT_EQ(device.m_Spectrum.WhiteReflectance[50], 50.0f);
  EXPECT_FLOAT_EQ(device.m_Spectrum.WhiteReflectance[0], 100.0f);

  const auto saved = Settings() / "saved.wst";
  ASSERT_TRUE(device.SaveWhiteReflectanceFile(saved.string()));
  const std::string text = test::ReadBytes(saved);
  EXPECT_EQ(text.substr(0, 17), "150   100.00000\r\n");
  EXPECT_NE(text.find("\r\n405   60.50000\r\n"), std::string::npos);
  // One line per entry, from 150 to 150 + 470 * 5 = 2500, although the file loaded held only two.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 471);
  // A successful save also makes the new path the device's current file.
  EXPECT_EQ(device.m_WhiteReflectanceFile, saved.string());

  device.m_Spectrum.DarkReflectance[1] = 2.5f;
  ASSERT_TRUE(device.SaveDarkReflectanceFile((Settings() / "Default2.dst").string()));
  EXPECT_EQ(test::ReadBytes(Settings() / "Default2.dst").substr(0, 34), "150   0.00000\r\n155   2.50000\r\n160 ");

  // An existing standard of either spelling is found.
  test::WriteBytes(Settings() / "default2.wst", "150 80\n");
  // A new device is needed, since the first one now points at saved.wst and no longer at the
  // default name.
  TTestScope other("DEV2");
  EXPECT_TRUE(other.LoadWhiteReflectanceFile());
  EXPECT_FLOAT_EQ(other.m_Spectrum.WhiteReflectance[0], 80.0f);

  // Missing parent folders make the save fail; they are not created.
  EXPECT_FALSE(device.SaveWhiteReflectanceFile((Settings() / "no" / "such" / "folder.wst").string()));
}

}  // namespace
}  // namespace lumetra8
