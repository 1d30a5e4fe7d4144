#include "foundation/zbllPlatformInterface.h"

namespace {

thread_local bool tIsMainThread = false;

// Static initialisers run on the main thread before main(); this one is
// linked in with zbIsMainThread, so whoever asks gets a flag that was set.
[[maybe_unused]] const bool gMainThreadMarked = (tIsMainThread = true);

}  // namespace

constinit TzbLoginPrompt zbLoginPrompt = nullptr;
constinit TzbPickServerPrompt zbPickServerPrompt = nullptr;
constinit TzbJournalPrompt zbJournalPrompt = nullptr;
constinit TzbHandleExceptionHook zbHandleExceptionHook = nullptr;
constinit TzbTerminateHook zbTerminateHook = nullptr;
constinit TzbAllocateWindowProc zbAllocateWindowProc = nullptr;
constinit TzbDeallocateWindowProc zbDeallocateWindowProc = nullptr;

bool zbIsMainThread() noexcept { return tIsMainThread; }
