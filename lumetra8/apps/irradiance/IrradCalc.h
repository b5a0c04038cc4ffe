#pragma once
// The irradiance window's worker: it computes the parameters of the spectrum the window hands it, one
// at a time, and tells the window through a display hook when the values are ready.
//
// Threads and locks:
//  - One std::mutex (Lock/Unlock) guards the spectrum record, the block and the parameter table. The
//    GUI thread holds it while it hands over a spectrum, writes a file from the record and reads or
//    writes entries; the worker holds it for a whole calculation.
//  - The work flag makes the hand-over one at a time: NewData sets it only when it is clear (a spectrum
//    that comes while the previous one is computed or shown is dropped), the display step clears it
//    (FinishDisplay). The hold flag keeps the worker from starting while the values file is written.
//    The worker sleeps on a condition variable; nothing polls.
//  - The display hook runs on the worker, outside the lock, and must not wait for the GUI thread: the
//    window's hook only queues a call of its display step.
//  - Stop (and the destructor) sets the stop flag, wakes the worker and joins it; a calculation that is
//    running finishes first. The hook is not called after a stop was seen.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SharedSource/records/PlugSpectrumType.h"
#include "calculations/irradiance/IrradianceCalc.h"

namespace lumetra8::irradiance {

class TIrradCalc {
 public:
  using TDisplayHook = std::function<void()>;
  // The calculation; runs on the worker with the lock held. Tests replace it.
  using TCalculation = std::function<void(TIrradCalc&)>;

  explicit TIrradCalc(TDisplayHook hook, TCalculation calculation = {});
  ~TIrradCalc();
  TIrradCalc(const TIrradCalc&) = delete;
  TIrradCalc& operator=(const TIrradCalc&) = delete;

  void Lock() { m_Lock.lock(); }
  void Unlock() { m_Lock.unlock(); }
  std::mutex& Mutex() { return m_Lock; }

  // The records; the caller holds the lock.
  PlugSpectrumType& SpectrumLocked() { return m_Spectrum; }
  IrradSpectrumRecord& BlockLocked() { return *m_Block; }
  TIrradParameters& TableLocked() { return m_Table; }

  // Starts a calculation of the record now held; false (nothing started) while the previous one is
  // computed or shown, or after Stop.
  bool NewData();
  // True from NewData until FinishDisplay.
  bool Busy() const { return m_Work.load(); }
  // The display step is done: the next spectrum may come.
  void FinishDisplay();
  void SetHold(bool hold);
  bool Held() const { return m_Hold.load(); }
  void Stop();
  bool Stopped() const { return m_Stop.load(); }

  // One entry or all of them, under the lock; indexes outside 0..68 do nothing.
  IrradParameter GetParameter(int index);
  void SetParameter(int index, const IrradParameter& entry);
  TIrradParameters GetParameters();

  // The window's calculation: the last scan as absolute irradiance into the block, then the four
  // operations with the record's own inputs.
  static void CalculateWindowValues(TIrradCalc& calc);

 private:
  void Execute();

  TDisplayHook m_Hook;
  TCalculation m_Calculation;

  std::mutex m_Lock;
  // Guarded by m_Lock.
  PlugSpectrumType m_Spectrum;
  std::unique_ptr<IrradSpectrumRecord> m_Block;
  TIrradParameters m_Table = DefaultParameters();
  std::vector<double> m_Processed;

  // The flags change under m_WakeLock so that the worker never misses a wake-up; they are atomic so
  // that Busy and Held read them without it.
  std::mutex m_WakeLock;
  std::condition_variable m_Wake;
  std::atomic<bool> m_Work{false};
  std::atomic<bool> m_Calculated{false};
  std::atomic<bool> m_Hold{false};
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

}  // namespace lumetra8::irradiance
