// References between real tables: a master M whose key A its details D
// hold in B. M's dictionary carries the reverse reference (D by its index
// ByB, source A) with the action under test; D's carries the reference to M
// (by ByA, source B) that requires a master. Changes go through table
// cursors inside a user transaction; the references make each record change
// run in a nested level of its own, which a refused change is rolled back
// with.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "storage/zbseRefIntEngine.h"
#include "tests/engine/zbsrTableCursorChangesTestSupport.h"

namespace zbCursorTest {
namespace {

using TActionClass = TzbBaseActionDescriptor::TzbFamilyClass;

struct TRefDef {
  std::string Target;
  std::string Index;
  std::vector<std::string> Sources;
  std::vector<const TActionClass*> Actions;
  bool SkipSourceOnNull = false;
  // Action i skips a record with a null source when element i is set.
  std::vector<bool> SkipActionOnNull = {};
  // The owning table itself when set; else the table Target.
  bool Clone = false;
  std::string Password = {};  // of a table target
};

template <class T>
const TActionClass* Action() {
  return TActionClass::For<T>();
}

class RefIntEngineTest : public TTableChangesTest {
 protected:
  // Builds aName as the fixture's tables are built, with aRefs.
  uint32_t BuildWithRefs(const std::string& aName, const std::vector<TRefDef>& aRefs,
                         const std::function<void(TzbDataDictionary&)>& aAdjust = nullptr) {
    return BuildChangesTable(aName, false, false, [&](TzbDataDictionary& aDict) {
      if (aAdjust) aAdjust(aDict);
      if (aRefs.empty()) return;
      TzbRefIntegrityDescriptor* ri = zbEnsureRefIntegrityDescriptor(&aDict);
      for (const TRefDef& def : aRefs) {
        TzbReferenceDescriptor* ref =
            def.Clone ? ri->AddReference(nullptr, TzbRefIntegrityDescriptor::TzbTargetCursorClass::For<
                                                      TzbCloneTargetCursorDescriptor>())
                      : ri->AddReference();
        if (!def.Clone) {
          auto* target = static_cast<TzbTableTargetCursorDescriptor*>(ref->TargetCursor());
          target->SetTableName(def.Target);
          target->SetPassword(def.Password);
        }
        ref->SetTargetIndex(def.Index);
        for (const std::string& name : def.Sources) {
          auto* source = static_cast<TzbFieldSourceDescriptor*>(ref->AddSource());
          source->SetFieldNumber(aDict.FieldsDescriptor()->GetFieldFromName(name));
          source->SetSkipOnNull(def.SkipSourceOnNull);
        }
        for (size_t i = 0; i < def.Actions.size(); ++i)
          ref->AddAction(def.Actions[i])
              ->SetSkipOnNull(i < def.SkipActionOnNull.size() && def.SkipActionOnNull[i]);
      }
    });
  }

  // The rows of aName, read by a cursor of its own.
  std::vector<TRow> Rows(const std::string& aName) {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, aName), 0u) << LastConvertedText();
    std::vector<TRow> rows;
    if (!cursor) return rows;
    std::vector<uint8_t> buffer = Buffer(cursor->Table());
    while (cursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) rows.push_back(RowOf(cursor->Table(), buffer.data()));
    FreeCursor(cursor);
    return Sorted(rows);
  }

  // Positions the fixture's cursor on the record whose A is aA; false when none.
  bool FindA(int32_t aA) {
    EXPECT_EQ(fCursor->SetToBegin(), 0u);
    while (fCursor->RecordGetNext(zbltNoLock, fBuffer.data()) == 0)
      if (RowOf(fTable, fBuffer.data()).A == aA) return true;
    return false;
  }
  // Positions the fixture's cursor on the record whose S is aS; false when none.
  bool FindS(const std::string& aS) {
    EXPECT_EQ(fCursor->SetToBegin(), 0u);
    while (fCursor->RecordGetNext(zbltNoLock, fBuffer.data()) == 0)
      if (RowOf(fTable, fBuffer.data()).S == aS) return true;
    return false;
  }
  uint32_t ModifyA(int32_t aFrom, int32_t aTo) {
    if (!FindA(aFrom)) return 8706;
    std::vector<uint8_t> data = fBuffer;
    fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "A", Variant(aTo));
    return fCursor->RecordModify(data.data(), true);
  }
  uint32_t DeleteA(int32_t aA) { return FindA(aA) ? fCursor->RecordDelete(nullptr) : 8706; }

  // Commits, or rolls back a transaction that must be rolled back: whether it was.
  bool Commit() {
    const uint32_t commit = fDb->TransactionCommit();
    if (commit == zbErr::TransactionCorrupt) {
      EXPECT_EQ(fDb->TransactionRollback(), 0u);
      return false;
    }
    EXPECT_EQ(commit, 0u) << LastConvertedText();
    return true;
  }

  static TzbRefIntegrityEngine* EngineOf(TzbServerTableCursor* aCursor) {
    return dynamic_cast<TzbRefIntegrityEngine*>(aCursor->stcRefIntEngine);
  }
};

// --- One table of action cases ------------------------------------------------------

enum TOp { opDeleteMaster, opModifyMaster, opInsertDetail };

struct TActionCase {
  const char* Name;
  const TActionClass* Action;  // M's action on its details
  TOp Op;
  std::optional<int32_t> Key;  // the master's A, or the new detail's B
  uint32_t Code;
  std::vector<TRow> Details;   // D afterwards
  std::vector<TRow> Masters;   // M afterwards
};

const std::vector<TRow> kMasters = {{"m1", 1, 0}, {"m2", 2, 0}, {"m3", 3, 0}};
const std::vector<TRow> kDetails = {{"d1", 11, 1}, {"d2", 12, 1}, {"d3", 13, 1}, {"d4", 14, 2}};

std::vector<TRow> DetailsWithB(std::optional<int32_t> aB) {
  return {{"d1", 11, aB}, {"d2", 12, aB}, {"d3", 13, aB}, {"d4", 14, 2}};
}

class RefIntActionTest : public RefIntEngineTest, public ::testing::WithParamInterface<TActionCase> {};

TEST_P(RefIntActionTest, ChangesTheTablesAsTheActionSays) {
  const TActionCase& c = GetParam();
  ASSERT_EQ(BuildWithRefs("M", {{"D", "ByB", {"A"}, {c.Action}}}), 0u) << LastConvertedText();
  ASSERT_EQ(BuildWithRefs("D", {{"M", "ByA", {"B"}, {Action<TzbTargetRequiredActionDescriptor>()}, true}}), 0u)
      << LastConvertedText();
  UseTable("M");
  Fill(fTable, kMasters);
  UseTable("D");
  Fill(fTable, kDetails);
  UseTable(c.Op == opInsertDetail ? "D" : "M");

  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  uint32_t result = 0;
  switch (c.Op) {
    case opDeleteMaster: result = DeleteA(*c.Key); break;
    case opModifyMaster: result = ModifyA(*c.Key, 7); break;
    case opInsertDetail: result = Insert({"new", 20, c.Key}); break;
  }
  EXPECT_EQ(result, c.Code) << LastConvertedText();
  if (c.Code != 0) {
    EXPECT_NE(LastConvertedText().find("Referential Integrity Violation. "), std::string::npos);
  }
  // A refused change went with the nested level the operation ran in,
  // together with the corrupted mark of a block modify or a missing
  // master: the user's transaction stays whole and commits.
  EXPECT_TRUE(Commit());
  EXPECT_EQ(Rows("D"), Sorted(c.Details));
  EXPECT_EQ(Rows("M"), Sorted(c.Masters));
}

std::vector<TRow> MastersWith(int32_t aFrom, std::optional<int32_t> aTo) {
  std::vector<TRow> rows;
  for (TRow row : kMasters) {
    if (row.A == aFrom && !aTo) continue;
    if (row.A == aFrom) row.A = aTo;
    rows.push_back(row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Actions, RefIntActionTest,
    ::testing::Values(
        TActionCase{"BlockDeleteWithDetails", Action<TzbBlockDeleteActionDescriptor>(), opDeleteMaster, 1,
                    zbErr::MasterHasDetails, kDetails, kMasters},
        TActionCase{"BlockDeleteWithoutDetails", Action<TzbBlockDeleteActionDescriptor>(), opDeleteMaster, 3, 0,
                    kDetails, MastersWith(3, std::nullopt)},
        TActionCase{"BlockModifyWithDetails", Action<TzbBlockModifyActionDescriptor>(), opModifyMaster, 1,
                    zbErr::MasterHasDetails, kDetails, kMasters},
        TActionCase{"BlockModifyWithoutDetails", Action<TzbBlockModifyActionDescriptor>(), opModifyMaster, 3, 0,
                    kDetails, MastersWith(3, 7)},
        TActionCase{"CascadeDelete", Action<TzbCascadeDeleteActionDescriptor>(), opDeleteMaster, 1, 0,
                    {{"d4", 14, 2}}, MastersWith(1, std::nullopt)},
        TActionCase{"CascadeModifyOfThreeDetails", Action<TzbCascadeModifyActionDescriptor>(), opModifyMaster, 1, 0,
                    DetailsWithB(7), MastersWith(1, 7)},
        TActionCase{"ClearDelete", Action<TzbClearDeleteActionDescriptor>(), opDeleteMaster, 1, 0,
                    DetailsWithB(std::nullopt), MastersWith(1, std::nullopt)},
        TActionCase{"ClearModify", Action<TzbClearModifyActionDescriptor>(), opModifyMaster, 1, 0,
                    DetailsWithB(std::nullopt), MastersWith(1, 7)},
        TActionCase{"SetDefaultDeleteWithoutDefaults", Action<TzbSetDefaultDeleteActionDescriptor>(), opDeleteMaster,
                    1, 0, DetailsWithB(std::nullopt), MastersWith(1, std::nullopt)},
        TActionCase{"SetDefaultModifyWithoutDefaults", Action<TzbSetDefaultModifyActionDescriptor>(), opModifyMaster,
                    1, 0, DetailsWithB(std::nullopt), MastersWith(1, 7)},
        TActionCase{"TargetRequiredMissing", Action<TzbBlockDeleteActionDescriptor>(), opInsertDetail, 9,
                    zbErr::MasterRecordMissing, kDetails, kMasters},
        TActionCase{"TargetRequiredPresent", Action<TzbBlockDeleteActionDescriptor>(), opInsertDetail, 2, 0,
                    [] {
                      std::vector<TRow> rows = kDetails;
                      rows.push_back({"new", 20, 2});
                      return rows;
                    }(),
                    kMasters},
        // SkipOnNull on D's source: a detail without a master key needs none.
        TActionCase{"NullSourceSkipsTheReference", Action<TzbBlockDeleteActionDescriptor>(), opInsertDetail,
                    std::nullopt, 0,
                    [] {
                      std::vector<TRow> rows = kDetails;
                      rows.push_back({"new", 20, std::nullopt});
                      return rows;
                    }(),
                    kMasters}),
    [](const ::testing::TestParamInfo<TActionCase>& aInfo) { return std::string(aInfo.param.Name); });

// A clear or set-default whose details hold the value it writes already: the
// details stay in the range, so the action changes nothing and answers 0.
TEST_F(RefIntEngineTest, AClearOrDefaultThatChangesNothingLeavesTheDetails) {
  struct TCase {
    const char* Name;
    const TActionClass* Action;
    TOp Op;
    std::optional<int32_t> Key;      // the master's A
    std::optional<int32_t> Default;  // of D's B
  };
  const TCase cases[] = {
      {"ClearDelete", Action<TzbClearDeleteActionDescriptor>(), opDeleteMaster, std::nullopt, std::nullopt},
      {"ClearModify", Action<TzbClearModifyActionDescriptor>(), opModifyMaster, std::nullopt, std::nullopt},
      {"SetDefaultDeleteToNull", Action<TzbSetDefaultDeleteActionDescriptor>(), opDeleteMaster, std::nullopt,
       std::nullopt},
      {"SetDefaultModifyToNull", Action<TzbSetDefaultModifyActionDescriptor>(), opModifyMaster, std::nullopt,
       std::nullopt},
      {"SetDefaultDeleteToTheOldKey", Action<TzbSetDefaultDeleteActionDescriptor>(), opDeleteMaster, 1, 1},
      {"SetDefaultModifyToTheOldKey", Action<TzbSetDefaultModifyActionDescriptor>(), opModifyMaster, 1, 1},
  };
  const std::vector<TRow> masters = {{"m0", std::nullopt, 0}, {"m1", 1, 0}, {"m2", 2, 0}};
  const std::vector<TRow> details = {{"d0", 10, std::nullopt}, {"d1", 11, 1}, {"d2", 12, 1}, {"d4", 14, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string m = std::string("M") + c.Name, d = std::string("D") + c.Name;
    ASSERT_EQ(BuildWithRefs(m, {{d, "ByB", {"A"}, {c.Action}}}), 0u) << LastConvertedText();
    ASSERT_EQ(BuildWithRefs(d, {{m, "ByA", {"B"}, {Action<TzbTargetRequiredActionDescriptor>()}, true}},
                            [&](TzbDataDictionary& aDict) {
                              if (!c.Default) return;
                              TzbFieldsDescriptor* fields = aDict.FieldsDescriptor();
                              static_cast<TzbConstDefaultValueDescriptor*>(
                                  fields->FieldDescriptor(fields->GetFieldFromName("B"))->AddDefaultValue())
                                  ->SetAsVariant(Variant(*c.Default));
                            }),
              0u)
        << LastConvertedText();
    UseTable(m);
    Fill(fTable, masters);
    UseTable(d);
    Fill(fTable, details);
    UseTable(m);

    ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
    const std::string key = c.Key ? "m" + std::to_string(*c.Key) : std::string("m0");
    ASSERT_TRUE(FindS(key));
    std::vector<TRow> expected;
    for (const TRow& row : masters)
      if (row.S != key) expected.push_back(row);
    uint32_t result;
    if (c.Op == opDeleteMaster) {
      result = fCursor->RecordDelete(nullptr);
    } else {
      std::vector<uint8_t> data = fBuffer;
      fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "A", Variant(7));
      result = fCursor->RecordModify(data.data(), true);
      expected.push_back({key, 7, 0});
    }
    EXPECT_EQ(result, 0u) << LastConvertedText();
    EXPECT_TRUE(Commit());
    EXPECT_EQ(Rows(d), Sorted(details));
    EXPECT_EQ(Rows(m), Sorted(expected));
  }
}

// --- Chains, checks and messages -------------------------------------------------------

TEST_F(RefIntEngineTest, CascadeDeleteRunsAcrossThreeTables) {
  // G's key A is held by P in B; P's key A is held by C in B.
  ASSERT_EQ(BuildWithRefs("G", {{"P", "ByB", {"A"}, {Action<TzbCascadeDeleteActionDescriptor>()}}}), 0u);
  ASSERT_EQ(BuildWithRefs("P", {{"C", "ByB", {"A"}, {Action<TzbCascadeDeleteActionDescriptor>()}}}), 0u);
  ASSERT_EQ(BuildWithRefs("C", {}), 0u);
  UseTable("G");
  Fill(fTable, {{"g1", 1, 0}, {"g2", 2, 0}});
  UseTable("P");
  Fill(fTable, {{"p1", 11, 1}, {"p2", 12, 1}, {"p3", 13, 2}});
  UseTable("C");
  Fill(fTable, {{"c1", 21, 11}, {"c2", 22, 12}, {"c3", 23, 12}, {"c4", 24, 13}});
  UseTable("G");
  ASSERT_EQ(DeleteA(1), 0u) << LastConvertedText();
  EXPECT_EQ(Rows("G"), Sorted({{"g2", 2, 0}}));
  EXPECT_EQ(Rows("P"), Sorted({{"p3", 13, 2}}));
  EXPECT_EQ(Rows("C"), Sorted({{"c4", 24, 13}}));
}

TEST_F(RefIntEngineTest, ViolationNamesBothTablesAndBothFieldLists) {
  ASSERT_EQ(BuildWithRefs("P", {}, [](TzbDataDictionary& aDict) {
              auto* key = static_cast<TzbCompKeyDescriptor*>(
                  aDict.EnsureIndicesDescriptor()
                      ->AddIndex("ByAB", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
                      ->KeyDescriptor());
              key->Add("A");
              key->Add("B");
            }),
            0u);
  ASSERT_EQ(BuildWithRefs("C", {{"P", "ByAB", {"B", "A"}, {Action<TzbTargetRequiredActionDescriptor>()}}}), 0u);
  UseTable("P");
  Fill(fTable, {{"p", 1, 2}});
  UseTable("C");
  // B=1, A=2 refers to P's (1, 2).
  EXPECT_EQ(Insert({"ok", 2, 1}), 0u) << LastConvertedText();
  EXPECT_EQ(Insert({"bad", 1, 2}), zbErr::MasterRecordMissing);
  const std::string expected = "Referential Integrity Violation. " + fCursor->FullName() + "(B, A) -> P(A, B): ";
  const std::string text = LastConvertedText();
  EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
  // No text of the action's own: the code's standard text follows.
  EXPECT_EQ(text.substr(expected.size()), zbOriginalMessageMarker());
  EXPECT_EQ(Rows("C"), Sorted({{"ok", 2, 1}}));
}

TEST_F(RefIntEngineTest, UnsuitableTargetIndexFailsAtTheFirstCheck) {
  struct TCase {
    const char* Index;
    std::vector<std::string> Sources;
    uint32_t Code;
    const char* Text;
  };
  const std::vector<TCase> cases = {
      {"ByA", {"A", "B"}, 10004, "The reference descriptor has more fields than the target index."},
      {"NoSuchIndex", {"A"}, 9997, ""},
      // Every table has it; its key is the record reference, not fields.
      {"Sequential Access Index", {"A"}, 10023, "A composite index is required"},
  };
  ASSERT_EQ(BuildWithRefs("P", {}), 0u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const std::string name = "C" + std::to_string(i);
    ASSERT_EQ(BuildWithRefs(name, {{"P", c.Index, c.Sources, {Action<TzbTargetRequiredActionDescriptor>()}}}), 0u);
    UseTable(name);
    EXPECT_EQ(Insert({"x", 1, 1}), c.Code) << c.Index;
    EXPECT_NE(LastConvertedText().find(c.Text), std::string::npos) << LastConvertedText();
    EXPECT_EQ(Rows(name), std::vector<TRow>{}) << c.Index;
  }
}

TEST_F(RefIntEngineTest, ATargetThatCannotBeOpenedIsAViolationWithoutItsPassword) {
  TRefDef def{"Missing", "ByA", {"B"}, {Action<TzbTargetRequiredActionDescriptor>()}};
  def.Password = "s3cr3tPW";
  ASSERT_EQ(BuildWithRefs("C", {def}), 0u);
  UseTable("C");
  auto* target = static_cast<TzbTableTargetCursorDescriptor*>(
      zbFindRefIntegrityDescriptor(fTable->TableDescriptor())->Reference(0)->TargetCursor());
  ASSERT_EQ(target->Password(), "s3cr3tPW");
  const uint32_t result = Insert({"x", 1, 1});
  EXPECT_NE(result, 0u);
  const std::string text = LastConvertedText();
  EXPECT_EQ(text.rfind("Referential Integrity Violation. " + fCursor->FullName() + "(B) -> Missing(): ", 0), 0u)
      << text;
  EXPECT_EQ(text.find("s3cr3tPW"), std::string::npos);
  EXPECT_EQ(Rows("C"), std::vector<TRow>{});
}

TEST_F(RefIntEngineTest, ActsOnlyWhereTheReferenceApplies) {
  ASSERT_EQ(BuildWithRefs("M", {{"D", "ByB", {"A"}, {Action<TzbBlockDeleteActionDescriptor>()}}}), 0u);
  // Two actions; the second skips records with a null source.
  ASSERT_EQ(BuildWithRefs("D", {{"M", "ByA", {"B"}, {Action<TzbTargetRequiredActionDescriptor>()}}}), 0u);
  ASSERT_EQ(BuildWithRefs("E", {{"M", "ByA", {"B"},
                                 {Action<TzbCascadeModifyActionDescriptor>(), Action<TzbTargetRequiredActionDescriptor>()},
                                 false, {true, true}}}),
            0u);
  UseTable("M");
  Fill(fTable, {{"m1", 1, 0}});
  UseTable("D");
  Fill(fTable, {{"d1", 11, 1}});
  UseTable("M");
  TzbRefIntegrityEngine* engine = EngineOf(fCursor);
  ASSERT_NE(engine, nullptr);
  // Delete-only: inserts and modifies of M are not looked at.
  EXPECT_EQ(engine->Actions(true), zbEngineActionBit(eaRecordDelete));
  EXPECT_EQ(engine->Actions(false), 0u);
  EXPECT_EQ(Insert({"m2", 2, 0}), 0u);
  // A modify that keeps the source values runs no action: D's detail has
  // no master 5, yet changing its text passes.
  UseTable("D");
  Fill(fTable, {{"orphan", 12, 5}});
  ASSERT_TRUE(FindA(12));
  std::vector<uint8_t> data = fBuffer;
  fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "S", Variant(std::string("still")));
  EXPECT_EQ(fCursor->RecordModify(data.data(), true), 0u) << LastConvertedText();
  // A null source without SkipOnNull: the reference applies, and finds no master.
  EXPECT_EQ(Insert({"nullB", 13, std::nullopt}), zbErr::MasterRecordMissing);
  // In E the required-target action skips a null source; the cascade has
  // nothing to do on an insert.
  UseTable("E");
  EXPECT_EQ(Insert({"nullB", 13, std::nullopt}), 0u) << LastConvertedText();
  EXPECT_EQ(Insert({"noMaster", 14, 9}), zbErr::MasterRecordMissing);
}

TEST_F(RefIntEngineTest, AnActionSkippedOnANullSourceLeavesTheOthersRunning) {
  // M's A is held by D's B; M's reverse reference blocks and cascades a
  // modify. Master m0 has no A, so changing it has a null source, without
  // the source's SkipOnNull: the range holds the details without a B.
  struct TCase {
    std::vector<bool> Skip;  // of the block, of the cascade
    uint32_t Code;
    std::optional<int32_t> B;  // of detail d0 afterwards
  };
  const std::vector<TCase> cases = {
      {{true, false}, 0, 7},
      {{true, true}, 0, std::nullopt},
      {{false, true}, zbErr::MasterHasDetails, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const std::string master = "M" + std::to_string(i), detail = "D" + std::to_string(i);
    ASSERT_EQ(BuildWithRefs(detail, {}), 0u);
    ASSERT_EQ(BuildWithRefs(master, {{detail, "ByB", {"A"},
                                      {Action<TzbBlockModifyActionDescriptor>(),
                                       Action<TzbCascadeModifyActionDescriptor>()},
                                      false, c.Skip}}),
              0u);
    UseTable(detail);
    Fill(fTable, {{"d0", 10, std::nullopt}, {"d1", 11, 1}});
    UseTable(master);
    Fill(fTable, {{"m0", std::nullopt, 0}, {"m1", 1, 0}});
    ASSERT_TRUE(FindS("m0"));
    std::vector<uint8_t> data = fBuffer;
    fTable->FieldsDescriptor()->fsdSetFieldByNameAsVariant(data.data(), "A", Variant(7));
    EXPECT_EQ(fCursor->RecordModify(data.data(), true), c.Code) << i << ": " << LastConvertedText();
    EXPECT_EQ(Rows(detail), Sorted({{"d0", 10, c.B}, {"d1", 11, 1}})) << i;
  }
}

TEST_F(RefIntEngineTest, AReferenceToItsOwnTableWorksThroughADuplicate) {
  // A tree: B names the parent's A; a root has none.
  ASSERT_EQ(BuildWithRefs("Tree", {{"", "ByA", {"B"}, {Action<TzbTargetRequiredActionDescriptor>()}, true, {}, true}}),
            0u);
  UseTable("Tree");
  EXPECT_EQ(Insert({"root", 1, std::nullopt}), 0u) << LastConvertedText();
  EXPECT_EQ(Insert({"child", 2, 1}), 0u) << LastConvertedText();
  EXPECT_EQ(Insert({"orphan", 3, 9}), zbErr::MasterRecordMissing);
  EXPECT_EQ(Rows("Tree"), Sorted({{"root", 1, std::nullopt}, {"child", 2, 1}}));
}

// --- The target cursor and close requests ----------------------------------------------

class RefIntTargetTest : public RefIntEngineTest {
 protected:
  void SetUp() override {
    RefIntEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildWithRefs("M", {}), 0u);
    ASSERT_EQ(BuildWithRefs("D", {{"M", "ByA", {"B"}, {Action<TzbTargetRequiredActionDescriptor>()}}}), 0u);
    UseTable("M");
    Fill(fTable, {{"m1", 1, 0}});
    UseTable("D");
    ASSERT_NE(EngineOf(fCursor), nullptr);
    fTarget = EngineOf(fCursor)->Reference(0)->TargetCursor();
  }
  TzbBaseTargetCursorEngine* fTarget = nullptr;
};

TEST_F(RefIntTargetTest, ClosedBetweenChecksReopensAndIgnoresARequestDuringOne) {
  EXPECT_FALSE(fTarget->HasCursor());
  ASSERT_EQ(Insert({"d1", 11, 1}), 0u) << LastConvertedText();
  ASSERT_TRUE(fTarget->HasCursor());
  // The server's request reaches the target cursor through its table.
  fTarget->BeginUse();
  TzbServerBaseTable* master = static_cast<TzbServerTableCursor*>(fTarget->GetCursor())->Table();
  EXPECT_FALSE(master->sbtRequestCloseCursors(true)) << "in use: the cursor stays";
  EXPECT_TRUE(fTarget->HasCursor());
  fTarget->EndUse();
  EXPECT_TRUE(master->sbtRequestCloseCursors(true));
  EXPECT_FALSE(fTarget->HasCursor());
  EXPECT_FALSE(EngineOf(fCursor)->Reference(0)->TargetCursorPrepared());
  ASSERT_EQ(Insert({"d2", 12, 1}), 0u) << LastConvertedText();
  EXPECT_TRUE(fTarget->HasCursor());
  EXPECT_EQ(Insert({"d3", 13, 2}), zbErr::MasterRecordMissing);
}

TEST_F(RefIntTargetTest, CloseRequestsFromAnotherThreadNeverBreakACheck) {
  constexpr int kInserts = 200;
  std::atomic<bool> done{false};
  std::atomic<int> requests{0};
  std::thread closer([&] {
    while (!done.load()) {
      fTarget->RequestClose();
      requests.fetch_add(1);
      std::this_thread::yield();
    }
  });
  // While the closer holds the session for a close, the session refuses
  // this thread with 8455 (raised by the call's envelope) and nothing was
  // done: the insert is made again.
  auto insert = [&](const TRow& aRow) -> uint32_t {
    try {
      return Insert(aRow);
    } catch (const EzbBaseException& e) {
      return e.GetErrorCode();
    }
  };
  int failures = 0;
  for (int i = 0; i < kInserts; ++i) {
    const bool valid = i % 4 != 0;
    uint32_t result = 0;
    while ((result = insert({"d", 100 + i, valid ? 1 : 2})) == zbErr::IllegalReentry) std::this_thread::yield();
    if (result != (valid ? 0u : zbErr::MasterRecordMissing)) ++failures;
  }
  done.store(true);
  closer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(requests.load(), 0);
  EXPECT_EQ(Rows("D").size(), static_cast<size_t>(kInserts - kInserts / 4));
}

// --- Engine classes by name ----------------------------------------------------------

// One descriptor class of each family that no engine serves.
class TUnservedRefIntegrityDescriptor : public TzbRefIntegrityDescriptor {
  ZB_CLASS(TUnservedRefIntegrityDescriptor, TzbRefIntegrityDescriptor)

 public:
  using TzbRefIntegrityDescriptor::TzbRefIntegrityDescriptor;
};

class TUnservedReferenceDescriptor : public TzbReferenceDescriptor {
  ZB_CLASS(TUnservedReferenceDescriptor, TzbReferenceDescriptor)

 public:
  using TzbReferenceDescriptor::TzbReferenceDescriptor;
};

class TUnservedTargetCursorDescriptor : public TzbBaseTargetCursorDescriptor {
  ZB_CLASS(TUnservedTargetCursorDescriptor, TzbBaseTargetCursorDescriptor)

 public:
  using TzbBaseTargetCursorDescriptor::TzbBaseTargetCursorDescriptor;
  std::string ReferencedTableName() override { return "Nowhere"; }
};

class TUnservedSourceDescriptor : public TzbBaseSourceDescriptor {
  ZB_CLASS(TUnservedSourceDescriptor, TzbBaseSourceDescriptor)

 public:
  using TzbBaseSourceDescriptor::TzbBaseSourceDescriptor;
};

class TUnservedActionDescriptor : public TzbBaseActionDescriptor {
  ZB_CLASS(TUnservedActionDescriptor, TzbBaseActionDescriptor)

 public:
  using TzbBaseActionDescriptor::TzbBaseActionDescriptor;
};

TEST(RefIntEngineClasses, AnUnregisteredEngineClassIsRefusedByFamily) {
  using TReferenceClass = TzbRefIntegrityDescriptor::TzbReferenceClass;
  using TTargetClass = TzbRefIntegrityDescriptor::TzbTargetCursorClass;
  using TSourceClass = TzbReferenceDescriptor::TzbSourceClass;
  struct TCase {
    std::function<std::unique_ptr<TzbRefIntegrityDescriptor>()> Make;
    const char* Text;
  };
  // A reference of a table target, a field source and a block-delete
  // action, with the one part of the case made of its unserved class.
  auto make = [](const TReferenceClass* aReference, const TTargetClass* aTarget, const TSourceClass* aSource,
                 const TActionClass* aAction) {
    auto descriptor = std::make_unique<TzbRefIntegrityDescriptor>(nullptr, "RefIntegrity");
    TzbReferenceDescriptor* reference = descriptor->AddReference(aReference, aTarget);
    reference->AddSource(aSource);
    reference->AddAction(aAction);
    return descriptor;
  };
  const std::vector<TCase> cases = {
      {[] { return std::make_unique<TUnservedRefIntegrityDescriptor>(nullptr, "RefIntegrity"); },
       "Unknown RefIntegrity engine: \"TUnservedRefIntegrityEngine\""},
      {[&] { return make(TReferenceClass::For<TUnservedReferenceDescriptor>(), nullptr, nullptr, nullptr); },
       "Unknown Reference engine: \"TUnservedReferenceEngine\""},
      {[&] { return make(nullptr, TTargetClass::For<TUnservedTargetCursorDescriptor>(), nullptr, nullptr); },
       "Unknown TargetCursor engine: \"TUnservedTargetCursorEngine\""},
      {[&] { return make(nullptr, nullptr, TSourceClass::For<TUnservedSourceDescriptor>(), nullptr); },
       "Unknown Source engine: \"TUnservedSourceEngine\""},
      {[&] { return make(nullptr, nullptr, nullptr, TActionClass::For<TUnservedActionDescriptor>()); },
       "Unknown Action engine: \"TUnservedActionEngine\""},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbRefIntegrityDescriptor> descriptor = c.Make();
    try {
      TzbBaseRefIntegrityEngine::CreateFor(descriptor.get(), nullptr);
      ADD_FAILURE() << "created: " << c.Text;
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), 15503u) << c.Text;
      EXPECT_NE(e.Message().find(c.Text), std::string::npos) << e.Message();
    }
  }
  // The registered classes are found and cached by their descriptors.
  std::unique_ptr<TzbRefIntegrityDescriptor> descriptor = make(nullptr, nullptr, nullptr, nullptr);
  TzbReferenceDescriptor* reference = descriptor->Reference(0);
  std::unique_ptr<TzbBaseRefIntegrityEngine> engine = TzbBaseRefIntegrityEngine::CreateFor(descriptor.get(), nullptr);
  ASSERT_TRUE(engine->InheritsFrom(TzbRefIntegrityEngine::StaticClass()));
  EXPECT_EQ(reference->CachedEngineClass()->Name(), "TzbReferenceEngine");
  EXPECT_EQ(reference->Action(0)->CachedEngineClass()->Name(), "TzbBlockDeleteActionEngine");
  EXPECT_EQ(reference->Source(0)->CachedEngineClass()->Name(), "TzbFieldSourceEngine");
  EXPECT_EQ(reference->TargetCursor()->CachedEngineClass()->Name(), "TzbTableTargetCursorEngine");
}

}  // namespace
}  // namespace zbCursorTest
