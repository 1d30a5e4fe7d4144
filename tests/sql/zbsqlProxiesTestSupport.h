/*
 * Builds small tables in a real engine and opens table proxies on them, either plainly or over a
 * cursor that records calls and fails on demand. The fixture opens the database and its proxy; a
 * test then builds a table, opens it and drives the proxy. With the recording cursor, calls pass
 * from the proxy through the overrides, which note them and either return a chosen error code or
 * go on to the engine. Work expected to raise is run through a helper that turns the exception
 * into comparable values.
 */
#pragma once
// The proxies over a real server engine: a database on the fixture's
// folder, its database proxy, tables built from field lists, and a table
// cursor whose BLOB calls can be made to fail one at a time.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "sql/access/zbsqlProxies.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace zbProxyTest {

// Units and DecPl go to the dictionary as they are: {"S", zbtNullString, 12, 0} is text with 12
// units, and integer columns leave both at 0.
struct TFieldDef {
  std::string Name;
  TzbFieldType Type;
  int32_t Units = 0;
  int32_t DecPl = 0;
};

struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  // Repeated keys are allowed unless a test says otherwise.
  TzbIndexDups Dups = idAll;
};

// The BLOB calls of a table cursor, each of which a test can make fail.
enum TBlobCall { bcCreate, bcWrite, bcGetLength, bcRead, bcTruncate, bcDelete, bcNone };

// The names are picked by the enum's numeric value, so they must stay in the order of TBlobCall,
// with None last.
inline const char* BlobCallName(TBlobCall aCall) {
  static const char* const names[] = {"Create", "Write", "GetLength", "Read", "Truncate", "Delete", "None"};
  return names[aCall];
}

// A working cursor with switches for failure. The settings are public and can be changed between
// calls; the lists only grow until a test clears them.
class TFailingBlobCursor : public TzbServerTableCursor {
  ZB_CLASS(TFailingBlobCursor, TzbServerTableCursor)

 public:
  using TzbServerTableCursor::TzbServerTableCursor;

  // Stays in force until changed: while it is set, every call of that kind fails, not just the
  // next one.
  TBlobCall FailCall = bcNone;
  uint32_t FailCode = 10200;
  // Holds the failed calls as well, in the order they were made.
  std::vector<TBlobCall> Calls;

  // A failing call returns before the base is reached, so no BLOB is created and aBlobNr keeps its
  // value. The other BLOB overrides work the same way.
  uint32_t BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) override {
    if (Fails(bcCreate)) return FailCode;
    return TzbServerTableCursor::BlobCreate(aFieldNo, aBlobNr);
  }
  uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override {
    if (Fails(bcWrite)) return FailCode;
    return TzbServerTableCursor::BlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  }
  uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    if (Fails(bcGetLength)) return FailCode;
    return TzbServerTableCursor::BlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg);
  }
  uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                       bool aReadOrg) override {
    if (Fails(bcRead)) return FailCode;
    return TzbServerTableCursor::BlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg);
  }
  uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength) override {
    if (Fails(bcTruncate)) return FailCode;
    return TzbServerTableCursor::BlobTruncate(aFieldNo, aBlobNr, aLength);
  }
  uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override {
    if (Fails(bcDelete)) return FailCode;
    return TzbServerTableCursor::BlobDelete(aFieldNo, aBlobNr);
  }

  // What the cursor was told of ranges and indices, and the batches it got.
  struct TRangeCall {
    int32_t LowFields, LowPartial;
    // Tells a missing key apart on its own, so a test need not infer it from an empty Low.
    bool HasLow;
    std::vector<uint8_t> Low;
    int32_t HighFields, HighPartial;
    bool HasHigh;
    std::vector<uint8_t> High;
  };
  std::vector<TRangeCall> Ranges;
  std::vector<std::string> IndexSwitches;
  std::vector<std::vector<uint8_t>> Batches;
  // The batch send (counted from 1) that fails with FailCode; 0 for none.
  int32_t FailBatch = 0;
  // Any value other than 0 is returned in place of a count, and aRecCount is then left untouched.
  uint32_t CountFailsWith = 0;
  bool CancelDuringBatch = false;

  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override {
    // A key arrives as a whole record, so RecordLength bytes are copied. The copy is needed
    // because the pointer belongs to the caller and the test looks at the bytes after the call.
    const auto length = static_cast<size_t>(Table()->FieldsDescriptor()->RecordLength());
    auto bytes = [&](const void* aKey) {
      return aKey ? std::vector<uint8_t>(static_cast<const uint8_t*>(aKey), static_cast<const uint8_t*>(aKey) + length)
                  : std::vector<uint8_t>{};
    };
    Ranges.push_back({aFieldCount1, aPartialLen1, aKeyData1 != nullptr, bytes(aKeyData1), aFieldCount2, aPartialLen2,
                      aKeyData2 != nullptr, bytes(aKeyData2)});
    return TzbServerTableCursor::sbcRangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1,
                                             aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2);
  }
  uint32_t sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) override {
    // Noted before the engine is asked, so a switch it refuses is in the list too.
    IndexSwitches.push_back(aIndexName);
    return TzbServerTableCursor::sbcSwitchToIndex(aIndexName, aIndexID, aPosnOnRec);
  }
  uint32_t sbcRecordInsertBatch(TzbMemoryStream* aStream) override {
    const auto* data = static_cast<const uint8_t*>(aStream->Memory());
    Batches.emplace_back(data, data + aStream->Size());
    // The batch has already been added, so the size is its number counted from 1: with FailBatch =
    // 2 the second send fails without reaching the engine. A FailBatch of 0 can never match.
    if (FailBatch == static_cast<int32_t>(Batches.size())) return FailCode;
    const uint32_t result = TzbServerTableCursor::sbcRecordInsertBatch(aStream);
    // The statement is cancelled while the batch goes out.
    if (CancelDuringBatch) zbThreadCancelFlag()->store(1);
    return result;
  }
  uint32_t sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override {
    if (CountFailsWith) return CountFailsWith;
    return TzbServerTableCursor::sbcGetRecordCount(aOption, aRecCount, aEstimate);
  }

 private:
  bool Fails(TBlobCall aCall) {
    Calls.push_back(aCall);
    return FailCall == aCall;
  }
};

// Owns the proxy but not the database, which dictates the order of the clean-up. Tests may leave a
// transaction open; TearDown rolls it back.
class TProxyTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    // Statements run with small budgets here: their work and result tables
    // past the budget need a temporary store, as on a server.
    fEngine->BufferManager()->SetTempStoreSize(64);
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u);
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  }
  void TearDown() override {
    // Transactions can be nested, so levels are rolled back until the engine reports none. fDb is
    // still null if SetUp failed early, hence the check.
    if (fDb && fDb->TransContext()) {
      int32_t level = 0;
      while (fDb->TransactionGetLevel(level) == 0) fDb->TransactionRollback();
    }
    // The proxy works on fDb, which goes with the session in the base TearDown, so it has to be
    // deleted first.
    delete fProxy;
    fProxy = nullptr;
    TEngineTest::TearDown();
  }

  // Returns the engine's code and checks nothing itself; callers compare it with 0.
  uint32_t BuildTable(const std::string& aName, const std::vector<TFieldDef>& aFields,
                      const std::vector<TIndexDef>& aIndices = {}) {
    TzbDataDictionary dict;
    for (const TFieldDef& f : aFields) {
      dict.FieldsDescriptor()->AddField(f.Name, "", f.Type, f.Units, f.DecPl, false);
      // The descriptor is added once, at the first BLOB column, however many follow. The
      // auto-increment one is handled likewise.
      if (zbcBlobTypes.Contains(f.Type) && !dict.BlobDescriptor()) dict.AddBlobDescriptor();
      if (f.Type == zbtAutoInc && !dict.AutoIncDescriptor()) dict.AddAutoIncDescriptor();
    }
    for (const TIndexDef& index : aIndices) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex(index.Name, 0, index.Dups, "",
                         TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (const std::string& f : index.Fields) key->Add(f);
    }
    // A table without indexes must carry no index descriptor at all, not an empty one.
    if (aIndices.empty()) dict.RemoveIndicesDescriptor();
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }
  // The caller deletes the proxy.
  TzbSqlTableProxy* Open(const std::string& aName, TzbSqlOpenmode aMode = somWriteShared) {
    return fProxy->TableByName(nullptr, "", aName, "", aMode, true);
  }
  // A proxy over a cursor of aName whose BLOB calls can fail.
  TzbSqlTableProxy* OpenFailing(const std::string& aName, TFailingBlobCursor*& aCursor) {
    TzbAbstractCursor* plain = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // only noted here.
    EXPECT_EQ(0u, fDb->CursorOpen(plain, aName, "", omReadWrite, smShared, 10000, false));
    auto* table = static_cast<TzbServerTableCursor*>(plain)->Table();
    // The derived cursor is created on the table of the plain one, which is freed only afterwards.
    // aCursor lets the test steer the cursor, and is to be used only while the proxy lives.
    aCursor = zbCreateServerObject<TFailingBlobCursor>(fDb, table, 10000u, omReadWrite, smShared, false);
    TzbAbstractServerObject::FreeObject(plain);
    return zbNew<TzbSqlTableProxy>(nullptr, fProxy, aCursor, aName, "", somWriteShared, false);
  }
  uint32_t StartTransaction() { return fDb->TransactionStart(false, false); }

  TzbServerDatabase* fDb = nullptr;  // freed with the session
  TzbSqlDatabaseProxy* fProxy = nullptr;
};

// The text of a failure: the exception's message without the engine's
// decoration, and its code.
struct TFailure {
  std::string Text;
  uint32_t Code = 0;
  std::string Class;
};

// Exceptions with an engine code are caught first; the others report code 0. Work that raises
// nothing yields "<no failure>", so a missing exception shows up as a mismatch. Anything not
// derived from these two classes passes through.
inline TFailure FailureOf(const std::function<void()>& aWork) {
  try {
    aWork();
  } catch (const EzbBaseException& e) {
    return {e.GetProcessedErrorString(), e.GetErrorCode(), e.ClassName()};
  } catch (const Exception& e) {
    return {e.Message(), 0, e.ClassName()};
  }
  return {"<no failure>", 0, ""};
}

}  // namespace zbProxyTest
