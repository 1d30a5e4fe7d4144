#pragma once
// Shared by the remoting tests: byte-level writing and reading through the
// tagged writer and reader, and factories and stubs that record what they
// are asked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/zbllStreams.h"
#include "remoting/zbrbTypes.h"

namespace zbrbTest {

// Runs aWrite on a tagged writer and gives the bytes written.
inline std::vector<uint8_t> Written(const std::function<void(IzbWriter&)>& aWrite) {
  TzbMemoryStream stream;
  {
    TzbIntf<TzbTaggedWriter> writer(zbNew<TzbTaggedWriter>(stream));
    aWrite(*writer.Get());
    writer->FlushBuffer();
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(bytes, bytes + stream.Size());
}

// A stream over aBytes and a tagged reader on it.
class TReadFrom {
 public:
  explicit TReadFrom(const std::vector<uint8_t>& aBytes) {
    if (!aBytes.empty()) fStream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    fStream.SetPosition(0);
    fReader = TzbIntf<TzbTaggedReader>(zbNew<TzbTaggedReader>(fStream));
  }
  IzbReader& Reader() { return *fReader.Get(); }
  int64_t Left() { return fReader->BytesLeft(); }

 private:
  TzbMemoryStream fStream;
  TzbIntf<TzbTaggedReader> fReader;
};

inline TGUID Guid(uint32_t aD1) {
  TGUID guid;
  guid.D1 = aD1;
  guid.D4[7] = 0x5A;
  return guid;
}

// A stub that counts its disconnections.
class TFakeStub : public TzbInterfacedObject, public IzbClassStub, public IzbInterfaceStub {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassStub, IzbChannelSink, IzbRoutingPath, IzbInterfaceStub>(this, aIID, aObj))
      return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  TzbRoutingPath GetPath() override { return {}; }
  void AddChannel(IzbChannelExit*) override {}
  void RemoveChannel(IzbChannelExit*) override {}
  HRESULT Process(IzbChannelExit*, IzbReader*, IzbWriter*) override { return E_NOTIMPL; }
  HRESULT DisconnectAll() override { return S_OK; }
  HRESULT Disconnect() override {
    ++fDisconnects;
    return S_OK;
  }
  HRESULT WriteVersion(IzbWriter*) override { return S_OK; }
  HRESULT QueryObject(const TGUID&, void** aObj) override {
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Invoke(IzbReader*, IzbWriter*) override { return S_OK; }
  HRESULT WriteInit(IzbWriter*) override { return S_OK; }

  std::atomic<int> fDisconnects{0};
};

// One factory of every kind: answers Supports with fSupports, creates
// TFakeStubs (or, as a class factory, hands out fInstance), and runs
// fOnCreate first.
class TFakeFactory : public TzbInterfacedObject,
                     public IzbClassStubFactory,
                     public IzbInterfaceStubFactory,
                     public IzbClassProxyFactory,
                     public IzbInterfaceProxyFactory,
                     public IzbClassFactory {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassStubFactory, IzbInterfaceStubFactory, IzbClassProxyFactory,
                          IzbInterfaceProxyFactory, IzbClassFactory>(this, aIID, aObj))
      return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT SupportsClass(const TGUID&) override {
    ++fAsked;
    return fSupports;
  }
  HRESULT SupportsInterface(const TGUID&, const TGUID&) override {
    ++fAsked;
    return fSupports;
  }
  HRESULT CreateClassStub(const TGUID&, IInterface*, TzbIntf<IzbClassStub>& aStub) override {
    Created();
    aStub = TzbIntf<IzbClassStub>(zbNew<TFakeStub>());
    return S_OK;
  }
  HRESULT FindClassStubByReference(const TGUID&, TzbIntf<IzbClassStub>& aStub) override {
    aStub = TzbIntf<IzbClassStub>(zbNew<TFakeStub>());
    return S_OK;
  }
  HRESULT FindClassStub(IInterface* aObject, TzbIntf<IzbClassStub>& aStub) override {
    if (!fServes || aObject != fServes) return CO_E_OBJNOTREG;
    aStub = fServesStub;
    return S_OK;
  }
  HRESULT CreateInterfaceStub(const TGUID&, const TGUID&, IInterface*, TzbIntf<IzbInterfaceStub>& aStub) override {
    Created();
    aStub = TzbIntf<IzbInterfaceStub>(zbNew<TFakeStub>());
    return S_OK;
  }
  HRESULT CreateClassProxy(IInterface*, IzbChannelEntrance*, const TGUID&, const TzbRoutingPath&, IzbReader*,
                           TzbIntf<IInterface>& aProxy) override {
    Created();
    aProxy = TzbIntf<IInterface>(static_cast<IzbClassStub*>(zbNew<TFakeStub>()));
    return S_OK;
  }
  HRESULT CreateInterfaceProxy(const TGUID&, const TGUID&, const TGUID& aProxyID, IzbClassProxy*, IzbReader*,
                               TzbIntf<IInterface>& aProxy) override {
    Created();
    fProxyID = aProxyID;
    aProxy = TzbIntf<IInterface>(static_cast<IzbClassStub*>(zbNew<TFakeStub>()));
    return S_OK;
  }
  HRESULT CreateInstance(IInterface*, const TGUID& aInterfaceID, void** aInterface) override {
    Created();
    if (!fInstance) return E_NOINTERFACE;
    return fInstance->QueryInterface(aInterfaceID, aInterface);
  }

  HRESULT fSupports = S_OK;
  std::atomic<int> fAsked{0};
  std::atomic<int> fCreated{0};
  std::function<void()> fOnCreate;
  IInterface* fServes = nullptr;
  TzbIntf<IzbClassStub> fServesStub;
  IInterface* fInstance = nullptr;
  TGUID fProxyID;

 private:
  void Created() {
    if (fOnCreate) fOnCreate();
    ++fCreated;
  }
};

}  // namespace zbrbTest
