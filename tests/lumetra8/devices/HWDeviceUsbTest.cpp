// The library spectrometer against the real device library on the emulated USB bus: activation,
// settings, measuring with its corrections, detector modes and I/O.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include "atomicfile/AtomicFile.h"
#include "boardemu/RecordImage.h"
#include "devices/DeviceFiles.h"
#include "devices/HWDeviceFiles.h"
#include "HWDeviceTestSupport.h"
#include "lumetra8/SharedSource/PostedEvents.h"
#include "files/SpectrumFileNames.h"
#include "protocol/CommandTable.h"
#include "protocol/MessageProtocol.h"
#include "SharedSource/XMLLib.h"
#include "winmsg.h"

namespace lumetra8::test {
namespace {

using boardemu::BoardModel;

// A file that cannot be read gives an empty string, so the size and content checks of a test fail
// on it instead of throwing.
std::string Text(const std::filesystem::path& path) { return platform::ReadWholeFile(path).value_or(""); }

// --- Activation ------------------------------------------------------------------------------------

TEST_F(HWDeviceTest, ActivatesEveryUsbVariantAndDeactivates) {
  // The code is what the device must put into m_BoardCode once it has talked to a board of that
  // variant.
  const struct {
    Variant variant;
    const char* code;
  } cases[] = {
      {Variant::Usb4100, "0667"}, {Variant::Usb4050, "0668"}, {Variant::Usb4300, "0669"}, {Variant::Usb4200, "0670"}};
  // Boards stay plugged until TearDown, so each round takes a serial of its own, ACT0 to ACT3.
  // With a repeated serial, Create could pick the entry of an earlier round.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string serial = "ACT" + std::to_string(n++);
    BoardModel& board = PlugBoard(c.variant, serial);
    THWDevice& device = Create(serial);
    // The recorder is shared by the devices a test creates and watches. Clearing it here makes the
    // counts below those of this activation alone.
    m_Events.Clear();
    device.Activate();
    ASSERT_TRUE(device.IsActive());
    // Handles of active devices lie from 0 to 999. 1000 is what Handle() answers while the device
    // is not active, as the checks after Deactivate show.
    EXPECT_GE(device.Handle(), 0);
    EXPECT_LT(device.Handle(), 1000);
    EXPECT_EQ(device.Identity.m_Status, USB_IN_USE_BY_APPLICATION);
    EXPECT_EQ(device.m_BoardCode, c.code);
    EXPECT_EQ(device.FirmwareVersion(), VersionBytes(board.Options().firmwareVersion));
    EXPECT_EQ(device.FpgaVersion(), VersionBytes(board.Options().fpgaVersion));
    EXPECT_EQ(device.HardwareVersion(), VersionBytes(board.Options().hardwareVersion));
    EXPECT_EQ(device.m_Spectrum.PixelCount, 2048u);
    EXPECT_EQ(SerialOf(device.m_Spectrum.Identity), serial);
    EXPECT_NEAR(device.m_Spectrum.Wavelength[0], 200, 1e-6);
    EXPECT_EQ(+device.m_DeviceConfig->m_Detector.m_NrPixels, 2048);
    EXPECT_EQ(m_Events.StatusChanges, 1);
    EXPECT_TRUE(m_Events.Errors.empty()) << m_Events.Errors.front().second;

    // The events are not cleared before this call, so the count of 2 below is one status change
    // for the activation and one for the deactivation.
    device.Deactivate();
    EXPECT_FALSE(device.IsActive());
    EXPECT_EQ(device.Identity.m_Status, USB_AVAILABLE);
    EXPECT_EQ(device.Handle(), 1000);
    EXPECT_EQ(m_Events.StatusChanges, 2);
  }
}

// No board is plugged, so Create makes up an identity marked USB_AVAILABLE and the failure comes
// from the library's own activation call. A failed activation still raises one status change, so a
// listener sees that the attempt is over.
TEST_F(HWDeviceTest, UnknownSerialReportsTheFailedActivation) {
  THWDevice& device = Create("NOPE");
  device.Activate();
  EXPECT_FALSE(device.IsActive());
  EXPECT_EQ(device.Handle(), 1000);
  ASSERT_EQ(m_Events.Errors.size(), 1u);
  EXPECT_EQ(m_Events.Errors[0], (std::pair<int32_t, std::string>{-200, "OSP_Activate"}));
  EXPECT_EQ(m_Events.StatusChanges, 1);
}

// The block is read again when its first read fails; a board whose block cannot be read is not used
// with an empty one: it stays inactive, is let go by the library and the failure is reported.
TEST_F(HWDeviceTest, AFailedReadOfTheBlockIsTriedOnceMoreAtActivation) {
  // Failures counts how many of the program's reads fail. With 1 the second attempt succeeds and
  // the device becomes active; with 2 both attempts fail and activation is given up.
  const struct {
    int Failures;
    bool Active;
  } cases[] = {{1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Failures);
    const std::string serial = "RD" + std::to_string(c.Failures);
    BoardModel& board = PlugBoard(Variant::Usb4200, serial, 1, 1024);
    // The handler below replaces the board's own answer, so it needs a copy of the block to encode
    // its good replies from.
    const DeviceConfigType config = board.Config();
    // The library reads the block once as it activates; the reads of the program follow it.
    int reads = 0;
    // Read 1 is the library's and succeeds. With one failure, read 2 fails and read 3 brings the
    // block; with two, reads 2 and 3 both fail. A third attempt by the program would show as a
    // fourth read, which the check for exactly 3 reads below rules out.
    board.SetCommandHandler(0x01, [&](std::span<const uint8_t>) {
      ++reads;
      if (reads > 1 && reads <= 1 + c.Failures) return boardemu::HandlerResult{1, {}};
      return boardemu::HandlerResult{0, boardemu::EncodeDeviceConfig(config, false)};
    });
    THWDevice& device = Create(serial);
    m_Events.Clear();
    device.Activate();
    EXPECT_EQ(m_Events.StatusChanges, 1);
    if (c.Active) {
      ASSERT_TRUE(device.IsActive());
      EXPECT_TRUE(m_Events.Errors.empty()) << m_Events.Errors.front().second;
      EXPECT_EQ(device.m_Spectrum.PixelCount, 1024u);
      // Pixel 1023 lies at 200 + 0.4 × 1023 = 609.2, which shows that the whole block arrived with
      // the second read and not just its pixel count.
      EXPECT_NEAR(device.m_MeasData.Wavelength[1023], 200 + 0.4 * 1023, 1e-2);
      continue;
    }
    EXPECT_FALSE(device.IsActive());
    EXPECT_EQ(device.Handle(), 1000);
    EXPECT_EQ(device.Identity.m_Status, USB_AVAILABLE);
    // ActivationFailure and ActivationFunction keep the reason after the call has returned. The
    // error event must carry the same code and name, so both ways of asking agree.
    EXPECT_LT(device.ActivationFailure(), 0);
    EXPECT_STREQ(device.ActivationFunction(), "OSP_GetParameter");
    ASSERT_EQ(m_Events.Errors.size(), 1u);
    EXPECT_EQ(m_Events.Errors[0], (std::pair<int32_t, std::string>{device.ActivationFailure(), "OSP_GetParameter"}));
    EXPECT_EQ(reads, 3);
    // The board of the first round is still plugged and active here, so the check looks at the
    // entry listed last, which is the one plugged in this round.
    EXPECT_EQ(quorix::test::List().back().m_Status, USB_AVAILABLE) << "the library no longer holds it";
  }
}

// Activating an active device must not open it a second time: the handle stays the same and no
// error is raised. The measurement afterwards shows that the handle still works and that results
// still reach the device under it.
TEST_F(HWDeviceTest, ASecondActivationKeepsTheHandle) {
  THWDevice& device = Active(Variant::Usb4200, "TWICE");
  const int32_t handle = device.Handle();
  device.Activate();
  EXPECT_EQ(device.Handle(), handle);
  EXPECT_TRUE(device.IsActive());
  EXPECT_GE(device.StartMeasurement(kScanModeSingle, 1), 0);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  EXPECT_TRUE(m_Events.Errors.empty());
}

TEST_F(HWDeviceTest, ADestroyedActiveDeviceIsReleasedAndActivatesAgain) {
  THWDevice& first = Active(Variant::Usb4200, "AGAIN");
  // The destructor has to give the board back to the library without an explicit Deactivate.
  // `first` refers to a deleted object from here on and must not be used again.
  Destroy(first);
  const auto list = quorix::test::List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].m_Status, USB_AVAILABLE) << "the library no longer holds it";
  // Create takes the identity from the library's list, so this activation depends on the board
  // being listed as available again.
  THWDevice& second = Create("AGAIN");
  second.Activate();
  EXPECT_TRUE(second.IsActive());
  EXPECT_EQ(second.Identity.m_Status, USB_IN_USE_BY_APPLICATION);
}

// The heartbeat answer 2u << 15 is 65536, that is bit 16 alone. The device has to turn that bit
// into a message naming the serial. The message is searched for among all those shown, so others
// may come before or after it.
TEST_F(HWDeviceTest, CorruptFactorySettingsAreShown) {
  PlugBoard(Variant::Usb4200, "HB1", 1, 2048,
            [](boardemu::BoardOptions& o, DeviceConfigType&) { o.heartbeatResponse = 2u << 15; });
  Create("HB1").Activate();
  const auto messages = UserMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Device Configuration Error in: HB1"), messages.end());
}

// --- Settings --------------------------------------------------------------------------------------

class HWDeviceSettingsTest : public HWDeviceTest {
 protected:
  // Writes the device's element of "DeviceList.Xml" before the device is activated.
  void WriteSettings(const std::string& serial, const std::string& version,
                     const std::function<void(TXMLLib&, const std::string&)>& keys) {
    // Settings are read during activation, so a test has to call this before Activate. The node
    // ends in a backslash, so a caller appends just the key's name to it. The ASSERT at the end
    // leaves only this helper when saving fails; the calling test records the failure and runs on.
    TXMLLib xml;
    xml.Open(Settings() / "DeviceList.Xml");
    xml.SelectSection(kDeviceListRoot);
    const std::string node = DeviceElementName(serial) + "\\";
    xml.WriteString(node + "version", version);
    keys(xml, node);
    ASSERT_TRUE(xml.Save());
  }
  // Pixels count from 0, so 2047 is the last one of a 2048 pixel detector and a larger `last`
  // makes a block that does not fit. The 3 averages serve as a mark by which a test can tell that
  // the stored block was taken.
  static MeasConfigType Stored(float integrationTime, uint16_t last = 2047) {
    MeasConfigType meas = quorix::test::Meas(2048, integrationTime);
    meas.m_StopPixel = last;
    meas.m_NrAverages = 3;
    return meas;
  }
};

// Both rounds store the same values and differ in the version alone. Under 8.0 none of them may be
// taken: the integration time stays the board's, the trigger stays off and the store-to-RAM size
// stays at 1. Under 8.1 all of them apply.
TEST_F(HWDeviceSettingsTest, OnlyVersion81SettingsReplaceTheBoardsConfiguration) {
  for (const char* version : {"8.0", "8.1"}) {
    SCOPED_TRACE(version);
    const std::string serial = std::string("V") + version;
    WriteSettings(serial, version, [](TXMLLib& xml, const std::string& node) {
      const MeasConfigType meas = Stored(33);
      // The measurement parameters are stored as the raw bytes of the structure, so a change to
      // the layout of MeasConfigType also changes what is found in files written earlier.
      xml.WriteBinary(node + "MeasureParameters", std::as_bytes(std::span(&meas, 1)));
      // The trigger has a key outside the binary block. The block is applied first and this key
      // after it, which is why the trigger mode ends as 1.
      xml.WriteBool(node + "ExternalTrigger", true);
      xml.WriteInteger(node + "StoreToRamSize", 12);
    });
    BoardModel& board = PlugBoard(Variant::Usb4200, serial);
    THWDevice& device = Create(serial);
    device.Activate();
    ASSERT_TRUE(device.IsActive());
    const MeasConfigType onBoard = board.Config().m_MeasConfig;
    if (std::string(version) == "8.0") {
      EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_IntegrationTime, onBoard.m_IntegrationTime);
      EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_TriggerMode, 0);
      EXPECT_EQ(device.StoreToRamSize, 1);
    } else {
      EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_IntegrationTime, 33.0f);
      EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_NrAverages, 3u);
      EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_TriggerMode, 1) << "ExternalTrigger applies on top";
      EXPECT_EQ(device.StoreToRamSize, 12);
    }
  }
}

// A settings file that holds no settings this board reads (those of other boards only, or of an older
// version) leaves it its defaults: the wavelengths of its own block.
TEST_F(HWDeviceSettingsTest, ABoardTheSettingsFileHoldsNothingForMeasuresOnItsOwnWavelengths) {
  // An intercept of 500 is far from the 200 of the boards' own blocks, so a value taken from the
  // wrong element, or from the older version, would show at once in the first coefficient.
  WriteSettings("OTHER", "8.1",
                [](TXMLLib& xml, const std::string& node) { xml.WriteFloat(node + "Wavelength\\Intercept", 500); });
  WriteSettings("OLD", "8.0",
                [](TXMLLib& xml, const std::string& node) { xml.WriteFloat(node + "Wavelength\\Intercept", 500); });
  // NEW has no element in the file at all, while OLD has one whose version does not count. Both
  // must end with the coefficients 200 and 0.4 and not with zeros, since zeros would put every
  // pixel at the same wavelength.
  for (const char* serial : {"NEW", "OLD"}) {
    SCOPED_TRACE(serial);
    PlugBoard(Variant::Usb4200, serial, 1, 1024);
    THWDevice& device = Create(serial);
    device.Activate();
    ASSERT_TRUE(device.IsActive());
    EXPECT_DOUBLE_EQ(device.m_Spectrum.WavelengthCoefficients[0], 200);
    EXPECT_NEAR(device.m_Spectrum.WavelengthCoefficients[1], 0.4, 1e-6);
    EXPECT_NEAR(device.m_MeasData.Wavelength[1023], 200 + 0.4 * 1023, 1e-2);
  }
}

// A stored value is checked against the board before it is used. A stop pixel of 3000 does not
// exist on 2048 pixels, and 70000 exceeds the largest store-to-RAM size of 65535. Neither is cut
// down to fit: the board's own stop pixel and the size 1 remain.
TEST_F(HWDeviceSettingsTest, StoredValuesThatDoNotFitAreNotTaken) {
  WriteSettings("FIT", "8.1", [](TXMLLib& xml, const std::string& node) {
    const MeasConfigType meas = Stored(44, 3000);  // beyond the 2048 pixels
    xml.WriteBinary(node + "MeasureParameters", std::as_bytes(std::span(&meas, 1)));
    xml.WriteInteger(node + "StoreToRamSize", 70000);
  });
  BoardModel& board = PlugBoard(Variant::Usb4200, "FIT");
  THWDevice& device = Create("FIT");
  device.Activate();
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_StopPixel, board.Config().m_MeasConfig.m_StopPixel);
  EXPECT_EQ(device.StoreToRamSize, 1);
  // The setter keeps the same range as loading does: 0 is refused with false, and 65535 is the
  // largest value shown to be accepted.
  EXPECT_FALSE(device.SetStoreToRamSize(0));
  EXPECT_TRUE(device.SetStoreToRamSize(65535));
  EXPECT_EQ(device.StoreToRamSize, 65535);
}

// Values of several kinds are changed, written by ApplySettings and looked for in a second object.
// That object shares no memory with the destroyed one, so they can only have come back through its
// activation.
TEST_F(HWDeviceSettingsTest, SettingsWrittenAreReadBack) {
  THWDevice& device = Active(Variant::Usb4200, "RW1");
  device.m_DeviceConfig->m_MeasConfig.m_IntegrationTime = 12.5f;
  device.SetPwmFrequency(1000);
  device.SetPwmDutyCycle(40);
  device.SetStoreToRamSize(77);
  device.DigitalInOpts = {1, 3, 5};
  device.SetWavelengthCoefficients({300, 0.25, 0, 0, 0});
  device.ApplySettings(true);
  EXPECT_EQ(std::filesystem::file_size(Settings() / "IC_RW1.bin"), kIrradianceCalibrationSize);
  // The first object must let the board go before another can activate it.
  Destroy(device);

  THWDevice& again = Create("RW1");
  again.Activate();
  EXPECT_EQ(+again.m_DeviceConfig->m_MeasConfig.m_IntegrationTime, 12.5f);
  EXPECT_EQ(again.Frequency, 1000u);
  EXPECT_EQ(again.DutyCycle, 40);
  EXPECT_EQ(again.StoreToRamSize, 77);
  EXPECT_EQ(again.DigitalInOpts, (std::array<uint8_t, 3>{1, 3, 5}));
  EXPECT_DOUBLE_EQ(again.m_MeasData.WavelengthCoefficients[0], 300);
  // The wavelength table is computed again from the stored coefficients: pixel 4 lies at 300 +
  // 0.25 × 4 = 301.
  EXPECT_NEAR(again.m_MeasData.Wavelength[4], 301, 1e-9);
}

TEST_F(HWDeviceSettingsTest, SettingsTheFilesDoNotTakeAreSaidToTheUser) {
  THWDevice& device = Active(Variant::Usb4200, "NS1");
  // Activation may already have shown timed messages, so the later checks count from this number
  // and not from zero.
  const std::size_t shownBefore = TimedMessages().size();
  device.ApplySettings(true);
  EXPECT_EQ(TimedMessages().size(), shownBefore);
  EXPECT_TRUE(Services().IssueLog.empty());

  // The experiment folder now lies below a file: neither the settings nor the calibration file can be
  // written there.
  const auto blocked = Settings() / "blocked";
  // "blocked" is an ordinary file, so no folder can be made below it and writes to
  // "blocked/experiment/" must fail, whatever rights the test runs with.
  ASSERT_TRUE(platform::WriteFileAtomically(blocked, "x"));
  Services().ExperimentFolderValue = (blocked / "experiment").string() + "/";
  device.ApplySettings(true);
  const std::vector<TimedMessage> shown = TimedMessages();
  // Two files fail but the user sees one message, which names both of them. The issue log gets one
  // entry as well.
  ASSERT_EQ(shown.size(), shownBefore + 1);
  const TimedMessage& said = shown.back();
  EXPECT_EQ(said.DlgType, TMsgDlgType::Error);
  EXPECT_NE(said.Text.find("The settings of " + device.GetFriendlyName() + " could not be saved"), std::string::npos)
      << said.Text;
  EXPECT_NE(said.Text.find("DeviceList.Xml"), std::string::npos) << said.Text;
  EXPECT_NE(said.Text.find("IC_NS1.bin"), std::string::npos) << said.Text;
  EXPECT_EQ(Services().IssueLog.size(), 1u);

  // A later write that reaches its files says nothing, and holds what was applied.
  Services().ExperimentFolderValue = Settings().string() + "/";
  // Setting a new value first shows that a failed save does not stop later ones: the 9 has to
  // reach the file and come back in the next object. The message count stays at the one shown for
  // the failure.
  device.SetStoreToRamSize(9);
  device.ApplySettings(true);
  EXPECT_EQ(TimedMessages().size(), shownBefore + 1);
  Destroy(device);
  THWDevice& again = Create("NS1");
  again.Activate();
  EXPECT_EQ(again.StoreToRamSize, 9);
}

// The file is accepted by its size alone in this test: the full size is taken, and one byte less
// is treated as if there were no calibration. The contents are the same in both rounds apart from
// that last byte.
TEST_F(HWDeviceSettingsTest, IrradianceCalibrationFileOfExactSizeOnly) {
  for (const std::size_t size : {kIrradianceCalibrationSize, kIrradianceCalibrationSize - 1}) {
    SCOPED_TRACE(size);
    const std::string serial = "IC" + std::to_string(size);
    auto section = std::make_unique<DeviceConfigType>();
    std::memset(section.get(), 0, sizeof *section);
    section->m_IntensityCalib.m_CalibIntegrationTime = 7.5f;
    section->m_IntensityCalibDiameter = 600;
    section->m_IntensityCalib.m_CalibFactors[10] = 2.5f;
    const auto path = IrradianceCalibrationPath(Settings(), serial);
    ASSERT_TRUE(WriteIrradianceCalibrationFile(path, *section));
    // In the first round this changes nothing; in the second it cuts off the last byte. It has to
    // happen before Active, because the file is read during activation.
    std::filesystem::resize_file(path, size);
    THWDevice& device = Active(Variant::Usb4200, serial);
    const bool taken = size == kIrradianceCalibrationSize;
    EXPECT_EQ(device.CalibrationPresent(), taken);
    EXPECT_EQ(+device.m_DeviceConfig->m_IntensityCalibDiameter, taken ? 600u : 0u);
    // The measuring data carries its own copy of the diameter, so it must follow the device's
    // block in both cases: 600 when the file is taken, 0 when it is not.
    EXPECT_EQ(device.m_MeasData.Diameter, taken ? 600u : 0u);
  }
}

// Activation leaves two backups. The .bak2 file is the block byte for byte as read, still with the
// setpoint of -10; the .bak file holds the values the program works with, where the setpoint is
// raised to 5. The slash in the serial becomes an underscore, since it would otherwise split the
// file name into a folder and a file.
TEST_F(HWDeviceSettingsTest, BackupsOfTheBlockAsReadAndWithTheTecFloor) {
  BoardModel& board = PlugBoard(Variant::Usb4200, "E/1", 3, 1024, [](auto&, DeviceConfigType& c) {
    c.m_TecEnable = 1;
    c.m_TecSetpoint = -10;
  });
  THWDevice& device = Create("E/1");
  device.Activate();
  ASSERT_TRUE(device.IsActive());
  const DeviceConfigType onBoard = board.Config();
  const std::string image = Text(Settings() / "E_1.bak2");
  ASSERT_EQ(image.size(), sizeof(DeviceConfigType));
  EXPECT_EQ(std::memcmp(image.data(), &onBoard, image.size()), 0);
  const std::string bak = Text(Settings() / "E_1.bak");
  // The .bak file is a plain run of 4-byte values, so its length must divide by 4. The setpoint is
  // the third value from the end, 12 bytes before it. A value added at the end of that format
  // would move it.
  ASSERT_EQ(bak.size() % 4, 0u);
  float setpoint;
  std::memcpy(&setpoint, bak.data() + bak.size() - 3 * 4, 4);
  EXPECT_EQ(setpoint, 5.0f);
  EXPECT_EQ(+device.m_DeviceConfig->m_TecSetpoint, 5.0f);

  // An uncalibrated DU4100 default gets none.
  PlugBoard(Variant::Usb4100, "DEF1", 1, 2048, [](auto&, DeviceConfigType& c) {
    // These two coefficients are what marks the block as an unset default. There is nothing worth
    // keeping in it, so neither backup file may appear.
    c.m_Detector.m_WavelengthFit[0] = 270;
    c.m_Detector.m_WavelengthFit[1] = 2.83f;
  });
  Create("DEF1").Activate();
  EXPECT_FALSE(std::filesystem::exists(Settings() / "DEF1.bak"));
  EXPECT_FALSE(std::filesystem::exists(Settings() / "DEF1.bak2"));
}

// The default reflectance files are written only where there is none. Default2.wst exists with the
// user's line and must keep it byte for byte, while Default2.dst does not exist and is created.
TEST_F(HWDeviceSettingsTest, AnEditedDefaultReflectanceStandardSurvives) {
  const auto white = Settings() / "Default2.wst";
  ASSERT_TRUE(platform::WriteFileAtomically(white, "500   42.00000\r\n"));
  // The device's own white file cannot be read, so the defaults apply; the user's edit stays.
  WriteSettings("REFL", "8.1", [&](TXMLLib& xml, const std::string& node) {
    // This path leads to no file, which sends the device to its default standards during
    // activation.
    xml.WriteString(node + "CustomWhiteReflectanceFile", (Settings() / "missing.wst").string());
  });
  THWDevice& device = Active(Variant::Usb4200, "REFL");
  EXPECT_EQ(Text(white), "500   42.00000\r\n");
  EXPECT_DOUBLE_EQ(device.m_MeasData.WhiteReflectanceFactor[100], 1.0);
  EXPECT_TRUE(std::filesystem::exists(Settings() / "Default2.dst")) << "a missing default is written";
}

// The stored intercept of 321.5 differs from the board's 200. The stored value is still the one
// used; the device only tells the user about the difference and does not replace it.
TEST_F(HWDeviceSettingsTest, StoredWavelengthCalibrationThatDiffersFromTheBoardIsShown) {
  WriteSettings("WL1", "8.1",
                [](TXMLLib& xml, const std::string& node) { xml.WriteFloat(node + "Wavelength\\Intercept", 321.5); });
  THWDevice& device = Active(Variant::Usb4200, "WL1");
  const std::string friendlyId = device.m_DeviceConfig->m_UserFriendlyName;
  EXPECT_DOUBLE_EQ(device.m_MeasData.WavelengthCoefficients[0], 321.5);
  const auto messages = UserMessages();
  // This must end the test when it fails, because back() on an empty vector is undefined.
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("Your XML settings do not match the\nwavelength calibration settings in Eeprom"),
            std::string::npos);
  EXPECT_NE(messages.back().find("for spectrometer: " + friendlyId +
                                 "!\nPlease restore your factory wavelength\n"
                                 "coefficient settings!"),
            std::string::npos)
      << messages.back();
}

// The board first gets a calibration 50 above its own. With the default intercept of 200 that is
// 250; after restoring, the DU4200 is back at 200, while the DU4100 keeps 250. The call answers
// true in both cases, so its result does not tell whether the board was reset.
TEST_F(HWDeviceSettingsTest, RestoringFactorySettingsResetsTheBoardExceptOnTheDu4100) {
  for (const Variant variant : {Variant::Usb4100, Variant::Usb4200}) {
    const bool du4100 = variant == Variant::Usb4100;
    SCOPED_TRACE(du4100 ? "4100" : "4200");
    const std::string serial = du4100 ? "FAC1" : "FAC2";
    BoardModel& board = PlugBoard(variant, serial);
    THWDevice& device = Create(serial);
    device.Activate();
    const float factory = board.Config().m_Detector.m_WavelengthFit[0];
    device.StoreWavelengthCalibration({factory + 50, 0.5, 0, 0, 0});
    ASSERT_EQ(+board.Config().m_Detector.m_WavelengthFit[0], factory + 50);
    EXPECT_EQ(UserMessages().back(), "Wavelength Calibration successfully stored in EEProm");
    EXPECT_TRUE(device.RestoreFactorySettings());
    const float expected = du4100 ? factory + 50 : factory;
    EXPECT_EQ(+board.Config().m_Detector.m_WavelengthFit[0], expected);
    // The device has to take over what the board holds after the call, so both sides show the same
    // coefficient.
    EXPECT_DOUBLE_EQ(device.m_MeasData.WavelengthCoefficients[0], expected);
  }
}

// Storing writes to the board and leaves the device's working block as it was; only
// ReadIntensityCalibration brings the two together. A caller that wants to measure with the new
// calibration must therefore read it after storing it.
TEST_F(HWDeviceSettingsTest, IntensityCalibrationIsStoredOnTheBoardAndReadBack) {
  BoardModel& board = PlugBoard(Variant::Usb4200, "CAL1");
  THWDevice& device = Create("CAL1");
  device.Activate();
  std::vector<double> factors(2048, 0.5);
  // One factor differs from the others, so a table shifted by one pixel would be noticed.
  factors[7] = 3.25;
  ASSERT_TRUE(device.StoreIntensityCalibration(1, 400, factors, 6, 20.0f));
  const DeviceConfigType onBoard = board.Config();
  EXPECT_EQ(+onBoard.m_IntensityCalibDiameter, 400u);
  EXPECT_EQ(+onBoard.m_IntensityCalibType, 1);
  EXPECT_EQ(+onBoard.m_IntensityCalib.m_CalibFactors[7], 3.25f);
  EXPECT_EQ(+device.m_DeviceConfig->m_IntensityCalibDiameter, 0u) << "the working block is not changed";

  EXPECT_TRUE(device.ReadIntensityCalibration());
  EXPECT_TRUE(device.CalibrationPresent());
  EXPECT_EQ(+device.m_DeviceConfig->m_IntensityCalibDiameter, 400u);
  EXPECT_DOUBLE_EQ(device.m_MeasData.IrradianceCal[7], 3.25);
  // The smoothing given when storing, 6 pixels, becomes the smoothing of the active measurement
  // once the calibration is read, so that scans are smoothed as the calibration was.
  EXPECT_EQ(+device.m_ActiveConfig.m_SmoothPixels, 6);

  // A write the board refuses answers false and is reported.
  m_Events.Clear();
  // Command 0x02 is the write of the block, and the fault answers one such command with a refusal.
  // The false result and the error event must both come, since a caller may look at either.
  board.InjectFault(boardemu::Fault::NegativeAnswer(0x02, 1));
  EXPECT_FALSE(device.StoreIntensityCalibration(0, 500, factors, 0, 10.0f));
  ASSERT_EQ(m_Events.Errors.size(), 1u);
  EXPECT_EQ(m_Events.Errors[0].second, "OSP_SetParameter");
}

// --- Measuring ------------------------------------------------------------------------------------

// A scan whose read fails hands on nothing: its row keeps the last scan, corrected once, and the
// validation leaves the spectrum that was handed on before.
TEST_F(HWDeviceTest, AFailedReadHandsOnNothing) {
  // The board is plugged by hand and not through PlugBoard, because the test needs the USB device
  // itself to make a transfer fail, and PlugBoard returns only the board model.
  boardemu::BoardOptions options = quorix::test::Board(Variant::Usb4100, "STALE1", 2048);
  options.hardwareVersion = 0x02000000;  // no high-resolution converter: every value is multiplied by 4
  options.config = boardemu::DefaultConfig(1, 2048);
  usbemu::EmulatedUsbDevice& usb = m_Bus->Plug(std::move(options));
  OSP_UpdateUSBDevices();
  THWDevice& device = Create("STALE1");
  device.Activate();
  ASSERT_EQ(device.AdcMultiplier(), 4);
  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  ASSERT_TRUE(device.m_ResultIsNew);
  device.ValidateScopeData(0);
  // Both are copies and not references, since the next scan could change the originals. The row
  // already carries the factor 4: a raw 1000 is stored as 4000, and correcting it again would make
  // 16000.
  const std::vector<double> row = device.m_MeasData.Scans[0];
  const std::vector<double> handedOn = device.m_Spectrum.Scans.at(0);
  ASSERT_GT(row[1000], 0);

  // The next scan arrives, but its acknowledgement, and with it the read, fails.
  m_Events.Clear();
  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  // The fault is armed after the start, because the start command itself goes out over the same
  // kind of transfer. One failure is allowed, and it has to meet the acknowledgement of the scan.
  usb.FailBulkOut(quorix::kUsbErrorIo, 1);
  // DataReady comes even though the read failed, so that a waiting caller goes on. Whether there
  // is anything new to use is told by m_ResultIsNew, which must be false here.
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  ASSERT_FALSE(m_Events.Errors.empty());
  EXPECT_EQ(m_Events.Errors[0].second, "OSP_GetScopeData");
  EXPECT_FALSE(device.m_ResultIsNew);
  for (int p : {0, 100, 1000, 2047}) EXPECT_EQ(device.m_MeasData.Scans[0][p], row[p]) << "corrected twice at " << p;
  device.ValidateScopeData(0);
  EXPECT_EQ(device.m_Spectrum.Scans.at(0), handedOn);
}

// A board without the high-resolution converter delivers values four times smaller, and the device
// multiplies them to the same scale. What is lost are the steps in between: 1003 may come back as
// 250 × 4 = 1000. That is why the two scans are compared with a tolerance of 4.
TEST_F(HWDeviceTest, OneScanGivesTheSameValuesWithAndWithoutTheHighResolutionConverter) {
  THWDevice& fine = Active(Variant::Usb4200, "ADC1");
  THWDevice& coarse = Active(Variant::Usb4100, "ADC2", 1, 2048,
                             [](boardemu::BoardOptions& o, DeviceConfigType&) { o.hardwareVersion = 0x02000000; });
  EXPECT_EQ(fine.AdcMultiplier(), 1);
  EXPECT_EQ(coarse.AdcMultiplier(), 4);
  for (THWDevice* device : {&fine, &coarse}) {
    m_Events.Clear();
    EXPECT_EQ(device->StartMeasurement(kScanModeSingle, 1), 1);
    EXPECT_FALSE(device->IsMeasurementComplete());
    ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
    EXPECT_TRUE(device->IsMeasurementComplete());
    // The extra 50 ms give a second event for the same scan the time to arrive, if one was wrongly
    // raised.
    PumpFor(50);
    EXPECT_EQ(m_Events.DataReadies, 1);
    EXPECT_TRUE(m_Events.Errors.empty());
    EXPECT_EQ(device->m_MeasData.ScanCount, 1u);
  }
  for (int p : {0, 100, 1000, 2047}) EXPECT_NEAR(fine.m_MeasData.Scans[0][p], coarse.m_MeasData.Scans[0][p], 4) << p;
  EXPECT_GT(fine.m_MeasData.Scans[0][1000], 0);
}

TEST_F(HWDeviceTest, ResultMessagesAfterAStopOrWithErrors) {
  // With a scan period of an hour the board stays silent, so each result the device sees in this
  // test is one that was posted by hand.
  THWDevice& device = Active(Variant::Usb4200, "MSG1", 1, 2048, [](boardemu::BoardOptions& o, DeviceConfigType&) {
    o.scanPeriod = std::chrono::seconds(3600);  // the board's own result never comes
  });
  const int32_t handle = device.Handle();
  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  device.StopMeasurement();
  // The stop may have raised events of its own; the check below is about the posted message alone.
  m_Events.Clear();
  Post(device, WM_MEAS_READY, 0, handle);
  ASSERT_TRUE(DeliverPosted());
  EXPECT_EQ(m_Events.DataReadies, 0) << "dropped after the stop";

  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  // The first parameter of the message is a result or error code and the second the handle it
  // belongs to. A communication error does not complete the measurement here, and neither does a
  // good result carrying another handle.
  Post(device, WM_MEAS_READY, ERR_COMMUNICATION, handle);
  Post(device, WM_MEAS_READY, 0, handle + 1);
  ASSERT_TRUE(DeliverPosted());
  EXPECT_EQ(m_Events.DataReadies, 0) << "a lost link and another device's result are not ours";
  // Any number of dropped messages leaves the measurement running; this one ends it. A
  // pending-operation error is reported with its code -5 and still counts as a completed scan, so
  // the caller is not left waiting.
  Post(device, WM_MEAS_READY, ERR_OPERATION_PENDING, handle);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  ASSERT_EQ(m_Events.Errors.size(), 1u);
  EXPECT_EQ(m_Events.Errors[0], (std::pair<int32_t, std::string>{-5, "Message received"}));
  EXPECT_TRUE(device.IsMeasurementComplete());
  device.StopMeasurement();
}

// A result taken for the scan asked for while the library's own scan still runs (a stopped round's
// result posted late, or one the board sent twice): the next scan, which the library refuses while its
// run goes on, is asked for again after that run is stopped, and measuring does not end there.
TEST_F(HWDeviceTest, AScanRefusedWhileTheLibrarysOwnRunsIsAskedForAgain) {
  boardemu::BoardModel& board =
      PlugBoard(Variant::Usb4200, "LATE1", 1, 2048, [](boardemu::BoardOptions& o, DeviceConfigType&) {
        o.scanPeriod = std::chrono::seconds(3600);  // the board's own scan runs on for the whole test
      });
  THWDevice& device = Create("LATE1");
  device.Activate();
  ASSERT_TRUE(device.IsActive());
  // Counts the start commands that reached the board. The length is checked first, so a message
  // too short to hold a command byte is not read beyond its end.
  const auto starts = [&] {
    int n = 0;
    for (const auto& message : board.Received())
      n += message.size() > quorix::protocol::kCommandOffset &&
           message[quorix::protocol::kCommandOffset] == quorix::command::kSetStartMeasurement;
    return n;
  };
  const int32_t handle = device.Handle();
  ASSERT_EQ(device.StartMeasurement(kScanModeContinuous, 1), 1);
  ASSERT_EQ(starts(), 1);
  m_Events.Clear();
  Post(device, WM_MEAS_READY, 0, handle);  // not this start's: its scan has not been sent
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  // From here on device and library disagree: the device believes its scan is done, while the
  // library is still running the one the board has not answered.
  ASSERT_TRUE(device.IsMeasurementComplete());
  m_Events.Clear();

  // The library refuses this start at OSP_PrepareMeasure with -5. The device stops the library's
  // run and asks again, and the caller sees an ordinary start that returns 1, with no error event.
  EXPECT_EQ(device.StartMeasurement(kScanModeContinuous, 1), 1) << device.MeasuringState();
  EXPECT_TRUE(device.Measuring());
  EXPECT_FALSE(device.IsMeasurementComplete());
  // A refusal that was overcome must not remain as the reason of a failed start. It survives only
  // in the count of MeasuringState.
  EXPECT_EQ(device.StartRefusal().Code, 0);
  EXPECT_TRUE(m_Events.Errors.empty()) << m_Events.Errors.front().second << " " << m_Events.Errors.front().first;
  // The refused attempt fails while preparing, before anything is sent, so the board sees two
  // starts and not three.
  EXPECT_EQ(starts(), 2) << "the board's run was stopped and the scan asked for again";
  EXPECT_NE(device.MeasuringState().find("scans the library refused 1 (last: OSP_PrepareMeasure -5)"),
            std::string::npos)
      << device.MeasuringState();
  device.StopMeasurement();
}

// Ten scans are kept in the board's memory and announced by a single event, after which all of
// them have been read. The start therefore returns 1 and not 10.
TEST_F(HWDeviceTest, StoreToRamReadsEveryScanWithLabelsFromTheFirst) {
  THWDevice& device = Active(Variant::Usb4200, "STR1");
  ASSERT_TRUE(device.SetStoreToRamSize(10));
  ASSERT_EQ(device.StartMeasurement(kScanModeStoreToRam, 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  EXPECT_TRUE(m_Events.Errors.empty()) << m_Events.Errors.front().second;
  ASSERT_EQ(device.m_MeasData.ScanCount, 10u);
  // A board counts its time in 10 us units: the labels step by the measurement's integration time x averages.
  const auto& meas = device.m_DeviceConfig->m_MeasConfig;
  // One millisecond is 100 units of 10 us. At 10 ms and 2 averages, for example, the step is 10 ×
  // 2 × 100 = 2000, and the labels run 0, 2000, 4000. They begin at 0 because they are taken
  // relative to the first scan and not from the board's own running time.
  const auto step = uint32_t(std::lround(double(meas.m_IntegrationTime) * meas.m_NrAverages * 100));
  ASSERT_GT(step, 0u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(device.m_MeasData.TimeStamps[i], step * i) << i;
  EXPECT_GT(device.m_MeasData.Scans[9][500], 0);
  device.ValidateScopeData(0);
  // The running flag is raised at some point and must be down again in the last status event. A
  // display that follows these events would otherwise show a run that is long over.
  EXPECT_NE(std::find(m_Events.Statuses.begin(), m_Events.Statuses.end(), std::pair{kStatusStoreToRamRunning, 1}),
            m_Events.Statuses.end());
  EXPECT_EQ(m_Events.Statuses.back(), (std::pair{kStatusStoreToRamRunning, 0}));
}

// The board holds 50 scans and 100 are asked for. The start itself succeeds, and the shortage
// shows only when the result arrives, as error -40 with both numbers in its text.
TEST_F(HWDeviceTest, StoreToRamBeyondTheBoardsMemoryReportsBothCounts) {
  THWDevice& device = Active(Variant::Usb4200, "STR2", 1, 2048,
                             [](boardemu::BoardOptions& o, DeviceConfigType&) { o.storeToRamCapacity = 50; });
  ASSERT_TRUE(device.SetStoreToRamSize(100));
  // Sets a known count before the run. If any of the 50 scans were read, it would no longer be 1.
  device.m_MeasData.ScanCount = 1;
  ASSERT_EQ(device.StartMeasurement(kScanModeStoreToRam, 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  ASSERT_EQ(m_Events.Errors.size(), 1u);
  EXPECT_EQ(m_Events.Errors[0].first, -40);
  EXPECT_EQ(m_Events.Errors[0].second,
            "StoreToRam: the requested number of 100 scans could not be retrieved. With the current settings the "
            "maximum number of scans is 50.");
  EXPECT_EQ(device.m_MeasData.ScanCount, 1u) << "nothing read";
  EXPECT_TRUE(device.IsMeasurementComplete());
}

// Unlike the plain store-to-RAM mode, this one hands over its scans one by one: the start returns
// the 10 scans to expect and DataReady comes once for each. The measurement is complete only after
// the last of them.
TEST_F(HWDeviceTest, DynamicStoreToRamCompletesAfterItsScansWithTheStatusFilled) {
  THWDevice& device = Active(Variant::Usb4200, "DSTR");
  ASSERT_TRUE(device.SetStoreToRamSize(10));
  ASSERT_EQ(device.StartMeasurement(kScanModeDynamicStoreToRam, 1), 10);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 10; }));
  EXPECT_TRUE(device.IsMeasurementComplete());
  EXPECT_EQ(device.m_DstrStatus.m_TotalScans, 1000u);
  EXPECT_GT(device.m_DstrStatus.m_UsedScans, 0u);
  device.StopMeasurement();
}

// The count goes to the library as a signed 16-bit number, whose largest value is 32767. 40000 is
// cut to that and would otherwise turn negative; -7 is raised to 1.
TEST_F(HWDeviceTest, TriggeredScanCountsFitTheLibrarysSixteenBits) {
  THWDevice& device = Active(Variant::Usb4200, "CNT", 1, 2048, [](boardemu::BoardOptions& o, DeviceConfigType&) {
    o.scanPeriod = std::chrono::seconds(3600);
  });
  device.SetExternalTrigger(true);
  EXPECT_EQ(device.StartMeasurement(kScanModeSingle, 40000), 32767);
  device.StopMeasurement();
  EXPECT_EQ(device.StartMeasurement(kScanModeSingle, -7), 1);
  device.StopMeasurement();
}

// The integration time is scaled so that the last scan's peak would reach 58000. From 10 ms and a
// peak of 29000 that gives 58000 × 10 / 29000 = 20 ms, and the averages follow as 500 / 20 = 25.
TEST_F(HWDeviceTest, AutoConfigurationAimsTheLastScansPeakAtTheTarget) {
  THWDevice& device = Active(Variant::Usb4200, "AUTO");
  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  device.ValidateScopeData(0);
  const double peak = *std::max_element(device.m_Spectrum.Scans[0].begin(), device.m_Spectrum.Scans[0].end());
  // The proportional step worked out below is expected for a peak between these bounds. A change
  // to the emulated spectrum that leaves them ends the test here and not with a puzzling
  // difference later.
  ASSERT_GT(peak, 4000);
  ASSERT_LT(peak, 56000);
  device.m_DeviceConfig->m_MeasConfig.m_SmoothPixels = 4;
  device.m_ActiveConfig.m_SmoothPixels = 4;
  // Smoothing is set to 0 while the configuration runs, since it would flatten the peak being
  // aimed at. The old value is kept and comes back with StopAutoConfigure.
  ASSERT_TRUE(device.StartAutoConfigure(0));
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_SmoothPixels, 0);
  // False means that no further step is needed: this peak is settled in one.
  EXPECT_FALSE(device.AutoConfigureStep());
  const double expected = 58000 * 10.0 / peak;
  EXPECT_NEAR(+device.m_DeviceConfig->m_MeasConfig.m_IntegrationTime, expected, 1e-3);
  // nearbyint rounds halves to the even neighbour in the default rounding mode, so 12.5 gives 12.
  // The expected value uses the same function so that it agrees in such cases.
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_NrAverages, static_cast<uint32_t>(std::nearbyint(500 / expected)));
  EXPECT_EQ(+device.m_ActiveConfig.m_IntegrationTime, device.m_DeviceConfig->m_MeasConfig.m_IntegrationTime);
  device.StopAutoConfigure();
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_SmoothPixels, 4);
  // The smoothing was already given back by StopAutoConfigure, and the stop of the measurement
  // must not put back a remembered value a second time.
  device.StopMeasurement();
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_SmoothPixels, 4) << "a stop without auto-configuration keeps it";
}

// Two averages of 10 ms make 20 ms, and the detector's readout is added before rounding up. Types
// 1 and 6 end at 21, so their readout is at most 1 ms; type 2 ends at 23, so it lies above 2 ms;
// type 11 adds nothing.
TEST_F(HWDeviceTest, CycleTimeAddsTheDetectorsReadout) {
  const struct {
    uint8_t type;
    int32_t expected;  // 2 averages x 10 ms + readout, rounded up
  } cases[] = {{1, 21}, {2, 23}, {6, 21}, {11, 20}};
  for (const auto& c : cases) {
    THWDevice& device = Active(Variant::Usb4200, "CYC" + std::to_string(c.type), c.type);
    device.PreScan = false;
    device.m_ActiveConfig.m_IntegrationTime = 10;
    device.m_ActiveConfig.m_NrAverages = 2;
    device.m_DeviceConfig->m_MeasConfig.m_IntegrationTime = 10;
    EXPECT_EQ(device.GetCycleTime(), c.expected) << int(c.type);
  }
}

// --- Corrections ------------------------------------------------------------------------------------

TEST_F(HWDeviceTest, NonLinearityNeedsADarkOrDynamicDark) {
  // A constant of 2 in the fit divides the counts by 2, which makes the corrected value easy to
  // tell: a raw 3000 becomes 1500. The limit of 1e9 lies far above the counts of a scan, so no
  // pixel falls outside the fit.
  auto halve = [](boardemu::BoardOptions&, DeviceConfigType& c) {
    c.m_Detector.m_NonLinearityFit[0] = 2;
    c.m_Detector.m_NonLinearityHighCounts = 1e9;
  };
  THWDevice& plain = Active(Variant::Usb4200, "NL0");
  THWDevice& device = Active(Variant::Usb4200, "NL1", 1, 2048, halve);
  Services().Options().UseNonLinearityCorrection = true;
  auto measure = [&](THWDevice& d) {
    m_Events.Clear();
    EXPECT_EQ(d.StartMeasurement(kScanModeSingle, 1), 1);
    EXPECT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
    return d.m_MeasData.Scans[0][700];
  };
  // The two emulated boards deliver the same scan, so the uncorrected one serves as the reference
  // for the other.
  const double raw = measure(plain);
  EXPECT_DOUBLE_EQ(measure(device), raw) << "no dark: unchanged";
  // Only the state is set and no dark is measured. The correction looks at this state before it
  // applies, because the fit is meant for counts without their dark part.
  device.m_DarkState = kDarkSaved;
  EXPECT_DOUBLE_EQ(measure(device), raw / 2);
  Services().Options().UseNonLinearityCorrection = false;
  EXPECT_DOUBLE_EQ(measure(device), raw);
}

TEST_F(HWDeviceTest, StrayLightIsTheLibrarysSuppressionOfTheDarkCorrectedScan) {
  // The table becomes valid through the marker entry; with it, activation finds the suppression
  // available and switches it on. The window runs from 10 to 200, and the factors repeat the
  // pattern 0 to 0.006 every seven entries.
  THWDevice& device = Active(Variant::Usb4200, "SLS", 1, 2048, [](auto&, DeviceConfigType& c) {
    for (int i = 0; i < STRAYLIGHT_WINDOW_START_ENTRY; ++i) c.m_StrayLightTable[i] = 0.001f * (i % 7);
    c.m_StrayLightTable[STRAYLIGHT_WINDOW_START_ENTRY] = 10;
    c.m_StrayLightTable[STRAYLIGHT_WINDOW_END_ENTRY] = 200;
    c.m_StrayLightTable[STRAYLIGHT_MARKER_ENTRY] = STRAYLIGHT_MARKER_VALUE;
  });
  ASSERT_EQ(device.m_StrayLight.SLSAvailable, 1);
  ASSERT_EQ(device.m_StrayLight.SLSEnabled, 1);
  device.m_DarkState = kDarkSaved;
  std::fill(device.m_MeasData.Dark.begin(), device.m_MeasData.Dark.end(), 100.0);
  auto measure = [&] {
    m_Events.Clear();
    EXPECT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
    EXPECT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
    EXPECT_TRUE(m_Events.Errors.empty());
    return device.m_MeasData.Scans[0];
  };
  const std::vector<double> corrected = measure();
  // With the suppression off, the same board gives the scan as it was before. It is the input for
  // the comparison below.
  device.m_StrayLight.SLSEnabled = 0;
  const std::vector<double> raw = measure();

  std::vector<double> in(4096, 0.0), out(4096, 0.0);
  // The library works on counts without dark. The test takes the 100 off, runs the same
  // suppression directly, and adds the 100 back, which is the order the device has to follow as
  // well.
  for (int p = 0; p < 2048; ++p) in[p] = raw[p] - 100;
  ASSERT_EQ(OSP_SuppressStrayLight(device.Handle(), 1.0f, in.data(), out.data()), 0);
  for (int p : {0, 5, 300, 1024, 2047}) EXPECT_DOUBLE_EQ(corrected[p], out[p] + 100) << p;
  // Without this check the test would also pass if the suppression changed nothing.
  EXPECT_NE(corrected[1024], raw[1024]);
}

TEST_F(HWDeviceTest, FastReadoutLimitsFollowThePixelCount) {
  for (const uint16_t pixels : {uint16_t{1024}, uint16_t{2048}}) {
    SCOPED_TRACE(pixels);
    const std::string serial = "FR" + std::to_string(pixels);
    THWDevice& device = Active(Variant::Usb4200, serial, 3, pixels, [](boardemu::BoardOptions& o, DeviceConfigType&) {
      // The byte 0x9A is 154. Both versions carry it in the same place, and only the number of
      // pixels differs between the rounds.
      o.fpgaVersion = 0x01029A00;      // third byte 154
      o.firmwareVersion = 0x010B9A0C;  // third byte 154
    });
    const bool matches = pixels == 1024;
    // For this detector type the fast limit of 0.54 belongs to 1024 pixels. With 2048 the device
    // stays at 1.05 and shows a message with the pixel count that did not match.
    EXPECT_FLOAT_EQ(device.m_MinIntegrationTime, matches ? 0.54f : 1.05f);
    const auto messages = UserMessages();
    const bool shown = !messages.empty() && messages.back().find("Nr of Pixels     = 2048") != std::string::npos;
    EXPECT_EQ(shown, !matches);
  }
}

// SaveDark only asks for a dark. The light is switched off at once and the first four validated
// scans are let pass; the fifth becomes the dark. It is the validation that counts, so a scan that
// is measured but not validated brings the dark no nearer.
TEST_F(HWDeviceTest, DarkIsTakenFromTheFifthValidationAndTheStrobeComesBack) {
  THWDevice& device = Active(Variant::Usb4200, "DARK");
  device.ShutTriggerOnSaveDark = true;
  // The strobe setting is held in the device's block and in the active measurement. Both have to
  // get their 3 back afterwards, or the next start would measure without light.
  device.m_DeviceConfig->m_MeasConfig.m_StrobeControl = 3;
  device.m_ActiveConfig.m_StrobeControl = 3;
  device.SaveDark(0);
  EXPECT_EQ(device.DarkState(), kDarkPending);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_StrobeControl, 0);
  for (int i = 1; i <= 5; ++i) {
    m_Events.Clear();
    ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
    device.ValidateScopeData(0);
    if (i < 5) {
      EXPECT_EQ(device.DarkState(), kDarkPending) << i;
    }
  }
  EXPECT_EQ(device.DarkState(), kDarkSaved);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_StrobeControl, 3);
  EXPECT_EQ(+device.m_ActiveConfig.m_StrobeControl, 3);
  EXPECT_DOUBLE_EQ(device.m_MeasData.Dark[600], device.m_MeasData.Scans[0][600]);
}

// --- Detector modes and I/O ---------------------------------------------------------------------------

TEST_F(HWDeviceTest, PwmIsClampedAndNeverSentToTheCompactBoard) {
  BoardModel& compact = PlugBoard(Variant::Usb4050, "PWM0");
  THWDevice& small = Create("PWM0");
  small.Activate();
  small.SetPwmFrequency(1000);
  EXPECT_EQ(compact.PwmOutput(0).frequency, 0u);

  BoardModel& board = PlugBoard(Variant::Usb4200, "PWM1");
  THWDevice& device = Create("PWM1");
  device.Activate();
  device.SetPwmFrequency(100);
  EXPECT_EQ(device.Frequency, 500u);
  EXPECT_EQ(board.PwmOutput(0).frequency, 500u);
  device.SetPwmDutyCycle(150);
  EXPECT_EQ(device.DutyCycle, 100);
  EXPECT_EQ(board.PwmOutput(0).duty, 100);
}

// While a scan waits for its hardware trigger, the device refuses digital I/O with -5 and leaves
// the output as it was. The same calls work before the start.
TEST_F(HWDeviceTest, DigitalOutputIsRefusedWhileAHardwareTriggerWaits) {
  BoardModel& board = PlugBoard(Variant::Usb4200, "DIO1", 1, 2048, [](boardemu::BoardOptions& o, DeviceConfigType&) {
    o.scanPeriod = std::chrono::seconds(3600);
  });
  THWDevice& device = Create("DIO1");
  device.Activate();
  device.SetDigitalOut(3, true);
  EXPECT_EQ(board.DigitalOutput(3), 1);
  device.SetDigitalOut(3, false);
  EXPECT_EQ(board.DigitalOutput(3), 0);

  device.SetExternalTrigger(true);
  ASSERT_EQ(device.StartMeasurement(kScanModeSingle, 1), 1);
  m_Events.Clear();
  device.SetDigitalOut(3, true);
  ASSERT_EQ(m_Events.Errors.size(), 1u);
  EXPECT_EQ(m_Events.Errors[0],
            (std::pair<int32_t, std::string>{-5, "Unable to set digital out while waiting for trigger."}));
  EXPECT_EQ(board.DigitalOutput(3), 0);
  // False here is not the level of the input. Only the error event tells a refused read from an
  // input that is low.
  EXPECT_FALSE(device.GetDigitalIn(1));
  EXPECT_EQ(m_Events.Errors.back().second, "Unable to get digital in while waiting for trigger.");
  device.StopMeasurement();
}

TEST_F(HWDeviceTest, InputsOutputsAndTheCoolingSetpointReachTheBoard) {
  BoardModel& board = PlugBoard(Variant::Usb4200, "IO2", 3, 2048, [](auto&, DeviceConfigType& c) {
    c.m_TecEnable = 1;
    c.m_TecSetpoint = 10;
  });
  THWDevice& device = Create("IO2");
  device.Activate();
  board.SetDigitalInput(2, 1);
  EXPECT_TRUE(device.GetDigitalIn(2));
  board.SetDigitalInput(2, 0);
  EXPECT_FALSE(device.GetDigitalIn(2));
  device.SetAnalogOut(1, 2.5f);
  // The emulated board keeps its analog output in hundredths, so 2.5 reads as 250.
  EXPECT_EQ(board.AnalogOutput(1), 250);
  device.SetTecSetpoint(7.5f);
  EXPECT_EQ(+board.Config().m_TecSetpoint, 7.5f);
  EXPECT_EQ(+device.m_DeviceConfig->m_TecSetpoint, 7.5f);

  // A calibration written behind the device's back is taken by reading it again.
  DeviceConfigType changed = board.Config();
  // The change is made on the board directly, and the device cannot know of it. Until
  // ReadWavelengthCalibration is called, it goes on with the coefficients it read at activation.
  changed.m_Detector.m_WavelengthFit[0] = 345;
  board.SetConfig(changed);
  device.ReadWavelengthCalibration();
  EXPECT_DOUBLE_EQ(device.m_MeasData.WavelengthCoefficients[0], 345);
  EXPECT_NEAR(device.m_MeasData.Wavelength[0], 345, 1e-9);
  EXPECT_TRUE(m_Events.Errors.empty()) << m_Events.Errors.front().second;
}

// Mode 2 is remembered in SenseMode, but no command goes out, so the board stays in mode 1. The
// two values may therefore differ, and the field alone does not tell what the board is set to.
TEST_F(HWDeviceTest, SensitivityModeTwoIsStoredButNotSent) {
  BoardModel& board = PlugBoard(Variant::Usb4200, "SENS", 4);
  THWDevice& device = Create("SENS");
  device.Activate();
  device.SetSensitivityMode(1);
  EXPECT_EQ(board.SensitivityMode(), 1u);
  device.SetSensitivityMode(2);
  EXPECT_EQ(device.SenseMode, 2);
  EXPECT_EQ(board.SensitivityMode(), 1u);
}

TEST_F(HWDeviceTest, TemperaturesAreReadAtMostOnceASecond) {
  // Only the linear term of each fit is 1 and the others are 0, so a temperature equals its analog
  // input and changes whenever the input does.
  BoardModel& board = PlugBoard(Variant::Usb4200, "TEMP", 1, 2048, [](auto&, DeviceConfigType& c) {
    // Every temperature reads as the analog input itself.
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 5; ++i) c.m_TemperatureFit[k][i] = i == 1 ? 1.0f : 0.0f;
  });
  THWDevice& device = Create("TEMP");
  device.Activate();
  const float before = device.GetDetectorTemperature();
  // The manual clock has not moved since the first reading, so the device must answer with the
  // value it kept, although the input is now different. At 1001 ms, just past the second, it reads
  // again.
  board.SetAnalogInput(0, 2000);
  EXPECT_EQ(device.GetDetectorTemperature(), before);
  Clock().Advance(std::chrono::milliseconds(1001));
  EXPECT_NE(device.GetDetectorTemperature(), before);
}

// Several uses can claim the same output, and the test adds them one after another without taking
// the earlier ones back. After activation none of the choices 0 to 6 is shared; the three digital
// input options then claim 0, 1 and 2.
TEST_F(HWDeviceTest, SharedOutputs) {
  THWDevice& device = Active(Variant::Usb4200, "SHR");
  for (int choice = 0; choice <= 6; ++choice) EXPECT_FALSE(device.IsOutputShared(choice)) << choice;
  device.DigitalInOpts = {1, 3, 5};
  EXPECT_TRUE(device.IsOutputShared(0));
  EXPECT_TRUE(device.IsOutputShared(1));
  EXPECT_TRUE(device.IsOutputShared(2));
  device.ShutExceptWhenMeasuring = true;
  EXPECT_TRUE(device.IsOutputShared(3));
  Services().Options().LibsOptions.Enabled = true;
  Services().Options().LibsOptions.Mode = 0;
  // In LIBS mode 0 both 4 and 5 are taken; changing the mode to 1 sets 5 free again, so the answer
  // follows the options as they are at the time of the call.
  EXPECT_TRUE(device.IsOutputShared(4));
  EXPECT_TRUE(device.IsOutputShared(5));
  Services().Options().LibsOptions.Mode = 1;
  EXPECT_FALSE(device.IsOutputShared(5));
  device.m_ActiveConfig.m_StrobeControl = 2;
  EXPECT_TRUE(device.IsOutputShared(4));
}

// One device goes through the three roles in turn, so each role has to undo what the one before it
// set. As master it switches the board's synchronisation on and claims output 1; as slave it
// switches it off and waits for a trigger instead; standing alone it has both trigger mode and
// source back at 0.
TEST_F(HWDeviceTest, SynchronisationRoles) {
  BoardModel& board = PlugBoard(Variant::Usb4200, "SYNC");
  THWDevice& device = Create("SYNC");
  device.Activate();
  device.SetAsMaster();
  EXPECT_EQ(board.SyncMode(), 1);
  EXPECT_TRUE(device.IsSyncMaster());
  EXPECT_TRUE(device.IsOutputShared(1));
  device.SetAsSlave("OTHER");
  EXPECT_EQ(board.SyncMode(), 0);
  EXPECT_EQ(device.DeviceLinkMode, 2);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_TriggerMode, 1);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_TriggerSource, 1);
  EXPECT_EQ(+device.m_DeviceConfig->m_MeasConfig.m_TriggerSourceType, 0);
  device.SetAsStandalone();
  EXPECT_EQ(+device.m_ActiveConfig.m_TriggerMode, 0);
  EXPECT_EQ(+device.m_ActiveConfig.m_TriggerSource, 0);
}

TEST_F(HWDeviceTest, LibsShotsAreAveraged) {
  THWDevice& device = Active(Variant::Usb4200, "LIBS");
  // One real scan comes first, so that the rows of the measuring data and the spectrum have their
  // full size before the test writes into them.
  ASSERT_EQ(device.StartMeasurement(kScanModeLibs, 1), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_Events.DataReadies == 1; }));
  device.ValidateScopeData(0);
  for (int row = 0; row < 4; ++row) {
    // The same row is used for all four shots, with 10, 20, 30 and 40 in turn. Each append must
    // keep the values of that moment: the average is then (10 + 20 + 30 + 40) / 4 = 25, while four
    // views of the one row would give 40.
    device.m_MeasData.Scans[0][300] = 10.0 * (row + 1);
    device.AppendLibsScan(row, 4);
  }
  EXPECT_EQ(device.m_Spectrum.ScanCount, 4u);
  // The four rows are replaced by a single one that holds their average, so the scan count falls
  // from 4 to 1.
  device.AverageLibsScans(4, 1);
  EXPECT_EQ(device.m_Spectrum.ScanCount, 1u);
  EXPECT_DOUBLE_EQ(device.m_Spectrum.Scans[0][300], 25.0);
}

}  // namespace
}  // namespace lumetra8::test
