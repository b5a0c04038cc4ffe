/*
 * Checks the stored byte form of the option blocks and how out-of-range settings are handled.
 * Block tests compare ToBytes with fixed Base64 images or single bytes and read the result back
 * through FromBytes; the rest cover defaults, the step limit and the display row for an
 * integration time. Each test builds its own values.
 */
#include "SharedSource/OptionsRecord.h"

#include <gtest/gtest.h>

#include "SharedSource/Base64.h"

namespace lumetra8 {
namespace {

TEST(OptionsRecord, DefaultBlobsHaveTheirStoredBase64Images) {
  const OptionsRecordType options;
  EXPECT_EQ(EncodeBase64(options.LibsOptions.ToBytes()), "AADoAwAAAQAAAAEAAAAAAAAAAABAAAAAQAAAcEEAAMhCAECcRQ==");
  EXPECT_EQ(EncodeBase64(options.AutoNameOptions.ToBytes()), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

TEST(OptionsRecord, FileNameOptionsBytes) {
  TFileNameOptions o;
  o.UseName = true;
  o.UseFixedText = true;
  o.SetFixedText("Run 7");
  o.AddDate = true;
  const auto bytes = o.ToBytes();
  EXPECT_EQ(EncodeBase64(bytes), "AQABUgB1AG4AIAA3AAAAAAAAAAAAAAAAAAEA");
  EXPECT_EQ(TFileNameOptions::FromBytes(bytes), o);
  // The image's 36 Base64 characters hold 27 bytes, so 26 is one short and must yield no value.
  EXPECT_EQ(TFileNameOptions::FromBytes(std::span(bytes).first(26)), std::nullopt);
  // The cut is at 11 characters, not bytes: the first character takes three UTF-8 bytes but counts
  // once, so 13 bytes come back.
  o.SetFixedText("\xE2\x82\xAC uro and more text");
  EXPECT_EQ(o.FixedTextUtf8(), "\xE2\x82\xAC uro and m");
}

TEST(OptionsRecord, LibsOptionsRoundTripAndShortBlocks) {
  TLibsOptions libs;
  libs.Enabled = true;
  libs.Mode = 255;
  libs.Interval = -5;
  libs.PreScanDelay = 1.25f;
  const auto bytes = libs.ToBytes();
  EXPECT_EQ(bytes[1], std::byte{255});
  // The low byte comes first: -5 in two's complement ends in 0x100 - 5 = 0xFB.
  EXPECT_EQ(bytes[2], std::byte{0xFB});
  EXPECT_EQ(TLibsOptions::FromBytes(bytes), libs);
  EXPECT_EQ(TLibsOptions::FromBytes(std::span(bytes).first(36)), std::nullopt);
}

TEST(OptionsRecord, DefaultsKeepTheFieldsTheyDoNotOwn) {
  OptionsRecordType o;
  o.SavePeriodicallyFolder = "/data/";
  o.DeleteOldLogs = true;
  o.DelaysNrSteps = 3;
  o.DelaySteps[0] = {100, 50.0f, 1};
  o.AutoNameOptions.UseName = true;
  o.NumberOfScansToSave = 9;
  o.DisableScreenSaver = false;
  o.CommentPerSavedSpectra = false;
  o.LibsOptions.Enabled = true;
  // Folder, log, delay and auto-name settings must survive this call, while the scan count returns
  // from 9 to 1 and LibsOptions is reset whole.
  SetOptionDefaults(o);
  EXPECT_EQ(o.SavePeriodicallyFolder, "/data/");
  EXPECT_TRUE(o.DeleteOldLogs);
  EXPECT_EQ(o.DelaysNrSteps, 3);
  EXPECT_EQ(o.DelaySteps[0], (TDelayStep{100, 50.0f, 1}));
  EXPECT_TRUE(o.AutoNameOptions.UseName);
  EXPECT_EQ(o.NumberOfScansToSave, 1);
  EXPECT_TRUE(o.DisableScreenSaver);
  EXPECT_TRUE(o.CommentPerSavedSpectra);
  EXPECT_EQ(o.LibsOptions, TLibsOptions{});
  EXPECT_EQ(o.AutoConfIntTime, 500);
  EXPECT_EQ(o.WavelengthNrDecimals, 3);
}

TEST(OptionsRecord, StepCountIsLimitedToTheTable) {
  EXPECT_EQ(ClampDelayNrSteps(300), 256);
  EXPECT_EQ(ClampDelayNrSteps(256), 256);
  EXPECT_EQ(ClampDelayNrSteps(5), 5);
  EXPECT_EQ(ClampDelayNrSteps(-1), 0);
  // The low 32 bits of 2^40 are zero, so narrowing before the clamp would give 0.
  EXPECT_EQ(ClampDelayNrSteps(int64_t{1} << 40), 256);
}

TEST(IntTimeSwitchOver, RowsByIntegrationTime) {
  // Row 2 is also the fallback: 0.99995 falls between rows 0 and 1, and 0.00005 lies below row 0.
  const std::pair<float, int> cases[] = {
      {0.5f, 0}, {2.5f, 1}, {1500, 2}, {0.99995f, 2}, {0.00005f, 2}, {1.0f, 1}, {999.9995f, 2}, {1e7f, 2},
  };
  for (const auto& [t, row] : cases) EXPECT_EQ(IntTimeRangeIndex(t), row) << t;
  EXPECT_EQ(IntTimeRangeUnit(0), "  [\xC2\xB5s]");
  EXPECT_EQ(IntTimeRangeFactor(0), 1000.0f);
  EXPECT_EQ(IntTimeRangeDecimals(0), 1);
  EXPECT_EQ(IntTimeRangeUnit(2), " [sec]");
  EXPECT_EQ(IntTimeRangeUnit(7), " [sec]");
}

}  // namespace
}  // namespace lumetra8
