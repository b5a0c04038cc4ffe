#pragma once
// The calculation thread of a window: the window hands it inputs, the thread computes one at a time
// and puts each whole result into a mailbox, then calls the wake handler, which only wakes the
// consumer (the Qt side supplies a queued call to the GUI thread, see SharedSource/QueuedWake.h) and
// never waits for it. The consumer takes the result out on its own thread.
//
// Inputs and results are immutable once handed over (shared_ptr<const>): the thread computes on an
// input nobody changes and the consumer reads a result nobody writes, so neither is ever seen half
// made, and a copy of the newest stays readable (Current, Latest) while the next is computed.
//
// Two ways of handing over, chosen when the worker is made:
//  - TCalcHandOver::Latest: every Post asks for one calculation; posts that come while the thread is
//    busy coalesce into one calculation of the newest input.
//  - TCalcHandOver::Turns: one input at a time, each a turn that lasts until the consumer has shown the
//    result and calls Release. Offer is refused while a turn is in hand (a spectrum arriving meanwhile
//    is skipped); Post and Amend keep the newest input and start it when the turn is released.
//
// Threads: the public functions from the consumer's thread (everything they share with the thread is
// under one lock, innermost: neither the calculation nor the wake handler runs under it); the
// calculation and the wake handler on the worker's thread. Hold keeps the thread from starting a
// calculation (one that runs finishes). Stop (and the destructor) sets the stop flag, drops the inputs
// not started, wakes the thread and joins it: the calculation may look at the flag to end early, a
// result finished after the stop is dropped and the wake handler is not called. A consumer that can go
// away (a window) stops its worker before it goes; the wake handler never stops its own worker.
// Qt-free.

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace lumetra8 {

enum class TCalcHandOver : uint8_t { Latest, Turns };

template <class TInput, class TResult>
class TCalcWorker {
 public:
  using TInputPtr = std::shared_ptr<const TInput>;
  using TResultPtr = std::shared_ptr<const TResult>;
  // Runs on the worker's thread; `stop` turns true when Stop is called.
  using TCalculation = std::function<TResult(const TInput& input, const std::atomic<bool>& stop)>;
  // Runs on the worker's thread once a result is in the mailbox; it must not wait for the consumer.
  using TWake = std::function<void()>;

  // Starts the thread.
  TCalcWorker(TCalcHandOver handOver, TCalculation calculation, TWake wake = {})
      : m_HandOver(handOver), m_Calculation(std::move(calculation)), m_Wake(std::move(wake)) {
    m_Thread = std::thread([this] { Run(); });
    pthread_setname_np(m_Thread.native_handle(), "calculation");
  }
  ~TCalcWorker() { Stop(); }
  TCalcWorker(const TCalcWorker&) = delete;
  TCalcWorker& operator=(const TCalcWorker&) = delete;

  // Takes the input only while the worker is idle (Busy() false) and not stopped; false otherwise,
  // with nothing taken.
  bool Offer(TInputPtr input) {
    {
      std::lock_guard lock(m_Lock);
      if (m_Stop || BusyLocked()) return false;
      StartLocked(std::move(input));
    }
    m_WakeThread.notify_one();
    return true;
  }
  bool Offer(TInput input) { return Offer(std::make_shared<const TInput>(std::move(input))); }

  // The newest input wins: Latest computes it when the thread is free; Turns starts it now when no
  // turn is in hand, otherwise at Release. False after Stop.
  bool Post(TInput input) {
    return Hand([&input](const TInputPtr&) { return std::make_shared<const TInput>(std::move(input)); });
  }
  // Post of the newest input (the one waiting for its turn, or else the latest handed over, or else
  // a default one) with `change` applied; `change` runs under the worker's lock and only changes it.
  bool Amend(const std::function<void(TInput&)>& change) {
    return Hand([&change](const TInputPtr& newest) {
      TInput input = newest ? *newest : TInput{};
      change(input);
      return std::make_shared<const TInput>(std::move(input));
    });
  }

  // The newest result not taken before, once; null otherwise.
  TResultPtr Take() {
    std::lock_guard lock(m_Lock);
    if (!m_Fresh) return nullptr;
    m_Fresh = false;
    return m_Latest;
  }
  // Turns: the consumer is done with the turn's result. The turn ends only once its result is in the
  // mailbox (while it is computed the turn stays in hand); the input that waited for it then starts.
  // Returns the newest result (null before any), which counts as taken.
  TResultPtr Release() {
    TResultPtr latest;
    bool started = false;
    {
      std::lock_guard lock(m_Lock);
      latest = m_Latest;
      m_Fresh = false;
      if (!m_InTurn || m_Queued || m_Running) return latest;
      m_InTurn = false;
      if (m_Waiting && !m_Stop) {
        StartLocked(std::exchange(m_Waiting, nullptr));
        started = true;
      }
    }
    if (started) m_WakeThread.notify_one();
    return latest;
  }

  // The newest result, taken or not; null before any.
  TResultPtr Latest() const {
    std::lock_guard lock(m_Lock);
    return m_Latest;
  }
  // The input handed over last (computed, being computed or about to be); null before any.
  TInputPtr Current() const {
    std::lock_guard lock(m_Lock);
    return m_Current;
  }
  // An input waits for the turn in hand to end.
  bool HasWaiting() const {
    std::lock_guard lock(m_Lock);
    return m_Waiting != nullptr;
  }
  // A turn is in hand, or an input waits for the thread or is computed.
  bool Busy() const {
    std::lock_guard lock(m_Lock);
    return BusyLocked();
  }

  void SetHold(bool hold) {
    {
      std::lock_guard lock(m_Lock);
      m_Held = hold;
    }
    m_WakeThread.notify_one();
  }
  bool Held() const {
    std::lock_guard lock(m_Lock);
    return m_Held;
  }

  // Ends the thread: what runs finishes or looks at the stop flag, nothing else starts. Idempotent.
  // A turn in hand stays in hand.
  void Stop() {
    {
      std::lock_guard lock(m_Lock);
      m_Stop = true;
      m_Queued = false;
      m_Waiting.reset();
    }
    m_WakeThread.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
  }
  bool Stopped() const { return m_Stop.load(); }

 private:
  bool BusyLocked() const { return m_InTurn || m_Queued || m_Running; }

  void StartLocked(TInputPtr input) {
    m_Current = std::move(input);
    m_Queued = true;
    m_InTurn = m_HandOver == TCalcHandOver::Turns;
  }

  // `make` builds the new input from the newest one, under the lock.
  template <class Make>
  bool Hand(const Make& make) {
    {
      std::lock_guard lock(m_Lock);
      if (m_Stop) return false;
      if (m_InTurn) {
        m_Waiting = make(m_Waiting ? m_Waiting : m_Current);
        return true;
      }
      StartLocked(make(m_Current));
    }
    m_WakeThread.notify_one();
    return true;
  }

  void Run() {
    std::unique_lock lock(m_Lock);
    for (;;) {
      m_WakeThread.wait(lock, [this] { return m_Stop || (m_Queued && !m_Held); });
      if (m_Stop) return;
      const TInputPtr input = m_Current;
      m_Queued = false;
      m_Running = true;
      lock.unlock();
      TResultPtr result = std::make_shared<const TResult>(m_Calculation(*input, m_Stop));
      lock.lock();
      m_Running = false;
      if (m_Stop) return;
      m_Latest = std::move(result);
      m_Fresh = true;
      if (!m_Wake) continue;
      lock.unlock();
      m_Wake();
      lock.lock();
    }
  }

  const TCalcHandOver m_HandOver;
  const TCalculation m_Calculation;
  const TWake m_Wake;

  mutable std::mutex m_Lock;  // everything below but the thread
  std::condition_variable m_WakeThread;
  TInputPtr m_Current;
  TInputPtr m_Waiting;  // Turns: the input started when the turn in hand is released
  TResultPtr m_Latest;
  bool m_Fresh = false;    // m_Latest not taken yet
  bool m_Queued = false;   // m_Current waits for the thread
  bool m_Running = false;  // the thread computes
  bool m_InTurn = false;   // Turns: from the hand-over until Release after the result
  bool m_Held = false;
  std::atomic<bool> m_Stop{false};  // written under m_Lock; the calculation reads it without
  std::thread m_Thread;
};

}  // namespace lumetra8
