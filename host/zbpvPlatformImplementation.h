#pragma once
// The host's side of the foundation's general hooks: hidden message windows
// for the message threads, showing the exception being handled, and ending
// the application. They are installed in every mode, the daemon included:
// a message thread (the shared-memory transport's mutex owner among them)
// cannot start without a window.
//
// A hidden window here is a handle in a process-wide table with the method
// it was created for and the thread that created it. The message threads
// keep queues of their own and dispatch their messages themselves; the
// window is what names them and what they release when they end.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/zbllPlatformInterface.h"

// Destroys the window it reaches, whatever method the window has; the
// result is 0.
inline constexpr uint32_t zbWmReleaseWindow = 0xB021;

// Creates a hidden window owned by the calling thread whose messages go to
// aMethod (none: the window answers every message with 0). Handles are
// never given twice in a process, so a stale handle names no window. Any
// thread, at the same time as others.
TzbWindowHandle zbAllocateWindow(TzbWindowMethod aMethod);
// Sends the release message to aWindow, which destroys it. An unknown or
// already destroyed window: nothing happens. Any thread.
void zbDeallocateWindow(TzbWindowHandle aWindow);
// Delivers aMessage to aWindow on the calling thread, which must be the one
// that created it (a window receives its messages on its own thread): false
// and nothing delivered for another thread or a window that does not exist.
// The release message destroys the window; every other message goes to its
// method. An exception of the method reaches the caller.
bool zbDispatchWindowMessage(TzbWindowHandle aWindow, TzbMessage& aMessage);
bool zbWindowExists(TzbWindowHandle aWindow);
// Windows alive now (all threads).
size_t zbWindowCount();

// What ending the application does: the main form registers its loop's
// Terminate, a daemon its own stop. Runs on the main thread. Answers the
// action that was registered before, so a caller can put it back.
using TzbTerminateAction = std::function<void()>;
TzbTerminateAction zbSetTerminateAction(TzbTerminateAction aAction);

// The implementations behind zbHandleExceptionHook and zbTerminateHook.
// Both may be called on any thread: the exception's text is taken there and
// shown, as an error box of the dialog service, on the main thread; the
// terminate action runs on the main thread. Neither raises.
void zbShowCurrentException(TObject* aSender);
void zbTerminateApplication();

// A button's work on a page: what it raises goes to the application's
// exception handler and the page stays as it was.
template <class F>
void zbGuardedUiAction(TObject* aSender, F&& aWork) {
  try {
    aWork();
  } catch (...) {
    zbShowCurrentException(aSender);
  }
}

// Counted: the first install fills zbAllocateWindowProc,
// zbDeallocateWindowProc, zbHandleExceptionHook and zbTerminateHook, the
// last uninstall clears them in reverse order (each only while it still
// holds what was filled). Program start installs before any component
// starts, after the prompt hooks of the dialogs.
void zbInstallPlatformHooks();
void zbUninstallPlatformHooks();

// Installs for its lifetime.
class TzbPlatformImplementationUnit {
 public:
  TzbPlatformImplementationUnit() { zbInstallPlatformHooks(); }
  ~TzbPlatformImplementationUnit() { zbUninstallPlatformHooks(); }
  TzbPlatformImplementationUnit(const TzbPlatformImplementationUnit&) = delete;
  TzbPlatformImplementationUnit& operator=(const TzbPlatformImplementationUnit&) = delete;
};
