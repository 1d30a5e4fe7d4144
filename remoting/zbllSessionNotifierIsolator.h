#pragma once
// Sits between a session and a channel end that must hear of the session's
// end without being kept alive by it, and that may die first. The session's
// notifier list holds the isolator; the isolator holds its owner by a plain
// pointer. Whichever comes first, the session's end or the owner's Detach,
// cuts the link for good under the isolator's padlock, so the owner is told
// at most once and never after its Detach has returned.
//
// Threads: the session's end arrives on the thread that ends the session,
// Detach on the thread that closes the owner. The owner is told while the
// padlock is held: a Detach from another thread waits for that to finish.

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSessionNotifications.h"

class TzbPadlock;

class IzbSessionNotifierIsolator : public IzbSessionNotifier {
 public:
  static constexpr TGUID IID{"{7F665B4F-AC1E-43EA-97B7-546535F16627}"};
  virtual void Detach() = 0;

 protected:
  ~IzbSessionNotifierIsolator() = default;
};

class TzbSessionNotifierIsolator : public TzbInterfacedObject, public IzbSessionNotifierIsolator {
  ZB_CLASS(TzbSessionNotifierIsolator, TzbInterfacedObject)

 public:
  // Registers with aSessionNotifications. aOwner is not counted: it must
  // Detach before it dies.
  TzbSessionNotifierIsolator(IzbSessionNotifier* aOwner, IzbSessionNotifications* aSessionNotifications);
  ~TzbSessionNotifierIsolator() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // The session has ended: tells the owner unless it detached.
  void SessionDisconnected() override;
  // The owner closes: it is not told from now on, and the session forgets
  // the registration. Nothing once the session has ended.
  void Detach() override;

 private:
  void Lock();
  void Unlock() noexcept;

  IzbSessionNotifier* sniOwner;  // GUARDED_BY(sniPadlock); nil once cut
  TzbIntf<IzbSessionNotifications> sniSessionNotifications;  // GUARDED_BY(sniPadlock)
  TzbNotifierID sniNotifierID{};
  TzbPadlock* sniPadlock = nullptr;  // made on first use
};
