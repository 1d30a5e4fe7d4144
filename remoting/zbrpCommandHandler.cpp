/*
 * Answers the two remoting messages on the side that owns the objects. A channel call goes
 * straight to zbHandleChannelCallMessage; a create request runs through a chain that picks the
 * stub kind, then makes the instance, its stub and a channel exit, in that order. One HRESULT
 * carries the state of the chain: a value other than S_OK, S_FALSE included, skips the remaining
 * steps and goes back as the result of the reply.
 */
#include "remoting/zbrpCommandHandler.h"

#include <vector>

#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrdInterfaceStub.h"
#include "remoting/zbrpChannel.h"

namespace {

struct TRemotingCommandHandlerUnit {
  TRemotingCommandHandlerUnit() { TzbRegisterableComponent::zbcRegister<TzbRemotingCommandHandler>(); }
  ~TRemotingCommandHandlerUnit() { TzbRegisterableComponent::zbcUnregister<TzbRemotingCommandHandler>(); }
} gRemotingCommandHandlerUnit;

// The offered class stub kinds: a count outside 1 to 128 is refused with
// nothing further read, one whose kinds the body cannot hold before any is
// read.
HRESULT ReadCandidates(IzbReader* aReader, std::vector<TGUID>& aKinds) {
  const int32_t count = aReader->ReadInteger();
  if (count < 1 || count > zbMaxInterfaceCandidates) return E_INVALIDARG;
  // A negative number of bytes left skips the check. Otherwise 3 kinds need 3 * 16 + 5 = 53 bytes,
  // so 52 left is refused before the vector is sized.
  const int64_t left = zbReaderBytesLeft(*aReader);
  // The binary's tag and length come before the kinds.
  if (left >= 0 && int64_t{count} * 16 + 5 > left) return RPC_E_INVALID_DATAPACKET;
  aKinds.resize(static_cast<size_t>(count));
  aReader->ReadBinary(aKinds.data(), count * 16);
  return S_OK;
}

}  // namespace

void TzbRemotingCommandHandler::SetPluginEngine(TzbBasePluginEngine* aValue) {
  // Nil passes, so the engine can be detached; one of the wrong type raises before the base class
  // stores it.
  if (aValue && !dynamic_cast<TzbRemotingBase*>(aValue)) zbcRaiseErrorRes("The plugin engine must be a remoting engine");
  TzbBasePluginCommandHandler::SetPluginEngine(aValue);
}

void TzbRemotingCommandHandler::bpchProcess(TzbDataMessage& aMsg, bool& aHandled) {
  aHandled = false;
  if (aMsg.dmMsg == nmRemotingCreateInstance) {
    aHandled = true;
    CreateInstanceMessage(aMsg);
  } else if (aMsg.dmMsg == nmRemotingChannelCall) {
    aHandled = true;
    zbHandleChannelCallMessage(aMsg);
  }
}

void TzbRemotingCommandHandler::CreateInstanceMessage(TzbDataMessage& aMsg) {
  TzbIntf<IzbRequestReader> reader;
  TzbIntf<IzbReplyWriter> writer;
  // Made ahead of the checks, since even a refusal needs the writer for its reply.
  zbCreateRequestReader(aMsg, reader, writer);
  // Each step runs only while all before it passed.
  HRESULT result = S_OK;
  TzbRemotingBase* engine = PluginEngine();
  TzbIntf<IzbSessionNotifications> notifications;
  if (!engine || !Supports(TzbBaseTransport::GetSessionCallback().Get(), notifications)) result = E_NOTIMPL;

  std::vector<TGUID> candidates;
  TGUID classID{}, interfaceID{}, kind{};
  TzbIntf<IzbClassStubFactoryRegistry> stubs;
  if (result == S_OK) result = ReadCandidates(reader.Get(), candidates);
  if (result == S_OK) {
    classID = reader->ReadGuid();
    interfaceID = reader->ReadGuid();
    stubs = zbGetClassStubFactoryRegistry();
    result = stubs->SelectClassStub(classID, candidates.data(), static_cast<int32_t>(candidates.size()), kind);
  }
  TzbIntf<IInterface> instance;
  if (result == S_OK)
    result = zbQueryAsInterface(
        interfaceID,
        [&](const TGUID& aIID, void** aObj) { return engine->CreateInstance(classID, nullptr, aIID, aObj); },
        instance);
  TzbIntf<IzbClassStub> stub;
  if (result == S_OK) result = stubs->CreateClassStub(kind, classID, instance.Get(), stub);
  TzbIntf<IzbTransportChannelExit> exit;
  if (result == S_OK) {
    // The last field of the request names the peer the exit is made for. The exit takes the stub
    // as its sink, so the stub has to exist first.
    const TGUID clientServerID = reader->ReadGuid();
    result = zbCreateChannelExit(clientServerID, notifications.Get(), stub.Get(), exit);
  }
  if (result == S_OK) {
    writer->WriteGuid(zbThreadServerID());
    writer->WriteGuid(exit->GetChannelID());
    writer->WriteGuid(kind);
    zbWriteRoutingPath(*writer.Get(), stub->GetPath());
    // This can still fail with fields already written; the client tests the result first and then
    // reads none of them.
    result = stub->WriteVersion(writer.Get());
  }
  writer->SendReply(result);
}
