#include "storage/zbsrHeapEngineBase.h"

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseHeaderAccess.h"

namespace {

const TzbSubEngineKindRegistration sHeapKind(
    {TzbBaseHeapEngine::StaticClass(), skrHeap, &TzbBaseSubEngine::CheckValidDictionary});

const TzbBaseHeapEngine::TzbKindClass* FindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseHeapEngine::FindEngineClass(aName);
  if (!cls) throw EzbBaseHeapEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"", {"Heap", aName});
  return cls;
}

}  // namespace

TzbBaseHeapEngine::TzbBaseHeapEngine(TzbBaseHeapDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
                                     std::unique_ptr<TzbHeapHeaderHandler> aHeaderHandler)
    : TzbBaseSubEngine(aDescriptor ? aDescriptor->ID() : 0, aDataFile ? aDataFile->_File()->fiZorbeVersion : 0),
      bheDataFile(aDataFile),
      bheHeaderHandler(std::move(aHeaderHandler)) {
  if (!aDataFile || !bheHeaderHandler) zbAssertionFailure("zbsrHeapEngineBase", __LINE__);
  bheHeaderHandler->hhhEngine = this;
  bheBlockHeapEngine = TzbBaseBlockHeapEngine::CreateEngine(
      aDescriptor ? aDescriptor->BlockHeapDescriptor() : nullptr, zbUsableBlockSize(*aDataFile->_File()),
      DataBlockHeaderSize(), bseTableVersion);
  if (!bheBlockHeapEngine)
    throw EzbBaseHeapEngineException(zbErr::InvalidDescriptor, "A block heap descriptor is required");
  bheBlockHeapEngine->SetOnChanged([this](PzbBlock aBlock, uint16_t aLive, uint16_t aFree, uint16_t aRecoverable) {
    BlockHeapChanged(aBlock, aLive, aFree, aRecoverable);
  });
}

TzbBaseHeapEngine::~TzbBaseHeapEngine() {
  bheBlockHeapEngine.reset();
  bheHeaderHandler.reset();
}

void TzbBaseHeapEngine::CheckDescriptor(TzbBaseHeapDescriptor* aDescriptor) {
  if (!aDescriptor || !aDescriptor->BlockHeapDescriptor())
    throw EzbBaseHeapEngineException(zbErr::InvalidDescriptor, "A block heap descriptor is required");
  TzbBaseBlockHeapEngine::CheckValidBaseFromDescriptor(aDescriptor->BlockHeapDescriptor());
}

void TzbBaseHeapEngine::CheckValidBaseFromDescriptor(TzbBaseHeapDescriptor* aDescriptor) {
  if (!aDescriptor) return;
  FindOrRaise(aDescriptor->HeapEngine())->CheckDescriptor(aDescriptor);
}

std::unique_ptr<TzbBaseHeapEngine> TzbBaseHeapEngine::CreateEngine(
    TzbBaseHeapDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
    std::unique_ptr<TzbHeapHeaderHandler> aHeaderHandler) {
  if (!aDescriptor) return nullptr;
  return FindOrRaise(aDescriptor->HeapEngine())->Create(aDescriptor, aDataFile, std::move(aHeaderHandler));
}

void TzbBaseHeapEngine::DataBlockCreated(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                                         PzbBlock aBlock) {
  bheHeaderHandler->DataBlockCreated(aTrans, aHeaderAccess, aBlock);
}

void TzbBaseHeapEngine::DataBlockDeleting(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                                          PzbBlock aBlock) {
  bheHeaderHandler->DataBlockDeleting(aTrans, aHeaderAccess, aBlock);
}

uint32_t TzbBaseHeapEngine::GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess) {
  return bheHeaderHandler->GetFirstManagmentBlock(aHeaderAccess);
}

void TzbBaseHeapEngine::SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess, uint32_t aBlockNumber) {
  bheHeaderHandler->SetFirstManagmentBlock(aHeaderAccess, aBlockNumber);
}
