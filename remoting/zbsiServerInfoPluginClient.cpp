#include "remoting/zbsiServerInfoPluginClient.h"

#include <cstring>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllStreams.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "remoting/zbsiServerInfoPluginMessages.h"
#include "transport/zbllTransport.h"

namespace {

struct TServerInfoPluginClientUnit {
  TServerInfoPluginClientUnit() { TzbRegisterableComponent::zbcRegister<TzbRemoteServerInfoPlugin>(); }
  ~TServerInfoPluginClientUnit() { TzbRegisterableComponent::zbcUnregister<TzbRemoteServerInfoPlugin>(); }
} gServerInfoPluginClientUnit;

// The reply block goes in every case.
struct TReplyBlock {
  void* Data = nullptr;
  ~TReplyBlock() {
    if (Data) zbFreeMem(Data);
  }
};

}  // namespace

uint32_t TzbRemoteServerInfoPlugin::RequestFixed(TzbMsgID aMsgID, void* aOut, size_t aSize) {
  TReplyBlock reply;
  uint32_t length = 0;
  const uint32_t result = bpeRequest(aMsgID, nullptr, 0, &reply.Data, &length, nmdByteArray, 0);
  if (result != 0) return result;
  if (length != aSize || !reply.Data) zbAssertionFailure(__FILE__, __LINE__);
  std::memcpy(aOut, reply.Data, aSize);
  return 0;
}

uint32_t TzbRemoteServerInfoPlugin::RequestList(TzbMsgID aMsgID, const std::string* aName, TStringList& aList) {
  aList.BeginUpdate();
  aList.Clear();
  aList.EndUpdate();
  uint8_t name[zbsi::ShortStringSize];
  if (aName) zbsi::TextToShortString(*aName, name);
  TzbMemoryStream stream;
  TStream* target = &stream;
  const uint32_t result = bpeRequest(aMsgID, aName ? name : nullptr, aName ? sizeof name : 0, &target, nullptr,
                                     nmdStream, 0);
  if (result != 0) return result;
  stream.SetPosition(0);
  aList.BeginUpdate();
  try {
    zbsi::ReadStringList(stream, aList);
  } catch (...) {
    aList.EndUpdate();
    throw;
  }
  aList.EndUpdate();
  return 0;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerDateTime(TDateTime& aDateTime) {
  scCheckStarted();
  aDateTime = 0;
  double value = 0;
  const uint32_t result = RequestFixed(nmGetServerDateTime, &value, sizeof value);
  if (result == 0) aDateTime = value;
  return result;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerSystemTime(TzbSystemTime& aSystemTime) {
  scCheckStarted();
  aSystemTime = TzbSystemTime();
  uint8_t body[zbsi::SystemTimeSize];
  const uint32_t result = RequestFixed(nmGetServerSystemTime, body, sizeof body);
  if (result == 0) aSystemTime = zbsi::GetSystemTime(body);
  return result;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerGUID(TGUID& aGUID) {
  scCheckStarted();
  aGUID = TGUID();
  uint8_t body[zbsi::GuidSize];
  const uint32_t result = RequestFixed(nmGetServerGUID, body, sizeof body);
  if (result == 0) aGUID = zbsi::GetGuid(body);
  return result;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerID(TGUID& aID) {
  scCheckStarted();
  aID = TGUID();
  uint8_t body[zbsi::GuidSize];
  const uint32_t result = RequestFixed(nmGetServerID, body, sizeof body);
  if (result == 0) aID = zbsi::GetGuid(body);
  return result;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerVersion(int32_t& aVersion) {
  scCheckStarted();
  aVersion = 0;
  uint8_t body[4];
  const uint32_t result = RequestFixed(nmGetServerVersion, body, sizeof body);
  if (result == 0) aVersion = static_cast<int32_t>(zbGetUInt32(body));
  return result;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerVersionString(std::string& aVersionString) {
  scCheckStarted();
  aVersionString.clear();
  uint8_t body[zbsi::ShortStringSize];
  const uint32_t result = RequestFixed(nmGetServerVersionString, body, sizeof body);
  if (result == 0) zbsi::ShortStringToText(body, sizeof body, aVersionString);
  return result;
}

uint32_t TzbRemoteServerInfoPlugin::GetServerStatsComponents(TStringList& aStatsComponents) {
  scCheckStarted();
  return RequestList(nmGetServerStatsComponents, nullptr, aStatsComponents);
}

uint32_t TzbRemoteServerInfoPlugin::GetServerStatsComponentCaptions(const std::string& aStatsComponent,
                                                                    TStringList& aStatsComponentCaptions) {
  scCheckStarted();
  return RequestList(nmGetServerStatsComponentCaptions, &aStatsComponent, aStatsComponentCaptions);
}

uint32_t TzbRemoteServerInfoPlugin::GetServerStatsComponentValues(const std::string& aStatsComponent,
                                                                  TStringList& aStatsComponentValues) {
  scCheckStarted();
  return RequestList(nmGetServerStatsComponentValues, &aStatsComponent, aStatsComponentValues);
}

uint32_t TzbRemoteServerInfoPlugin::GetServerStatsAll(TStringList& aStats) {
  scCheckStarted();
  return RequestList(nmGetServerStatsAll, nullptr, aStats);
}
