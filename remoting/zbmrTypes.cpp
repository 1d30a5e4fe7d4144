#include "remoting/zbmrTypes.h"

#include "foundation/zbllErrorCodes.h"
#include "platform/zbStream.h"
#include "remoting/zbivRegistry.h"
#include "zbiv/zbmrTypesInvoke.h"

namespace {

constexpr const char* kStateIdent = "MessageRelayClientList";
constexpr int32_t kStateVersion = 1;
// The smallest entry: a GUID (tag, length, 16 bytes), an empty string and a
// Boolean, one tag each.
constexpr int64_t kSmallestEntry = 21 + 1 + 1;

struct TRelayTypesUnit {
  TRelayTypesUnit() {
    const TzbIntf<IzbInvokeRegistry> registry = zbGetInvokeRegistry();
    for (const TzbIntfTypeInfo* info :
         {&zbivTypeInfo_IzbMessageRelayClient(), &zbivTypeInfo_IzbMessageRelayRegisteredClient(),
          &zbivTypeInfo_IzbMessageRelayClientList(), &zbivTypeInfo_IzbMessageRelayServer()})
      registry->RegisterInterface(info);
    TzbClassFactory::RegisterClass(zbMessageRelayClientListClassID, TzbClassClass::Of<TzbMessageRelayClientList>(),
                                   Control);
  }
  ~TRelayTypesUnit() {
    if (Control) Control->Unregister();
  }
  TzbIntf<IzbClassFactoryControl> Control;
} gRelayTypesUnit;

}  // namespace

HRESULT TzbMessageRelayClientList::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbMessageRelayClientList, IzbRemoteableClass>(this, aIID, aObj)) return S_OK;
  return TzbClass::InnerQueryInterface(aIID, aObj);
}

TGUID TzbMessageRelayClientList::GetClientID(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetClientCount()) return TGUID{};
  return mrclInfos[static_cast<size_t>(aIndex)].mrciID;
}

std::u16string TzbMessageRelayClientList::GetClientDescription(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetClientCount()) return {};
  return mrclInfos[static_cast<size_t>(aIndex)].mrciDescription;
}

bool TzbMessageRelayClientList::GetClientPromiscuous(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetClientCount()) return false;
  return mrclInfos[static_cast<size_t>(aIndex)].mrciPromiscuous;
}

HRESULT TzbMessageRelayClientList::WriteState(IzbWriter* aWriter) {
  aWriter->WriteIdent(kStateIdent);
  aWriter->WriteInteger(int32_t{kStateVersion});
  aWriter->WriteInteger(static_cast<int64_t>(mrclInfos.size()));
  aWriter->WriteListBegin();
  for (const TzbMessageRelayClientInfo& info : mrclInfos) {
    aWriter->WriteGuid(info.mrciID);
    aWriter->WriteString(info.mrciDescription);
    aWriter->WriteBoolean(info.mrciPromiscuous);
  }
  aWriter->WriteListEnd();
  return S_OK;
}

HRESULT TzbMessageRelayClientList::ReadState(IzbReader* aReader) {
  mrclInfos.clear();
  if (aReader->ReadIdent() != kStateIdent || aReader->ReadInteger() != kStateVersion) return zbMessageRelayBadState;
  const int32_t count = aReader->ReadInteger();
  const int64_t left = zbReaderBytesLeft(*aReader);
  if (count < 0 || (left >= 0 && int64_t{count} * kSmallestEntry > left))
    throw EReadError("The client list's count does not fit its state");
  TzbMessageRelayClientInfos infos(static_cast<size_t>(count));
  aReader->ReadListBegin();
  for (TzbMessageRelayClientInfo& info : infos) {
    info.mrciID = aReader->ReadGuid();
    info.mrciDescription = aReader->ReadString();
    info.mrciPromiscuous = aReader->ReadBoolean();
  }
  aReader->ReadListEnd();
  mrclInfos = std::move(infos);
  return S_OK;
}
