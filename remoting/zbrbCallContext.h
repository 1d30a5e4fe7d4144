#pragma once
// The call context: for the running thread, the chain of processes the
// current remote call has come through. Its routing path ends with the
// context's own identity.
//
// The contexts of one thread form a stack. A new context installs itself as
// the thread's current one and remembers (counts) the one it replaced; when
// it dies it puts that one back. Contexts end in the reverse order of their
// creation, on the thread that made them: anything else is a programming
// error (an assertion in debug builds, a logged error in release builds).
//
// Threads: a context belongs to the thread that made it; other threads only
// count references to it.

#include <atomic>
#include <cstdint>

#include "foundation/memory/zbllMemoryManager.h"
#include "remoting/zbrbTypes.h"

// The block that opens every remoting request: the context ID
// (IzbCallContext's GUID), the version and the caller's path.
inline constexpr int32_t zbCallContextVersion = 1;

class TzbCallContext : public TzbLowInterfacedObject, public IzbCallContext {
  ZB_CLASS(TzbCallContext, TzbLowInterfacedObject)

 public:
  // A root context: its path is its own identity alone.
  TzbCallContext() noexcept;
  // A context for a call that came along aPath.
  explicit TzbCallContext(const TzbRoutingPath& aPath) noexcept;
  // Puts the replaced context back as the thread's current one.
  ~TzbCallContext() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  TzbRoutingPath GetPath() override { return ccPath; }
  HRESULT WriteTo(IzbWriter* aWriter) override;
  // Whether aContext's path is not longer than this one's and its last
  // element stands at the same place in this one's.
  bool IsCallerOf(IzbCallContext* aContext) override;
  // The same for any object with a routing path: S_OK or S_FALSE.
  HRESULT IsCallerOf(IzbRoutingPath* aRoutingPath);
  void Enter() override { ++ccInCall; }
  void Leave() override { --ccInCall; }
  uint32_t ThreadID() override { return ccThreadID; }
  bool InCall() override { return ccInCall > 0; }

  // The context's identity, the last element of its path.
  const TzbObjectIdentity& Identity() const noexcept { return ccPath.back(); }

 private:
  void Install() noexcept;

  std::atomic<uint32_t> ccTickCount;  // at creation; 0 once dying
  TzbIntf<IzbCallContext> ccPrevContext;
  std::atomic<TzbCallContext*>* ccThreadVar = nullptr;
  int32_t ccInCall = 0;  // only the owning thread changes it
  TzbRoutingPath ccPath;
  uint32_t ccThreadID = 0;
};

// The thread's current context; when it has none, a new root context, which
// becomes current while aContext (or anyone) holds it. S_OK.
HRESULT zbGetCallContext(TzbIntf<IzbCallContext>& aContext);

// Reads a call context block: RPC_E_INVALID_HEADER for another ID,
// RPC_E_VERSION_MISMATCH for a version of 2 or more; else S_OK and a new
// context with the read path and its own identity, the thread's current one
// while it lives. A damaged path raises the reader's error. On failure the
// thread's current context stays as it was.
HRESULT zbReadCallContext(IzbReader* aReader, TzbIntf<IzbCallContext>& aContext);

// Whether the calling thread has a current context (without making one).
bool zbHasCallContext() noexcept;
