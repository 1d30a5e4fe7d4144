/*
 * Ties block heap descriptors to the engine classes registered by name: checking and creating
 * share one lookup that throws for an unknown name, and occupancy changes reach the owner through
 * one optional callback.
 */
#include "storage/zbsrBlockHeapEngineBase.h"

#include "dictionary/zbsdSubEngineDescriptors.h"

namespace {

const TzbSubEngineKindRegistration sBlockHeapKind(
    {TzbBaseBlockHeapEngine::StaticClass(), skrBlockHeap, &TzbBaseSubEngine::CheckValidDictionary});

// Never returns nil, so both callers below dereference the result unchecked.
const TzbBaseBlockHeapEngine::TzbKindClass* BlockHeapEngineBaseFindOrRaise(const std::string& aName) {
  const auto* cls = TzbBaseBlockHeapEngine::FindEngineClass(aName);
  if (!cls)
    throw EzbBaseBlockHeapEngineException(zbErr::UnsupportedSubEngine, "Unknown %s engine: \"%s\"",
                                          {"BlockHeap", aName});
  return cls;
}

}  // namespace

// A nil descriptor is accepted and gives the engine ID 0. The largest segment size stays 0 here,
// so a derived class has to set it.
TzbBaseBlockHeapEngine::TzbBaseBlockHeapEngine(TzbBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize,
                                               uint16_t aHeaderSize, int32_t aTableVersion)
    : TzbBaseSubEngine(aDescriptor ? aDescriptor->ID() : 0, aTableVersion),
      bbheBlockSize(aBlockSize),
      bbheHeaderSize(aHeaderSize) {}

void TzbBaseBlockHeapEngine::CheckValidBaseFromDescriptor(TzbBaseBlockHeapDescriptor* aDescriptor) {
  if (!aDescriptor) return;
  // Static checks have no virtual dispatch; the lookup by engine name is what selects the concrete
  // class's check.
  BlockHeapEngineBaseFindOrRaise(aDescriptor->BlockHeapEngine())->CheckDescriptor(aDescriptor);
}

std::unique_ptr<TzbBaseBlockHeapEngine> TzbBaseBlockHeapEngine::CreateEngine(TzbBaseBlockHeapDescriptor* aDescriptor,
                                                                             uint32_t aBlockSize,
                                                                             uint16_t aHeaderSize,
                                                                             int32_t aTableVersion) {
  if (!aDescriptor) return nullptr;
  return BlockHeapEngineBaseFindOrRaise(aDescriptor->BlockHeapEngine())->Create(aDescriptor, aBlockSize, aHeaderSize, aTableVersion);
}

void TzbBaseBlockHeapEngine::DoChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength,
                                       uint16_t aRecoverable) {
  // Calling an empty std::function throws std::bad_function_call, so an engine without a listener
  // must skip the call.
  if (bbheOnChanged) bbheOnChanged(aBlock, aLiveSegments, aFreeAreaLength, aRecoverable);
}
