#include "remoting/zbsiServerInfoPluginCommandHandler.h"

#include <cstring>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "remoting/zbsiServerInfoPluginMessages.h"

namespace {

struct TServerInfoPluginCommandHandlerUnit {
  TServerInfoPluginCommandHandlerUnit() {
    TzbRegisterableComponent::zbcRegister<TzbServerInfoPluginCommandHandler>();
  }
  ~TServerInfoPluginCommandHandlerUnit() {
    TzbRegisterableComponent::zbcUnregister<TzbServerInfoPluginCommandHandler>();
  }
} gServerInfoPluginCommandHandlerUnit;

void ReplyFixed(const TzbDataMessage& aMsg, uint32_t aResult, const void* aData, size_t aSize) {
  TzbBaseTransport::Reply(aMsg.dmMsg, aResult, aData, static_cast<int32_t>(aSize));
}

void ReplyList(const TzbDataMessage& aMsg, uint32_t aResult, const TStringList& aList) {
  if (aResult != 0) {
    TzbBaseTransport::Reply(aMsg.dmMsg, aResult, nullptr, 0);
    return;
  }
  TzbMemoryStream stream;
  zbsi::WriteStringList(aList, stream);
  TzbBaseTransport::Reply(aMsg.dmMsg, aResult, stream.Memory(), stream.Size());
}

}  // namespace

void TzbServerInfoPluginCommandHandler::SetPluginEngine(TzbBasePluginEngine* aValue) {
  if (aValue && !dynamic_cast<TzbBaseServerInfoPlugin*>(aValue))
    zbcRaiseErrorRes("The plugin engine must be a server information plugin");
  TzbBasePluginCommandHandler::SetPluginEngine(aValue);
}

void TzbServerInfoPluginCommandHandler::bpchProcess(TzbDataMessage& aMsg, bool& aHandled) {
  aHandled = aMsg.dmMsg >= nmGetServerDateTime && aMsg.dmMsg <= nmGetServerVersionString;
  if (!aHandled) return;
  TzbBaseServerInfoPlugin* engine = PluginEngine();
  if (!engine) {
    aHandled = false;
    return;
  }
  switch (aMsg.dmMsg) {
    case nmGetServerDateTime: {
      TDateTime value = 0;
      const uint32_t result = engine->GetServerDateTime(value);
      double raw = value;
      ReplyFixed(aMsg, result, &raw, sizeof raw);
      return;
    }
    case nmGetServerSystemTime: {
      TzbSystemTime value;
      const uint32_t result = engine->GetServerSystemTime(value);
      uint8_t body[zbsi::SystemTimeSize];
      zbsi::PutSystemTime(body, value);
      ReplyFixed(aMsg, result, body, sizeof body);
      return;
    }
    case nmGetServerGUID:
    case nmGetServerID: {
      TGUID value;
      const uint32_t result =
          aMsg.dmMsg == nmGetServerGUID ? engine->GetServerGUID(value) : engine->GetServerID(value);
      uint8_t body[zbsi::GuidSize];
      zbsi::PutGuid(body, value);
      ReplyFixed(aMsg, result, body, sizeof body);
      return;
    }
    case nmGetServerVersion: {
      int32_t value = 0;
      const uint32_t result = engine->GetServerVersion(value);
      uint8_t body[4];
      zbPutUInt32(body, static_cast<uint32_t>(value));
      ReplyFixed(aMsg, result, body, sizeof body);
      return;
    }
    case nmGetServerStatsComponents:
    case nmGetServerStatsAll: {
      TStringList list;
      const uint32_t result = aMsg.dmMsg == nmGetServerStatsComponents ? engine->GetServerStatsComponents(list)
                                                                        : engine->GetServerStatsAll(list);
      ReplyList(aMsg, result, list);
      return;
    }
    case nmGetServerStatsComponentCaptions:
    case nmGetServerStatsComponentValues: {
      std::string name;
      const size_t available = aMsg.dmData && aMsg.dmDataLen > 0 ? static_cast<size_t>(aMsg.dmDataLen) : 0;
      if (!zbsi::ShortStringToText(static_cast<const uint8_t*>(aMsg.dmData), available, name)) {
        TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::InvalidParameter, nullptr, 0);
        return;
      }
      TStringList list;
      const uint32_t result = aMsg.dmMsg == nmGetServerStatsComponentCaptions
                                  ? engine->GetServerStatsComponentCaptions(name, list)
                                  : engine->GetServerStatsComponentValues(name, list);
      ReplyList(aMsg, result, list);
      return;
    }
    case nmGetServerVersionString: {
      std::string value;
      const uint32_t result = engine->GetServerVersionString(value);
      uint8_t body[zbsi::ShortStringSize];
      zbsi::TextToShortString(value, body);
      ReplyFixed(aMsg, result, body, sizeof body);
      return;
    }
    default:
      aHandled = false;
  }
}
