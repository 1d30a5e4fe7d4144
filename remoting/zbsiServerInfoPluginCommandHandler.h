#pragma once
// Serves the server information requests (416 to 425) with its plugin
// engine and answers each through the transport's reply of the request:
// the fixed-size bodies whatever the engine's code, the string lists only
// when the code is 0. A 422 or 423 body that does not hold its short string
// whole is answered with 9986 and looks nothing up.
//
// Threads: the transport's workers, one request per thread, no lock here.

#include "remoting/zbsiServerInfoPluginBase.h"
#include "transport/zbllTransport.h"

class TzbServerInfoPluginCommandHandler : public TzbBasePluginCommandHandler {
  ZB_CLASS(TzbServerInfoPluginCommandHandler, TzbBasePluginCommandHandler)

 public:
  using TzbBasePluginCommandHandler::TzbBasePluginCommandHandler;

  TzbBaseServerInfoPlugin* PluginEngine() const noexcept {
    return static_cast<TzbBaseServerInfoPlugin*>(TzbBasePluginCommandHandler::PluginEngine());
  }
  // Nil or a server information engine, else EzbPluginCommandHandlerException.
  void SetPluginEngine(TzbBasePluginEngine* aValue) override;

  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override;
};
