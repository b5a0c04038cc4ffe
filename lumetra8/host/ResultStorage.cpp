/*
 * Keeps the published results in one list under a mutex and turns changes into deferred
 * deliveries. Add, Remove and Update change the list, mark what is pending and, if no wake is
 * outstanding, call the wake function after releasing the lock. DeliverPending then copies
 * everything pending under the lock, resets the marks and calls its receivers unlocked. GetValue
 * hands out per-thread copies, so a reader's pointer is not disturbed by updates from other
 * threads. The plain-function callbacks at the end forward to whichever store g_CallbackStore
 * holds.
 */
#include "host/ResultStorage.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "SharedSource/DebugLog.h"
#include "host/SpectrumView.h"

namespace lumetra8 {

namespace {

constexpr size_t kNameCompareLength = 33;

// strnlen bounds the scan, as a name that fills its field may have no NUL. Only the first 33
// characters count, so names that differ later are the same application.
std::string_view NameOf(const TResultRecord& r) {
  const size_t n = strnlen(r.m_ApplicationName, sizeof(r.m_ApplicationName));
  return std::string_view(r.m_ApplicationName, std::min(n, kNameCompareLength));
}

std::string Describe(const TResultRecord& r) {
  return std::string(NameOf(r)) + "/" + std::to_string(r.m_FormInstance) + "/" + std::to_string(r.m_Key);
}

// Copying the bytes out means the caller's pointer need not be aligned for Layout.
template <class Layout>
Layout ReadValue(const void* value) {
  Layout layout;
  std::memcpy(&layout, value, sizeof(layout));
  return layout;
}

std::atomic<TResultStorage*> g_CallbackStore{nullptr};

// The values a thread last asked for; the pointer handed out stays valid until its next get.
struct TThreadValue {
  // GetValue fills either Values or Spectrum. View refers to the arrays inside Spectrum, so the
  // two have to live together.
  std::vector<double> Values;
  PlugSpectrumType Spectrum;
  TSpectrumView View;
};

TThreadValue& ThreadValue() {
  thread_local TThreadValue value;
  return value;
}

}  // namespace

// The counts must match what TResult::Store writes: the 32-byte layout gives Value0 plus three
// doubles, hence 4, and the 40-byte layout gives Value0 plus four, hence 5. Zero marks a type
// without a list of doubles, which includes the spectrum type.
size_t ResultValueCount(int32_t type) {
  switch (type) {
    case LUMETRA_RESULT_FWHM:
    case LUMETRA_RESULT_PEAK:
    case LUMETRA_RESULT_VALLEY:
    case LUMETRA_RESULT_AVERAGE:
      return 4;
    case LUMETRA_RESULT_FEMTO:
    case LUMETRA_RESULT_INTEGRAL:
      return 5;
    case LUMETRA_RESULT_CHEMO:
      return 2;
    default:
      return 0;
  }
}

bool ResultTypeNeedsValue(int32_t type) { return type == LUMETRA_RESULT_SPECTRUM || ResultValueCount(type) > 0; }

bool SameResult(const TResultRecord& a, const TResultRecord& b) {
  return a.m_FormInstance == b.m_FormInstance && a.m_Key == b.m_Key && NameOf(a) == NameOf(b);
}

// One published result with its latest value. Record is const, so identity and type are fixed from
// publication on. Valid is set by the first stored update and stays set; Pending is true while the
// result is queued in m_Updated. The members that change are accessed under the store's lock.
struct TResultStorage::TResult {
  explicit TResult(const TResultRecord& record) : Record(record), Values(ResultValueCount(record.m_ResultType)) {}

  // False when the value cannot be taken (a refused spectrum record).
  bool Store(const void* value) {
    switch (Record.m_ResultType) {
      case LUMETRA_RESULT_SPECTRUM:
        return SpectrumFromView(*static_cast<const LumetraSpectrumRecord*>(value), Spectrum);
      case LUMETRA_RESULT_FWHM:
      case LUMETRA_RESULT_PEAK:
      case LUMETRA_RESULT_VALLEY:
      case LUMETRA_RESULT_AVERAGE: {
        const auto v = ReadValue<LumetraResultValue32>(value);
        // The integer first member is widened, so Value0 = 7 with doubles 1.5, 2.5, 3.5 is stored
        // as 7.0, 1.5, 2.5, 3.5.
        Values = {double(v.Value0), v.Values[0], v.Values[1], v.Values[2]};
        return true;
      }
      case LUMETRA_RESULT_FEMTO:
      case LUMETRA_RESULT_INTEGRAL: {
        const auto v = ReadValue<LumetraResultValue40>(value);
        Values = {double(v.Value0), v.Values[0], v.Values[1], v.Values[2], v.Values[3]};
        return true;
      }
      case LUMETRA_RESULT_CHEMO: {
        const auto v = ReadValue<LumetraResultValue16>(value);
        Values = {v.Values[0], v.Values[1]};
        return true;
      }
      // A type without value data has nothing to copy; its update still counts and is delivered
      // with a null value.
      default:
        return true;
    }
  }

  const TResultRecord Record;
  std::vector<double> Values;
  PlugSpectrumType Spectrum;
  bool Valid = false;
  bool Pending = false;
};

TResultStorage::TResultStorage(TWake wake) : m_Wake(std::move(wake)) {}

TResultStorage::~TResultStorage() {
  TResultStorage* self = this;
  // Clears the global only if it still points to this store, so destroying an old store does not
  // disconnect a newer one. The exchange overwrites its first argument on failure, hence the local
  // variable.
  g_CallbackStore.compare_exchange_strong(self, nullptr);
}

void TResultStorage::SetWake(TWake wake) {
  std::lock_guard lock(m_Lock);
  m_Wake = std::move(wake);
}

// The caller must hold m_Lock. The search is linear in publication order and compares identity
// without the type.
std::shared_ptr<TResultStorage::TResult> TResultStorage::FindLocked(const TResultRecord& record) const {
  for (const auto& result : m_Results) {
    if (SameResult(result->Record, record)) return result;
  }
  return nullptr;
}

// m_WakeSent stays set until DeliverPending clears it, so a burst of changes causes a single wake.
// The caller holds the lock and must call Wake only after releasing it.
bool TResultStorage::MarkPendingLocked() {
  if (m_WakeSent) return false;
  m_WakeSent = true;
  return true;
}

void TResultStorage::Wake() {
  TWake wake;
  {
    std::lock_guard lock(m_Lock);
    // The function is copied under the lock and called outside it, so it may call back into the
    // store or be replaced meanwhile; m_Lock is not recursive.
    wake = m_Wake;
  }
  if (wake) wake();
}

bool TResultStorage::Add(const TResultRecord& record) {
  bool wake;
  {
    std::lock_guard lock(m_Lock);
    if (FindLocked(record)) return false;
    m_Results.push_back(std::make_shared<TResult>(record));
    m_ListChanged = true;
    wake = MarkPendingLocked();
  }
  if (wake) Wake();
  return true;
}

bool TResultStorage::Remove(const TResultRecord& record) {
  bool wake;
  {
    std::lock_guard lock(m_Lock);
    const auto result = FindLocked(record);
    if (!result) return false;
    std::erase(m_Results, result);
    // Also leaves the update queue, otherwise DeliverPending would push a value for a withdrawn
    // result.
    std::erase(m_Updated, result);
    m_ListChanged = true;
    wake = MarkPendingLocked();
  }
  if (wake) Wake();
  return true;
}

bool TResultStorage::Update(const TResultRecord& record, const void* value) {
  bool wake;
  {
    std::lock_guard lock(m_Lock);
    const auto result = FindLocked(record);
    if (!result) return false;
    const int32_t type = result->Record.m_ResultType;
    if (record.m_ResultType != type) {
      WriteDebugLog("TResultStorage.Update > " + Describe(record) + ": type " + std::to_string(record.m_ResultType) +
                    " given for a result of type " + std::to_string(type) + ", dropped");
      return false;
    }
    // Has to come before Store, which reads through the pointer for these types.
    if (value == nullptr && ResultTypeNeedsValue(type)) {
      WriteDebugLog("TResultStorage.Update > " + Describe(record) + ": no value data, dropped");
      return false;
    }
    if (!result->Store(value)) {
      WriteDebugLog("TResultStorage.Update > " + Describe(record) + ": spectrum record refused: " +
                    SpectrumViewProblem(*static_cast<const LumetraSpectrumRecord*>(value)));
      return false;
    }
    result->Valid = true;
    // A result already queued keeps its place and only its value is replaced: updates A, B, A
    // before one delivery push A with its latest value, then B.
    if (!result->Pending) {
      result->Pending = true;
      m_Updated.push_back(result);
    }
    wake = MarkPendingLocked();
  }
  if (wake) Wake();
  return true;
}

bool TResultStorage::GetValue(const TResultRecord& record, const void** value) {
  if (value == nullptr) return false;
  TThreadValue& copy = ThreadValue();
  bool spectrum = false;
  {
    std::lock_guard lock(m_Lock);
    const auto result = FindLocked(record);
    // The type is compared as well because it decides what the returned pointer refers to; a
    // caller assuming another type would misread the data.
    if (!result || !result->Valid || record.m_ResultType != result->Record.m_ResultType) return false;
    if (result->Record.m_ResultType == LUMETRA_RESULT_SPECTRUM) {
      copy.Spectrum = result->Spectrum;
      spectrum = true;
    } else if (!result->Values.empty()) {
      copy.Values = result->Values;
    } else {
      return false;
    }
  }
  // Runs without the lock, since the view is built from this thread's copy and not from the stored
  // spectrum.
  if (spectrum) {
    copy.View.Build(copy.Spectrum);
    *value = &copy.View.Record();
  } else {
    *value = copy.Values.data();
  }
  return true;
}

std::vector<TResultRecord> TResultStorage::GetList() const {
  std::lock_guard lock(m_Lock);
  std::vector<TResultRecord> list;
  list.reserve(m_Results.size());
  for (const auto& result : m_Results) list.push_back(result->Record);
  return list;
}

int TResultStorage::Count() const {
  std::lock_guard lock(m_Lock);
  return static_cast<int>(m_Results.size());
}

bool TResultStorage::HasPending() const {
  std::lock_guard lock(m_Lock);
  return m_ListChanged || !m_Updated.empty();
}

// Works on a snapshot, so a receiver may publish, update or withdraw results while it is being
// called. Such changes are not part of this round; they mark themselves pending and trigger a new
// wake.
void TResultStorage::DeliverPending(const TListDelivery& onList, const TPushDelivery& onPush) {
  struct TPush {
    TResultRecord Record;
    std::vector<double> Values;
    std::unique_ptr<PlugSpectrumType> Spectrum;
  };
  bool listChanged;
  std::vector<TResultRecord> list;
  std::vector<TPush> pushes;
  {
    std::lock_guard lock(m_Lock);
    listChanged = m_ListChanged;
    m_ListChanged = false;
    if (listChanged) {
      for (const auto& result : m_Results) list.push_back(result->Record);
    }
    pushes.reserve(m_Updated.size());
    for (const auto& result : m_Updated) {
      // The spectrum is copied only for the spectrum type, which spares the other pushes a large
      // empty object.
      TPush push{result->Record, result->Values, nullptr};
      if (result->Record.m_ResultType == LUMETRA_RESULT_SPECTRUM)
        push.Spectrum = std::make_unique<PlugSpectrumType>(result->Spectrum);
      result->Pending = false;
      pushes.push_back(std::move(push));
    }
    m_Updated.clear();
    // Reset in the same locked block as the snapshot: a change made before it is in this delivery,
    // and one made after it sends its own wake, so none is missed between the two.
    m_WakeSent = false;
  }
  if (listChanged && onList) onList(list);
  if (!onPush) return;
  // One view serves all pushes and is rebuilt for each spectrum, which is why a receiver may use
  // the value only during its call.
  TSpectrumView view;
  for (const TPush& push : pushes) {
    const void* value = nullptr;
    if (push.Spectrum) {
      view.Build(*push.Spectrum);
      value = &view.Record();
    } else if (!push.Values.empty()) {
      value = push.Values.data();
    }
    onPush(push.Record, value);
  }
}

// ---- The callbacks handed to the applications ------------------------------------------------

void TResultStorage::SetCallbackStore(TResultStorage* store) { g_CallbackStore.store(store); }

namespace {

// No exception may return into an application's code.
template <class F>
int32_t Guarded(const char* name, F f) {
  // Does nothing when no store is set. The answer is 0 in every case, so a refused call cannot be
  // told from the return value; after GetResult the caller can tell by its pointer being left
  // unchanged.
  try {
    if (TResultStorage* store = g_CallbackStore.load()) f(*store);
  } catch (const std::exception& e) {
    WriteDebugLog(std::string(name) + " > " + e.what());
  } catch (...) {
    WriteDebugLog(std::string(name) + " > unknown exception");
  }
  return 0;
}

int32_t AddResult(TResultRecord record) {
  return Guarded("AddResult", [&](TResultStorage& s) { s.Add(record); });
}
int32_t RemoveResult(TResultRecord record) {
  return Guarded("RemoveResult", [&](TResultStorage& s) { s.Remove(record); });
}
int32_t UpdateResult(TResultRecord record, const void* value) {
  return Guarded("UpdateResult", [&](TResultStorage& s) { s.Update(record, value); });
}
int32_t GetResult(TResultRecord record, const void** value) {
  return Guarded("GetResult", [&](TResultStorage& s) { s.GetValue(record, value); });
}

}  // namespace

LumetraAddResultCallback TResultStorage::AddCallback() { return &AddResult; }
LumetraRemoveResultCallback TResultStorage::RemoveCallback() { return &RemoveResult; }
LumetraUpdateResultCallback TResultStorage::UpdateCallback() { return &UpdateResult; }
LumetraGetResultCallback TResultStorage::GetResultCallback() { return &GetResult; }

}  // namespace lumetra8
