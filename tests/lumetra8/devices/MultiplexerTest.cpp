// The multiplexer base: positions and common channels, their settings, and the sequencer on a manual
// clock, with a test multiplexer that stands at once where it is sent.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <fstream>
#include <optional>

#include "DeviceTestSupport.h"
#include "devices/MultiplexerBase.h"
#include "MuxTestSupport.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8::test {
namespace {

using Duration = platform::Clock::Duration;
using std::chrono::milliseconds;

class TTestMultiplexer : public TMultiplexerBase {
 public:
  explicit TTestMultiplexer(const std::string& serial = "MUX0000001")
      : TMultiplexerBase(MakeIdentity(serial), kDeviceKindMotorMultiplexer) {}
  void SetCurrentChannel(int32_t position) override {
    TMultiplexerBase::SetCurrentChannel(position);
    Moves.push_back({position, platform::CurrentClock()->Now()});
  }
  TMoveAsked AskChannel(int32_t position) override {
    SetCurrentChannel(position);
    return TMoveAsked::Done;
  }
  struct Move {
    int32_t Position;
    Duration At;
  };
  std::vector<Move> Moves;
};

class Multiplexer : public DeviceTest {
 protected:
  std::filesystem::path WriteDeviceList(const std::string& body) {
    auto file = Settings() / "Mux.Xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<DeviceList>\n"
                        << body << "</DeviceList>\n";
    return file;
  }
  static constexpr const char* kNode = "Serial_MUX0000001";
};

TEST_F(Multiplexer, CommonChannelsChooseThePositions) {
  TRecordingHost host;
  TTestMultiplexer mux;
  struct Case {
    int32_t common;
    int32_t selectable;
  };
  for (Case c : {Case{1, 16}, Case{2, 8}, Case{3, 5}, Case{4, 4}}) {
    int updates = host.MultiplexedListUpdates;
    mux.SetCommonChannelCount(c.common);
    EXPECT_EQ(mux.SelectableChannelCount(), c.selectable) << c.common;
    EXPECT_EQ(host.MultiplexedListUpdates, updates + 1);
  }
  mux.SetCommonChannelCount(3);
  mux.SetCommonChannelCount(0);
  EXPECT_EQ(mux.CommonChannelCount(), 0);
  EXPECT_EQ(mux.SelectableChannelCount(), 5) << "no common channel leaves the positions as they were";
  EXPECT_EQ(mux.GetCommonChannelDevice(0), nullptr);
}

TEST_F(Multiplexer, NamesAndStepLimits) {
  TTestMultiplexer mux;
  mux.SetSelectableChannelCount(4);
  mux.SetChannelName(2, "Sample");
  mux.SetChannelName(9, "ignored");
  EXPECT_EQ(mux.ChannelName(2), "Sample");
  EXPECT_EQ(mux.ChannelName(5), "Channel 6");
  EXPECT_EQ(mux.ChannelName(-1), "Channel 0");

  mux.AddSequenceStep();
  TSequenceStep step;
  mux.GetSequenceStep(0, step);
  EXPECT_EQ(step.SettlingTime, 200);
  EXPECT_EQ(step.Delay, 1000);
  mux.SetStepDelay(0, 100);
  mux.SetStepSettlingTime(0, 10);
  mux.SetStepMeasurements(0, 0);
  mux.GetSequenceStep(0, step);
  EXPECT_EQ(step.Delay, 150);
  EXPECT_EQ(step.SettlingTime, 50);
  EXPECT_EQ(step.Measurements, 1);
  mux.GetSequenceStep(3, step);
  EXPECT_EQ(step.Position, 0);
  EXPECT_EQ(step.Measurements, 0);
  EXPECT_EQ(mux.GetStepDelay(3), 1000);

  mux.AddSequenceStep();
  mux.SetStepPosition(1, 7);
  mux.MoveSequenceStep(1, true);
  EXPECT_EQ(mux.HighestStepPosition(), 7);
  mux.GetSequenceStep(0, step);
  EXPECT_EQ(step.Position, 7);
  mux.DeleteSequenceStep(0);
  EXPECT_EQ(mux.StepCount(), 1);
}

struct VersionCase {
  const char* name;
  const char* nodeVersion;  // nullptr: absent
  const char* fileVersion;
  bool read;
};

// By name: gtest would otherwise dump the case byte by byte, padding that was never written included.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class MultiplexerVersions : public Multiplexer, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MultiplexerVersions, KeysAreReadOnlyFromCurrentSettings) {
  const auto& c = GetParam();
  std::string body;
  if (c.fileVersion) body += std::string("<version>") + c.fileVersion + "</version>\n";
  body += std::string("<") + kNode + ">";
  if (c.nodeVersion) body += std::string("<version>") + c.nodeVersion + "</version>";
  body += "<SelectableChannels>6</SelectableChannels><NrSequences>1</NrSequences></" + std::string(kNode) + ">\n";
  auto file = WriteDeviceList(body);
  TTestMultiplexer mux;
  mux.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
  EXPECT_EQ(mux.SelectableChannelCount(), c.read ? 6 : 0);
  EXPECT_EQ(mux.StepCount(), c.read ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MultiplexerVersions,
    ::testing::Values(VersionCase{"Node81", "8.1", nullptr, true}, VersionCase{"Node81File80", "8.1", "8.0", true},
                      VersionCase{"NoneAtAll", nullptr, nullptr, true}, VersionCase{"File81", nullptr, "8.1", true},
                      VersionCase{"File80", nullptr, "8.0", false}, VersionCase{"Node80File81", "8.0", "8.1", false},
                      VersionCase{"Node80", "8.0", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Multiplexer, FileCountsAreClamped) {
  struct Case {
    const char* value;
    int32_t selectable, used, common, steps;
  };
  for (Case c : {Case{"-3", 0, 0, 0, 0}, Case{"1000000", 16, 16, 16, 256}}) {
    std::string v = c.value;
    auto file = WriteDeviceList(std::string("<") + kNode + "><SelectableChannels>" + v +
                                "</SelectableChannels><UseSelectableChannels>" + v +
                                "</UseSelectableChannels><NrSequences>" + v + "</NrSequences></" + kNode + ">\n");
    TTestMultiplexer mux;
    mux.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
    EXPECT_EQ(mux.SelectableChannelCount(), c.selectable) << v;
    EXPECT_EQ(mux.UsedChannelCount(), c.used) << v;
    EXPECT_EQ(mux.StepCount(), c.steps) << v;
    // The common channels are read after the positions: their count chooses 16 div n positions.
    file = WriteDeviceList(std::string("<") + kNode + "><CommonChannels>" + v + "</CommonChannels></" + kNode + ">\n");
    TTestMultiplexer common;
    common.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
    EXPECT_EQ(common.CommonChannelCount(), c.common) << v;
    EXPECT_LE(common.SelectableChannelCount(), 16);
  }
}

TEST_F(Multiplexer, SettingsRoundTripAndStepDefaults) {
  TRecordingHost host;
  TCountingSpectrometer spectrometer("SPEC000001");
  host.List(&spectrometer);
  auto file = Settings() / "RoundTrip.Xml";
  {
    TTestMultiplexer mux;
    mux.SetCommonChannelCount(2);
    mux.SetCommonChannelDevice(1, &spectrometer);
    mux.SetChannelName(3, "Reference");
    mux.SetUsedChannelCount(5);
    mux.SetUseAllSelectableChannels(false);
    mux.AddSequenceStep();
    mux.SetStepPosition(0, 4);
    mux.SetStepDelay(0, 2500);
    mux.SetSequencerEnabled(true);
    mux.SaveSettingsToXML(file.string(), kDeviceListRoot, kNode);
  }
  TTestMultiplexer loaded;
  loaded.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
  EXPECT_EQ(loaded.CommonChannelCount(), 2);
  EXPECT_EQ(loaded.SelectableChannelCount(), 8);
  EXPECT_EQ(loaded.ChannelName(3), "Reference");
  EXPECT_EQ(loaded.ChannelName(4), "4") << "an empty name reads as its number";
  EXPECT_EQ(loaded.UsedChannelCount(), 5);
  EXPECT_FALSE(loaded.UseAllSelectableChannels());
  EXPECT_TRUE(loaded.SequencerEnabled());
  EXPECT_EQ(loaded.GetCommonChannelDevice(1), &spectrometer) << "bound again by serial";
  EXPECT_EQ(loaded.GetStepDelay(0), 2500);

  // A step written without its settling time reads 100, unlike a new step's 200.
  auto sparse = WriteDeviceList(std::string("<") + kNode + "><NrSequences>1</NrSequences></" + kNode + ">\n");
  TTestMultiplexer defaults;
  defaults.LoadSettingsFromXML(sparse.string(), kDeviceListRoot, kNode);
  TSequenceStep step;
  defaults.GetSequenceStep(0, step);
  EXPECT_EQ(step.SettlingTime, 100);
  EXPECT_EQ(step.Position, 1);
  EXPECT_EQ(step.Delay, 1000);
}

TEST_F(Multiplexer, BindingReturnsBySerial) {
  TRecordingHost host;
  TCountingSpectrometer spectrometer("SPEC000001");
  host.List(&spectrometer);
  TTestMultiplexer mux;
  mux.SetCommonChannelCount(1);
  mux.SetCommonChannelDevice(0, &spectrometer);
  EXPECT_EQ(mux.CommonChannelSerial(0), "SPEC000001");

  host.Unlist(&spectrometer);
  mux.ReleaseCommonChannelDevice(spectrometer.Identity);
  EXPECT_EQ(mux.GetCommonChannelDevice(0), nullptr);
  EXPECT_EQ(mux.CommonChannelSerial(0), "SPEC000001");
  mux.ResolveCommonChannelDevices();
  EXPECT_EQ(mux.GetCommonChannelDevice(0), nullptr);

  host.List(&spectrometer);
  mux.ResolveCommonChannelDevices();
  EXPECT_EQ(mux.GetCommonChannelDevice(0), &spectrometer);
}

// --- Sequencer on the manual clock ---

class Sequencer : public Multiplexer {
 protected:
  // Moves the clock to `at` from inside the next pumped wait: the wait can only end by it.
  void AdvanceInsideWait(Duration at) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this, at] { Clock().AdvanceTo(at); }, Qt::QueuedConnection);
  }

  void Configure(TTestMultiplexer& mux, std::vector<std::array<int32_t, 3>> steps) {
    mux.Activate();
    for (size_t i = 0; i < steps.size(); ++i) {
      mux.AddSequenceStep();
      mux.SetStepPosition(static_cast<int32_t>(i), steps[i][0]);
      mux.SetStepMeasurements(static_cast<int32_t>(i), steps[i][1]);
      mux.SetStepDelay(static_cast<int32_t>(i), steps[i][2]);
    }
    mux.SetSequencerEnabled(true);
  }
};

TEST_F(Sequencer, StepsOfThreeAndOneMoveAfterRounds3478EachAfterItsDelay) {
  TTestMultiplexer mux;
  Configure(mux, {{1, 3, 1000}, {2, 1, 700}});
  StartSequenceAndMove(mux);
  ASSERT_EQ(mux.Moves.size(), 1u);
  EXPECT_EQ(mux.Moves[0].Position, 1);

  const std::vector<int> expectedRounds{3, 4, 7, 8};
  std::vector<int> movedAfter;
  for (int round = 1; round <= 8; ++round) {
    Clock().Advance(milliseconds(100));
    const auto last = mux.Moves.back();
    const Duration due = last.At + milliseconds(last.Position == 1 ? 1000 : 700);
    const bool expectMove = std::find(expectedRounds.begin(), expectedRounds.end(), round) != expectedRounds.end();
    if (expectMove) AdvanceInsideWait(due);
    NextSequenceStep(mux);
    if (mux.Moves.size() > 1 && mux.Moves.back().At != last.At) {
      movedAfter.push_back(round);
      EXPECT_EQ(mux.Moves.back().At, due) << "round " << round << " moved before its delay had elapsed";
      EXPECT_EQ(mux.Moves.back().Position, last.Position == 1 ? 2 : 1);
    }
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(movedAfter, expectedRounds);
}

TEST_F(Sequencer, NegativeCountStaysUntilTheDelay) {
  TTestMultiplexer mux;
  Configure(mux, {{3, -1, 1000}, {4, 1, 150}});
  StartSequenceAndMove(mux);
  for (int round = 1; round <= 3; ++round) {
    Clock().Advance(milliseconds(300));
    NextSequenceStep(mux);
  }
  EXPECT_EQ(mux.Moves.size(), 1u) << "moved at 900 ms of a 1000 ms step";
  Clock().Advance(milliseconds(300));
  NextSequenceStep(mux);
  ASSERT_EQ(mux.Moves.size(), 2u);
  EXPECT_EQ(mux.Moves.back().Position, 4);
}

TEST_F(Sequencer, ElapsedTimeCrossesTheTickWrap) {
  // 300 ms before the 32-bit millisecond tick wraps.
  m_Clock = std::make_shared<platform::ManualClock>(milliseconds((int64_t{1} << 32) - 300));
  platform::SetClock(m_Clock);
  TTestMultiplexer mux;
  Configure(mux, {{3, -1, 1000}, {4, 1, 150}});
  StartSequenceAndMove(mux);
  EXPECT_EQ(mux.RemainingStepDelay(), 1000u);
  for (int round = 1; round <= 2; ++round) {
    Clock().Advance(milliseconds(400));
    NextSequenceStep(mux);
  }
  EXPECT_EQ(mux.Moves.size(), 1u) << "the wrap made the step look over";
  EXPECT_EQ(mux.RemainingStepDelay(), 200u);
  Clock().Advance(milliseconds(400));
  NextSequenceStep(mux);
  EXPECT_EQ(mux.Moves.size(), 2u);
}

TEST_F(Sequencer, StopAndDisableKeepTheAccessoryWhereItIs) {
  TTestMultiplexer mux;
  Configure(mux, {{1, 1, 150}, {2, 1, 150}});
  StartSequenceAndMove(mux);
  mux.SetSequencerEnabled(false);
  Clock().Advance(milliseconds(500));
  NextSequenceStep(mux);
  EXPECT_EQ(mux.Moves.size(), 1u);
  mux.SetSequencerEnabled(true);
  mux.StopMeasurement();
  EXPECT_FALSE(mux.SequenceRunning());
  NextSequenceStep(mux);
  EXPECT_EQ(mux.Moves.size(), 1u);

  // Paused for a save, then restored.
  mux.MoveWithSequencerPaused(2);
  EXPECT_FALSE(mux.SequencerEnabled());
  EXPECT_EQ(mux.CurrentPosition(), 2);
  mux.RestoreSequencer();
  EXPECT_TRUE(mux.SequencerEnabled());

  // Two saves under way together (a channel's dark, then a reference before it is done): the sequencer stays
  // paused until both are done, and then is on again as the user had it.
  mux.MoveWithSequencerPaused(2);
  mux.MoveWithSequencerPaused(3);
  EXPECT_EQ(mux.CurrentPosition(), 3);
  mux.RestoreSequencer();
  EXPECT_FALSE(mux.SequencerEnabled()) << "one save is still under way";
  mux.RestoreSequencer();
  EXPECT_TRUE(mux.SequencerEnabled()) << "the second pause was taken for the user's setting";
  // A restore with no save under way changes nothing.
  mux.SetSequencerEnabled(false);
  mux.RestoreSequencer();
  EXPECT_FALSE(mux.SequencerEnabled());
}

// --- Steps whose move fails ---

// A multiplexer with positions 1 to 4 whose driver, as a motor that fails, refuses `refused` (keeping its
// position) and, where `tells` holds, tells the failure itself.
class TFailingMultiplexer : public TTestMultiplexer {
 public:
  bool CanReach(int32_t position) const override { return position >= 1 && position <= 4; }
  TMoveAsked AskChannel(int32_t position) override {
    if (position != Refused) return TTestMultiplexer::AskChannel(position);
    if (Tells) RaiseMoveError(-51, "the motor stalled", true);
    return TMoveAsked::Done;
  }
  int32_t Refused = -1;
  bool Tells = false;
};

struct TToldError {
  int32_t Code;
  std::string Text;
  bool operator==(const TToldError& other) const { return Code == other.Code && Text == other.Text; }
};

void PrintTo(const TToldError& e, std::ostream* os) { *os << e.Code << " \"" << e.Text << "\""; }

struct TErrorsOf {
  explicit TErrorsOf(TMultiplexerBase& mux) : Mux(mux) {
    TDelegateList::Add(mux.OnError, TErrorEvent(this, &TErrorsOf::Told));
  }
  ~TErrorsOf() { TDelegateList::Remove(Mux.OnError, TErrorEvent(this, &TErrorsOf::Told)); }
  void Told(void*, int32_t code, const std::string& text) { Errors.push_back({code, text}); }
  TMultiplexerBase& Mux;
  std::vector<TToldError> Errors;
};

// A step whose position the multiplexer does not have, or whose move fails, is not measured: the sequence goes
// on with the next step at once (the round that follows is that step's), and the failure is told naming the
// step and the position, once, in the driver's words where it told it.
TEST_F(Sequencer, AStepWhoseMoveFailsIsNotMeasured) {
  struct Case {
    const char* name;
    int32_t failing;  // position of step 2
    bool tells;
    TToldError error;
  };
  for (const Case& c : {Case{"NoSuchPosition", 8, false, {kErrorStepNotReached, "sequence step 2 (position 8)"}},
                        Case{"PositionZero", 0, false, {kErrorStepNotReached, "sequence step 2 (position 0)"}},
                        Case{"RefusedSilently", 3, false, {kErrorStepNotReached, "sequence step 2 (position 3)"}},
                        Case{"RefusedAndTold", 3, true, {-51, "the motor stalled, sequence step 2 (position 3)"}}}) {
    SCOPED_TRACE(c.name);
    TFailingMultiplexer mux;
    mux.Refused = 3;
    mux.Tells = c.tells;
    Configure(mux, {{1, 1, 150}, {c.failing, 1, 150}, {2, 1, 150}});
    TErrorsOf told(mux);
    StartSequenceAndMove(mux);
    Clock().Advance(milliseconds(200));
    NextSequenceStep(mux);
    EXPECT_EQ(mux.CurrentStep(), 2) << "the round after it would be the failed step's";
    EXPECT_EQ(mux.CurrentPosition(), 2);
    std::vector<int32_t> moves;
    for (const auto& move : mux.Moves) moves.push_back(move.Position);
    EXPECT_EQ(moves, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(told.Errors, std::vector<TToldError>{c.error});
    EXPECT_TRUE(mux.SequenceRunning());
  }
}

// A step that cannot be reached comes round at every pass of the sequence: it is told once in a run, and again
// in the next run.
TEST_F(Sequencer, AStepThatCannotBeReachedIsToldOnceInARun) {
  TFailingMultiplexer mux;
  Configure(mux, {{1, 1, 150}, {8, 1, 150}});
  TErrorsOf told(mux);
  const std::vector<TToldError> once{{kErrorStepNotReached, "sequence step 2 (position 8)"}};
  StartSequenceAndMove(mux);
  for (int pass = 0; pass < 3; ++pass) {
    Clock().Advance(milliseconds(200));
    NextSequenceStep(mux);
    EXPECT_EQ(mux.CurrentStep(), 0);
  }
  EXPECT_EQ(told.Errors, once);
  mux.StopMeasurement();
  StartSequenceAndMove(mux);
  Clock().Advance(milliseconds(200));
  NextSequenceStep(mux);
  EXPECT_EQ(told.Errors.size(), 2u);
}

// With no step it can reach the sequence has nothing to measure: each step's failure is told, then that none is
// left (the device manager stops on it), and the accessory stays where it stood.
TEST_F(Sequencer, ASequenceWithNoStepToReachSaysSo) {
  TFailingMultiplexer mux;
  Configure(mux, {{8, 1, 150}, {0, 1, 150}});
  TErrorsOf told(mux);
  StartSequenceAndMove(mux);
  EXPECT_TRUE(mux.Moves.empty());
  EXPECT_EQ(told.Errors, (std::vector<TToldError>{
                             {kErrorStepNotReached, "sequence step 1 (position 8)"},
                             {kErrorStepNotReached, "sequence step 2 (position 0)"},
                             {kErrorNoStepReached, "sequence step 1 (position 8); sequence step 2 (position 0)"}}));
}

// The steps the multiplexer cannot reach are told when the sequence is loaded, in a note that lets measuring go
// on, not again at the next load of the same sequence; and in a box whenever the user has set it (the sequence
// window closing).
TEST_F(Multiplexer, UnreachableStepsAreToldWhenLoaded) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  auto file = WriteDeviceList(std::string("<") + kNode +
                              "><NrSequences>3</NrSequences><SequencePosition0>2</SequencePosition0>"
                              "<SequencePosition1>8</SequencePosition1><SequencePosition2>5</SequencePosition2></" +
                              kNode + ">\n");
  const std::string text =
      "The sequence of MUX0000001 has positions it cannot reach: step 2 (position 8), step 3 (position 5). A step at "
      "such a position is not measured.";
  const auto notes = [&] {
    std::vector<std::string> texts;
    for (const auto& note : sink->TimedMessages()) texts.push_back(note.Text);
    return texts;
  };
  TFailingMultiplexer mux;
  EXPECT_EQ(mux.UnreachableStepsText(), "");
  mux.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
  EXPECT_EQ(notes(), std::vector<std::string>{text});
  EXPECT_TRUE(sink->UserMessages().empty()) << "a box while others may measure";
  mux.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
  EXPECT_EQ(notes().size(), 1u) << "the same sequence loaded again";
  mux.SayUnreachableSteps(true);
  EXPECT_EQ(sink->UserMessages(), std::vector<std::string>{text});
  mux.SetStepPosition(1, 4);
  mux.SetStepPosition(2, 1);
  EXPECT_EQ(mux.UnreachableStepsText(), "");
  mux.SayUnreachableSteps(true);
  mux.LoadSettingsFromXML(file.string(), kDeviceListRoot, kNode);
  EXPECT_EQ(notes().size(), 2u) << "loaded again after a sequence it reaches";
  EXPECT_EQ(sink->UserMessages().size(), 1u);
  SetUserMessageSink(previous);
}

}  // namespace
}  // namespace lumetra8::test
