#pragma once
// The services the engine reaches only when a user interface exists: prompts,
// showing an exception, ending the application, and hidden message windows
// for message threads. They are process-wide hook variables, all empty at
// start. The host's user-interface layer fills them in before any server
// component starts and empties them after the components have stopped; in
// between they do not change, so they are read without locking. Code that
// needs a service calls it only when the hook is set and otherwise takes the
// fallback named below. A host running as a daemon leaves the three prompts
// empty, so that nothing waits for a user; the other hooks it fills in every
// mode, as message threads cannot start without their windows.
//
// The variables are plain function pointers so that they are empty before
// any static initialiser runs, whatever the order in which units start.

#include <cstdint>
#include <functional>
#include <string>

class TObject;
class TStringList;

// The calling thread's main-thread flag: true only on the thread that
// initialised the foundation (the program's main thread).
bool zbIsMainThread() noexcept;

// How journal recovery presents a journal it found after a crash.
enum TzbJournalState : uint8_t {
  jsComplete,    // complete: the user chooses to commit or roll back
  jsIncomplete,  // incomplete: recovery is impossible
  jsTrash,       // could not be processed (the exception text is shown)
  jsSkipping,    // a file could not be processed and was skipped (text shown)
};

// A window message as the message threads receive it.
struct TzbMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};
using TzbWindowMethod = std::function<void(TzbMessage& aMessage)>;
using TzbWindowHandle = uintptr_t;  // 0: none

// True when the user confirmed; may change both values. Asked only on the
// main thread; unset, or on another thread, the answer is "not confirmed".
using TzbLoginPrompt = bool (*)(std::string& aUserName, std::string& aPassword);
extern TzbLoginPrompt zbLoginPrompt;

// True when the user chose a server (aServerName). Asked only on the main
// thread; when not confirmed the transport takes the first name of its
// sorted list.
using TzbPickServerPrompt = bool (*)(const TStringList& aServers, std::string& aServerName);
extern TzbPickServerPrompt zbPickServerPrompt;

// True when the user accepted. Unset: no question; for a complete journal
// the caller goes on as if the user had accepted.
using TzbJournalPrompt = bool (*)(TzbJournalState aState, const std::string& aAlias,
                                  const std::string& aPath, const std::string& aFileName,
                                  const std::string& aExceptionText);
extern TzbJournalPrompt zbJournalPrompt;

// Shows the exception being handled, from inside a handler that swallows it.
// Unset: the exception is swallowed unseen.
using TzbHandleExceptionHook = void (*)(TObject* aSender);
extern TzbHandleExceptionHook zbHandleExceptionHook;

// Asks the application to end. Unset: nothing happens.
using TzbTerminateHook = void (*)();
extern TzbTerminateHook zbTerminateHook;

// Creates a hidden window whose messages go to aMethod, on the calling
// thread. Unset: a message thread cannot start and raises its error with
// zbNoPlatformImplementationText.
using TzbAllocateWindowProc = TzbWindowHandle (*)(TzbWindowMethod aMethod);
extern TzbAllocateWindowProc zbAllocateWindowProc;

// Destroys a window made by zbAllocateWindowProc. Unset: nothing happens.
using TzbDeallocateWindowProc = void (*)(TzbWindowHandle aWindow);
extern TzbDeallocateWindowProc zbDeallocateWindowProc;

// The message-thread error while zbAllocateWindowProc is unset. Clients see
// this text, so it stays as the engine has always written it.
inline constexpr const char* zbNoPlatformImplementationText =
    "A platform implementation unit (e.g. zbpvPlatformImplementation or "
    "Fmx.zbpvPlatformImplementation) must be added to the USES clause.";
