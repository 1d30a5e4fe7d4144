// The table component and its indexed dataset over the in-process engine:
// keys, ranges, master and detail, index definitions, indexed locate and
// table maintenance, alone and with a second session on the same table.

#include "client/zbTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "tests/client/zbDatasetTestSupport.h"

namespace {

using zbDatasetTesting::DatasetTest;

class TableTest : public DatasetTest {
 protected:
  // K: ID, Name, Grp with indices ByID (unique, primary), ByGrpID, ByName
  // (with case) and ByNameNC (without).
  std::unique_ptr<TzbTable> NewTable(TzbDatabase& aDatabase, const std::string& aName = "K") {
    // The table is neither opened nor looked up here, so the helper also serves names that do not
    // exist yet.
    auto table = std::make_unique<TzbTable>();
    table->SetDatabase(&aDatabase);
    table->SetTableName(aName);
    return table;
  }
  void CreateK(const std::string& aPassword = {}) {
    auto table = NewTable(*fDatabase);
    // The password is set before CreateTable, so the table is made with it; each component that
    // opens the table later has to bring the password itself.
    table->SetPassword(aPassword);
    table->FieldDefs().Add("ID", ftInteger);
    table->FieldDefs().Add("Name", ftString, 20);
    table->FieldDefs().Add("Grp", ftInteger);
    table->IndexDefs().Add("ByID", "ID", ixUnique | ixPrimary);
    // The compound key sorts by group and by ID within a group, so a value for Grp alone selects a
    // whole group.
    table->IndexDefs().Add("ByGrpID", "Grp;ID", 0);
    table->IndexDefs().Add("ByName", "Name", 0);
    table->IndexDefs().Add("ByNameNC", "Name", ixCaseInsensitive);
    table->CreateTable();
  }
  static void Add(TzbTable& aTable, int32_t aId, const std::string& aName, int32_t aGrp) {
    aTable.Append();
    aTable.FieldByName("ID")->SetAsInteger(aId);
    aTable.FieldByName("Name")->SetAsString(aName);
    aTable.FieldByName("Grp")->SetAsInteger(aGrp);
    aTable.Post();
  }
  // The table is returned open and without a chosen index; tests that need it closed or sorted see
  // to that themselves.
  std::unique_ptr<TzbTable> FilledK(const std::string& aPassword = {}) {
    CreateK(aPassword);
    auto table = NewTable(*fDatabase);
    table->SetPassword(aPassword);
    table->Open();
    // The rows are chosen so that orders differ. With case, the capital B sorts first and ByName
    // gives 2, 1, 4, 3, 5; without case ByNameNC gives 1, 4, 2, 3, 5. Groups 1 and 2 hold two rows
    // each, which makes Grp unfit for a unique index.
    Add(*table, 1, "apple", 1);
    Add(*table, 2, "Banana", 1);
    Add(*table, 3, "cherry", 2);
    Add(*table, 4, "apricot", 2);
    Add(*table, 5, "date", 3);
    return table;
  }
  static std::vector<int32_t> Ids(TzbTable& aTable) {
    std::vector<int32_t> ids;
    // The walk follows the active index and range and leaves the cursor at the end. A test that
    // cares about the current record has to read it before this call or move again after it.
    for (aTable.First(); !aTable.Eof(); aTable.Next()) ids.push_back(aTable.FieldByName("ID")->AsInteger());
    return ids;
  }
  static int32_t Id(TzbTable& aTable) { return aTable.FieldByName("ID")->AsInteger(); }
  // Waits (with a generous limit) for aTask's end and frees it; its code.
  static uint32_t RunOut(TzbAbstractTaskInfo* aTask) {
    // No task means there is nothing to wait for, which counts as success.
    if (!aTask) return 0;
    bool completed = false;
    TzbTaskStatus status;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop ends in one of three ways: the status call fails, the task completes, or the time
    // limit passes. Just completion satisfies the check below.
    while (aTask->GetStatus(completed, status) == 0 && !completed && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The task is freed however the loop ended, so the caller's pointer must not be used after
    // this. The error code is read from the local status, which outlives the task.
    TzbAbstractServerObject::FreeObject(aTask);
    EXPECT_TRUE(completed) << "the task did not end";
    return status.tsErrorCode;
  }
  static std::vector<std::string> IndexNames(TzbTable& aTable) {
    std::vector<std::string> names;
    // Marks the definitions as out of date, so that the names are read again and not answered from
    // a list made before the last change.
    aTable.IndexDefs().SetUpdated(false);
    aTable.GetIndexNames(names);
    return names;
  }
  // The message of what aCall raises; empty when it raises nothing.
  template <typename F>
  static std::string MessageOf(F&& aCall) {
    // Just EDatabaseError and what derives from it is turned into text; any other exception passes
    // through and fails the test.
    try {
      aCall();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return {};
  }
};

TEST_F(TableTest, KeysFindNearestAndRanges) {
  auto table = FilledK();
  struct Case {
    const char* Index;
    TzbIndexDataSet::TzbKeyValues Key;
    TzbSetKeyOptions Options;
    bool Found;
    int32_t Id;
  };
  // With Grp 2 alone the first match in key order is (2, 3), so row 3 is found; adding 4 selects
  // row 4. "BANANA" finds "Banana" through ByNameNC and not through ByName. Where nothing is to be
  // found, the Id column is not compared.
  const Case cases[] = {
      {"ByGrpID", {Variant(2)}, {}, true, 3},                       // one value: first field only
      {"ByGrpID", {Variant(2), Variant(4)}, {}, true, 4},
      {"ByName", {Variant("apr")}, {skoPartialMatch}, true, 4},     // prefix of a text field
      {"ByName", {Variant("apr")}, {}, false, 0},
      {"ByID", {Variant(4)}, {skoPartialMatch}, true, 4},           // no effect on an integer
      {"ByNameNC", {Variant("BANANA")}, {}, true, 2},
      {"ByName", {Variant("BANANA")}, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " " + c.Key.front().AsString());
    table->SetIndexName(c.Index);
    EXPECT_EQ(table->FindKey(c.Key, c.Options), c.Found);
    if (c.Found) EXPECT_EQ(Id(*table), c.Id);
  }
  // GotoNearest with KeyExclusive goes past an existing key.
  table->SetIndexName("ByID");
  // SetKey switches to filling the key buffer, and Post here stores that buffer and writes no row.
  // Key 3 exists, so the exclusive search must land on 4.
  table->SetKey();
  table->FieldByName("ID")->SetAsInteger(3);
  table->SetKeyExclusive(true);
  table->Post();
  table->GotoNearest();
  EXPECT_EQ(Id(*table), 4);
  // The same key now lands on 3 itself: the exclusive setting of the previous search must not
  // carry over to FindNearest.
  table->FindNearest({Variant(3)});
  EXPECT_EQ(Id(*table), 3);
  table->FindNearest({Variant(2)});
  EXPECT_EQ(Id(*table), 2);
  // Zero lies before all keys, so the nearest is the first row.
  table->FindNearest({Variant(0)});
  EXPECT_EQ(Id(*table), 1);
  // A range, then the same range again: nothing changes, nothing moves.
  table->SetRange({Variant(2)}, {Variant(4)});
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 3, 4}));
  table->First();
  // The cursor is moved to the second row of the range on purpose. If setting the same range again
  // started it afresh, the record would be 2 and not 3.
  table->Next();
  table->SetRange({Variant(2)}, {Variant(4)});
  EXPECT_EQ(Id(*table), 3);
  table->CancelRange();
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Reversed order hands the end buffer to the server as the lower limit.
  table->SetFlipOrder(true);
  // In flipped order the start of the range is its larger value: from 4 down to 2, read as 4, 3,
  // 2.
  table->SetRange({Variant(4)}, {Variant(2)});
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{4, 3, 2}));
}

// Searching backwards and ranges with a shared leading key, on ByGrpID
// (Grp;ID) over groups 1: {1, 2}, 2: {3, 4}, 3: {5}.
TEST_F(TableTest, NearestBackwardAndSharedRanges) {
  auto table = FilledK();
  table->SetIndexName("ByID");
  struct Nearest {
    int32_t Key;
    bool Exclusive;
    int32_t Id;
  };
  // Backwards means the last key not above the one given, or strictly below it when exclusive. So
  // 3 gives 3 or, exclusive, 2. Key 9 does not exist, and both forms give 5, since there is
  // nothing to exclude.
  const Nearest nearest[] = {{3, false, 3}, {3, true, 2}, {9, false, 5}, {9, true, 5}, {2, true, 1}};
  for (const Nearest& c : nearest) {
    SCOPED_TRACE(std::to_string(c.Key) + (c.Exclusive ? " exclusive" : ""));
    table->SetKey();
    table->FieldByName("ID")->SetAsInteger(c.Key);
    table->SetKeyExclusive(c.Exclusive);
    table->Post();
    table->GotoNearestBackward();
    EXPECT_EQ(Id(*table), c.Id);
    // The caller's order must be the same after the search as before it.
    EXPECT_FALSE(table->FlipOrder());
  }
  table->Last();
  table->Next();
  EXPECT_TRUE(table->Eof()) << "the order is forward again";

  table->SetIndexName("ByGrpID");
  using V = TzbIndexDataSet::TzbKeyValues;
  struct Shared {
    const char* Name;
    V SharedValues, Start, End;
    TzbSetKeyOptions StartOptions, EndOptions;
    std::vector<int32_t> Ids;
  };
  // The shared values are put in front of both limits. "group and ids" thus runs from (1, 2) to
  // (1, 9): row 1 lies below it and group 2 above, leaving row 2. Without shared values the limits
  // apply to Grp itself, so 1 to 2 takes both groups whole. Excluding the start (2, 3) leaves row
  // 4; excluding the end (2, 4) leaves row 3.
  const Shared shared[] = {
      {"group alone", {Variant(2)}, {}, {}, {}, {}, {3, 4}},
      {"group and ids", {Variant(1)}, {Variant(2)}, {Variant(9)}, {}, {}, {2}},
      {"no shared value", {}, {Variant(1)}, {Variant(2)}, {}, {}, {1, 2, 3, 4}},
      {"exclusive start", {Variant(2)}, {Variant(3)}, {Variant(4)}, {skoExclusive}, {}, {4}},
      {"exclusive end", {Variant(2)}, {Variant(3)}, {Variant(4)}, {}, {skoExclusive}, {3}},
  };
  for (const Shared& c : shared) {
    SCOPED_TRACE(c.Name);
    // Each call replaces the range of the one before; no CancelRange is needed in between.
    table->SetRangeShared(c.SharedValues, c.Start, c.End, c.StartOptions, c.EndOptions);
    EXPECT_EQ(Ids(*table), c.Ids);
  }
  table->CancelRange();
  table->Close();
  EXPECT_EQ(MessageOf([&] { table->SetRangeShared({Variant(1)}, {}, {}, {}, {}); }), SDataSetClosed);
  EXPECT_EQ(MessageOf([&] { table->GotoNearestBackward(); }), SDataSetClosed);
}

// Each maintenance call of the component: what it does, and how it refuses.
TEST_F(TableTest, MaintenanceCallsTakeEffectOrRefuseWithTheirCode) {
  // A password encrypts the table, which ChangePassword needs.
  FilledK("old")->Close();
  // A second component for the same table needs the password again, since it is a property of the
  // component.
  auto table = NewTable(*fDatabase);
  table->SetPassword("old");
  struct Case {
    const char* Name;
    std::function<void()> Effect;
    std::function<uint32_t()> Refusal;  // raises, or answers a code
    uint32_t Code;                      // of the refusal; 0 with Message
    const char* Message;  // of the refusal
  };
  TzbAbstractTaskInfo* task = nullptr;
  // The cases run in this order on one table and build on each other: the password set by the
  // first opens the dictionary in the third, and the index added by the fourth appears in the list
  // the last one expects. Moving or removing a case changes what the later ones find.
  const Case cases[] = {
      {"ChangePassword",
       [&] {
         // The password can be changed just while the table is open. The refusal of this case
         // makes the same call after the Close below and gets the closed-dataset message.
         table->Open();
         table->ChangePassword("secret");
         EXPECT_EQ(table->Password(), "secret");
         table->Close();
         // A separate component without a password proves that the table itself changed, and not
         // just the property of the component that made the call.
         auto other = NewTable(*fDatabase);
         EXPECT_NE(CodeOf([&] { other->Open(); }), 0u) << "opened without the new password";
         other->SetPassword("secret");
         other->Open();
         EXPECT_EQ(Ids(*other).size(), 5u);
       },
       [&] { return table->ChangePassword("other"), 0u; }, 0, SDataSetClosed},
      {"ReIndexTable",
       [&] {
         // The index can be given by name or by number; both forms return a task that has to be
         // waited for and freed.
         EXPECT_EQ(RunOut(table->ReIndexTable("ByName")), 0u);
         EXPECT_EQ(RunOut(table->ReIndexTable(0)), 0u);
         table->SetIndexName("ByName");
         table->Open();
         EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 1, 4, 3, 5}));
         table->Close();
       },
       [&] { return table->ReIndexTableEx("NoSuchIndex", task); }, 9997, nullptr},
      {"RestructureTable",
       [&] {
         // The new dictionary starts as a copy of the current one, read with the current password,
         // so the single difference is the added field. The mapper pairs the old and new fields by
         // name, which carries the rows over.
         TzbDataDictionary old, dictionary;
         ASSERT_EQ(fDatabase->AbstractDatabase()->TableGetDictionary("K", "secret", &old), 0u);
         dictionary.Assign(&old);
         dictionary.FieldsDescriptor()->AddField("Note", "", zbtNullString, 10, 0, false);
         TzbTableMapperDescriptor mapper;
         mapper.MapAllTablesAndFieldsByName(old, dictionary, dlaFail);
         EXPECT_EQ(RunOut(table->RestructureTable(&dictionary, &mapper)), 0u);
         table->Open();
         EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
         // Note has no counterpart in the old dictionary, so existing rows get no value for it.
         EXPECT_TRUE(table->FieldByName("Note")->IsNull());
         table->Close();
       },
       [&] { return table->RestructureTableEx(nullptr, nullptr, task); }, 9986, nullptr},
      {"AddIndexEx",
       [&] {
         // Numbers count from 0 and the new index takes the next free one: with the sequential
         // index and the four of CreateK there are five names, so the number is 5.
         const auto number = static_cast<int32_t>(IndexNames(*table).size());
         auto descriptor = TzbIndexDescriptor::CreateStandalone(number, "ByGrp", 0, nullptr);
         // Groups 1 and 2 occur twice, so the index has to admit equal keys or building it over
         // these rows would fail.
         descriptor->SetDups(idAll);
         // The key is given by field number, counted from 0: ID is 0, Name 1 and Grp 2.
         static_cast<TzbCompKeyDescriptor*>(descriptor->KeyDescriptor())->Add(2);
         EXPECT_EQ(table->AddIndexEx(descriptor.get(), false, task), 0u);
         EXPECT_EQ(RunOut(task), 0u);
         table->SetIndexName("ByGrp");
         table->Open();
         EXPECT_EQ(Ids(*table).size(), 5u);
         table->Close();
       },
       [&] {
         // A name in use is refused and the index of that name stays.
         const auto number = static_cast<int32_t>(IndexNames(*table).size());
         auto descriptor = TzbIndexDescriptor::CreateStandalone(number, "ByName", 0, nullptr);
         static_cast<TzbCompKeyDescriptor*>(descriptor->KeyDescriptor())->Add(0);
         // After the successful call, task still holds the address of a task that RunOut freed.
         // The refusing call must set it to null itself, which is what the next check looks at.
         const uint32_t code = table->AddIndexEx(descriptor.get(), false, task);
         EXPECT_EQ(task, nullptr);
         table->SetIndexName("ByName");
         table->Open();
         EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 1, 4, 3, 5}));
         table->Close();
         return code;
       },
       10027, nullptr},
      {"DeleteIndex",
       [&] {
         table->DeleteIndex("ByGrpID");
         // ByGrpID is gone, the others keep their order, and ByGrp from the previous case stands
         // last.
         EXPECT_EQ(IndexNames(*table), (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName", "ByNameNC", "ByGrp"}));
       },
       [&] { return table->DeleteIndex("NoSuchIndex"), 0u; }, 9997, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Takes back the index an earlier case chose, so that each case starts from the same order.
    // RestructureTable expects its rows as 1 to 5, which ByName from the case before would not
    // give.
    table->SetIndexName("");
    c.Effect();
    uint32_t code = 0;
    std::string message;
    try {
      code = c.Refusal();
    } catch (const EzbDatabaseError& e) {
      code = static_cast<uint32_t>(e.ErrorCode());
      message = e.Message();
    } catch (const EDatabaseError& e) {
      message = e.Message();
    }
    if (c.Message) {
      EXPECT_EQ(message, c.Message);
    } else {
      EXPECT_EQ(code, c.Code) << message;
    }
    EXPECT_EQ(task, nullptr) << "a refusal hands out no task";
  }
}

TEST_F(TableTest, TokenKeyNeverSplitsASurrogatePair) {
  struct Case {
    std::u16string Text;
    int32_t KeySize;
    int32_t Length;
  };
  // The size is in bytes and the answer in UTF-16 units, with one unit less than fits: 8 bytes
  // give 8 / 2 - 1 = 3, and 2 bytes give 0. In the second row the third unit would be the first
  // half of a pair, so the length drops to 2. In the third row the pair fills units two and three
  // and stays whole.
  const Case cases[] = {
      {u"abcdef", 8, 3},
      {u"ab\xD83D\xDE00", 8, 2},    // the pair would be cut: it goes whole
      {u"a\xD83D\xDE00z", 8, 3},    // the pair fits
      {u"ab", 8, 2},
      {u"abc", 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(zbTokenKeyLength(c.Text, c.KeySize), c.Length);
}

TEST_F(TableTest, DetailFollowsMasterAndTakesItsLinkedValues) {
  auto detail = FilledK();
  detail->Close();
  auto master = NewTable(*fDatabase);
  master->SetIndexName("ByID");
  master->Open();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  detail->SetIndexName("ByGrpID");
  // The master's ID feeds the leading field of the detail's index, Grp. Master row 1 therefore
  // shows group 1, rows 1 and 2.
  detail->SetMasterFields("ID");
  detail->SetMasterSource(&source);
  detail->Open();
  EXPECT_EQ(Ids(*detail), (std::vector<int32_t>{1, 2}));
  // Just the master is moved; the detail's range follows to group 2, rows 3 and 4.
  master->FindKey({Variant(2)});
  EXPECT_EQ(Ids(*detail), (std::vector<int32_t>{3, 4}));
  detail->Append();
  // A new detail row starts with the linked value, so it belongs to the current master without
  // anyone typing it.
  EXPECT_EQ(detail->FieldByName("Grp")->AsInteger(), 2);
  detail->Cancel();
  detail->Close();
  // The source is a local that is destroyed before both tables, so the links to it are taken off
  // by hand first.
  detail->SetMasterSource(nullptr);
  source.SetDataSet(nullptr);
}

TEST_F(TableTest, LocateChoosesOwnCursorDuplicateOrFilter) {
  auto table = FilledK();
  table->SetIndexName("ByID");
  using P = TzbIndexDataSet::TzbLocatePath;
  struct Case {
    const char* Fields;
    Variant Values;
    TLocateOptions Options;
    P Path;
    int32_t Id;
  };
  // ID is the key of the active index, so the table's own cursor searches. Name and Grp lead other
  // indices and are searched through a second cursor; ignoring case needs an index that does so as
  // well, ByNameNC. No index starts with Name followed by Grp, so that pair falls back to a
  // filter.
  const Case cases[] = {
      {"ID", Variant(3), 0, P::OwnCursor, 3},
      {"Name", Variant("date"), 0, P::LookupCursor, 5},
      {"Name", Variant("BANANA"), loCaseInsensitive, P::LookupCursor, 2},
      {"Grp", Variant(3), 0, P::LookupCursor, 5},
      {"Name;Grp", Variant::FromArray({Variant("cherry"), Variant(2)}), 0, P::Filter, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fields);
    ASSERT_TRUE(table->Locate(c.Fields, c.Values, c.Options));
    EXPECT_EQ(table->LastLocatePath(), c.Path);
    EXPECT_EQ(Id(*table), c.Id);
  }
  EXPECT_FALSE(table->Locate("Name", Variant("none"), 0));
  // With a range another index's fields go to the filter.
  table->SetRange({Variant(1)}, {Variant(3)});
  EXPECT_TRUE(table->Locate("Name", Variant("cherry"), 0));
  EXPECT_EQ(table->LastLocatePath(), P::Filter);
  // Row 5 exists but lies outside the range 1 to 3, so the search must not find it.
  EXPECT_FALSE(table->Locate("Name", Variant("date"), 0));
}

TEST_F(TableTest, IntegerPartialLocateFindsTheNextPowerOfTen) {
  CreateK();
  auto table = NewTable(*fDatabase);
  table->SetIndexName("ByID");
  table->Open();
  for (int32_t id : {5, 123, 1200}) Add(*table, id, "n", 1);
  // Without the option a partial search on an integer needs an equal value, and there is no row
  // 12.
  EXPECT_FALSE(table->Locate("ID", Variant(12), loPartialKey));
  table->SetOptions(TzbDataSetOptions{dsoAllowPartialMatchIndexedLocateForIntegers});
  // With the option, 12 is read as leading digits. There is no 12 itself, so the next step is 120
  // to 129, which holds 123; 1200 also begins with 12 but belongs to a later step.
  ASSERT_TRUE(table->Locate("ID", Variant(12), loPartialKey));
  EXPECT_EQ(Id(*table), 123);
}

TEST_F(TableTest, IndexDefinitionsReadBack) {
  CreateK();
  auto table = NewTable(*fDatabase);
  std::vector<std::string> names;
  table->GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{SzbSequentialAccessIndex, "ByID", "ByGrpID", "ByName", "ByNameNC"}));
  TIndexDef* nc = table->IndexDefs().Find("ByNameNC");
  // An index that ignores case shows it twice: in the list of fields concerned and in its options.
  EXPECT_EQ(nc->CaseInsFields, "Name");
  EXPECT_TRUE(nc->Options & ixCaseInsensitive);
  EXPECT_TRUE(table->IndexDefs().Find("ByID")->Options & ixPrimary);
  EXPECT_FALSE(table->IndexDefs().Find("ByGrpID")->Options & ixUnique);
  // The key fields come from the primary index ByID, though no index is chosen on this table.
  EXPECT_EQ(table->PSGetKeyFields(), "ID");
  // A table made with the default dictionary lists the sequential index,
  // which the provider's list leaves out and no dictionary gets from it.
  auto plain = NewTable(*fDatabase, "T");
  plain->GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{SzbSequentialAccessIndex}));
  EXPECT_EQ(plain->PSGetIndexDefs(0)->Count(), 0);
  auto copy = NewTable(*fDatabase, "T2");
  copy->FieldDefs().Add("ID", ftInteger);
  // The copied definitions contain the sequential index, which the new table has anyway. It must
  // appear once in the list below and not be created a second time.
  copy->SetIndexDefs(plain->IndexDefs());
  copy->CreateTable();
  copy->IndexDefs().SetUpdated(false);
  copy->GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{SzbSequentialAccessIndex}));
}

TEST_F(TableTest, ParamsSetARangeOnTheLeadingKeyFields) {
  CreateK();
  auto table = NewTable(*fDatabase);
  table->IndexDefs().Clear();
  table->Open();
  Add(*table, 1, "a", 1);
  Add(*table, 2, "b", 1);
  Add(*table, 3, "c", 2);
  table->Close();
  // The wanted index is added with the table closed, after the rows exist, so it is built from
  // them.
  table->AddIndex("ByGrpNameID", "Grp;Name;ID", 0);
  table->SetIndexName("ByGrpNameID");
  table->SetOptions(TzbDataSetOptions{dsoSetKeyFieldCountForPSSetParams});
  TParam grp, name;
  grp.SetValue(Variant(1));
  name.SetValue(Variant("b"));
  // Two values for a key of three fields: they apply to Grp and Name in key order and ID stays
  // open. Rows 1 and 2 are in group 1, and just row 2 has the name "b".
  table->PSSetParams({&grp, &name});
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2}));
}

TEST_F(TableTest, BadInputGetsCodedErrorsAndLeavesNothingBehind) {
  auto table = FilledK();
  std::string message;
  EXPECT_EQ(CodeOf([&] { table->SetIndexName("NoSuchIndex"); }, &message), 9997u) << message;
  try {
    table->FindKey({Variant("not a number")});
    // Reached just when FindKey raised nothing; without it a missing error would pass unnoticed.
    // The same holds for the other blocks of this form.
    ADD_FAILURE() << "a text in an integer key";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find("Invalid value for field 'ID'"), std::string::npos) << e.Message();
  }
  try {
    table->SetIndexName("ByID");
    table->Locate("NoSuchField", Variant(1), 0);
    ADD_FAILURE() << "unknown field located";
  } catch (const EDatabaseError&) {
  }
  table->Close();
  try {
    table->SetRange({Variant(1)}, {Variant(2)});
    ADD_FAILURE() << "range on a closed table";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SDataSetClosed);
  }
  // A unique index over duplicates fails and leaves no index, closed or open.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    if (open) table->Open();
    // Grp holds 1, 1, 2, 2, 3, so a unique index over it cannot be built.
    EXPECT_NE(CodeOf([&] { table->AddIndex("ByGrpU", "Grp", ixUnique); }), 0u);
    std::vector<std::string> names;
    table->IndexDefs().SetUpdated(false);
    table->GetIndexNames(names);
    // The sequential index and the four of CreateK; a sixth name would be a remnant of the failed
    // build. The list is marked as out of date first, so that the answer reflects the table.
    EXPECT_EQ(names.size(), 5u);
  }
  table->Close();
  // An unsupported field type names the field and makes no table.
  auto bad = NewTable(*fDatabase, "Bad");
  bad->FieldDefs().Add("ID", ftInteger);
  bad->FieldDefs().Add("C", ftCursor);
  EXPECT_EQ(CodeOf([&] { bad->CreateTable(); }, &message), 10000u);
  EXPECT_NE(message.find("Field type \"ftCursor\" specified for field \"C\" is not supported"), std::string::npos)
      << message;
  // The field before the unsupported one was fine, so this shows that no half-made table stays
  // behind.
  EXPECT_FALSE(bad->Exists());
}

TEST_F(TableTest, TableComponentOpensRenamesAndMaintains) {
  auto table = FilledK();
  // A change of case alone keeps the table open.
  table->SetTableName("k");
  EXPECT_TRUE(table->Active());
  table->Close();
  // The component takes over the new name itself, so it can be opened again without another
  // SetTableName.
  table->RenameTable("K2");
  EXPECT_EQ(table->TableName(), "K2");
  table->Open();
  EXPECT_EQ(Ids(*table).size(), 5u);
  // AddIndex under a range keeps the range and the record.
  table->SetIndexName("ByID");
  table->SetRange({Variant(2)}, {Variant(4)});
  table->First();
  // Moves to the second row of the range, so that a reset to the first would show up as 2 instead
  // of 3.
  table->Next();
  table->AddIndex("ByGrp", "Grp", 0);
  EXPECT_EQ(Id(*table), 3);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 3, 4}));
  table->Close();
  // OpenTable hands over an open table on the index asked for.
  std::unique_ptr<TzbTable> opened = fDatabase->OpenTable("K2", "ByNameNC");
  EXPECT_TRUE(opened->Active());
  EXPECT_EQ(opened->ActiveIndexName(), "ByNameNC");
  opened->First();
  // Row 1, "apple", comes first without regard to case. On ByName it would be row 2, so the check
  // also confirms that the index asked for is in use.
  EXPECT_EQ(Id(*opened), 1);
  opened.reset();
  EXPECT_EQ(CodeOf([&] { fDatabase->OpenTable("K2", "Missing"); }), 9997u);
  // No index at all with aNoIndices.
  auto bare = NewTable(*fDatabase, "Bare");
  bare->FieldDefs().Add("ID", ftInteger);
  bare->IndexDefs().Add("ByID", "ID", ixUnique);
  // The second argument suppresses the indices altogether: ByID was defined above and is still not
  // made, and even the sequential index is absent from the names.
  bare->CreateTable(tsPersistent, true);
  std::vector<std::string> names;
  bare->GetIndexNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(bare->Exists());
  bare->DeleteTable();
  EXPECT_FALSE(bare->Exists());
}

TEST_F(TableTest, MissingFolderDoesNotExistAndReadOnlyDatabaseOpensReadOnly) {
  CreateK();
  auto missing = NewDatabase(*fSession, "Missing");
  missing->SetAliasPath(fTemp.Path() + "/none");
  auto table = NewTable(*missing);
  // A folder that is not there is answered with false and must not raise an error.
  EXPECT_FALSE(table->Exists());
  // The database is closed while the property changes and is opened again by the table below.
  fDatabase->Close();
  fDatabase->SetReadOnly(true);
  auto ro = NewTable(*fDatabase);
  ro->Open();
  // The table was not told to be read-only; it takes that from its database.
  EXPECT_TRUE(ro->ReadOnly());
  EXPECT_FALSE(ro->CanModify());
}

TEST_F(TableTest, RangeScanWhileAnotherSessionChangesKeys) {
  CreateK();
  {
    // The filling table lives in its own block, so it is gone before the second session starts.
    auto table = NewTable(*fDatabase);
    table->Open();
    for (int32_t id = 10; id <= 90; id += 10) Add(*table, id, "n", 1);
  }
  auto session2 = NewSession("S2");
  auto database2 = NewDatabase(*session2, "D2");
  auto other = NewTable(*database2);
  other->SetIndexName("ByID");
  other->Open();
  auto table = NewTable(*fDatabase);
  table->SetIndexName("ByID");
  table->Open();
  table->SetRange({Variant(30)}, {Variant(70)});
  std::vector<int32_t> seen;
  // Counts the records read so far, so that each change happens at a known position of the reader.
  int step = 0;
  for (table->First(); !table->Eof(); table->Next()) {
    seen.push_back(Id(*table));
    // Inside and outside the range, before and after the reader.
    switch (step++) {
      // The reader stands on 30: 55 is ahead within the range and must be met later, 95 is beyond
      // the range and must not appear.
      case 0: Add(*other, 55, "in", 1); Add(*other, 95, "out", 1); break;
      // The reader stands on 40: 60 is taken away before it gets there, and 35 is added where it
      // has already been.
      case 1: other->FindKey({Variant(60)}); other->Delete(); Add(*other, 35, "behind", 1); break;
      // The reader stands on 50: 10 goes from outside the range, and 65 is added ahead. The rows
      // still to come are then 55, 65 and 70.
      case 2: other->FindKey({Variant(10)}); other->Delete(); Add(*other, 65, "ahead", 1); break;
      default: break;
    }
  }
  std::set<int32_t> unique(seen.begin(), seen.end());
  // The set drops repeats, so a difference in size means the reader was sent back over a row it
  // had already returned.
  EXPECT_EQ(unique.size(), seen.size()) << "a row twice";
  for (int32_t id : seen) EXPECT_TRUE(id >= 30 && id <= 70) << id;
  EXPECT_TRUE(unique.count(55) && unique.count(65) && !unique.count(60));
  other->Close();
}

TEST_F(TableTest, MaintenanceWhileAnotherSessionHasTheTableOpen) {
  auto mine = FilledK();
  mine->Close();
  auto session2 = NewSession("S2");
  auto database2 = NewDatabase(*session2, "D2");
  auto other = NewTable(*database2);
  // The second session keeps the table open during all the cases below; that is what makes the
  // calls fail.
  other->Open();
  struct Case {
    const char* Name;
    std::function<void()> Run;
  };
  const Case cases[] = {
      {"EmptyTable", [&] { mine->EmptyTable(); }},
      {"PackTable", [&] { TzbAbstractServerObject::FreeObject(mine->PackTable()); }},
      {"AddIndex", [&] { mine->AddIndex("ByGrp", "Grp", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint32_t code = CodeOf(c.Run);
    // The engine refuses while the other holds the table; the table stays whole.
    EXPECT_NE(code, 0u);
    // The other session reads again before counting, so the five rows are not just what it had at
    // hand from before.
    other->Refresh();
    EXPECT_EQ(Ids(*other).size(), 5u);
    std::vector<std::string> names;
    mine->IndexDefs().SetUpdated(false);
    mine->GetIndexNames(names);
    EXPECT_EQ(names.size(), 5u);
  }
  other->Close();
  // The same call that was refused above succeeds once the other session has let go, so the
  // refusal came from the open table and not from the call itself.
  mine->EmptyTable();
  mine->Open();
  EXPECT_TRUE(mine->IsEmpty());
}

}  // namespace
