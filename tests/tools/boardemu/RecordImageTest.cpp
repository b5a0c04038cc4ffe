// The board's own encoding of the configuration records: each unit where the record layout puts
// it, in the board's byte order, and the model using it on the wire.
#include "boardemu/RecordImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "boardemu/BoardModel.h"

namespace boardemu {
namespace {

// Copies n bytes out of the image for comparison. Nothing checks the range, so offset + n must not
// exceed the image's size.
std::vector<uint8_t> At(const std::vector<uint8_t>& image, std::size_t offset, std::size_t n) {
  return {image.begin() + static_cast<std::ptrdiff_t>(offset), image.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

// Puts recognisable values at the far ends of arrays (defective pixel 29, stray light 4095, spare
// word 9, OEM byte 4095), so a unit of the wrong width anywhere before them shifts what the tests
// read.
std::shared_ptr<DeviceConfigType> Sample() {
  auto c = DefaultConfig(1, 0x0800);
  c->m_Detector.m_DefectivePixels[29] = 0x0102;
  c->m_Detector.m_NonLinearityHighCounts = 2.0;  // 0x4000000000000000
  c->m_SecondCalib.m_CalibIntegrationTime = 1.0f;
  c->m_StrayLightTable[4095] = 1.0f;  // 0x3F800000
  c->m_MeasConfig.m_StoreToRam = 0x0A0B;
  c->m_SpareTableB[9] = 0x01020304;
  c->m_EthernetSettings[0] = 0xC0;
  c->m_OemData[4095] = 0x77;
  return c;
}

TEST(RecordImage, BigEndianUnitsAtTheirOffsets) {
  const auto c = Sample();
  const auto image = EncodeDeviceConfig(*c, true);
  ASSERT_EQ(image.size(), 63484u);
  // An array's offset is its start plus index times unit size: defective pixel 29 has 16-bit
  // units, hence 196 + 58, and spare word 9 has 32-bit units, hence 49612 + 36. The last case,
  // 59388 + 4095 = 63483, is the image's final byte.
  struct Case {
    std::size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0xF7, 0xFC}},                   // 63484
      {68, {0x01, 0x08, 0x00}},            // detector type, pixels
      {71, {0x43, 0x48, 0x00, 0x00}},      // 200.0f
      {164, {0x40, 0, 0, 0, 0, 0, 0, 0}},  // 2.0
      {196 + 58, {0x01, 0x02}},
      {16652 + 3, {0x3F, 0x80, 0x00, 0x00}},
      {33043 + 4 * 4095, {0x3F, 0x80, 0x00, 0x00}},
      {49428 + 39, {0x0A, 0x0B}},
      {49612 + 36, {0x01, 0x02, 0x03, 0x04}},
      {49652, {0xC0}},        // network settings carried as they stand
      {49665, {0x60, 0x09}},  // port 2400 inside them, not reordered
      {59388 + 4095, {0x77}},
  };
  for (const auto& k : cases) EXPECT_EQ(At(image, k.offset, k.bytes.size()), k.bytes) << "offset " << k.offset;
}

TEST(RecordImage, LittleEndianImageIsTheRecordAndDecodingUndoesEncoding) {
  const auto c = Sample();
  const auto le = EncodeDeviceConfig(*c, false);
  // Compares raw memory, which holds because the record is packed and the host running the test is
  // little-endian too.
  EXPECT_EQ(std::memcmp(le.data(), c.get(), le.size()), 0);
  for (bool bigEndian : {false, true}) {
    // A fresh zeroed record for each byte order, so bytes left from the first pass cannot make the
    // second one succeed.
    auto back = std::make_unique<DeviceConfigType>();
    ASSERT_TRUE(DecodeDeviceConfig(EncodeDeviceConfig(*c, bigEndian), bigEndian, *back));
    EXPECT_EQ(std::memcmp(back.get(), c.get(), sizeof *back), 0);
    MeasConfigType m{};
    ASSERT_TRUE(DecodeMeasConfig(EncodeMeasConfig(c->m_MeasConfig, bigEndian), bigEndian, m));
    EXPECT_EQ(std::memcmp(&m, &c->m_MeasConfig, sizeof m), 0);
  }
  MeasConfigType m{};
  // The 40-byte image is all zeros, so even a partial decode would turn this 7 into 0.
  m.m_NrAverages = 7;
  EXPECT_FALSE(DecodeMeasConfig(std::vector<uint8_t>(40), true, m));
  EXPECT_EQ(m.m_NrAverages, 7u) << "a short image leaves the record alone";
}

// The record has no padding, so units also start at odd offsets: the strobe control at 25 and the
// laser wavelength at 35. The single byte at 17 reads the same in either order.
TEST(RecordImage, MeasConfigBigEndian) {
  MeasConfigType m{};
  m.m_StartPixel = 0x0102;
  m.m_IntegrationTime = 1.0f;
  m.m_NrAverages = 0x03040506;
  m.m_DarkForgetPercentage = 0x11;
  m.m_StrobeControl = 0x0708;
  m.m_LaserWavelength = 2.0f;
  const auto image = EncodeMeasConfig(m, true);
  EXPECT_EQ(At(image, 0, 2), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(At(image, 4, 4), (std::vector<uint8_t>{0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ(At(image, 12, 4), (std::vector<uint8_t>{0x03, 0x04, 0x05, 0x06}));
  EXPECT_EQ(image[17], 0x11);
  EXPECT_EQ(At(image, 25, 2), (std::vector<uint8_t>{0x07, 0x08}));
  EXPECT_EQ(At(image, 35, 4), (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x00}));
}

// The big-endian board on the wire: its configuration answer and the measurement configuration it
// takes are in its byte order.
TEST(RecordImage, BigEndianBoardUsesItOnTheWire) {
  // Declared before the model, so it is destroyed after it. No measurement is started here, so
  // only Receive adds to the list, and it has done so by the time it returns.
  struct Link : BoardLink {
    std::vector<std::vector<uint8_t>> sent;
    void SendToHost(std::vector<uint8_t> bytes, bool) override { sent.push_back(std::move(bytes)); }
  } link;
  BoardOptions options;
  options.variant = Variant::Usb4100;
  options.config = Sample();
  BoardModel model(options);
  model.Attach(&link);

  // The length field, 2, is little-endian even for this board and counts the command byte and the
  // zero after it. Only the payload follows the board's byte order.
  model.Receive(std::vector<uint8_t>{0x20, 0x00, 0x02, 0x00, 0x01, 0x00});
  ASSERT_EQ(link.sent.size(), 1u);
  ASSERT_EQ(link.sent[0].size(), 6u + 63484);
  EXPECT_EQ(At(link.sent[0], 6 + 69, 2), (std::vector<uint8_t>{0x08, 0x00}));

  MeasConfigType m = options.config->m_MeasConfig;
  m.m_StopPixel = 0x00FF;
  m.m_NrAverages = 3;
  // 0x2B is 43: the 41 bytes of the encoded record plus 2. With a smaller length the model would
  // cut the payload and refuse it.
  std::vector<uint8_t> request = {0x20, 0x00, 0x2B, 0x00, 0x05, 0x00};
  const auto image = EncodeMeasConfig(m, true);
  request.insert(request.end(), image.begin(), image.end());
  EXPECT_EQ(request[6 + 3], 0xFF);
  model.Receive(request);
  ASSERT_EQ(link.sent.size(), 2u);
  // 0x85 is the command 0x05 with the top bit set, the mark of a positive answer. Stop pixel 255
  // passes the range check because the sample has 2048 pixels.
  EXPECT_EQ(link.sent[1][4], 0x85);
  EXPECT_EQ(model.MeasConfig().m_StopPixel, 0x00FF);
  EXPECT_EQ(model.MeasConfig().m_NrAverages, 3u);
  model.Stop();
}

}  // namespace
}  // namespace boardemu
