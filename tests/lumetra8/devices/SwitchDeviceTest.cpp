// The five switch and shutter accessories on a recording device manager: the outputs they set per
// position, dark, interruption, messages, settings, and their threads' reports on the GUI thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>

#include "DeviceTestSupport.h"
#include "SharedSource/GuiHelpers.h"
#include "devices/MuxDeviceABSORB.h"
#include "devices/MuxDeviceBeamCombiner.h"
#include "devices/MuxDeviceBeamSplitter.h"
#include "devices/MuxDeviceFOS.h"
#include "devices/MuxDeviceFOS_DualShutter.h"
#include "devices/ProgramServices.h"
#include "MovementTestSupport.h"
#include "MuxTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "support/WaitUntil.h"

namespace lumetra8::test {
namespace {

enum class TMemberKind { FOS, Dual, Absorb, Combiner, Splitter };

std::unique_ptr<TMuxSwitchBase> MakeMember(TMemberKind kind, TScopeDeviceBase& spectrometer) {
  auto identity = MakeIdentity("SW00000001");
  switch (kind) {
    case TMemberKind::FOS: {
      auto device = std::make_unique<TMuxDeviceFOS>(identity);
      device->SetParentDevice(&spectrometer);
      return device;
    }
    case TMemberKind::Dual: {
      auto device = std::make_unique<TMuxDeviceFOS_DualShutter>(identity);
      device->SetParentDevice(&spectrometer);
      return device;
    }
    case TMemberKind::Absorb: {
      auto device = std::make_unique<TMuxDeviceABSORB>(identity);
      device->SetCommonChannelDevice(0, &spectrometer);
      return device;
    }
    case TMemberKind::Combiner: {
      auto device = std::make_unique<TMuxDeviceBeamCombiner>(identity);
      device->SetCommonChannelDevice(0, &spectrometer);
      return device;
    }
    case TMemberKind::Splitter: {
      auto device = std::make_unique<TMuxDeviceBeamSplitter>(identity);
      device->SetCommonChannelDevice(0, &spectrometer);
      return device;
    }
  }
  return nullptr;
}

class SwitchDevice : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Settling waits run on a scaled clock; the GUI waits are bounded in real time.
    m_ScaledClock = std::make_shared<platform::ScaledClock>(10);
    platform::SetClock(m_ScaledClock);
    m_Sink = std::make_shared<TRecordingMessageSink>();
    m_PreviousSink = SetUserMessageSink(m_Sink);
    m_Host.List(&m_Spectrometer);
  }
  void TearDown() override {
    SetUserMessageSink(m_PreviousSink);
    DeviceTest::TearDown();
  }

  std::vector<std::pair<int32_t, int32_t>> Outputs() const {
    std::vector<std::pair<int32_t, int32_t>> outputs;
    for (const auto& call : m_Host.Outputs) outputs.emplace_back(call.Output, call.Value);
    return outputs;
  }

  std::shared_ptr<platform::ScaledClock> m_ScaledClock;
  std::shared_ptr<TRecordingMessageSink> m_Sink;
  std::shared_ptr<TUserMessageSink> m_PreviousSink;
  TRecordingHost m_Host;
  TCountingSpectrometer m_Spectrometer{"SPEC000001"};
};

using Outs = std::vector<std::pair<int32_t, int32_t>>;

struct PositionCase {
  const char* name;
  TMemberKind member;
  int32_t position;
  Outs outputs;
  bool interrupts;
  const char* message;  // nullptr: none
};

// By name: gtest would otherwise dump the case byte by byte, padding that was never written included.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class SwitchPositions : public SwitchDevice, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(SwitchPositions, SetTheirOutputsInOrder) {
  const auto& c = GetParam();
  auto device = MakeMember(c.member, m_Spectrometer);
  int moved = 0;
  struct Counter {
    int* n;
    void Moved(void*) { ++*n; }
  } counter{&moved};
  TDelegateList::AddNotify(device->OnMoved, TNotifyEvent(&counter, &Counter::Moved));
  device->SetCurrentChannel(c.position);
  EXPECT_EQ(Outputs(), c.outputs);
  EXPECT_EQ(m_Spectrometer.Interruptions, c.interrupts ? 1 : 0);
  auto messages = m_Sink->UserMessages();
  if (c.message) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.message);
  } else {
    EXPECT_TRUE(messages.empty());
  }
  for (const auto& call : m_Host.Outputs) EXPECT_EQ(call.Thread, std::this_thread::get_id());
  for (auto id : m_Spectrometer.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  if (c.position >= 0 || c.member == TMemberKind::FOS) {
    EXPECT_EQ(moved, 1);
  }
  TDelegateList::RemoveNotify(device->OnMoved, TNotifyEvent(&counter, &Counter::Moved));
}

const char* const kAbsorbError = "NorAbsorb \r\nerror : ";

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchPositions,
    ::testing::Values(PositionCase{"FosUpper", TMemberKind::FOS, 1, {{7, 1}}, false, nullptr},
                      PositionCase{"FosLower", TMemberKind::FOS, 2, {{7, 0}}, false, nullptr},
                      PositionCase{"FosOther", TMemberKind::FOS, 3, {}, false, nullptr},
                      PositionCase{"DualDark", TMemberKind::Dual, 0, {{7, 0}, {4, 0}}, false, nullptr},
                      PositionCase{"DualOne", TMemberKind::Dual, 1, {{7, 1}, {4, 0}}, false, nullptr},
                      PositionCase{"DualTwo", TMemberKind::Dual, 2, {{7, 0}, {4, 1}}, false, nullptr},
                      PositionCase{"DualBoth", TMemberKind::Dual, 3, {{7, 1}, {4, 1}}, false, nullptr},
                      PositionCase{"AbsorbZero", TMemberKind::Absorb, 0, {{7, 0}}, true, nullptr},
                      PositionCase{"AbsorbOne", TMemberKind::Absorb, 1, {{7, 1}}, true, nullptr},
                      PositionCase{"AbsorbTwo", TMemberKind::Absorb, 2, {{7, 0}}, true, nullptr},
                      PositionCase{"AbsorbFive", TMemberKind::Absorb, 5, {}, true, kAbsorbError},
                      PositionCase{"CombinerBoth", TMemberKind::Combiner, 3, {{7, 1}, {4, 1}}, true, nullptr},
                      PositionCase{"CombinerTwo", TMemberKind::Combiner, 2, {{7, 0}, {4, 1}}, true, nullptr},
                      PositionCase{"CombinerNegative", TMemberKind::Combiner, -1, {}, false, "SetCurrentChannel error"},
                      PositionCase{"SplitterOne", TMemberKind::Splitter, 1, {{7, 1}, {4, 0}}, true, nullptr},
                      PositionCase{
                          "SplitterNegative", TMemberKind::Splitter, -1, {}, false, "SetCurrentChannel error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwitchDevice, DarkClosesBothShuttersAndLeavingReopens) {
  for (TMemberKind kind : {TMemberKind::Dual, TMemberKind::Combiner, TMemberKind::Splitter}) {
    m_Host.Outputs.clear();
    auto device = MakeMember(kind, m_Spectrometer);
    device->SetCurrentChannel(3);
    device->EnterDarkPosition();
    device->LeaveDarkPosition();
    EXPECT_EQ(Outputs(), (Outs{{7, 1}, {4, 1}, {7, 0}, {4, 0}, {7, 1}, {4, 1}}));
    // While dark, a new position keeps the shutters closed.
    m_Host.Outputs.clear();
    device->EnterDarkPosition();
    device->SetCurrentChannel(1);
    EXPECT_EQ(Outputs(), (Outs{{7, 0}, {4, 0}, {7, 0}, {4, 0}}));
  }
  for (TMemberKind kind : {TMemberKind::FOS, TMemberKind::Absorb}) {
    m_Host.Outputs.clear();
    auto device = MakeMember(kind, m_Spectrometer);
    device->EnterDarkPosition();
    device->LeaveDarkPosition();
    EXPECT_TRUE(m_Host.Outputs.empty());
  }
}

TEST_F(SwitchDevice, SamePositionAnswersAtOnceWithoutOutputs) {
  auto device = MakeMember(TMemberKind::Combiner, m_Spectrometer);
  device->SetCurrentChannel(2);
  m_Host.Outputs.clear();
  device->SetCurrentChannel(2);
  EXPECT_TRUE(m_Host.Outputs.empty());
  EXPECT_EQ(device->CurrentPosition(), 2);
}

// A switch that cannot switch keeps its position and says why in a note that waits for no answer: no
// controlling spectrometer, or one without outputs. Asked again and again (a sequence asks at every step),
// it says it again once the note's time is up or the reason changed, and after it has switched.
TEST_F(SwitchDevice, WithoutParentThePositionStaysAndTheUserIsTold) {
  // The note's time passes on a clock of the test's own: a request that cannot switch waits for nothing.
  const auto manual = std::make_shared<platform::ManualClock>(std::chrono::hours(1));
  platform::SetClock(manual);
  TMuxDeviceFOS fos(MakeIdentity("SW00000002", "Fibre switch"));
  const auto notes = [&] {
    std::vector<std::string> texts;
    for (const TimedMessage& note : m_Sink->TimedMessages()) texts.push_back(note.Text);
    return texts;
  };
  const std::string choose =
      "Choose the spectrometer it is connected to under Options, \"Electronic Optical accessories\".";
  fos.SetCurrentChannel(1);
  EXPECT_TRUE(m_Host.Outputs.empty());
  EXPECT_EQ(fos.CurrentPosition(), -1);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0],
            "\"Fibre switch\" cannot go to \"Upper channel\": no spectrometer is set to control it. " + choose);
  fos.SetCurrentChannel(2);
  manual->Advance(std::chrono::milliseconds(kMeasuringNoteMs - 1));
  fos.SetCurrentChannel(1);
  EXPECT_EQ(notes().size(), 1u) << "said again while its note can be up";
  manual->Advance(std::chrono::milliseconds(1));
  fos.SetCurrentChannel(2);
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[1],
            "\"Fibre switch\" cannot go to \"Lower channel\": no spectrometer is set to control it. " + choose);
  EXPECT_TRUE(m_Sink->UserMessages().empty()) << "a box that waits, inside a sequence's step";
  // A parent that is no library spectrometer cannot switch either.
  TCountingSpectrometer simulated("SIM0000001", kDeviceKindSimulatedSpectrometer);
  m_Host.List(&simulated);
  fos.SetParentDevice(&simulated);
  fos.SetCurrentChannel(1);
  EXPECT_TRUE(m_Host.Outputs.empty());
  EXPECT_EQ(fos.CurrentPosition(), -1);
  ASSERT_EQ(notes().size(), 3u);
  EXPECT_EQ(
      notes()[2],
      "\"Fibre switch\" cannot go to \"Upper channel\": the spectrometer set to control it (\"SIM0000001\") has no "
      "outputs to switch it. " +
          choose);
  m_Host.Unlist(&simulated);
  // Switched through its spectrometer, then left without one: said again at once.
  platform::SetClock(m_ScaledClock);
  fos.SetParentDevice(&m_Spectrometer);
  fos.SetCurrentChannel(2);
  EXPECT_EQ(fos.CurrentPosition(), 2);
  fos.SetParentDevice(nullptr);
  fos.SetCurrentChannel(1);
  EXPECT_EQ(fos.CurrentPosition(), 2);
  EXPECT_EQ(notes().size(), 4u);
}

TEST_F(SwitchDevice, DeletedSpectrometerGetsNoCall) {
  auto doomed = std::make_unique<TCountingSpectrometer>("SPEC000009");
  m_Host.List(doomed.get());
  TMuxDeviceBeamSplitter splitter(MakeIdentity("SW00000003"));
  splitter.SetCommonChannelDevice(0, doomed.get());
  splitter.SetCurrentChannel(1);
  EXPECT_EQ(m_Host.Outputs.size(), 2u);
  // The device manager unlists it and releases the binding before deleting it.
  m_Host.Unlist(doomed.get());
  splitter.ReleaseCommonChannelDevice(doomed->Identity);
  doomed.reset();
  m_Host.Outputs.clear();
  splitter.SetCurrentChannel(2);
  splitter.EnterDarkPosition();
  EXPECT_TRUE(m_Host.Outputs.empty());
}

TEST_F(SwitchDevice, DestructionSwitchesTheShuttersOff) {
  struct Case {
    TMemberKind kind;
    Outs outputs;
  };
  for (Case c : {Case{TMemberKind::FOS, {}}, Case{TMemberKind::Absorb, {}},
                 Case{TMemberKind::Combiner, {{7, 0}, {4, 0}}}, Case{TMemberKind::Splitter, {{7, 0}, {4, 0}}}}) {
    auto device = MakeMember(c.kind, m_Spectrometer);
    device->SetCommonChannelDevice(0, &m_Spectrometer);
    m_Host.Outputs.clear();
    device.reset();
    EXPECT_EQ(Outputs(), c.outputs);
  }
}

TEST_F(SwitchDevice, DefaultSequenceFromFiveSteps) {
  for (TMemberKind kind : {TMemberKind::Absorb, TMemberKind::Combiner, TMemberKind::Splitter, TMemberKind::FOS}) {
    auto device = MakeMember(kind, m_Spectrometer);
    for (int i = 0; i < 5; ++i) device->AddSequenceStep();
    device->SetDefaultSequence(true);
    const bool hasDefault = kind != TMemberKind::FOS;
    EXPECT_EQ(device->StepCount(), hasDefault ? 2 : 5);
    EXPECT_EQ(device->IsDefaultSequence(), hasDefault);
    EXPECT_EQ(device->SequencerEnabled(), hasDefault);
    if (hasDefault) {
      TSequenceStep step;
      device->GetSequenceStep(1, step);
      EXPECT_EQ(step.Measurements, -1);
      device->SetStepDelay(1, 4000);
      EXPECT_TRUE(device->IsDefaultSequence()) << "the second step's delay is not compared";
    }
  }
}

TEST_F(SwitchDevice, SettingsOfTheParentSwitches) {
  auto file = Settings() / "Switch.Xml";
  const std::string node = "Serial_SW00000001";
  {
    TMuxDeviceFOS_DualShutter lonely(MakeIdentity("SW00000001"));
    lonely.SaveSettingsToXML(file.string(), kDeviceListRoot, node);
  }
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("Parent"), std::string::npos);
  EXPECT_EQ(text.find("channel1_ioport"), std::string::npos);
  {
    TMuxDeviceFOS_DualShutter dual(MakeIdentity("SW00000001"));
    dual.SetParentDevice(&m_Spectrometer);
    dual.SetChannel1Port(3);
    dual.SaveSettingsToXML(file.string(), kDeviceListRoot, node);
  }
  TMuxDeviceFOS_DualShutter loaded(MakeIdentity("SW00000001"));
  loaded.LoadSettingsFromXML(file.string(), kDeviceListRoot, node);
  EXPECT_EQ(loaded.Channel1Port(), 3);
  EXPECT_EQ(loaded.ControllingSpectrometer(), &m_Spectrometer);
  EXPECT_EQ(loaded.SelectableChannelCount(), 3);
  loaded.SetCurrentChannel(1);
  EXPECT_EQ(Outputs(), (Outs{{3, 1}, {4, 0}}));
}

// A parent the settings name that is not listed when they load (a network board the search finds later):
// it is kept, saved again as it was, and switches once it is listed and the device manager resolves the
// multiplexers' spectrometers.
TEST_F(SwitchDevice, AParentListedAfterLoadingIsKeptAndTaken) {
  const auto file = Settings() / "Switch.Xml";
  const auto again = Settings() / "Again.Xml";
  const std::string node = "Serial_SW00000001";
  TCountingSpectrometer late("SPEC000002");
  {
    TMuxDeviceFOS_DualShutter dual(MakeIdentity("SW00000001"));
    dual.SetParentDevice(&late);
    dual.SaveSettingsToXML(file.string(), kDeviceListRoot, node);
  }
  TMuxDeviceFOS_DualShutter loaded(MakeIdentity("SW00000001"));
  loaded.LoadSettingsFromXML(file.string(), kDeviceListRoot, node);
  EXPECT_EQ(loaded.ControllingSpectrometer(), nullptr);
  loaded.SaveSettingsToXML(again.string(), kDeviceListRoot, node);
  std::ifstream in(again);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("SPEC000002"), std::string::npos) << text;

  m_Host.List(&late);
  loaded.ResolveCommonChannelDevices();
  EXPECT_EQ(loaded.ControllingSpectrometer(), &late);
  loaded.SetCurrentChannel(1);
  EXPECT_EQ(Outputs(), (Outs{{7, 1}, {4, 0}}));
  m_Host.Unlist(&late);
}

// --- A switch's sequence, stopped in a long settling ---

// On the manual clock, which a timer moves on 10 ms at every turn of the GUI thread's events (inside the
// devices' waits too): a settling ends only once the clock has passed it, and the times the outputs were set
// and a move's wait ended are on that clock.
class SwitchSequence : public SwitchDevice {
 protected:
  void SetUp() override {
    SwitchDevice::SetUp();
    platform::SetClock(m_Clock);
    m_Ticker.setInterval(1);
    QObject::connect(&m_Ticker, &QTimer::timeout, [this] { Clock().Advance(std::chrono::milliseconds(10)); });
    m_Ticker.start();
  }
  void TearDown() override {
    m_Ticker.stop();
    m_Watch.stop();
    SwitchDevice::TearDown();
  }
  // Runs `act` once, from the GUI thread's events, as soon as `when` holds.
  void ActWhen(std::function<bool()> when, std::function<void()> act) {
    m_Watch.setInterval(1);
    QObject::connect(&m_Watch, &QTimer::timeout, [this, when = std::move(when), act = std::move(act)] {
      if (!when()) return;
      m_Watch.stop();
      act();
    });
    m_Watch.start();
  }
  // The outputs set from the `from`th call on.
  Outs OutputsFrom(size_t from) const {
    Outs outputs;
    for (size_t i = from; i < m_Host.Outputs.size(); ++i)
      outputs.emplace_back(m_Host.Outputs[i].Output, m_Host.Outputs[i].Value);
    return outputs;
  }

  QTimer m_Ticker;
  QTimer m_Watch;
};

struct TStoppedCase {
  const char* name;
  TMemberKind member;
  Outs first;     // the outputs of position 1
  Outs second;    // of position 2
  bool together;  // Stop and Start handled together: the Start inside the stopped move's wait
};

void PrintTo(const TStoppedCase& c, std::ostream* os) { *os << c.name; }

class SwitchStoppedInALongSettling : public SwitchSequence, public ::testing::WithParamInterface<TStoppedCase> {};

// Position 1 settles 200 ms, position 2 a minute. Stopped in position 2's settling, the switch's wait ends
// and its thread's settling with it; the next Start goes to position 1 at once, switches it and settles there
// its own 200 ms before its move counts as made: it neither waits for the stopped settling, nor takes that
// move's report for its own, nor answers "already there" for a position whose outputs are not set.
TEST_P(SwitchStoppedInALongSettling, TheNextStartGoesToItsFirstPositionAtOnce) {
  const TStoppedCase& c = GetParam();
  using std::chrono::milliseconds;
  constexpr int kMinute = 60000;
  auto device = MakeMember(c.member, m_Spectrometer);
  device->Activate();
  for (const auto& [position, settling] : {std::pair{1, 200}, std::pair{2, kMinute}}) {
    const int32_t index = device->StepCount();
    device->AddSequenceStep();
    device->SetStepPosition(index, position);
    device->SetStepSettlingTime(index, settling);
    device->SetStepDelay(index, 150);
  }
  device->SetSequencerEnabled(true);
  StartSequenceAndMove(*device);
  ASSERT_EQ(device->CurrentPosition(), 1);

  platform::Clock::Duration stoppedAt{0};
  size_t startFrom = 0;
  platform::Clock::Duration startedAt{0};
  platform::Clock::Duration moveEndedAt{0};
  int32_t positionAfterStart = -2;
  const auto start = [&] {
    startFrom = m_Host.Outputs.size();
    startedAt = Clock().Now();
    StartSequenceAndMove(*device);
    moveEndedAt = Clock().Now();
    positionAfterStart = device->CurrentPosition();
  };
  // In position 2's settling: its outputs are set.
  const size_t before = m_Host.Outputs.size();
  ActWhen([&] { return device->CurrentStep() == 1 && OutputsFrom(before) == c.second; },
          [&] {
            stoppedAt = Clock().Now();
            device->StopMeasurement();
            if (c.together) start();
          });
  NextSequenceStep(*device);
  const platform::Clock::Duration waitEndedAt = Clock().Now();
  ASSERT_NE(stoppedAt, platform::Clock::Duration(0)) << "the move to position 2 was not seen";
  EXPECT_LT(waitEndedAt - stoppedAt, milliseconds(kMinute)) << "the stopped move's wait sat out its settling";
  EXPECT_EQ(device->SequenceRunning(), c.together) << "only the Start's sequence runs";
  if (!c.together) {
    EXPECT_TRUE(WaitProcessingMessagesUntil([&] { return !device->IsMoving(); }, 60000));
    EXPECT_LT(Clock().Now() - stoppedAt, milliseconds(kMinute)) << "the thread sat out the stopped settling";
    start();
  }
  EXPECT_EQ(positionAfterStart, 1);
  EXPECT_EQ(OutputsFrom(startFrom), c.first) << "position 1 was not switched";
  EXPECT_LT(moveEndedAt - startedAt, milliseconds(kMinute)) << "the Start waited for the stopped settling";
  ASSERT_GT(m_Host.Outputs.size(), startFrom);
  EXPECT_GE(moveEndedAt - m_Host.Outputs.back().At, milliseconds(200)) << "the move ended before its settling";
  // The stopped move's report, when it comes, changes nothing.
  WaitProcessingMessages(50);
  EXPECT_EQ(device->CurrentPosition(), 1);
  EXPECT_EQ(OutputsFrom(startFrom), c.first);
}

INSTANTIATE_TEST_SUITE_P(
    Members, SwitchStoppedInALongSettling,
    ::testing::Values(
        TStoppedCase{"CombinerStopThenStart", TMemberKind::Combiner, {{7, 1}, {4, 0}}, {{7, 0}, {4, 1}}, false},
        TStoppedCase{"CombinerStopAndStartTogether", TMemberKind::Combiner, {{7, 1}, {4, 0}}, {{7, 0}, {4, 1}}, true},
        TStoppedCase{"FibreSwitchStopThenStart", TMemberKind::FOS, {{7, 1}}, {{7, 0}}, false},
        TStoppedCase{"FibreSwitchStopAndStartTogether", TMemberKind::FOS, {{7, 1}}, {{7, 0}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwitchDevice, DestroyWhileTheThreadWaitsForTheGuiReturns) {
  const size_t threads = ThreadCount();
  auto device = MakeMember(TMemberKind::Combiner, m_Spectrometer);
  const uintptr_t window = device->DeviceId;
  // A request the GUI thread never answers: the device goes while its thread waits.
  ASSERT_TRUE(device->MovementThread().SetChannel(2));
  ASSERT_TRUE(support::WaitUntil([&] { return device->MovementThread().RequestedPosition() == 2; }));
  device.reset();
  EXPECT_TRUE(ThreadCountComesBackTo(threads)) << "the movement thread is joined";
  EXPECT_FALSE(winmsg_IsWindow(window)) << "no later report can reach a freed device";
  // The request that was posted finds no window: nothing is switched to position 2, nothing is
  // interrupted; the combiner only switched its outputs off as it went.
  QCoreApplication::processEvents();
  EXPECT_EQ(Outputs(), (Outs{{7, 0}, {4, 0}}));
  EXPECT_EQ(m_Spectrometer.Interruptions, 0);
}

}  // namespace
}  // namespace lumetra8::test
