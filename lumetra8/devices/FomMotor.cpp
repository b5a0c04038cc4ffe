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
      type_ = ctUSB;
      return true;
    case ctRS232: {
      char text[512] = "";
      driver_ = chanswitch_Open(&rs232_, text, sizeof text);
      if (driver_ == nullptr) {
        reason = text;
        return false;
      }
      type_ = ctRS232;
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

int TFomMotor::EnableLogging(bool on) { return type_ == ctUSB ? MPX_EnableLogging(on ? 1 : 0) : 0; }

int TFomMotor::Init(int32_t port) {
  // No window of ours fits the libraries' 32-bit argument, and neither uses it.
  if (type_ == ctUSB) return MPX_Init(0, 1, 1);
  if (type_ == ctRS232) return rs232_.MPX_Init(0, port, 1);
  return -1;
}

int TFomMotor::GotoReference() {
  if (type_ == ctUSB) return MPX_GotoReference();
  if (type_ == ctRS232) return rs232_.MPX_GotoReference();
  return -1;
}

int TFomMotor::Goto(uint8_t channel) {
  if (type_ == ctUSB) return MPX_Goto(channel, kGotoVelocity, kGotoAcceleration, kGotoCurrent);
  if (type_ == ctRS232) return rs232_.MPX_Goto(channel, kGotoVelocity, kGotoAcceleration, kGotoCurrent);
  return -1;
}

int TFomMotor::Status(uint8_t (&bytes)[3]) {
  bytes[0] = bytes[1] = bytes[2] = 0;
  return type_ == ctUSB ? MPX_Status(bytes) : 0;
}

int TFomMotor::MotorStatus() { return type_ == ctUSB ? MPX_MotorStatus() : 0; }

int TFomMotor::Close() {
  int result = 0;
  if (type_ == ctUSB) result = MPX_Close();
  if (type_ == ctRS232) {
    result = rs232_.MPX_Close();
    chanswitch_Release(driver_);
  }
  driver_ = nullptr;
  rs232_ = ChanswitchCalls{};
  type_ = ctNone;
  return result;
}

}  // namespace lumetra8::fom
