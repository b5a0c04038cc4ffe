#include "devices/FomMotor.h"

#include "fibrotor.h"

namespace lumetra8::fom {

namespace {
// The move arguments the libraries ignore; passed as the multiplexer always passed them.
constexpr int32_t kGotoVelocity = 5500;
constexpr int32_t kGotoAcceleration = 45;
constexpr int32_t kGotoCurrent = 500;
}  // namespace

TFomMotor::~TFomMotor() { Close(); }

bool TFomMotor::Open(int32_t connectionType, std::string& reason) {
  Close();
  switch (connectionType) {
    case ctUSB:
      m_Type = ctUSB;
      return true;
    case ctRS232: {
      char text[512] = "";
      m_Driver = chanswitch_Open(&m_Rs232, text, sizeof text);
      if (m_Driver == nullptr) {
        reason = text;
        return false;
      }
      m_Type = ctRS232;
      return true;
    }
    case ctNone:
      reason = "connection type none";
      return false;
    default:
      reason = "unknown connection type " + std::to_string(connectionType);
      return false;
  }
}

int TFomMotor::EnableLogging(bool on) { return m_Type == ctUSB ? MPX_EnableLogging(on ? 1 : 0) : 0; }

int TFomMotor::Init(int32_t port) {
  // No window of ours fits the libraries' 32-bit argument, and neither uses it.
  if (m_Type == ctUSB) return MPX_Init(0, 1, 1);
  if (m_Type == ctRS232) return m_Rs232.MPX_Init(0, port, 1);
  return -1;
}

int TFomMotor::GotoReference() {
  if (m_Type == ctUSB) return MPX_GotoReference();
  if (m_Type == ctRS232) return m_Rs232.MPX_GotoReference();
  return -1;
}

int TFomMotor::Goto(uint8_t channel) {
  if (m_Type == ctUSB) return MPX_Goto(channel, kGotoVelocity, kGotoAcceleration, kGotoCurrent);
  if (m_Type == ctRS232) return m_Rs232.MPX_Goto(channel, kGotoVelocity, kGotoAcceleration, kGotoCurrent);
  return -1;
}

int TFomMotor::Status(uint8_t (&bytes)[3]) {
  bytes[0] = bytes[1] = bytes[2] = 0;
  return m_Type == ctUSB ? MPX_Status(bytes) : 0;
}

int TFomMotor::MotorStatus() { return m_Type == ctUSB ? MPX_MotorStatus() : 0; }

int TFomMotor::Close() {
  int result = 0;
  if (m_Type == ctUSB) result = MPX_Close();
  if (m_Type == ctRS232) {
    result = m_Rs232.MPX_Close();
    chanswitch_Release(m_Driver);
  }
  m_Driver = nullptr;
  m_Rs232 = ChanswitchCalls{};
  m_Type = ctNone;
  return result;
}

void TFomMotor::EndUsbSearch() { MPX_Close(); }

}  // namespace lumetra8::fom
