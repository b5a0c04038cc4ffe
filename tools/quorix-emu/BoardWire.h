#pragma once
// What the Ethernet board puts on the wire and takes from it, written on the board's side: the
// 8-byte frame around every message on its TCP connections, the bare messages of its datagrams and
// the 26-byte identify reply. It shares no code with the library's framing, so a frame the library
// builds wrongly is refused here instead of being read back by the same mistake.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorix::emu {

inline constexpr uint16_t kIdentifyPort = 6583;
inline constexpr uint8_t kKindRequest = 0x20;
inline constexpr uint8_t kIdentifyCommand = 0x70;
inline constexpr uint8_t kHeartbeatCommand = 0x47;
inline constexpr uint8_t kStopCommand = 0x0F;
inline constexpr uint8_t kAnswerBit = 0x80;
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kCommandOffset = 4;
inline constexpr std::size_t kPrefixSize = 8;
// A board that announces this key in its identify reply chose its own measurement port.
inline constexpr uint16_t kOwnMeasurementPortKey = 0xA847;
inline constexpr uint16_t kDefaultMeasurementPort = 2400;

// Header (kind, 0, u16 little-endian payload length + 2, id, 0) and payload.
std::vector<uint8_t> Message(uint8_t kind, uint8_t id, std::span<const uint8_t> payload = {});
// Four bytes 0xA5 and the u32 little-endian count of the message's bytes, then the message.
std::vector<uint8_t> Frame(std::span<const uint8_t> message);

uint32_t LittleEndian32(const uint8_t* p);
void PutLittleEndian16(std::vector<uint8_t>& out, uint16_t value);
void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t value);

struct IdentifyFields {
  std::string serial;  // the first 9 characters are sent, zero-padded
  uint16_t controlPort = 0;
  uint8_t status = 0;
  uint32_t hostAddress = 0;  // network byte order, sent as it lies in memory
  uint16_t measurementPortKey = 0;
  uint16_t measurementPort = 0;
};
// The 26-byte reply to the identify request: header with id 0xF0, serial number (9 characters),
// u16 control port, status, host address, u16 key, u16 measurement port.
std::vector<uint8_t> IdentifyReply(const IdentifyFields& fields);

// Cuts the bytes of the control connection into messages. A frame whose prefix is not four bytes
// 0xA5, whose count uses the upper 16 bits, announces less than a header, or whose message header
// disagrees with the count is malformed: the reader turns broken and delivers nothing more.
class FrameReader {
 public:
  void Append(const uint8_t* data, std::size_t size);
  // The next whole message (header and payload), if one is complete.
  std::optional<std::vector<uint8_t>> Next();
  bool Broken() const { return !m_Error.empty(); }
  // Why the reader broke, for the emulator's error output.
  const std::string& Error() const { return m_Error; }
  void Reset();

 private:
  std::vector<uint8_t> m_Buffer;
  std::string m_Error;
};

}  // namespace quorix::emu
