#pragma once
// Multicast callback lists. A publisher holds one list per event; listeners subscribe a method of
// theirs and must unsubscribe before they are destroyed. A list exists only while it has handlers, so
// an event without listeners costs nothing. Lists carry no lock: they are used on one thread (or under
// the publisher's own lock).
//
// During a pass a handler may subscribe or unsubscribe itself or others: the pass calls each handler
// that was subscribed when it began at most once, and none after its removal; handlers added during
// the pass are called from the next pass on.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lumetra8 {

// A handler: the object and the method called on it. Two handlers are equal when both are the same.
template <typename... Args>
class TMethodPointer {
 public:
  template <class T>
  TMethodPointer(T* object, void (T::*method)(Args...)) : m_Object(object), m_Call(&Call<T, decltype(method)>) {
    Store(method);
  }
  template <class T>
  TMethodPointer(const T* object, void (T::*method)(Args...) const)
      : m_Object(const_cast<T*>(object)), m_Call(&Call<const T, decltype(method)>) {
    Store(method);
  }

  void operator()(Args... args) const { m_Call(m_Object, m_Code, args...); }
  const void* Object() const { return m_Object; }

  // Orders by object address, then by method; 0 for equal handlers.
  friend int CompareMethodPointers(const TMethodPointer& a, const TMethodPointer& b) {
    const auto objA = reinterpret_cast<uintptr_t>(a.m_Object);
    const auto objB = reinterpret_cast<uintptr_t>(b.m_Object);
    if (objA != objB) return objA < objB ? -1 : 1;
    for (std::size_t i = 0; i < a.m_Code.size(); ++i) {
      if (a.m_Code[i] != b.m_Code[i]) return a.m_Code[i] < b.m_Code[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  // A member function pointer is two words on this platform's ABI.
  using Code = std::array<uintptr_t, 2>;

  template <class M>
  void Store(M method) {
    static_assert(sizeof(M) <= sizeof(Code), "member function pointer larger than expected");
    std::memcpy(m_Code.data(), &method, sizeof(M));
  }

  template <class T, class M>
  static void Call(void* object, const Code& code, Args... args) {
    M method;
    std::memcpy(&method, code.data(), sizeof(M));
    (static_cast<T*>(object)->*method)(args...);
  }

  void* m_Object;
  Code m_Code{};
  void (*m_Call)(void*, const Code&, Args...);
};

// The handlers of one event, in the order of subscription.
template <typename... Args>
class TCallbackCells {
 public:
  struct Cell {
    explicit Cell(const TMethodPointer<Args...>& h) : Handler(h) {}
    TMethodPointer<Args...> Handler;
    bool Removed = false;
  };
  std::vector<std::shared_ptr<Cell>> Cells;
};

// The publisher's field: absent (null) while nobody listens.
template <typename... Args>
using TCallbackList = std::unique_ptr<TCallbackCells<Args...>>;

// Handler signatures of the five event families.
using TNotifyEvent = TMethodPointer<void* /*Sender*/>;
using TTextEvent = TMethodPointer<void* /*Manager*/, const std::string& /*Text*/>;
using TValueEvent = TMethodPointer<void* /*Sender*/, int32_t /*Value*/>;
using TValueDataEvent = TMethodPointer<void* /*Sender*/, int32_t /*Value*/, void* /*Data*/>;
using TStatusEvent = TMethodPointer<void* /*Device*/, int32_t /*Flags*/, int32_t /*Value*/>;

using TNotifyList = TCallbackList<void*>;
using TTextList = TCallbackList<void*, const std::string&>;
using TValueList = TCallbackList<void*, int32_t>;
using TValueDataList = TCallbackList<void*, int32_t, void*>;
using TStatusList = TCallbackList<void*, int32_t, int32_t>;

struct TDelegateList {
  // Appends the handler unless an equal one is subscribed already; creates the list when absent.
  template <typename... Args>
  static void Add(TCallbackList<Args...>& list, const TMethodPointer<Args...>& handler) {
    if (!list) list = std::make_unique<TCallbackCells<Args...>>();
    for (const auto& cell : list->Cells) {
      if (CompareMethodPointers(cell->Handler, handler) == 0) return;
    }
    list->Cells.push_back(std::make_shared<typename TCallbackCells<Args...>::Cell>(handler));
  }

  // Takes the handler out; frees the list when it was the last one.
  template <typename... Args>
  static void Remove(TCallbackList<Args...>& list, const TMethodPointer<Args...>& handler) {
    if (!list) return;
    auto& cells = list->Cells;
    for (auto it = cells.begin(); it != cells.end(); ++it) {
      if (CompareMethodPointers((*it)->Handler, handler) == 0) {
        (*it)->Removed = true;
        cells.erase(it);
        break;
      }
    }
    if (cells.empty()) list.reset();
  }

  // Calls the handlers in subscription order. A handler's exception stops the pass and reaches the raiser.
  template <typename... Args, typename... Passed>
  static void Invoke(const TCallbackList<Args...>& list, Passed&&... args) {
    if (!list) return;
    // The pass works on its own copy: handlers may change or free the list meanwhile.
    const auto snapshot = list->Cells;
    for (const auto& cell : snapshot) {
      if (!cell->Removed) cell->Handler(args...);
    }
  }

  template <typename... Args>
  static void Clear(TCallbackList<Args...>& list) {
    if (!list) return;
    for (const auto& cell : list->Cells) cell->Removed = true;
    list.reset();
  }

  static void AddNotify(TNotifyList& list, const TNotifyEvent& h) { Add(list, h); }
  static void RemoveNotify(TNotifyList& list, const TNotifyEvent& h) { Remove(list, h); }
  static void InvokeNotify(const TNotifyList& list, void* sender) { Invoke(list, sender); }

  static void AddText(TTextList& list, const TTextEvent& h) { Add(list, h); }
  static void RemoveText(TTextList& list, const TTextEvent& h) { Remove(list, h); }
  static void InvokeText(const TTextList& list, void* manager, const std::string& text) { Invoke(list, manager, text); }

  static void AddValue(TValueList& list, const TValueEvent& h) { Add(list, h); }
  static void RemoveValue(TValueList& list, const TValueEvent& h) { Remove(list, h); }
  static void InvokeValue(const TValueList& list, void* sender, int32_t value) { Invoke(list, sender, value); }

  static void AddValueData(TValueDataList& list, const TValueDataEvent& h) { Add(list, h); }
  static void RemoveValueData(TValueDataList& list, const TValueDataEvent& h) { Remove(list, h); }
  static void InvokeValueData(const TValueDataList& list, void* sender, int32_t value, void* data) {
    Invoke(list, sender, value, data);
  }

  static void AddStatus(TStatusList& list, const TStatusEvent& h) { Add(list, h); }
  static void RemoveStatus(TStatusList& list, const TStatusEvent& h) { Remove(list, h); }
  static void InvokeStatus(const TStatusList& list, void* device, int32_t flags, int32_t value) {
    Invoke(list, device, flags, value);
  }
};

}  // namespace lumetra8
