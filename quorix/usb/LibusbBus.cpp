/*
 * Implements the bus and transfer interfaces in one object on a private libusb context. Device
 * listing, opening and transfers are thin calls that pass on libusb's result codes, while hot-plug
 * events arrive through a callback on a separate event thread. The first successful hot-plug
 * registration starts that thread, and it then runs until the bus is destroyed, even if the
 * registration is withdrawn earlier. One mutex covers the registrations and is held while a user
 * callback runs. Destruction stops the thread before it closes the context.
 */
#include "usb/LibusbBus.h"

#include <pthread.h>
#include <libusb.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace quorix {

namespace {

// A day: libusb counts the wait in milliseconds in an int.
constexpr time_t kIdleWaitSeconds = 24 * 60 * 60;

// Creation does not throw on a libusb failure; the code is kept in m_InitResult, and listing and
// hot-plug registration return it instead of touching the null context.
class LibusbBus final : public UsbBus, public UsbTransfers {
 public:
  LibusbBus() { m_InitResult = libusb_init(&m_Context); }

  ~LibusbBus() override {
    // The thread waits on the context, so it has to be joined before libusb_exit frees it. The
    // hot-plug entries are members and outlive both steps.
    StopEventThread();
    if (m_InitResult == LIBUSB_SUCCESS) libusb_exit(m_Context);
  }

  int InitResult() const override { return m_InitResult; }

  int GetDeviceList(std::vector<UsbDeviceRef>& devices) override {
    devices.clear();
    if (m_InitResult != LIBUSB_SUCCESS) return m_InitResult;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_Context, &list);
    if (count < 0) return static_cast<int>(count);
    // Each reference must hold its device by the time the list is freed: the 1 passed below drops
    // the list's own reference on every device, and a bare pointer could then dangle.
    for (ssize_t i = 0; i < count; ++i) devices.emplace_back(this, list[i]);
    libusb_free_device_list(list, 1);
    return static_cast<int>(count);
  }

  // The descriptor is written only on success; otherwise the caller's value stays as it was.
  int GetDeviceDescriptor(const UsbDeviceRef& device, UsbDeviceDescriptor& descriptor) override {
    libusb_device_descriptor d{};
    const int r = libusb_get_device_descriptor(Device(device), &d);
    if (r == LIBUSB_SUCCESS) descriptor = {d.idVendor, d.idProduct, d.bcdDevice};
    return r;
  }

  int GetDeviceAddress(const UsbDeviceRef& device) override { return libusb_get_device_address(Device(device)); }

  // Returns a positive registration number, counted from 1, or a negative libusb error. Devices
  // that are already plugged in are not reported, as the call does not ask libusb to enumerate
  // them.
  int RegisterHotplug(UsbHotplugCallback callback) override {
    if (m_InitResult != LIBUSB_SUCCESS) return m_InitResult;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return LIBUSB_ERROR_NOT_SUPPORTED;
    // Held until the entry is stored, so an event that comes in at once on a running event thread
    // waits in OnHotplug.
    std::lock_guard lock(m_HotplugMutex);
    // libusb keeps the raw address of the entry as user data. Allocating it separately keeps that
    // address fixed when the pointer moves into the map.
    auto entry = std::make_unique<Hotplug>();
    entry->self = this;
    entry->callback = std::move(callback);
    const int r = libusb_hotplug_register_callback(
        m_Context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBus::OnHotplug,
        entry.get(), &entry->handle);
    if (r != LIBUSB_SUCCESS) return r;
    const int registration = ++m_LastRegistration;
    m_Hotplug[registration] = std::move(entry);
    StartEventThread();
    return registration;
  }

  // Unknown and already withdrawn numbers are ignored. Taking the mutex waits for a callback in
  // progress, so after the return the callback is not called again.
  void DeregisterHotplug(int registration) override {
    std::lock_guard lock(m_HotplugMutex);
    auto it = m_Hotplug.find(registration);
    if (it == m_Hotplug.end() || !it->second->callback) return;
    libusb_hotplug_deregister_callback(m_Context, it->second->handle);
    // The entry stays until the bus goes: the event thread may still hold its address.
    it->second->callback = nullptr;
  }

  UsbTransfers& Transfers() override { return *this; }

  void RefDevice(void* device) override { libusb_ref_device(static_cast<libusb_device*>(device)); }
  void UnrefDevice(void* device) override { libusb_unref_device(static_cast<libusb_device*>(device)); }

  // ---- UsbTransfers ----

  int Open(const UsbDeviceRef& device, UsbHandle* handle) override {
    libusb_device_handle* h = nullptr;
    const int r = libusb_open(Device(device), &h);
    *handle = r == LIBUSB_SUCCESS ? h : nullptr;
    return r;
  }

  void Close(UsbHandle handle) override {
    if (handle) libusb_close(Handle(handle));
  }

  int ClaimInterface(UsbHandle handle, int number) override {
    return handle ? libusb_claim_interface(Handle(handle), number) : LIBUSB_ERROR_INVALID_PARAM;
  }

  int ReleaseInterface(UsbHandle handle, int number) override {
    return handle ? libusb_release_interface(Handle(handle), number) : LIBUSB_ERROR_INVALID_PARAM;
  }

  // Returns 0 or a negative error, with the byte count in transferred, which must not be null.
  // After a time-out the count can still be above 0, because part of the data may have moved.
  int BulkTransfer(UsbHandle handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned timeoutMs) override {
    *transferred = 0;
    if (!handle) return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_bulk_transfer(Handle(handle), endpoint, data, length, transferred, timeoutMs);
  }

  // Unlike BulkTransfer, success returns the number of bytes moved, so a result of 0 or more is
  // good.
  int ControlTransfer(UsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint8_t* data, uint16_t length, unsigned timeoutMs) override {
    if (!handle) return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_control_transfer(Handle(handle), requestType, request, value, index, data, length, timeoutMs);
  }

  int MaxPacketSize(UsbHandle handle, uint8_t endpoint) override {
    if (!handle) return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_get_max_packet_size(libusb_get_device(Handle(handle)), endpoint);
  }

 private:
  struct Hotplug {
    LibusbBus* self = nullptr;
    libusb_hotplug_callback_handle handle = 0;
    UsbHotplugCallback callback;
  };

  static libusb_device* Device(const UsbDeviceRef& device) { return static_cast<libusb_device*>(device.Get()); }
  static libusb_device_handle* Handle(UsbHandle handle) { return static_cast<libusb_device_handle*>(handle); }

  // Runs on the event thread with the mutex held. The callback must not register or deregister on
  // this bus, since the mutex is not recursive.
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
    auto* entry = static_cast<Hotplug*>(user);
    std::lock_guard lock(entry->self->m_HotplugMutex);
    if (entry->callback)
      entry->callback(UsbDeviceRef(entry->self, device), event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED
                                                             ? UsbHotplugEvent::kArrived
                                                             : UsbHotplugEvent::kLeft);
    return 0;  // stay registered
  }

  void StartEventThread() {
    if (m_EventThread.joinable()) return;
    // Set before the thread starts; otherwise the loop could read false and end at once.
    m_Running = true;
    m_EventThread = std::thread([this] {
      // The thread sleeps until libusb has an event (a hot-plug, a transfer's completion) or the
      // stop interrupts the wait (libusb_interrupt_event_handler, kept pending until a handler
      // sees it, so a stop between the check and the wait is not lost). The wait's time-out is
      // only libusb's need for one; a board-less computer at rest is not woken.
      while (m_Running) {
        // 86400 seconds are 86,400,000 milliseconds, well inside a 32-bit int.
        timeval tv{kIdleWaitSeconds, 0};
        libusb_handle_events_timeout_completed(m_Context, &tv, nullptr);
      }
    });
    // Linux allows 15 characters and a terminating 0 for a thread name, and this one uses all 15.
    pthread_setname_np(m_EventThread.native_handle(), "quorix USB evts");
  }

  void StopEventThread() {
    if (!m_EventThread.joinable()) return;
    // Cleared before the interrupt, or the woken thread could still read true and go back to sleep
    // for up to a day.
    m_Running = false;
    libusb_interrupt_event_handler(m_Context);
    // A thread cannot join itself, so the bus must not be destroyed from inside a hot-plug
    // callback.
    m_EventThread.join();
  }

  libusb_context* m_Context = nullptr;
  int m_InitResult = LIBUSB_ERROR_OTHER;
  std::mutex m_HotplugMutex;
  std::map<int, std::unique_ptr<Hotplug>> m_Hotplug;
  int m_LastRegistration = 0;
  std::atomic<bool> m_Running{false};
  std::thread m_EventThread;
};

}  // namespace

// The pointer is set even when libusb_init failed; callers learn of that from InitResult.
std::unique_ptr<UsbBus> CreateLibusbBus() { return std::make_unique<LibusbBus>(); }

}  // namespace quorix
