/*
 * Exercises the handler lists that TDelegateList keeps: adding, removing, calling and clearing,
 * and above all what a running pass does when a handler changes the list it is called from. A list
 * variable starts out empty and tests false, the first Add fills it, and the last removal or a
 * Clear must leave it false again. Small listener structs write to a journal or keep counters, so
 * a test can compare which handlers ran, and in what order. Handlers are given as object pointer
 * plus method, so the listeners are locals that stay alive through the last call.
 */
#include "SharedSource/Delegate.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumetra8 {
namespace {

// A listener that records what it receives into a shared journal.
struct Listener {
  std::string name;
  // Borrowed from the test. Listeners sharing one vector make its order the order of calls across
  // objects.
  std::vector<std::string>* journal;
  void OnNotify(void*) { journal->push_back(name); }
  void OnOther(void*) { journal->push_back(name + "-other"); }
  void OnValue(void*, int32_t v) { journal->push_back(name + ":" + std::to_string(v)); }
};

TEST(DelegateList, DuplicatesAreIgnoredAndTheLastRemovalFreesTheList) {
  std::vector<std::string> journal;
  Listener a{"a", &journal};
  TNotifyList list;
  TDelegateList::AddNotify(list, {&a, &Listener::OnNotify});
  // Same object and method as before, so the count stays 1. Were it stored twice, the single
  // removal below would leave an entry and the list would still test true.
  TDelegateList::AddNotify(list, {&a, &Listener::OnNotify});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Cells.size(), 1u);
  TDelegateList::RemoveNotify(list, {&a, &Listener::OnNotify});
  EXPECT_FALSE(list);
}

TEST(DelegateList, HandlersDifferByObjectAndByMethod) {
  std::vector<std::string> journal;
  Listener a{"a", &journal};
  Listener b{"b", &journal};
  TNotifyList list;
  TDelegateList::AddNotify(list, {&a, &Listener::OnNotify});
  TDelegateList::AddNotify(list, {&b, &Listener::OnNotify});
  TDelegateList::AddNotify(list, {&a, &Listener::OnOther});
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "a-other"}));
  // Only zero against nonzero is checked here; the sign is left open.
  EXPECT_NE(CompareMethodPointers(TNotifyEvent(&a, &Listener::OnNotify), TNotifyEvent(&a, &Listener::OnOther)), 0);
  EXPECT_EQ(CompareMethodPointers(TNotifyEvent(&a, &Listener::OnNotify), TNotifyEvent(&a, &Listener::OnNotify)), 0);
}

TEST(DelegateList, RemovingWhatIsNotThereChangesNothing) {
  std::vector<std::string> journal;
  Listener a{"a", &journal};
  Listener b{"b", &journal};
  TNotifyList list;
  TDelegateList::RemoveNotify(list, {&a, &Listener::OnNotify});
  EXPECT_FALSE(list);
  TDelegateList::InvokeNotify(list, nullptr);  // absent list: nothing called
  TDelegateList::AddNotify(list, {&a, &Listener::OnNotify});
  // Same method but another object, so the entry for a has to survive and be called once.
  TDelegateList::RemoveNotify(list, {&b, &Listener::OnNotify});
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(journal, std::vector<std::string>{"a"});
}

// Listeners that change the list they are being called from.
struct SelfRemover {
  // Points at the test's list variable itself, so that a removal made inside the handler can be
  // seen there as an empty list.
  TNotifyList* list;
  int calls = 0;
  void OnNotify(void*) {
    ++calls;
    TDelegateList::RemoveNotify(*list, {this, &SelfRemover::OnNotify});
  }
};

TEST(DelegateList, OnlyHandlerUnsubscribingItselfFreesTheListDuringThePass) {
  TNotifyList list;
  SelfRemover remover{&list};
  TDelegateList::AddNotify(list, {&remover, &SelfRemover::OnNotify});
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(remover.calls, 1);
  EXPECT_FALSE(list);
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(remover.calls, 1);
}

struct Meddler {
  TNotifyList* list;
  Listener* victim;
  Listener* newcomer;
  void OnNotify(void*) {
    // On a second pass the victim is already gone and the newcomer already listed, so both calls
    // change nothing and the handler can run again.
    TDelegateList::RemoveNotify(*list, {victim, &Listener::OnNotify});
    TDelegateList::AddNotify(*list, {newcomer, &Listener::OnNotify});
  }
};

TEST(DelegateList, RemovedHandlersAreSkippedAndNewOnesWaitForTheNextPass) {
  std::vector<std::string> journal;
  Listener first{"first", &journal};
  Listener victim{"victim", &journal};
  Listener newcomer{"newcomer", &journal};
  TNotifyList list;
  Meddler meddler{&list, &victim, &newcomer};
  TDelegateList::AddNotify(list, {&first, &Listener::OnNotify});
  TDelegateList::AddNotify(list, {&meddler, &Meddler::OnNotify});
  // Added after the meddler so that it is still waiting when it is removed; placed earlier, it
  // would already have written to the journal.
  TDelegateList::AddNotify(list, {&victim, &Listener::OnNotify});
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(journal, std::vector<std::string>{"first"});
  journal.clear();
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"first", "newcomer"}));
}

struct Thrower {
  void OnNotify(void*) { throw std::runtime_error("handler failed"); }
};

TEST(DelegateList, AHandlersErrorStopsThePass) {
  std::vector<std::string> journal;
  Listener before{"before", &journal};
  Listener after{"after", &journal};
  Thrower thrower;
  TNotifyList list;
  TDelegateList::AddNotify(list, {&before, &Listener::OnNotify});
  TDelegateList::AddNotify(list, {&thrower, &Thrower::OnNotify});
  TDelegateList::AddNotify(list, {&after, &Listener::OnNotify});
  // The handler's exception must reach the caller of InvokeNotify. The entry added before the
  // thrower has run by then, the one after it has not.
  EXPECT_THROW(TDelegateList::InvokeNotify(list, nullptr), std::runtime_error);
  EXPECT_EQ(journal, std::vector<std::string>{"before"});
}

struct Receiver {
  std::string text;
  int32_t value = 0;
  int32_t flags = 0;
  void* sender = nullptr;
  void* data = nullptr;
  void OnText(void* s, const std::string& t) { sender = s, text = t; }
  void OnValueData(void* s, int32_t v, void* d) { sender = s, value = v, data = d; }
  void OnStatus(void* s, int32_t f, int32_t v) { sender = s, flags = f, value = v; }
  void OnValueConst(void*, int32_t) const {}
};

TEST(DelegateList, EveryFamilyPassesItsArguments) {
  Receiver r;
  int publisher = 0;
  int payload = 0;

  TTextList text;
  TDelegateList::AddText(text, {&r, &Receiver::OnText});
  TDelegateList::InvokeText(text, &publisher, "hello");
  EXPECT_EQ(r.text, "hello");
  EXPECT_EQ(r.sender, &publisher);

  TValueDataList valueData;
  TDelegateList::AddValueData(valueData, {&r, &Receiver::OnValueData});
  TDelegateList::InvokeValueData(valueData, &publisher, 1024, &payload);
  EXPECT_EQ(r.value, 1024);
  EXPECT_EQ(r.data, &payload);

  TStatusList status;
  TDelegateList::AddStatus(status, {&r, &Receiver::OnStatus});
  // The last two arguments share a type, so different values reveal a swap. The 1 also replaces
  // the 1024 left by the previous call.
  TDelegateList::InvokeStatus(status, &publisher, 0x20000, 1);
  EXPECT_EQ(r.flags, 0x20000);
  EXPECT_EQ(r.value, 1);

  std::vector<std::string> journal;
  Listener l{"l", &journal};
  TValueList value;
  const Receiver& constReceiver = r;
  TDelegateList::AddValue(value, {&l, &Listener::OnValue});
  // A pointer to a const object must be accepted with a const method. This handler records
  // nothing, so the journal holds just "l:2".
  TDelegateList::AddValue(value, {&constReceiver, &Receiver::OnValueConst});
  TDelegateList::InvokeValue(value, &publisher, 2);
  EXPECT_EQ(journal, std::vector<std::string>{"l:2"});
  TDelegateList::Clear(value);
  EXPECT_FALSE(value);
  TDelegateList::Clear(status);
  TDelegateList::RemoveValueData(valueData, {&r, &Receiver::OnValueData});
  EXPECT_FALSE(valueData);
  TDelegateList::RemoveText(text, {&r, &Receiver::OnText});
  EXPECT_FALSE(text);
}

struct ClearingHandler {
  TNotifyList* list;
  int calls = 0;
  void OnNotify(void*) {
    ++calls;
    TDelegateList::Clear(*list);
  }
};

TEST(DelegateList, ClearDuringAPassStopsTheRemainingHandlers) {
  TNotifyList list;
  ClearingHandler clearer{&list};
  std::vector<std::string> journal;
  Listener after{"after", &journal};
  // The clearing handler goes first, leaving the other one pending when the list is emptied; its
  // empty journal shows that the pass ended there.
  TDelegateList::AddNotify(list, {&clearer, &ClearingHandler::OnNotify});
  TDelegateList::AddNotify(list, {&after, &Listener::OnNotify});
  TDelegateList::InvokeNotify(list, nullptr);
  EXPECT_EQ(clearer.calls, 1);
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(list);
}

}  // namespace
}  // namespace lumetra8
