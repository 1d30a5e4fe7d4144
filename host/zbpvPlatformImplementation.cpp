#include "host/zbpvPlatformImplementation.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "foundation/zbllThread.h"
#include "host/zbuiDialogService.h"
#include "platform/zbRtl.h"

namespace {

// --- Hidden windows ---------------------------------------------------------

struct TWindow {
  std::shared_ptr<const TzbWindowMethod> Method;  // nil: answers 0
  std::thread::id Owner;
};

// The windows' padlock: creation, release and lookups of all threads.
struct TWindowTable {
  std::mutex Lock;
  std::unordered_map<TzbWindowHandle, TWindow> Windows;
  TzbWindowHandle LastHandle = 0;
};

TWindowTable& Windows() {
  static TWindowTable table;
  return table;
}

// --- Terminating ------------------------------------------------------------

struct TTerminate {
  std::mutex Lock;
  TzbTerminateAction Action;
};

TTerminate& Terminate() {
  static TTerminate terminate;
  return terminate;
}

// Runs aCall on the main thread (at once when already there). Swallows what
// it raises: the hooks are called from handlers that must not raise, and a
// main thread that no longer takes calls is ending anyway.
void OnMainThread(const std::function<void()>& aCall) noexcept {
  try {
    zbCallInMainThread(aCall);
  } catch (...) {
  }
}

// The text of the exception being handled; false for an abort, which is
// the silent way out and shown to nobody.
bool CurrentExceptionText(std::string& aText) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const EAbort&) {
    return false;
  } catch (const Exception& e) {
    aText = e.Message();
  } catch (const std::exception& e) {
    aText = e.what();
  } catch (...) {
    aText = "Unknown exception";
  }
  return true;
}

// --- Installation -----------------------------------------------------------

std::mutex gPlatformImplementationInstallLock;
int gPlatformImplementationInstallCount = 0;

}  // namespace

TzbWindowHandle zbAllocateWindow(TzbWindowMethod aMethod) {
  TWindowTable& table = Windows();
  TWindow window;
  if (aMethod) window.Method = std::make_shared<const TzbWindowMethod>(std::move(aMethod));
  window.Owner = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(table.Lock);
  const TzbWindowHandle handle = ++table.LastHandle;
  table.Windows.emplace(handle, std::move(window));
  return handle;
}

void zbDeallocateWindow(TzbWindowHandle aWindow) {
  TWindowTable& table = Windows();
  std::shared_ptr<const TzbWindowMethod> method;
  {
    std::lock_guard<std::mutex> guard(table.Lock);
    auto it = table.Windows.find(aWindow);
    if (it == table.Windows.end()) return;
    // The method's captures are let go outside the padlock.
    method = std::move(it->second.Method);
    table.Windows.erase(it);
  }
}

bool zbDispatchWindowMessage(TzbWindowHandle aWindow, TzbMessage& aMessage) {
  TWindowTable& table = Windows();
  std::shared_ptr<const TzbWindowMethod> method;
  {
    std::lock_guard<std::mutex> guard(table.Lock);
    auto it = table.Windows.find(aWindow);
    if (it == table.Windows.end() || it->second.Owner != std::this_thread::get_id()) return false;
    if (aMessage.Msg == zbWmReleaseWindow) {
      method = std::move(it->second.Method);
      table.Windows.erase(it);
      aMessage.Result = 0;
      return true;
    }
    method = it->second.Method;
  }
  // Outside the padlock: the method may create or free windows itself.
  aMessage.Result = 0;
  if (method) (*method)(aMessage);
  return true;
}

bool zbWindowExists(TzbWindowHandle aWindow) {
  TWindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.Lock);
  return table.Windows.count(aWindow) != 0;
}

size_t zbWindowCount() {
  TWindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.Lock);
  return table.Windows.size();
}

TzbTerminateAction zbSetTerminateAction(TzbTerminateAction aAction) {
  TTerminate& terminate = Terminate();
  std::lock_guard<std::mutex> guard(terminate.Lock);
  TzbTerminateAction previous = std::move(terminate.Action);
  terminate.Action = std::move(aAction);
  return previous;
}

void zbShowCurrentException(TObject*) {
  std::string text;
  try {
    if (!CurrentExceptionText(text)) return;
  } catch (...) {
    return;
  }
  OnMainThread([&text] { zbDialogService().MessageDialog(text, mtError, mbOK); });
}

void zbTerminateApplication() {
  OnMainThread([] {
    TTerminate& terminate = Terminate();
    TzbTerminateAction action;
    {
      std::lock_guard<std::mutex> guard(terminate.Lock);
      action = terminate.Action;
    }
    if (action) action();
  });
}

void zbInstallPlatformHooks() {
  std::lock_guard<std::mutex> guard(gPlatformImplementationInstallLock);
  if (++gPlatformImplementationInstallCount != 1) return;
  zbHandleExceptionHook = &zbShowCurrentException;
  zbTerminateHook = &zbTerminateApplication;
  zbAllocateWindowProc = &zbAllocateWindow;
  zbDeallocateWindowProc = &zbDeallocateWindow;
}

void zbUninstallPlatformHooks() {
  std::lock_guard<std::mutex> guard(gPlatformImplementationInstallLock);
  if (gPlatformImplementationInstallCount == 0 || --gPlatformImplementationInstallCount != 0) return;
  if (zbDeallocateWindowProc == &zbDeallocateWindow) zbDeallocateWindowProc = nullptr;
  if (zbAllocateWindowProc == &zbAllocateWindow) zbAllocateWindowProc = nullptr;
  if (zbTerminateHook == &zbTerminateApplication) zbTerminateHook = nullptr;
  if (zbHandleExceptionHook == &zbShowCurrentException) zbHandleExceptionHook = nullptr;
}
