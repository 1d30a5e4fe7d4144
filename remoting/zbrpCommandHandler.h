#pragma once
// Serves the remoting plugin's messages: 4608 creates an instance through
// the linked engine, gives it a class stub and a channel exit on the
// requesting session, and answers where to reach it; 4609 goes to the
// channel calls (the transport normally routes it there before any handler).
//
// The 4608 request after the call context block: a count of class stub
// kinds (1 to 128), the kinds (a binary of count x 16 bytes), the class ID,
// the interface ID and the client's server ID. The reply after the result,
// only when it is S_OK: the server ID, the channel ID, the chosen kind, the
// class stub's routing path and its version.
//
// Threads: the transport's workers, several at a time; no state of its own.

#include "remoting/zbrpBase.h"
#include "remoting/zbrpChannel.h"
#include "transport/zbllTransport.h"

inline constexpr TzbMsgID nmRemotingCreateInstance = zbRemotingCreateInstanceMsgID;
inline constexpr TzbMsgID nmRemotingChannelCall = zbRemotingChannelCallMsgID;

class TzbRemotingCommandHandler : public TzbBasePluginCommandHandler {
  ZB_CLASS(TzbRemotingCommandHandler, TzbBasePluginCommandHandler)

 public:
  using TzbBasePluginCommandHandler::TzbBasePluginCommandHandler;

  TzbRemotingBase* PluginEngine() const noexcept {
    return static_cast<TzbRemotingBase*>(TzbBasePluginCommandHandler::PluginEngine());
  }
  // Nil or a remoting engine, else EzbPluginCommandHandlerException.
  void SetPluginEngine(TzbBasePluginEngine* aValue) override;

  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override;

 private:
  void CreateInstanceMessage(TzbDataMessage& aMsg);
};
