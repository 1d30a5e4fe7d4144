#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDictionaryItem.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"

namespace {

using Bytes = std::vector<uint8_t>;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTestItemException, EzbDictionaryItemException);

// An item family with one value of its own, raising through its own class.
class TTestItem : public TzbDictionaryItem {
  ZB_CLASS(TTestItem, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTestItemException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TTestItem, TPersistent*)

 public:
  explicit TTestItem(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override {
    TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(Value);
  }
  void LoadFromReader(TzbReader& aReader) override {
    TzbDictionaryItem::LoadFromReader(aReader);
    Value = aReader.ReadInteger();
  }
  bool ItemRequiresPack() override { return NeedsPack; }
  bool References(const TzbDictionaryItem* aItem) const override { return aItem == Target; }

  const TzbDictionaryItem* Target = nullptr;
  int32_t Value = 0;
  bool NeedsPack = false;

  using TzbDictionaryItem::CacheActive;
  using TzbDictionaryItem::ReadDescriptorClass;
};

class TOtherItem : public TzbDictionaryItem {
  ZB_CLASS(TOtherItem, TzbDictionaryItem)

 public:
  explicit TOtherItem(TPersistent* aParent) : TzbDictionaryItem(aParent) {}
};

class TDerivedItem : public TTestItem {
  ZB_CLASS(TDerivedItem, TTestItem)

 public:
  using TTestItem::TTestItem;
};

// Answers for TOtherItem that the holder is here but holds none.
class THolderItem : public TzbDictionaryItem {
  ZB_CLASS(THolderItem, TzbDictionaryItem)

 public:
  explicit THolderItem(TPersistent* aParent) : TzbDictionaryItem(aParent) {}

  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom) override {
    if (TOtherItem::StaticClass()->InheritsFrom(aType)) {
      aDescriptor = nullptr;
      return true;
    }
    return TzbDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }
};

// A listener keeping a field number.
class TListenerItem : public TzbDictionaryItem {
  ZB_CLASS(TListenerItem, TzbDictionaryItem)

 public:
  TListenerItem(TPersistent* aParent, int32_t aNumber) : TzbDictionaryItem(aParent), Number(aNumber) {}

  void FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override {
    FollowNumberChange(aBefore, aOldNumber, aNewNumber, Number, "Field is in use");
  }

  int32_t Number;
};

// A plain persistent object between two items.
class TBridge : public TPersistent {
  ZB_CLASS(TBridge, TPersistent)

 public:
  explicit TBridge(TPersistent* aOwner) : fOwner(aOwner) {}
  TPersistent* GetOwner() override { return fOwner; }

 private:
  TPersistent* fOwner;
};

Bytes Written(TzbDictionaryItem& aItem, int32_t aClientVersion) {
  TzbBytesStream s;
  {
    TzbWriter w(s);
    aItem.TzbDictionaryItem::SaveToWriter(w, aClientVersion);
  }
  return s.Bytes();
}

void LoadHeader(TzbDictionaryItem& aItem, const Bytes& aBytes) {
  TzbBytesStream s(aBytes);
  TzbReader r(s);
  aItem.TzbDictionaryItem::LoadFromReader(r);
}

template <class E>
uint32_t CodeOf(const std::function<void()>& aAction, std::string* aMessage = nullptr) {
  try {
    aAction();
  } catch (const E& e) {
    if (aMessage) *aMessage = e.Message();
    return e.GetErrorCode();
  }
  ADD_FAILURE() << "no exception";
  return 0;
}

std::vector<std::string> Lines(const TStringList& aList) { return aList.ToVector(); }

// ---------------------------------------------------------------------------
// Item header

TEST(DictionaryItemHeader, WritesTheFormOfThePeerVersion) {
  auto item = std::make_unique<TTestItem>(nullptr);
  LoadHeader(*item, {2, 2, 1, 0, 2, 5});  // version 2: ID 5, no name
  ASSERT_EQ(item->ID(), 5);
  EXPECT_EQ(Written(*item, 20000), (Bytes{2, 3, 1, 0, 2, 5, 18, 0, 0, 0, 0}));
  EXPECT_EQ(Written(*item, 19999), (Bytes{2, 1, 1, 0}));

  TStringList strings;
  strings.Add("a");
  strings.Add("bc");
  item->SetCustomStrings(&strings);
  item->SetConstraintName("C1");
  EXPECT_EQ(Written(*item, zbVersionNumber),
            (Bytes{2, 3, 1, 6, 1, 'a', 6, 2, 'b', 'c', 0, 2, 5, 6, 2, 'C', '1'}));
  EXPECT_EQ(Written(*item, 19999), (Bytes{2, 1, 1, 6, 1, 'a', 6, 2, 'b', 'c', 0}));
}

TEST(DictionaryItemHeader, ReadsEveryWrittenVersion) {
  struct Case {
    Bytes bytes;
    int32_t id;
    const char* name;
  };
  const Case cases[] = {
      {{2, 1, 1, 6, 1, 'x', 0}, 0, ""},
      {{2, 2, 1, 6, 1, 'x', 0, 2, 9}, 9, ""},
      {{2, 3, 1, 6, 1, 'x', 0, 2, 9, 6, 2, 'N', '1'}, 9, "N1"},
  };
  for (const Case& c : cases) {
    auto item = std::make_unique<TTestItem>(nullptr);
    LoadHeader(*item, c.bytes);
    EXPECT_EQ(item->ID(), c.id);
    EXPECT_EQ(item->ConstraintName(), c.name);
    EXPECT_EQ(Lines(item->GetCustomStrings()), (std::vector<std::string>{"x"}));
  }
}

TEST(DictionaryItemHeader, RefusesUnknownVersionsAndBadInput) {
  for (uint8_t version : {0, 4}) {
    auto item = std::make_unique<TTestItem>(nullptr);
    EXPECT_EQ(CodeOf<EzbTestItemException>([&] { LoadHeader(*item, {2, version, 1, 0}); }), 15498u);
  }
  // A length beyond the stream's end, and a stream that ends inside the list.
  for (const Bytes& bytes : {Bytes{2, 3, 1, 12, 0xFF, 0xFF, 0xFF, 0x7F}, Bytes{2, 3, 1, 6, 1, 'a'}}) {
    auto item = std::make_unique<TTestItem>(nullptr);
    EXPECT_THROW(LoadHeader(*item, bytes), EReadError);
  }
  // An invalid constraint name in the stream.
  auto item = std::make_unique<TTestItem>(nullptr);
  EXPECT_EQ(CodeOf<EzbTestItemException>([&] { LoadHeader(*item, {2, 3, 1, 0, 2, 1, 6, 2, ' ', 'a'}); }),
            10068u);
  EXPECT_EQ(item->ConstraintName(), "");
}

TEST(DictionaryItemHeader, RefusesUnknownClassNames) {
  TzbRegistration<TDerivedItem> registration;
  auto item = std::make_unique<TTestItem>(nullptr);
  auto read = [&](const std::string& aName) {
    TzbBytesStream s;
    {
      TzbWriter w(s);
      w.WriteString(aName);
    }
    s.Seek(0, 0);
    TzbReader r(s);
    return item->ReadDescriptorClass<TTestItem>(r, "TestItem");
  };
  EXPECT_EQ(read("tderiveditem")->MetaClass(), TDerivedItem::StaticClass());
  std::string message;
  EXPECT_EQ(CodeOf<EzbTestItemException>([&] { read("TNoSuchItem"); }, &message), 15499u);
  EXPECT_NE(message.find("TestItem class is not supported: TNoSuchItem"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Copying

TEST(DictionaryItemAssign, CopiesEverythingButTheID) {
  auto sourceDict = std::make_unique<TzbDataDictionary>();
  auto targetDict = std::make_unique<TzbDataDictionary>();
  auto source = std::make_unique<TTestItem>(sourceDict.get());
  auto another = std::make_unique<TTestItem>(targetDict.get());
  auto target = std::make_unique<TTestItem>(targetDict.get());
  source->Value = 7;
  source->SetConstraintName("SRC");
  TStringList strings;
  strings.Add("s1");
  strings.Add("s2");
  source->SetCustomStrings(&strings);
  strings.Clear();
  strings.Add("t");
  target->SetCustomStrings(&strings);
  const int32_t targetID = target->ID();
  ASSERT_NE(targetID, source->ID());

  target->Assign(source.get());
  EXPECT_EQ(target->ID(), targetID);
  EXPECT_EQ(target->Value, 7);
  EXPECT_EQ(target->ConstraintName(), "SRC");
  EXPECT_EQ(targetDict->GetConstraintByName("src"), target.get());
  EXPECT_EQ(Lines(target->GetCustomStrings()), (std::vector<std::string>{"t", "s1", "s2"}));

  // The copied name is taken in the target's table: the copy fails there,
  // and the thread's depth is back to 0 afterwards.
  EXPECT_EQ(CodeOf<EzbBaseTableDescriptorException>([&] { another->Assign(source.get()); }), 10009u);
  EXPECT_EQ(zbDictionaryAssignDepth, 0);
}

TEST(DictionaryItemAssign, RefusesOtherClasses) {
  auto item = std::make_unique<TTestItem>(nullptr);
  auto other = std::make_unique<TOtherItem>(nullptr);
  auto derived = std::make_unique<TDerivedItem>(nullptr);
  EXPECT_THROW(item->Assign(other.get()), EConvertError);
  EXPECT_THROW(item->Assign(derived.get()), EConvertError);
  EXPECT_THROW(item->Assign(nullptr), EConvertError);
}

// ---------------------------------------------------------------------------
// Tree, IDs and navigation

TEST(DictionaryItemTree, DictionaryHandsOutIDsToEveryItemBelowIt) {
  auto dict = std::make_unique<TzbDataDictionary>();
  const int32_t base = dict->CurrentID();  // what the default dictionary used
  auto loose = std::make_unique<TTestItem>(nullptr);
  auto a = std::make_unique<TTestItem>(dict.get());
  auto b = std::make_unique<TTestItem>(a.get());
  auto bridge = std::unique_ptr<TBridge>(new TBridge(b.get()));
  auto c = std::make_unique<TTestItem>(bridge.get());
  EXPECT_EQ(loose->ID(), 0);
  EXPECT_EQ(dict->ID(), 0);
  EXPECT_EQ((std::vector<int32_t>{a->ID(), b->ID(), c->ID()}),
            (std::vector<int32_t>{base + 1, base + 2, base + 3}));
  EXPECT_EQ(dict->CurrentID(), base + 3);

  TPersistent* found = nullptr;
  ASSERT_TRUE(c->FindParentOfType(TzbDictionaryItem::StaticClass(), found));
  EXPECT_EQ(found, b.get());  // the bridge is crossed, the item itself never answers
  ASSERT_TRUE(b->FindParentOfType(TTestItem::StaticClass(), found));
  EXPECT_EQ(found, a.get());
  EXPECT_EQ(a->GetParentOfType(TzbDataDictionary::StaticClass()), dict.get());

  std::string message;
  EXPECT_EQ(CodeOf<EzbTestItemException>([&] { a->GetParentOfType(TOtherItem::StaticClass()); },
                                         &message),
            8712u);
  EXPECT_NE(message.find("No Parent of type TOtherItem could be found"), std::string::npos);
  EXPECT_FALSE(a->FindParentOfType(TOtherItem::StaticClass(), found));
  EXPECT_EQ(found, nullptr);
}

TEST(DictionaryItemTree, RelatedDescriptors) {
  auto holder = std::make_unique<THolderItem>(nullptr);
  auto item = std::make_unique<TTestItem>(holder.get());
  auto child = std::make_unique<TTestItem>(item.get());

  TzbDictionaryItem* found = nullptr;
  ASSERT_TRUE(child->FindRelatedDescriptorOfType(TTestItem::StaticClass(), found));
  EXPECT_EQ(found, child.get());
  ASSERT_TRUE(child->FindRelatedDescriptorOfType(THolderItem::StaticClass(), found));
  EXPECT_EQ(found, holder.get());
  // The holder answers "present, but none".
  ASSERT_TRUE(child->FindRelatedDescriptorOfType(TOtherItem::StaticClass(), found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(child->GetRelatedDescriptorOfType(TOtherItem::StaticClass()), nullptr);

  auto loose = std::make_unique<TTestItem>(nullptr);
  EXPECT_FALSE(loose->FindRelatedDescriptorOfType(TOtherItem::StaticClass(), found));
  std::string message;
  EXPECT_EQ(CodeOf<EzbTestItemException>(
                [&] { loose->GetRelatedDescriptorOfType(TOtherItem::StaticClass()); }, &message),
            8712u);
  EXPECT_NE(message.find("No related Descriptor of type TOtherItem could be found"),
            std::string::npos);
}

TEST(DictionaryItemTree, ChildrenOutlivingTheirParentAreDetached) {
  auto parent = std::make_unique<TTestItem>(nullptr);
  auto child = std::make_unique<TTestItem>(parent.get());
  parent.reset();
  EXPECT_EQ(child->GetOwner(), nullptr);
  child.reset();  // must not touch the freed parent (the sanitizer build checks)
}

TEST(DictionaryItemTree, IterateReferencingStopsWhenAsked) {
  auto target = std::make_unique<TTestItem>(nullptr);
  auto root = std::make_unique<TTestItem>(nullptr);
  auto a = std::make_unique<TTestItem>(root.get());
  auto b = std::make_unique<TTestItem>(root.get());
  auto grandchild = std::make_unique<TTestItem>(a.get());
  a->Target = target.get();
  b->Target = target.get();
  grandchild->Target = target.get();

  std::vector<TzbDictionaryItem*> seen;
  auto collect = [&](TzbIteratorResult aAnswer) {
    return [&seen, aAnswer](TzbDictionaryItem* aItem, void*) {
      seen.push_back(aItem);
      return aAnswer;
    };
  };
  EXPECT_EQ(root->IterateReferencing(collect(irStop), nullptr, target.get(), true), irStop);
  EXPECT_EQ(seen.size(), 1u);

  seen.clear();
  EXPECT_EQ(root->IterateReferencing(collect(irContinue), nullptr, target.get(), false), irContinue);
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  root->IterateReferencing(collect(irContinue), nullptr, target.get(), true);
  EXPECT_EQ(seen.size(), 3u);
  seen.clear();
  EXPECT_EQ(root->IterateReferencing(collect(irStop), nullptr, root.get(), true), irContinue);
  EXPECT_TRUE(seen.empty());
}

TEST(DictionaryItemTree, RequiresPackAsksTheWholeSubtree) {
  auto root = std::make_unique<TTestItem>(nullptr);
  auto a = std::make_unique<TTestItem>(root.get());
  auto grandchild = std::make_unique<TTestItem>(a.get());
  EXPECT_FALSE(root->RequiresPack());
  grandchild->NeedsPack = true;
  EXPECT_TRUE(root->RequiresPack());
}

TEST(DictionaryItemTree, EqualityIsByExactClass) {
  auto a = std::make_unique<TTestItem>(nullptr);
  auto b = std::make_unique<TTestItem>(nullptr);
  auto derived = std::make_unique<TDerivedItem>(nullptr);
  auto other = std::make_unique<TOtherItem>(nullptr);
  b->Value = 99;  // the base compares no values
  b->SetConstraintName("X");
  EXPECT_TRUE(a->IsEqual(b.get()));
  EXPECT_FALSE(a->IsEqual(derived.get()));
  EXPECT_FALSE(derived->IsEqual(a.get()));
  EXPECT_FALSE(a->IsEqual(other.get()));
  EXPECT_FALSE(a->IsEqual(nullptr));
  EXPECT_TRUE(zbEqualOrBothNil(nullptr, nullptr));
  EXPECT_FALSE(zbEqualOrBothNil(a.get(), nullptr));
  EXPECT_FALSE(zbEqualOrBothNil(nullptr, a.get()));
  EXPECT_TRUE(zbEqualOrBothNil(a.get(), b.get()));
}

// ---------------------------------------------------------------------------
// Renumbering

TEST(DictionaryItemRenumbering, ListenerFollowsItsNumber) {
  struct Case {
    int32_t number, oldNumber, newNumber, after;
  };
  const Case cases[] = {
      {2, -1, 2, 3},   // inserted at its place
      {1, -1, 2, 1},   // inserted behind it
      {2, -1, 0, 3},   // inserted at the front
      {2, 0, -1, 1},   // an earlier one removed
      {2, 3, -1, 2},   // a later one removed
      {2, 2, 5, 5},    // its own moved
      {2, 0, 3, 1},    // an earlier one moved behind it
      {2, 0, 2, 1},    // an earlier one moved onto its place
      {2, 4, 1, 3},    // a later one moved in front of it
      {2, 4, 3, 2},    // a later one moved, still behind it
      {-1, -1, 0, -1}, // unassigned: ignores everything
  };
  for (const Case& c : cases) {
    auto listener = std::make_unique<TListenerItem>(nullptr, c.number);
    listener->FieldNumberChanged(true, c.oldNumber, c.newNumber);
    EXPECT_EQ(listener->Number, c.number) << "before: " << c.oldNumber << " -> " << c.newNumber;
    listener->FieldNumberChanged(false, c.oldNumber, c.newNumber);
    EXPECT_EQ(listener->Number, c.after) << c.number << ": " << c.oldNumber << " -> " << c.newNumber;
  }
}

TEST(DictionaryItemRenumbering, RemovingWhatAListenerUsesIsVetoed) {
  auto listener = std::make_unique<TListenerItem>(nullptr, 2);
  std::string message;
  EXPECT_EQ(CodeOf<EzbDictionaryItemException>([&] { listener->FieldNumberChanged(true, 2, -1); },
                                               &message),
            15502u);
  EXPECT_NE(message.find("Field is in use"), std::string::npos);
  EXPECT_EQ(listener->Number, 2);
  auto unassigned = std::make_unique<TListenerItem>(nullptr, -1);
  EXPECT_NO_THROW(unassigned->FieldNumberChanged(true, -1, -1));
}

// ---------------------------------------------------------------------------
// Frozen dictionaries

TEST(DictionaryItemReadOnly, FrozenDictionaryRefusesEveryChange) {
  auto dict = std::make_unique<TzbDataDictionary>();
  auto item = std::make_unique<TTestItem>(dict.get());
  auto child = std::make_unique<TTestItem>(item.get());
  auto source = std::make_unique<TTestItem>(nullptr);
  item->SetConstraintName("KEEP");
  TStringList strings;
  strings.Add("s");
  item->SetCustomStrings(&strings);

  dict->MakeReadOnly();
  EXPECT_TRUE(item->CacheActive());
  EXPECT_TRUE(child->CacheActive());

  const std::vector<std::function<void()>> changes = {
      [&] { item->SetConstraintName("OTHER"); },
      [&] { item->SetConstraintName(""); },
      [&] { child->SetCustomStrings(&strings); },
      [&] { item->SetCustomStrings(nullptr); },
      [&] { LoadHeader(*item, {2, 3, 1, 6, 1, 'n', 0, 2, 1, 6, 1, 'Z'}); },
      [&] { item->Assign(source.get()); },
  };
  for (const auto& change : changes)
    EXPECT_EQ(CodeOf<EzbDataDictionaryException>(change), 15500u);
  EXPECT_EQ(item->ConstraintName(), "KEEP");
  EXPECT_EQ(Lines(item->GetCustomStrings()), (std::vector<std::string>{"s"}));
  EXPECT_FALSE(child->GetHasCustomStrings());
  EXPECT_EQ(zbDictionaryAssignDepth, 0);

  // Freeing an item is not a change it could refuse.
  item.reset();
  EXPECT_EQ(dict->GetConstraintByName("KEEP"), nullptr);
}

}  // namespace
