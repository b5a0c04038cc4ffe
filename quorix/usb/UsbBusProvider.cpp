#include "usb/UsbBusProvider.h"

#include <mutex>

namespace quorix {

namespace {

// Function-local statics: a provider may be installed from a static initialiser of another file.
std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

UsbBusFactory& Provider() {
  static UsbBusFactory factory;
  return factory;
}

}  // namespace

void SetUsbBusFactory(UsbBusFactory factory) {
  std::lock_guard lock(ProviderMutex());
  Provider() = std::move(factory);
}

std::shared_ptr<UsbBus> CreateUsbBus() {
  UsbBusFactory factory;
  {
    std::lock_guard lock(ProviderMutex());
    factory = Provider();
  }
  return factory ? factory() : nullptr;
}

}  // namespace quorix
