#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <random>
#include <thread>
#include <vector>

#include "foundation/zbllList.h"

namespace {

void* P(uintptr_t aValue) { return reinterpret_cast<void*>(aValue); }

// A data object that counts its destruction.
class Tracked : public TObject {
 public:
  explicit Tracked(int& aFreed) : fFreed(aFreed) {}
  ~Tracked() override { ++fFreed; }

 private:
  int& fFreed;
};

std::unique_ptr<TzbList> NewList(int32_t aCapacity = 0, bool aUseData = false, bool aOwn = false) {
  return std::unique_ptr<TzbList>(zbNew<TzbList>(aCapacity, aUseData, aOwn));
}

std::vector<uintptr_t> Items(const TzbBaseList& aList) {
  std::vector<uintptr_t> items;
  for (int32_t i = 0; i < aList.Count(); ++i) items.push_back(reinterpret_cast<uintptr_t>(aList.List()[i]));
  return items;
}

std::vector<uintptr_t> DataOf(const TzbBaseList& aList) {
  std::vector<uintptr_t> data;
  for (int32_t i = 0; i < aList.Count(); ++i) data.push_back(reinterpret_cast<uintptr_t>(aList.Data()[i]));
  return data;
}

template <class F>
std::string ListErrorOf(F aOperation) {
  try {
    aOperation();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "no error";
}

// --- Capacity, count and errors -------------------------------------------

TEST(List, GrowsByFourThenSixteenThenAQuarter) {
  auto list = NewList();
  std::vector<int32_t> capacities;
  for (uintptr_t i = 1; i <= 118; ++i) {
    list->Add(P(i));
    if (capacities.empty() || capacities.back() != list->Capacity()) capacities.push_back(list->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
}

TEST(List, InitialCapacityIsKeptByClear) {
  EXPECT_EQ(NewList(-5)->Capacity(), 0);
  auto list = NewList(10);
  EXPECT_EQ(list->Capacity(), 10);
  for (uintptr_t i = 1; i <= 40; ++i) list->Add(P(i));
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 10);
}

TEST(List, BadIndexesCapacitiesAndCountsRaiseTheListError) {
  auto list = NewList(0, true);
  for (uintptr_t i = 1; i <= 3; ++i) list->Add(P(i));
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { list->blGet(3); }, "List index out of bounds (3)"},
      {[&] { list->blGet(-1); }, "List index out of bounds (-1)"},
      {[&] { list->liPut(5, nullptr); }, "List index out of bounds (5)"},
      {[&] { list->Delete(3); }, "List index out of bounds (3)"},
      {[&] { list->Release(int32_t{7}); }, "List index out of bounds (7)"},
      {[&] { list->Insert(4, nullptr); }, "List index out of bounds (4)"},
      {[&] { list->InsertData(-1, nullptr, nullptr); }, "List index out of bounds (-1)"},
      {[&] { list->Exchange(9, 8); }, "List index out of bounds (9)"},  // the first bad one
      {[&] { list->Exchange(0, 8); }, "List index out of bounds (8)"},
      {[&] { list->Move(0, 3); }, "List index out of bounds (3)"},
      {[&] { list->Move(4, 0); }, "List index out of bounds (4)"},
      {[&] { list->SetCapacity(2); }, "List capacity out of bounds (2)"},
      {[&] { list->SetCapacity(0x8000000); }, "List capacity out of bounds (134217728)"},
      {[&] { list->SetCount(-1); }, "List count out of bounds (-1)"},
      {[&] { list->SetCount(0x8000000); }, "List count out of bounds (134217728)"},
  };
  for (const auto& [operation, text] : cases) EXPECT_EQ(ListErrorOf(operation), text);
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{1, 2, 3}));
  EXPECT_EQ(NewList()->First(), nullptr);
  EXPECT_EQ(NewList()->Last(), nullptr);
}

TEST(List, ClearFreesOwnedDataAndMovesTheGenerationOnlyWhenNotEmpty) {
  int freed = 0;
  auto list = NewList(0, true, true);
  const uint32_t generation = list->Generation();
  list->Clear();
  EXPECT_EQ(list->Generation(), generation);
  list->AddData(P(1), static_cast<TObject*>(new Tracked(freed)));
  list->AddData(P(2), nullptr);
  list->Clear();
  EXPECT_EQ(freed, 1);
  EXPECT_NE(list->Generation(), generation);
  EXPECT_EQ(list->Capacity(), 0);
}

TEST(List, OwnershipOfDataNeedsADataArray) {
  auto list = NewList(0, false, true);
  EXPECT_FALSE(list->FreeDataObjects());
  EXPECT_EQ(list->Data(), nullptr);
}

TEST(List, DeleteFreesButReleaseHandsBack) {
  int freed = 0;
  auto list = NewList(0, true, true);
  auto* a = new Tracked(freed);
  auto* b = new Tracked(freed);
  auto* c = new Tracked(freed);
  list->AddData(P(1), static_cast<TObject*>(a));
  list->AddData(P(2), static_cast<TObject*>(b));
  list->AddData(P(3), static_cast<TObject*>(c));
  EXPECT_EQ(list->Release(int32_t{2}), static_cast<TObject*>(c));
  EXPECT_EQ(freed, 0);
  delete c;
  EXPECT_EQ(list->Release(P(9)), nullptr);
  EXPECT_EQ(list->Release(P(1)), static_cast<TObject*>(a));
  delete a;
  EXPECT_EQ(list->Remove(P(9)), -1);
  EXPECT_EQ(list->Remove(P(2)), 0);
  EXPECT_EQ(freed, 3);  // a and c by hand, b by Remove
  EXPECT_EQ(list->Count(), 0);
}

TEST(List, InsertMovePutAndExchangeKeepDataAlongside) {
  auto list = NewList(0, true);
  for (uintptr_t i = 1; i <= 4; ++i) list->AddData(P(i), P(i * 10));
  list->Insert(0, P(5));
  list->InsertData(5, P(6), P(60));
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{5, 1, 2, 3, 4, 6}));
  EXPECT_EQ(DataOf(*list), (std::vector<uintptr_t>{0, 10, 20, 30, 40, 60}));

  list->Move(2, 0);
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{2, 5, 1, 3, 4, 6}));
  EXPECT_EQ(DataOf(*list), (std::vector<uintptr_t>{20, 0, 10, 30, 40, 60}));

  uint32_t generation = list->Generation();
  list->liPut(0, P(2));
  EXPECT_EQ(list->Generation(), generation);
  list->liPut(0, P(7));
  EXPECT_NE(list->Generation(), generation);
  EXPECT_EQ(list->blGet(0), P(7));

  EXPECT_TRUE(list->Exchange(0, 5));
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{6, 5, 1, 3, 4, 7}));
  EXPECT_EQ(DataOf(*list), (std::vector<uintptr_t>{60, 0, 10, 30, 40, 20}));
  EXPECT_EQ(list->IndexOf(P(4)), 4);
  EXPECT_EQ(list->IndexOfData(P(40)), 4);
  EXPECT_EQ(list->IndexOf(P(99)), -1);
  EXPECT_EQ(NewList()->IndexOfData(nullptr), -1);
  EXPECT_EQ(list->First(), P(6));
  EXPECT_EQ(list->Last(), P(7));
}

TEST(List, ExchangeOfEqualEntriesChangesNothing) {
  auto list = NewList(0, true);
  list->AddData(P(1), P(10));
  list->AddData(P(1), P(10));
  const uint32_t generation = list->Generation();
  EXPECT_FALSE(list->Exchange(0, 1));
  EXPECT_FALSE(list->Exchange(1, 1));
  EXPECT_EQ(list->Generation(), generation);
}

TEST(List, SetCountFillsWithNilAndFreesWhatItCuts) {
  int freed = 0;
  auto list = NewList(0, true, true);
  list->AddData(P(1), static_cast<TObject*>(new Tracked(freed)));
  list->SetCount(5);
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(DataOf(*list)[4], 0u);
  list->AddData(P(6), static_cast<TObject*>(new Tracked(freed)));
  list->AddData(P(7), static_cast<TObject*>(new Tracked(freed)));
  list->SetCount(1);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{1}));
}

TEST(List, PackDropsNilItemsAndTheirOwnedData) {
  int freed = 0;
  auto list = NewList(0, true, true);
  list->AddData(nullptr, static_cast<TObject*>(new Tracked(freed)));
  list->AddData(P(2), P(0));
  list->AddData(nullptr, static_cast<TObject*>(new Tracked(freed)));
  list->AddData(nullptr, nullptr);
  list->AddData(P(5), P(0));
  list->Pack();
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{2, 5}));
  EXPECT_EQ(freed, 2);
  const uint32_t generation = list->Generation();
  list->Pack();
  EXPECT_EQ(list->Generation(), generation);
}

TEST(List, SortOrdersItemsAndMovesTheirData) {
  std::mt19937 random(7);
  auto list = NewList(0, true);
  std::vector<uintptr_t> values;
  for (int i = 0; i < 1000; ++i) {
    const uintptr_t v = random() % 300 + 1;  // duplicates too
    values.push_back(v);
    list->AddData(P(v), P(v * 2));
  }
  list->Sort([](void* a, void* b) -> int32_t { return a < b ? -1 : (a > b ? 1 : 0); });
  std::sort(values.begin(), values.end());
  EXPECT_EQ(Items(*list), values);
  for (int32_t i = 0; i < list->Count(); ++i) EXPECT_EQ(list->Data()[i], P(values[i] * 2));

  auto one = NewList();
  one->Add(P(1));
  const uint32_t generation = one->Generation();
  one->Sort([](void*, void*) -> int32_t { return 0; });
  EXPECT_EQ(one->Generation(), generation);
}

TEST(List, AddListTakesDataOnlyFromAListThatDoesNotOwnIt) {
  int freed = 0;
  auto plain = NewList(0, true);
  plain->AddData(P(1), P(10));
  auto owning = NewList(0, true, true);
  owning->AddData(P(2), static_cast<TObject*>(new Tracked(freed)));

  auto target = NewList(0, true);
  target->AddList(plain.get());
  target->AddList(owning.get());
  EXPECT_EQ(Items(*target), (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(DataOf(*target), (std::vector<uintptr_t>{10, 0}));
  target->AddList(target.get());  // once each
  EXPECT_EQ(Items(*target), (std::vector<uintptr_t>{1, 2, 1, 2}));
}

// --- TzbSortedList -----------------------------------------------------------

std::unique_ptr<TzbSortedList> NewSorted(bool aUseData = false) {
  return std::unique_ptr<TzbSortedList>(zbNew<TzbSortedList>(0, aUseData, false));
}

TEST(SortedList, FindsInsertsAndDeletesInOrder) {
  auto list = NewSorted(true);
  for (uintptr_t v : {50, 10, 40, 20, 30}) list->AddData(P(v), P(v + 1));
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(DataOf(*list), (std::vector<uintptr_t>{11, 21, 31, 41, 51}));

  const uint32_t generation = list->Generation();
  EXPECT_EQ(list->Add(P(30)), 2);  // already there
  EXPECT_EQ(list->Count(), 5);
  EXPECT_EQ(list->Generation(), generation);

  int32_t index = -1;
  EXPECT_TRUE(list->Find(P(40), index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(list->Find(P(35), index));
  EXPECT_EQ(index, 3);  // where it would go
  EXPECT_FALSE(list->Find(P(99), index));
  EXPECT_EQ(index, 5);
  EXPECT_EQ(list->IndexOf(P(5)), -1);
  EXPECT_EQ(list->Remove(P(20)), 1);
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{10, 30, 40, 50}));
  EXPECT_EQ(list->Last(), P(50));
}

TEST(SortedList, SuspendedSortingAppendsUntilTheLastResume) {
  auto list = NewSorted(true);
  list->Add(P(20));
  list->SuspendSorting();
  list->SuspendSorting();
  for (uintptr_t v : {40, 10, 20, 30}) list->AddData(P(v), P(v + 1));
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{20, 40, 10, 20, 30}));
  int32_t index;
  try {
    list->Find(P(10), index);
    FAIL() << "Find while suspended";
  } catch (const EzbSortedListException& e) {
    EXPECT_NE(e.Message().find("Find is not supported while sorting is suspended."), std::string::npos);
  }
  EXPECT_THROW(list->IndexOf(P(10)), EzbSortedListException);
  list->ResumeSorting();
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{20, 40, 10, 20, 30}));
  list->ResumeSorting();
  EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{10, 20, 20, 30, 40}));
  EXPECT_EQ(DataOf(*list)[0], 11u);
  EXPECT_EQ(DataOf(*list)[4], 41u);
  EXPECT_EQ(list->IndexOf(P(30)), 3);
}

// Items point at integers; the list orders by the value.
class ValueSortedList : public TzbSortedList {
 public:
  using TzbSortedList::TzbSortedList;
  int8_t Compare(void* aItem1, void* aItem2) override {
    const int a = *static_cast<int*>(aItem1);
    const int b = *static_cast<int*>(aItem2);
    if (a == 13 || b == 13) throw EzbBaseException("unlucky");
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

TEST(SortedList, UsesTheOverriddenComparison) {
  std::unique_ptr<ValueSortedList> list(zbNew<ValueSortedList>(0, false, false));
  int values[] = {3, 1, 2};
  int probe = 2;
  for (int& v : values) list->Add(&v);
  EXPECT_EQ(list->IndexOf(&probe), 1);  // another pointer, equal value
  EXPECT_EQ(list->Add(&probe), 1);
  EXPECT_EQ(list->Count(), 3);
}

// --- TzbListPortal and TzbListPadlock ----------------------------------------

TEST(ListSyncAccess, GuardedOperationsReachTheList) {
  for (const bool portal : {false, true}) {
    SCOPED_TRACE(portal);
    auto make = [&](TzbWriteableList* aList) -> std::unique_ptr<TzbListSyncAccess> {
      if (portal) return std::unique_ptr<TzbListSyncAccess>(zbNew<TzbListPortal>(aList));
      return std::unique_ptr<TzbListSyncAccess>(zbNew<TzbListPadlock>(aList));
    };
    auto access = make(zbNew<TzbSortedList>(0, true, false));
    EXPECT_EQ(access->Add(P(3)), 0);
    EXPECT_EQ(access->AddData(P(1), P(10)), 0);
    EXPECT_EQ(access->Count(), 2);
    EXPECT_EQ(access->Release(P(1)), P(10));
    EXPECT_TRUE(access->Remove(P(3)));
    EXPECT_FALSE(access->Remove(P(3)));

    auto source = make(zbNew<TzbList>(0, true, false));
    source->AddData(P(7), P(70));
    source->AddData(P(5), P(50));
    access->AddList(source.get());
    TzbBaseList* list = access->BeginRead();
    EXPECT_EQ(Items(*list), (std::vector<uintptr_t>{5, 7}));
    EXPECT_EQ(DataOf(*list), (std::vector<uintptr_t>{50, 70}));
    access->EndRead();
    access->Clear();
    EXPECT_EQ(access->Count(), 0);
  }
}

TEST(ListSyncAccess, AnOperationThatRaisesStillEndsTheWriteAccess) {
  for (const bool portal : {false, true}) {
    SCOPED_TRACE(portal);
    TzbWriteableList* list = zbNew<ValueSortedList>(0, false, false);
    std::unique_ptr<TzbListSyncAccess> access(
        portal ? static_cast<TzbListSyncAccess*>(zbNew<TzbListPortal>(list)) : zbNew<TzbListPadlock>(list));
    int one = 1, unlucky = 13, two = 2;
    access->Add(&one);
    EXPECT_THROW(access->Add(&unlucky), EzbBaseException);
    std::thread([&] { EXPECT_EQ(access->Add(&two), 1); }).join();
    EXPECT_EQ(access->Count(), 2);
  }
}

TEST(ListSyncAccess, PortalAndPadlockKeepAListWholeUnderManyThreads) {
  constexpr int kThreads = 8;
  constexpr uintptr_t kPerThread = 2000;
  for (const bool portal : {false, true}) {
    SCOPED_TRACE(portal);
    TzbWriteableList* list = zbNew<TzbSortedList>(0, false, false);
    std::unique_ptr<TzbListSyncAccess> access(
        portal ? static_cast<TzbListSyncAccess*>(zbNew<TzbListPortal>(list)) : zbNew<TzbListPadlock>(list));
    std::barrier start(kThreads);
    std::atomic<bool> unsorted{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (uintptr_t i = 1; i <= kPerThread; ++i) {
          access->Add(P(i * kThreads + t));
          if (i % 100 == 0) {
            TzbBaseList* seen = access->BeginRead();
            for (int32_t k = 1; k < seen->Count(); ++k)
              if (seen->List()[k - 1] >= seen->List()[k]) unsorted = true;
            access->EndRead();
          }
          if (i % 2 == 0) access->Remove(P((i - 1) * kThreads + t));
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(unsorted.load());
    EXPECT_EQ(access->Count(), static_cast<int32_t>(kThreads * kPerThread / 2));
  }
}

// --- TzbFastStringList -------------------------------------------------------

TEST(FastStringList, ComparesByCodeUnitFoldingOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int cs;  // TzbFastStringListCS, and TzbFastStringList when case-sensitive
    int ic;  // TzbFastStringListIC, and TzbFastStringList otherwise
  };
  const Case cases[] = {
      {"ABC", "abc", -1, 0},
      {"a", "B", 1, -1},
      {"a", "_", 1, -1},                 // folding goes to upper case: 'A' < '_'
      {"\xC3\x84", "\xC3\xA4", -1, -1},  // A and a with diaeresis stay different
      {"ab", "abc", -1, -1},
      {"x\xEF\xBF\xBD", "x\xF0\x9F\x98\x80", 1, 1},  // U+FFFD after U+1F600 (surrogates first)
      {"\xED\x9F\xBF", "\xF0\x90\x80\x80", -1, -1},  // U+D7FF before U+10000
      {"\xFF", "\xFE", 1, 1},                        // stray bytes differ
      {"\xFF", "\xF4\x8F\xBF\xBF", 1, 1},
  };
  struct Probe : TzbFastStringList {
    using TzbFastStringList::CompareStrings;
  };
  struct ProbeCS : TzbFastStringListCS {
    using TzbFastStringListCS::CompareStrings;
  };
  struct ProbeIC : TzbFastStringListIC {
    using TzbFastStringListIC::CompareStrings;
  };
  ProbeCS probeCS;
  ProbeIC probeIC;
  Probe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(probeCS.CompareStrings(c.a, c.b), c.cs);
    EXPECT_EQ(probeCS.CompareStrings(c.b, c.a), -c.cs);
    EXPECT_EQ(probeIC.CompareStrings(c.a, c.b), c.ic);
    EXPECT_EQ(probeIC.CompareStrings(c.b, c.a), -c.ic);
    probe.SetCaseSensitive(false);
    EXPECT_EQ(probe.CompareStrings(c.a, c.b), c.ic);
    probe.SetCaseSensitive(true);
    EXPECT_EQ(probe.CompareStrings(c.a, c.b), c.cs);
  }
  probeIC.SetCaseSensitive(true);  // the IC list folds regardless
  EXPECT_EQ(probeIC.CompareStrings("ABC", "abc"), 0);
  EXPECT_TRUE(probeCS.CaseSensitive());
}

TEST(FastStringList, SortedListsFindAndRefuseDuplicatesByTheirComparison) {
  TzbFastStringListIC ic(dupError);
  EXPECT_TRUE(ic.Sorted());
  ic.Add("beta");
  ic.Add("Alpha");
  ic.Add("\xC3\xA4");
  EXPECT_EQ(ic.IndexOf("BETA"), 1);
  EXPECT_THROW(ic.Add("ALPHA"), EStringListError);
  ic.Add("\xC3\x84");  // its upper-case form is another string here
  EXPECT_EQ(ic.Count(), 4);

  TzbFastStringListCS cs(dupIgnore);
  cs.Add("b");
  cs.Add("a");
  cs.Add("B");
  EXPECT_EQ(cs.Add("a"), 1);
  EXPECT_EQ(cs.ToVector(), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(FastStringList, ClearCanFreeTheAttachedObjects) {
  int freed = 0;
  TzbFastStringList list;
  list.AddObject("one", new Tracked(freed));
  list.AddObject("two", nullptr);
  list.AddObject("three", new Tracked(freed));
  list.Clear(true);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(list.Count(), 0);
  Tracked kept(freed);
  list.AddObject("kept", &kept);
  list.Clear(false);
  EXPECT_EQ(freed, 2);
}

}  // namespace

namespace {
// An engine object as owned data: freeing it must run its destruction hooks.
class TrackedEngineObject : public TzbObject {
 public:
  explicit TrackedEngineObject(int& aHooks) : fHooks(aHooks) {}
  void BeforeDestruction() override { ++fHooks; }

 private:
  int& fHooks;
};
}  // namespace

TEST(List, OwnedEngineObjectsAreFreedThroughTheirOwnFreePath) {
  int hooks = 0;
  auto list = NewList(0, true, true);
  list->AddData(P(1), static_cast<TObject*>(zbNew<TrackedEngineObject>(hooks)));
  list->Delete(0);
  EXPECT_EQ(hooks, 1);
}
