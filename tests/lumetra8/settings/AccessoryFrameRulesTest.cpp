// What the accessory setup frames decide, without widgets, against a device manager with simulated
// spectrometers and accessories.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumetra8/devices/DeviceTestSupport.h"
#include "settings/AccessoryFrameRules.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/MultiplexerBase.h"
#include "devices/MuxDeviceFOM.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "settings/OptionsDialogRules.h"
#include "devices/ScopeDeviceBase.h"
#include "SharedSource/XMLLib.h"

namespace lumetra8::test {
namespace {

class AccessoryRulesTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Manager = std::make_unique<TDeviceManager>();
    m_Manager->SimulatedDeviceSeed = 3;
  }
  void TearDown() override {
    m_Manager.reset();
    DeviceTest::TearDown();
  }
  TScopeDeviceBase& AddSim(const std::string& serial, const std::string& name) {
    OspIdentityType identity = AccessoryIdentity(serial, name);
    return static_cast<TScopeDeviceBase&>(
        *m_Manager->AddDeviceAndUpdate(kDeviceKindSimulatedSpectrometer, identity, nullptr, 0));
  }
  TMultiplexerBase& Add(DeviceKind kind, const std::string& serial) {
    return static_cast<TMultiplexerBase&>(*AddAccessory(*m_Manager, kind, serial, ""));
  }

  std::unique_ptr<TDeviceManager> m_Manager;
};

TEST_F(AccessoryRulesTest, SpectrometersOfferedAndBoundBySerial) {
  AddSim("SIMA", "Alpha");
  Add(kDeviceKindBeamCombiner, "BEAMCO000");
  TScopeDeviceBase& beta = AddSim("SIMB", "Beta");
  TMultiplexerBase& absorb = Add(kDeviceKindAbsorbanceSwitch, "ABSORB000");

  const std::vector<TSpectrometerChoice> choices = SpectrometerChoices(*m_Manager);
  std::vector<std::string> names;
  for (const auto& c : choices) names.push_back(c.Name + "/" + c.Serial);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha/SIMA", "Beta/SIMB"}));
  EXPECT_EQ(ChoiceIndexOf(choices, "SIMB"), 1);
  EXPECT_EQ(ChoiceIndexOf(choices, "ABSORB000"), -1);
  EXPECT_EQ(ChoiceIndexOf(choices, ""), -1);

  ASSERT_TRUE(BindCommonChannel(*m_Manager, absorb, 0, "SIMB"));
  EXPECT_EQ(absorb.GetCommonChannelDevice(0), &beta);
  EXPECT_EQ(CommonChannelSpectrometer(absorb, 0), "SIMB");
  // A vanished spectrometer, an accessory or a channel the switch lacks bind nothing.
  EXPECT_FALSE(BindCommonChannel(*m_Manager, absorb, 0, "GONE"));
  EXPECT_FALSE(BindCommonChannel(*m_Manager, absorb, 0, "BEAMCO000"));
  EXPECT_FALSE(BindCommonChannel(*m_Manager, absorb, 1, "SIMA"));
  EXPECT_EQ(CommonChannelSpectrometer(absorb, 0), "SIMB");
  // The shutter flag follows the spectrometer on common channel 0.
  EXPECT_TRUE(SetShutterOnSaveDark(absorb, true));
  EXPECT_TRUE(beta.ShutTriggerOnSaveDark);
  EXPECT_TRUE(ShutterOnSaveDark(absorb));
  ASSERT_TRUE(BindCommonChannel(*m_Manager, absorb, 0, ""));
  EXPECT_EQ(absorb.GetCommonChannelDevice(0), nullptr);
  EXPECT_FALSE(ShutterOnSaveDark(absorb));
  EXPECT_FALSE(SetShutterOnSaveDark(absorb, true));

  // Fibre and dual-shutter switches have a parent; the others do not.
  TMultiplexerBase& fos = Add(kDeviceKindInlineSwitch, "MUXFOS000");
  EXPECT_TRUE(SetSwitchParent(*m_Manager, fos, "SIMA"));
  EXPECT_EQ(SwitchParentSerial(fos), "SIMA");
  EXPECT_FALSE(SetSwitchParent(*m_Manager, fos, "GONE"));
  EXPECT_EQ(SwitchParentSerial(fos), "SIMA");
  EXPECT_FALSE(SetSwitchParent(*m_Manager, absorb, "SIMA"));
  EXPECT_EQ(SwitchParentSerial(absorb), "");
}

TEST_F(AccessoryRulesTest, CommonChannelChoicesAndTheChannelLimit) {
  TMultiplexerBase& splitter = Add(kDeviceKindBeamSplitter, "BEAMSP000");
  struct {
    int32_t item;
    bool applied;
    int32_t count;
  } cases[] = {{0, false, 1}, {2, true, 2}, {3, true, 4}, {1, true, 1}, {4, false, 1}, {-1, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(ApplyCommonChannelItem(splitter, c.item), c.applied);
    EXPECT_EQ(splitter.CommonChannelCount(), c.count);
  }
  EXPECT_EQ(CommonChannelItem(4), 3);
  EXPECT_EQ(CommonChannelItem(3), -1);

  // The limit conflicts with a sequence that goes beyond it; an empty or position-0 sequence never does.
  EXPECT_FALSE(SequenceOutsideLimit(splitter, 1));
  splitter.AddSequenceStep();
  EXPECT_FALSE(SequenceOutsideLimit(splitter, 1));
  splitter.AddSequenceStep();
  splitter.SetStepPosition(1, 2);
  EXPECT_TRUE(SequenceOutsideLimit(splitter, 1));
  EXPECT_FALSE(SequenceOutsideLimit(splitter, 2));

  // Channel use seen before: only a seen state can change.
  EXPECT_FALSE(ChannelUseChanged(TChannelUse{}, splitter));
  const TChannelUse seen = ChannelUseOf(splitter);
  EXPECT_FALSE(ChannelUseChanged(seen, splitter));
  splitter.SetUseAllSelectableChannels(!seen.UseAll);
  EXPECT_TRUE(ChannelUseChanged(seen, splitter));
}

TEST_F(AccessoryRulesTest, ConnectionChosenForTheNextActivationIsStored) {
  // The multiplexer's movement thread follows a clock that runs.
  platform::SetClock(std::make_shared<platform::ScaledClock>(25));
  {
    TXMLLib xml;
    xml.Open(DefaultDeviceListFile().string());
    xml.SelectSection(kDeviceListRoot);
    ASSERT_TRUE(xml.Save());
  }
  auto fom = std::make_unique<TMuxDeviceFOM>(AccessoryIdentity("MUXFOM000", ""));
  struct {
    int32_t type, port;
    int32_t storedType;
    uint32_t storedPort;
  } cases[] = {{1, 7, 1, 7}, {0, 0, 0, 1}, {5, 300, 1, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    ApplyConnectionType(*fom, c.type);
    ApplyConnectionPort(*fom, c.port);
    // What the activation reads back from the stored settings.
    fom->SetConnectionType(-1);
    fom->SetConnectionPort(99);
    fom->LoadFromDeviceList();
    EXPECT_EQ(fom->GetConnectionType(), c.storedType);
    EXPECT_EQ(fom->GetConnectionPort(), c.storedPort);
  }
  fom.reset();
}

TEST_F(AccessoryRulesTest, SwitchTimingOfTheDriftCorrectionSwitches) {
  TMultiplexerBase& absorb = Add(kDeviceKindAbsorbanceSwitch, "ABSORB000");
  ApplyAbsorbanceSwitching(absorb, true, 5);
  EXPECT_TRUE(absorb.IsDefaultSequence());
  EXPECT_TRUE(absorb.SequencerEnabled());
  EXPECT_EQ(absorb.GetStepDelay(kSwitchTimeStep), 5000);
  TSwitchTiming timing = ReadSwitchTiming(absorb);
  EXPECT_TRUE(timing.Auto);
  EXPECT_TRUE(timing.Known);
  EXPECT_EQ(timing.Seconds, 5);
  // Switched by the user, the absorbance switch shows no time of its own.
  ApplyAbsorbanceSwitching(absorb, false, 9);
  EXPECT_FALSE(absorb.SequencerEnabled());
  EXPECT_EQ(absorb.GetStepDelay(kSwitchTimeStep), 9000);
  timing = ReadSwitchTiming(absorb);
  EXPECT_FALSE(timing.Auto);
  EXPECT_FALSE(timing.Known);

  for (DeviceKind kind : {kDeviceKindBeamCombiner, kDeviceKindBeamSplitter}) {
    SCOPED_TRACE(int(kind));
    TMultiplexerBase& beam = Add(kind, AccessorySerialPrefix(kind) + "000");
    ApplyAutoSwitching(beam, 7);
    EXPECT_TRUE(beam.IsDefaultSequence());
    EXPECT_EQ(beam.GetStepDelay(kSwitchTimeStep), 7000);
    EXPECT_TRUE(ReadSwitchTiming(beam).Auto);
    // An edited sequence is no automatic switching, though it runs; the time is still shown.
    beam.SetStepPosition(0, 1);
    timing = ReadSwitchTiming(beam);
    EXPECT_FALSE(timing.Auto);
    EXPECT_TRUE(timing.Known);
    EXPECT_EQ(timing.Seconds, 7);
    ApplyAutoSwitching(beam, 0);  // no time: nothing
    EXPECT_FALSE(beam.IsDefaultSequence());
  }
}

TEST_F(AccessoryRulesTest, DualShutterOutputsOnASpectrometerWithoutBoard) {
  AddSim("SIMA", "Alpha");
  auto& shutter = static_cast<TMuxDeviceFOS_DualShutter&>(Add(kDeviceKindDualShutterSwitch, "MUXFOS000"));
  ASSERT_TRUE(SetSwitchParent(*m_Manager, shutter, "SIMA"));
  EXPECT_FALSE(IsCompactBoard(m_Manager->FindDeviceBySerial("SIMA")));
  // A simulated spectrometer uses none of its outputs for anything else.
  EXPECT_EQ(ApplyShutterOutput(*m_Manager, shutter, 1), "");
  EXPECT_EQ(shutter.Channel1Port(), 1);
  // The second shutter's output and outputs outside the list are no choice for the first.
  for (int32_t output : {kSecondShutterOutput, -1}) {
    EXPECT_EQ(ApplyShutterOutput(*m_Manager, shutter, output), ShutterOutputRefusal(output));
    EXPECT_EQ(shutter.Channel1Port(), 1);
  }
  EXPECT_EQ(ShutterOutputRefusal(3),
            "I/O channel for shutter 1 is unavailable:\r\nTTL shutter on save dark is enabled.\r\n"
            "Please select another I/O channel.");
}

}  // namespace
}  // namespace lumetra8::test
