// The board model on its own, through a recording link, as a socket transport would drive it.
#include "boardemu/BoardModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "boardemu/RecordImage.h"
#include "support/WaitUntil.h"

namespace boardemu {
namespace {

class RecordingLink : public BoardLink {
 public:
  void SendToHost(std::vector<uint8_t> bytes, bool data) override {
    {
      std::lock_guard lock(m_Mutex);
      m_Sent.push_back({std::move(bytes), data});
    }
    m_Cond.notify_all();
  }
  // The n-th message the board sent (0-based), waiting for it up to 5 s.
  std::pair<std::vector<uint8_t>, bool> Nth(std::size_t n) {
    std::unique_lock lock(m_Mutex);
    m_Cond.wait_for(lock, std::chrono::seconds(5), [&] { return m_Sent.size() > n; });
    return m_Sent.size() > n ? m_Sent[n] : std::pair<std::vector<uint8_t>, bool>{};
  }
  std::size_t Count() {
    std::lock_guard lock(m_Mutex);
    return m_Sent.size();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Cond;
  std::vector<std::pair<std::vector<uint8_t>, bool>> m_Sent;
};

std::vector<uint8_t> Request(uint8_t command, std::vector<uint8_t> payload = {}) {
  std::vector<uint8_t> m(6 + payload.size(), 0);
  m[0] = 0x20;
  m[2] = static_cast<uint8_t>(payload.size() + 2);
  m[3] = static_cast<uint8_t>((payload.size() + 2) >> 8);
  m[4] = command;
  std::copy(payload.begin(), payload.end(), m.begin() + 6);
  return m;
}

struct Fixture {
  explicit Fixture(Variant v, std::shared_ptr<const DeviceConfigType> config = nullptr) : model(Options(v, config)) {
    model.Attach(&link);
  }
  static BoardOptions Options(Variant v, std::shared_ptr<const DeviceConfigType> config) {
    BoardOptions o;
    o.variant = v;
    o.speedUp = 100;
    o.config = std::move(config);
    return o;
  }
  RecordingLink link;
  BoardModel model;
};

TEST(BoardModel, AnswersCarryTheRequestIdPlus0x80) {
  Fixture f(Variant::Eth4300);
  f.model.Receive(Request(0x13));
  const auto [answer, data] = f.link.Nth(0);
  EXPECT_FALSE(data);
  ASSERT_EQ(answer.size(), 92u) << "no padding on the Ethernet board";
  EXPECT_EQ(answer[0], 0x20);
  EXPECT_EQ(answer[2], 88);
  EXPECT_EQ(answer[4], 0x93);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&answer[18]), 9), "EMU000001");
}

TEST(BoardModel, UnsupportedRequestsGetCodeThreeAndHandlersCanBeAdded) {
  Fixture f(Variant::Eth4300);
  f.model.Receive(Request(0x70));
  EXPECT_EQ(f.link.Nth(0).first, (std::vector<uint8_t>{0x20, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00}));
  f.model.SetCommandHandler(0x70, [](std::span<const uint8_t>) { return HandlerResult{0, {4, 'E'}}; });
  f.model.Receive(Request(0x70));
  EXPECT_EQ(f.link.Nth(1).first, (std::vector<uint8_t>{0x20, 0x00, 0x04, 0x00, 0xF0, 0x00, 0x04, 'E'}));
}

TEST(BoardModel, UsbFourThreeHundredPadsWhatItSends) {
  Fixture f(Variant::Usb4300);
  f.model.Receive(Request(0x0A, {0}));
  const auto answer = f.link.Nth(0).first;
  EXPECT_EQ(answer.size(), 8u);
  EXPECT_EQ(answer[2], 3);
  EXPECT_EQ(answer[7], 0x00);
}

TEST(BoardModel, ScansWaitForTheAcknowledgementUnlessItIsSwitchedOff) {
  for (bool ackDisabled : {false, true}) {
    auto config = DefaultConfig(1, 64);
    config->m_MeasAckDisabled = ackDisabled;
    Fixture f(Variant::Usb4200, config);
    f.model.Receive(Request(0x06, {3, 0}));  // three scans
    EXPECT_EQ(f.link.Nth(0).first[4], 0x86);
    const auto [scan, data] = f.link.Nth(1);
    EXPECT_TRUE(data);
    EXPECT_EQ(scan[4], 0xB0);
    EXPECT_EQ(scan.size(), 6u + 4 + 2 * 64);
    if (ackDisabled)
      EXPECT_FALSE(f.link.Nth(3).first.empty()) << "the other scans follow without an acknowledgement";
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a scan that must not come
    EXPECT_EQ(f.link.Count(), ackDisabled ? 4u : 2u);
    f.model.Receive(std::vector<uint8_t>{0x21, 0x00, 0x02, 0x00, 0xC0, 0x00});
    EXPECT_EQ(f.link.Nth(2).first[4], 0xB0);
  }
}

TEST(BoardModel, FaultsApplyToTheNextMatchingMessageOnly) {
  Fixture f(Variant::Usb4200);
  f.model.InjectFault(Fault::NoAnswer(0x0B));
  f.model.InjectFault(Fault::WrongId(Fault::kAnyCommand, 0x55).Times(2));
  f.model.Receive(Request(0x0A, {0}));
  f.model.Receive(Request(0x0B, {0, 1}));
  f.model.Receive(Request(0x0B, {0, 1}));
  f.model.Receive(Request(0x0A, {0}));
  EXPECT_EQ(f.link.Nth(0).first[4], 0x55);
  EXPECT_EQ(f.link.Nth(1).first[4], 0x55);
  EXPECT_EQ(f.link.Nth(2).first[4], 0x8A);
  EXPECT_EQ(f.link.Count(), 3u) << "the first 0x0B went unanswered";
}

// Keeps only the id of each message, so a board sending as fast as it can fills no memory.
class IdLink : public BoardLink {
 public:
  void SendToHost(std::vector<uint8_t> bytes, bool) override {
    std::lock_guard lock(m_Mutex);
    m_Ids.push_back(bytes.size() > 4 ? bytes[4] : 0);
  }
  std::size_t Count() {
    std::lock_guard lock(m_Mutex);
    return m_Ids.size();
  }
  uint8_t Id(std::size_t n) {
    std::lock_guard lock(m_Mutex);
    return n < m_Ids.size() ? m_Ids[n] : 0;
  }

 private:
  std::mutex m_Mutex;
  std::vector<uint8_t> m_Ids;
};

TEST(BoardModel, RequestsGetThroughWhileScansAreDueBackToBack) {
  auto config = DefaultConfig(1, 2048);
  config->m_MeasAckDisabled = 1;
  BoardOptions options;
  options.variant = Variant::Usb4200;
  options.scanPeriod = std::chrono::microseconds(1);  // shorter than making a scan takes
  options.config = config;
  IdLink link;
  BoardModel model(options);
  model.Attach(&link);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const std::size_t before = link.Count();
    model.Receive(Request(0x06, {0xFF, 0xFF}));  // continuous
    ASSERT_TRUE(support::WaitUntil([&] { return link.Count() > before + 100; }, std::chrono::seconds(10)));
    EXPECT_EQ(link.Id(before), 0x86) << "the start's answer leaves before its first scan";
    EXPECT_EQ(link.Id(before + 1), 0xB0);

    // From another thread: a request that never gets the model's lock would hang this one for good.
    std::atomic<bool> answered{false};
    std::thread host([&] {
      model.Receive(Request(0x0F));
      answered = true;
    });
    if (!support::WaitUntil([&] { return answered.load(); }, std::chrono::seconds(10))) {
      ADD_FAILURE() << "the stop did not get the model's lock within 10 s while scans were due back to back";
      std::_Exit(1);
    }
    host.join();
    const std::size_t count = link.Count();
    EXPECT_EQ(link.Id(count - 1), 0x8F) << "no scan after the stop's answer";
    EXPECT_FALSE(model.Measuring());
  }
  EXPECT_EQ(static_cast<std::size_t>(model.ScansSent()) + 6, link.Count()) << "three starts and three stops";
}

// The values of the one scan a board sends for a run of `meas` (prepared and started as the library does
// it), each as one scan of the detector gives it: divided by the averages.
std::vector<double> OneScan(const BoardOptions& options, MeasConfigType meas) {
  RecordingLink link;  // outlives the model, whose clock thread sends to it
  BoardModel model(options);
  model.Attach(&link);
  model.Receive(Request(0x05, EncodeMeasConfig(meas, false)));
  model.Receive(Request(0x06, {1, 0}));
  EXPECT_EQ(link.Nth(0).first[4], 0x85);
  EXPECT_EQ(link.Nth(1).first[4], 0x86);
  const auto [scan, data] = link.Nth(2);
  EXPECT_TRUE(data);
  const bool wide = BoardModel::WideSamples(meas);
  const std::size_t first = 6 + 4 + (wide ? 2 : 0), size = wide ? 4 : 2;
  std::vector<double> values;
  for (std::size_t at = first; at + size <= scan.size(); at += size) {
    uint32_t v = 0;
    for (std::size_t b = 0; b < size; ++b) v |= uint32_t{scan[at + b]} << (8 * b);
    values.push_back(static_cast<double>(v) / std::max<uint32_t>(meas.m_NrAverages, 1));
  }
  EXPECT_EQ(values.size(), BoardModel::ValueCount(*options.config, meas));
  return values;
}

// As a detector's: the light a pixel collects over the integration time, over the offset it reads with no
// time at all, and never above the converter's full scale; the shielded dark pixels read the offset at
// any time. So an automatic choice of the time settles on the board.
TEST(BoardModel, CountsGrowWithTheIntegrationTimeUpToTheConvertersFullScale) {
  BoardOptions hump;
  hump.variant = Variant::Usb4200;
  hump.speedUp = 100;
  hump.config = DefaultConfig(3, 256);  // a detector with 18 dark values ahead of its pixels
  BoardOptions lamp = hump;
  lamp.emissionLines = {{60, 20000, 2}, {180, 45000, 3}};
  const std::size_t darkValues = 18;
  for (const auto& [name, options] : {std::pair{"the default hump", hump}, std::pair{"a lamp's lines", lamp}}) {
    for (const uint32_t averages : {1u, 4u}) {
      SCOPED_TRACE(std::string(name) + ", averages " + std::to_string(averages));
      MeasConfigType meas = options.config->m_MeasConfig;
      meas.m_NrAverages = averages;
      meas.m_IntegrationTime = 0;
      const std::vector<double> offset = OneScan(options, meas);
      meas.m_IntegrationTime = 10;
      const std::vector<double> reference = OneScan(options, meas);
      ASSERT_EQ(reference.size(), offset.size());
      ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 10000);
      for (const float ms : {2.5f, 5.0f, 20.0f, 100.0f}) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        meas.m_IntegrationTime = ms;
        const std::vector<double> values = OneScan(options, meas);
        ASSERT_EQ(values.size(), reference.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (i < darkValues) {
            EXPECT_EQ(values[i], reference[i]) << "dark value " << i;
            continue;
          }
          const double light = (reference[i] - offset[i]) * ms / 10;
          EXPECT_NEAR(values[i], std::min(offset[i] + light, 65535.0), 1 + ms / 20) << "value " << i;
        }
        const double highest = *std::max_element(values.begin(), values.end());
        EXPECT_LE(highest, 65535);
        if (ms >= 100) {
          EXPECT_EQ(highest, 65535) << "the brightest pixels saturate";
        }
      }
    }
  }
}

// A board stamps each scan with its own clock in units of 10 µs: one scan after the other, the labels step
// by the integration time times the averages, whatever the emulator's speed.
TEST(BoardModel, TimeLabelsStepByTheIntegrationTimeTimesTheAverages) {
  const struct {
    float Ms;
    uint32_t Averages;
    uint32_t Step;
  } cases[] = {{10, 1, 1000}, {2.5f, 4, 1000}, {100, 2, 20000}, {0.5f, 3, 150}, {0.02f, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Ms) + " ms x " + std::to_string(c.Averages));
    auto config = DefaultConfig(1, 64);
    config->m_MeasAckDisabled = 1;
    BoardOptions options = Fixture::Options(Variant::Usb4200, config);
    options.speedUp = 1000;
    RecordingLink link;  // outlives the model, whose clock thread sends to it
    BoardModel model(options);
    model.Attach(&link);
    MeasConfigType meas = config->m_MeasConfig;
    meas.m_IntegrationTime = c.Ms;
    meas.m_NrAverages = c.Averages;
    model.Receive(Request(0x05, EncodeMeasConfig(meas, false)));
    model.Receive(Request(0x06, {3, 0}));
    ASSERT_EQ(link.Nth(1).first[4], 0x86);
    std::vector<uint32_t> labels;
    for (std::size_t n = 2; n < 5; ++n) {
      const auto [scan, data] = link.Nth(n);
      ASSERT_TRUE(data);
      ASSERT_GE(scan.size(), 10u);
      labels.push_back(scan[6] | uint32_t{scan[7]} << 8 | uint32_t{scan[8]} << 16 | uint32_t{scan[9]} << 24);
    }
    EXPECT_EQ(labels[0], options.firstTimeLabel);
    EXPECT_EQ(labels[1] - labels[0], c.Step);
    EXPECT_EQ(labels[2] - labels[1], c.Step);
  }
}

}  // namespace
}  // namespace boardemu
