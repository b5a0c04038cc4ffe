#pragma once
// The program's store of published results: every application publishes, updates, withdraws and
// reads results through the four callbacks the host hands it.
//
// Threads: any thread may call Add, Remove, Update, GetValue and GetList (the spectrum windows'
// chart threads update from their own threads). Nothing reaches an application from inside the
// store: what changed is marked pending under the lock and the store calls its wake function; the
// owner then runs DeliverPending on the GUI thread, which hands out, outside the lock, first the new
// list (when the set changed), then the latest value of each updated result once, in update order.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumetra_plugin.h"
#include "SharedSource/records/PlugSpectrumType.h"

namespace lumetra8 {

// Doubles a result of the type holds (the first converted from the int of its value data).
size_t ResultValueCount(int32_t resultType);
// Whether an update of the type must carry value data.
bool ResultTypeNeedsValue(int32_t resultType);
// Same application (first 33 characters of the name), form instance and key.
bool SameResult(const TResultRecord& a, const TResultRecord& b);

class TResultStorage {
 public:
  using TWake = std::function<void()>;
  using TListDelivery = std::function<void(const std::vector<TResultRecord>& list)>;
  // The published record and its value: the spectrum record for type 1, the first double for the
  // value types, null for type 8. Valid during the call.
  using TPushDelivery = std::function<void(const TResultRecord& record, const void* value)>;

  explicit TResultStorage(TWake wake = {});
  ~TResultStorage();
  TResultStorage(const TResultStorage&) = delete;
  TResultStorage& operator=(const TResultStorage&) = delete;

  // Called (outside the lock) when something becomes pending while nothing was.
  void SetWake(TWake wake);

  // True when the result was published now (false: that identity exists already).
  bool Add(const TResultRecord& record);
  // True when a result with that identity was withdrawn; a pending value of it is dropped.
  bool Remove(const TResultRecord& record);
  // Stores the value by the published type. Dropped (false, logged) for an unknown identity, a
  // record whose type differs from the published one, or a null value where the type needs data.
  bool Update(const TResultRecord& record, const void* value);
  // Points *value at the calling thread's own copy of the value, valid until that thread's next
  // GetValue. Leaves *value unchanged (false) for an unknown identity, a result without a value yet,
  // or a record whose type differs from the published one.
  bool GetValue(const TResultRecord& record, const void** value);
  // The records of all results in publication order.
  std::vector<TResultRecord> GetList() const;
  int Count() const;

  // GUI thread: hands out what is pending.
  void DeliverPending(const TListDelivery& onList, const TPushDelivery& onPush);
  bool HasPending() const;

  // The program's store for the four callbacks (null: they do nothing).
  static void SetCallbackStore(TResultStorage* store);
  static LumetraAddResultCallback AddCallback();
  static LumetraRemoveResultCallback RemoveCallback();
  static LumetraUpdateResultCallback UpdateCallback();
  static LumetraGetResultCallback GetResultCallback();

 private:
  struct TResult;

  std::shared_ptr<TResult> FindLocked(const TResultRecord& record) const;
  // Marks the set changed or a result updated; true when the wake is due.
  bool MarkPendingLocked();
  void Wake();

  mutable std::mutex m_Lock;
  TWake m_Wake;
  std::vector<std::shared_ptr<TResult>> m_Results;
  bool m_ListChanged = false;
  // Updated results not yet delivered, in the order of their first pending update.
  std::vector<std::shared_ptr<TResult>> m_Updated;
  bool m_WakeSent = false;
};

}  // namespace lumetra8
