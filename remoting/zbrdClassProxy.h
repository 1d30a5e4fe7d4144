#pragma once
// The class proxy: on the calling side it stands for one remote object. It
// owns the channel entrance its requests go through and hands out one
// interface proxy per interface a caller asks for; the first query of an
// interface asks the remote class stub (command 0), later ones are answered
// from the proxy's list. Unmarshalling the same remote object again while
// its proxy lives gives that proxy; the factory's map is keyed by the
// object's identity and decided against the proxy's last release under the
// factory's padlock.
//
// Threads: any thread may call; the portal guards the list of interface
// proxies, and a query that must ask the stub holds it for writing.

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "remoting/zbrdClass.h"
#include "remoting/zbrbTypes.h"

// The platform's multiple-query interface and its item.
struct MULTI_QI {
  const TGUID* pIID;
  // On success a counted reference to the object as IInterface, to be
  // queried for *pIID: an interface pointer of another type does not fit it.
  IInterface* pItf;
  HRESULT hr;
};

class IMultiQI : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{00000020-0000-0000-C000-000000000046}"};
  virtual HRESULT QueryMultipleInterfaces(uint32_t aCount, MULTI_QI* aItems) = 0;

 protected:
  ~IMultiQI() = default;
};

class TzbClassProxyFactory;

class TzbClassProxy : public TzbClass, public IzbClassProxy, public IMultiQI {
 public:
  // Reads the class stub's version from aReader.
  TzbClassProxy(TzbClassProxyFactory* aFactory, IInterface* aOuter, IzbChannelEntrance* aChannel,
                const TGUID& aClassID, const TzbRoutingPath& aPath, IzbReader* aReader, const std::string& aRegString);

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t InnerRelease() override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbClass::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbClass::_AddRef(); }
  int32_t _Release() override { return TzbClass::_Release(); }

  TzbRoutingPath GetPath() override { return cpPath; }
  HRESULT CreateRequest(TzbIntf<IzbWriter>& aWriter) override;
  HRESULT Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader) override;
  HRESULT Reuse(IzbChannelEntrance*, const TzbRoutingPath&) override { return S_OK; }
  HRESULT QueryMultipleInterfaces(uint32_t aCount, MULTI_QI* aItems) override;

  virtual int32_t ClassProxyVersion() { return 1; }
  int32_t ClassStubVersion() const noexcept { return cpClassStubVersion; }

 private:
  friend class TzbClassProxyFactory;

  // A class-level request for aCommand.
  HRESULT OpenRequest(int32_t aCommand, TzbIntf<IzbWriter>& aWriter);
  // The interface proxy kept for aIID, queried; E_NOINTERFACE when none is.
  HRESULT FromList(const TGUID& aIID, void** aObj);
  // Writes the candidate interface stub kinds for aIID.
  HRESULT WriteCandidates(IzbWriter* aWriter, const TGUID& aIID);
  // Reads a stub kind and the announcement, makes the interface proxy,
  // keeps it and queries it.
  HRESULT MakeInterfaceProxy(IzbReader* aReader, const TGUID& aIID, void** aObj);

  int32_t cpClassStubVersion;
  TzbClassProxyFactory* cpFactory;
  TzbIntf<IInterface> cpFactoryRef;
  std::string cpRegString;
  std::shared_mutex cpPortal;
  TzbIntf<IzbChannelEntrance> cpChannel;
  TGUID cpClassID;
  TzbRoutingPath cpPath;
  std::map<std::string, TzbIntf<IInterface>> cpProxies;  // GUARDED_BY(cpPortal): the proxies' own entries
};

class TzbClassProxyFactory : public TzbInterfacedObject, public IzbClassProxyFactory {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT SupportsClass(const TGUID&) override { return S_OK; }
  HRESULT CreateClassProxy(IInterface* aOuter, IzbChannelEntrance* aChannel, const TGUID& aClassID,
                           const TzbRoutingPath& aPath, IzbReader* aReader, TzbIntf<IInterface>& aProxy) override;

 private:
  friend class TzbClassProxy;
  std::mutex cpfPadlock;
  std::map<std::string, TzbClassProxy*> cpfMapping;  // GUARDED_BY(cpfPadlock); not counted
};
