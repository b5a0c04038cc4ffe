#pragma once
// The motorised fibre-optic multiplexer (device kind 2): a stepper motor turns a fibre selector to one
// of up to 16 positions. Its movement thread connects, runs the reference search and moves; the
// device turns the thread's reports (posted to the device's window) into its state and events. The
// multiplexer's type, read at connection, decides the common channels and positions.
//
// GUI thread only, apart from the thread. One motor per process: while one multiplexer holds it, a
// second one fails its activation with -1.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/FomMovementThread.h"
#include "devices/MultiplexerBase.h"

namespace lumetra8 {

class TMuxDeviceFOM : public TMultiplexerBase {
 public:
  explicit TMuxDeviceFOM(const OspIdentityType& identity);
  ~TMuxDeviceFOM() override;

  void WndMethod(TMessage& message) override;
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void Activate() override;
  void Deactivate() override;
  void SetCurrentChannel(int32_t position) override;
  void SetSettlingTime(int32_t ms) override;
  bool IsMoving() override;
  // Positions 1 to the selectable channel count.
  bool CanReach(int32_t position) const override;
  // Not yet while an activation finds the reference position; cannot when that failed (with its sequencer on).
  TSequenceReadiness ReadyForSequence(std::string& why) override;

  int32_t GetConnectionType() const;
  // Taken at the next activation.
  void SetConnectionType(int32_t type);
  uint32_t GetConnectionPort() const;
  // The serial port of the RS-232 variant ("ConnectionPort"); taken at the next activation.
  void SetConnectionPort(uint32_t port);
  int32_t GetFomType() const;
  // The text of the thread's current code.
  std::string GetErrorText() const;
  static std::string ErrorText(int32_t code);
  // Raises OnError with the thread's current code.
  void ReportError();

  const fom::TMovementThread& MovementThread() const { return *m_Thread; }

 private:
  void OnMovementReady();
  // `ofStepMove`: the error is of the sequence step's own move.
  void OnFomError(int32_t code, bool ofStepMove);
  void OnFomStatusChange(int32_t error);
  void GiveUpMove() override;
  TMoveAsked AskChannel(int32_t position) override;
  bool AskedMoveEnded() override;
  uint32_t AskedMoveBoundMs() const override;
  void AskedMoveTimedOut() override;
  void KeepPositionOfMoveEnded();
  // Asks the thread to connect and find the reference position; the position is unknown until it has.
  void BeginActivation();
  // Requests are numbered in order: a later one answered answers the earlier ones.
  void Answered(uint64_t request) { m_Answered = std::max(m_Answered, request); }

  std::unique_ptr<fom::TMovementThread> m_Thread;
  // The latest request asked of the thread, and the latest whose move it reported ended or failed.
  uint64_t m_Asked = 0;
  uint64_t m_Answered = 0;
  // Where it stood before the move asked last.
  int32_t m_Kept = 0;
  // An activation asked has not yet reported connected or failed; the code of the last one that failed (0: none).
  bool m_Connecting = false;
  int32_t m_ActivationError = 0;
};

}  // namespace lumetra8
