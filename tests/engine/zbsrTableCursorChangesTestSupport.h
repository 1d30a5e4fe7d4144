#pragma once
// Record changes through table cursors: tables of the fields S (text), A, B
// (Int32), ID (auto-increment), optionally Rev (record revision) and Data
// (BLOB), with the indices ByS (S, duplicates), ByA (A, unique) and ByB (B);
// doubles of the referential-integrity and full-text cursor engines that
// refuse the action a test names; and what the table holds, read back by
// the record engine and through every index.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrTableLockContainer.h"
#include "storage/zbsrAutoIncEngineBase.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrRefIntEngineBase.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace zbCursorTest {

// Refuses FailAction before or after (FailBefore) with
// zbErr::MasterRecordMissing; counts the calls it saw.
class TRefIntDouble : public TzbBaseRefIntegrityEngine {
  ZB_CLASS(TRefIntDouble, TzbBaseRefIntegrityEngine)

 public:
  TRefIntDouble(TzbRefIntegrityDescriptor* aDescriptor, TzbAbstractCursor* aCursor)
      : TzbBaseRefIntegrityEngine(aDescriptor, aCursor) {}
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
    ++Calls;
    if (Armed && aAction == FailAction && aBefore == FailBefore)
      return EzbBaseException::zbSetMessage(zbErr::MasterRecordMissing, "Refused by the test");
    return 0;
  }
  bool Armed = false;
  TzbEngineAction FailAction = eaRecordInsert;
  bool FailBefore = true;
  int Calls = 0;
};

class TTestFulltextTableEngine : public TzbBaseFulltextTableEngine {
  ZB_CLASS(TTestFulltextTableEngine, TzbBaseFulltextTableEngine)
};

// Found for TTestFulltextTableEngine by name ("TableEngine" -> "CursorEngine"); fails while Armed (by a raise
// when Raise).
class TTestFulltextCursorEngine : public TzbBaseFulltextCursorEngine {
  ZB_CLASS(TTestFulltextCursorEngine, TzbBaseFulltextCursorEngine)

 public:
  TTestFulltextCursorEngine(TzbBaseFulltextTableEngine* aTable, TzbAbstractCursor* aCursor)
      : TzbBaseFulltextCursorEngine(aTable, aCursor) {}
  uint32_t UpdateIndex(TzbBaseTransaction*, const uint8_t* aOld, int64_t, const uint8_t* aNew, int64_t) override {
    ++Calls;
    LastOld = aOld != nullptr;
    LastNew = aNew != nullptr;
    if (!Armed) return 0;
    if (Raise) throw EzbBaseException(zbErr::MasterRecordMissing);
    return EzbBaseException::zbSetMessage(zbErr::MasterRecordMissing, "Refused by the test");
  }
  bool Armed = false;
  bool Raise = false;
  int Calls = 0;
  bool LastOld = false;
  bool LastNew = false;
};

class TTableChangesTest : public TTableCursorTest {
 protected:
  static constexpr int32_t kByS = 1, kByA = 2, kByB = 3;

  // aAdjust changes the dictionary before the build.
  uint32_t BuildChangesTable(const std::string& aName, bool aRecRev = false, bool aBlob = false,
                             const std::function<void(TzbDataDictionary&)>& aAdjust = nullptr) {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    fields->AddField("ID", "", zbtAutoInc, 0, 0, false);
    if (aRecRev) fields->AddField("Rev", "", zbtRecRev, 0, 0, false);
    if (aBlob) fields->AddField("Data", "", zbtBlob, 0, 0, false);
    if (!dict.AutoIncDescriptor()) dict.AddAutoIncDescriptor();
    if (aBlob && !dict.BlobDescriptor()) dict.AddBlobDescriptor();
    auto add = [&](const std::string& aIndex, const char* aField, TzbIndexDups aDups) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex(aIndex, 0, aDups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      key->Add(aField);
    };
    add("ByS", "S", idAll);
    add("ByA", "A", idNone);
    add("ByB", "B", idAll);
    if (aAdjust) aAdjust(dict);
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }

  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildChangesTable("T", true), 0u) << LastConvertedText();
    ASSERT_EQ(OpenCursor(fCursor, "T"), 0u) << LastConvertedText();
    fTable = fCursor->Table();
    ASSERT_NE(fTable->AutoIncEngine(), nullptr);
    fBuffer = Buffer(fTable);
  }
  void TearDown() override {
    if (fCursor) FreeCursor(fCursor);
    if (fOther) FreeCursor(fOther);
    TTableCursorTest::TearDown();
  }

  // The fixture's cursor, table and helpers work on table aName from now on.
  void UseTable(const std::string& aName) {
    if (fCursor) FreeCursor(fCursor);
    ASSERT_EQ(OpenCursor(fCursor, aName), 0u) << LastConvertedText();
    fName = aName;
    fTable = fCursor->Table();
    fBuffer = Buffer(fTable);
  }

  TzbServerTransContext* Context() const { return static_cast<TzbServerTransContext*>(fDb->TransContext()); }

  std::vector<uint8_t> Rec(const TRow& aRow) {
    std::vector<uint8_t> r = Buffer(fTable);
    std::vector<uint8_t> filled = Record(fTable, aRow);
    std::copy(filled.begin(), filled.end(), r.begin());
    return r;
  }
  uint32_t Insert(const TRow& aRow, TzbLockType aLock = zbltNoLock, TzbServerTableCursor* aCursor = nullptr) {
    std::vector<uint8_t> r = Rec(aRow);
    return (aCursor ? aCursor : fCursor)->RecordInsert(aLock, r.data());
  }
  uint32_t IDOf(const uint8_t* aRecord) {
    const Variant v = fTable->FieldsDescriptor()->fsdGetFieldByNameAsVariant(aRecord, "ID");
    return v.IsNull() ? 0 : static_cast<uint32_t>(v.AsInteger());
  }
  uint32_t Counter() {
    uint32_t value = 0;
    EXPECT_EQ(fCursor->AutoIncGet(value), 0u);
    return value;
  }
  static void Switch(TzbServerTableCursor* aCursor, int32_t aIndex) {
    ASSERT_EQ(aCursor->sbcSwitchToIndex("", aIndex, false), 0u) << LastConvertedText();
  }
  // The rows as the cursor's index aIndex walks them (-1: physical order),
  // read by a cursor of its own.
  std::vector<TRow> RowsBy(int32_t aIndex) {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, fName), 0u);
    std::vector<TRow> rows;
    if (!cursor) return rows;
    EXPECT_EQ(cursor->sbcSwitchToIndex("", aIndex, false), 0u);
    std::vector<uint8_t> buffer = Buffer(fTable);
    while (cursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) rows.push_back(RowOf(fTable, buffer.data()));
    FreeCursor(cursor);
    return rows;
  }
  static std::vector<TRow> Sorted(std::vector<TRow> aRows) {
    std::sort(aRows.begin(), aRows.end(), [](const TRow& a, const TRow& b) {
      return std::tie(a.S, a.A, a.B) < std::tie(b.S, b.A, b.B);
    });
    return aRows;
  }
  // The records and every index hold exactly aRows.
  void ExpectHolds(const std::vector<TRow>& aRows) {
    const std::vector<TRow> expected = Sorted(aRows);
    EXPECT_EQ(Sorted(StoredRows(fTable)), expected) << "records";
    for (int32_t index : {kByS, kByA, kByB}) EXPECT_EQ(Sorted(RowsBy(index)), expected) << "index " << index;
  }
  // A double of each kind on aCursor (freed with it).
  TRefIntDouble* AttachRefInt(TzbServerTableCursor* aCursor) {
    auto* engine = new TRefIntDouble(nullptr, aCursor);
    delete aCursor->stcRefIntEngine;
    aCursor->stcRefIntEngine = engine;
    return engine;
  }
  TTestFulltextCursorEngine* AttachFulltext(TzbServerTableCursor* aCursor) {
    auto* engine = new TTestFulltextCursorEngine(nullptr, aCursor);
    delete aCursor->stcFulltextEngine;
    aCursor->stcFulltextEngine = engine;
    return engine;
  }

  TzbServerTableCursor* fCursor = nullptr;
  TzbServerTableCursor* fOther = nullptr;
  TzbServerBaseTable* fTable = nullptr;
  std::vector<uint8_t> fBuffer;
  std::string fName = "T";
};

}  // namespace zbCursorTest
