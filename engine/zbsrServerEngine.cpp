#include "engine/zbsrServerEngine.h"

#include "foundation/zbllThread.h"
#include "storage/zbsrBufferManager.h"

// Placeholder bodies: replaced by the engine's implementation.
TzbServerEngine::TzbServerEngine(TComponent* aOwner) : TzbBaseServerEngine(aOwner) {}
TzbServerEngine::~TzbServerEngine() = default;
