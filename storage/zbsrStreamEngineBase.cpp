#include "storage/zbsrStreamEngineBase.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbsrBufferManager.h"

namespace {

const TzbSubEngineKindRegistration sStreamKind(
    {TzbBaseStreamEngine::StaticClass(), skrStream, &TzbBaseStreamEngine::CheckValidDictionary});

const TzbBaseStreamEngine::TzbKindClass* FindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseStreamEngine::FindEngineClass(aName);
  if (!cls) throw EzbStreamEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"stream", aName});
  return cls;
}

}  // namespace

TzbBaseStreamEngine::TzbBaseStreamEngine(TzbBaseStreamDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
                                         TzbBaseTransaction* /*aTrans*/)
    : TzbBaseSubEngine(aDescriptor ? aDescriptor->ID() : 0, aDataFile->_File()->fiZorbeVersion),
      bseDataFile(aDataFile) {}

void TzbBaseStreamEngine::CheckValidDictionary(TzbBaseTableDescriptor& aTable) {
  if (auto* dictionary = dynamic_cast<TzbDataDictionary*>(&aTable))
    CheckValidFromDescriptor(dictionary->StreamDescriptor());
}

void TzbBaseStreamEngine::CheckValidFromDescriptor(TzbBaseStreamDescriptor* aDescriptor) {
  if (!aDescriptor) return;
  FindOrRaise(aDescriptor->StreamEngine())->CheckDescriptor(aDescriptor);
}

std::unique_ptr<TzbBaseStreamEngine> TzbBaseStreamEngine::CreateEngine(TzbBaseStreamDescriptor* aDescriptor,
                                                                       TzbBlockAccess* aDataFile,
                                                                       TzbBaseTransaction* aTrans) {
  return FindOrRaise(aDataFile->_File()->fiStreamEngineName)->Create(aDescriptor, aDataFile, aTrans);
}

std::unique_ptr<TzbBaseStreamEngine> TzbBaseStreamEngine::CreateEngine(TzbDataDictionary& aDictionary,
                                                                       TzbBlockAccess* aDataFile,
                                                                       TzbBaseTransaction* aTrans) {
  return CreateEngine(aDictionary.StreamDescriptor(), aDataFile, aTrans);
}

void TzbBaseStreamEngine::Initialize(TzbBaseStreamDescriptor* aDescriptor) {
  bseID = aDescriptor ? aDescriptor->ID() : 0;
}

void TzbBaseStreamEngine::Initialize(TzbDataDictionary& aDictionary) { Initialize(aDictionary.StreamDescriptor()); }
