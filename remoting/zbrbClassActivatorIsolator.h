#pragma once
// Stands between a plugin engine's IzbClassActivator and those who hold it,
// so a reference taken from the engine may outlive it. The engine keeps the
// isolator through HostLink(); while anybody holds that link, calls go to
// the host. Once the last link reference is gone (the engine let go, which
// it does before it is destroyed), every call through the isolator answers
// RPC_E_DISCONNECTED.
//
// Threads: any. A call in progress holds the host portal for reading, so
// letting go of the host waits until it returned and no call reaches a
// destroyed engine.

#include <cstdint>
#include <atomic>
#include <shared_mutex>

#include "dictionary/zbsdServerServices.h"
#include "foundation/memory/zbllMemoryManager.h"

class TzbClassActivatorIsolator : public TzbInterfacedObject, public IzbClassActivator {
 public:
  // aHost is not counted; it must stay valid while the link is held.
  explicit TzbClassActivatorIsolator(IzbClassActivator* aHost) noexcept : caiHost(aHost), caiLink(this) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override;

  // The isolator's plain IInterface, kept by the host; its references count
  // the host's hold.
  IInterface* HostLink() noexcept { return &caiLink; }

 private:
  class THostLink final : public IInterface {
   public:
    explicit THostLink(TzbClassActivatorIsolator* aOwner) noexcept : hlOwner(aOwner) {}
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return hlOwner->QueryInterface(aIID, aObj); }
    int32_t _AddRef() override;
    int32_t _Release() override;

   private:
    TzbClassActivatorIsolator* hlOwner;
  };

  std::shared_mutex caiPortal;
  IzbClassActivator* caiHost;            // GUARDED_BY(caiPortal); not counted, nil once the host let go
  std::atomic<int32_t> caiHostReferences{0};
  THostLink caiLink;
};
