#pragma once
// The sort engine contract: records of a table go in one by one, in any
// order, and come back in the order of one index. The table cursor sorts an
// index-less table in place with it (TzbServerTableCursor::stcSortRecords).
//
// An engine serves one sort on one thread and is then freed; it takes no
// lock. Whatever it keeps outside memory lives in temporary tables it makes
// through the abstract database it is given (the storage cannot reach the
// concrete engine), so those tables belong to that database's session and
// take their records in its transaction: a caller sorting outside one has
// every record of a run committed on its own.
//
//   zbspEmpty --Put--> zbspPutting --Get/Iterate/IterateSameKey--> zbspGetting
//       |                                                             ^
//       +---------------- Get/Iterate/IterateSameKey -----------------+
//   There is no way back: a Put while reading is a caller error.

#include <atomic>
#include <cstdint>
#include <memory>

#include "dictionary/zbsdServerServices.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllRegisterable.h"
#include "foundation/zbllTypes.h"

class TzbBaseKeyEngine;
class TzbDataDictionary;
class TzbIndexDescriptor;

// rirContinue or rirStop, declared with the dictionary's types.
enum TzbRecordIteratorResult : uint8_t;
// As the record engines call theirs: the sort hands out reference 0.
using TzbSortRecordIterator = TzbRecordIteratorResult (*)(void* aCookie, int64_t aRefNr, PzbByteArray aRecord);

ZB_DECLARE_EXCEPTION(EzbBaseSortEngineException, EzbServerException);

class TzbBaseSortEngine;
// A sort engine class: creates an engine for (database, dictionary, index).
using TzbSortEngineClass =
    TzbRegisteredClassOf<TzbBaseSortEngine, TzbSqlAbstractDatabase*, TzbDataDictionary*, TzbIndexDescriptor*>;

// The class the table cursor sorts with; nil until a sort engine unit has
// started (the merge sort fills it).
extern constinit std::atomic<const TzbSortEngineClass*> zbDefaultSortEngineClass;

class TzbBaseSortEngine : public TzbObject {
  ZB_CLASS(TzbBaseSortEngine, TzbObject)

 public:
  // Records of aDict's layout, ordered by aIndexDesc's key; both are only
  // read (the engine keeps copies). aDB receives the temporary tables and
  // must outlive the engine. Raises the dictionary's and the key engine's
  // errors for an index that does not fit aDict.
  TzbBaseSortEngine(TzbSqlAbstractDatabase* aDB, TzbDataDictionary* aDict, TzbIndexDescriptor* aIndexDesc);
  ~TzbBaseSortEngine() override;

  // Adds a copy of aRecord's first RecLen bytes; only before reading has
  // begun. 0 or the error of writing out what the engine held.
  virtual uint32_t Put(const uint8_t* aRecord) = 0;
  // The next record in key order into aRecord (nil: consumed, not copied);
  // 8706 "At end of table." when every record was handed out.
  virtual uint32_t Get(uint8_t* aRecord) = 0;
  // Hands the remaining records in key order to aIterator (cookie, reference
  // 0, record). When aData points to a non-nil buffer each record is copied
  // into it; otherwise aData's target (when aData is given) points at the
  // record inside the engine, valid until the next step. aKeyChanged, when
  // given, is set before each call: true for the first record of the call,
  // else whether its key differs from the previous one's. True when at
  // least one record was handed out and the iterator did not stop.
  virtual bool Iterate(PzbByteArray* aData, bool* aKeyChanged, TzbSortRecordIterator aIterator, void* aCookie) = 0;
  // As Iterate, but ends before the first record whose key differs from the
  // previous one's; that record is the first of the next read.
  virtual bool IterateSameKey(PzbByteArray* aData, TzbSortRecordIterator aIterator, void* aCookie) = 0;

  TzbDataDictionary* Dict() const noexcept { return bsDict.get(); }
  TzbDataDictionary* DictNoIdx() const noexcept { return bsDictNoIdx.get(); }
  TzbBaseKeyEngine* KeyEngine() const noexcept { return bsKeyEngine.get(); }
  uint32_t RecLen() const noexcept { return bsRecLen; }
  uint32_t RecLenBuf() const noexcept { return bsRecLenBuf; }

 protected:
  // aRecord1 against aRecord2 by the sort key: -1, 0 or 1.
  int8_t bsCompare(const uint8_t* aRecord1, const uint8_t* aRecord2) const;
  bool bsLess(const uint8_t* aRecord1, const uint8_t* aRecord2) const { return bsCompare(aRecord1, aRecord2) < 0; }

  TzbSqlAbstractDatabase* bsDB;  // not owned
  // aDict with the sort index alone (index 0), and aDict without indices
  // (the layout of the temporary tables).
  std::unique_ptr<TzbDataDictionary> bsDict;
  std::unique_ptr<TzbDataDictionary> bsDictNoIdx;
  std::unique_ptr<TzbBaseKeyEngine> bsKeyEngine;
  // One record buffer, and that rounded up to 16 bytes: a slot.
  uint32_t bsRecLen = 0;
  uint32_t bsRecLenBuf = 0;
};
