/*
 * Registers the record compression kind and its Null engine, and turns the engine name held by a
 * descriptor into a registered class. Checking and creating share one lookup, so an unknown name
 * raises the same exception from both. A nil descriptor skips the lookup: the check passes and
 * creation yields a Null engine.
 */
#include "storage/zbsrRecordCompressionEngineBase.h"

#include "dictionary/zbsdSubEngineDescriptors.h"

namespace {

const TzbSubEngineKindRegistration sCompressionKind({TzbBaseRecordCompressionEngine::StaticClass(),
                                                     skrRecordCompression, &TzbBaseSubEngine::CheckValidDictionary});
const TzbSubEngineRegistration<TzbNullRecordCompressionEngine> sNullRegistration({"Null"});

const TzbBaseRecordCompressionEngine::TzbKindClass* RecordCompressionEngineBaseFindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseRecordCompressionEngine::FindEngineClass(aName);
  if (!cls)
    throw EzbBaseRecordCompressionEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                                                  {"RecordCompression", aName});
  return cls;
}

}  // namespace

// The nil test sits in the initialiser because the base class needs the id before the body runs;
// nil gives id 0.
TzbBaseRecordCompressionEngine::TzbBaseRecordCompressionEngine(TzbBaseRecordCompressionDescriptor* aDescriptor,
                                                               int32_t aTableVersion)
    : TzbBaseSubEngine(aDescriptor ? aDescriptor->ID() : 0, aTableVersion), brceDescriptor(aDescriptor) {}

void TzbBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(TzbBaseRecordCompressionDescriptor* aDescriptor) {
  if (!aDescriptor) return;
  RecordCompressionEngineBaseFindOrRaise(aDescriptor->RecordCompressionEngine())->CheckDescriptor(aDescriptor);
}

std::unique_ptr<TzbBaseRecordCompressionEngine> TzbBaseRecordCompressionEngine::CreateEngine(
    TzbBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion) {
  // Built directly instead of by name, so this path needs no lookup. The caller gets a working
  // engine, not a null pointer, and its CompressRecord answer of 0 keeps records stored as they
  // are.
  if (!aDescriptor) return std::make_unique<TzbNullRecordCompressionEngine>(nullptr, aTableVersion);
  return RecordCompressionEngineBaseFindOrRaise(aDescriptor->RecordCompressionEngine())->Create(aDescriptor, aTableVersion);
}

void TzbNullRecordCompressionEngine::DecompressRecord(const uint8_t* /*aSource*/, uint16_t /*aSize*/,
                                                      uint8_t* /*aTarget*/) {
  // Raised before aTarget is touched, so the caller's buffer keeps its contents.
  throw EzbNullRecordCompressionEngineException(zbErr::NotSupported,
                                                "DecompressRecord is not supported by TzbNullRecordCompressionEngine");
}
