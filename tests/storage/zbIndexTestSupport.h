#pragma once
// A "ZB!2" table file on disk with the static record engine and the simple
// indices engine over fields A, B (Int32) and S (text), all nullable. Tests
// name their indices in Start; index 0 is the dictionary's own record
// reference index. An independent reader walks a B*-tree from its raw blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "platform/zbVariant.h"
#include "storage/zbseIndexEngineStaticKeyBstarTree.h"
#include "storage/zbseIndicesEngineSimple.h"
#include "storage/zbsrRecordEngineBase.h"
#include "tests/storage/zbEngineTableFixture.h"

namespace zbIndexTest {

using namespace zbStorageTest;
using Bytes = std::vector<uint8_t>;

struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  TzbIndexDups Dups = idNone;
};

struct TValues {
  std::optional<int32_t> A = std::nullopt;
  std::optional<int32_t> B = std::nullopt;
  std::optional<std::string> S = std::nullopt;
};

// An entry as the reader finds it in a leaf.
struct TEntry {
  Bytes Key;
  int64_t RefNr = 0;
};

class TIndexTable : public TEngineTableTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    if (fStarted) Close();
  }

  void Start(const std::vector<TIndexDef>& aIndices, int32_t aTextLength = 8) {
    TzbFieldsDescriptor* fields = fDict->FieldsDescriptor();
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    fields->AddField("S", "", zbtNullString, aTextLength, 0, false);
    for (const TIndexDef& index : aIndices) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          fDict->EnsureIndicesDescriptor()
              ->AddIndex(index.Name, 0, index.Dups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (const std::string& f : index.Fields) key->Add(f);
    }
    TEngineTableTest::SetUp();
    fStarted = true;
  }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fRecords = TzbBaseRecordEngine::CreateEngine(*fDict, {fAccess.get()}, aTrans);
    fIndices =
        TzbBaseIndicesEngine::CreateEngine(fDict->IndicesDescriptor(), {fAccess.get()}, fRecords.get(), aTrans, false);
  }
  void DropEngines() override {
    fIndices.reset();
    fRecords.reset();
  }

  TzbStaticKeyBstarTreeIndexEngine* Tree(int32_t aIndex) const {
    return static_cast<TzbStaticKeyBstarTreeIndexEngine*>(fIndices->Index(aIndex));
  }
  TzbSimpleIndicesEngine* Simple() const { return static_cast<TzbSimpleIndicesEngine*>(fIndices.get()); }

  Bytes Record(const TValues& aValues) {
    TzbFieldsDescriptor* fields = fDict->FieldsDescriptor();
    Bytes r(static_cast<size_t>(fields->RecordLength()), 0);
    fields->InitRecord(r.data());
    fields->fsdSetFieldByNameAsVariant(r.data(), "A", aValues.A ? Variant(*aValues.A) : Variant::Null());
    fields->fsdSetFieldByNameAsVariant(r.data(), "B", aValues.B ? Variant(*aValues.B) : Variant::Null());
    fields->fsdSetFieldByNameAsVariant(r.data(), "S", aValues.S ? Variant(*aValues.S) : Variant::Null());
    return r;
  }
  Bytes KeyOf(int32_t aIndex, const TValues& aValues, int64_t aRefNr = 0) {
    const TzbBaseKeyEngine& keys = *fIndices->Index(aIndex)->KeyEngine();
    Bytes record = Record(aValues);
    Bytes key(keys.KeyLength());
    EXPECT_EQ(0u, keys.BuildKey(record.data(), key.data(), aRefNr, true));
    return key;
  }
  int64_t AddRecord(const TValues& aValues) {
    Bytes r = Record(aValues);
    int64_t ref = 0;
    fRecords->AddRecord(fTrans.get(), ref, r.data());
    return ref;
  }
  std::unique_ptr<TzbStaticKeyBstarTreeIndexPath> PathOf(int32_t aIndex) {
    return std::unique_ptr<TzbStaticKeyBstarTreeIndexPath>(
        static_cast<TzbStaticKeyBstarTreeIndexPath*>(fIndices->Index(aIndex)->CreateIndexPath().release()));
  }
  struct TCounters {
    uint32_t Root, Pages, Keys;
  };
  TCounters Counters(int32_t aIndex) {
    auto h = fIndices->Index(aIndex)->CreateHeaderAccess(fTrans.get(), false, false, 0, 0);
    return {h->IndexRoot(), h->IndexPageCount(), h->IndexKeyCount()};
  }
  Bytes BlockBytes(TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock p = fAccess->GetBlock(fTrans.get(), aBlock, 0, false, release);
    Bytes bytes(p, p + Usable());
    release(p);
    return bytes;
  }

  // Walks the tree of index aIndex from its raw blocks, checking the node
  // format and every invariant; the entries in leaf-chain order.
  std::vector<TEntry> WalkTree(int32_t aIndex) {
    TzbStaticKeyBstarTreeIndexEngine& tree = *Tree(aIndex);
    const TzbBstarTreeLayout& l = tree.Layout();
    const TCounters c = Counters(aIndex);
    std::vector<TEntry> entries;
    if (c.Root == 0xFFFFFFFF) {
      EXPECT_EQ(0u, c.Pages);
      EXPECT_EQ(0u, c.Keys);
      return entries;
    }
    TWalkState s{tree, l, {}, -1, 0};
    Visit(s, c.Root, 0, true, entries);
    EXPECT_EQ(c.Pages, s.Nodes) << "page count";
    EXPECT_EQ(c.Keys, entries.size()) << "key count";
    for (size_t i = 0; i < s.Leaves.size(); ++i) {
      const Bytes b = BlockBytes(s.Leaves[i]);
      EXPECT_EQ(i == 0 ? 0xFFFFFFFF : s.Leaves[i - 1], U32(b.data() + 24)) << "previous leaf";
      EXPECT_EQ(i + 1 == s.Leaves.size() ? 0xFFFFFFFF : s.Leaves[i + 1], U32(b.data() + 28)) << "next leaf";
    }
    const TzbBaseKeyEngine& keys = *tree.KeyEngine();
    for (size_t i = 1; i < entries.size(); ++i) {
      int c2 = keys.CompareKey(entries[i - 1].Key.data(), entries[i].Key.data());
      if (c2 == 0) c2 = entries[i - 1].RefNr < entries[i].RefNr ? -1 : entries[i - 1].RefNr > entries[i].RefNr;
      EXPECT_LT(c2, 0) << "entries out of order at " << i;
    }
    return entries;
  }

  std::unique_ptr<TzbDataDictionary> fDict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbBaseRecordEngine> fRecords;
  std::unique_ptr<TzbBaseIndicesEngine> fIndices;
  bool fStarted = false;

 private:
  struct TWalkState {
    TzbStaticKeyBstarTreeIndexEngine& Tree;
    const TzbBstarTreeLayout& L;
    std::vector<uint32_t> Leaves;
    int32_t LeafDepth;
    uint32_t Nodes;
  };

  // The node-key form of the largest entry under aBlock.
  Bytes Visit(TWalkState& s, uint32_t aBlock, int32_t aDepth, bool aRoot, std::vector<TEntry>& aEntries) {
    EXPECT_LT(aDepth, 32);
    const Bytes b = BlockBytes(aBlock);
    ++s.Nodes;
    EXPECT_EQ(0, std::memcmp(b.data(), "ZBIH", 4));
    EXPECT_EQ(aBlock, U32(b.data() + 4));
    const uint16_t first = static_cast<uint16_t>(b[32] | b[33] << 8);
    const uint16_t count = static_cast<uint16_t>(b[34] | b[35] << 8);
    if (b[36] == 2) {
      if (s.LeafDepth < 0) s.LeafDepth = aDepth;
      EXPECT_EQ(s.LeafDepth, aDepth) << "leaves at one depth";
      EXPECT_LE(first + count, s.L.MaxLeafNodeKeyCount);
      if (!aRoot) {
        EXPECT_GE(count, (s.L.MaxLeafNodeKeyCount + 1) >> 1) << "leaf " << aBlock << " under-filled";
      }
      EXPECT_GT(count, 0);
      s.Leaves.push_back(aBlock);
      const uint16_t klen = s.Tree.KeyEngine()->KeyLength();
      for (uint32_t i = first; i < uint32_t{first} + count; ++i) {
        const uint8_t* at = b.data() + 40 + i * s.L.SizeOfLeafNodeKeyPair;
        TEntry e;
        e.Key.assign(at, at + klen);
        std::memcpy(&e.RefNr, s.Tree.KeysAreRefs() ? at : at + s.L.DescKeyLength, 8);
        aEntries.push_back(std::move(e));
      }
      const uint8_t* last = b.data() + 40 + (first + count - 1) * s.L.SizeOfLeafNodeKeyPair;
      return Bytes(last, last + s.L.NodeKeyLength);
    }
    EXPECT_EQ(1, b[36]) << "node kind";
    EXPECT_EQ(0, first);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, s.L.MaxInternalNodeKeyCount);
    if (!aRoot) {
      EXPECT_GE(count, ((s.L.MaxInternalNodeKeyCount + 1) >> 1) - 1) << "internal " << aBlock;
    }
    EXPECT_EQ(0xFFFFFFFF, U32(b.data() + 24));
    EXPECT_EQ(0xFFFFFFFF, U32(b.data() + 28));
    Bytes largest;
    for (uint32_t i = 0; i <= count; ++i) {
      const uint32_t child = U32(b.data() + 40 + i * s.L.SizeOfInternalNodeKeyPair);
      largest = Visit(s, child, aDepth + 1, false, aEntries);
      if (i < count) {
        const uint8_t* key = b.data() + 44 + i * s.L.SizeOfInternalNodeKeyPair;
        EXPECT_EQ(largest, Bytes(key, key + s.L.NodeKeyLength)) << "separator " << i << " of " << aBlock;
      }
    }
    return largest;
  }
};

}  // namespace zbIndexTest
