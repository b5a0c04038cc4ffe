/*
 * Carries messages between the library's USB calls and the emulated boards. A bus call unwraps its
 * handle or device reference and hands over to the device behind it. Bulk OUT data goes straight
 * into the board's Receive, while whatever the board sends arrives through SendToHost in a packet
 * queue that BulkIn drains, sleeping on a condition variable when it is empty. The device mutex
 * guards that queue, the injected faults and the OUT log; the bus has one mutex for its device
 * list and another for hot-plug callbacks.
 */
#include "usbemu/EmulatedUsbBus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace usbemu {

using quorix::UsbDeviceRef;
using quorix::UsbHotplugEvent;

namespace {
// Top bit of both an endpoint address and a control request type: set means device to host.
constexpr uint8_t kDirectionIn = 0x80;
}  // namespace

// ---- Device ------------------------------------------------------------------------------------

EmulatedUsbDevice::EmulatedUsbDevice(boardemu::BoardOptions board, const UsbDeviceOptions& usb, uint8_t address)
    : m_Address(address), m_MaxPacketSize(std::max(usb.maxPacketSize, 8)) {
  m_Descriptor.vendorId = usb.vendorId;
  // Reads board.variant before the options are moved into the model below.
  m_Descriptor.productId = usb.productId ? usb.productId : boardemu::ProductId(board.variant);
  m_Descriptor.releaseNumber = 0x0100;
  m_Board = std::make_unique<boardemu::BoardModel>(std::move(board));
  m_Board->Attach(this);
}

// The board is stopped while the queue and mutex still exist: m_Board is declared before them, so
// it is destroyed after them, and a late SendToHost would touch dead members.
EmulatedUsbDevice::~EmulatedUsbDevice() { m_Board->Stop(); }

// The caller holds m_Mutex. Each entry fails one call and is used up by it, oldest first: after
// FailBulkIn(code, 2) two reads fail and the third goes through.
bool EmulatedUsbDevice::TakeFault(std::deque<int>& faults, int& code) {
  if (faults.empty()) return false;
  code = faults.front();
  faults.pop_front();
  return true;
}

void EmulatedUsbDevice::AddFaults(std::deque<int>& faults, int code, int times) {
  std::lock_guard lock(m_Mutex);
  // A negative count is clamped to 0 and queues nothing; cast directly, it would become a huge
  // size.
  faults.insert(faults.end(), static_cast<std::size_t>(std::max(times, 0)), code);
}

void EmulatedUsbDevice::FailBulkIn(int code, int times) { AddFaults(m_InFaults, code, times); }
void EmulatedUsbDevice::FailBulkOut(int code, int times) { AddFaults(m_OutFaults, code, times); }
void EmulatedUsbDevice::FailControl(int code, int times) { AddFaults(m_ControlFaults, code, times); }
void EmulatedUsbDevice::FailOpen(int code, int times) { AddFaults(m_OpenFaults, code, times); }
void EmulatedUsbDevice::FailClaim(int code, int times) { AddFaults(m_ClaimFaults, code, times); }

std::vector<std::vector<uint8_t>> EmulatedUsbDevice::OutTransfers() const {
  std::lock_guard lock(m_Mutex);
  return m_OutTransfers;
}

std::size_t EmulatedUsbDevice::PendingInBytes() const {
  std::lock_guard lock(m_Mutex);
  std::size_t n = 0;
  for (const auto& p : m_Packets) n += p.size();
  return n;
}

void EmulatedUsbDevice::SendToHost(std::vector<uint8_t> bytes, bool) {
  const std::size_t mps = static_cast<std::size_t>(m_MaxPacketSize);
  {
    std::lock_guard lock(m_Mutex);
    // Late output is dropped, so the queue that Unplug cleared stays empty.
    if (!m_Plugged) return;
    // With 512-byte packets, 1100 bytes become 512, 512 and 76; 1024 bytes become 512, 512 and an
    // empty packet.
    for (std::size_t pos = 0; pos < bytes.size(); pos += mps)
      m_Packets.emplace_back(bytes.begin() + pos, bytes.begin() + std::min(bytes.size(), pos + mps));
    // A transfer ends at a short packet; a message that fills its last packet needs an empty one.
    if (bytes.empty() || bytes.size() % mps == 0) m_Packets.emplace_back();
  }
  m_InCond.notify_all();
}

int EmulatedUsbDevice::Open() {
  std::lock_guard lock(m_Mutex);
  if (!m_Plugged) return quorix::kUsbErrorNoDevice;
  int code = 0;
  if (TakeFault(m_OpenFaults, code)) return code;
  ++m_OpenHandles;
  return quorix::kUsbSuccess;
}

void EmulatedUsbDevice::Close() { --m_OpenHandles; }

int EmulatedUsbDevice::Claim(int number) {
  std::lock_guard lock(m_Mutex);
  if (!m_Plugged) return quorix::kUsbErrorNoDevice;
  if (number != 0) return quorix::kUsbErrorNotFound;
  int code = 0;
  // Taken before the busy check, so a claim uses up a fault even when the interface is already
  // claimed, but not when the interface number is wrong.
  if (TakeFault(m_ClaimFaults, code)) return code;
  if (m_Claimed) return quorix::kUsbErrorBusy;
  m_Claimed = true;
  return quorix::kUsbSuccess;
}

int EmulatedUsbDevice::Release(int number) {
  if (number != 0) return quorix::kUsbErrorNotFound;
  if (!m_Plugged) return quorix::kUsbErrorNoDevice;
  // The exchange tests and clears in one step without the mutex, so of two simultaneous releases
  // just one succeeds.
  return m_Claimed.exchange(false) ? quorix::kUsbSuccess : quorix::kUsbErrorNotFound;
}

int EmulatedUsbDevice::BulkIn(uint8_t* data, int length, int* transferred, unsigned timeoutMs) {
  ++m_BulkInCalls;
  *transferred = 0;
  // One deadline for the whole transfer, not per packet: with 100 ms and a full packet after 60
  // ms, 40 ms remain for the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(m_Mutex);
  int code = 0;
  // An injected fault returns without waiting and leaves the queued packets for the next read.
  if (TakeFault(m_InFaults, code)) return code;
  for (;;) {
    if (!m_Plugged) return quorix::kUsbErrorNoDevice;
    if (m_Packets.empty()) {
      // The wait gives up the mutex, which lets SendToHost and Unplug in.
      if (!m_InCond.wait_until(lock, deadline, [&] { return !m_Packets.empty() || !m_Plugged; }))
        return quorix::kUsbErrorTimeout;
      // Back to the plugged check first, because the wake-up may have come from Unplug, which
      // leaves the queue empty.
      continue;
    }
    std::vector<uint8_t> packet = std::move(m_Packets.front());
    m_Packets.pop_front();
    const int room = length - *transferred;
    const int size = static_cast<int>(packet.size());
    std::copy_n(packet.begin(), std::min(room, size), data + *transferred);
    // For example, length 1000 with two 512-byte packets: the second finds room for 488, and its
    // last 24 bytes are dropped.
    if (size > room) {
      // usbfs: the rest of the packet is lost with the transfer.
      *transferred = length;
      return quorix::kUsbErrorOverflow;
    }
    *transferred += size;
    // An empty packet counts as short and ends the transfer. A 512-byte read of a 512-byte message
    // ends on the length instead, so the trailing empty packet stays queued and the next read
    // succeeds with 0 bytes.
    if (size < m_MaxPacketSize || *transferred == length) return quorix::kUsbSuccess;
  }
}

int EmulatedUsbDevice::BulkOut(const uint8_t* data, int length, int* transferred) {
  ++m_BulkOutCalls;
  *transferred = 0;
  {
    std::lock_guard lock(m_Mutex);
    if (!m_Plugged) return quorix::kUsbErrorNoDevice;
    int code = 0;
    if (TakeFault(m_OutFaults, code)) return code;
    // Logged before the board sees the message, so the entry is there by the time an answer
    // arrives. Transfers failed by a fault are not logged.
    m_OutTransfers.emplace_back(data, data + length);
  }
  *transferred = length;
  // Outside the lock: the board answers through SendToHost.
  m_Board->Receive({data, static_cast<std::size_t>(length)});
  return quorix::kUsbSuccess;
}

int EmulatedUsbDevice::Control(uint8_t requestType, uint8_t request, uint8_t* data, uint16_t length) {
  ++m_ControlCalls;
  {
    std::lock_guard lock(m_Mutex);
    if (!m_Plugged) return quorix::kUsbErrorNoDevice;
    int code = 0;
    if (TakeFault(m_ControlFaults, code)) return code;
  }
  if (!(requestType & kDirectionIn)) return quorix::kUsbErrorNotSupported;
  const int n = m_Board->ControlIn(request, {data, length});
  // A negative result from the board is reported as a pipe error, libusb's code for a refused
  // control request; otherwise the result is the byte count.
  return n < 0 ? quorix::kUsbErrorPipe : n;
}

void EmulatedUsbDevice::Unplug() {
  {
    // Flag and queue change under one lock, so no packet can slip in between them.
    std::lock_guard lock(m_Mutex);
    m_Plugged = false;
    m_Packets.clear();
  }
  // Wakes a blocked BulkIn, which then returns kUsbErrorNoDevice instead of sitting out its
  // time-out.
  m_InCond.notify_all();
  // Called without m_Mutex, which a board thread inside SendToHost may still need.
  m_Board->Stop();
}

// ---- Bus ---------------------------------------------------------------------------------------

EmulatedUsbBus::EmulatedUsbBus() = default;

EmulatedUsbBus::~EmulatedUsbBus() {
  // Unplugs the devices directly, so no hot-plug callback runs during destruction.
  for (auto& d : m_Devices) d->Unplug();
}

EmulatedUsbDevice& EmulatedUsbBus::Plug(boardemu::BoardOptions board, UsbDeviceOptions usb) {
  EmulatedUsbDevice* device;
  {
    std::lock_guard lock(m_Mutex);
    // An explicit address leaves the counter alone: plugging with 0, 9 and 0 gives addresses 1, 9
    // and 2.
    const uint8_t address = usb.address ? usb.address : m_NextAddress++;
    m_Devices.push_back(std::make_unique<EmulatedUsbDevice>(std::move(board), usb, address));
    device = m_Devices.back().get();
  }
  // m_Mutex is free again here, so a callback can call GetDeviceList.
  NotifyHotplug(*device, UsbHotplugEvent::kArrived);
  return *device;
}

void EmulatedUsbBus::Unplug(EmulatedUsbDevice& device) {
  // A repeated unplug does nothing, so callbacks hear of one departure per device.
  if (!device.Plugged()) return;
  device.Unplug();
  NotifyHotplug(device, UsbHotplugEvent::kLeft);
}

UsbDeviceRef EmulatedUsbBus::Ref(EmulatedUsbDevice& device) { return UsbDeviceRef(this, &device); }

void EmulatedUsbBus::FailDeviceList(int code) {
  std::lock_guard lock(m_Mutex);
  m_ListFailure = code;
}

void EmulatedUsbBus::NotifyHotplug(EmulatedUsbDevice& device, UsbHotplugEvent event) {
  // Held while the callbacks run, so DeregisterHotplug waits for a running one to finish. A
  // callback must not register, deregister, plug or unplug on its own thread: the mutex is not
  // recursive.
  std::lock_guard lock(m_HotplugMutex);
  const UsbDeviceRef ref(this, &device);
  for (auto& [registration, callback] : m_Hotplug) callback(ref, event);
}

int EmulatedUsbBus::GetDeviceList(std::vector<UsbDeviceRef>& devices) {
  devices.clear();
  std::lock_guard lock(m_Mutex);
  if (m_ListFailure != 0) return m_ListFailure;
  for (auto& d : m_Devices)
    if (d->Plugged()) devices.emplace_back(this, d.get());
  return static_cast<int>(devices.size());
}

int EmulatedUsbBus::GetDeviceDescriptor(const UsbDeviceRef& device, quorix::UsbDeviceDescriptor& descriptor) {
  if (!device) return quorix::kUsbErrorInvalidParam;
  descriptor = static_cast<EmulatedUsbDevice*>(device.Get())->Descriptor();
  return quorix::kUsbSuccess;
}

int EmulatedUsbBus::GetDeviceAddress(const UsbDeviceRef& device) {
  return device ? static_cast<EmulatedUsbDevice*>(device.Get())->Address() : 0;
}

int EmulatedUsbBus::RegisterHotplug(quorix::UsbHotplugCallback callback) {
  std::lock_guard lock(m_HotplugMutex);
  // Registration numbers start at 1, so 0 is not handed out.
  m_Hotplug[++m_LastRegistration] = std::move(callback);
  return m_LastRegistration;
}

void EmulatedUsbBus::DeregisterHotplug(int registration) {
  std::lock_guard lock(m_HotplugMutex);
  m_Hotplug.erase(registration);
}

// Only counts: m_Devices owns the devices, and reaching zero frees nothing.
void EmulatedUsbBus::RefDevice(void*) { ++m_References; }
void EmulatedUsbBus::UnrefDevice(void*) { --m_References; }

int EmulatedUsbBus::Open(const UsbDeviceRef& device, quorix::UsbHandle* handle) {
  *handle = nullptr;
  if (!device) return quorix::kUsbErrorInvalidParam;
  auto* d = static_cast<EmulatedUsbDevice*>(device.Get());
  const int result = d->Open();
  // Each successful open gets its own Handle, which the caller owns until Close deletes it.
  if (result == quorix::kUsbSuccess) *handle = new Handle{d};
  return result;
}

void EmulatedUsbBus::Close(quorix::UsbHandle handle) {
  Handle* h = AsHandle(handle);
  if (!h) return;
  // Gives back an interface the caller left claimed, so that another handle can claim it.
  if (h->claimed) h->device->Release(0);
  h->device->Close();
  delete h;
}

int EmulatedUsbBus::ClaimInterface(quorix::UsbHandle handle, int number) {
  Handle* h = AsHandle(handle);
  if (!h) return quorix::kUsbErrorInvalidParam;
  // Claiming again through the same handle succeeds without reaching the device, so it uses up no
  // fault; a second handle gets kUsbErrorBusy from the device.
  if (h->claimed) return quorix::kUsbSuccess;
  const int result = h->device->Claim(number);
  h->claimed = result == quorix::kUsbSuccess;
  return result;
}

int EmulatedUsbBus::ReleaseInterface(quorix::UsbHandle handle, int number) {
  Handle* h = AsHandle(handle);
  if (!h) return quorix::kUsbErrorInvalidParam;
  if (!h->claimed) return quorix::kUsbErrorNotFound;
  h->claimed = false;
  return h->device->Release(number);
}

int EmulatedUsbBus::BulkTransfer(quorix::UsbHandle handle, uint8_t endpoint, uint8_t* data, int length,
                                 int* transferred, unsigned timeoutMs) {
  *transferred = 0;
  Handle* h = AsHandle(handle);
  if (!h || length < 0) return quorix::kUsbErrorInvalidParam;
  // Only the direction bit matters: 0x81 reads and 0x01 writes, whatever the endpoint number.
  if (endpoint & kDirectionIn) return h->device->BulkIn(data, length, transferred, timeoutMs);
  return h->device->BulkOut(data, length, transferred);
}

int EmulatedUsbBus::ControlTransfer(quorix::UsbHandle handle, uint8_t requestType, uint8_t request, uint16_t, uint16_t,
                                    uint8_t* data, uint16_t length, unsigned) {
  Handle* h = AsHandle(handle);
  if (!h) return quorix::kUsbErrorInvalidParam;
  return h->device->Control(requestType, request, data, length);
}

int EmulatedUsbBus::MaxPacketSize(quorix::UsbHandle handle, uint8_t) {
  Handle* h = AsHandle(handle);
  return h ? h->device->MaxPacketSize() : quorix::kUsbErrorInvalidParam;
}

}  // namespace usbemu
