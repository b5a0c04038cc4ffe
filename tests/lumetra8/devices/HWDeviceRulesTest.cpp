// The library spectrometer's board and detector rules, and the files it keeps beside its settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "atomicfile/AtomicFile.h"
#include "devices/HWDeviceFiles.h"
#include "devices/HWDeviceRules.h"
#include "support/TempFolder.h"

namespace lumetra8 {
namespace {

// Types 1 to 4 each have a code and a name. 0 and 5 lie just outside that range and pin the
// fallback: an empty code with the name "Unknown", so a caller has to be ready for a code of no
// characters.
TEST(HWDeviceRules, BoardCodesAndNamesFollowTheDeviceType) {
  const struct {
    int32_t type;
    const char* code;
    const char* name;
  } cases[] = {{1, "0667", "DU4100"}, {2, "0668", "QB4050"}, {3, "0669", "VE4300"},
               {4, "0670", "ZO4200"}, {0, "", "Unknown"},    {5, "", "Unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(BoardCodeOf(c.type), c.code) << c.type;
    EXPECT_EQ(BoardTypeName(c.type), c.name) << c.type;
  }
  // The highest byte comes first: 0x01, 0x0B, 0x00, 0x9A give 1, 11, 0, 154. The version
  // comparisons in the integration time rules depend on this order.
  EXPECT_EQ(VersionBytes(0x010B009A), (TVersionBytes{1, 11, 0, 154}));
}

// Each row feeds one combination of detector, board and versions through ShortestIntegrationTime.
// The first five rows turn on the third version byte: FPGA and firmware must agree on it, 99 is
// too low, and 154 gives 0.54 ms with 1024 pixels. With 2048 pixels the same 154 falls back to
// 1.05 ms and is the one case that also returns a message. The type 4 rows turn on the board and,
// for "0670", on the step from firmware 1.24 to 1.25.
TEST(HWDeviceRules, ShortestIntegrationTimeByDetectorBoardAndVersions) {
  const struct {
    const char* what;
    uint8_t type;
    const char* board;
    TVersionBytes fpga, firmware;
    uint16_t pixels;
    uint16_t strobe;
    float expected;
    bool message;
  } cases[] = {
      {"fast readout matching 1024 pixels", 3, "0670", {1, 2, 154, 0}, {1, 11, 154, 0}, 1024, 0, 0.54f, false},
      {"fast readout loaded for another pixel count", 3, "0670", {1, 2, 154, 0}, {1, 11, 154, 0}, 2048, 0, 1.05f, true},
      {"FPGA and firmware disagree", 10, "0667", {1, 2, 154, 0}, {1, 11, 153, 0}, 1024, 0, 1.05f, false},
      {"no fast readout below 100", 3, "0670", {1, 2, 99, 0}, {1, 11, 99, 0}, 1024, 0, 1.05f, false},
      {"compact board ignores fast readout", 3, "0668", {1, 2, 154, 0}, {1, 11, 154, 0}, 1024, 0, 1.05f, false},
      {"type 4 on the 4300", 4, "0669", {}, {1, 1, 0, 0}, 2048, 0, 0.01f, false},
      {"type 4 on an old 4200 firmware", 4, "0670", {}, {1, 24, 0, 0}, 2048, 0, 0.52f, false},
      {"type 4 on a newer 4200 firmware", 4, "0670", {}, {1, 25, 0, 0}, 2048, 0, 0.01f, false},
      {"other types from the sensor table", 1, "0667", {}, {}, 2048, 0, 2.0f, false},
      {"strobe floor over the lamp's rate", 1, "0667", {}, {}, 2048, 5, 50.0f, false},
      {"strobe floor below the table's time", 1, "0667", {}, {}, 2048, 0, 2.0f, false},
  };
  for (const auto& c : cases) {
    TShortestTimeInput in;
    in.detectorType = c.type;
    in.boardCode = c.board;
    in.fpga = c.fpga;
    in.firmware = c.firmware;
    in.pixelCount = c.pixels;
    in.friendlyId = "Board X";
    // The table's time decides only the type 1 rows. The rows for types 3, 4 and 10 expect results
    // from 0.01 to 1.05 ms, all below this 2, so it must not act as a general minimum.
    in.sensorLowest = 2;
    in.strobe = c.strobe;
    // With strobe 5 the floor is 5 * 1000 / 100 = 50 ms, which beats the table's 2 ms. With strobe
    // 0 the floor is 0 and the 2 ms stay.
    in.frequencyLimit = 100;
    const TFastReadout r = ShortestIntegrationTime(in);
    EXPECT_NEAR(r.ms, c.expected, 1e-6) << c.what;
    // Checked in both directions, so a row that falls back to the slower time without a pixel
    // count conflict must stay silent.
    EXPECT_EQ(!r.message.empty(), c.message) << c.what;
    if (c.message) {
      EXPECT_NE(r.message.find("Nr of Pixels     = 2048"), std::string::npos);
      EXPECT_NE(r.message.find("FPGA version     = 1.2.154.0"), std::string::npos);
      EXPECT_NE(r.message.find("Board X"), std::string::npos);
    }
  }
}

// Type 5 appears twice because its readout depends on the integration time: 3.71 at 10 but 4.0 at
// 1. Type 11, past the types with a readout time of their own, gives 0.
TEST(HWDeviceRules, ReadoutTimeByDetectorType) {
  const struct {
    uint8_t type;
    double it, expected;
  } cases[] = {{1, 10, 0.6}, {2, 10, 2.2},  {3, 10, 1.11}, {10, 10, 1.11}, {4, 10, 1.1},  {5, 10, 3.71},
               {5, 1, 4.0},  {6, 10, 0.14}, {7, 10, 0.17}, {8, 10, 1.2},   {9, 10, 2.17}, {11, 10, 0}};
  // The cast makes a failure print the type as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& c : cases) EXPECT_NEAR(ReadoutTime(c.type, c.it), c.expected, 1e-9) << int(c.type) << " " << c.it;
}

// Out-of-range requests are moved to the nearest limit instead of being refused: 100 becomes 500,
// 400000 becomes 300000, and a duty cycle of 150 becomes 100. Values inside the range pass through
// unchanged.
TEST(HWDeviceRules, PwmIsClampedToWhatBoardsAccept) {
  EXPECT_EQ(ClampPwmFrequency(100), 500u);
  EXPECT_EQ(ClampPwmFrequency(1000), 1000u);
  EXPECT_EQ(ClampPwmFrequency(400000), 300000u);
  EXPECT_EQ(ClampPwmDutyCycle(150), 100);
  EXPECT_EQ(ClampPwmDutyCycle(40), 40);
}

TEST(HWDeviceRules, NonLinearityDividesByTheFitWithinTheRange) {
  TNonLinearityFit fit;
  fit.c[0] = 2;
  fit.lowCounts = 0;
  fit.highCounts = 100000;
  std::vector<double> scan{100, 200, 300, 400};
  const std::vector<double> dark(4, 10);
  // The last two arguments are the first and last pixel, both included, so elements 0 and 3 keep
  // 100 and 400. The dark value is not taken off the result: with the constant factor 2, 200
  // becomes 100, not 95.
  CorrectNonLinearity(scan, dark, fit, 1, 2);
  EXPECT_EQ(scan, (std::vector<double>{100, 100, 150, 400}));

  // A factor within 0.0001 of 0 leaves the value as measured; outside the counts the ends apply.
  TNonLinearityFit flat;
  flat.c[1] = 1;  // P(x) = x
  flat.lowCounts = 10;
  flat.highCounts = 20;
  std::vector<double> values{0.0002, 60, 400};
  const std::vector<double> none(3, 0);
  CorrectNonLinearity(values, none, flat, 0, 2);
  EXPECT_DOUBLE_EQ(values[0], 0.0002 / 10);  // x below low counts: P(low) = 10
  EXPECT_DOUBLE_EQ(values[1], 60.0 / 15);
  EXPECT_DOUBLE_EQ(values[2], 400.0 / 20);  // above high counts: P(high) = 20
  TNonLinearityFit zero;
  zero.highCounts = 1e9;
  std::vector<double> kept{123};
  // The last pixel, 5, lies far beyond this scan of one value, so the correction has to stop at
  // the end of the vector. All coefficients are 0 here, and skipping the factor avoids a division
  // by zero.
  CorrectNonLinearity(kept, std::vector<double>{0}, zero, 0, 5);
  EXPECT_EQ(kept[0], 123);
}

// Averages come from the time budget of 500 ms divided by the new integration time: 500 / 10 = 50,
// and 500 / 19.33 = 25.9 gives 26. At 1000 ms the quotient is 0.5 and 1 is expected; at 2 ms it is
// 250 but 100 is expected. A remembered saturated peak lowers the target to nine tenths of itself:
// 62000 gives 55800, so 10 ms at a peak of 40000 becomes 13.95 ms.
TEST(HWDeviceRules, AutoConfigureSteps) {
  const struct {
    const char* what;
    int iteration;
    float remembered;
    double it, peak;
    bool saturated;
    bool done;
    double expectedIt;
    int averages;
  } cases[] = {
      {"too high: a third", 0, 0, 30, 70000, false, false, 10, 50},
      {"too high near the minimum: the minimum", 0, 0, 3, 70000, false, false, 2, 100},
      {"saturated flag alone", 0, 0, 30, 50000, true, false, 10, 50},
      {"41st saturated step gives up", 40, 0, 30, 70000, false, true, 10, 50},
      {"mid peak aims at 58000", 0, 0, 10, 30000, false, false, 10 * 58000.0 / 30000, 26},
      {"low peak: five times", 0, 0, 10, 2000, false, false, 50, 10},
      {"low peak capped at the longest", 0, 0, 500, 2000, false, false, 1000, 1},
      {"inside the window", 0, 0, 10, 58000, false, true, 10, 0},
      {"after a saturated try a tenth below it", 0, 62000, 10, 40000, false, false, 10 * 55800.0 / 40000, 36},
      {"remembered target below the peak ends", 0, 50000, 10, 50000, false, true, 10, 50},
  };
  for (const auto& c : cases) {
    // A fresh state for each row, since the step writes to it. An iteration of 40 stands for forty
    // steps already taken, which makes this call the 41st.
    TAutoConfigureState state{c.iteration, c.remembered};
    TAutoConfigureInput in;
    in.integrationTime = c.it;
    in.shortest = 2;
    in.longest = 1000;
    in.peak = c.peak;
    in.saturated = c.saturated;
    in.autoConfIntTimeMs = 500;
    const TAutoConfigureStep step = AutoConfigureStep(state, in, "Dev");
    EXPECT_EQ(step.done, c.done) << c.what;
    EXPECT_NEAR(step.integrationTime, c.expectedIt, 1e-9) << c.what;
    EXPECT_EQ(step.averages, c.averages) << c.what;
    // The counter also advances on a step that ends the search.
    EXPECT_EQ(state.iteration, c.iteration + 1) << c.what;
  }
  // The limits end the search with a message.
  TAutoConfigureState state;
  TAutoConfigureInput in;
  // The time already equals the shortest and the peak is still too high, so no further reduction
  // is possible. The search ends with a message instead of repeating the same time.
  in.integrationTime = 2;
  in.shortest = 2;
  in.longest = 1000;
  in.peak = 65000;
  TAutoConfigureStep step = AutoConfigureStep(state, in, "Dev");
  EXPECT_TRUE(step.done);
  EXPECT_EQ(step.message, "Integration time for Dev has been set to the minimum which is 2.00 msec");
  in.integrationTime = 1000;
  in.peak = 100;
  step = AutoConfigureStep(state, in, "Dev");
  EXPECT_TRUE(step.done);
  EXPECT_EQ(step.message, "Integration time for Dev has been set to the maximum which is 1000.00 msec");
  // The dark level is taken off the target only when the step computes a new time.
  int asked = 0;
  in = {};
  in.integrationTime = 10, in.shortest = 1, in.longest = 1000, in.peak = 30000;
  // The callable counts its own calls and returns 1000, so the target drops from 58000 to 57000
  // and the new time is 19 ms.
  in.darkLevel = [&] { return ++asked, 1000.0; };
  step = AutoConfigureStep(state, in, "Dev");
  EXPECT_EQ(asked, 1);
  EXPECT_NEAR(step.integrationTime, 57000.0 * 10 / 30000, 1e-9);
}

// Pixel numbers start at 0, so the last valid stop pixel is one less than the limit. That limit is
// the detector's pixel count, capped at 4096: a 9000-pixel detector accepts 4095 but not 4096. A
// start beyond the stop is refused even when both are in range.
TEST(HWDeviceRules, MeasConfigMustFitTheDetectorAndTheBlocks) {
  MeasConfigType m{};
  m.m_StartPixel = 0, m.m_StopPixel = 2047;
  EXPECT_TRUE(MeasConfigFits(m, 2048));
  m.m_StopPixel = 2048;
  EXPECT_FALSE(MeasConfigFits(m, 2048));
  m.m_StopPixel = 4095;
  EXPECT_TRUE(MeasConfigFits(m, 9000));
  m.m_StopPixel = 4096;
  EXPECT_FALSE(MeasConfigFits(m, 9000));
  m.m_StartPixel = 10, m.m_StopPixel = 5;
  EXPECT_FALSE(MeasConfigFits(m, 2048));
  EXPECT_EQ(PixelLimit(9000), 4096);
}

// Gives each test a zeroed configuration block and a temporary folder. The block starts as a type
// 3 detector with a setpoint of -10, the combination that triggers the TEC floor; tests change
// single fields from there. It lives on the heap because its calibration tables make it large.
class HWDeviceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Block = std::make_unique<DeviceConfigType>();
    // Fields not set below must read as 0; the checks on name padding and on untouched sections
    // count on it.
    std::memset(m_Block.get(), 0, sizeof *m_Block);
    m_Block->m_ConfigLength = DEVICE_CONFIG_LENGTH;
    m_Block->m_Detector.m_SensorType = 3;
    m_Block->m_Detector.m_NrPixels = 2048;
    m_Block->m_Detector.m_WavelengthFit[0] = 200;
    m_Block->m_Detector.m_WavelengthFit[1] = 0.5f;
    m_Block->m_TecEnable = 1;
    m_Block->m_TecSetpoint = -10;
    m_Block->m_MeasConfig.m_StoreToRam = 7;
    std::strcpy(m_Block->m_UserFriendlyName, "AB");
  }
  support::TempFolder m_Temp{"hwdevicefiles"};
  // Initialized from m_Temp, so it has to stay declared after it: members are constructed in
  // declaration order.
  const std::filesystem::path& m_Folder = m_Temp.path();
  std::unique_ptr<DeviceConfigType> m_Block;
};

TEST_F(HWDeviceFilesTest, BackupsHoldTheBlockAsReadAndTheValuesWithTheTecFloor) {
  // A separate copy is needed because WriteConfigBackups changes its last argument. Passing the
  // same block twice would leave nothing to compare .bak2 with.
  const auto asRead = std::make_unique<DeviceConfigType>(*m_Block);
  ASSERT_TRUE(WriteConfigBackups(m_Folder, "E/1", *asRead, *m_Block));
  EXPECT_TRUE(std::filesystem::exists(m_Folder / "E_1.bak"));
  const auto image = platform::ReadWholeFile(m_Folder / "E_1.bak2");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), sizeof(DeviceConfigType));
  EXPECT_EQ(std::memcmp(image->data(), asRead.get(), image->size()), 0) << ".bak2 holds the block before the floor";
  // The unary plus turns the packed field into a temporary value, since the macro takes its
  // arguments by reference and a packed field cannot be bound to one.
  EXPECT_EQ(+m_Block->m_TecSetpoint, 5.0f) << "the working block gets the floor";

  const auto bak = platform::ReadWholeFile(m_Folder / "E_1.bak");
  ASSERT_TRUE(bak);
  std::vector<float> values(bak->size() / sizeof(float));
  std::memcpy(values.data(), bak->data(), bak->size());
  // 2 + 64 + 2 + 5 + 1 + 8 + 2 + 6 + 30, 2 x (3 + 4096) + 2, 4096, 1 + 18, 15 + 4.
  ASSERT_EQ(values.size(), 120u + 8200u + 4096u + 19u + 19u);
  EXPECT_EQ(values[0], DEVICE_CONFIG_LENGTH);
  // The .bak file holds floats throughout, so each character of the name takes a float of its own.
  // The 64 name values start at index 2, which puts the detector type at 66.
  EXPECT_EQ(values[2], 'A');
  EXPECT_EQ(values[4], 0);   // friendly id padded with 0
  EXPECT_EQ(values[66], 3);  // detector type
  EXPECT_EQ(values[67], 2048);
  EXPECT_EQ(values[68], 200);
  EXPECT_EQ(values[values.size() - 3], 5.0f) << "TEC setpoint floor";
  EXPECT_EQ(values[values.size() - 4], 1.0f) << "TEC enable";
  EXPECT_EQ(values[values.size() - 20], 7.0f) << "store-to-RAM count, last field of the measurement configuration";
}

// The floor depends on the detector type: with type 1 the setpoint stays at -10. With fit
// coefficients of 270 and 2.83 neither backup file is written, yet the call still returns true, so
// success does not prove that files exist.
TEST_F(HWDeviceFilesTest, NoFloorForOtherDetectorsAndNoBackupOfAnUncalibratedDu4100) {
  m_Block->m_Detector.m_SensorType = 1;
  ASSERT_TRUE(WriteConfigBackups(m_Folder, "S1", *m_Block, *m_Block));
  EXPECT_EQ(+m_Block->m_TecSetpoint, -10.0f);
  m_Block->m_Detector.m_WavelengthFit[0] = 270;
  m_Block->m_Detector.m_WavelengthFit[1] = 2.83f;
  ASSERT_TRUE(WriteConfigBackups(m_Folder, "S2", *m_Block, *m_Block));
  EXPECT_TRUE(std::filesystem::exists(m_Folder / "S1.bak"));
  EXPECT_FALSE(std::filesystem::exists(m_Folder / "S2.bak"));
  EXPECT_FALSE(std::filesystem::exists(m_Folder / "S2.bak2"));
}

TEST_F(HWDeviceFilesTest, OnlyACalibrationFileOfExactSizeIsTaken) {
  m_Block->m_IntensityCalib.m_CalibIntegrationTime = 12.5f;
  m_Block->m_IntensityCalibDiameter = 600;
  // As with the backups, a slash in the serial number becomes an underscore, so it cannot act as a
  // folder separator.
  const auto path = IrradianceCalibrationPath(m_Folder, "A/B");
  EXPECT_EQ(path.filename(), "IC_A_B.bin");
  ASSERT_TRUE(WriteIrradianceCalibrationFile(path, *m_Block));
  EXPECT_EQ(std::filesystem::file_size(path), kIrradianceCalibrationSize);

  auto other = std::make_unique<DeviceConfigType>();
  std::memset(other.get(), 0, sizeof *other);
  EXPECT_EQ(ReadIrradianceCalibrationFile(path, *other), TCalibrationFileResult::Taken);
  EXPECT_EQ(+other->m_IntensityCalib.m_CalibIntegrationTime, 12.5f);  // copied out of the packed record
  EXPECT_EQ(+other->m_IntensityCalibDiameter, 600u);
  EXPECT_EQ(+other->m_Detector.m_NrPixels, 0) << "nothing outside the section";

  std::filesystem::resize_file(path, kIrradianceCalibrationSize - 1);
  // Cleared again because the successful read above left 600 in the block. Only then does the 0
  // below show that a file one byte short copies nothing.
  std::memset(other.get(), 0, sizeof *other);
  EXPECT_EQ(ReadIrradianceCalibrationFile(path, *other), TCalibrationFileResult::WrongSize);
  EXPECT_EQ(+other->m_IntensityCalibDiameter, 0u);
  EXPECT_EQ(ReadIrradianceCalibrationFile(m_Folder / "none.bin", *other), TCalibrationFileResult::Missing);
}

}  // namespace
}  // namespace lumetra8
