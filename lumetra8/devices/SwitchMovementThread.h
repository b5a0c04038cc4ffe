#pragma once
// The movement thread of the switches and shutters that a spectrometer's digital outputs drive. It
// times and sequences a move; the switching itself (interrupting the spectrometer's measurement,
// setting the outputs, letting the measurement continue) runs on the device's thread, which the thread
// asks with WM_SWITCH_REQUEST and which answers with AnswerSwitch. Results go to the device's winmsg
// window (dropped once that window is gone).
//
// Threads: the public operations are called from the device's thread (the GUI thread). The thread
// sleeps on its condition variable while no position is requested and while it waits for an answer;
// ending the thread wakes both waits. No Qt here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumetra8::switches {

// Messages to the device's window.
inline constexpr uint32_t WM_SWITCH_REQUEST = 0x8111;   // switch to wParam now; answer with AnswerSwitch
inline constexpr uint32_t WM_SWITCH_POSITION = 0x8112;  // the position changed; wParam = current position
inline constexpr uint32_t WM_SWITCH_READY = 0x8113;     // the request has been handled; wParam = current position

// The device's answer to WM_SWITCH_REQUEST.
enum class TSwitchAnswer : uint8_t {
  Switched,      // outputs set (or a position without outputs): the switch is made
  Failed,        // the controlling spectrometer cannot switch (not a library spectrometer)
  NoController,  // no controlling spectrometer is set
};

// How a member of the family reports its moves.
struct TSwitchBehaviour {
  // The position counts as taken, with a position-changed message, before the settling wait (the
  // absorbance switch and the beam devices); otherwise after it.
  bool positionBeforeSettling = false;
  // Without a controlling spectrometer the position is taken all the same (the beam devices);
  // otherwise the request is dropped.
  bool takesPositionWithoutController = false;
};

class TMovementThread {
 public:
  TMovementThread(uintptr_t window, TSwitchBehaviour behaviour);
  // Ends the thread, also while it waits for an answer.
  ~TMovementThread();
  TMovementThread(const TMovementThread&) = delete;
  TMovementThread& operator=(const TMovementThread&) = delete;

  // False when the switch already stands there: the caller reports the move at once.
  bool SetChannel(int32_t position);
  void AnswerSwitch(TSwitchAnswer answer);
  // 0 means 50 ms.
  void SetSettlingTime(int32_t ms) { m_SettlingTime = ms; }
  int32_t SettlingTime() const { return m_SettlingTime; }

  int32_t CurrentPosition() const { return m_Current; }
  int32_t RequestedPosition() const { return m_Requested; }
  // Passes of the thread's loop, for tests that check the thread sleeps while idle.
  uint64_t LoopPasses() const { return m_Passes; }

 private:
  void Run();
  void HandleRequest(int32_t target);
  // Waits for the device's answer; false when the thread is ending.
  bool WaitForAnswer(TSwitchAnswer& answer);
  void Settle();
  void Post(uint32_t message, int32_t value);

  const uintptr_t m_Window;
  const TSwitchBehaviour m_Behaviour;
  std::atomic<int32_t> m_Requested{-1};
  std::atomic<int32_t> m_Current{-1};
  std::atomic<int32_t> m_SettlingTime{0};
  std::atomic<uint64_t> m_Passes{0};
  bool m_Terminate = false;                        // under m_Mutex
  bool m_Answered = false;                         // under m_Mutex
  TSwitchAnswer m_Answer = TSwitchAnswer::Failed;  // under m_Mutex
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::thread m_Thread;
};

}  // namespace lumetra8::switches
