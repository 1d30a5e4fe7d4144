/*
 * Registers the record engine kind and holds what its engines share: finding the class a record
 * descriptor names, checking a table's dictionary against it, and setting up the data file, record
 * length and scratch buffer. Both CreateEngine forms end in the same lookup, and the class found
 * there constructs the engine.
 */
#include "storage/zbsrRecordEngineBase.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"

namespace {

const TzbSubEngineKindRegistration sRecordKind(
    {TzbBaseRecordEngine::StaticClass(), skrRecord, &TzbBaseRecordEngine::CheckValidDictionary});

const TzbBaseRecordEngine::TzbKindClass* RecordEngineBaseFindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseRecordEngine::FindEngineClass(aName);
  if (!cls)
    throw EzbBaseRecordEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"Record", aName});
  return cls;
}

uint16_t RecordLengthOf(TzbBaseRecordDescriptor* aDescriptor) {
  auto* fields = static_cast<TzbFieldsDescriptor*>(
      aDescriptor->GetRelatedDescriptorOfType(TzbFieldsDescriptor::StaticClass()));
  const int32_t length = fields->RecordLength();
  // Tested while still 32 bits wide: 65535 passes and 65536 raises, where the cast alone would
  // turn 65536 into 0.
  if (length < 0 || length > 0xFFFF) throw EzbBaseRecordEngineException(zbErr::MaxRecordSizeExceeded);
  return static_cast<uint16_t>(length);
}

}  // namespace

// aDescriptor must not be nil, as the initialisers already read its id and file number;
// CreateEngine filters nil out beforehand.
TzbBaseRecordEngine::TzbBaseRecordEngine(TzbBaseRecordDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                                         TzbBaseTransaction* /*aTrans*/)
    : TzbBaseSubEngine(aDescriptor->ID(), VersionOf(aFiles)),
      breDataFile(FileOf(aFiles, aDescriptor->FileNumber())),
      breRecordLength(0) {
  // A derived constructor's body runs only after this test, so it can rely on breDataFile being
  // set.
  if (!breDataFile)
    throw EzbBaseRecordEngineException(zbErr::InvalidDescriptorNumber, "Invalid file number: %d",
                                       {aDescriptor->FileNumber()});
  breRecordLength = RecordLengthOf(aDescriptor);
  // Sized from the checked length, so it must follow the assignment above.
  TempRecBuf.resize(breRecordLength);
}

void TzbBaseRecordEngine::CheckValidDictionary(TzbBaseTableDescriptor& aTable) {
  TzbBaseRecordDescriptor* descriptor = aTable.RecordDescriptor();
  // A table without a record descriptor passes, as there is no engine name to look up.
  if (!descriptor) return;
  RecordEngineBaseFindOrRaise(descriptor->RecordEngine())->CheckDescriptor(aTable);
}

std::unique_ptr<TzbBaseRecordEngine> TzbBaseRecordEngine::CreateEngine(TzbBaseRecordDescriptor* aDescriptor,
                                                                       const TzbBlockAccessList& aFiles,
                                                                       TzbBaseTransaction* aTrans) {
  // The caller must test for this null result; no default engine stands in.
  if (!aDescriptor) return nullptr;
  return RecordEngineBaseFindOrRaise(aDescriptor->RecordEngine())->Create(aDescriptor, aFiles, aTrans);
}

std::unique_ptr<TzbBaseRecordEngine> TzbBaseRecordEngine::CreateEngine(TzbBaseTableDescriptor& aDataDict,
                                                                       const TzbBlockAccessList& aFiles,
                                                                       TzbBaseTransaction* aTrans) {
  // A table whose record descriptor is nil therefore gives a null pointer too.
  return CreateEngine(aDataDict.RecordDescriptor(), aFiles, aTrans);
}
