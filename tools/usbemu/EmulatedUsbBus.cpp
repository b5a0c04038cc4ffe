#include "usbemu/EmulatedUsbBus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace usbemu {

using quorix::UsbDeviceRef;
using quorix::UsbHotplugEvent;

namespace {
constexpr uint8_t kDirectionIn = 0x80;
}  // namespace

// ---- Device ------------------------------------------------------------------------------------

EmulatedUsbDevice::EmulatedUsbDevice(boardemu::BoardOptions board, const UsbDeviceOptions& usb, uint8_t address)
    : address_(address), maxPacketSize_(std::max(usb.maxPacketSize, 8)) {
  descriptor_.vendorId = usb.vendorId;
  descriptor_.productId = usb.productId ? usb.productId : boardemu::ProductId(board.variant);
  descriptor_.releaseNumber = 0x0100;
  board_ = std::make_unique<boardemu::BoardModel>(std::move(board));
  board_->Attach(this);
}

EmulatedUsbDevice::~EmulatedUsbDevice() { board_->Stop(); }

bool EmulatedUsbDevice::TakeFault(std::deque<int>& faults, int& code) {
  if (faults.empty()) return false;
  code = faults.front();
  faults.pop_front();
  return true;
}

void EmulatedUsbDevice::AddFaults(std::deque<int>& faults, int code, int times) {
  std::lock_guard lock(mutex_);
  faults.insert(faults.end(), static_cast<std::size_t>(std::max(times, 0)), code);
}

void EmulatedUsbDevice::FailBulkIn(int code, int times) { AddFaults(inFaults_, code, times); }
void EmulatedUsbDevice::FailBulkOut(int code, int times) { AddFaults(outFaults_, code, times); }
void EmulatedUsbDevice::FailControl(int code, int times) { AddFaults(controlFaults_, code, times); }
void EmulatedUsbDevice::FailOpen(int code, int times) { AddFaults(openFaults_, code, times); }
void EmulatedUsbDevice::FailClaim(int code, int times) { AddFaults(claimFaults_, code, times); }

std::vector<std::vector<uint8_t>> EmulatedUsbDevice::OutTransfers() const {
  std::lock_guard lock(mutex_);
  return outTransfers_;
}

std::size_t EmulatedUsbDevice::PendingInBytes() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& p : packets_) n += p.size();
  return n;
}

void EmulatedUsbDevice::SendToHost(std::vector<uint8_t> bytes, bool) {
  const std::size_t mps = static_cast<std::size_t>(maxPacketSize_);
  {
    std::lock_guard lock(mutex_);
    if (!plugged_) return;
    for (std::size_t pos = 0; pos < bytes.size(); pos += mps)
      packets_.emplace_back(bytes.begin() + pos, bytes.begin() + std::min(bytes.size(), pos + mps));
    // A transfer ends at a short packet; a message that fills its last packet needs an empty one.
    if (bytes.empty() || bytes.size() % mps == 0) packets_.emplace_back();
  }
  inCond_.notify_all();
}

int EmulatedUsbDevice::Open() {
  std::lock_guard lock(mutex_);
  if (!plugged_) return quorix::kUsbErrorNoDevice;
  int code = 0;
  if (TakeFault(openFaults_, code)) return code;
  ++openHandles_;
  return quorix::kUsbSuccess;
}

void EmulatedUsbDevice::Close() { --openHandles_; }

int EmulatedUsbDevice::Claim(int number) {
  std::lock_guard lock(mutex_);
  if (!plugged_) return quorix::kUsbErrorNoDevice;
  if (number != 0) return quorix::kUsbErrorNotFound;
  int code = 0;
  if (TakeFault(claimFaults_, code)) return code;
  if (claimed_) return quorix::kUsbErrorBusy;
  claimed_ = true;
  return quorix::kUsbSuccess;
}

int EmulatedUsbDevice::Release(int number) {
  if (number != 0) return quorix::kUsbErrorNotFound;
  if (!plugged_) return quorix::kUsbErrorNoDevice;
  return claimed_.exchange(false) ? quorix::kUsbSuccess : quorix::kUsbErrorNotFound;
}

int EmulatedUsbDevice::BulkIn(uint8_t* data, int length, int* transferred, unsigned timeoutMs) {
  ++bulkInCalls_;
  *transferred = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  int code = 0;
  if (TakeFault(inFaults_, code)) return code;
  for (;;) {
    if (!plugged_) return quorix::kUsbErrorNoDevice;
    if (packets_.empty()) {
      if (!inCond_.wait_until(lock, deadline, [&] { return !packets_.empty() || !plugged_; }))
        return quorix::kUsbErrorTimeout;
      continue;
    }
    std::vector<uint8_t> packet = std::move(packets_.front());
    packets_.pop_front();
    const int room = length - *transferred;
    const int size = static_cast<int>(packet.size());
    std::copy_n(packet.begin(), std::min(room, size), data + *transferred);
    if (size > room) {
      // usbfs: the rest of the packet is lost with the transfer.
      *transferred = length;
      return quorix::kUsbErrorOverflow;
    }
    *transferred += size;
    if (size < maxPacketSize_ || *transferred == length) return quorix::kUsbSuccess;
  }
}

int EmulatedUsbDevice::BulkOut(const uint8_t* data, int length, int* transferred) {
  ++bulkOutCalls_;
  *transferred = 0;
  {
    std::lock_guard lock(mutex_);
    if (!plugged_) return quorix::kUsbErrorNoDevice;
    int code = 0;
    if (TakeFault(outFaults_, code)) return code;
    outTransfers_.emplace_back(data, data + length);
  }
  *transferred = length;
  // Outside the lock: the board answers through SendToHost.
  board_->Receive({data, static_cast<std::size_t>(length)});
  return quorix::kUsbSuccess;
}

int EmulatedUsbDevice::Control(uint8_t requestType, uint8_t request, uint8_t* data, uint16_t length) {
  ++controlCalls_;
  {
    std::lock_guard lock(mutex_);
    if (!plugged_) return quorix::kUsbErrorNoDevice;
    int code = 0;
    if (TakeFault(controlFaults_, code)) return code;
  }
  if (!(requestType & kDirectionIn)) return quorix::kUsbErrorNotSupported;
  const int n = board_->ControlIn(request, {data, length});
  return n < 0 ? quorix::kUsbErrorPipe : n;
}

void EmulatedUsbDevice::Unplug() {
  {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    packets_.clear();
  }
  inCond_.notify_all();
  board_->Stop();
}

// ---- Bus ---------------------------------------------------------------------------------------

EmulatedUsbBus::EmulatedUsbBus() = default;

EmulatedUsbBus::~EmulatedUsbBus() {
  for (auto& d : devices_) d->Unplug();
}

EmulatedUsbDevice& EmulatedUsbBus::Plug(boardemu::BoardOptions board, UsbDeviceOptions usb) {
  EmulatedUsbDevice* device;
  {
    std::lock_guard lock(mutex_);
    const uint8_t address = usb.address ? usb.address : nextAddress_++;
    devices_.push_back(std::make_unique<EmulatedUsbDevice>(std::move(board), usb, address));
    device = devices_.back().get();
  }
  NotifyHotplug(*device, UsbHotplugEvent::kArrived);
  return *device;
}

void EmulatedUsbBus::Unplug(EmulatedUsbDevice& device) {
  if (!device.Plugged()) return;
  device.Unplug();
  NotifyHotplug(device, UsbHotplugEvent::kLeft);
}

UsbDeviceRef EmulatedUsbBus::Ref(EmulatedUsbDevice& device) { return UsbDeviceRef(this, &device); }

void EmulatedUsbBus::FailDeviceList(int code) {
  std::lock_guard lock(mutex_);
  listFailure_ = code;
}

void EmulatedUsbBus::NotifyHotplug(EmulatedUsbDevice& device, UsbHotplugEvent event) {
  std::lock_guard lock(hotplugMutex_);
  const UsbDeviceRef ref(this, &device);
  for (auto& [registration, callback] : hotplug_) callback(ref, event);
}

int EmulatedUsbBus::GetDeviceList(std::vector<UsbDeviceRef>& devices) {
  devices.clear();
  std::lock_guard lock(mutex_);
  if (listFailure_ != 0) return listFailure_;
  for (auto& d : devices_)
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
  std::lock_guard lock(hotplugMutex_);
  hotplug_[++lastRegistration_] = std::move(callback);
  return lastRegistration_;
}

void EmulatedUsbBus::DeregisterHotplug(int registration) {
  std::lock_guard lock(hotplugMutex_);
  hotplug_.erase(registration);
}

void EmulatedUsbBus::RefDevice(void*) { ++references_; }
void EmulatedUsbBus::UnrefDevice(void*) { --references_; }

int EmulatedUsbBus::Open(const UsbDeviceRef& device, quorix::UsbHandle* handle) {
  *handle = nullptr;
  if (!device) return quorix::kUsbErrorInvalidParam;
  auto* d = static_cast<EmulatedUsbDevice*>(device.Get());
  const int result = d->Open();
  if (result == quorix::kUsbSuccess) *handle = new Handle{d};
  return result;
}

void EmulatedUsbBus::Close(quorix::UsbHandle handle) {
  Handle* h = AsHandle(handle);
  if (!h) return;
  if (h->claimed) h->device->Release(0);
  h->device->Close();
  delete h;
}

int EmulatedUsbBus::ClaimInterface(quorix::UsbHandle handle, int number) {
  Handle* h = AsHandle(handle);
  if (!h) return quorix::kUsbErrorInvalidParam;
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
