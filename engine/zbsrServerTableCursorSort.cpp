// Sorting a table in place: every record goes into a sort engine in one
// transaction level, then the record engine overwrites the records one by
// one, in physical order, with what the engine hands back, in a second
// level under the exclusive content lock. The number of records stays.

#include <exception>
#include <memory>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "platform/zbRtl.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrSortEngineBase.h"

namespace {

// A record of the table into the sort engine; a refusal ends the iteration.
TzbIteratorResult zbSortPutRecord(void* aCookie, uint8_t* aRecord) {
  if (const uint32_t result = static_cast<TzbBaseSortEngine*>(aCookie)->Put(aRecord))
    throw EzbServerEngineException(result);
  return irContinue;
}

// One level of the cursor's transaction context, rolled back unless it was
// committed.
class TSortLevel {
 public:
  explicit TSortLevel(TzbServerTransContext& aContext) : fContext(aContext) {}
  ~TSortLevel() {
    if (fOpen) fContext.stcTransactionRollback();
  }
  TSortLevel(const TSortLevel&) = delete;
  TSortLevel& operator=(const TSortLevel&) = delete;

  uint32_t Start(bool aOverrideForceFailSafe) {
    const uint32_t result = fContext.stcTransactionStart(false, false, aOverrideForceFailSafe, true, false);
    fOpen = result == 0;
    return result;
  }
  uint32_t Commit() {
    const uint32_t result = fContext.stcTransactionCommit();
    if (result == 0) fOpen = false;
    return result;
  }

 private:
  TzbServerTransContext& fContext;
  bool fOpen = false;
};

}  // namespace

uint32_t TzbServerTableCursor::stcSortRecords(TzbIndexDescriptor* aIndexDesc) {
  try {
    // Records are overwritten in physical order, which only that order sees.
    if (stcIndexEngine) zbAssertionFailure("zbsrServerTableCursorSort", __LINE__);
    // The sort engine knows records by a whole dictionary's layout.
    TzbServerRootTable* root = stcTable->Root();
    if (stcTable->TableDescriptor() != root->Dictionary()) return asoNotSupported("stcSortRecords");
    const TzbSortEngineClass* sortClass = zbDefaultSortEngineClass.load();
    auto* database = dynamic_cast<TzbSqlAbstractDatabase*>(Database());
    if (!sortClass || !database) return asoNotSupported("stcSortRecords");
    const std::unique_ptr<TzbBaseSortEngine> sort = sortClass->Create(database, root->Dictionary(), aIndexDesc);

    {
      // A temporary table's records need no fail-safe commit.
      TSortLevel level(*sbcTransContext);
      if (const uint32_t result = level.Start(root->TableScope() != tsPersistent)) return result;
      if (const uint32_t result = sbcIterate(&sbcRecordBuffer, nullptr, &zbSortPutRecord, false, sort.get()))
        return result;
      if (const uint32_t result = level.Commit()) return result;
    }

    {
      TSortLevel level(*sbcTransContext);
      if (const uint32_t result = level.Start(false)) return result;
      if (const uint32_t result = sbcBeginContentLock(true, false)) return result;
      try {
        stcTable->RecordEngine()->ReplaceAllRecords(ActiveTrans(),
                                                    [&sort](PzbByteArray aRecord) { return sort->Get(aRecord); });
      } catch (...) {
        sbcEndContentLock();
        throw;
      }
      sbcEndContentLock();
      // Records the table had no room for mean the table changed under the
      // sort: nothing of it may stay.
      if (sort->Get(nullptr) != zbErr::AtEndOfTable) return zbErr::NoErrorCode;
      if (const uint32_t result = level.Commit()) return result;
    }
    sbcSetToBegin();
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}
