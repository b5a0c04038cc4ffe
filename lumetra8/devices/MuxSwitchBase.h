#pragma once
// What the five accessories switched through a spectrometer's digital outputs share: the fibre
// switch, the dual-shutter switch, the absorbance switch, the beam combiner and the beam splitter.
// Each owns a movement thread that times and sequences its moves; the switching itself (interrupting
// the spectrometer's measurement, setting its outputs, letting it continue) runs here on the GUI
// thread when the thread asks for it. The controlling spectrometer is kept by serial (common channel 0's,
// or the parent's) and bound by id whenever the common channels are resolved, so one listed after the
// switch loaded is taken then; the id is looked up through the device manager at every switch, so a
// deleted spectrometer is never called.
//
// GUI thread only, apart from the thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/MultiplexerBase.h"
#include "devices/SwitchMovementThread.h"

namespace lumetra8 {

struct TSwitchOutput {
  int32_t Output;
  bool On;
};

class TMuxSwitchBase : public TMultiplexerBase {
 public:
  // What tells the members of the family apart.
  enum class TOutputScheme {
    OneOutput,    // fibre switch: 1 on, 2 off
    Absorbance,   // absorbance switch: 0 off, 1 on, 2 off, others an error message
    TwoShutters,  // dual shutter and beam devices: first and second shutter per position, both closed in the dark
  };
  struct TMember {
    const char* ClassName;
    TOutputScheme Scheme;
    int32_t Selectable;
    bool ControlledByParent;  // else common channel 0's spectrometer controls it
    bool InterruptsMeasurement;
    bool HasDarkPosition;
    bool HasDefaultSequence;
    bool NegativePositionIsError;
    bool LogsSettings;
    bool NamesPositionZeroDark;  // loading forces the name "Dark"
    bool OutputsOffAtDestruction;
    bool HasSequencer;
    bool DriftCorrectionSwitch;
    switches::TSwitchBehaviour Behaviour;
  };

  ~TMuxSwitchBase() override;

  void WndMethod(TMessage& message) override;
  // A switch that switches its outputs off when it goes does so here: removal or destruction.
  void ReleaseHardware() override;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void SaveSettingsToXML(const std::string& fileName, const std::string& root, const std::string& node) override;
  void Activate() override;
  void SetCurrentChannel(int32_t position) override;
  void SetSettlingTime(int32_t ms) override;
  // A request of the thread is not yet reported ready.
  bool IsMoving() override;
  // The position a move settles at and the milliseconds of its settling left; none while nothing settles.
  struct TSettlingNow {
    int32_t Position;
    uint32_t RemainingMs;
  };
  std::optional<TSettlingNow> SettlingNow() const;
  // The positions whose outputs the member has.
  bool CanReach(int32_t position) const override;
  void SetCommonChannelDevice(int32_t index, TScopeDeviceBase* device) override;
  void ResolveCommonChannelDevices() override;
  void SetDefaultSequence(bool enable) override;
  bool IsDefaultSequence() override;
  void EnterDarkPosition() override;
  void LeaveDarkPosition() override;

  // The spectrometer whose outputs switch; null when none is set or it is no longer listed.
  TDeviceBase* ControllingSpectrometer() const;
  bool Dark() const { return m_Dark; }
  switches::TMovementThread& MovementThread() { return *m_Thread; }
  // The outputs of a position in the order they are set; false when the position has none.
  bool OutputsFor(int32_t position, bool dark, std::vector<TSwitchOutput>& outputs) const;

 protected:
  TMuxSwitchBase(const OspIdentityType& identity, DeviceKind kind, const TMember& member,
                 const std::vector<std::string>& positionNames);

  // The parent (fibre switch and dual-shutter switch): binds it by id and serial.
  void SetParent(TScopeDeviceBase* device);
  // The parent a settings file names: kept while that spectrometer is not listed, bound once it is.
  void SetParentSerial(const std::string& serial);
  std::string ParentSerial() const { return m_ParentSerial; }
  bool HasParent() const { return !m_ParentSerial.empty(); }
  void SetFirstOutput(int32_t output) { m_FirstOutput = output; }
  int32_t FirstOutput() const { return m_FirstOutput; }

 private:
  switches::TSwitchAnswer Switch(int32_t position);
  // A request the switch drops because it cannot switch is said to the user: the channel box would
  // otherwise go blank, and no channel receive a scan, with nothing said.
  void SayWhyNotSwitched(int32_t position, switches::TSwitchAnswer answer);
  // The thread's report of a request; one of a request given up or followed by a newer one changes nothing.
  void MovementReady(int32_t position, uint64_t request);
  void Moved(int32_t position);
  void GiveUpMove() override;
  TMoveAsked AskChannel(int32_t position) override;
  bool AskedMoveEnded() override;
  uint32_t AskedMoveBoundMs() const override;
  void AskedMoveTimedOut() override;
  void BindController();

  const TMember m_Member;
  int32_t m_FirstOutput = 7;
  static constexpr int32_t kSecondOutput = 4;
  std::unique_ptr<switches::TMovementThread> m_Thread;
  uintptr_t m_ControllerId = 0;
  std::string m_ParentSerial;
  // The latest request asked of the thread, and the latest reported ready.
  uint64_t m_Asked = 0;
  uint64_t m_Answered = 0;
  bool m_Dark = false;
  bool m_OutputsReleased = false;
  // The reason last said why a request was dropped, and when (TickCount); none since it last switched.
  struct TTold {
    std::string Why;
    uint32_t At = 0;
  };
  std::optional<TTold> m_ToldNotSwitched;
};

}  // namespace lumetra8
