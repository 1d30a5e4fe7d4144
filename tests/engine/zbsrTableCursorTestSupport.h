#pragma once
// Table cursors over real tables: a database on the fixture's folder, tables
// of three nullable fields S (text), A and B (Int32) with the indices a test
// names, and records written, changed and deleted through the table's own
// record and indices engines in one committed transaction that holds the
// table exclusively (so a commit reaches readers all at once, as a cursor's
// change would).

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "platform/zbVariant.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace zbCursorTest {

struct TCursorIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  TzbIndexDups Dups = idAll;
};

// One record's values; an empty optional is a null field.
struct TRow {
  std::optional<std::string> S = std::nullopt;
  std::optional<int32_t> A = std::nullopt;
  std::optional<int32_t> B = std::nullopt;
  bool operator==(const TRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& aOut, const TRow& aRow) {
  aOut << "{" << (aRow.S ? *aRow.S : "null") << ", ";
  aOut << (aRow.A ? std::to_string(*aRow.A) : "null") << ", " << (aRow.B ? std::to_string(*aRow.B) : "null") << "}";
  return aOut;
}

inline std::string LastConvertedText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

class TTableCursorTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u) << LastConvertedText();
  }

  // Builds table aName with the fields S (aTextLength characters), A and B
  // and aIndices; aDefaultIndex -1 keeps the dictionary's choice.
  uint32_t BuildTable(const std::string& aName, const std::vector<TCursorIndexDef>& aIndices,
                      int32_t aDefaultIndex = -1, int32_t aTextLength = 8) {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, aTextLength, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    for (const TCursorIndexDef& index : aIndices) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex(index.Name, 0, index.Dups, "",
                         TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (const std::string& f : index.Fields) key->Add(f);
    }
    if (aDefaultIndex >= 0) dict.EnsureIndicesDescriptor()->SetDefaultIndex(aDefaultIndex);
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }

  // Opens a cursor of aDb (default: the fixture's database) on aName.
  uint32_t OpenCursor(TzbServerTableCursor*& aCursor, const std::string& aName, TzbOpenMode aOpenMode = omReadWrite,
                      TzbShareMode aShareMode = smShared, TzbServerDatabase* aDb = nullptr) {
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = (aDb ? aDb : fDb)->CursorOpen(cursor, aName, "", aOpenMode, aShareMode, 10000, false);
    aCursor = static_cast<TzbServerTableCursor*>(cursor);
    return result;
  }
  static void FreeCursor(TzbAbstractCursor*& aCursor) {
    TzbAbstractServerObject::FreeObject(aCursor);
    aCursor = nullptr;
  }
  template <class T>
  static void FreeCursor(T*& aCursor) {
    TzbAbstractCursor* cursor = aCursor;
    FreeCursor(cursor);
    aCursor = nullptr;
  }

  // --- Record buffers --------------------------------------------------------

 public:

  static std::vector<uint8_t> Record(TzbServerBaseTable* aTable, const TRow& aRow) {
    TzbFieldsDescriptor* fields = aTable->FieldsDescriptor();
    std::vector<uint8_t> r(static_cast<size_t>(fields->RecordLength()), 0);
    fields->InitRecord(r.data());
    fields->fsdSetFieldByNameAsVariant(r.data(), "S", aRow.S ? Variant(*aRow.S) : Variant::Null());
    fields->fsdSetFieldByNameAsVariant(r.data(), "A", aRow.A ? Variant(*aRow.A) : Variant::Null());
    fields->fsdSetFieldByNameAsVariant(r.data(), "B", aRow.B ? Variant(*aRow.B) : Variant::Null());
    return r;
  }
  static TRow RowOf(TzbServerBaseTable* aTable, const uint8_t* aRecord) {
    TzbFieldsDescriptor* fields = aTable->FieldsDescriptor();
    TRow row;
    const Variant s = fields->fsdGetFieldByNameAsVariant(aRecord, "S");
    if (!s.IsNull()) row.S = s.AsString();
    const Variant a = fields->fsdGetFieldByNameAsVariant(aRecord, "A");
    if (!a.IsNull()) row.A = a.AsInteger();
    const Variant b = fields->fsdGetFieldByNameAsVariant(aRecord, "B");
    if (!b.IsNull()) row.B = b.AsInteger();
    return row;
  }
  // A record buffer for reads of aTable's records (with room to spare).
  static std::vector<uint8_t> Buffer(TzbServerBaseTable* aTable) {
    return std::vector<uint8_t>(static_cast<size_t>(aTable->FieldsDescriptor()->RecordLength()) + 8, 0);
  }
  // The key of aRow in index aIndex of aTable, as a direct key.
  static std::vector<uint8_t> KeyOf(TzbServerBaseTable* aTable, int32_t aIndex, const TRow& aRow) {
    const TzbBaseKeyEngine& keys = *aTable->IndicesEngine()->Index(aIndex)->KeyEngine();
    std::vector<uint8_t> record = Record(aTable, aRow);
    std::vector<uint8_t> key(keys.KeyLength());
    EXPECT_EQ(0u, keys.BuildKey(record.data(), key.data(), 0, true));
    return key;
  }

  // --- Changes through the table's engines ------------------------------------

 protected:

  // One committed change of aTable: a transaction that holds the table
  // exclusively (waiting up to aTimeout ms for readers in transactions).
  template <class F>
  static uint32_t Change(TzbServerEngine* aEngine, TzbServerBaseTable* aTable, F&& aWork, uint32_t aTimeout = 10000) {
    auto* trans = new TzbServerTransaction(aEngine->BufferManager(), nullptr, false, false, true);
    TzbServerRootTable* root = aTable->Root();
    TzbServerTransactionLevelTableLink* link = nullptr;
    {
      TzbPadlockHold hold(root->srtTransLinksPadlock);
      link = zbNew<TzbServerTransactionLevelTableLink>(trans->InnermostLevel(), root, true, nullptr, nullptr);
      if (link->ttlState == ttlsPending) link->CreateEvent();
    }
    uint32_t result = 0;
    if (link->ttlState == ttlsPending) {
      zbSetDeadline(aTimeout, true);
      result = link->WaitFor();
      zbSetDeadline(0, true);
    } else if (link->ttlState != ttlsGranted) {
      result = 10249;
    }
    if (result != 0) {
      {
        TzbPadlockHold hold(root->srtTransLinksPadlock);
        delete link;
      }
      trans->Rollback();
      return result;
    }
    try {
      result = aWork(static_cast<TzbBaseTransaction*>(trans));
    } catch (...) {
      trans->Rollback();
      throw;
    }
    if (result != 0) {
      trans->Rollback();
      return result;
    }
    trans->Commit();
    return 0;
  }

  // Inserts aRows in one commit; their record references in order.
  std::vector<int64_t> Fill(TzbServerBaseTable* aTable, const std::vector<TRow>& aRows) {
    std::vector<int64_t> refs;
    EXPECT_EQ(0u, Change(fEngine.get(), aTable, [&](TzbBaseTransaction* aTrans) {
                return InsertRows(aTrans, aTable, aRows, refs);
              }));
    return refs;
  }
  static uint32_t InsertRows(TzbBaseTransaction* aTrans, TzbServerBaseTable* aTable, const std::vector<TRow>& aRows,
                             std::vector<int64_t>& aRefs) {
    for (const TRow& row : aRows) {
      std::vector<uint8_t> r = Record(aTable, row);
      int64_t ref = 0;
      aTable->RecordEngine()->AddRecord(aTrans, ref, r.data());
      if (aTable->IndicesEngine()) {
        const uint32_t result = aTable->IndicesEngine()->InsertKeys(aTrans, ref, r.data(), nullptr);
        if (result != 0) return result;
      }
      aRefs.push_back(ref);
    }
    return 0;
  }
  // Replaces record aRefNr by aRow, in the transaction.
  static uint32_t UpdateRow(TzbBaseTransaction* aTrans, TzbServerBaseTable* aTable, int64_t aRefNr,
                            const TRow& aRow) {
    std::vector<uint8_t> old = Buffer(aTable);
    aTable->RecordEngine()->ReadRecord(aTrans, aRefNr, old.data());
    std::vector<uint8_t> r = Record(aTable, aRow);
    aTable->RecordEngine()->UpdateRecord(aTrans, aRefNr, r.data(), old.data());
    if (!aTable->IndicesEngine()) return 0;
    return aTable->IndicesEngine()->UpdateKeys(aTrans, aRefNr, old.data(), aRefNr, r.data(), nullptr);
  }
  static uint32_t DeleteRow(TzbBaseTransaction* aTrans, TzbServerBaseTable* aTable, int64_t aRefNr) {
    std::vector<uint8_t> old = Buffer(aTable);
    aTable->RecordEngine()->ReadRecord(aTrans, aRefNr, old.data());
    if (aTable->IndicesEngine()) {
      const uint32_t result = aTable->IndicesEngine()->DeleteKeys(aTrans, aRefNr, old.data(), nullptr);
      if (result != 0) return result;
    }
    aTable->RecordEngine()->DeleteRecord(aTrans, aRefNr);
    return 0;
  }
  // The committed rows of aTable in physical order, read by the record
  // engine alone.
  std::vector<TRow> StoredRows(TzbServerBaseTable* aTable) {
    std::vector<TRow> rows;
    auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
    std::vector<uint8_t> r = Buffer(aTable);
    int64_t ref = 0;
    for (;;) {
      int64_t next = 0;
      aTable->RecordEngine()->ReadNextRecord(trans, ref, next, r.data());
      if (next == 0) break;
      rows.push_back(RowOf(aTable, r.data()));
      ref = next;
    }
    trans->Rollback();
    return rows;
  }

  TzbServerDatabase* fDb = nullptr;  // freed with the session
};

}  // namespace zbCursorTest
