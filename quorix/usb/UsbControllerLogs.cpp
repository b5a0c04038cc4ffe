/*
 * Fetches the USB controller's information blocks by control transfers and writes them as a
 * readable diagnostic file. GetEP0Info drives the sequence: ReadControlBlocks fills the buffers,
 * FileText turns them into text, and the text replaces the target file. FileText relies on a
 * complete read just before it, because it uses both the buffers and the byte counts that the read
 * left behind. The log counters are remembered between calls.
 */
#include "usb/UsbControllerLogs.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "atomicfile/AtomicFile.h"
#include "protocol/ByteOrder.h"
#include "quorix.h"
#include "log/LibraryLog.h"
#include "usb/Usb4300Log.h"

namespace quorix {

namespace {

constexpr uint8_t kVendorDeviceToHost = 0xC0;
constexpr uint16_t kControlValue = 1;
constexpr unsigned kControlTimeoutMs = 50;
constexpr int kStateBlock = 2, kEventBlock = 3;
// Each log block has its counter at byte 4 and its entries from byte 8. Both logs take 2048 bytes
// of entries (2048 * 1 and 1024 * 2), so each of these blocks must be at least 2056 bytes long.
constexpr std::size_t kLogCounter = 4, kLogEntries = 8;
constexpr std::size_t kStateEntries = 2048, kEventEntries = 1024;

}  // namespace

UsbControllerLogs::UsbControllerLogs(UsbTransfers& transfers, UsbHandle handle, std::function<std::string()> tag)
    : m_Transfers(transfers), m_DeviceHandle(handle), m_Tag(std::move(tag)) {
  // Sized once here; later reads refill the same buffers, and their sizes are the lengths asked of
  // the board.
  for (std::size_t b = 0; b < m_ControlBlocks.size(); ++b) m_ControlBlocks[b].assign(kControlBlockSizes[b], 0);
}

bool UsbControllerLogs::ReadControlBlocks() {
  if (!m_DeviceHandle) return false;
  for (std::size_t b = 0; b < m_ControlBlocks.size(); ++b) {
    // Cleared first, so that a short block never shows what an earlier call read.
    auto& block = m_ControlBlocks[b];
    std::fill(block.begin(), block.end(), 0);
    const int r =
        m_Transfers.ControlTransfer(m_DeviceHandle, kVendorDeviceToHost, static_cast<uint8_t>(b), kControlValue, 0,
                                    block.data(), static_cast<uint16_t>(block.size()), kControlTimeoutMs);
    // The first failing block ends the read. Earlier blocks then hold new data and later ones old,
    // so the buffers must not be used after a false return.
    if (r < 0) return false;
    m_Delivered[b] = r;
  }
  return true;
}

std::string UsbControllerLogs::FileText() {
  // One time is taken for both logs, so their texts carry the same moment.
  const std::time_t now = std::time(nullptr);
  const auto& info = m_ControlBlocks[0];
  const auto& state = m_ControlBlocks[kStateBlock];
  const auto& events = m_ControlBlocks[kEventBlock];

  std::string stateText, eventText;
  const uint32_t stateCounter = ReadU32(state.data() + kLogCounter, false);
  const uint32_t stateNew = stateCounter - m_PrevStateIndex;
  m_PrevStateIndex = stateCounter;
  if (m_Delivered[kStateBlock] > 0 && stateNew > 0)
    stateText = DecodeStateLog(stateNew, {state.data() + kLogEntries, kStateEntries}, now);

  const uint32_t eventCounter = ReadU32(events.data() + kLogCounter, false);
  const uint32_t eventNew = eventCounter - m_PrevEventIndex;
  m_PrevEventIndex = eventCounter;
  if (m_Delivered[kEventBlock] > 0 && eventNew > 0)
    eventText = DecodeEventLog(eventNew, {events.data() + kLogEntries, 2 * kEventEntries}, now);

  std::string text;
  text += "maxProtocolVersion: " + std::to_string(ReadU16(info.data() + 2, false)) + "\n";
  text += "minProtocolVersion: " + std::to_string(ReadU16(info.data() + 0, false)) + "\n";
  text += "requestedProtocolVersion: " + std::to_string(ReadU16(info.data() + 4, false)) + "\n";
  text += "usbStatus: " + std::to_string(ReadU16(info.data() + 8, false)) + "\n";
  // The headings are written even when a log text is empty, so the layout of the file stays the
  // same.
  text += "\nState Log: \n" + stateText + "\n\nFX3 Event Log: \n" + eventText + "\n";
  return text;
}

int32_t UsbControllerLogs::GetEP0Info(const char* path) {
  char line[600];
  // A null pointer must not reach %s, hence the substitute text. A long path is cut in the log
  // line only, not for the write.
  std::snprintf(line, sizeof line, "Usb4300::GetEP0Info > write info to %s", path ? path : "(null)");
  LibraryLog::Instance().Log(m_Tag(), line);
  // The board is read before the path is looked at, so a failed read gives ERR_COMMUNICATION even
  // when the path is missing.
  if (!ReadControlBlocks()) return ERR_COMMUNICATION;
  const std::string text = FileText();
  if (!path || !*path) return ERR_OPEN_FAILED;

  // Written beside the target under an exclusive, unpredictable name and renamed over it: a failed
  // write never leaves half a file, and a link planted at a fixed temporary name is never followed.
  std::string error;
  if (!platform::WriteFileAtomically(path, text, &error)) {
    LibraryLog::Instance().Log(m_Tag(), "Usb4300::GetEP0Info > " + error);
    return ERR_OPEN_FAILED;
  }
  return ERR_SUCCESS;
}

}  // namespace quorix
