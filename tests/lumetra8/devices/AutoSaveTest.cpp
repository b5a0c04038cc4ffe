// Automatic saving of validated results, one file per result or one store-to-RAM file per series, on
// the manual clock.
#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "SharedSource/UserMessages.h"
#include "TestScope.h"
#include "support/FileSizeLimit.h"

namespace lumetra8 {
namespace {

using test::DeviceTest;
using test::TEventCounter;
using test::TTestScope;

class AutoSaveTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    m_Out = Settings() / "out";
    Services().Files->SetOutputFolder(m_Out.string());
    auto& options = Services().OptionsValue;
    options.SaveDelayBeforeFirst = 2.0f;
    options.SaveDelayBetween = 1.0f;
    m_Device = std::make_unique<TTestScope>("DEV1");
    m_Device->Activate();
  }

  int SavedFiles() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_Out))
      if (entry.path().extension() != ".str8") ++n;
    return n;
  }
  std::filesystem::path StoreToRamFile() const { return m_Out / "DEV1.str8"; }

  // Results every 300 ms from the start for `results` results; the clock times (ms) at which a file
  // appeared.
  std::vector<int64_t> Run(int results, bool startBeforeEach, int startAt = 1) {
    std::vector<int64_t> savedAt;
    for (int k = startAt; k < startAt + results; ++k) {
      AdvanceClock(300);
      if (startBeforeEach) m_Device->StartMeasurement(kScanModeSingle, 1);
      const int before = SavedFiles();
      m_Device->GiveResult(k, 1000 + 300 * k);
      m_Device->ValidateScopeData(0);
      if (SavedFiles() > before) savedAt.push_back(300 * k);
    }
    return savedAt;
  }

  std::filesystem::path m_Out;
  std::unique_ptr<TTestScope> m_Device;
};

TEST_F(AutoSaveTest, SavesAtTheFirstResultOfEachIntervalFromTheFirstStart) {
  for (const bool startBeforeEach : {false, true}) {
    SCOPED_TRACE(startBeforeEach);
    std::filesystem::remove_all(m_Out);
    std::filesystem::create_directories(m_Out);
    TEventCounter events(*m_Device);
    m_Device->SetAutoSaveCount(3);
    AdvanceClock(1000);  // time passing before the start does not count
    const auto start = Clock().Now();
    m_Device->StartMeasurement(kScanModeSingle, 1);
    const auto savedAt = Run(20, startBeforeEach);
    EXPECT_EQ(savedAt, (std::vector<int64_t>{2100, 3000, 4200}));
    EXPECT_EQ(events.ProgressValues, (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(m_Device->m_AutoSaveState, 0);
    EXPECT_GT(Clock().Now(), start);
  }
}

TEST_F(AutoSaveTest, AsFastAsPossibleSavesEveryResultUntilTheCount) {
  Services().OptionsValue.SaveAsFastAsPossible = true;
  m_Device->SetAutoSaveCount(4);
  m_Device->StartMeasurement(kScanModeContinuous, 1);
  EXPECT_EQ(Run(10, false), (std::vector<int64_t>{300, 600, 900, 1200}));
}

TEST_F(AutoSaveTest, MergedDeviceSavesNothing) {
  Services().OptionsValue.SaveAsFastAsPossible = true;
  m_Device->MergeEnabled = true;
  m_Device->SetAutoSaveCount(3);
  m_Device->StartMeasurement(kScanModeContinuous, 1);
  EXPECT_TRUE(Run(10, false).empty());
}

TEST_F(AutoSaveTest, StoreToRamFileHoldsTheSeriesWithLabelsFromZero) {
  Services().OptionsValue.SaveScansAsSTR = true;
  TEventCounter events(*m_Device);
  m_Device->SetAutoSaveCount(3);
  m_Device->StartMeasurement(kScanModeSingle, 1);
  Run(20, false);
  EXPECT_EQ(events.ProgressValues, (std::vector<int32_t>{2, 1, 0}));
  StoreToRamArrayType burst;
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(StoreToRamFile().string(), burst));
  ASSERT_EQ(burst.ScanCount, 3u);
  EXPECT_EQ(burst.TimeStamps, (std::vector<uint32_t>{0, 900, 2100}));
  EXPECT_EQ(burst.Scans[0][0], 7.0);
  EXPECT_EQ(burst.Scans[1][15], 10.0);
  EXPECT_EQ(burst.Scans[2][3], 14.0);
  EXPECT_EQ(std::string(burst.Magic.data(), 4), "STR8");
  EXPECT_EQ(m_Device->m_StoreToRamFile, nullptr);
}

TEST_F(AutoSaveTest, StopWritesAPendingStoreToRamFile) {
  Services().OptionsValue.SaveScansAsSTR = true;
  m_Device->SetAutoSaveCount(5);
  m_Device->StartMeasurement(kScanModeSingle, 1);
  Run(10, false);  // saves at 2.1 and 3.0 s
  EXPECT_FALSE(std::filesystem::exists(StoreToRamFile()));
  m_Device->StopMeasurement();
  StoreToRamArrayType burst;
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(StoreToRamFile().string(), burst));
  EXPECT_EQ(burst.ScanCount, 2u);
  EXPECT_EQ(burst.TimeStamps, (std::vector<uint32_t>{0, 900}));
}

TEST_F(AutoSaveTest, NewSeriesWritesOutTheUnfinishedRecordFirst) {
  Services().OptionsValue.SaveScansAsSTR = true;
  m_Device->SetAutoSaveCount(5);
  m_Device->StartMeasurement(kScanModeSingle, 1);
  Run(10, false);
  ASSERT_NE(m_Device->m_StoreToRamFile, nullptr);
  m_Device->SetAutoSaveCount(5);
  m_Device->StartMeasurement(kScanModeSingle, 1);
  Run(7, false, 11);  // first save of the new series at 2.1 s
  StoreToRamArrayType burst;
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam(StoreToRamFile().string(), burst));
  EXPECT_EQ(burst.ScanCount, 2u);
  ASSERT_NE(m_Device->m_StoreToRamFile, nullptr);
  EXPECT_EQ(m_Device->m_StoreToRamFile->ScanCount, 1u);
}

TEST_F(AutoSaveTest, EachStoreToRamSeriesKeepsAFileOfItsOwn) {
  Services().OptionsValue.SaveScansAsSTR = true;
  Services().OptionsValue.SaveAsFastAsPossible = true;
  for (int series = 0; series < 3; ++series) {
    m_Device->SetAutoSaveCount(2 + series);
    m_Device->StartMeasurement(kScanModeSingle, 1);
    Run(2 + series, false, 1 + 10 * series);
    ASSERT_EQ(m_Device->m_StoreToRamFile, nullptr);
  }
  // The first keeps the name it always had; later ones are numbered and replace nothing.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"DEV1.str8", 2}, {"DEV1_0001.str8", 3}, {"DEV1_0002.str8", 4}};
  for (const auto& [name, scans] : expected) {
    SCOPED_TRACE(name);
    StoreToRamArrayType burst;
    ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((m_Out / name).string(), burst));
    EXPECT_EQ(burst.ScanCount, scans);
  }
  // A file from an earlier run of the program is kept too.
  std::filesystem::remove(m_Out / "DEV1_0001.str8");
  m_Device->SetAutoSaveCount(2);
  m_Device->StartMeasurement(kScanModeSingle, 1);
  Run(2, false, 50);
  StoreToRamArrayType burst;
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((m_Out / "DEV1_0001.str8").string(), burst));
  EXPECT_EQ(burst.ScanCount, 2u);
  ASSERT_TRUE(TSpectrumFileIO::LoadStoreToRam((m_Out / "DEV1.str8").string(), burst));
  EXPECT_EQ(burst.ScanCount, 2u);
}

// A full disk: the save fails, the user is told once with the file and the system's reason, only what
// reached the disk counts, and measuring goes on; once there is room again the series goes on.
TEST_F(AutoSaveTest, FailedSavesAreToldOnceAndNotCounted) {
  auto sink = std::make_shared<TRecordingMessageSink>();
  auto previous = SetUserMessageSink(sink);
  Services().OptionsValue.SaveAsFastAsPossible = true;
  TEventCounter events(*m_Device);
  m_Device->SetAutoSaveCount(3);
  m_Device->StartMeasurement(kScanModeContinuous, 1);
  {
    support::FileSizeLimit full(1024);
    Run(4, false);
  }
  EXPECT_EQ(SavedFiles(), 0);
  EXPECT_TRUE(events.ProgressValues.empty());
  ASSERT_EQ(sink->TimedMessages().size(), 1u);
  const std::string text = sink->TimedMessages()[0].Text;
  EXPECT_NE(text.find(m_Out.string()), std::string::npos) << text;
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  ASSERT_FALSE(Services().IssueLog.empty());
  EXPECT_EQ(m_Device->m_AutoSaveState, 1);

  Run(5, false, 5);
  EXPECT_EQ(SavedFiles(), 3);
  EXPECT_EQ(events.ProgressValues, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(sink->TimedMessages().size(), 1u);

  // A store-to-RAM series that cannot be written is told as well, in a new series.
  Services().OptionsValue.SaveScansAsSTR = true;
  m_Device->SetAutoSaveCount(2);
  m_Device->StartMeasurement(kScanModeContinuous, 1);
  {
    support::FileSizeLimit full(1024);
    Run(2, false, 20);
  }
  EXPECT_FALSE(std::filesystem::exists(StoreToRamFile()));
  // The scans were counted as they were collected; once their file failed, none of them counts.
  ASSERT_GE(events.ProgressValues.size(), 2u);
  EXPECT_EQ(events.ProgressValues.back(), 2) << "nothing of the series reached the disk";
  EXPECT_EQ(events.ProgressValues[events.ProgressValues.size() - 2], 1);
  ASSERT_EQ(sink->TimedMessages().size(), 2u);
  EXPECT_NE(sink->TimedMessages()[1].Text.find(StoreToRamFile().string()), std::string::npos);
  SetUserMessageSink(previous);
}

TEST_F(AutoSaveTest, CountZeroEndsTheSeries) {
  Services().OptionsValue.SaveAsFastAsPossible = true;
  m_Device->SetAutoSaveCount(3);
  m_Device->StartMeasurement(kScanModeSingle, 1);
  Run(1, false);
  m_Device->SetAutoSaveCount(0);
  EXPECT_EQ(Run(5, false, 2).size(), 0u);
  EXPECT_EQ(SavedFiles(), 1);
}

}  // namespace
}  // namespace lumetra8
