#include "remoting/zbrcRemoteCommandsPluginCommandHandler.h"

#include <string>

#include "dictionary/zbsdServerServices.h"
#include "remoting/zbrcRemoteCommandsPluginMessages.h"

namespace {

struct TRemoteCommandsPluginCommandHandlerUnit {
  TRemoteCommandsPluginCommandHandlerUnit() {
    TzbRegisterableComponent::zbcRegister<TzbRemoteCommandsPluginCommandHandler>();
  }
  ~TRemoteCommandsPluginCommandHandlerUnit() {
    TzbRegisterableComponent::zbcUnregister<TzbRemoteCommandsPluginCommandHandler>();
  }
} gRemoteCommandsPluginCommandHandlerUnit;

}  // namespace

void TzbRemoteCommandsPluginCommandHandler::SetPluginEngine(TzbBasePluginEngine* aValue) {
  if (aValue && !dynamic_cast<TzbBaseRemoteCommandsPlugin*>(aValue))
    zbcRaiseErrorRes("The plugin engine must be a remote commands plugin");
  TzbBasePluginCommandHandler::SetPluginEngine(aValue);
}

void TzbRemoteCommandsPluginCommandHandler::bpchProcess(TzbDataMessage& aMsg, bool& aHandled) {
  aHandled = aMsg.dmMsg == nmExecRemoteCommand;
  if (!aHandled) return;
  TzbBaseRemoteCommandsPlugin* engine = PluginEngine();
  if (!engine) {
    aHandled = false;
    return;
  }
  TzbRequestReader reader(aMsg);
  const std::string commandType = reader.ReadString();
  const std::string command = reader.ReadString();
  const std::string cmdLine = reader.ReadString();
  int32_t errorCode = 0;
  std::string errorString;
  TzbAbstractTaskInfo* task = nullptr;
  const uint32_t result = engine->ExecCommand(commandType, command, cmdLine, errorCode, errorString, task);
  TzbReplyWriter& reply = reader.Reply();
  reply.SetError(result);
  if (result == 0) {
    reply.WriteInteger(errorCode);
    reply.WriteString(errorString);
    reply.WriteInteger(static_cast<int32_t>(task ? task->RemoteID() : 0));
  }
  reply.Send();
}
