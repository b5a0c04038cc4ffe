#pragma once
// The irradiance window's worker: it computes the parameters of the spectrum the window hands it, one
// at a time, and tells the window through a display hook when the values are ready.
//
// Threads and locks (one calculation worker, in turns):
//  - One std::mutex (Lock/Unlock) guards the spectrum record, the block and the parameter table. The
//    GUI thread holds it while it hands over a spectrum, writes a file from the record and reads or
//    writes entries; the worker holds it for a whole calculation. The record and the table are shared
//    rather than handed over: the value panels the table points at come and go on the GUI thread.
//  - NewData starts a turn only when none is in hand (a spectrum that comes while the previous one is
//    computed or shown is dropped); the display step ends it (FinishDisplay). The hold flag keeps the
//    worker from starting while the values file is written.
//  - The display hook runs on the worker, outside the lock, and must not wait for the GUI thread: the
//    window's hook only queues a call of its display step.
//  - Stop (and the destructor) stops the worker and joins it; a calculation that is running finishes
//    first. The hook is not called after a stop was seen.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SharedSource/CalcWorker.h"
#include "SharedSource/records/PlugSpectrumType.h"
#include "calculations/irradiance/IrradianceCalc.h"

namespace lumetra8::irradiance {

class TIrradCalc {
 public:
  using TDisplayHook = std::function<void()>;
  // The calculation; runs on the worker with the lock held. Tests replace it.
  using TCalculation = std::function<void(TIrradCalc&)>;

  explicit TIrradCalc(TDisplayHook hook, TCalculation calculation = {});
  TIrradCalc(const TIrradCalc&) = delete;
  TIrradCalc& operator=(const TIrradCalc&) = delete;

  void Lock() { m_Lock.lock(); }
  void Unlock() { m_Lock.unlock(); }
  std::mutex& Mutex() { return m_Lock; }

  // The records; the caller holds the lock.
  PlugSpectrumType& SpectrumLocked() { return m_Spectrum; }
  IrradSpectrumRecord& BlockLocked() { return *m_Block; }
  TIrradParameters& TableLocked() { return m_Table; }
  // Why the last calculation gave no values (every entry in use invalid); empty when it gave values.
  const std::string& FailureLocked() const { return m_Failure; }

  // Starts a calculation of the record now held; false (nothing started) while the previous one is
  // computed or shown, or after Stop.
  bool NewData() { return m_Worker.Offer(TTurn{}); }
  // True from NewData until FinishDisplay.
  bool Busy() const { return m_Worker.Busy(); }
  // The display step is done: the next spectrum may come.
  void FinishDisplay() { m_Worker.Release(); }
  void SetHold(bool hold) { m_Worker.SetHold(hold); }
  bool Held() const { return m_Worker.Held(); }
  void Stop() { m_Worker.Stop(); }
  bool Stopped() const { return m_Worker.Stopped(); }

  // One entry or all of them, under the lock; indexes outside 0..68 do nothing.
  IrradParameter GetParameter(int index);
  void SetParameter(int index, const IrradParameter& entry);
  TIrradParameters GetParameters();

  // The window's calculation: the last scan as absolute irradiance into the block, then the four
  // operations with the record's own inputs. A record that gives no block (no scan, no intensity
  // calibration) computes nothing: every entry in use is invalid and the failure says why.
  static void CalculateWindowValues(TIrradCalc& calc);

 private:
  // A turn carries nothing: the record and the table stay under m_Lock.
  struct TTurn {};

  TTurn Calculate();

  TCalculation m_Calculation;

  std::mutex m_Lock;
  // Guarded by m_Lock.
  PlugSpectrumType m_Spectrum;
  std::unique_ptr<IrradSpectrumRecord> m_Block;
  TIrradParameters m_Table = DefaultParameters();
  std::vector<double> m_Processed;
  std::string m_Failure;

  // Last: the thread ends before the records it calculates go.
  TCalcWorker<TTurn, TTurn> m_Worker;
};

}  // namespace lumetra8::irradiance
