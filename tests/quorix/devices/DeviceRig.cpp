/*
 * Puts one spectrometer device on an emulated board and gives tests the means to watch it. A rig
 * constructor sets up the board side, creates the device and hands it a transport, keeping the
 * outcome in setInterfaceResult; activation is a separate step, and the destructor takes the
 * device down before whatever its transport uses. Notifications arrive through static callbacks
 * and go into one shared, mutex-guarded list that tests can query or wait on. Log checks read the
 * library's log file from a remembered offset, so that older lines do not count.
 */
#include "DeviceRig.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/LibraryLog.h"
#include "devices/BoardBuilder.h"
#include "usb/UsbBoards.h"

namespace quorix::test {

using namespace std::chrono_literals;

// ---- Rigs ----------------------------------------------------------------------------------------

bool Rig::Activate(uint8_t detectorType, uint16_t pixels, const std::function<void(DeviceConfigType&)>& change) {
  // Activates first because the configuration to be edited must have been read from the board.
  // `change` runs after the type and pixel count are set, so it can override them too. Any failing
  // step gives false.
  if (D().Activate() != D().Handle()) return false;
  DeviceConfigType config = D().DeviceConfig();
  config.m_Detector.m_SensorType = detectorType;
  config.m_Detector.m_NrPixels = pixels;
  if (change) change(config);
  if (D().SendDeviceData(&config) != 0) return false;
  // An active device reads its configuration again on a second activation.
  return D().Activate() == D().Handle() && D().State() == DEV_CONFIGURED;
}

void Rig::DropDevice() {
  if (!device) {
    // A device the test handed away (or dropped on its own thread) finishes on another thread.
    WaitUntil([] { return SpectrometerDevice::LiveObjects() == 0; });
    return;
  }
  // The wait compares with the count before the release, not with zero, because a test may hold
  // several rigs: with two devices alive it ends when the count falls from 2 to 1. Another owner
  // of the shared pointer can keep the object alive past reset().
  const int live = SpectrometerDevice::LiveObjects();
  device->Disconnect();
  device.reset();
  WaitUntil([&] { return SpectrometerDevice::LiveObjects() < live; });
}

UsbRig::UsbRig(const UsbOptions& options, int32_t handle) {
  boardemu::BoardOptions board;
  board.variant = options.variant;
  board.speedUp = 20;
  board.firmwareVersion = options.firmware;
  board.fpgaVersion = options.fpga;
  board.hardwareVersion = options.hardware;
  board.eepromKeyWord = options.eepromKeyWord;
  board.config = boardemu::DefaultConfig(1, 256);
  usbDevice = &bus.Plug(board);
  device = SpectrometerDevice::Create(handle);
  const int type = InterfaceTypeForProduct(boardemu::ProductId(options.variant));
  int32_t openResult = 0;
  // Built in a statement of its own so that openResult is filled in before it is passed on; within
  // one call the order in which arguments are evaluated is not fixed.
  auto built = BuildUsbBoard(type, bus, bus.Ref(*usbDevice), device->DataWake(), &openResult);
  setInterfaceResult = device->SetInterface(type, std::move(built), openResult);
}

// `device` belongs to the base class and would by itself be destroyed after this class's members,
// the bus among them, so it has to be dropped here.
UsbRig::~UsbRig() {
  // The transport must go before the bus it runs on.
  DropDevice();
}

namespace {

Eth4300Settings FastEthSettings() {
  Eth4300Settings s;
  s.connectWait = 5s;
  s.answerWait = 3s;
  s.heartbeatWait = 200ms;
  s.heartbeatUnit = 100ms;
  s.controlConnectWait = 200ms;
  s.dataAcceptWait = 200ms;
  s.linkDownBackoff = 200ms;
  return s;
}

}  // namespace

EthRig::EthRig(std::vector<std::string> emulatorOptions, int32_t handle,
               const std::function<void(Eth4300Settings&)>& tune) {
  std::vector<std::string> options = {"--control-port", "7001", "--pixels", "256", "--scan-us", "1500"};
  options.insert(options.end(), emulatorOptions.begin(), emulatorOptions.end());
  emulator = std::make_unique<EmulatorProcess>("ETHDEV001", "127.0.0.2", options);
  sockets.loadDefaultMdiPort();
  EthDiscoveryRecord record;
  std::strcpy(record.m_IpAddress, "127.0.0.2");
  record.m_ControlPort = 7001;
  record.m_MeasurementPort = kDefaultMeasurementPort;
  sockets.AttachListener(record);
  device = SpectrometerDevice::Create(handle);
  Eth4300Settings settings = FastEthSettings();
  // Runs after the short waits are set and before the board is built, so a test can change single
  // waits and keep the others.
  if (tune) tune(settings);
  setInterfaceResult = device->SetInterface(INTERFACE_ETH4300, BuildEthBoard(record, settings));
}

EthRig::~EthRig() {
  DropDevice();
  emulator.reset();
}

std::unique_ptr<Rig> MakeRig(Link link, int32_t handle) {
  if (link == Link::kUsb) return std::make_unique<UsbRig>(UsbOptions{}, handle);
  return std::make_unique<EthRig>(std::vector<std::string>{}, handle);
}

MeasConfigType Meas(uint16_t first, uint16_t last, float ms, uint32_t averages) {
  MeasConfigType m{};
  m.m_StartPixel = first;
  m.m_StopPixel = last;
  m.m_IntegrationTime = ms;
  m.m_NrAverages = averages;
  return m;
}

// ---- Notifications ---------------------------------------------------------------------------------

Notifications& Notifications::Instance() {
  static Notifications instance;
  return instance;
}

void Notifications::OnMeas(int32_t* handle, int32_t* result) {
  auto& self = Instance();
  // The hook is copied under the lock but called after it is released, since a hook that calls
  // Count, Clear or SetHook would otherwise lock the same mutex twice. Waiters are woken before
  // the hook runs, so WaitForCount may return while the hook is still working.
  std::function<void(int32_t, int32_t)> hook;
  {
    std::lock_guard lock(self.m_Mutex);
    self.m_Events.push_back({Event::kMeas, *handle, *result});
    hook = self.m_Hook;
  }
  self.m_Changed.notify_all();
  if (hook) hook(*handle, *result);
}

void Notifications::OnDstr(int32_t* handle, int32_t flags) {
  auto& self = Instance();
  {
    std::lock_guard lock(self.m_Mutex);
    self.m_Events.push_back({Event::kDstr, *handle, flags});
  }
  self.m_Changed.notify_all();
}

// Also removes the hook, so a test that needs one must set it after clearing. A hook already
// copied by OnMeas can still run afterwards.
void Notifications::Clear() {
  std::lock_guard lock(m_Mutex);
  m_Events.clear();
  m_Hook = nullptr;
}

std::vector<Notifications::Event> Notifications::Events() {
  std::lock_guard lock(m_Mutex);
  return m_Events;
}

int Notifications::Count(Event::Kind kind) {
  std::lock_guard lock(m_Mutex);
  int n = 0;
  for (const auto& e : m_Events) n += e.kind == kind;
  return n;
}

// Counts every event since the last Clear, including those recorded before the call, and returns
// false on timeout. The predicate counts by itself because Count would lock the mutex already held
// here.
bool Notifications::WaitForCount(Event::Kind kind, int count, int ms) {
  std::unique_lock lock(m_Mutex);
  return m_Changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    int n = 0;
    for (const auto& e : m_Events) n += e.kind == kind;
    return n >= count;
  });
}

void Notifications::SetHook(std::function<void(int32_t, int32_t)> hook) {
  std::lock_guard lock(m_Mutex);
  m_Hook = std::move(hook);
}

// ---- Log -------------------------------------------------------------------------------------------

namespace {

std::filesystem::path LogPath() {
  static const bool enabled = [] {
    // The profile folder is the test's own and may not exist yet.
    std::error_code ec;
    std::filesystem::create_directories(LibraryLog::Instance().Path().parent_path(), ec);
    LibraryLog::Instance().SetEnabled(true);
    return true;
  }();
  (void)enabled;
  LibraryLog::Instance().Flush();
  return LibraryLog::Instance().Path();
}

std::uintmax_t LogSize() {
  // A log file that does not exist yet counts as empty, so a mark set then lies at 0 and later
  // reads take the whole file.
  std::error_code ec;
  const auto size = std::filesystem::file_size(LogPath(), ec);
  return ec ? 0 : size;
}

}  // namespace

LogTail::LogTail() { Mark(); }

void LogTail::Mark() { m_Offset = LogSize(); }

std::vector<std::string> LogTail::Lines() {
  const auto path = LogPath();
  std::ifstream in(path, std::ios::binary);
  // If the file is now shorter than the mark, the mark no longer fits it and reading starts at the
  // beginning.
  if (LogSize() >= m_Offset) in.seekg(static_cast<std::streamoff>(m_Offset));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool LogTail::Contains(const std::string& text) {
  for (const auto& line : Lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace quorix::test
