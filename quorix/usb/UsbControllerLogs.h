#pragma once
// The diagnostic file of a 4300 board's USB controller: its protocol versions, its state log and
// its event log, read by vendor control transfers on endpoint 0. Each file shows only the log
// entries that are new since the previous one.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "protocol/BoardFeatures.h"
#include "usb/UsbBus.h"

namespace quorix {

class UsbControllerLogs final : public ControllerLogs {
 public:
  static constexpr std::array<std::size_t, 5> kControlBlockSizes = {10, 32, 2056, 2056, 20};

  // `tag` gives the serial number that tags the log line.
  UsbControllerLogs(UsbTransfers& transfers, UsbHandle handle, std::function<std::string()> tag);

  int32_t GetEP0Info(const char* path) override;

 private:
  bool ReadControlBlocks();
  std::string FileText();

  UsbTransfers& m_Transfers;
  const UsbHandle m_DeviceHandle;
  const std::function<std::string()> m_Tag;
  std::array<std::vector<uint8_t>, 5> m_ControlBlocks;
  std::array<int, 5> m_Delivered{};
  uint32_t m_PrevEventIndex = 0;
  uint32_t m_PrevStateIndex = 0;
};

}  // namespace quorix
