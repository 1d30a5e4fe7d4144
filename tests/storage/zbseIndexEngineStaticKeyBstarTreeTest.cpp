#include "storage/zbseIndexEngineStaticKeyBstarTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "dictionary/zbsdFilterEngineBase.h"
#include "storage/zbsrStoredWords.h"
#include "tests/storage/zbIndexTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbIndexTest;

// --- layout -------------------------------------------------------------------

TEST(BstarTreeLayout, CapacitiesFollowKeyLengthDuplicatesAndBlockSize) {
  struct TCase {
    uint32_t KeyLength;
    bool Dups;
    bool Refs;
    uint16_t Internal, Leaf, Desc;
  } cases[] = {
      {10, false, false, 289, 225, 10},  // 14-byte internal pairs, 18-byte leaf pairs
      {10, true, false, 184, 225, 10},   // node keys carry the reference
      {33, false, false, 101, 92, 36},   // rounded up to a multiple of 4
      {32, false, false, 112, 101, 32},  // 32 stays
      {8, false, true, 337, 507, 8},     // record-reference index
  };
  for (const TCase& c : cases) {
    const TzbBstarTreeLayout l = TzbBstarTreeLayout::For(c.KeyLength, c.Dups, c.Refs, 4096);
    EXPECT_EQ(c.Internal, l.MaxInternalNodeKeyCount) << c.KeyLength;
    EXPECT_EQ(c.Leaf, l.MaxLeafNodeKeyCount) << c.KeyLength;
    EXPECT_EQ(c.Desc, l.DescKeyLength) << c.KeyLength;
  }
}

// A text field whose key (null flags, then the text) fills 10 leaf slots.
constexpr int32_t kTenSlotText = 380;

// --- fixture over one table -------------------------------------------------------

class BstarTreeTest : public TIndexTable {
 protected:
  TzbStaticKeyBstarTreeIndexEngine& T(int32_t aIndex = 1) { return *Tree(aIndex); }
  bool Insert(int32_t aIndex, const TValues& v, int64_t ref, TzbBaseIndexPath* aPath = nullptr) {
    Bytes k = KeyOf(aIndex, v, ref);
    return T(aIndex).InsertKey(fTrans.get(), k.data(), ref, aPath);
  }
  bool Delete(int32_t aIndex, const TValues& v, int64_t ref, TzbBaseIndexPath* aPath = nullptr) {
    Bytes k = KeyOf(aIndex, v, ref);
    return T(aIndex).DeleteKey(fTrans.get(), k.data(), ref, aPath);
  }
};

TEST_F(BstarTreeTest, NewLeafAndInternalNodeHaveTheirGoldenImage) {
  Start({{"I", {"A"}, idNone}});
  TzbStaticKeyBstarTreeIndexEngine& t = T();
  const uint16_t m = t.MaxLeafNodeKeyCount();
  ASSERT_TRUE(Insert(1, {7}, 0x1122334455667788));
  const TCounters c = Counters(1);
  EXPECT_EQ(1u, c.Pages);
  EXPECT_EQ(1u, c.Keys);
  Bytes leaf = BlockBytes(c.Root);
  EXPECT_EQ(0, std::memcmp(leaf.data(), "ZBIH", 4));
  EXPECT_EQ(c.Root, U32(leaf.data() + 4));
  EXPECT_EQ(0xFFFFFFFFu, U32(leaf.data() + 24));
  EXPECT_EQ(0xFFFFFFFFu, U32(leaf.data() + 28));
  EXPECT_EQ(m >> 1, leaf[32] | leaf[33] << 8) << "the first key lands in the middle slot";
  EXPECT_EQ(1, leaf[34] | leaf[35] << 8);
  EXPECT_EQ(2, leaf[36]);
  EXPECT_EQ(1, leaf[37]);
  // Slot: the 5-byte key (null flags, then the field), then the reference.
  const uint8_t* slot = leaf.data() + 40 + (m >> 1) * t.Layout().SizeOfLeafNodeKeyPair;
  EXPECT_EQ(KeyOf(1, {7}), Bytes(slot, slot + 5));
  int64_t ref;
  std::memcpy(&ref, slot + 5, 8);
  EXPECT_EQ(0x1122334455667788, ref);
  uint64_t ident;
  std::memcpy(&ident, leaf.data() + 16, 8);
  EXPECT_EQ(0u, ident >> 48 == 65535 ? 1u : 0u) << "random part below 65535";
  ASSERT_NE(0u, static_cast<uint64_t>(fTrans->LSN()) & 0xFFFF);
  EXPECT_EQ(static_cast<uint64_t>(fTrans->LSN()) & 0xFFFF, (ident >> 32) & 0xFFFF) << "the creating LSN";
  EXPECT_EQ(0u, static_cast<uint32_t>(ident)) << "a new node starts its change count at 0";
  // A change raises the count and keeps the rest: paths on the leaf can tell.
  ASSERT_TRUE(Insert(1, {8}, 2));
  uint64_t changed;
  std::memcpy(&changed, BlockBytes(c.Root).data() + 16, 8);
  EXPECT_EQ(ident + 1, changed);

  // Fill the leaf and split it: a root with one key over two leaves.
  for (int32_t i = 0; i < m; ++i) ASSERT_TRUE(Insert(1, {100 + i}, 1000 + i));
  const TCounters c2 = Counters(1);
  EXPECT_EQ(3u, c2.Pages);
  Bytes root = BlockBytes(c2.Root);
  EXPECT_EQ(1, root[36]);
  EXPECT_EQ(1, root[34] | root[35] << 8);
  EXPECT_EQ(0, root[32] | root[33] << 8);
  EXPECT_EQ(0xFFFFFFFFu, U32(root.data() + 24));
  EXPECT_EQ(0xFFFFFFFFu, U32(root.data() + 28));
  const uint32_t left = U32(root.data() + 40);
  const uint32_t right = U32(root.data() + 44 + t.Layout().NodeKeyLength);
  Bytes l = BlockBytes(left);
  const int first = l[32] | l[33] << 8, count = l[34] | l[35] << 8;
  const uint8_t* last = l.data() + 40 + (first + count - 1) * t.Layout().SizeOfLeafNodeKeyPair;
  EXPECT_EQ(Bytes(last, last + t.Layout().NodeKeyLength), Bytes(root.data() + 44, root.data() + 44 + 5))
      << "key 0 is the largest entry of the left leaf";
  EXPECT_EQ(right, U32(l.data() + 28));
  EXPECT_EQ(left, U32(BlockBytes(right).data() + 24));
  WalkTree(1);
}

TEST_F(BstarTreeTest, SplitOfAFullLeafFollowsTheInsertionSlot) {
  // A 396-byte key: 10 slots per leaf.
  Start({{"I", {"S"}, idNone}}, kTenSlotText);
  ASSERT_EQ(10, T().MaxLeafNodeKeyCount());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Insert(1, {{}, {}, std::string(1, char('a' + 2 * i))}, i + 1));
  // Key for slot 7 of the full leaf: between the 7th and 8th key.
  ASSERT_TRUE(Insert(1, {{}, {}, std::string("n")}, 50));
  std::vector<TEntry> entries = WalkTree(1);
  ASSERT_EQ(11u, entries.size());
  const TCounters c = Counters(1);
  Bytes root = BlockBytes(c.Root);
  Bytes left = BlockBytes(U32(root.data() + 40));
  Bytes right = BlockBytes(U32(root.data() + 44 + T().Layout().NodeKeyLength));
  EXPECT_EQ(5, left[34]);
  EXPECT_EQ(6, right[34]) << "the new entry went into the new leaf";
  // The moved entries went to slot 2 of the new leaf, the new one in front
  // of them: first slot 1.
  EXPECT_EQ(1, right[32]);
}

TEST_F(BstarTreeTest, TooLongKeyIsRefusedWithItsText) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("S", "", zbtByteArray, 30000, 0, true);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dict.EnsureIndicesDescriptor()
          ->AddIndex("Big", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("S");
  TzbIndexDescriptor* index = dict.IndicesDescriptor()->IndexDescriptor(1);
  std::string message;
  const uint32_t code = zbErrorCodeOf([&] {
    try {
      TzbStaticKeyBstarTreeIndexEngine::CheckDescriptor(index);
    } catch (const EzbBaseException& e) {
      message = e.Message();
      throw;
    }
  });
  EXPECT_EQ(15494u, code);
  EXPECT_TRUE(zbContains(message, "Maximum key size has been exceeded. Index: #1 Big")) << message;
}

// --- model test -----------------------------------------------------------------

struct TModelCase {
  const char* Name;
  TzbIndexDups Dups;
  bool NullableKeys;   // A may be null
  bool LongKeys;       // the 200-character text field: a deep tree
  bool RefIndex;       // the record-reference index
  int Ops;
};

class BstarTreeModelTest : public BstarTreeTest, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(BstarTreeModelTest, RandomInsertsAndDeletesMatchTheModel) {
  const TModelCase mc = GetParam();
  if (mc.LongKeys)
    Start({{"I", {"S", "A"}, mc.Dups}}, 200);
  else
    Start({{"I", {"A"}, mc.Dups}});
  const int32_t index = mc.RefIndex ? 0 : 1;
  TzbStaticKeyBstarTreeIndexEngine& tree = T(index);
  const TzbBaseKeyEngine& keys = *tree.KeyEngine();
  auto less = [&](const TEntry& a, const TEntry& b) {
    const int c = keys.CompareKey(a.Key.data(), b.Key.data());
    return c != 0 ? c < 0 : a.RefNr < b.RefNr;
  };
  std::multiset<TEntry, decltype(less)> model(less);
  std::mt19937 rnd(12345);
  const int keyRange = mc.Dups == idNone ? 4 * mc.Ops : 300;
  auto makeEntry = [&]() {
    TValues v;
    const int a = static_cast<int>(rnd() % keyRange);
    if (!(mc.NullableKeys && rnd() % 4 == 0)) v.A = a;
    if (mc.LongKeys) v.S = std::string(150, char('a' + a % 26)) + std::to_string(a);
    const int64_t ref = mc.RefIndex ? int64_t(rnd() % (4 * mc.Ops)) + 1 : int64_t(rnd() % 50) + 1;
    TEntry e;
    e.RefNr = ref;
    e.Key = KeyOf(index, v, ref);
    return e;
  };
  auto allowed = [&](const TEntry& e) {
    for (auto it = model.lower_bound(TEntry{e.Key, INT64_MIN}); it != model.end(); ++it) {
      if (keys.CompareKey(it->Key.data(), e.Key.data()) != 0) break;
      if (it->RefNr == e.RefNr) return false;
      if (mc.RefIndex || mc.Dups == idNone) return false;
      if (mc.Dups == idNull && !keys.KeyContainsNulls(e.Key.data())) return false;
    }
    return true;
  };
  auto check = [&] {
    const std::vector<TEntry> walked = WalkTree(index);
    ASSERT_EQ(model.size(), walked.size());
    size_t i = 0;
    for (const TEntry& e : model) {
      ASSERT_EQ(e.Key, walked[i].Key) << i;
      ASSERT_EQ(e.RefNr, walked[i].RefNr) << i;
      ++i;
    }
  };
  auto path = PathOf(index);
  for (int op = 0; op < mc.Ops; ++op) {
    const bool insert = model.empty() || rnd() % 100 < 58;
    if (insert) {
      TEntry e = makeEntry();
      const bool expected = allowed(e);
      const bool withPath = rnd() % 2 == 0;
      ASSERT_EQ(expected, tree.InsertKey(fTrans.get(), e.Key.data(), e.RefNr, withPath ? path.get() : nullptr))
          << "op " << op;
      if (expected) {
        if (withPath) {
          ASSERT_TRUE(path->IsOnKey());
          ASSERT_EQ(e.RefNr, path->RefNr);
          ASSERT_EQ(0, std::memcmp(e.Key.data(), path->Key, e.Key.size()));
        }
        model.insert(e);
      }
    } else {
      auto it = model.begin();
      std::advance(it, rnd() % model.size());
      TEntry e = *it;
      if (rnd() % 8 == 0) e.RefNr += 100000;  // no such entry
      const bool expected = e.RefNr == it->RefNr;
      ASSERT_EQ(expected, tree.DeleteKey(fTrans.get(), e.Key.data(), e.RefNr, nullptr)) << "op " << op;
      if (expected) model.erase(it);
    }
    if (op % (mc.Ops / 8) == 0) check();
  }
  check();

  // A rollback restores the tree as the last commit left it.
  Commit(*fTrans);
  fTrans = std::make_unique<TTrans>(fBufMgr.get());
  const std::vector<TEntry> committed = WalkTree(index);
  for (int op = 0; op < 300; ++op) {
    TEntry e = makeEntry();
    tree.InsertKey(fTrans.get(), e.Key.data(), e.RefNr, nullptr);
    if (!model.empty() && op % 3 == 0) {
      const TEntry& d = *model.begin();
      tree.DeleteKey(fTrans.get(), d.Key.data(), d.RefNr, nullptr);
    }
  }
  fTrans->Rollback();
  fTrans = std::make_unique<TTrans>(fBufMgr.get());
  const std::vector<TEntry> after = WalkTree(index);
  ASSERT_EQ(committed.size(), after.size());
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(committed[i].RefNr, after[i].RefNr);

  // Everything goes: the counters are back at their empty values.
  tree.DeleteAllKeys(fTrans.get());
  const TCounters c = Counters(index);
  EXPECT_EQ(0xFFFFFFFFu, c.Root);
  EXPECT_EQ(0u, c.Pages);
  EXPECT_EQ(0u, c.Keys);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BstarTreeModelTest,
    ::testing::Values(TModelCase{"Unique", idNone, false, false, false, 30000},
                      TModelCase{"Duplicates", idAll, false, false, false, 25000},
                      TModelCase{"NullOnlyDuplicates", idNull, true, false, false, 15000},
                      TModelCase{"RecordReferences", idNone, false, false, true, 15000},
                      TModelCase{"LongKeysDeepTree", idAll, false, true, false, 15000}),
    [](const ::testing::TestParamInfo<TModelCase>& aInfo) { return std::string(aInfo.param.Name); });

// --- search ---------------------------------------------------------------------

// Keys "c" (ref 1), then 25 entries "d" (refs 10..34) over several leaves,
// then "f" (ref 99), in a duplicates index of 10-slot leaves.
class BstarTreeSearchTest : public BstarTreeTest {
 protected:
  void SetUp() override {
    Start({{"I", {"S"}, idAll}}, kTenSlotText);
    ASSERT_LE(T().MaxLeafNodeKeyCount(), 10);
    ASSERT_TRUE(Insert(1, S("c"), 1));
    for (int i = 10; i < 35; ++i) ASSERT_TRUE(Insert(1, S("d"), i));
    ASSERT_TRUE(Insert(1, S("f"), 99));
    WalkTree(1);
  }
  static TValues S(const std::string& aText) { return {{}, {}, aText}; }
  // The entry the path ends on: its reference, 0 at BOF, -1 at EOF, -2 on a crack.
  int64_t Find(const std::string& aText, TzbSearchKeyAction aAction, bool* aResult = nullptr) {
    auto path = PathOf(1);
    Bytes k = KeyOf(1, S(aText));
    const bool r = T().FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), aAction, nullptr);
    if (aResult) *aResult = r;
    if (path->IsBof()) return 0;
    if (path->IsEof()) return -1;
    if (path->IsOnCrack()) return -2;
    return path->RefNr;
  }
};

TEST_F(BstarTreeSearchTest, SearchModesOverARunSpanningLeaves) {
  struct TCase {
    const char* Key;
    TzbSearchKeyAction Action;
    int64_t Ref;  // 0 BOF, -1 EOF, -2 crack
    bool Result;
  } cases[] = {
      {"d", skaEqualFirst, 10, true},      {"d", skaEqualLast, 34, true},     {"d", skaGreater, 99, true},
      {"d", skaGreaterEqual, 10, true},    {"d", skaSmaller, 1, true},        {"d", skaSmallerEqual, 34, true},
      {"d", skaAnyGreater, 99, true},      {"d", skaAnySmaller, 1, true},     {"e", skaEqualFirst, -2, false},
      {"e", skaGreaterEqual, 99, true},    {"e", skaSmallerEqual, 34, true},  {"e", skaAnyGreater, 99, true},
      {"e", skaAnySmaller, 34, true},      {"f", skaGreater, -1, true},       {"c", skaSmaller, 0, true},
      {"g", skaGreaterEqual, -1, true},    {"a", skaSmallerEqual, 0, true},   {"a", skaEqualLast, -2, false},
  };
  for (const TCase& c : cases) {
    bool result = false;
    EXPECT_EQ(c.Ref, Find(c.Key, c.Action, &result)) << c.Key << " " << int(c.Action);
    EXPECT_EQ(c.Result, result) << c.Key << " " << int(c.Action);
  }
  bool result = false;
  const int64_t any = Find("d", skaAnyEqual, &result);
  EXPECT_TRUE(result);
  EXPECT_GE(any, 10);
  EXPECT_LE(any, 34);
}

TEST_F(BstarTreeSearchTest, PartialKeysAndStepsWalkTheWholeRun) {
  // A partial length of one character over "d...": the run of "d"s.
  auto path = PathOf(1);
  Bytes k = KeyOf(1, S("dzz"));
  ASSERT_TRUE(T().FindKey(fTrans.get(), k.data(), 0, 1, 0, path.get(), skaEqualFirst, nullptr));
  EXPECT_EQ(10, path->RefNr);
  ASSERT_TRUE(T().FindKey(fTrans.get(), k.data(), 0, 1, 0, path.get(), skaEqualLast, nullptr));
  EXPECT_EQ(34, path->RefNr);
  // Stepping: from the last entry to EOF, and back from EOF.
  ASSERT_TRUE(T().NextKey(fTrans.get(), path.get(), nullptr));
  EXPECT_EQ(99, path->RefNr);
  EXPECT_FALSE(T().NextKey(fTrans.get(), path.get(), nullptr));
  EXPECT_TRUE(path->IsEof());
  ASSERT_TRUE(T().PrevKey(fTrans.get(), path.get(), nullptr));
  EXPECT_EQ(99, path->RefNr);
  std::vector<int64_t> backwards;
  while (T().PrevKey(fTrans.get(), path.get(), nullptr)) backwards.push_back(path->RefNr);
  EXPECT_EQ(26u, backwards.size());
  EXPECT_TRUE(path->IsBof());
  EXPECT_EQ(1u, path->CheckCurrentState() == 8705 ? 1u : 0u);
}

TEST_F(BstarTreeSearchTest, PathsRevalidateAfterChanges) {
  // On the 5th "d"; a later entry is added to its leaf: same entry found.
  auto path = PathOf(1);
  Bytes d = KeyOf(1, S("d"));
  ASSERT_TRUE(T().FindKey(fTrans.get(), d.data(), 0, 0, 14, path.get(), skaEqualFirst, nullptr));
  ASSERT_EQ(14, path->RefNr);
  const uint32_t page = path->bpipPage;
  ASSERT_TRUE(Insert(1, S("d"), 5));  // before every other "d"
  // The root without its signature: only a revalidation inside the leaf,
  // without a new descent, gets through.
  const uint32_t root = Counters(1).Root;
  Patch(root, [](PzbBlock p) { p[0] = 'X'; });
  EXPECT_EQ("", zbMessageOf([&] { T().ValidateIndexPath(fTrans.get(), path.get()); }));
  Patch(root, [](PzbBlock p) { p[0] = 'Z'; });
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_EQ(14, path->RefNr);
  EXPECT_EQ(page, path->bpipPage);
  // Deleted by another cursor, and its leaf merged away: found by key,
  // Deleted set, the next step gives the following entry.
  for (int i = 10; i < 14; ++i) ASSERT_TRUE(Delete(1, S("d"), i));
  ASSERT_TRUE(Delete(1, S("d"), 14));
  for (int i = 16; i < 25; ++i) ASSERT_TRUE(Delete(1, S("d"), i));
  WalkTree(1);
  T().ValidateIndexPath(fTrans.get(), path.get());
  EXPECT_TRUE(path->IsDeleted());
  EXPECT_EQ(14, path->RefNr);
  EXPECT_EQ(8708u, path->CheckCurrentState());
  ASSERT_TRUE(T().NextKey(fTrans.get(), path.get(), nullptr));
  EXPECT_EQ(15, path->RefNr);
}

TEST_F(BstarTreeTest, EmptyIndexSearches) {
  Start({{"I", {"A"}, idNone}});
  auto path = PathOf(1);
  Bytes k = KeyOf(1, {5});
  EXPECT_TRUE(T().FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), skaGreaterEqual, nullptr));
  EXPECT_TRUE(path->IsEof());
  EXPECT_TRUE(T().FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), skaSmaller, nullptr));
  EXPECT_TRUE(path->IsBof());
  EXPECT_FALSE(T().FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
  EXPECT_TRUE(path->IsBof()) << "unchanged";
  EXPECT_FALSE(T().NextKey(fTrans.get(), path.get(), nullptr));
}

// Searches outside the writing transaction find the root of the committed
// state they read, also when one before them read another state: commits
// that grow the tree by levels and empty it again, a rollback, and the
// writer's own uncommitted root, which only the writer sees.
TEST_F(BstarTreeTest, SearchesTakeTheRootOfTheCommittedStateTheyRead) {
  Start({{"I", {"S"}, idNone}}, kTenSlotText);
  auto key = [&](int32_t aValue) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", aValue);
    return KeyOf(1, {{}, {}, std::string(text)});
  };
  auto path = PathOf(1);
  // Whether aReader's view (nil: the committed state) holds, of the values
  // below aAbove, exactly those below aCount.
  auto holds = [&](TzbBaseTransaction* aReader, int32_t aCount, int32_t aAbove) {
    for (int32_t v = 0; v < aAbove; ++v) {
      const Bytes k = key(v);
      const bool found = T().FindKey(aReader, k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr);
      if (found != (v < aCount) || (found && path->RefNr != v + 1)) return false;
    }
    return true;
  };
  auto insert = [&](TTrans& aTrans, int32_t aFrom, int32_t aTo) {
    for (int32_t v = aFrom; v < aTo; ++v) {
      const Bytes k = key(v);
      ASSERT_TRUE(T().InsertKey(&aTrans, k.data(), v + 1, nullptr)) << v;
    }
  };
  TTrans reader(fBufMgr.get());
  EXPECT_TRUE(holds(nullptr, 0, 4));
  // From an empty index to a leaf root, then to two, three and four levels.
  int32_t committed = 0;
  for (const int32_t count : {1, 15, 100, 1000}) {
    const uint32_t before = Counters(1).Root;
    TTrans writer(fBufMgr.get());
    insert(writer, committed, count);
    EXPECT_TRUE(holds(&writer, count, count + 2)) << count;
    EXPECT_TRUE(holds(nullptr, committed, count + 2)) << count;
    EXPECT_TRUE(holds(&reader, committed, count + 2)) << count;
    Commit(writer);
    committed = count;
    EXPECT_NE(before, Counters(1).Root) << count;
    EXPECT_TRUE(holds(nullptr, count, count + 2)) << count;
    EXPECT_TRUE(holds(&reader, count, count + 2)) << count;
  }
  // A rolled-back change of the root leaves the committed one.
  {
    TTrans writer(fBufMgr.get());
    insert(writer, 1000, 3000);
    EXPECT_TRUE(holds(&writer, 3000, 3001));
    fBufMgr->RollbackTransaction(&writer);
  }
  EXPECT_TRUE(holds(nullptr, 1000, 1002));
  // Emptied: no root at all.
  {
    TTrans writer(fBufMgr.get());
    T().DeleteAllKeys(&writer);
    EXPECT_TRUE(holds(nullptr, 1000, 1002));
    Commit(writer);
  }
  EXPECT_TRUE(holds(nullptr, 0, 1002));
  EXPECT_TRUE(holds(&reader, 0, 1002));
}

TEST_F(BstarTreeTest, NullOnlyDuplicateIsRefusedAlsoAtTheNeighbouringLeafEdge) {
  Start({{"I", {"S", "A"}, idNull}}, kTenSlotText);
  // "m" with A=1 ends one leaf; the same key must be refused from the next.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Insert(1, {i, {}, std::string("k") + char('a' + i % 26)}, 100 + i));
  const std::vector<TEntry> before = WalkTree(1);
  const TCounters c = Counters(1);
  // Every stored key again, with references below and above its own.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_FALSE(T().InsertKey(fTrans.get(), before[i].Key.data(), 1, nullptr)) << i;
    EXPECT_FALSE(T().InsertKey(fTrans.get(), before[i].Key.data(), 1000, nullptr)) << i;
  }
  EXPECT_EQ(c.Pages, Counters(1).Pages);
  EXPECT_EQ(before.size(), WalkTree(1).size());
  // With a null field the same key is taken twice.
  EXPECT_TRUE(Insert(1, {{}, {}, std::string("zz")}, 1));
  EXPECT_TRUE(Insert(1, {{}, {}, std::string("zz")}, 2));
}

// Changes after the first of a transaction reuse the blocks they read; they
// must store what fetching every block for change again would: the identity
// counter of the leaf rises once per change and that of the indices header
// once per try (the header is fetched for change first), a refused
// duplicate changes no other byte, a nested level holds its own versions
// of the file header, the indices header and the leaf, and the commit stores
// the transaction's LSN in the file header.
TEST_F(BstarTreeTest, LaterChangesOfATransactionStoreWhatFetchesForChangeStore) {
  struct TCase {
    const char* Name;
    bool Nested;
    bool RollBackNested;
  };
  const TCase cases[] = {{"one level", false, false},
                         {"nested level committed", true, false},
                         {"nested level rolled back", true, true}};
  Start({{"I", {"A"}, idNone}});
  auto ident = [&](uint32_t aBlock) {
    uint64_t v;
    std::memcpy(&v, BlockBytes(aBlock).data() + 16, 8);
    return v;
  };
  auto lsn = [&](uint32_t aBlock) {
    TzbLSN v;
    std::memcpy(&v, BlockBytes(aBlock).data() + 8, 8);
    return v;
  };
  int32_t next = 0;
  auto insert = [&] {
    ++next;
    return Insert(1, {next, {}, {}}, next);
  };
  ASSERT_TRUE(insert());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Commit(*fTrans);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
    const uint32_t leaf = Counters(1).Root;  // one leaf holds every entry
    const uint32_t inx = T().HeaderBlockHint();
    ASSERT_NE(zbNoBlock, inx);
    const uint64_t leafIdent = ident(leaf);
    const uint64_t inxIdent = ident(inx);
    ASSERT_TRUE(insert());
    if (c.Nested) fTrans->StartNested(true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert());
    ASSERT_TRUE(Delete(1, {next, {}, {}}, next));
    const Bytes leafBefore = BlockBytes(leaf);
    const Bytes inxBefore = BlockBytes(inx);
    const Bytes fileBefore = BlockBytes(0);
    EXPECT_FALSE(Insert(1, {1, {}, {}}, 1));
    EXPECT_EQ(leafBefore, BlockBytes(leaf));
    EXPECT_EQ(fileBefore, BlockBytes(0));
    Bytes inxAfter = BlockBytes(inx);
    uint64_t counter;
    std::memcpy(&counter, inxBefore.data() + 16, 8);
    EXPECT_EQ(counter + 1, ident(inx));
    std::memcpy(inxAfter.data() + 16, inxBefore.data() + 16, 8);
    EXPECT_EQ(inxBefore, inxAfter);
    uint64_t changes = 5;
    if (c.Nested) {
      EXPECT_EQ(3, fTrans->TransLevel()->BlockCount());
      if (c.RollBackNested) {
        fBufMgr->RollbackTransaction(fTrans.get());
        changes = 1;
      } else {
        fBufMgr->CommitTransaction(fTrans.get(), nullptr, false);
      }
      fTrans->TransLevel()->CheckedFree();
    }
    EXPECT_EQ(leafIdent + changes, ident(leaf));
    EXPECT_EQ(inxIdent + changes + (c.RollBackNested ? 0 : 1), ident(inx));
    ASSERT_TRUE(insert());
    EXPECT_EQ(leafIdent + changes + 1, ident(leaf));
    const TzbLSN written = fTrans->LSN();
    Commit(*fTrans);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
    EXPECT_EQ(written, lsn(0));
    EXPECT_EQ(written, lsn(inx));
    EXPECT_EQ(written, lsn(leaf));
  }
  EXPECT_EQ(static_cast<size_t>(Counters(1).Keys), WalkTree(1).size());
}

// --- ranges ------------------------------------------------------------------------

struct TCollected {
  std::vector<int64_t> Refs;
};
TzbKeyIteratorResult CollectRef(void* aCookie, int64_t aRefNr, const uint8_t*) {
  static_cast<TCollected*>(aCookie)->Refs.push_back(aRefNr);
  return kirContinue;
}

class BstarTreeRangeTest : public BstarTreeTest {
 protected:
  // Index 1 on A (duplicates), 10-slot leaves through the text field: A = i
  // div 3 for 60 entries, refs 1..60.
  void SetUp() override {
    Start({{"I", {"A", "S"}, idAll}}, kTenSlotText);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(Insert(1, {i / 3, {}, std::string("x")}, i + 1));
    WalkTree(1);
  }
  TzbRangeInfo End(int32_t aA, bool aExclusive, Bytes& aKey) {
    aKey = KeyOf(1, {aA, {}, std::string("x")});
    TzbRangeInfo r;
    r.riKey = aKey.data();
    r.riFieldCount = 1;
    r.riExclusive = aExclusive;
    r.riValid = true;
    return r;
  }
  std::vector<int64_t> Walk(const TzbRangeInfo& aStart, const TzbRangeInfo& aEnd, bool aBackward) {
    TCollected c;
    auto path = PathOf(1);
    if (aBackward)
      T().IterateBackward(fTrans.get(), path.get(), nullptr, &CollectRef, nullptr, &c, aStart, aEnd, nullptr, nullptr);
    else
      T().Iterate(fTrans.get(), path.get(), nullptr, &CollectRef, nullptr, &c, aStart, aEnd, nullptr, nullptr);
    EXPECT_TRUE(aBackward ? path->IsBof() : path->IsEof());
    return c.Refs;
  }
  static std::vector<int64_t> Model(int aFrom, bool aFromExcl, int aTo, bool aToExcl) {
    std::vector<int64_t> refs;
    for (int i = 0; i < 60; ++i) {
      const int a = i / 3;
      if (a < aFrom || (aFromExcl && a == aFrom) || a > aTo || (aToExcl && a == aTo)) continue;
      refs.push_back(i + 1);
    }
    return refs;
  }
};

TEST_F(BstarTreeRangeTest, IterationsReturnExactlyTheRange) {
  struct TCase {
    int From;
    bool FromExcl;
    int To;
    bool ToExcl;
  } cases[] = {{0, false, 19, false}, {3, false, 7, false}, {3, true, 7, true},  {5, false, 5, false},
               {5, false, 5, true},   {7, false, 3, false}, {4, true, 5, true},  {-5, false, 2, false},
               {18, false, 40, false}, {25, false, 30, false}, {6, false, 13, true}};
  for (const TCase& c : cases) {
    Bytes k1, k2;
    const TzbRangeInfo from = End(c.From, c.FromExcl, k1);
    const TzbRangeInfo to = End(c.To, c.ToExcl, k2);
    std::vector<int64_t> model = Model(c.From, c.FromExcl, c.To, c.ToExcl);
    EXPECT_EQ(model, Walk(from, to, false)) << c.From << ".." << c.To;
    std::reverse(model.begin(), model.end());
    EXPECT_EQ(model, Walk(from, to, true)) << c.From << ".." << c.To;
  }
  TzbRangeInfo open;
  EXPECT_EQ(Model(0, false, 100, false), Walk(open, open, false));
}

TEST_F(BstarTreeRangeTest, RecordNumbersAndEstimates) {
  TzbRangeInfo open;
  auto path = PathOf(1);
  EXPECT_EQ(8705u, T().RecNoSet(fTrans.get(), 0, path.get(), open, open, nullptr, nullptr, false));
  EXPECT_TRUE(path->IsBof());
  ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), 60, path.get(), open, open, nullptr, nullptr, false));
  EXPECT_EQ(60, path->RefNr);
  uint32_t n = 0;
  ASSERT_EQ(0u, T().RecNoGet(fTrans.get(), path.get(), open, open, nullptr, nullptr, n, true));
  EXPECT_EQ(1u, n) << "the last entry counted from the end";
  EXPECT_EQ(8706u, T().RecNoSet(fTrans.get(), 61, path.get(), open, open, nullptr, nullptr, false));
  EXPECT_TRUE(path->IsEof());
  for (uint32_t i = 1; i <= 60; i += 7) {
    ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), i, path.get(), open, open, nullptr, nullptr, false));
    EXPECT_EQ(int64_t(i), path->RefNr);
    ASSERT_EQ(0u, T().RecNoGet(fTrans.get(), path.get(), open, open, nullptr, nullptr, n, false));
    EXPECT_EQ(i, n);
    ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), i, path.get(), open, open, nullptr, nullptr, true));
    EXPECT_EQ(int64_t(61 - i), path->RefNr);
  }
  // Within [4, 9): refs 13..27.
  Bytes k1, k2;
  const TzbRangeInfo from = End(4, false, k1);
  const TzbRangeInfo to = End(9, true, k2);
  ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), 1, path.get(), from, to, nullptr, nullptr, false));
  EXPECT_EQ(13, path->RefNr);
  ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), 15, path.get(), from, to, nullptr, nullptr, false));
  EXPECT_EQ(27, path->RefNr);
  EXPECT_EQ(8706u, T().RecNoSet(fTrans.get(), 16, path.get(), from, to, nullptr, nullptr, false));
  ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), 2, path.get(), open, open, nullptr, nullptr, false));
  EXPECT_EQ(8705u, T().RecNoGet(fTrans.get(), path.get(), from, to, nullptr, nullptr, n, false));

  // Estimates: a range within one leaf gives n - 2; the whole index about its count.
  uint32_t estimate = 0;
  ASSERT_EQ(0u, T().EstimateRecordCount(fTrans.get(), open, open, estimate, false));
  EXPECT_GT(estimate, 30u);
  EXPECT_LE(estimate, 60u);
  path->SetToBof();
  ASSERT_TRUE(T().NextKey(fTrans.get(), path.get(), nullptr));
  const uint32_t firstLeaf = path->bpipPage;
  std::vector<int> inLeaf;
  for (int a = 0; a < 20; ++a) {
    Bytes k;
    TzbRangeInfo one = End(a, false, k);
    auto p = PathOf(1);
    T().FindKey(fTrans.get(), k.data(), 1, 0, 0, p.get(), skaEqualFirst, nullptr);
    const uint32_t page = p->bpipPage;
    T().FindKey(fTrans.get(), k.data(), 1, 0, 0, p.get(), skaEqualLast, nullptr);
    if (page == p->bpipPage && page == firstLeaf) inLeaf.push_back(a);
    (void)one;
  }
  ASSERT_FALSE(inLeaf.empty());
  Bytes ka, kb;
  const TzbRangeInfo ra = End(inLeaf.front(), false, ka);
  const TzbRangeInfo rb = End(inLeaf.front(), false, kb);
  ASSERT_EQ(0u, T().EstimateRecordCount(fTrans.get(), ra, rb, estimate, false));
  EXPECT_EQ(1u, estimate) << "three entries of one key in one leaf: n - 2";
}

// A duplicates index filled as a table fills it (references ascend, one key
// value holds a run over many leaves), with deletes among the inserts, held
// against a std::multimap: the whole order, ranges both ways, the ends of
// each run and record numbers.
// A range walk handing records while they change between its reads: each
// record handed is, byte for byte, what a read of its own by the walk's
// transaction gives at that moment, and a record deleted meanwhile is not
// handed as it was. The 40 records lie in one data block, so that every
// read but the first could take the block the read before fetched.
class BstarTreeRecordWalkTest : public BstarTreeTest {
 protected:
  static constexpr int32_t kRows = 40;
  void SetUp() override {
    Start({{"I", {"A"}, idNone}});
    TTrans trans(fBufMgr.get());
    for (int32_t i = 0; i < kRows; ++i) {
      Bytes r = Record({i, 0, std::string("r") + std::to_string(i)});
      int64_t ref = 0;
      fRecords->AddRecord(&trans, ref, r.data());
      fRefs.push_back(ref);
      const Bytes k = KeyOf(1, {i, 0, {}}, ref);
      ASSERT_TRUE(T().InsertKey(&trans, k.data(), ref, nullptr));
    }
    Commit(trans);
    ASSERT_EQ(fRefs.front() >> 32, fRefs.back() >> 32) << "one data block";
  }

 public:
  // What the walk's callback does before it hands back the record of row aRow.
  enum TChange { chUpdate, chDelete };
  struct TCase {
    const char* Name;
    bool OwnTransaction;  // the walk's transaction makes the change, else another that commits it
    TChange Change;
    bool Commit;  // the other transaction commits its change
  };
  struct TWalk {
    BstarTreeRecordWalkTest* Test;
    TzbBaseTransaction* Walker;
    TzbBaseTransaction* Writer;
    TCase Case;
    std::vector<int32_t> Rows;  // A of each record handed
    std::vector<int32_t> Bs;    // B of each record handed
    uint32_t Mismatches = 0;
  };
  int32_t FieldOf(const uint8_t* aRecord, const char* aName) {
    return static_cast<int32_t>(fDict->FieldsDescriptor()->fsdGetFieldByNameAsVariant(aRecord, aName).AsInt64());
  }
  // Row aRow + 1 and aRow + 2 changed by the case's transaction.
  void ChangeAhead(TWalk& aWalk, int32_t aRow) {
    std::unique_ptr<TTrans> other;
    TzbBaseTransaction* trans = aWalk.Writer;
    if (!trans) {
      other = std::make_unique<TTrans>(fBufMgr.get());
      trans = other.get();
    }
    for (int32_t row = aRow + 1; row <= aRow + 2 && row < kRows; ++row) {
      const int64_t ref = fRefs[static_cast<size_t>(row)];
      if (aWalk.Case.Change == chUpdate) {
        Bytes old(static_cast<size_t>(fDict->FieldsDescriptor()->RecordLength()));
        fRecords->ReadRecord(trans, ref, old.data());
        Bytes changed = Record({row, 1000 + aRow, std::string("u") + std::to_string(row)});
        fRecords->UpdateRecord(trans, ref, changed.data(), old.data());
      } else {
        const Bytes k = KeyOf(1, {row, 0, {}}, ref);
        ASSERT_TRUE(T().DeleteKey(trans, k.data(), ref, nullptr));
        fRecords->DeleteRecord(trans, ref);
      }
    }
    if (other && aWalk.Case.Commit) Commit(*other);
  }
  static TzbRecordIteratorResult Handed(void* aCookie, int64_t aRefNr, PzbByteArray aRecord) {
    auto& w = *static_cast<TWalk*>(aCookie);
    BstarTreeRecordWalkTest& t = *w.Test;
    Bytes fresh(static_cast<size_t>(t.fDict->FieldsDescriptor()->RecordLength()));
    t.fRecords->ReadRecord(w.Walker, aRefNr, fresh.data());
    if (std::memcmp(fresh.data(), aRecord, fresh.size()) != 0) ++w.Mismatches;
    const int32_t row = t.FieldOf(aRecord, "A");
    w.Rows.push_back(row);
    w.Bs.push_back(t.FieldOf(aRecord, "B"));
    // Every fourth row changes the two rows after it.
    if (row % 4 == 1) t.ChangeAhead(w, row);
    return rirContinue;
  }

  std::vector<int64_t> fRefs;
};

TEST_F(BstarTreeRecordWalkTest, RecordsChangedBetweenReadsAreHandedAsTheWalkSeesThem) {
  const TCase cases[] = {
      {"own update", true, chUpdate, false},
      {"own delete", true, chDelete, false},
      {"another transaction's committed update", false, chUpdate, true},
      {"another transaction's committed delete", false, chDelete, true},
      {"another transaction's uncommitted update", false, chUpdate, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The rows afresh for every case.
    TearDown();
    fRefs.clear();
    fDict = std::make_unique<TzbDataDictionary>();
    SetUp();
    TTrans walker(fBufMgr.get());
    // Rows 2 .. 37.
    const Bytes from = KeyOf(1, {2, 0, {}}), to = KeyOf(1, {37, 0, {}});
    TzbRangeInfo rs, re;
    rs.riKey = from.data();
    rs.riFieldCount = 1;
    rs.riValid = true;
    re.riKey = to.data();
    re.riFieldCount = 1;
    re.riValid = true;
    TWalk w{this, &walker, c.OwnTransaction ? &walker : nullptr, c, {}, {}};
    auto path = PathOf(1);
    const uint32_t code = zbErrorCodeOf(
        [&] { T().Iterate(&walker, path.get(), nullptr, nullptr, &Handed, &w, rs, re, nullptr, nullptr); });
    EXPECT_EQ(0u, w.Mismatches);
    std::vector<int32_t> rows, bs;
    const bool seesChange = c.OwnTransaction || c.Commit;
    // The walk goes on in the leaf image it read: it meets the entry of a
    // record deleted as it sees it, whose read fails (8708), never with the
    // bytes the record had.
    const bool meetsDelete = seesChange && c.Change == chDelete;
    EXPECT_EQ(meetsDelete ? 8708u : 0u, code);
    for (int32_t row = 2; row <= (meetsDelete ? 5 : 37); ++row) {
      // Rows 2 .. 3 come before any change; then each row 4k + 1 changed
      // the two after it, 4k + 2 and 4k + 3.
      const bool changed = seesChange && row >= 6 && (row % 4 == 2 || row % 4 == 3);
      if (changed && c.Change == chDelete) continue;
      rows.push_back(row);
      bs.push_back(changed ? (row % 4 == 2 ? row - 1 : row - 2) + 1000 : 0);
    }
    EXPECT_EQ(rows, w.Rows);
    EXPECT_EQ(bs, w.Bs);
  }
}

TEST_F(BstarTreeTest, ManyDuplicatesPerKeyKeepOrderAndContent) {
  Start({{"I", {"A", "S"}, idAll}}, kTenSlotText);
  ASSERT_LE(T().MaxLeafNodeKeyCount(), 10);
  std::multimap<int32_t, int64_t> model;  // equal keys in insertion order: by reference
  std::mt19937 rnd(2718);
  auto value = [](int32_t a) { return TValues{a, {}, std::string("x")}; };
  int64_t nextRef = 0;
  auto check = [&] {
    const std::vector<TEntry> walked = WalkTree(1);
    ASSERT_EQ(model.size(), walked.size());
    size_t i = 0;
    for (const auto& [a, ref] : model) {
      ASSERT_EQ(KeyOf(1, value(a)), walked[i].Key) << i;
      ASSERT_EQ(ref, walked[i].RefNr) << i;
      ++i;
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int op = 0; op < 1500; ++op) {
      if (!model.empty() && rnd() % 4 == 0) {
        auto it = model.begin();
        std::advance(it, rnd() % model.size());
        ASSERT_TRUE(Delete(1, value(it->first), it->second)) << op;
        model.erase(it);
      } else {
        // Key 7 takes about a third of the entries, 0 to 29 share the rest.
        const int32_t a = rnd() % 3 == 0 ? 7 : static_cast<int32_t>(rnd() % 30);
        ASSERT_TRUE(Insert(1, value(a), ++nextRef)) << op;
        model.emplace(a, nextRef);
      }
    }
    check();
  }
  ASSERT_FALSE(Insert(1, value(model.begin()->first), model.begin()->second)) << "the same entry twice";

  // Ranges over whole runs, both ways, against the model.
  Bytes k1, k2;
  auto end = [&](int32_t a, bool aExclusive, Bytes& aKey) {
    aKey = KeyOf(1, value(a));
    TzbRangeInfo r;
    r.riKey = aKey.data();
    r.riFieldCount = 1;
    r.riExclusive = aExclusive;
    r.riValid = true;
    return r;
  };
  for (const auto& [from, to, exclusive] : {std::tuple{7, 7, false}, {5, 9, false}, {6, 8, true}, {0, 29, false}}) {
    std::vector<int64_t> expected;
    for (const auto& [a, ref] : model)
      if (exclusive ? a > from && a < to : a >= from && a <= to) expected.push_back(ref);
    const TzbRangeInfo rs = end(from, exclusive, k1);
    const TzbRangeInfo re = end(to, exclusive, k2);
    TCollected forward, backward;
    auto path = PathOf(1);
    T().Iterate(fTrans.get(), path.get(), nullptr, &CollectRef, nullptr, &forward, rs, re, nullptr, nullptr);
    T().IterateBackward(fTrans.get(), path.get(), nullptr, &CollectRef, nullptr, &backward, rs, re, nullptr, nullptr);
    EXPECT_EQ(expected, forward.Refs) << from << ".." << to;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(expected, backward.Refs) << from << ".." << to;
  }

  // Each run's first and last entry by search; record numbers in order.
  auto path = PathOf(1);
  for (int32_t a = 0; a < 30; ++a) {
    const auto [lo, hi] = model.equal_range(a);
    if (lo == hi) continue;
    Bytes k = KeyOf(1, value(a));
    ASSERT_TRUE(T().FindKey(fTrans.get(), k.data(), 1, 0, 0, path.get(), skaEqualFirst, nullptr));
    EXPECT_EQ(lo->second, path->RefNr) << a;
    ASSERT_TRUE(T().FindKey(fTrans.get(), k.data(), 1, 0, 0, path.get(), skaEqualLast, nullptr));
    EXPECT_EQ(std::prev(hi)->second, path->RefNr) << a;
  }
  TzbRangeInfo open;
  uint32_t recNo = 0;
  std::vector<int64_t> inOrder;
  for (const auto& entry : model) inOrder.push_back(entry.second);
  for (uint32_t i = 1; i <= inOrder.size(); i += 37) {
    ASSERT_EQ(0u, T().RecNoSet(fTrans.get(), i, path.get(), open, open, nullptr, nullptr, false));
    EXPECT_EQ(inOrder[i - 1], path->RefNr) << i;
    ASSERT_EQ(0u, T().RecNoGet(fTrans.get(), path.get(), open, open, nullptr, nullptr, recNo, false));
    EXPECT_EQ(i, recNo);
  }
}

TEST_F(BstarTreeTest, FillRatioIsBoundedForCountsThatDoNotFitTheTree) {
  Start({{"I", {"A"}, idNone}});
  struct TCase {
    uint32_t Pages, Keys, Depth, FanOut;
  } cases[] = {{1, 0, 1, 2}, {1, 500, 1, 2}, {3, 500, 2, 2}, {5, 100000, 3, 2}, {0, 0, 0, 1},
               {1000000, 5, 5, 3}, {40, 4000, 3, 7}, {7, 0xFFFFFFFF, 4, 290}};
  for (const TCase& c : cases) {
    const double f = T().EstimateFillRatio(c.Pages, c.Keys, c.Depth, c.FanOut);
    EXPECT_GT(f, 0) << c.Pages << "/" << c.Keys << "/" << c.Depth;
    EXPECT_LE(f, 1) << c.Pages << "/" << c.Keys << "/" << c.Depth;
  }
}

}  // namespace

namespace {


// --- searches of other threads --------------------------------------------------

// Readers search while a writer inserts in committed rounds, splitting
// leaves and the root over and over, with a cache small enough that trims
// free blocks the readers may be passing. Every reader, with a snapshot or
// without a transaction (each block's newest committed image, mostly
// without the lock), finds every key committed before it began, with its
// reference, and the step from it to the next entry lands on no key beyond
// the next one committed before. At the end every key is found.
class BstarTreeThreads : public BstarTreeTest {};

TEST_F(BstarTreeThreads, SearchesWhileAWriterSplits) {
  Start({{"I", {"S"}, idNone}}, kTenSlotText);
  fBufMgr->SetMaxRAM(1);
  constexpr int32_t kKeys = 600;
  constexpr int32_t kRound = 30;
  std::vector<Bytes> keys;
  std::vector<int32_t> order(kKeys);  // keys[i] holds the text of order[i]
  for (int32_t i = 0; i < kKeys; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (int32_t i : order) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", i);
    keys.push_back(KeyOf(1, {{}, {}, std::string(text)}));
  }
  std::atomic<int32_t> committed{0};
  std::atomic<bool> done{false};
  std::atomic<int32_t> wrong{0};
  std::atomic<int64_t> searches{0};
  auto reader = [&](uint32_t aSeed, bool aSnapshot) {
    std::mt19937 gen(aSeed);
    auto path = PathOf(1);
    while (!done.load()) {
      const int32_t n = committed.load();
      if (n == 0) continue;
      std::unique_ptr<TTrans> snapshot(aSnapshot ? zbNew<TTrans>(fBufMgr.get(), true) : nullptr);
      for (int s = 0; s < 20; ++s) {
        const auto i = static_cast<size_t>(gen() % static_cast<uint32_t>(n));
        searches.fetch_add(1);
        try {
          const bool found =
              T().FindKey(snapshot.get(), keys[i].data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr);
          if (!found || path->RefNr != static_cast<int64_t>(i) + 1) {
            wrong.fetch_add(1);
            continue;
          }
          // The next key in order among those committed before (none: -1).
          int32_t next = -1;
          for (int32_t j = 0; j < n; ++j)
            if (order[static_cast<size_t>(j)] > order[i] && (next < 0 || order[static_cast<size_t>(j)] < next))
              next = order[static_cast<size_t>(j)];
          if (T().NextKey(snapshot.get(), path.get(), nullptr)) {
            const int32_t at = order[static_cast<size_t>(path->RefNr - 1)];
            if (at <= order[i] || (next >= 0 && at > next)) wrong.fetch_add(1);
          } else if (next >= 0) {
            wrong.fetch_add(1);
          }
        } catch (...) {
          wrong.fetch_add(1);
        }
      }
    }
  };
  std::vector<std::thread> readers;
  for (uint32_t r = 0; r < 4; ++r) readers.emplace_back(reader, r + 1, r % 2 == 0);
  for (int32_t from = 0; from < kKeys; from += kRound) {
    TTrans trans(fBufMgr.get());
    for (int32_t i = from; i < from + kRound; ++i)
      EXPECT_TRUE(T().InsertKey(&trans, keys[static_cast<size_t>(i)].data(), i + 1, nullptr)) << i;
    Commit(trans);
    committed.store(from + kRound);
  }
  // Searches over the whole tree, not only over the rounds' start.
  const int64_t atEnd = searches.load();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (searches.load() < atEnd + 300 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, wrong.load());
  auto path = PathOf(1);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(T().FindKey(nullptr, keys[i].data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr)) << i;
    EXPECT_EQ(static_cast<int64_t>(i) + 1, path->RefNr);
  }
  EXPECT_EQ(static_cast<size_t>(kKeys), WalkTree(1).size());
}

// --- reads without a snapshot that meet a commit ---------------------------------

// One thread, 10-slot leaves: a key filter or a walk's key iterator commits
// another transaction right in the middle of a read that has no snapshot,
// which then must answer from one committed state. Text keys are the value
// in 7 digits, the reference the value plus one, so that references sort as
// keys do.
class BstarTreeCommitMidRead : public BstarTreeTest {
 protected:
  void SetUp() override { Start({{"I", {"S"}, idNone}}, kTenSlotText); }

 public:
  // For the callbacks of the reads.
  using BstarTreeTest::T;
  Bytes KeyFor(int32_t aValue) {
    char text[16];
    std::snprintf(text, sizeof text, "%07d", aValue);
    return KeyOf(1, {{}, {}, std::string(text)});
  }
  // Commits the entries aValues in a transaction of their own.
  void CommitEntries(const std::vector<int32_t>& aValues, bool aInsert = true) {
    TTrans trans(fBufMgr.get());
    for (int32_t v : aValues) {
      const Bytes k = KeyFor(v);
      if (aInsert)
        ASSERT_TRUE(T().InsertKey(&trans, k.data(), v + 1, nullptr)) << v;
      else
        ASSERT_TRUE(T().DeleteKey(&trans, k.data(), v + 1, nullptr)) << v;
    }
    Commit(trans);
  }
  // The references of leaf aPage's first and last entry, as committed.
  std::pair<int64_t, int64_t> LeafEnds(uint32_t aPage) {
    const Bytes b = BlockBytes(aPage);
    const TzbBstarTreeLayout& l = T().Layout();
    const int first = b[32] | b[33] << 8, count = b[34] | b[35] << 8;
    auto refAt = [&](int aSlot) {
      int64_t ref;
      std::memcpy(&ref, b.data() + 40 + aSlot * l.SizeOfLeafNodeKeyPair + l.NodeKeyLength, 8);
      return ref;
    };
    return {refAt(first), refAt(first + count - 1)};
  }
};

// A walk over a range is handed entry after entry while another transaction
// commits ten entries next to the trigger's neighbour, which splits or fills
// the leaf the walk moves to next, or the one it is on. Each entry of the
// range comes once and in order: every entry committed before the walk, and
// every new one beyond the leaf the walk was on (the walk goes on in the
// image of that leaf it read, then finds its place again).
TEST_F(BstarTreeCommitMidRead, ARangeWalkHandsEveryEntryOnceAcrossASplitOfTheNextLeaf) {
  constexpr int32_t kEntries = 40;
  constexpr int32_t kFrom = 1, kTo = kEntries - 2;  // the range, both ends inclusive
  const Bytes from = KeyFor(100 * kFrom), to = KeyFor(100 * kTo);
  TzbRangeInfo rs, re;
  rs.riKey = from.data();
  rs.riValid = true;
  re.riKey = to.data();
  re.riValid = true;
  struct TWalk {
    BstarTreeCommitMidRead* Test;
    TzbStaticKeyBstarTreeIndexPath* Path;
    int64_t Trigger;
    std::vector<int32_t> New;
    bool Backward;
    int64_t Edge = 0;  // the far end of the trigger's leaf, as committed before
    std::vector<int64_t> Refs;
  };
  auto handed = [](void* aCookie, int64_t aRefNr, const uint8_t*) {
    auto& w = *static_cast<TWalk*>(aCookie);
    w.Refs.push_back(aRefNr);
    if (aRefNr == w.Trigger) {
      const auto [first, last] = w.Test->LeafEnds(w.Path->bpipPage);
      w.Edge = w.Backward ? first : last;
      w.Test->CommitEntries(w.New);
    }
    return kirContinue;
  };
  int walks = 0;
  for (const bool backward : {false, true}) {
    for (int32_t t = kFrom; t <= kTo; ++t) {
      SCOPED_TRACE(testing::Message() << (backward ? "backward" : "forward") << " trigger " << t);
      // The tree afresh: 40 entries inserted in order, leaves half full.
      {
        TTrans trans(fBufMgr.get());
        T().DeleteAllKeys(&trans);
        Commit(trans);
      }
      std::vector<int32_t> old;
      for (int32_t i = 0; i < kEntries; ++i) old.push_back(100 * i);
      CommitEntries(old);
      // Ten new entries between the trigger's next neighbour and the one after.
      const int32_t at = backward ? t - 2 : t + 1;
      std::vector<int32_t> added;
      if (at >= 0)
        for (int32_t j = 1; j <= 10; ++j) added.push_back(100 * at + j);
      auto path = PathOf(1);
      TWalk w{this, path.get(), 100 * t + 1, added, backward};
      try {
        if (backward)
          T().IterateBackward(nullptr, path.get(), nullptr, handed, nullptr, &w, rs, re, nullptr, nullptr);
        else
          T().Iterate(nullptr, path.get(), nullptr, handed, nullptr, &w, rs, re, nullptr, nullptr);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_TRUE(backward ? path->IsBof() : path->IsEof());
      ASSERT_NE(0, w.Edge) << "the trigger was handed";
      std::vector<int64_t> expected;
      for (int32_t i = kFrom; i <= kTo; ++i) {
        expected.push_back(100 * i + 1);
        if (i == at)
          for (int32_t v : added)
            if (backward ? v + 1 < w.Edge : v + 1 > w.Edge) expected.push_back(v + 1);
      }
      if (backward) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(expected, w.Refs);
      ++walks;
    }
  }
  EXPECT_EQ(2 * (kTo - kFrom + 1), walks);
}

// A key filter that commits a transaction each time it is asked, until the
// read holds the file's commits off: the read runs four times, then once
// more with the file's flush lock held (another thread cannot take it), and
// answers the entry of that last run.
TEST_F(BstarTreeCommitMidRead, AReadThatMeetsACommitAtEveryRunHoldsCommitsOffAtTheFifth) {
  std::vector<int32_t> old;
  for (int32_t i = 0; i < 40; ++i) old.push_back(100 * i);
  CommitEntries(old);
  struct TProbe {
    BstarTreeCommitMidRead* Test;
    int32_t Commits = 0;
    int32_t HeldRuns = 0;
    bool OthersLockedOut = true;
  } probe{this};
  auto ask = [](void* aCookie, PzbByteArray) {
    auto& p = *static_cast<TProbe*>(aCookie);
    if (TzbFlushList::flThreadFlushLocks == 0) {
      // Far from the path: another entry at the end each time.
      p.Test->CommitEntries({100000 + p.Commits});
      ++p.Commits;
    } else {
      ++p.HeldRuns;
      TzbBaseFile* file = p.Test->T().IndexFile()->_File();
      std::thread other([&] {
        if (file->fiFlushLock.try_lock()) {
          p.OthersLockedOut = false;
          file->fiFlushLock.unlock();
        }
      });
      other.join();
    }
    return true;
  };
  TzbCallbackFilterDescriptor desc(&probe, ask);
  TzbCallbackFilterEngine filter(&desc, nullptr);
  filter.SetActive(true);
  auto path = PathOf(1);
  const Bytes k = KeyFor(500);
  ASSERT_TRUE(T().FindKey(nullptr, k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
  ASSERT_TRUE(T().NextKey(nullptr, path.get(), &filter));
  EXPECT_EQ(601, path->RefNr);
  EXPECT_EQ(4, probe.Commits);
  EXPECT_EQ(1, probe.HeldRuns);
  EXPECT_TRUE(probe.OthersLockedOut);
  EXPECT_EQ(0, TzbFlushList::flThreadFlushLocks);
  // Commits go on once the read is over.
  CommitEntries({200000});
  ASSERT_TRUE(T().FindKey(nullptr, KeyFor(200000).data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
}

// A search that raises (as one that met a node freed or relinked meanwhile
// may) runs again when a commit ran while it did, and answers; one that
// raises with no commit in between passes the error on after one run.
TEST_F(BstarTreeCommitMidRead, ASearchThatRaisesWhileACommitRunsRunsAgain) {
  std::vector<int32_t> old;
  for (int32_t i = 0; i < 40; ++i) old.push_back(100 * i);
  CommitEntries(old);
  struct TProbe {
    BstarTreeCommitMidRead* Test;
    bool CommitFirst;
    int32_t Runs = 0;
  };
  auto ask = [](void* aCookie, PzbByteArray) -> bool {
    auto& p = *static_cast<TProbe*>(aCookie);
    if (++p.Runs > 1) return true;
    if (p.CommitFirst) p.Test->CommitEntries({100000});
    throw std::runtime_error("torn read");
  };
  for (const bool commitFirst : {true, false}) {
    SCOPED_TRACE(commitFirst ? "a commit before the error" : "no commit");
    TProbe probe{this, commitFirst};
    TzbCallbackFilterDescriptor desc(&probe, ask);
    TzbCallbackFilterEngine filter(&desc, nullptr);
    filter.SetActive(true);
    auto path = PathOf(1);
    const Bytes k = KeyFor(550);  // not there: the search steps on to 600 through the filter
    if (commitFirst) {
      EXPECT_TRUE(T().FindKey(nullptr, k.data(), 0, 0, 0, path.get(), skaGreaterEqual, &filter));
      EXPECT_EQ(601, path->RefNr);
      EXPECT_EQ(2, probe.Runs);
      CommitEntries({100000}, false);
    } else {
      EXPECT_THROW(T().FindKey(nullptr, k.data(), 0, 0, 0, path.get(), skaGreaterEqual, &filter),
                   std::runtime_error);
      EXPECT_EQ(1, probe.Runs);
      EXPECT_TRUE(path->IsEof());
    }
  }
}

// --- bulk build ------------------------------------------------------------------

class BstarTreeBulkTest : public BstarTreeTest {
 protected:
  std::unique_ptr<TzbStaticKeyBstarTreeIndexBulkBuilder> Builder(int32_t aIndex) {
    auto b = T(aIndex).CreateBulkBuilder(fTrans.get());
    return std::unique_ptr<TzbStaticKeyBstarTreeIndexBulkBuilder>(
        static_cast<TzbStaticKeyBstarTreeIndexBulkBuilder*>(b.release()));
  }
  void Feed(TzbStaticKeyBstarTreeIndexBulkBuilder& aBuilder, const TValues& aValues, int64_t aRefNr) {
    Bytes r = Record(aValues);
    ASSERT_EQ(0u, aBuilder.InsertKey(&aRefNr, r.data(), fTrans.get()));
  }
};

TEST_F(BstarTreeBulkTest, TenEntriesMakeTwoLeavesOfFiveUnderOneRoot) {
  Start({{"I", {"S"}, idNone}}, kTenSlotText);
  ASSERT_EQ(10, T().MaxLeafNodeKeyCount());
  auto builder = Builder(1);
  builder->SetKeysPerContainer(4);
  for (int i = 0; i < 10; ++i) Feed(*builder, {{}, {}, std::string(1, char('a' + i))}, i + 1);
  ASSERT_EQ(0u, builder->Finalize(fTrans.get()));
  EXPECT_EQ(1u, builder->RunCount()) << "sorted input over three containers is one run";
  const TCounters c = Counters(1);
  EXPECT_EQ(3u, c.Pages);
  EXPECT_EQ(10u, c.Keys);
  const std::vector<TEntry> entries = WalkTree(1);
  ASSERT_EQ(10u, entries.size());
  const Bytes root = BlockBytes(c.Root);
  EXPECT_EQ(1, root[34]);
  for (int i = 0; i < 2; ++i) {
    const Bytes leaf = BlockBytes(U32(root.data() + 40 + i * T().Layout().SizeOfInternalNodeKeyPair));
    EXPECT_EQ(1, leaf[32]) << i;
    EXPECT_EQ(5, leaf[34]) << i;
  }
  // A second builder refuses the index that is no longer empty.
  EXPECT_EQ(15511u, zbErrorCodeOf([&] { Builder(1); }));
}

TEST_F(BstarTreeBulkTest, ForbiddenDuplicateAcrossContainersGives9729) {
  Start({{"I", {"S"}, idNone}});
  ASSERT_EQ(10, T().KeyEngine()->KeyLength());
  auto builder = Builder(1);
  EXPECT_EQ(32u, builder->EntrySize());
  EXPECT_EQ(131072u, builder->KeysPerContainer());
  builder->SetKeysPerContainer(3);
  for (int i = 0; i < 7; ++i) Feed(*builder, {{}, {}, std::string(1, char('k' - i))}, i + 1);
  Feed(*builder, {{}, {}, std::string("h")}, 50);
  std::string message;
  const uint32_t code = zbErrorCodeOf([&] {
    try {
      builder->Finalize(fTrans.get());
    } catch (const EzbBaseException& e) {
      message = e.Message();
      throw;
    }
  });
  EXPECT_EQ(9729u, code);
  EXPECT_TRUE(zbContains(message, "Operation: BulkCreate")) << message;
  EXPECT_EQ(0xFFFFFFFFu, Counters(1).Root) << "the index stays without root";
}

TEST_F(BstarTreeBulkTest, NullOnlyDuplicatesAreTakenOnlyWithANull) {
  Start({{"Nulls", {"A", "B"}, idNull}, {"Full", {"A", "B"}, idNull}});
  struct TCase {
    int32_t Index;
    std::vector<TValues> Entries;
    uint32_t Code;
    uint32_t Keys;
  } cases[] = {
      {1, {{1, {}}, {1, {}}, {2, 3}}, 0, 3},  // the same key with a null field, twice
      {2, {{1, {}}, {2, 3}, {2, 3}}, 9729, 0},
  };
  for (const TCase& c : cases) {
    auto builder = Builder(c.Index);
    builder->SetKeysPerContainer(1);  // every duplicate meets its twin in the merge
    for (size_t i = 0; i < c.Entries.size(); ++i) Feed(*builder, c.Entries[i], int64_t(i) + 1);
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] { builder->Finalize(fTrans.get()); })) << c.Index;
    EXPECT_EQ(c.Keys, Counters(c.Index).Keys) << c.Index;
    if (c.Code == 0) {
      EXPECT_EQ(c.Keys, WalkTree(c.Index).size());
    }
  }
}

TEST_F(BstarTreeBulkTest, BuildHoldsWhatKeyByKeyInsertionHolds) {
  Start({{"Bulk", {"A", "B"}, idAll}, {"Single", {"A", "B"}, idAll}});
  auto builder = Builder(1);
  builder->SetKeysPerContainer(500);
  std::mt19937 rnd(7);
  for (int i = 0; i < 5000; ++i) {
    TValues v{static_cast<int32_t>(rnd() % 700), static_cast<int32_t>(rnd() % 3)};
    if (rnd() % 10 == 0) v.B.reset();
    Feed(*builder, v, i + 1);
    Bytes k = KeyOf(2, v, i + 1);
    ASSERT_TRUE(T(2).InsertKey(fTrans.get(), k.data(), i + 1, nullptr));
  }
  ASSERT_EQ(0u, builder->Finalize(fTrans.get()));
  EXPECT_GT(builder->RunCount(), 1u);
  const std::vector<TEntry> bulk = WalkTree(1);
  const std::vector<TEntry> single = WalkTree(2);
  ASSERT_EQ(single.size(), bulk.size());
  for (size_t i = 0; i < bulk.size(); ++i) {
    ASSERT_EQ(single[i].Key, bulk[i].Key) << i;
    ASSERT_EQ(single[i].RefNr, bulk[i].RefNr) << i;
  }
  EXPECT_LT(Counters(1).Pages, Counters(2).Pages) << "fuller leaves";
  // The built tree takes further changes.
  for (const TEntry& e : std::vector<TEntry>(bulk.begin(), bulk.begin() + 2000))
    ASSERT_TRUE(T(1).DeleteKey(fTrans.get(), e.Key.data(), e.RefNr, nullptr));
  EXPECT_EQ(3000u, WalkTree(1).size());
}

TEST_F(BstarTreeBulkTest, NoRecordOrOnlyExcludedOnesLeaveTheIndexEmpty) {
  Start({{"I", {"A"}, idNone}});
  auto builder = Builder(1);
  ASSERT_EQ(0u, builder->Finalize(fTrans.get()));
  EXPECT_EQ(0xFFFFFFFFu, Counters(1).Root);
  EXPECT_EQ(0u, Counters(1).Pages);
}

// Sizes at the edges of the build plan: where the fill target would leave
// two nodes of one level below the delete threshold. WalkTree checks every
// non-root node's fill.
struct TBulkFillCase {
  const char* Name;
  int32_t TextLength;
  std::vector<uint32_t> Sizes;
};

class BstarTreeBulkFillTest : public BstarTreeBulkTest, public ::testing::WithParamInterface<TBulkFillCase> {};

TEST_P(BstarTreeBulkFillTest, EveryNonRootNodeMeetsTheFillLimit) {
  const TBulkFillCase& fc = GetParam();
  Start({{"I", {"S"}, idNone}}, fc.TextLength);
  for (const uint32_t size : fc.Sizes) {
    SCOPED_TRACE(size);
    auto builder = Builder(1);
    char text[16];
    for (uint32_t i = 0; i < size; ++i) {
      std::snprintf(text, sizeof text, "%07u", i);
      Feed(*builder, {{}, {}, std::string(text)}, i + 1);
    }
    ASSERT_EQ(0u, builder->Finalize(fTrans.get()));
    const std::vector<TEntry> entries = WalkTree(1);
    ASSERT_EQ(size, entries.size());
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(int64_t{i} + 1, entries[i].RefNr) << i;
    T().DeleteAllKeys(fTrans.get());
  }
}

// Every size up to aLast, then every third one from aFrom to aTo.
std::vector<uint32_t> AllUpTo(uint32_t aLast, uint32_t aFrom, uint32_t aTo) {
  std::vector<uint32_t> sizes;
  for (uint32_t n = 1; n <= aLast; ++n) sizes.push_back(n);
  for (uint32_t n = aFrom; n <= aTo; n += 3) sizes.push_back(n);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BstarTreeBulkFillTest,
    ::testing::Values(
        // 10 leaf slots and 10 internal keys: every size up to three levels,
        // then the step to four.
        TBulkFillCase{"TenSlotNodes", kTenSlotText, AllUpTo(260, 640, 730)},
        // A 10-byte key: 225 leaf slots (target 180, limit 113), 289 internal
        // keys (target 231 keys, limit 144): two leaves, then two internal
        // nodes of about 117 children.
        TBulkFillCase{"TenByteKey", 8,
                      {180, 181, 200, 224, 225, 226, 359, 360, 361, 539, 540, 541, 720, 721, 41760, 41761, 41941}}),
    [](const ::testing::TestParamInfo<TBulkFillCase>& aInfo) { return std::string(aInfo.param.Name); });

// --- damaged blocks -----------------------------------------------------------------

class BstarTreeDamageTest : public BstarTreeTest {
 protected:
  void SetUp() override {
    Start({{"I", {"S"}, idNone}}, kTenSlotText);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Insert(1, {{}, {}, Text(i)}, i + 1));
    fRoot = Counters(1).Root;
    fLeaf = U32(BlockBytes(fRoot).data() + 40);
  }
  static std::string Text(int i) { return std::string(1, char('a' + i / 10)) + char('a' + i % 10); }
  // The message of what a search raises, with its code when it is an engine error.
  std::string Search(uint32_t* aCode = nullptr) {
    auto path = PathOf(1);
    Bytes k = KeyOf(1, {{}, {}, Text(3)});
    uint32_t code = 0;
    const std::string message = zbMessageOf([&] {
      try {
        T().FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr);
        while (T().NextKey(fTrans.get(), path.get(), nullptr)) {
        }
      } catch (const EzbBaseException& e) {
        code = e.GetErrorCode();
        throw;
      }
    });
    if (aCode) *aCode = code;
    return message;
  }
  uint32_t fRoot = 0;
  uint32_t fLeaf = 0;
};

TEST_F(BstarTreeDamageTest, DamagedNodesGiveErrorsNotCrashes) {
  uint32_t code = 0;
  ASSERT_EQ("", Search());
  struct TCase {
    const char* What;
    std::function<void(PzbBlock)> Patch;
    bool OnRoot;
    uint32_t Code;  // 0: an internal error
  } cases[] = {
      {"key count beyond capacity", [](PzbBlock p) { p[34] = 200; }, false, 0},
      {"first slot beyond capacity", [](PzbBlock p) { p[32] = 9; }, false, 0},
      {"pointer outside the file", [](PzbBlock p) { SetU32(p + 40, 99999); }, true, 15409},
      {"pointer to block 0", [](PzbBlock p) { SetU32(p + 40, 0); }, true, 15409},
      {"pointer to a block of another owner", [&](PzbBlock p) { SetU32(p + 40, U32(BlockBytes(0).data() + Simple()->HeaderSection(1))); }, true, 8962},
      {"leaf without its signature", [](PzbBlock p) { p[0] = 'X'; }, false, 15424},
      {"pointer loop", [&](PzbBlock p) { SetU32(p + 40, fRoot); }, true, 0},
      {"leaf chain loop", [&](PzbBlock p) { SetU32(p + 28, fLeaf); }, false, 0},
  };
  for (const TCase& c : cases) {
    Commit(*fTrans);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
    Patch(c.OnRoot ? fRoot : fLeaf, c.Patch);
    const std::string message = Search(&code);
    EXPECT_NE("", message) << c.What;
    EXPECT_EQ(c.Code, code) << c.What << ": " << message;
    fTrans->Rollback();
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
    ASSERT_EQ("", Search()) << c.What;
  }
}

}  // namespace
