#include "engine/zbsrServerEngine.h"

#include "foundation/zbllThread.h"
#include "storage/zbsrBufferManager.h"

// Placeholder bodies: replaced by the engine's implementation.
TzbServerEngine::TzbServerEngine(TComponent* aOwner) : TzbBaseServerEngine(aOwner) {}
TzbServerEngine::~TzbServerEngine() = default;
uint32_t TzbServerEngine::seCloseInactiveFolders() { return 12289; }
uint32_t TzbServerEngine::seCloseInactiveTables() { return 12289; }
void TzbServerEngine::seCleanupPass() {}
