#pragma once
// Serves message 2560 with its remote commands engine: reads the command
// type, the command and the command line (a body that is not three tagged
// strings is the reader's error, which the command handler answers, and
// nothing runs) and answers with error code 0 and the engine's outcome.
//
// Threads: the transports' workers, one request per thread, no lock here.

#include "remoting/zbrcRemoteCommandsPluginBase.h"
#include "transport/zbllTransport.h"

class TzbRemoteCommandsPluginCommandHandler : public TzbBasePluginCommandHandler {
  ZB_CLASS(TzbRemoteCommandsPluginCommandHandler, TzbBasePluginCommandHandler)

 public:
  using TzbBasePluginCommandHandler::TzbBasePluginCommandHandler;

  TzbBaseRemoteCommandsPlugin* PluginEngine() const noexcept {
    return static_cast<TzbBaseRemoteCommandsPlugin*>(TzbBasePluginCommandHandler::PluginEngine());
  }
  // Nil or a remote commands engine, else EzbPluginCommandHandlerException.
  void SetPluginEngine(TzbBasePluginEngine* aValue) override;

  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override;
};
