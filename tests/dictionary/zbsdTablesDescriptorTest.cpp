#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"

namespace {

using zbDictionaryTest::SaveItem;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::Concat;
using zbDictionaryTest::Str;
using zbDictionaryTest::Header;

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// A nested table class of its own, to tell classes apart.
class TTestNestedTable : public TzbNestedTableDescriptor {
  ZB_CLASS(TTestNestedTable, TzbNestedTableDescriptor)

 public:
  using TzbNestedTableDescriptor::TzbNestedTableDescriptor;
};

const TzbRegistration<TTestNestedTable> sTestNestedTableRegistration;

const TzbTablesDescriptor::TzbNestedTableClass* TestTableClass() {
  return TzbTablesDescriptor::TzbNestedTableClass::For<TTestNestedTable>();
}

TTestNestedTable* AddTestTable(TzbTablesDescriptor& aTables, const std::string& aName) {
  return static_cast<TTestNestedTable*>(aTables.AddTable(aName, TestTableClass()));
}

class TablesDescriptorTest : public ::testing::Test {
 protected:
  static Strings Names(const TzbTablesDescriptor& aTables) {
    Strings result;
    for (int32_t i = 0; i < aTables.TableCount(); ++i) result.push_back(aTables.TableDescriptor(i)->Name());
    return result;
  }

  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  TzbTablesDescriptor* tables = dict->TablesDescriptor();
};

// ---------------------------------------------------------------------------
// Adding, finding, renaming, removing

TEST_F(TablesDescriptorTest, NamesAreIdentifiersUniqueIgnoringCase) {
  TzbNestedTableDescriptor* orders = tables->AddTable("Orders");
  EXPECT_EQ(orders->ClassType(), TzbNestedTableDescriptor::StaticClass());
  EXPECT_EQ(orders->GetOwner(), tables);
  EXPECT_EQ(tables->AddTable("$Audit Log", TestTableClass())->ClassType(), TTestNestedTable::StaticClass());

  for (const char* bad : {"", "a:b", " lead", "x\\y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { tables->AddTable(bad); }), 10039u);
  }
  EXPECT_EQ(zbErrorCodeOf([&] { TzbNestedTableDescriptor loose(nullptr, "a:b"); }), 10039u);
  EXPECT_EQ(zbErrorCodeOf([&] { tables->AddTable("ORDERS"); }), 10009u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { tables->AddTable("orders"); }), "Duplicated table name: orders"));
  EXPECT_EQ(Names(*tables), (Strings{"Orders", "$Audit Log"}));

  EXPECT_EQ(tables->GetTableIndexFromName("$AUDIT log"), 1);
  EXPECT_EQ(tables->GetTableIndexFromName("Items"), -1);
  EXPECT_EQ(tables->GetTableDescriptorFromName("orders"), orders);
  EXPECT_EQ(zbErrorCodeOf([&] { tables->GetTableDescriptorFromName("Items"); }), 10024u);

  TStringList list;
  list.Add("stale");
  tables->GetTables(list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "Orders");
  EXPECT_EQ(list.Objects(0), orders);
  EXPECT_EQ(list.Strings(1), "$Audit Log");
}

TEST_F(TablesDescriptorTest, RenameAndRemove) {
  for (const char* name : {"A", "B", "C"}) tables->AddTable(name);
  TzbNestedTableDescriptor* b = tables->TableDescriptor(1);

  tables->RenameTable("B", "B");
  EXPECT_EQ(zbErrorCodeOf([&] { tables->RenameTable("B", "b"); }), 10009u);  // itself, other case
  EXPECT_EQ(zbErrorCodeOf([&] { tables->RenameTable("B", "c"); }), 10009u);
  EXPECT_EQ(zbErrorCodeOf([&] { tables->RenameTable("B", "x:y"); }), 10039u);
  EXPECT_EQ(zbErrorCodeOf([&] { tables->RenameTable("Nope", "D"); }), 10024u);
  tables->RenameTable("b", "Lines");
  EXPECT_EQ(b->Name(), "Lines");
  EXPECT_EQ(Names(*tables), (Strings{"A", "Lines", "C"}));

  tables->RemoveTable("nope");
  tables->RemoveTable(-1);
  tables->RemoveTable(3);
  EXPECT_EQ(tables->TableCount(), 3);
  tables->RemoveTable("LINES");
  tables->RemoveTable(0);
  EXPECT_EQ(Names(*tables), (Strings{"C"}));
  tables->Clear();
  EXPECT_EQ(tables->TableCount(), 0);
}

TEST_F(TablesDescriptorTest, FullNamesNestFromTheRoot) {
  TTestNestedTable* log = AddTestTable(*tables, "Log");
  TTestNestedTable* detail = AddTestTable(*log->TablesDescriptor(), "Detail");
  EXPECT_EQ(log->btdFullName(), ":Log");
  dict->_BaseName("Orders");
  EXPECT_EQ(detail->btdFullName(), "Orders:Log:Detail");
  TzbNestedTableDescriptor loose(nullptr, "Alone");
  EXPECT_EQ(loose.btdFullName(), "Alone");
}

TEST_F(TablesDescriptorTest, AFrozenDictionaryRefusesEveryChangeButTheReset) {
  TTestNestedTable* a = AddTestTable(*tables, "A");
  AddTestTable(*a->TablesDescriptor(), "Inner");
  dict->MakeReadOnly();
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"AddTable", [&] { tables->AddTable("B"); }},
      {"AddTable below", [&] { a->TablesDescriptor()->AddTable("B"); }},
      {"RemoveTable", [&] { tables->RemoveTable(0); }},
      {"RemoveTable unknown", [&] { tables->RemoveTable("nope"); }},
      {"RenameTable", [&] { tables->RenameTable("A", "B"); }},
      {"RenameTable same", [&] { tables->RenameTable("A", "A"); }},
      {"LoadFromReader", [&] {
         TzbBytesStream s;
         TzbReader r(s);
         tables->LoadFromReader(r);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    EXPECT_EQ(zbErrorCodeOf(change), 15500u);
  }
  EXPECT_EQ(Names(*tables), (Strings{"A"}));
  EXPECT_EQ(a->TablesDescriptor()->TableCount(), 1);
  tables->Clear();
  EXPECT_EQ(tables->TableCount(), 0);
}

// ---------------------------------------------------------------------------
// Checks and comparison

TEST_F(TablesDescriptorTest, EqualityIgnoresNameCaseButNotOrder) {
  TzbDataDictionary other;
  for (const char* name : {"A", "B"}) tables->AddTable(name);
  for (const char* name : {"a", "b"}) other.TablesDescriptor()->AddTable(name);
  EXPECT_TRUE(tables->IsEqual(other.TablesDescriptor()));

  other.TablesDescriptor()->Clear();
  for (const char* name : {"B", "A"}) other.TablesDescriptor()->AddTable(name);
  EXPECT_FALSE(tables->IsEqual(other.TablesDescriptor()));

  other.TablesDescriptor()->RemoveTable(0);
  EXPECT_FALSE(tables->IsEqual(other.TablesDescriptor()));
  other.TablesDescriptor()->AddTable("B", TestTableClass());
  EXPECT_FALSE(tables->IsEqual(other.TablesDescriptor()));  // class differs
}

// ---------------------------------------------------------------------------
// Stream form



Bytes Section(int32_t aVersion, int32_t aCount, std::initializer_list<Bytes> aEntries) {
  TzbBytesStream s;
  {
    TzbWriter w(s);
    w.WriteInteger(aVersion);
    w.WriteInteger(aCount);
  }
  Bytes result = Concat({{vaInt8, 1, vaList, vaNull}, s.Bytes()});
  for (const Bytes& entry : aEntries) result = Concat({result, entry});
  return result;
}

// A nested table with a field and a record descriptor, as the check wants it.
Bytes TableSection() {
  TzbDataDictionary dictionary;
  TzbNestedTableDescriptor* table = dictionary.TablesDescriptor()->AddTable("X");
  table->FieldsDescriptor()->AddField("F", "", zbtInt32, 0, 0, false);
  table->AddRecordDescriptor();
  return SaveItem(*table, zbVersionNumber);
}

Bytes Entry(const std::string& aClass, const std::string& aName) {
  return Concat({Str(aClass), Str(aName), TableSection()});
}

TEST_F(TablesDescriptorTest, TheSectionHoldsEachTableSectionAndRoundTrips) {
  TzbNestedTableDescriptor* plain = tables->AddTable("Plain");
  TTestNestedTable* outer = AddTestTable(*tables, "Outer");
  TzbNestedTableDescriptor* inner = outer->TablesDescriptor()->AddTable("Inner");
  // Each entry is the class, the name and the table's own section, which
  // ends with its nested tables.
  const Bytes innerEntry = Concat({Str("TzbNestedTableDescriptor"), Str("Inner"), SaveItem(*inner, 20000)});
  const Bytes outerSection = SaveItem(*outer, 20000);
  ASSERT_GE(outerSection.size(), innerEntry.size());
  EXPECT_TRUE(std::equal(innerEntry.begin(), innerEntry.end(), outerSection.end() - innerEntry.size()));
  const Bytes expected = Concat({
      Header(tables->ID()), {vaInt8, 1, vaInt8, 2},
      Str("TzbNestedTableDescriptor"), Str("Plain"), SaveItem(*plain, 20000),
      Str("TTestNestedTable"), Str("Outer"), outerSection,
  });
  EXPECT_EQ(SaveItem(*tables, 20000), expected);

  // An older peer knows no such section: refused before anything is written.
  TzbBytesStream s;
  {
    TzbWriter w(s);
    EXPECT_EQ(zbErrorCodeOf([&] { tables->SaveToWriter(w, 19999); }), 12039u);
  }
  EXPECT_EQ(s.Bytes().size(), 0u);

  TzbDataDictionary other;
  other.TablesDescriptor()->AddTable("Old");
  LoadItem(*other.TablesDescriptor(), expected);
  EXPECT_TRUE(other.TablesDescriptor()->IsEqual(tables));
  EXPECT_EQ(other.TablesDescriptor()->GetTableIndexFromName("Old"), -1);
  auto* loadedOuter = static_cast<TTestNestedTable*>(other.TablesDescriptor()->TableDescriptor(1));
  EXPECT_EQ(loadedOuter->ClassType(), TTestNestedTable::StaticClass());
  EXPECT_EQ(loadedOuter->TablesDescriptor()->TableDescriptor(0)->btdFullName(), ":Outer:Inner");
}

TEST_F(TablesDescriptorTest, ABadSectionIsRefusedAndLeavesTheListEmpty) {
  const Bytes good = Entry("TzbNestedTableDescriptor", "A");
  struct TCase {
    const char* What;
    Bytes Stream;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {"section version", Section(2, 1, {good}), 15498},
      {"negative count", Section(1, -1, {}), 15498},
      {"class", Section(1, 2, {good, Entry("TzbNoSuchTable", "B")}), 15499},
      {"name", Section(1, 2, {good, Entry("TzbNestedTableDescriptor", "../B")}), 10039},
      {"table section version",
       Section(1, 1, {Concat({Str("TTestNestedTable"), Str("T"), {vaInt8, 1, vaList, vaNull, vaInt8, 2}})}),
       15498},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    tables->Clear();
    tables->AddTable("Old");
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*tables, c.Stream); }), c.Code);
    EXPECT_EQ(tables->TableCount(), 0);
  }
  EXPECT_TRUE(zbContains(zbMessageOf([&] { LoadItem(*tables, cases[2].Stream); }),
                       "TableDescriptor class is not supported: TzbNoSuchTable"));

  // A count far beyond what the stream holds ends in the reader, not in memory.
  EXPECT_THROW(LoadItem(*tables, Section(1, 1000000000, {good})), Exception);
  EXPECT_EQ(tables->TableCount(), 0);
}

// Reading recurses per level: a stream cannot nest without end.
TEST_F(TablesDescriptorTest, StoredNestingIsBounded) {
  auto chain = [](TzbTablesDescriptor& aRoot, int aLevels) {
    TzbTablesDescriptor* at = &aRoot;
    for (int i = 0; i < aLevels; ++i) at = AddTestTable(*at, "L")->TablesDescriptor();
  };
  chain(*tables, 64);
  const Bytes deep = SaveItem(*tables, zbVersionNumber);
  TzbDataDictionary other;
  LoadItem(*other.TablesDescriptor(), deep);
  EXPECT_TRUE(other.TablesDescriptor()->IsEqual(tables));

  tables->Clear();
  chain(*tables, 65);
  const Bytes tooDeep = SaveItem(*tables, zbVersionNumber);
  EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*other.TablesDescriptor(), tooDeep); }), 15498u);
  EXPECT_EQ(other.TablesDescriptor()->TableCount(), 0);
}

// A stream may hold what AddTable refuses: the check finds it.
TEST_F(TablesDescriptorTest, CheckValidRefusesNamesUsedTwice) {
  LoadItem(*tables, Section(1, 2, {Entry("TzbNestedTableDescriptor", "A"), Entry("TzbNestedTableDescriptor", "B")}));
  tables->CheckValid(false);
  LoadItem(*tables, Section(1, 2, {Entry("TzbNestedTableDescriptor", "A"), Entry("TzbNestedTableDescriptor", "a")}));
  EXPECT_EQ(zbErrorCodeOf([&] { tables->CheckValid(false); }), 10009u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { tables->CheckValid(false); }),
                       "Duplicated table descriptor name: a"));
}

}  // namespace
