#pragma once
// The class stub: on the side that owns a remote object it holds the object
// and answers the class-level requests that arrive through its channel
// exits: query one interface (0), call an interface (1), query several (2).
// Each interface in use has an interface stub below it.
//
// The stub names itself on the wire by an instance ID of four words: its
// handle, a word of the object's pointer, its tick count at creation, and
// their exclusive-or. The factory finds a stub again by that ID only while
// the stub lives: its last release retires the ID under the factory's
// padlock, so a lookup either gets the living stub or nothing.
//
// Disconnect ends service for good; a request still running finishes, and
// the object goes when the last running request leaves.
//
// Threads: requests run in parallel on the transport's worker threads.

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllSessionNotifications.h"
#include "remoting/zbrbTypes.h"

// The standard class stub and proxy kind, registered generically at level 0.
inline constexpr TGUID zbStandardClassStubID{"{4DD40D56-402A-41A4-9D68-207A1B78768E}"};

// The most interface stub kinds a peer may offer for one interface.
inline constexpr int32_t zbMaxInterfaceCandidates = 128;

class TzbClassStubFactory;

class TzbClassStub : public TzbLowInterfacedObject, public IzbClassStub {
 public:
  TzbClassStub(TzbClassStubFactory* aFactory, const TGUID& aClassID, IInterface* aObject);
  ~TzbClassStub() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return ++csRefs; }
  int32_t _Release() override;
  void AfterConstruction() override;

  TzbRoutingPath GetPath() override { return csPath; }
  void AddChannel(IzbChannelExit* aExit) override;
  void RemoveChannel(IzbChannelExit* aExit) override;
  HRESULT Process(IzbChannelExit* aExit, IzbReader* aReader, IzbWriter* aWriter) override;
  HRESULT DisconnectAll() override;
  HRESULT Disconnect() override;
  HRESULT WriteVersion(IzbWriter* aWriter) override;
  HRESULT QueryObject(const TGUID& aInterfaceID, void** aObj) override;

  virtual int32_t StubVersion() { return 1; }

  // Whether one of the stub's open exits belongs to aNotifications' session.
  bool HasChannelOn(IzbSessionNotifications* aNotifications);
  const TGUID& InstanceID() const noexcept { return csPath.back().oiInstanceID; }

 protected:
  virtual HRESULT HandleQueryInterface(IzbChannelExit* aExit, IzbReader* aReader, IzbWriter* aWriter);
  virtual HRESULT HandleCall(IzbChannelExit* aExit, IzbReader* aReader, IzbWriter* aWriter);
  virtual HRESULT HandleMultiQuery(IzbChannelExit* aExit, IzbReader* aReader, IzbWriter* aWriter);

 private:
  friend class TzbClassStubFactory;
  // Reads a count and its candidates, picks a kind, finds or makes the
  // interface stub: its result, and the stub and kind on success.
  HRESULT FindOrCreateInterfaceStub(IzbReader* aReader, const TGUID& aInterfaceID, TGUID& aKind,
                                    TzbIntf<IzbInterfaceStub>& aStub);
  void LeaveCall();
  void ReleaseObject();

  std::atomic<int32_t> csRefs{1};
  bool csReleased = false;  // under the factory's padlock
  std::shared_mutex csPortal;
  TzbRoutingPath csPath;
  TzbClassStubFactory* csFactory;
  TzbIntf<IInterface> csFactoryRef;
  TGUID csClassID;
  std::mutex csInterfaceLock;
  TzbIntf<IInterface> csInterface;  // GUARDED_BY(csInterfaceLock); nil once disconnected
  uint32_t csIntfId;
  void* csIntfPtr;
  std::atomic<bool> csDisconnected{false};
  std::atomic<int32_t> csInCallCount{0};
  uint32_t csTickCount;
  uint32_t csHandle = 0;
  std::vector<IzbChannelExit*> csChannels;                      // GUARDED_BY(csPortal); not counted
  std::map<std::string, TzbIntf<IzbInterfaceStub>> csStubs;    // GUARDED_BY(csPortal)
};

class TzbClassStubFactory : public TzbInterfacedObject, public IzbClassStubFactory {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT SupportsClass(const TGUID& aClassID) override;
  HRESULT CreateClassStub(const TGUID& aClassID, IInterface* aObject, TzbIntf<IzbClassStub>& aStub) override;
  HRESULT FindClassStubByReference(const TGUID& aInstanceID, TzbIntf<IzbClassStub>& aStub) override;
  HRESULT FindClassStub(IInterface* aObject, TzbIntf<IzbClassStub>& aStub) override;

 private:
  friend class TzbClassStub;
  std::mutex shfPadlock;
  std::unordered_map<void*, TzbClassStub*> shfMapping;     // GUARDED_BY(shfPadlock); not counted
  std::unordered_map<uint32_t, TzbClassStub*> shfHandles;  // GUARDED_BY(shfPadlock); not counted
  uint32_t shfNextHandle = 0;                              // GUARDED_BY(shfPadlock)
};
