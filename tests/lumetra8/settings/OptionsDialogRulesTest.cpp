// What the global options dialog decides, without widgets: accessory serials and the accessory list in
// real settings files, the merge-group list and its names, delay-step editing, the name rule, LIBS
// modes and trigger rules, against a device manager of the test's own with simulated spectrometers.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "lumetra8/devices/DeviceTestSupport.h"
#include "lumetra8/devices/SimulatedMotorBoard.h"
#include "devices/DeviceManager.h"
#include "SharedSource/MergeGroups.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/Options.h"
#include "settings/OptionsDialogRules.h"
#include "devices/ScopeDeviceBase.h"
#include "devices/MultiplexerBase.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8::test {
namespace {

// Runs the dialog's rule functions on small settings files, device lists and option records, and
// compares what they leave behind. The file tests write a document under this root name, load or
// save it, and then look at the manager or the merge-group list. Loads and saves through the whole
// options reach those lists by hooks, which a test installs first; the accessory functions called
// directly take the manager as an argument. Hooks, merge groups and message sink belong to the
// process, so the fixture resets them after each test.
const std::string kRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";

class OptionsRulesTest : public DeviceTest {
 protected:
  // The base set-up comes first because the file path is built from its directory. The path is
  // merely named here: no file exists until a test writes one.
  void SetUp() override {
    DeviceTest::SetUp();
    m_Messages = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Messages);
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 3;
    m_File = m_Dir.path() / "Test.ses.xml";
  }
  // The hooks are cleared before the manager goes, since the installed ones call back into this
  // fixture for it. The program's merge groups are emptied so that no names reach the next test.
  void TearDown() override {
    MergeGroupOptionsHook() = {};
    AccessoryOptionsHook() = {};
    ProgramMergeGroups().Replace({});
    m_Manager.reset();
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }
  // Adds a simulated spectrometer whose name equals its serial. The reference is good while the
  // device stays in m_Manager; deleting the device or replacing the manager ends it. The cast
  // relies on this kind being a TScopeDeviceBase.
  TScopeDeviceBase& AddSim(const std::string& serial) {
    TDeviceBase* device =
        m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, AccessoryIdentity(serial, serial), nullptr, 0);
    EXPECT_NE(device, nullptr);
    return static_cast<TScopeDeviceBase&>(*device);
  }
  // The body goes in as raw XML beside the version, so callers pass complete elements. An empty
  // body still gives a file that a save can update, which matters because saving does not create a
  // missing one.
  void WriteFile(const std::string& version, const std::string& body = {}) {
    WriteBytes(m_File,
               "<?xml version=\"1.0\"?><" + kRoot + "><Version>" + version + "</Version>" + body + "</" + kRoot + ">");
  }
  // A motorised multiplexer connects to its stepper board as soon as it is listed: the simulated board,
  // on a clock that runs (the motor library waits on it).
  void UseSimulatedStepper() {
    platform::SetClock(std::make_shared<platform::ScaledClock>(25));
    ASSERT_TRUE(Sim().Configure(MakeBoard(phidget22sim::Board::Hub, 1, 0)));
  }
  std::vector<std::string> Serials(TDeviceManager& manager) {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) serials.push_back(manager.GetDevice(i)->Serial());
    return serials;
  }
  // Keeps the manager's order and leaves out spectrometers, so tests can compare accessories while
  // simulated devices are listed.
  std::vector<std::string> AccessorySerials(TDeviceManager& manager) {
    std::vector<std::string> serials;
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
      if (IsAccessoryKind(manager.GetDevice(i)->Kind)) serials.push_back(manager.GetDevice(i)->Serial());
    }
    return serials;
  }

  std::shared_ptr<TRecordingMessageSink> m_Messages;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  // Some tests replace it halfway to stand for a new run of the program, so device pointers taken
  // earlier must not be used afterwards.
  std::unique_ptr<TDeviceManager> m_Manager;
  std::filesystem::path m_File;
};

// --- Accessories -------------------------------------------------------------------------------------

TEST_F(OptionsRulesTest, SerialsCountUpPerPrefixAndSwitchesShareOne) {
  UseSimulatedStepper();
  AddSim("SIM0000001");
  // The order matters for the shared prefix: the inline switch takes MUXFOS000 and the dual
  // shutter MUXFOS001, while BEAMCO, BEAMSP and MUXFOM each begin at 000.
  const std::vector<std::pair<int32_t, std::string>> steps = {
      {kDeviceKindAbsorbanceSwitch, "ABSORB000"}, {kDeviceKindAbsorbanceSwitch, "ABSORB001"},
      {kDeviceKindInlineSwitch, "MUXFOS000"},     {kDeviceKindDualShutterSwitch, "MUXFOS001"},
      {kDeviceKindBeamCombiner, "BEAMCO000"},     {kDeviceKindBeamSplitter, "BEAMSP000"},
      {kDeviceKindMotorMultiplexer, "MUXFOM000"}};
  for (const auto& [kind, expected] : steps) {
    // The next serial follows from what the manager holds, so each device is added before the next
    // serial is asked for.
    const std::string serial = GenerateAccessorySerial(*m_Manager, kind);
    EXPECT_EQ(serial, expected) << "kind " << kind;
    TDeviceBase* device = AddAccessory(*m_Manager, kind, serial, "");
    ASSERT_NE(device, nullptr) << expected;
    EXPECT_EQ(device->Kind, kind);
    // An empty name is the serial.
    EXPECT_EQ(device->FriendlyNameText(), expected);
  }
  EXPECT_TRUE(m_Messages->UserMessages().empty());
  // Kinds that are not accessories get an empty serial, and adding them fails even when a serial
  // is supplied.
  for (int32_t kind : {0, 1, 8, 9, -1}) {
    EXPECT_EQ(GenerateAccessorySerial(*m_Manager, kind), "") << kind;
    EXPECT_EQ(AddAccessory(*m_Manager, kind, "X000", ""), nullptr) << kind;
  }
}

TEST_F(OptionsRulesTest, SecondMotorisedMultiplexerIsRefusedWithItsMessage) {
  UseSimulatedStepper();
  ASSERT_NE(AddAccessory(*m_Manager, kDeviceKindMotorMultiplexer, "MUXFOM000", "Mux"), nullptr);
  // The serial differs from the first one, so the refusal comes from the kind being present
  // already and not from a repeated serial.
  EXPECT_EQ(AddAccessory(*m_Manager, kDeviceKindMotorMultiplexer, "MUXFOM001", ""), nullptr);
  EXPECT_EQ(m_Messages->UserMessages(), std::vector<std::string>{kSecondMultiplexerMessage});
  EXPECT_EQ(AccessorySerials(*m_Manager), std::vector<std::string>{"MUXFOM000"});
}

// The motor library's log follows the debug log: a motorised multiplexer listed by options that switch
// the log on has the library write "fibrotor.log"; with the log off the library writes nothing.
TEST_F(OptionsRulesTest, TheMotorLibraryLogsWhenTheLoadedOptionsSwitchTheLogOn) {
  // The hook receives a function instead of a pointer, so it finds the current manager after the
  // loop below has replaced it.
  InstallOptionsListHooks([this] { return m_Manager.get(); });
  UseSimulatedStepper();
  const std::filesystem::path motorLog = m_Dir.path() / "fibrotor.log";
  // Off comes first because the check is whether the log file exists: once the "on" pass has
  // written it, it would still be there for an "off" pass.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    // An explicit reset destroys the old manager before the new one is built. Assignment alone
    // would build the new one first, and two managers would exist for a moment.
    m_Manager.reset();
    m_Manager = std::make_unique<TDeviceManager>();
    WriteFile("8.1", "<Options><SaveLogInfo>" + std::string(on ? "1" : "0") +
                         "</SaveLogInfo></Options><Devices><NumberOf>1</NumberOf><Device0><SerialNumber>MUXFOM000"
                         "</SerialNumber><DevType>2</DevType></Device0></Devices>");
    LoadOptions(m_File, kRoot, "", Services().Options(), [] { return false; });
    auto* fom = dynamic_cast<TMultiplexerBase*>(m_Manager->FindDeviceBySerial("MUXFOM000"));
    ASSERT_NE(fom, nullptr);
    // Connecting takes time and needs messages processed. The log is judged once the multiplexer
    // is active at position 1, because an earlier look could find no file simply for lack of
    // progress.
    ASSERT_TRUE(WaitProcessingMessagesUntil([&] { return fom->IsActive() && fom->CurrentPosition() == 1; }, 60000));
    EXPECT_EQ(std::filesystem::exists(motorLog), on);
    if (on) {
      EXPECT_NE(ReadBytes(motorLog).find("Start Fom logging"), std::string::npos) << ReadBytes(motorLog);
    }
  }
  // The next test begins with the log off.
  LoadOptions(m_Dir.path() / "missing.ses.xml", kRoot, "", Services().Options(), [] { return false; });
}

TEST_F(OptionsRulesTest, IdentityIsCutToItsFieldsInTheCodePage) {
  // The name is 80 letters and an accented one, and the field holds 64 bytes, so the accented
  // letter falls beyond the cut.
  const OspIdentityType identity = AccessoryIdentity("ABSORB000", std::string(80, 'n') + "\xC3\xA9");
  EXPECT_EQ(std::string(identity.m_SerialNumber, 9), "ABSORB000");
  EXPECT_EQ(identity.m_SerialNumber[9], '\0');
  // Read with an explicit length, so the check does not depend on a terminator after a name that
  // fills its field.
  EXPECT_EQ(std::string(identity.m_UserFriendlyName, 64), std::string(64, 'n'));
  // The two UTF-8 bytes C3 A9 become the single code-page byte E9.
  const OspIdentityType accented = AccessoryIdentity("ABSORB000", "Caf\xC3\xA9");
  EXPECT_EQ(std::string(accented.m_UserFriendlyName), "Caf\xE9");
}

TEST_F(OptionsRulesTest, AccessoriesSurviveTheOptionsSaveAndLoad) {
  InstallOptionsListHooks([this] { return m_Manager.get(); });
  AddSim("SIM0000001");
  AddAccessory(*m_Manager, kDeviceKindAbsorbanceSwitch, "ABSORB000", "Absorb one");
  AddAccessory(*m_Manager, kDeviceKindInlineSwitch, "MUXFOS000", "");
  // The save needs an existing file to write into, here one with nothing but its version.
  WriteFile("8.1");
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "", OptionsRecordType{}));

  // The new manager starts empty, so whatever accessories it lists after the load came from the
  // file.
  m_Manager = std::make_unique<TDeviceManager>();
  OptionsRecordType loaded;
  LoadOptions(m_File, kRoot, "", loaded, [] { return false; });
  EXPECT_EQ(AccessorySerials(*m_Manager), (std::vector<std::string>{"ABSORB000", "MUXFOS000"}));
  TDeviceBase* absorb = m_Manager->FindDeviceBySerial("ABSORB000");
  ASSERT_NE(absorb, nullptr);
  EXPECT_EQ(absorb->Kind, kDeviceKindAbsorbanceSwitch);
  EXPECT_EQ(absorb->FriendlyNameText(), "Absorb one");

  // A listed serial keeps its device: a second load adds nothing and changes nothing.
  LoadOptions(m_File, kRoot, "", loaded, [] { return false; });
  // Comparing pointers shows that the device object itself was kept, not replaced by an equal one.
  EXPECT_EQ(m_Manager->FindDeviceBySerial("ABSORB000"), absorb);
  EXPECT_EQ(AccessorySerials(*m_Manager).size(), 2u);
}

TEST_F(OptionsRulesTest, NoAccessoryWritesCountZeroAndNoDeviceKeys) {
  AddSim("SIM0000001");
  WriteFile("8.1");
  ASSERT_TRUE(SaveAccessories(*m_Manager, m_File, kRoot, "Pre"));
  TXMLLib xml;
  xml.Open(m_File);
  xml.SelectSection(kRoot);
  // The fallback text tells a stored "0" from a key that is absent. The spectrometer in the
  // manager is not counted, and the prefix "Pre" places the list one level below the root.
  EXPECT_EQ(xml.ReadString("Pre\\Devices\\NumberOf", "<missing>"), "0");
  EXPECT_EQ(xml.ReadString("Pre\\Devices\\Device0\\SerialNumber", "<missing>"), "<missing>");
}

TEST_F(OptionsRulesTest, MissingFileGetsNothingAndOtherVersionsLoadNothing) {
  AddAccessory(*m_Manager, kDeviceKindAbsorbanceSwitch, "ABSORB000", "");
  // A missing file counts as success: the save returns true and creates nothing.
  EXPECT_TRUE(SaveAccessories(*m_Manager, m_File, kRoot, ""));
  EXPECT_FALSE(std::filesystem::exists(m_File));
  const std::string body =
      "<Devices><NumberOf>1</NumberOf><Device0><SerialNumber>BEAMCO000</SerialNumber>"
      "<UserFriendlyName>b</UserFriendlyName><DevType>6</DevType></Device0></Devices>";
  // The version has to match as text: "8.10" is refused although it begins with "8.1" and is the
  // same number.
  for (const char* version : {"8.0", "", "8.10"}) {
    WriteFile(version, body);
    LoadAccessories(*m_Manager, m_File, kRoot, "");
    EXPECT_EQ(m_Manager->FindDeviceBySerial("BEAMCO000"), nullptr) << version;
  }
  // The same body under the accepted version does load, so the version alone caused the refusals
  // above.
  WriteFile("8.1", body);
  LoadAccessories(*m_Manager, m_File, kRoot, "");
  EXPECT_NE(m_Manager->FindDeviceBySerial("BEAMCO000"), nullptr);
}

TEST_F(OptionsRulesTest, HostileAccessoryListCreatesNoSpectrometersChannelsOrSimulatedDevices) {
  // The count is the largest 32-bit integer, while just seven entries follow.
  std::string body = "<Devices><NumberOf>2147483647</NumberOf>";
  // Five entries fail on their type, and one has a valid type but no serial. The valid accessory
  // stands last, which shows that refused entries do not end the loop.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"HOST000001", "0"}, {"CHAN000001", "1"},  {"SIMU000001", "8"}, {"TYPE000009", "9"},
      {"", "5"},           {"NEG0000001", "-3"}, {"ABSORB007", "5"}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string n = std::to_string(i);
    body += "<Device" + n + "><SerialNumber>" + entries[i].first + "</SerialNumber><DevType>" + entries[i].second +
            "</DevType></Device" + n + ">";
  }
  body += "</Devices>";
  WriteFile("8.1", body);
  LoadAccessories(*m_Manager, m_File, kRoot, "");
  // Only the one accessory; the loop stopped at its bound instead of running two billion times.
  EXPECT_EQ(Serials(*m_Manager), std::vector<std::string>{"ABSORB007"});
}

// --- Merge groups ------------------------------------------------------------------------------------

TEST(MergeGroupName, LongNamesKeepTheirFirstNineAndLastCharacter) {
  // Up to ten characters a name is kept. "12345678901" has eleven, so "123456789" and the final
  // "1" make "1234567891"; "Wavelength1234" becomes "Wavelengt" and "4".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Merge0", "Merge0"},
      {"123456789", "123456789"},
      {"1234567890", "1234567890"},
      {"12345678901", "1234567891"},
      {"Wavelength1234", "Wavelengt4"},
      // Characters, not bytes: the accented letters stay whole.
      {"\xC3\x84"
       "bcdefghijkl\xC3\xA9",
       "\xC3\x84"
       "bcdefghi\xC3\xA9"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ShortenMergeGroupName(name), expected) << name;
}

TEST_F(OptionsRulesTest, GroupNamesFromFilesAreShortenedWithoutEmptiesOrRepeats) {
  InstallOptionsListHooks([this] { return m_Manager.get(); });
  // Repeats are judged after shortening: "Wavelength1234" and "Wavelength0004" both become
  // "Wavelengt4", so the later one is dropped along with the empty name.
  WriteFile("8.1",
            "<Options><MergeGroups>Wavelength1234</MergeGroups><MergeGroups></MergeGroups>"
            "<MergeGroups>Short</MergeGroups><MergeGroups>Wavelength0004</MergeGroups></Options>");
  OptionsRecordType options;
  LoadOptions(m_File, kRoot, "", options, [] { return false; });
  EXPECT_EQ(ProgramMergeGroups().Names(), (std::vector<std::string>{"Wavelengt4", "Short"}));

  // Saved back and read again, the list is the same.
  ASSERT_TRUE(SaveOptions(m_File, kRoot, "", options));
  // Emptied first, so the names found after the load can only have come from the saved file.
  ProgramMergeGroups().Replace({});
  LoadOptions(m_File, kRoot, "", options, [] { return false; });
  EXPECT_EQ(ProgramMergeGroups().Names(), (std::vector<std::string>{"Wavelengt4", "Short"}));

  // Another version leaves the list as it was.
  WriteFile("8.0", "<Options><MergeGroups>Other</MergeGroups></Options>");
  LoadOptions(m_File, kRoot, "", options, [] { return false; });
  EXPECT_EQ(ProgramMergeGroups().Names(), (std::vector<std::string>{"Wavelengt4", "Short"}));
}

TEST_F(OptionsRulesTest, DeviceFileGroupNameIsShortenedLikeTheList) {
  TScopeDeviceBase& first = AddSim("SIM0000001");
  // Set directly on the field, which leaves the long name as it is.
  first.MergeGroupName = "Wavelength1234";
  const std::string deviceFile = (m_Dir.path() / "devices.xml").string();
  WriteBytes(deviceFile, "<?xml version=\"1.0\"?><Devices></Devices>");
  // The simulated spectrometer keeps no file of its own; the spectrometers' common keys are the subject.
  first.TScopeDeviceBase::SaveSettingsToXML(deviceFile, "Devices", "Serial_SIM0000001");
  // The save writes the name at full length, so the short form checked below is made while
  // loading.
  ASSERT_NE(ReadBytes(deviceFile).find("Wavelength1234"), std::string::npos);
  TScopeDeviceBase& second = AddSim("SIM0000002");
  // The qualified call goes past the simulated device's own override. The second device reads the
  // key saved for the first, so it receives that group name.
  second.TScopeDeviceBase::LoadSettingsFromXML(deviceFile, "Devices", "Serial_SIM0000001");
  EXPECT_EQ(second.MergeGroupName, "Wavelengt4");
  TMergeGroupList list;
  EXPECT_EQ(list.Add("Wavelength1234"), 0);
  // Name and list are shortened by the same rule; otherwise the device's group would not be found
  // in the list.
  EXPECT_EQ(list.IndexOf(second.MergeGroupName), 0);
}

TEST_F(OptionsRulesTest, NewGroupNamesRefuseSerialsRepeatsAndEmptyText) {
  AddSim("SIM0000001");
  TMergeGroupList list;
  list.Add("Merge0");
  // An accepted name comes back in its shortened form, and an empty result means refusal.
  // "SIM0000001" is refused as the serial of a listed device; with ten characters it is not
  // changed by shortening.
  EXPECT_EQ(AcceptNewGroupName(*m_Manager, list, "Merge1"), "Merge1");
  EXPECT_EQ(AcceptNewGroupName(*m_Manager, list, "Wavelength1234"), "Wavelengt4");
  EXPECT_EQ(AcceptNewGroupName(*m_Manager, list, "Merge0"), "");
  EXPECT_EQ(AcceptNewGroupName(*m_Manager, list, "SIM0000001"), "");
  EXPECT_EQ(AcceptNewGroupName(*m_Manager, list, ""), "");
}

TEST_F(OptionsRulesTest, SyncTicksActiveGroupsAndEnablesThoseWithTwoMembers) {
  TScopeDeviceBase& a = AddSim("SIM0000001");
  TScopeDeviceBase& b = AddSim("SIM0000002");
  TMergeGroupList list;
  list.Add("Kept");
  list.SetChecked(0, true);
  a.MergeGroupName = "Pair";
  a.MergeEnabled = true;
  // "Pair" has one member so far: Sync appends it as the second entry, neither ticked nor enabled.
  list.Sync(*m_Manager);
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_TRUE(list.Entries()[0].Checked);  // no spectrometer carries it: its state stays
  EXPECT_FALSE(list.Entries()[1].Checked);
  EXPECT_FALSE(list.Entries()[1].Enabled);
  b.MergeGroupName = "Pair";
  b.MergeEnabled = true;
  // With both spectrometers in "Pair" and merging switched on for both, the existing entry becomes
  // ticked and enabled.
  list.Sync(*m_Manager);
  EXPECT_TRUE(list.Entries()[1].Checked);
  EXPECT_TRUE(list.Entries()[1].Enabled);
}

// --- Devices held through a modal window --------------------------------------------------------------

TEST_F(OptionsRulesTest, TriggerChoicesApplyToListedDevicesAndSkipVanishedOnes) {
  TScopeDeviceBase& kept = AddSim("SIM0000001");
  TScopeDeviceBase& gone = AddSim("SIM0000002");
  // The choices carry held devices, which are looked up in the manager again when applied. The
  // first asks for 70000 scans so that the limit is exercised as well.
  std::vector<TTriggerChoice> choices = {{THeldDevice(kept), true, 1, 70000}, {THeldDevice(gone), true, 1, 5}};
  EXPECT_TRUE(AnyTriggerEnabled(choices));
  // The second spectrometer goes while the dialog is open (as a USB removal would delete it).
  TDeviceBase* doomed = &gone;
  // From here on "gone" refers to a deleted device, so the checks reach it through its held entry
  // alone.
  m_Manager->DeleteDeviceAndSort(doomed);
  EXPECT_TRUE(ApplyTriggerChoice(*m_Manager, choices[0]));
  EXPECT_FALSE(ApplyTriggerChoice(*m_Manager, choices[1]));
  EXPECT_TRUE(kept.ExternalTrigger);
  EXPECT_EQ(kept.ExternalTriggerType, 1);
  // The 70000 asked for is cut to the largest signed 16-bit value.
  EXPECT_EQ(kept.ScansPerTrigger, 32767);
  // Digital-input pins belong to hardware spectrometers only; a vanished or simulated one is skipped.
  EXPECT_FALSE(ApplyPinItems(*m_Manager, choices[1].Device, {1, 1, 1}));
  EXPECT_FALSE(ApplyPinItems(*m_Manager, choices[0].Device, {1, 1, 1}));
  // A held device that was never given a spectrometer resolves to null, like one that has
  // vanished.
  EXPECT_EQ(THeldDevice().Resolve(*m_Manager, "test"), nullptr);
  choices[0].Enabled = false;
  // The vanished device's choice is still marked enabled, so it has to be removed before the
  // answer can be false.
  choices.pop_back();
  EXPECT_FALSE(AnyTriggerEnabled(choices));
}

// --- Delay steps -------------------------------------------------------------------------------------

TEST(DelaySteps, AddStopsAt255DeleteReopensAndClearEmpties) {
  OptionsRecordType o;
  o.DelaysNrSteps = 0;
  for (int i = 0; i < kMaxEditableDelaySteps; ++i) ASSERT_TRUE(AddDelayStep(o)) << i;
  EXPECT_EQ(o.DelaysNrSteps, 255);
  EXPECT_FALSE(CanAddDelayStep(o));
  // A refused add leaves the count at 255, with the last step at index 254.
  EXPECT_FALSE(AddDelayStep(o));
  EXPECT_EQ(o.DelaysNrSteps, 255);
  EXPECT_EQ(o.DelaySteps[254], kNewDelayStep);
  DeleteDelayStep(o, 0);
  EXPECT_TRUE(CanAddDelayStep(o));
  ClearDelaySteps(o);
  EXPECT_EQ(o.DelaysNrSteps, 0);
  // A count beyond the table (a damaged record) is limited before anything is appended.
  o.DelaysNrSteps = 100000;
  // The add fails, yet the count is still corrected from 100000 to 255, which keeps later loops
  // over the steps within the table.
  EXPECT_FALSE(AddDelayStep(o));
  EXPECT_EQ(o.DelaysNrSteps, 255);
}

TEST(DelaySteps, DeleteMovesLaterStepsAndUpDownSwapNeighbours) {
  OptionsRecordType o;
  o.DelaysNrSteps = 0;
  for (int i = 0; i < 3; ++i) {
    AddDelayStep(o);
    // Delays of 10, 20 and 30 make each step recognisable after it has moved.
    SetDelayStepDelay(o, i, 10 * (i + 1));
  }
  auto delays = [&] {
    std::vector<int32_t> d;
    for (int i = 0; i < o.DelaysNrSteps; ++i) d.push_back(o.DelaySteps[static_cast<std::size_t>(i)].Delay);
    return d;
  };
  MoveDelayStepUp(o, 0);    // nothing above the first
  MoveDelayStepDown(o, 2);  // nothing below the last
  EXPECT_EQ(delays(), (std::vector<int32_t>{10, 20, 30}));
  // Moving index 2 up swaps 20 and 30; moving index 0 down then swaps 10 and 30, giving 30, 10,
  // 20.
  MoveDelayStepUp(o, 2);
  EXPECT_EQ(delays(), (std::vector<int32_t>{10, 30, 20}));
  MoveDelayStepDown(o, 0);
  EXPECT_EQ(delays(), (std::vector<int32_t>{30, 10, 20}));
  DeleteDelayStep(o, 0);
  EXPECT_EQ(delays(), (std::vector<int32_t>{10, 20}));
  // An index past the end or below zero deletes nothing.
  DeleteDelayStep(o, 5);
  DeleteDelayStep(o, -1);
  EXPECT_EQ(delays(), (std::vector<int32_t>{10, 20}));
}

TEST(DelaySteps, TypedValuesKeepTheEditorsLimits) {
  OptionsRecordType o;
  o.DelaysNrSteps = 0;
  AddDelayStep(o);
  // Each value lies below its limit and is raised to it: -5 to 0 for the delay, 0 to 1
  // measurement, 0.0 to 0.001 for the integration time.
  SetDelayStepDelay(o, 0, -5);
  SetDelayStepMeasurements(o, 0, 0);
  SetDelayStepIntegrationTime(o, 0, 0.0);
  EXPECT_EQ(o.DelaySteps[0].Delay, 0);
  EXPECT_EQ(o.DelaySteps[0].NrMeasurements, 1);
  EXPECT_FLOAT_EQ(o.DelaySteps[0].IntegrationTime, 0.001f);
  // Not-a-number compares false with everything, so a plain range check could let it through. The
  // time stays at 0.001, which is both the limit and the value already there.
  SetDelayStepIntegrationTime(o, 0, std::nan(""));
  EXPECT_FLOAT_EQ(o.DelaySteps[0].IntegrationTime, 0.001f);
  SetDelayStepIntegrationTime(o, 0, 12.5);
  EXPECT_FLOAT_EQ(o.DelaySteps[0].IntegrationTime, 12.5f);
  // Past the steps in use nothing is written.
  SetDelayStepDelay(o, 1, 77);
  EXPECT_EQ(o.DelaySteps[1].Delay, 0);
}

// --- Name options, LIBS, triggers, folder, pins ------------------------------------------------------

TEST(NameOptions, SourcesAreOneChoiceAndNeverNone) {
  TFileNameOptions o;
  // Ticking one source clears the others, so caption replaces name here and user text then
  // replaces caption.
  ClickNameOptionItem(o, kNameCaption, true);
  EXPECT_TRUE(o.UseCaption);
  EXPECT_FALSE(o.UseName);
  ClickNameOptionItem(o, kNameUserText, true);
  EXPECT_TRUE(o.UseFixedText);
  EXPECT_FALSE(o.UseCaption);
  // Unticking the last source ticks "Experiment Name".
  ClickNameOptionItem(o, kNameUserText, false);
  EXPECT_TRUE(o.UseName);
  EXPECT_FALSE(o.UseFixedText);
  // Date and time are independent of the sources.
  ClickNameOptionItem(o, kNameDate, true);
  ClickNameOptionItem(o, kNameTime, true);
  EXPECT_TRUE(o.UseName && o.AddDate && o.AddTime);
  EXPECT_TRUE(NameOptionItem(o, kNameTime));
}

TEST_F(OptionsRulesTest, LibsModesWithoutHardwareAreAllOffered) {
  AddSim("SIM0000001");
  EXPECT_EQ(AvailableLibsModes(*m_Manager), (std::array<bool, 3>{true, true, true}));
  struct Case {
    uint8_t mode;
    std::array<bool, 3> available;
    int32_t button;
  };
  // Each row gives the mode, the modes on offer and the expected button. Mode 0 moves to button 1
  // when its own is not offered, but not on to button 2. Mode 1 has no substitute, and -1 means no
  // button.
  const std::vector<Case> cases = {{0, {true, true, true}, 0},    {0, {false, true, true}, 1},
                                   {0, {false, false, true}, -1}, {1, {true, false, true}, -1},
                                   {2, {true, true, true}, 2},    {255, {true, true, true}, -1}};
  for (const Case& c : cases) EXPECT_EQ(LibsModeButtonFor(c.mode, c.available), c.button) << int(c.mode);
  // The first button that is both pressed and offered wins, so 1 comes before 2. In the next line
  // button 0 is pressed but not offered, which leaves 2. With none pressed the result is 255, the
  // mode that selects no button above.
  EXPECT_EQ(LibsModeFromButtons({false, true, true}, {true, true, true}), 1);
  EXPECT_EQ(LibsModeFromButtons({true, false, true}, {false, true, true}), 2);
  EXPECT_EQ(LibsModeFromButtons({false, false, false}, {true, true, true}), 255);
}

TEST_F(OptionsRulesTest, ScansPerTriggerStaysInTheSixteenBitStartCount) {
  // Anything below 1 becomes 1. 32768 and 65535 would turn negative in a signed 16-bit field, and
  // 1LL << 40 shows that the limit is applied before the value is narrowed.
  for (const auto& [in, out] : std::vector<std::pair<int64_t, int32_t>>{
           {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {32767, 32767}, {32768, 32767}, {65535, 32767}, {1LL << 40, 32767}})
    EXPECT_EQ(ClampScansPerTrigger(in), out) << in;
  TScopeDeviceBase& sim = AddSim("SIM0000001");
  EXPECT_FALSE(HasSingleScanTriggerBoard(*m_Manager));
  EXPECT_FALSE(ScansPerTriggerFixed(sim.m_BoardCode, true));
  // This board code alone turns the same simulated device into one whose scan count is fixed, and
  // then only when the second argument is true.
  sim.m_BoardCode = "0669";
  EXPECT_TRUE(HasSingleScanTriggerBoard(*m_Manager));
  EXPECT_TRUE(ScansPerTriggerFixed(sim.m_BoardCode, true));
  EXPECT_FALSE(ScansPerTriggerFixed(sim.m_BoardCode, false));
  EXPECT_TRUE(WantsTriggerFrame(sim));
  // Link mode 2 takes away the trigger frame that the same device had a line earlier.
  sim.DeviceLinkMode = 2;
  EXPECT_FALSE(WantsTriggerFrame(sim));
  EXPECT_FALSE(DelaysEnabledAfterOk(true, true));
  EXPECT_TRUE(DelaysEnabledAfterOk(true, false));
}

TEST_F(OptionsRulesTest, TriggerOnAnOutputADualShutterDrivesIsRefused) {
  TScopeDeviceBase& sim = AddSim("SIM0000001");
  EXPECT_EQ(TriggerConflictMessage(*m_Manager, sim), "");
  auto* shutter =
      static_cast<TMuxDeviceFOS_DualShutter*>(AddAccessory(*m_Manager, kDeviceKindDualShutterSwitch, "MUXFOS000", ""));
  ASSERT_NE(shutter, nullptr);
  // The conflict needs both steps: the shutter must belong to this spectrometer and its first
  // channel must be given a port. Before the shutter exists the message is empty.
  shutter->SetParentDevice(&sim);
  shutter->SetChannel1Port(0);
  EXPECT_EQ(TriggerConflictMessage(*m_Manager, sim),
            "Warning: the Dual-Shutter Inline Fibre Switch uses an I/O channel for shutter 1 that conflicts with "
            "this option.\r\nPlease select another I/O channel before using this option.");
}

TEST_F(OptionsRulesTest, NonLinearityNeedsACapableSpectrometer) {
  AddSim("SIM0000001");
  // Asked of the simulated device instead of assumed, so the next check holds whichever answer it
  // gives. The two after it show that the option needs both the wish and a capable device.
  const bool capable = AnyNonLinearityCapable(*m_Manager);
  EXPECT_EQ(NonLinearityOption(true, capable), capable);
  EXPECT_FALSE(NonLinearityOption(true, false));
  EXPECT_FALSE(NonLinearityOption(false, true));
}

TEST_F(OptionsRulesTest, MissingFolderKeepsTheOldOne) {
  OptionsRecordType o;
  o.SavePeriodicallyFolder = "/old/";
  // A folder that does not exist and an empty text are both refused, and the record keeps "/old/".
  EXPECT_FALSE(ApplySaveFolder(o, (m_Dir.path() / "absent").string()));
  EXPECT_FALSE(ApplySaveFolder(o, ""));
  EXPECT_EQ(o.SavePeriodicallyFolder, "/old/");
  ASSERT_TRUE(ApplySaveFolder(o, m_Dir.path().string()));
  // The accepted folder is stored with a slash at its end.
  EXPECT_EQ(o.SavePeriodicallyFolder, m_Dir.path().string() + "/");
}

TEST(PinActions, ItemsAndActionsMapBothWays) {
  // Item 0 is action 0 on each pin. Otherwise the action is twice the pin index plus the item:
  // item 2 gives 2 on pin 0, 4 on pin 1 and 6 on pin 2, and item 1 on pin 1 gives 3.
  EXPECT_EQ(PinActionsFromItems({0, 2, 0}), (std::array<uint8_t, 3>{0, 4, 0}));
  EXPECT_EQ(PinActionsFromItems({2, 1, 2}), (std::array<uint8_t, 3>{2, 3, 6}));
  // The way back subtracts twice the pin index: 1 - 0 = 1, 4 - 2 = 2 and 5 - 4 = 1.
  EXPECT_EQ(ItemsFromPinActions({1, 4, 5}), (std::array<int32_t, 3>{1, 2, 1}));
  EXPECT_EQ(ItemsFromPinActions({0, 0, 0}), (std::array<int32_t, 3>{0, 0, 0}));
  // A damaged stored action never selects past the list.
  EXPECT_EQ(ItemsFromPinActions({9, 200, 1}), (std::array<int32_t, 3>{2, 2, 0}));
}

}  // namespace
}  // namespace lumetra8::test
