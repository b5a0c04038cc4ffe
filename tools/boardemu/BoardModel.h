#pragma once
// The spectrometer board emulator: one model of a board of any of the four variants, free of any
// transport. A transport hands it each message the library sends (Receive) and carries what the
// board sends back through a BoardLink: in-process behind the emulated USB bus (tools/usbemu), or
// behind sockets for the Ethernet model.
//
// The model
// - holds an identity (serial number, friendly name, firmware/FPGA/hardware version words,
//   extended versions) and a device configuration (DeviceConfigType, kept in host order; the
//   4100 and 4050 variants send and receive it big-endian), a factory copy of it, a measurement
//   configuration, digital and analog inputs and outputs, PWM outputs, the detector EEPROM, a
//   firmware image and, on the 4300, the five control blocks of its USB controller;
// - answers every request of the command table with the variant's byte order and answer layout;
//   requests another variant does not know get a negative answer with code 3 (not supported),
//   malformed payloads code 1 (invalid parameter);
// - generates scans while measuring, one every (integration time x averages) / speedUp
//   milliseconds, and, unless the configuration's m_MeasAckDisabled is set, sends the next scan
//   only after the library's acknowledgement (21 00 02 00 C0 00);
// - runs store-to-RAM: a start with m_StoreToRam > 0 takes that many scans into its memory (no
//   acknowledgements), then sends the end message; requests 0x07/0x08 read the stored scans back
//   one by one (code 11, no spectra in RAM, after the last);
// - runs the status mode (start count 0xFFFE, 4200/4300): after every scan a status event
//   (total = its store-to-RAM capacity, used = scans so far, flags bit 0 = stop once used reaches
//   m_StoreToRam when that is above 0).
//
// Choices the board side makes, fixed here once:
// - Data message ids: 0xB0 for a scan with 16-bit samples, 0xB1 with 32-bit samples; with a CRC
//   (configuration byte m_CrcInDataMessage set, 4200/4300 only) 0xB6 for 16-bit and 0xB7 for
//   32-bit samples. 0xB8/0xB9 and 0xB3 are never sent; 0xB2 carries the stored-scan count.
// - 32-bit samples (and the averaging word) are sent when averages > 1 or the trigger is a
//   hardware level trigger, exactly as the library expects; 32-bit values are sums over the
//   averages, 16-bit values single scans.
// - The CRC is the IEEE 802.3 CRC-32 (zlib's) over the samples only, each taken little-endian:
//   2 bytes per value with 16-bit samples, 4 bytes per value with 32-bit samples.
// - The USB 4300 pads every message it sends with zero bytes to a multiple of 4 (the length field
//   does not count them); it accepts padded requests. No other variant pads.
// - A stored scan read with 0x08 carries the averaging word on every variant but the 4100.
// - The detector EEPROM key word is checked only when BoardOptions::eepromKeyWord is not 0; a
//   wrong one gets code 2 (invalid password).
// - Scan values are deterministic (SampleValue), so tests can predict every value. As a detector's,
//   they are an offset plus the light collected over the integration time (a hump in the middle at
//   31,000 counts in 10 ms), and a single scan saturates at the converter's full scale of 65,535:
//   an automatic choice of the integration time settles on the board as on a real one.
//
// Fault injection (InjectFault): the next answers (to one command or any) or data messages can
// be turned into negative answers, answers with a wrong id, no answer, late answers, short or
// oversize messages, or be preceded by junk bytes. Faults of the transfer itself (errors,
// time-outs, unplugging) belong to the transport's emulation.
//
// Threads: Receive runs on the caller's thread and answers there; scans, late answers and
// store-to-RAM end messages come from the model's own clock thread. Answers and the clock thread's
// messages go to the link with the model's lock held, so the host gets them in the order the board
// decided on them (the answer to a start before that start's first scan); a link therefore only
// queues what it is given and never calls back into the model. The link is never called after Stop.
// A caller waiting for the lock gets it before the clock thread's next scan, even when scans are due
// back to back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quorix.h"

namespace boardemu {

enum class Variant { Usb4100, Usb4050, Usb4300, Usb4200, Eth4300 };

// The USB product id of a variant (0 for the Ethernet board).
uint16_t ProductId(Variant variant);
bool IsBigEndian(Variant variant);

// Where the board's messages go. `data` marks unsolicited data messages (the Ethernet model sends
// them on its data connection); a message may be preceded by junk and followed by padding.
class BoardLink {
 public:
  virtual ~BoardLink() = default;
  virtual void SendToHost(std::vector<uint8_t> bytes, bool data) = 0;
};

struct BoardOptions {
  Variant variant = Variant::Usb4200;
  std::string serial = "EMU000001";  // at most 9 characters
  std::string friendlyName = "Emulated spectrometer";
  uint32_t firmwareVersion = 0x010B000C;  // 1.11.0.12, major number in the top byte
  uint32_t fpgaVersion = 0x01020000;
  uint32_t hardwareVersion = 0x03000000;
  uint32_t extendedVersion[3] = {0x02000001, 0x02000002, 0x02000003};
  uint8_t status = 0;
  // Scans come this many times faster than integration time x averages.
  double speedUp = 1.0;
  // When not 0: the time between scans, whatever the measurement configuration says.
  std::chrono::microseconds scanPeriod{0};
  // The time label of a run's first scan; each later one is the board's time later, in units of 10 µs:
  // integration time x averages per scan (of the emulated clock, not sped up).
  uint32_t firstTimeLabel = 1;
  // Scans the board's memory holds: a store-to-RAM run asking for more stores this many.
  uint32_t storeToRamCapacity = 1000;
  uint32_t eepromKeyWord = 0;  // 0: any key word is accepted
  // The heartbeat's response word (its second word echoes the request).
  uint32_t heartbeatResponse = 0;
  // Pads sent messages to a multiple of 4 bytes; by default only the USB 4300 does.
  std::optional<bool> padOutgoing;
  // The configuration; DefaultConfig when not set.
  std::shared_ptr<const DeviceConfigType> config;
  // A lamp's emission lines (Gaussians over a flat 600 counts, their heights and that level at the
  // default integration time of 10 ms) in place of the default hump; the scans are then those of a
  // calibration lamp.
  struct EmissionLine {
    double pixel = 0;
    double height = 0;     // counts above the base
    double deviation = 2;  // pixels
  };
  std::vector<EmissionLine> emissionLines;
  // The flat light under the emission lines, in counts above the offset at 10 ms: a dim sample's is so low
  // that even the longest integration time stays far below full scale.
  double lineBase = 100.0;
};

// A plausible configuration: detector type, pixel count, a linear wavelength fit from 200 nm,
// acknowledgements on, no CRC, TCP port 2400 in the network settings.
std::shared_ptr<DeviceConfigType> DefaultConfig(uint8_t detectorType = 1, uint16_t pixels = 2048);

// Leading dark values a detector type delivers ahead of its pixels.
std::size_t DarkValueCount(uint8_t detectorType);

struct Fault {
  enum class Kind {
    kNegativeAnswer,   // value: board error code; lengthField: what the header claims (8 bytes sent)
    kWrongId,          // value: the id the answer carries instead
    kNoAnswer,         // the message is not sent
    kLateAnswer,       // value: delay in ms (of the emulated clock, not sped up)
    kShortMessage,     // value: payload bytes kept; the length field matches
    kOversizeMessage,  // value: payload bytes added; the length field matches
    kJunkBefore,       // junk: bytes sent in front of the message
  };
  static constexpr uint8_t kAnyCommand = 0xFF;

  // The usual faults, on the answer to `command` (kAnyCommand: any answer).
  static Fault NegativeAnswer(uint8_t command, int boardCode, uint16_t lengthField = 4);
  static Fault WrongId(uint8_t command, uint8_t id);
  static Fault NoAnswer(uint8_t command = kAnyCommand);
  static Fault LateAnswer(uint8_t command, int delayMs);
  static Fault ShortMessage(uint8_t command, int payloadBytes);
  static Fault OversizeMessage(uint8_t command, int extraBytes);
  static Fault JunkBefore(uint8_t command, std::vector<uint8_t> junk);
  // The same fault on the next data messages instead of an answer.
  Fault OnData() const;
  Fault Times(int n) const;

  Kind kind = Kind::kNoAnswer;
  // The answer to this request command (kAnyCommand: any answer) or, with data set, the next data
  // message.
  uint8_t command = kAnyCommand;
  bool data = false;
  int value = 0;
  uint16_t lengthField = 4;
  std::vector<uint8_t> junk;
  int times = 1;
};

// What an added command handler answers: a payload, or a negative answer with errorCode.
struct HandlerResult {
  uint8_t errorCode = 0;
  std::vector<uint8_t> payload;
};
using CommandHandler = std::function<HandlerResult(std::span<const uint8_t> payload)>;

class BoardModel {
 public:
  explicit BoardModel(BoardOptions options);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // Connects the model to its transport; null detaches it (nothing is sent while detached).
  void Attach(BoardLink* link);
  // Ends the clock thread; nothing is sent afterwards. Called by the destructor.
  void Stop();

  // One message from the library, header first; padding after it is ignored.
  void Receive(std::span<const uint8_t> message);
  // The 4300's vendor control request (device to host): bytes written, or -1 for a stall.
  int ControlIn(uint8_t request, std::span<uint8_t> out);

  // Sends bytes to the host as the board would, e.g. a stale or unknown data message.
  void SendRaw(std::vector<uint8_t> bytes, bool data);
  // Adds or replaces the handler of a command (for example the Ethernet-only requests).
  void SetCommandHandler(uint8_t command, CommandHandler handler);

  void InjectFault(Fault fault);
  void ClearFaults();

  // ---- State for tests ----
  const BoardOptions& Options() const { return m_Options; }
  Variant GetVariant() const { return m_Options.variant; }
  DeviceConfigType Config() const;
  void SetConfig(const DeviceConfigType& config);
  MeasConfigType MeasConfig() const;
  // Every message received, as received (padding included).
  std::vector<std::vector<uint8_t>> Received() const;
  std::size_t ReceivedCount() const;
  int AcksReceived() const;
  int ScansSent() const;
  bool Measuring() const;
  std::size_t StoredScans() const;
  uint8_t DigitalOutput(uint8_t output) const;
  void SetDigitalInput(uint8_t input, uint8_t value);
  uint16_t AnalogOutput(uint8_t output) const;  // the value x 100 as sent
  void SetAnalogInput(uint8_t input, uint16_t raw);
  struct Pwm {
    uint32_t frequency = 0;
    uint8_t duty = 0;
  };
  Pwm PwmOutput(uint8_t output) const;
  uint8_t SyncMode() const;
  uint8_t HwTriggeredMode() const;
  uint32_t SensitivityMode() const;
  uint8_t PrescanMode() const;
  bool SimulatedMeasurement() const;
  std::vector<uint8_t> FirmwareImage() const;
  std::vector<uint8_t> Eeprom() const;
  // The 4300's USB controller logs: appending advances the log's counter by one.
  void AppendStateLog(uint8_t value);
  void AppendEventLog(uint8_t code, uint8_t data);
  void SetProtocolVersions(uint16_t min, uint16_t max, uint16_t requested, uint16_t usbStatus);

  // The value at `valueIndex` of scan `scanNumber` (0-based) for a run of `meas`: leading dark
  // values, then the pixels from m_StartPixel, which grow with meas.m_IntegrationTime up to 65,535;
  // summed over the averages with 32-bit samples.
  static uint32_t SampleValue(const DeviceConfigType& config, const MeasConfigType& meas, std::size_t valueIndex,
                              uint32_t scanNumber);
  static std::size_t ValueCount(const DeviceConfigType& config, const MeasConfigType& meas);
  static bool WideSamples(const MeasConfigType& meas);
  uint32_t TimeLabel(uint32_t scanNumber) const;

 private:
  struct Outgoing {
    std::vector<uint8_t> bytes;
    bool data = false;
    std::chrono::steady_clock::time_point due;
  };
  struct StoredScan {
    uint32_t timeLabel = 0;
    std::vector<uint32_t> values;
  };
  using Clock = std::chrono::steady_clock;

  // The model's lock for every caller but the clock thread (see ClockLoop).
  std::unique_lock<std::mutex> HostLock() const;
  void ClockLoop();
  void Emit(std::vector<Outgoing> out);
  // Builds a board message (header + payload) with the variant's padding and the faults that
  // match it; none when a fault drops it. Caller holds m_Mutex.
  std::optional<Outgoing> Shape(uint8_t kind, uint8_t id, std::vector<uint8_t> payload, bool data,
                                uint8_t requestCommand);
  std::optional<Outgoing> Answer(uint8_t command, const HandlerResult& result);
  HandlerResult Handle(uint8_t command, std::span<const uint8_t> payload);
  bool Supports(uint8_t command) const;

  HandlerResult StartMeasurement(std::span<const uint8_t> payload);
  HandlerResult StopMeasurement();
  HandlerResult ReadStoredScan(bool wide);
  HandlerResult Identity() const;
  HandlerResult ReceiveConfig(std::span<const uint8_t> payload, DeviceConfigType& target);
  HandlerResult SendConfig(const DeviceConfigType& source) const;
  HandlerResult Eeprom(uint8_t command, std::span<const uint8_t> payload);
  void MaybeGenerateScan(Clock::time_point now, std::vector<Outgoing>& out);
  std::vector<uint32_t> ScanValues(uint32_t scanNumber) const;
  std::vector<uint8_t> ScanPayload(uint32_t timeLabel, const std::vector<uint32_t>& values, bool wide, bool crc) const;
  Clock::duration ScanPeriod() const;
  void Put16(std::vector<uint8_t>& p, uint16_t v) const;
  void Put32(std::vector<uint8_t>& p, uint32_t v) const;
  uint16_t Get16(std::span<const uint8_t> p, std::size_t offset) const;
  uint32_t Get32(std::span<const uint8_t> p, std::size_t offset) const;
  bool BigEndian() const { return IsBigEndian(m_Options.variant); }

  const BoardOptions m_Options;
  mutable std::mutex m_Mutex;
  std::condition_variable m_ClockCond;
  // Callers waiting for m_Mutex; the clock thread lets them go first and waits on m_HostsServed.
  mutable std::atomic<int> m_HostsWaiting{0};
  mutable std::condition_variable m_HostsServed;
  std::mutex m_LinkMutex;
  BoardLink* m_Link = nullptr;
  bool m_Stopped = false;
  std::thread m_Clock;

  std::unique_ptr<DeviceConfigType> m_Config;
  std::unique_ptr<DeviceConfigType> m_Golden;
  MeasConfigType m_Meas{};
  bool m_MeasConfigured = false;
  std::vector<std::vector<uint8_t>> m_Received;
  std::deque<Fault> m_Faults;
  std::map<uint8_t, CommandHandler> m_Handlers;
  std::vector<Outgoing> m_Delayed;

  // Measurement.
  bool m_Measuring = false;
  int32_t m_Remaining = 0;  // scans still to send; -1 continuous
  bool m_StatusMode = false;
  bool m_Storing = false;
  bool m_AwaitingAck = false;
  uint32_t m_ScanNumber = 0;
  Clock::time_point m_NextScan{};
  int m_ScansSent = 0;
  int m_Acks = 0;
  std::deque<StoredScan> m_Stored;
  uint32_t m_StoredTarget = 0;

  // Inputs, outputs and modes.
  uint8_t m_DigitalIn[256] = {};
  uint8_t m_DigitalOut[256] = {};
  uint16_t m_AnalogIn[256] = {};
  uint16_t m_AnalogOut[256] = {};
  Pwm m_Pwm[256] = {};
  uint8_t m_SyncMode = 0, m_HwTriggered = 0, m_Prescan = 1;
  uint32_t m_Sensitivity = 0;
  bool m_Simulated = false;
  bool m_Maintenance = false;
  std::vector<uint8_t> m_Firmware;
  std::vector<uint8_t> m_Eeprom;
  std::vector<std::vector<uint8_t>> m_ControlBlocks;
};

}  // namespace boardemu
