// The multiplexer channel: a spectrometer of its own that takes its physical spectrometer's scans
// while the multiplexer stands on its position, and stores dark and reference spectra there.

#include <gtest/gtest.h>

#include <fstream>

#include "DeviceTestSupport.h"
#include "devices/MultiplexChannel.h"
#include "devices/MultiplexerBase.h"
#include "MuxTestSupport.h"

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
    TMultiplexerBase::SetCurrentChannel(position);
    Calls.push_back("move " + std::to_string(position));
  }
  void EnterDarkPosition() override { Calls.push_back("enter dark"); }
  void LeaveDarkPosition() override { Calls.push_back("leave dark"); }
  std::vector<std::string> Calls;
};

class MultiplexChannel : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    physical_.Scan(1);
    channel_.Multiplexer = &mux_;
    channel_.ChannelPosition = 2;
    channel_.SetPhysicalDevice(&physical_);
    mux_.SetSequencerEnabled(true);
  }
  void TearDown() override {
    channel_.SetPhysicalDevice(nullptr);
    DeviceTest::TearDown();
  }

  TScriptedSpectrometer physical_;
  TRecordingMultiplexer mux_;
  TMultiplexChannel channel_{MakeIdentity("SPEC0000C2", "Channel 2")};
};

TEST_F(MultiplexChannel, NeverAPendingDevice) { EXPECT_EQ(channel_.StartMeasurement(-2, -1), -1); }

TEST_F(MultiplexChannel, OtherPositionsChangeNothing) {
  physical_.Scan(50);
  channel_.ValidateScopeData(3);
  EXPECT_EQ(channel_.m_ScansReceived, 0);
  EXPECT_EQ(channel_.m_Spectrum.Scans[0][0], 1.0);
}

TEST_F(MultiplexChannel, OwnPositionCopiesTheScanAndKeepsItsSerial) {
  int ready = 0;
  struct Counter {
    int* n;
    void Ready(void*) { ++*n; }
  } counter{&ready};
  TDelegateList::AddNotify(channel_.OnDataReady, TNotifyEvent(&counter, &Counter::Ready));
  physical_.Scan(50, 12);
  channel_.ValidateScopeData(2);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(channel_.m_ScansReceived, 1);
  EXPECT_EQ(channel_.m_Spectrum.PixelCount, 12u);
  EXPECT_EQ(channel_.m_Spectrum.Scans[0], std::vector<double>(12, 50.0));
  EXPECT_EQ(channel_.m_Spectrum.DetectorTemp, 50.0f);
  EXPECT_EQ(FixedText(channel_.m_Spectrum.Identity.m_SerialNumber, 10), "SPEC0000C2");
  // Rows grow, never shrink.
  physical_.Scan(60, 4);
  channel_.ValidateScopeData(2);
  EXPECT_EQ(channel_.m_Spectrum.Scans[0].size(), 12u);
  EXPECT_EQ(channel_.m_Spectrum.Scans[0][3], 60.0);
  TDelegateList::RemoveNotify(channel_.OnDataReady, TNotifyEvent(&counter, &Counter::Ready));
}

TEST_F(MultiplexChannel, DarkIsStoredAfterTheThirdOwnRound) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable" : "unwritable");
    if (!writable) {
      // A file where the data folder should be: the dark cannot be written.
      std::ofstream(Settings() / "blocked") << "x";
      Services().Files->SetDataFolder((Settings() / "blocked").string() + "/");
    }
    mux_.Calls.clear();
    physical_.Shutter.clear();
    mux_.SetSequencerEnabled(true);
    channel_.SaveDark(2);
    EXPECT_EQ(mux_.Calls, (std::vector<std::string>{"move 2", "enter dark"}));
    EXPECT_FALSE(mux_.SequencerEnabled());
    EXPECT_EQ(physical_.Shutter, std::vector<bool>{false});
    for (int round = 1; round <= 3; ++round) {
      physical_.Scan(10.0 * round);
      channel_.ValidateScopeData(4);  // another position's round does not count
      channel_.ValidateScopeData(2);
      if (round < 3) {
        EXPECT_EQ(mux_.Calls.size(), 2u) << "left the dark position after round " << round;
      }
    }
    EXPECT_EQ(mux_.Calls.back(), "leave dark");
    EXPECT_EQ(physical_.Shutter, (std::vector<bool>{false, true}));
    EXPECT_TRUE(mux_.SequencerEnabled()) << "sequencer restored";
    EXPECT_EQ(channel_.DarkState(), writable ? kDarkSaved : kDarkNone);
    EXPECT_EQ(channel_.m_Spectrum.Dark[0], 30.0);
  }
}

TEST_F(MultiplexChannel, ReferenceIsStoredAfterTheThirdOwnRound) {
  channel_.SaveReference(2);
  EXPECT_FALSE(mux_.SequencerEnabled());
  for (int round = 1; round <= 3; ++round) {
    physical_.Scan(100.0 + round);
    channel_.ValidateScopeData(2);
  }
  EXPECT_EQ(channel_.ReferenceState(), kReferenceMeasured);
  EXPECT_EQ(channel_.m_Spectrum.Reference[0], 103.0);
  EXPECT_TRUE(mux_.SequencerEnabled());
  EXPECT_EQ(std::count(mux_.Calls.begin(), mux_.Calls.end(), "enter dark"), 0);
}

TEST_F(MultiplexChannel, FollowsThePhysicalSpectrometer) {
  int statuses = 0;
  struct Counter {
    int* n;
    void Status(void*) { ++*n; }
  } counter{&statuses};
  TDelegateList::AddNotify(channel_.OnStatusChanged, TNotifyEvent(&counter, &Counter::Status));
  physical_.SetActive(true);
  TDelegateList::InvokeNotify(physical_.OnStatusChanged, &physical_);
  EXPECT_TRUE(channel_.IsActive());
  physical_.SetActive(false);
  TDelegateList::InvokeNotify(physical_.OnStatusChanged, &physical_);
  EXPECT_FALSE(channel_.IsActive());
  EXPECT_EQ(statuses, 2);
  EXPECT_EQ(channel_.GetCycleTime(), 123);
  channel_.SetPhysicalDevice(nullptr);
  EXPECT_EQ(channel_.GetCycleTime(), 999);
  EXPECT_FALSE(channel_.IsActive());
  TDelegateList::InvokeNotify(physical_.OnStatusChanged, &physical_);
  EXPECT_EQ(statuses, 2) << "a detached channel no longer listens";
  TDelegateList::RemoveNotify(channel_.OnStatusChanged, TNotifyEvent(&counter, &Counter::Status));
}

TEST_F(MultiplexChannel, HandsItsConfigurationOnlyOnItsPosition) {
  channel_.m_ActiveConfig.m_IntegrationTime = 42;
  physical_.m_ActiveConfig.m_IntegrationTime = 7;
  channel_.ApplyChannelConfig(1);
  EXPECT_EQ(+physical_.m_ActiveConfig.m_IntegrationTime, 7.0f);
  channel_.ApplyChannelConfig(2);
  EXPECT_EQ(+physical_.m_ActiveConfig.m_IntegrationTime, 42.0f);
}

}  // namespace
}  // namespace lumetra8::test
