// The multiplexer channel: a spectrometer of its own that takes its physical spectrometer's scans
// while the multiplexer stands on its position, and stores dark and reference spectra there.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "DeviceTestSupport.h"
#include "devices/MultiplexChannel.h"
#include "devices/MultiplexerBase.h"
#include "MuxTestSupport.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {
namespace {

// A spectrometer with scripted scans, recording its shutter.
class TScriptedSpectrometer : public TCountingSpectrometer {
 public:
  TScriptedSpectrometer() : TCountingSpectrometer("SPEC000001") {}
  void SetShutterIfAvailable(bool open) override { Shutter.push_back(open); }
  int32_t GetCycleTime() override { return 123; }
  // The result of one round: a scan whose every pixel is `value`.
  void Scan(double value, uint32_t pixels = 8) {
    m_Spectrum.ScanCount = 1;
    m_Spectrum.PixelCount = pixels;
    m_Spectrum.Scans.assign(1, std::vector<double>(pixels, value));
    m_Spectrum.TimeStamps.assign(1, static_cast<uint32_t>(value));
    m_Spectrum.DetectorTemp = static_cast<float>(value);
  }
  std::vector<bool> Shutter;
};

class TRecordingMultiplexer : public TMultiplexerBase {
 public:
  TRecordingMultiplexer() : TMultiplexerBase(MakeIdentity("MUX0000001"), kDeviceKindMotorMultiplexer) {}
  void SetCurrentChannel(int32_t position) override {
    if (!Stuck) TMultiplexerBase::SetCurrentChannel(position);
    Calls.push_back("move " + std::to_string(position));
  }
  void EnterDarkPosition() override { Calls.push_back("enter dark"); }
  void LeaveDarkPosition() override { Calls.push_back("leave dark"); }
  // A move asked in a run: answered AtOnce, or under way until Ended; at its position unless Stuck.
  TMoveAsked AskChannel(int32_t position) override {
    Calls.push_back("ask " + std::to_string(position));
    Target = position;
    if (!AtOnce) return TMoveAsked::UnderWay;
    if (!Stuck) SetCurrentPositionValue(position);
    return TMoveAsked::Done;
  }
  bool AskedMoveEnded() override {
    if (Ended && !Stuck) SetCurrentPositionValue(Target);
    return Ended;
  }
  uint32_t AskedMoveBoundMs() const override { return 600000; }
  std::vector<std::string> Calls;
  bool Stuck = false;
  bool AtOnce = false;
  bool Ended = false;
  int32_t Target = 0;
};

class MultiplexChannel : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Physical.Scan(1);
    m_Channel.Multiplexer = &m_Mux;
    m_Channel.ChannelPosition = 2;
    m_Channel.SetPhysicalDevice(&m_Physical);
    m_Mux.SetSequencerEnabled(true);
  }
  void TearDown() override {
    m_Channel.SetPhysicalDevice(nullptr);
    DeviceTest::TearDown();
  }

  TScriptedSpectrometer m_Physical;
  TRecordingMultiplexer m_Mux;
  TMultiplexChannel m_Channel{MakeIdentity("SPEC0000C2", "Channel 2")};
};

// However a channel's auto-configure ends (tuned, stopped, or never begun for want of an active spectrometer), its
// multiplexer's sequencer is as the user set it again: a later run steps through the sequence.
TEST_F(MultiplexChannel, AnAutoConfigureGivesTheSequencerBackHoweverItEnds) {
  struct TCase {
    const char* Name;
    bool Active;
    std::function<void(TMultiplexChannel&)> End;
  };
  const TCase cases[] = {
      {"tuned", true, [](TMultiplexChannel& channel) { channel.EndAutoConfigureIfDone(); }},
      {"stopped", true, [](TMultiplexChannel& channel) { channel.StopMeasurement(); }},
      {"stopped with its spectrometer gone inactive", true,
       [this](TMultiplexChannel& channel) {
         m_Physical.SetActive(false);
         channel.StopMeasurement();
       }},
      {"not begun", false, [](TMultiplexChannel&) {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    m_Physical.SetActive(c.Active);
    m_Mux.SetSequencerEnabled(true);
    m_Channel.StartAutoConfigure(2);
    // Asked again while it tunes (the window's button twice): still one pause.
    m_Channel.StartAutoConfigure(2);
    EXPECT_EQ(m_Mux.CurrentPosition(), 2);
    c.End(m_Channel);
    EXPECT_FALSE(m_Channel.m_AutoConfiguring);
    EXPECT_TRUE(m_Mux.SequencerEnabled()) << "the sequencer stays paused for the rest of the session";
  }
  m_Physical.SetActive(false);
}

// A channel's dark or reference whose move ends elsewhere than the channel's position is not taken, and told once:
// the spectrometer's shutter is open again, the multiplexer out of its dark position, its sequencer given back, and
// no round at another position (nor a later one at its own) counts toward it. At rest the move ends inside the
// save; in a run the run carries it on and it ends later, or at once.
TEST_F(MultiplexChannel, ASaveWhoseMoveEndsElsewhereIsNotTakenAndSaidOnce) {
  struct TCase {
    const char* Name;
    bool Dark;
    bool InARun;
    bool EndsLater;
  };
  TRecordingHost host;
  host.List(&m_Physical);
  host.List(&m_Channel);
  host.List(&m_Mux);
  m_Mux.SetActive(true);
  for (const TCase& c : {TCase{"dark at rest", true, false, false}, TCase{"reference at rest", false, false, false},
                         TCase{"dark in a run", true, true, true}, TCase{"reference in a run", false, true, true},
                         TCase{"dark in a run, ended at once", true, true, false}}) {
    SCOPED_TRACE(c.Name);
    auto sink = std::make_shared<TRecordingMessageSink>();
    auto previous = SetUserMessageSink(sink);
    host.Running = c.InARun;
    m_Mux.Calls.clear();
    m_Mux.Stuck = true;
    m_Mux.AtOnce = !c.EndsLater;
    m_Mux.Ended = false;
    m_Physical.Shutter.clear();
    m_Mux.SetSequencerEnabled(true);
    if (c.Dark)
      m_Channel.SaveDark(2);
    else
      m_Channel.SaveReference(2);
    if (c.EndsLater) {
      EXPECT_FALSE(m_Mux.SequencerEnabled());
      m_Mux.Ended = true;
      EXPECT_FALSE(m_Mux.StepMoveUnderWay());
    }
    EXPECT_NE(m_Mux.CurrentPosition(), 2);
    EXPECT_TRUE(m_Mux.SequencerEnabled()) << "the sequencer stays paused";
    // Closed for a dark whose move was under way, then opened again; never left closed.
    if (!m_Physical.Shutter.empty()) {
      EXPECT_TRUE(m_Physical.Shutter.back());
    }
    EXPECT_EQ(std::count(m_Mux.Calls.begin(), m_Mux.Calls.end(), "enter dark"),
              std::count(m_Mux.Calls.begin(), m_Mux.Calls.end(), "leave dark"));
    for (int round = 1; round <= 3; ++round) {
      m_Physical.Scan(10.0 * round);
      m_Channel.ValidateScopeData(m_Mux.CurrentPosition());
      m_Channel.ValidateScopeData(2);
    }
    EXPECT_NE(c.Dark ? static_cast<int>(m_Channel.DarkState()) : static_cast<int>(m_Channel.ReferenceState()),
              c.Dark ? static_cast<int>(kDarkSaved) : static_cast<int>(kReferenceMeasured))
        << "taken later, at a position the run went to by itself";
    SetUserMessageSink(previous);
    ASSERT_EQ(sink->TimedMessages().size(), 1u);
    EXPECT_EQ(sink->TimedMessages()[0].Text, std::string("The ") + (c.Dark ? "dark" : "reference") +
                                                 " spectrum of Channel 2 was not taken: \"MUX0000001\" did not reach "
                                                 "position 2. Save it again.");
  }
  m_Mux.SetActive(false);
}

TEST_F(MultiplexChannel, NeverAPendingDevice) { EXPECT_EQ(m_Channel.StartMeasurement(-2, -1), -1); }

TEST_F(MultiplexChannel, OtherPositionsChangeNothing) {
  m_Physical.Scan(50);
  m_Channel.ValidateScopeData(3);
  EXPECT_EQ(m_Channel.m_ScansReceived, 0);
  EXPECT_EQ(m_Channel.m_Spectrum.Scans[0][0], 1.0);
}

// On its own position, a round whose scan the spectrometer could not read gives the channel nothing
// new: the row holds the scan handed on before.
TEST_F(MultiplexChannel, AScanItsSpectrometerDidNotReadIsNothingNew) {
  m_Physical.Scan(50);
  m_Physical.m_ResultIsNew = false;
  m_Channel.ValidateScopeData(2);
  EXPECT_FALSE(m_Channel.m_ResultIsNew);
  EXPECT_EQ(m_Channel.m_ScansReceived, 0);
  EXPECT_EQ(m_Channel.m_Spectrum.Scans[0][0], 1.0);
  m_Physical.m_ResultIsNew = true;
  m_Channel.ValidateScopeData(2);
  EXPECT_TRUE(m_Channel.m_ResultIsNew);
  EXPECT_EQ(m_Channel.m_Spectrum.Scans[0][0], 50.0);
  m_Channel.ValidateScopeData(3);
  EXPECT_FALSE(m_Channel.m_ResultIsNew);
}

TEST_F(MultiplexChannel, OwnPositionCopiesTheScanAndKeepsItsSerial) {
  int ready = 0;
  struct Counter {
    int* n;
    void Ready(void*) { ++*n; }
  } counter{&ready};
  TDelegateList::AddNotify(m_Channel.OnDataReady, TNotifyEvent(&counter, &Counter::Ready));
  m_Physical.Scan(50, 12);
  m_Channel.ValidateScopeData(2);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(m_Channel.m_ScansReceived, 1);
  EXPECT_EQ(m_Channel.m_Spectrum.PixelCount, 12u);
  EXPECT_EQ(m_Channel.m_Spectrum.Scans[0], std::vector<double>(12, 50.0));
  EXPECT_EQ(m_Channel.m_Spectrum.DetectorTemp, 50.0f);
  EXPECT_EQ(FixedText(m_Channel.m_Spectrum.Identity.m_SerialNumber, 10), "SPEC0000C2");
  // Rows grow, never shrink.
  m_Physical.Scan(60, 4);
  m_Channel.ValidateScopeData(2);
  EXPECT_EQ(m_Channel.m_Spectrum.Scans[0].size(), 12u);
  EXPECT_EQ(m_Channel.m_Spectrum.Scans[0][3], 60.0);
  TDelegateList::RemoveNotify(m_Channel.OnDataReady, TNotifyEvent(&counter, &Counter::Ready));
}

TEST_F(MultiplexChannel, DarkIsStoredAfterTheThirdOwnRound) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable" : "unwritable");
    if (!writable) {
      // A file where the data folder should be: the dark cannot be written.
      std::ofstream(Settings() / "blocked") << "x";
      Services().Files->SetDataFolder((Settings() / "blocked").string() + "/");
    }
    m_Mux.Calls.clear();
    m_Physical.Shutter.clear();
    m_Mux.SetSequencerEnabled(true);
    m_Channel.SaveDark(2);
    EXPECT_EQ(m_Mux.Calls, (std::vector<std::string>{"move 2", "enter dark"}));
    EXPECT_FALSE(m_Mux.SequencerEnabled());
    EXPECT_EQ(m_Physical.Shutter, std::vector<bool>{false});
    for (int round = 1; round <= 3; ++round) {
      m_Physical.Scan(10.0 * round);
      m_Channel.ValidateScopeData(4);  // another position's round does not count
      m_Channel.ValidateScopeData(2);
      if (round < 3) {
        EXPECT_EQ(m_Mux.Calls.size(), 2u) << "left the dark position after round " << round;
      }
    }
    EXPECT_EQ(m_Mux.Calls.back(), "leave dark");
    EXPECT_EQ(m_Physical.Shutter, (std::vector<bool>{false, true}));
    EXPECT_TRUE(m_Mux.SequencerEnabled()) << "sequencer restored";
    EXPECT_EQ(m_Channel.DarkState(), writable ? kDarkSaved : kDarkNone);
    EXPECT_EQ(m_Channel.m_Spectrum.Dark[0], 30.0);
  }
}

TEST_F(MultiplexChannel, ReferenceIsStoredAfterTheThirdOwnRound) {
  m_Channel.SaveReference(2);
  EXPECT_FALSE(m_Mux.SequencerEnabled());
  for (int round = 1; round <= 3; ++round) {
    m_Physical.Scan(100.0 + round);
    m_Channel.ValidateScopeData(2);
  }
  EXPECT_EQ(m_Channel.ReferenceState(), kReferenceMeasured);
  EXPECT_EQ(m_Channel.m_Spectrum.Reference[0], 103.0);
  EXPECT_TRUE(m_Mux.SequencerEnabled());
  EXPECT_EQ(std::count(m_Mux.Calls.begin(), m_Mux.Calls.end(), "enter dark"), 0);
}

// A channel's dark or reference that cannot be written is said on screen with its reason, as the
// spectrometer's own save says it.
TEST_F(MultiplexChannel, AFailedDarkOrReferenceSaveIsSaid) {
  std::ofstream(Settings() / "blocked") << "x";
  Services().Files->SetDataFolder((Settings() / "blocked").string() + "/");
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  m_Channel.SaveDark(2);
  for (int round = 1; round <= 3; ++round) m_Channel.ValidateScopeData(2);
  m_Channel.SaveReference(2);
  for (int round = 1; round <= 3; ++round) m_Channel.ValidateScopeData(2);
  SetUserMessageSink(previous);
  EXPECT_EQ(m_Channel.DarkState(), kDarkNone);
  EXPECT_EQ(m_Channel.ReferenceState(), kReferenceNone);
  const auto messages = sink->TimedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].Text.find("The dark spectrum of Channel 2 could not be saved: "), std::string::npos)
      << messages[0].Text;
  EXPECT_NE(messages[0].Text.find("SPEC0000C2_Dark.Raw8"), std::string::npos) << messages[0].Text;
  EXPECT_NE(messages[1].Text.find("The reference spectrum of Channel 2 could not be saved: "), std::string::npos)
      << messages[1].Text;
}

TEST_F(MultiplexChannel, FollowsThePhysicalSpectrometer) {
  int statuses = 0;
  struct Counter {
    int* n;
    void Status(void*) { ++*n; }
  } counter{&statuses};
  TDelegateList::AddNotify(m_Channel.OnStatusChanged, TNotifyEvent(&counter, &Counter::Status));
  m_Physical.SetActive(true);
  TDelegateList::InvokeNotify(m_Physical.OnStatusChanged, &m_Physical);
  EXPECT_TRUE(m_Channel.IsActive());
  m_Physical.SetActive(false);
  TDelegateList::InvokeNotify(m_Physical.OnStatusChanged, &m_Physical);
  EXPECT_FALSE(m_Channel.IsActive());
  EXPECT_EQ(statuses, 2);
  EXPECT_EQ(m_Channel.GetCycleTime(), 123);
  m_Channel.SetPhysicalDevice(nullptr);
  EXPECT_EQ(m_Channel.GetCycleTime(), 999);
  EXPECT_FALSE(m_Channel.IsActive());
  TDelegateList::InvokeNotify(m_Physical.OnStatusChanged, &m_Physical);
  EXPECT_EQ(statuses, 2) << "a detached channel no longer listens";
  TDelegateList::RemoveNotify(m_Channel.OnStatusChanged, TNotifyEvent(&counter, &Counter::Status));
}

// The panels and the applications follow a channel by its parameter events: a general change when it
// is activated, bound or auto-configured, a measurement change when its spectrometer's settings change.
TEST_F(MultiplexChannel, TellsWhenItsParametersChange) {
  struct Recorder {
    std::vector<int32_t> Values;
    void Changed(void*, int32_t value) { Values.push_back(value); }
  } events;
  TDelegateList::AddValue(m_Channel.OnParametersChanged, TValueEvent(&events, &Recorder::Changed));
  m_Channel.Activate();
  TDelegateList::InvokeValue(m_Physical.OnParametersChanged, &m_Physical, kParamsFriendlyName);
  m_Channel.AutoConfigureStep();
  TScriptedSpectrometer other;
  m_Channel.SetPhysicalDevice(&other);
  m_Channel.SetPhysicalDevice(&m_Physical);
  TDelegateList::RemoveValue(m_Channel.OnParametersChanged, TValueEvent(&events, &Recorder::Changed));
  EXPECT_EQ(events.Values,
            (std::vector<int32_t>{kParamsGeneral, kParamsMeasurement, kParamsGeneral, kParamsGeneral, kParamsGeneral}));
}

TEST_F(MultiplexChannel, HandsItsConfigurationOnlyOnItsPosition) {
  m_Channel.m_ActiveConfig.m_IntegrationTime = 42;
  m_Physical.m_ActiveConfig.m_IntegrationTime = 7;
  m_Channel.ApplyChannelConfig(1);
  EXPECT_EQ(+m_Physical.m_ActiveConfig.m_IntegrationTime, 7.0f);
  m_Channel.ApplyChannelConfig(2);
  EXPECT_EQ(+m_Physical.m_ActiveConfig.m_IntegrationTime, 42.0f);
}

}  // namespace
}  // namespace lumetra8::test
