#include "storage/zbsrSortEngineBase.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"

constinit std::atomic<const TzbSortEngineClass*> zbDefaultSortEngineClass{nullptr};

TzbBaseSortEngine::TzbBaseSortEngine(TzbSqlAbstractDatabase* aDB, TzbDataDictionary* aDict,
                                     TzbIndexDescriptor* aIndexDesc)
    : bsDB(aDB) {
  // Copies, so that the caller's dictionary (often a table's frozen one)
  // stays as it is.
  bsDict = std::make_unique<TzbDataDictionary>();
  bsDict->Assign(aDict);
  bsDict->RemoveIndicesDescriptor();
  bsDictNoIdx = std::make_unique<TzbDataDictionary>();
  bsDictNoIdx->Assign(bsDict.get());
  TzbIndexDescriptor* index = bsDict->EnsureIndicesDescriptor()->AddIndex(aIndexDesc);
  bsRecLen = static_cast<uint32_t>(aDict->FieldsDescriptor()->RecordLength());
  bsRecLenBuf = (bsRecLen + 15) & ~uint32_t{15};
  bsKeyEngine = TzbBaseKeyEngine::CreateFor(index->KeyDescriptor());
}

// The key engine refers to bsDict's fields: it goes first.
TzbBaseSortEngine::~TzbBaseSortEngine() { bsKeyEngine.reset(); }

int8_t TzbBaseSortEngine::bsCompare(const uint8_t* aRecord1, const uint8_t* aRecord2) const {
  return bsKeyEngine->CompareRecord(aRecord1, aRecord2);
}
