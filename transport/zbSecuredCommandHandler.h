#pragma once
// The command handler of the transports that carry tunnels: it accepts only
// the tunnel logon (SecuredUser with its TunnelPassword) and hands every
// packet to its listening secured transport.

#include <string>

#include "transport/zbBaseSecuredTransport.h"

ZB_DECLARE_COMPONENT_EXCEPTION(EzbSecuredCommandHandlerException, EzbCommandHandlerException);

class TzbSecuredCommandHandler : public TzbBaseCommandHandler {
  ZB_CLASS(TzbSecuredCommandHandler, TzbBaseCommandHandler)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbSecuredCommandHandlerException)

 public:
  explicit TzbSecuredCommandHandler(TComponent* aOwner);
  ~TzbSecuredCommandHandler() override;

  TzbBaseSecuredTransport* SecuredTransport() const noexcept { return schSecuredTransport; }
  // While inactive.
  void SetSecuredTransport(TzbBaseSecuredTransport* aValue);
  const std::string& TunnelPassword() const noexcept { return schTunnelPassword; }
  void SetTunnelPassword(const std::string& aValue);

  uint32_t bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion,
                         TzbSessionID& aSessionID, int32_t& aServerVersion) override;
  uint32_t bchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID) override;
  void bchProcess(TzbDataMessage& aMsg) override;
  TGUID bchGetServerGuid() override;
  // After the base settings: "TunnelPassword", a password setting.
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  void scStarting() override;
  bool scDependsOn(TzbStateComponent* aOther) override;

 private:
  TzbBaseSecuredTransport* schSecuredTransport = nullptr;  // linked
  std::string schTunnelPassword = zbDefaultTunnelPassword;
};
