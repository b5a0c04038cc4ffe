// The result store: identities, value layouts, per-thread reads and delivery on the owner's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "HostTestHelpers.h"
#include "host/PlugInText.h"
#include "host/ResultStorage.h"
#include "host/SpectrumView.h"

namespace lumetra8 {
namespace {

using test::MakeSpectrum;

// Key and type come before the label here, but MakeResultRecord takes them last. The label can
// thus be left out where it plays no part.
TResultRecord Rec(const std::string& app, int32_t instance, int32_t key, int32_t type, const char* label = "L") {
  return MakeResultRecord(app, instance, label, "nm", key, type);
}

LumetraResultValue32 Value32(int32_t first, double a, double b, double c) {
  LumetraResultValue32 v{};
  v.Value0 = first;
  v.Values[0] = a, v.Values[1] = b, v.Values[2] = c;
  return v;
}

// What DeliverPending handed out, in order.
struct Deliveries {
  // Null keeps a push without a value apart from one whose list of values is merely empty.
  struct Push {
    TResultRecord Record;
    std::vector<double> Values;
    bool Null = false;
  };
  std::vector<std::string> order;
  std::vector<std::vector<TResultRecord>> lists;
  std::vector<Push> pushes;

  void Deliver(TResultStorage& store) {
    store.DeliverPending(
        [&](const std::vector<TResultRecord>& list) {
          order.push_back("list");
          lists.push_back(list);
        },
        [&](const TResultRecord& record, const void* value) {
          order.push_back("push");
          Push p{record, {}, value == nullptr};
          // The numbers are copied, so the checks do not depend on how long the pointer lasts. The
          // count follows from the type, four for FWHM. A spectrum is a record and not a row of
          // doubles, so its test uses a handler of its own.
          if (value) {
            const auto* d = static_cast<const double*>(value);
            p.Values.assign(d, d + ResultValueCount(record.m_ResultType));
          }
          pushes.push_back(p);
        });
  }
};

TEST(ResultStorage, Identity) {
  const std::string name33(33, 'x');
  struct Case {
    const char* what;
    TResultRecord a, b;
    bool same;
  };
  // Name, instance and key make the identity. The first row differs in type and label and is still
  // the same result; names are compared with regard to case.
  const Case cases[] = {
      {"same", Rec("App", 0, 1, 2), Rec("App", 0, 1, 5, "other label"), true},
      {"other instance", Rec("App", 0, 1, 2), Rec("App", 1, 1, 2), false},
      {"other key", Rec("App", 0, 1, 2), Rec("App", 0, 2, 2), false},
      {"other name", Rec("App", 0, 1, 2), Rec("App2", 0, 1, 2), false},
      {"case", Rec("App", 0, 1, 2), Rec("app", 0, 1, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameResult(c.a, c.b), c.same) << c.what;

  // Names alike in their first 33 characters are one name, whatever follows in the field.
  TResultRecord a = Rec("", 0, 1, 2), b = Rec("", 0, 1, 2);
  // Here a holds 35 x, while b holds 33 and then a y at index 33. They first differ at the 34th
  // character, which no longer counts.
  std::memset(a.m_ApplicationName, 'x', 35);
  std::memset(b.m_ApplicationName, 'x', 33);
  b.m_ApplicationName[33] = 'y';
  EXPECT_TRUE(SameResult(a, b));
  // Index 32 is the 33rd character, the last one that counts.
  b.m_ApplicationName[32] = 'y';
  EXPECT_FALSE(SameResult(a, b));

  TResultStorage store;
  EXPECT_TRUE(store.Add(Rec("App", 0, 1, 2, "first")));
  // The second Add has the same identity, so it is refused and the first record with its label
  // stays.
  EXPECT_FALSE(store.Add(Rec("App", 0, 1, 2, "second")));
  EXPECT_TRUE(store.Add(Rec("App", 1, 1, 2)));
  const auto list = store.GetList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].m_Label, "first");
}

TEST(ResultStorage, ValuesByType) {
  TResultStorage store;
  const TResultRecord fwhm = Rec("S", 0, 1, LUMETRA_RESULT_FWHM);
  const TResultRecord femto = Rec("F", 0, 1, LUMETRA_RESULT_FEMTO);
  const TResultRecord chemo = Rec("C", 0, 1, LUMETRA_RESULT_CHEMO);
  for (const auto& r : {fwhm, femto, chemo}) store.Add(r);

  const double* got = nullptr;
  // GetValue answers through a const void**, so the typed pointer's address is cast; a successful
  // read then leaves `got` on the doubles.
  auto get = [&](const TResultRecord& r) { return store.GetValue(r, reinterpret_cast<const void**>(&got)); };
  EXPECT_FALSE(get(fwhm)) << "no value before the first update";
  EXPECT_EQ(got, nullptr);

  const auto v32 = Value32(3, 1.5, 2.5, 3.5);
  ASSERT_TRUE(store.Update(fwhm, &v32));
  ASSERT_TRUE(get(fwhm));
  // The integer in front is handed out as a double too, so a reader sees four doubles in a row and
  // not the layout that was passed in.
  EXPECT_EQ(std::vector<double>(got, got + 4), (std::vector<double>{3.0, 1.5, 2.5, 3.5}));

  LumetraResultValue40 v40{};
  v40.Value0 = -2;
  v40.Values[0] = 1, v40.Values[1] = 2, v40.Values[2] = 3, v40.Values[3] = 4;
  ASSERT_TRUE(store.Update(femto, &v40));
  ASSERT_TRUE(get(femto));
  EXPECT_EQ(std::vector<double>(got, got + 5), (std::vector<double>{-2, 1, 2, 3, 4}));

  const LumetraResultValue16 v16{{0.25, 7.5}};
  ASSERT_TRUE(store.Update(chemo, &v16));
  ASSERT_TRUE(get(chemo));
  // This type has no integer in front: the two numbers come back as they are.
  EXPECT_EQ(std::vector<double>(got, got + 2), (std::vector<double>{0.25, 7.5}));
}

TEST(ResultStorage, RecordsNamingAnotherTypeThanThePublishedOneAreRefused) {
  TResultStorage store;
  const TResultRecord numeric = Rec("S", 0, 1, LUMETRA_RESULT_FWHM);
  store.Add(numeric);
  const auto v = Value32(1, 2, 3, 4);
  store.Update(numeric, &v);

  TResultRecord asSpectrum = numeric;
  asSpectrum.m_ResultType = LUMETRA_RESULT_SPECTRUM;
  const void* pointer = &store;  // any marker
  EXPECT_FALSE(store.GetValue(asSpectrum, &pointer));
  // A refused read leaves the caller's pointer as it was, so callers must go by the result and not
  // test the pointer for null.
  EXPECT_EQ(pointer, &store);

  TResultRecord asFemto = numeric;
  asFemto.m_ResultType = LUMETRA_RESULT_FEMTO;
  LumetraResultValue40 v40{};
  v40.Value0 = 99;
  // The stored type decides and not the one in the record given. The refused value must leave no
  // trace: the first number is still 1 and not 99.
  EXPECT_FALSE(store.Update(asFemto, &v40));
  const double* got = nullptr;
  ASSERT_TRUE(store.GetValue(numeric, reinterpret_cast<const void**>(&got)));
  EXPECT_EQ(got[0], 1.0);

  EXPECT_FALSE(store.Update(numeric, nullptr)) << "a value type without value data";
  EXPECT_FALSE(store.Update(Rec("S", 0, 2, LUMETRA_RESULT_FWHM), &v)) << "not published";
}

TEST(ResultStorage, SpectrumResultsTravelAsRecords) {
  TResultStorage store;
  const TResultRecord live = Rec("Spectrum", 0, 3, LUMETRA_RESULT_SPECTRUM);
  store.Add(live);
  const PlugSpectrumType spectrum = MakeSpectrum(64, 1, 6);
  TSpectrumView view(spectrum);
  ASSERT_TRUE(store.Update(live, &view.Record()));

  const LumetraSpectrumRecord* got = nullptr;
  ASSERT_TRUE(store.GetValue(live, reinterpret_cast<const void**>(&got)));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Fixed.PixelCount, 64u);
  // Index 63 is the last of the 64 pixels, so a copy cut short would show.
  EXPECT_EQ(got->Scans.Rows[0][63], spectrum.Scans[0][63]);
  // The numbers are equal but the address is not: the store keeps its own copy and does not point
  // into the caller's spectrum.
  EXPECT_NE(got->Scans.Rows[0], spectrum.Scans[0].data());

  int pushes = 0;
  // The Add above left a list change pending as well; the empty handler shows that a caller may
  // pass none for it.
  store.DeliverPending({}, [&](const TResultRecord& record, const void* value) {
    ++pushes;
    EXPECT_EQ(record.m_ResultType, LUMETRA_RESULT_SPECTRUM);
    PlugSpectrumType pushed;
    // ASSERT_TRUE returns from this lambda only, so the count of pushes is still checked
    // afterwards.
    ASSERT_TRUE(SpectrumFromView(*static_cast<const LumetraSpectrumRecord*>(value), pushed));
    EXPECT_EQ(pushed.Scans[0][5], spectrum.Scans[0][5]);
  });
  EXPECT_EQ(pushes, 1);

  LumetraSpectrumRecord bad = view.Record();
  bad.abiVersion = 7;
  EXPECT_FALSE(store.Update(live, &bad));
}

TEST(ResultStorage, AReadStaysValidUntilTheSameThreadReadsAgain) {
  TResultStorage store;
  const TResultRecord r = Rec("S", 0, 1, LUMETRA_RESULT_PEAK);
  store.Add(r);
  const auto first = Value32(1, 10, 20, 30);
  store.Update(r, &first);
  const double* got = nullptr;
  ASSERT_TRUE(store.GetValue(r, reinterpret_cast<const void**>(&got)));

  // Another thread updates and then withdraws the result: this thread's copy stands.
  std::thread([&] {
    const auto second = Value32(2, 11, 21, 31);
    store.Update(r, &second);
    store.Remove(r);
  }).join();
  // Index 0 is the integer in front, so index 1 is the first of the three doubles: 10, where the
  // other thread wrote 11.
  EXPECT_EQ(got[1], 10.0);
  const void* after = got;
  EXPECT_FALSE(store.GetValue(r, &after));
  // The failed read moves neither the pointer nor, as the result is gone from the store, does it
  // offer an old value.
  EXPECT_EQ(after, got);
  EXPECT_EQ(store.Count(), 0);
}

TEST(ResultStorage, DeliveryCoalescesUpdatesAndPutsListChangesFirst) {
  // Atomic because the store calls this from whichever thread makes the change, here also from the
  // worker.
  std::atomic<int> wakes{0};
  TResultStorage store([&] { ++wakes; });
  const TResultRecord r = Rec("S", 0, 1, LUMETRA_RESULT_FWHM);
  store.Add(r);
  EXPECT_EQ(wakes.load(), 1);
  Deliveries first;
  first.Deliver(store);
  ASSERT_EQ(first.lists.size(), 1u);
  // The result was added but never updated, so there is a list to deliver and no value.
  EXPECT_TRUE(first.pushes.empty());

  std::thread worker([&] {
    for (int i = 1; i <= 100; ++i) {
      const auto v = Value32(i, i + 0.5, 0, 0);
      store.Update(r, &v);
    }
  });
  worker.join();
  // Add gave the first wake and the delivery cleared it. Of the hundred updates only the first
  // finds nothing pending, which makes two.
  EXPECT_EQ(wakes.load(), 2) << "one wake while something is pending";
  const TResultRecord other = Rec("S", 0, 2, LUMETRA_RESULT_AVERAGE);
  store.Add(other);

  Deliveries second;
  second.Deliver(store);
  // The second Add came after the updates, yet the list goes first, so a receiver knows each
  // result before its value arrives.
  EXPECT_EQ(second.order, (std::vector<std::string>{"list", "push"}));
  ASSERT_EQ(second.pushes.size(), 1u);
  // Only the last update is left, i = 100 with 100.5; the 99 before it were overwritten and never
  // pushed.
  EXPECT_EQ(second.pushes[0].Values, (std::vector<double>{100, 100.5, 0, 0}));
  EXPECT_TRUE(SameResult(second.pushes[0].Record, r));
  ASSERT_EQ(second.lists[0].size(), 2u);

  Deliveries none;
  none.Deliver(store);
  EXPECT_TRUE(none.order.empty());
  EXPECT_FALSE(store.HasPending());
}

TEST(ResultStorage, AResultRemovedBeforeDeliveryIsNotPushed) {
  TResultStorage store;
  const TResultRecord r = Rec("S", 0, 1, LUMETRA_RESULT_VALLEY);
  store.Add(r);
  const auto v = Value32(1, 1, 1, 1);
  store.Update(r, &v);
  store.Remove(r);
  Deliveries d;
  d.Deliver(store);
  EXPECT_TRUE(d.pushes.empty());
  // Add and Remove fold into one list change, which carries the state at delivery: an empty list.
  ASSERT_EQ(d.lists.size(), 1u);
  EXPECT_TRUE(d.lists[0].empty());
}

TEST(ResultStorage, PushesCarryThePublishedRecordAndTypeEightHasNoValue) {
  TResultStorage store;
  const TResultRecord published = Rec("T", 0, 1, LUMETRA_RESULT_NONE, "published");
  store.Add(published);
  // Null is accepted for this type only because it has no value. The record given serves to find
  // the result; the push carries the one that was added.
  EXPECT_TRUE(store.Update(Rec("T", 0, 1, LUMETRA_RESULT_NONE, "given"), nullptr));
  Deliveries d;
  d.Deliver(store);
  ASSERT_EQ(d.pushes.size(), 1u);
  EXPECT_TRUE(d.pushes[0].Null);
  EXPECT_STREQ(d.pushes[0].Record.m_Label, "published");
  const void* pointer = nullptr;
  EXPECT_FALSE(store.GetValue(published, &pointer));
}

TEST(ResultStorage, CallbacksReachTheProgramsStore) {
  TResultStorage store;
  const TResultRecord r = Rec("S", 0, 1, LUMETRA_RESULT_INTEGRAL);
  LumetraResultValue40 v{};
  v.Value0 = 5;
  const void* got = nullptr;
  // The callbacks are static and find their store through SetCallbackStore. They answer 0 even
  // when no store is set, so that answer does not prove that anything was stored.
  EXPECT_EQ(TResultStorage::AddCallback()(r), 0) << "no store: nothing happens";
  EXPECT_EQ(store.Count(), 0);

  TResultStorage::SetCallbackStore(&store);
  EXPECT_EQ(TResultStorage::AddCallback()(r), 0);
  EXPECT_EQ(TResultStorage::UpdateCallback()(r, &v), 0);
  EXPECT_EQ(TResultStorage::GetResultCallback()(r, &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(static_cast<const double*>(got)[0], 5.0);
  EXPECT_EQ(TResultStorage::RemoveCallback()(r), 0);
  EXPECT_EQ(store.Count(), 0);
  // The store is a local, so the static pointer to it has to be cleared before it is destroyed, or
  // later callbacks would reach a dead object.
  TResultStorage::SetCallbackStore(nullptr);
}

}  // namespace
}  // namespace lumetra8
