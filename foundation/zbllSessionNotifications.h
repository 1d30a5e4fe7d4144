#pragma once
// A session's list of notifiers: parts of the system register an
// IzbSessionNotifier on a session to learn when it goes away. The list is
// aggregated into whatever carries the session (the engine's session, a
// transport's session callback, a client session) and handed out as
// IzbSessionNotifications.
//
// Threads: Add and Remove may run on any thread at once, also while
// Disconnected runs; notifiers are called outside the list's padlock, one at
// a time, oldest first, on the thread that disconnects the session.

#include <cstdint>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllTypes.h"
#include "platform/zbInterface.h"

class TzbPadlock;

class IzbSessionNotifier : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{62A6E9AD-95E2-44E7-9453-521AAA3225DC}"};

  // The session has ended; called once.
  virtual void SessionDisconnected() = 0;

 protected:
  ~IzbSessionNotifier() = default;
};

class IzbSessionNotifications : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{71FF0375-69C1-44DF-B24A-D4228619DE5A}"};

  // Keeps a counted reference to aNotifier until it is removed or called;
  // the null ID (all zero) for a nil notifier.
  virtual TzbNotifierID Add(IzbSessionNotifier* aNotifier) = 0;
  // An ID of another list, or of a notifier already gone, is ignored.
  virtual void Remove(const TzbNotifierID& aID) = 0;

 protected:
  ~IzbSessionNotifications() = default;
};

class TzbSessionNotifications;

// One registered notifier; a member of its list's chain while registered.
class TzbSessionNotifierItem : public TzbObject {
  ZB_CLASS(TzbSessionNotifierItem, TzbObject)

 public:
  TzbSessionNotifierItem(TzbSessionNotifications* aParent, IzbSessionNotifier* aNotifier) noexcept;

 private:
  friend class TzbSessionNotifications;

  uint32_t sniTickCount;  // when registered; 0 once detached
  TzbSessionNotifications* sniParent;
  TzbSessionNotifierItem* sniNext = nullptr;
  TzbSessionNotifierItem* sniPrev = nullptr;
  TzbIntf<IzbSessionNotifier> sniNotifier;
};

// The ID of a notifier holds the list and the item: the first eight bytes
// the list's address, the next eight the item's. Remove checks both against
// the chain before it touches the item, so a stale or foreign ID is harmless.
class TzbSessionNotifications : public TzbAggregatableObject, public IzbSessionNotifications {
  ZB_CLASS(TzbSessionNotifications, TzbAggregatableObject)

 public:
  // aHost: the carrier whose counting the list's interface uses; nil for a
  // list that counts itself.
  explicit TzbSessionNotifications(IInterface* aHost) noexcept : TzbAggregatableObject(aHost) {}
  // Tells every notifier still registered.
  ~TzbSessionNotifications() override;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    return TzbAggregatableObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbAggregatableObject::_AddRef(); }
  int32_t _Release() override { return TzbAggregatableObject::_Release(); }

  TzbNotifierID Add(IzbSessionNotifier* aNotifier) override;
  void Remove(const TzbNotifierID& aID) override;
  // Takes the oldest item out of the chain, calls its notifier (errors
  // swallowed), frees it, and so on until the chain is empty; notifiers
  // added meanwhile are called too.
  void Disconnected() noexcept;

 private:
  void Lock();
  void Unlock() noexcept;
  // Under the padlock.
  void Unlink(TzbSessionNotifierItem* aItem) noexcept;
  static void FreeItem(TzbSessionNotifierItem* aItem) noexcept;

  TzbPadlock* snPadlock = nullptr;  // made on first use
  TzbSessionNotifierItem* snHead = nullptr;
  TzbSessionNotifierItem* snTail = nullptr;
};
