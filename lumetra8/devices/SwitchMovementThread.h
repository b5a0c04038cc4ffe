#pragma once
// The movement thread of the switches and shutters that a spectrometer's digital outputs drive. It
// times and sequences a move; the switching itself (interrupting the spectrometer's measurement,
// setting the outputs, letting the measurement continue) runs on the device's thread, which the thread
// asks with WM_SWITCH_REQUEST and which answers with AnswerSwitch. Results go to the device's winmsg
// window (dropped once that window is gone).
//
// Every request has a number, which the thread's messages about it carry in lParam, so that a report is
// taken only by the request it belongs to. A newer request ends the settling of an older one, as does
// giving a request up (its sequence was stopped): a position whose settling did not run to its end does
// not count as reached, and is switched and settled again when it is asked for next.
//
// Threads: the public operations are called from the device's thread (the GUI thread). The thread
// sleeps on its condition variable while no position is requested, while it waits for an answer and
// while it settles; ending the thread wakes all three waits. No Qt here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "clock/Clock.h"

namespace lumetra8::switches {

// Messages to the device's window.
// lParam of each: the number of the request it is about.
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

  // The request's number (never 0), which the messages about it carry; 0 when the switch already stands
  // there, settled, at least the settling time set now since its outputs were switched, with nothing else
  // asked: the caller reports the move at once. The request settles for the settling time set when it is
  // made, counted from the switch; a switch standing there whose last settling ran to its end is not
  // switched again, it waits the rest of that time.
  uint64_t SetChannel(int32_t position);
  // The request is no longer wanted: its settling ends at once (it is reported ready), and its position
  // does not count as reached. A request already handled is left as it is.
  void GiveUp(uint64_t request);
  void AnswerSwitch(TSwitchAnswer answer);
  // 0 means 50 ms.
  void SetSettlingTime(int32_t ms) { m_SettlingTime = ms; }
  int32_t SettlingTime() const { return m_SettlingTime; }

  int32_t CurrentPosition() const { return m_Current; }
  int32_t RequestedPosition() const { return m_Requested; }
  // A request asked has not yet been reported ready.
  bool IsMoving() const { return m_Asked != m_Done; }
  // A settling under way: the position the outputs were set to and when it ends (the platform clock's time).
  struct TSettling {
    int32_t Position;
    platform::Clock::Duration Until;
  };
  std::optional<TSettling> SettlingNow() const;
  // Passes of the thread's loop, for tests that check the thread sleeps while idle.
  uint64_t LoopPasses() const { return m_Passes; }

 private:
  void Run();
  void HandleRequest(uint64_t request, int32_t target, int32_t settlingMs);
  // Waits for the device's answer; false when the thread is ending.
  bool WaitForAnswer(TSwitchAnswer& answer);
  // True when the settling's end (on the platform clock) came with the request still wanted.
  bool Settle(uint64_t request, int32_t target, platform::Clock::Duration deadline);
  // Under m_Mutex: neither given up nor followed by a newer request.
  bool Wanted(uint64_t request) const { return request == m_Asked && request != m_GivenUp; }
  void Post(uint32_t message, int32_t value, uint64_t request);

  const uintptr_t m_Window;
  const TSwitchBehaviour m_Behaviour;
  std::atomic<int32_t> m_Requested{-1};
  std::atomic<int32_t> m_Current{-1};
  std::atomic<int32_t> m_SettlingTime{0};
  std::atomic<uint64_t> m_Passes{0};
  // Numbers of the latest request asked and of the last one reported ready; written under m_Mutex.
  std::atomic<uint64_t> m_Asked{0};
  std::atomic<uint64_t> m_Done{0};
  uint64_t m_Taken = 0;           // under m_Mutex: the latest request the thread took
  uint64_t m_GivenUp = 0;         // under m_Mutex
  int32_t m_RequestSettling = 0;  // under m_Mutex: the settling time of the latest request
  // Under m_Mutex: the settling after the outputs last changed is over. While it is not, the current
  // position (the fibre switch's the one before the change) does not count as reached.
  bool m_Settled = true;
  // Under m_Mutex: when the outputs were last switched (the platform clock's time); long ago before the first.
  platform::Clock::Duration m_SwitchedAt = platform::Clock::Duration::min() / 2;
  std::optional<TSettling> m_Settling;             // under m_Mutex
  bool m_Terminate = false;                        // under m_Mutex
  bool m_Answered = false;                         // under m_Mutex
  TSwitchAnswer m_Answer = TSwitchAnswer::Failed;  // under m_Mutex
  mutable std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::thread m_Thread;
};

}  // namespace lumetra8::switches
