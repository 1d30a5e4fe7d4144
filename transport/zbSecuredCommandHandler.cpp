#include "transport/zbSecuredCommandHandler.h"

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"

TzbSecuredCommandHandler::TzbSecuredCommandHandler(TComponent* aOwner) : TzbBaseCommandHandler(aOwner) {}

TzbSecuredCommandHandler::~TzbSecuredCommandHandler() {
  try {
    SetActive(false);
  } catch (...) {
  }
  SetSecuredTransport(nullptr);
}

void TzbSecuredCommandHandler::SetSecuredTransport(TzbBaseSecuredTransport* aValue) {
  if (aValue == schSecuredTransport) return;
  scCheckInactive();
  if (schSecuredTransport) zbcUnlinkComponent(schSecuredTransport);
  schSecuredTransport = aValue;
  if (schSecuredTransport) zbcLinkComponent(schSecuredTransport);
}

void TzbSecuredCommandHandler::SetTunnelPassword(const std::string& aValue) {
  if (aValue == schTunnelPassword) return;
  scCheckInactive();
  schTunnelPassword = aValue;
}

uint32_t TzbSecuredCommandHandler::bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName,
                                                 const std::string& aPassword, const std::string& aConnectedFrom,
                                                 uint32_t aTimeout, int32_t aClientVersion, TzbSessionID& aSessionID,
                                                 int32_t& aServerVersion) {
  // Both compared with case.
  if (aUserName != zbSecuredUserName || aPassword != schTunnelPassword)
    return EzbBaseException::zbSetMessage(zbErr::UnknownUserOrPassword, "Unknown user name or password.");
  TzbBaseSecuredTransport* secured = schSecuredTransport;
  if (!secured || !secured->Active())
    return EzbBaseException::zbSetMessage(zbErr::NoServerEngine, "No ServerEngine is connected to the CommandHandler.");
  return secured->bstAddSession(aTransport, aConnectedFrom, aTimeout, aClientVersion, aSessionID, aServerVersion);
}

uint32_t TzbSecuredCommandHandler::bchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID) {
  TzbBaseSecuredTransport* secured = schSecuredTransport;
  if (!secured)
    return EzbBaseException::zbSetMessage(zbErr::NoServerEngine, "No ServerEngine is connected to the CommandHandler.");
  return secured->bstRemoveSession(aTransport, aSessionID);
}

void TzbSecuredCommandHandler::bchProcess(TzbDataMessage& aMsg) {
  if (TzbBaseSecuredTransport* secured = schSecuredTransport) secured->bstProcess(aMsg);
}

TGUID TzbSecuredCommandHandler::bchGetServerGuid() {
  TzbBaseSecuredTransport* secured = schSecuredTransport;
  return secured ? secured->ServerGUID() : TGUID{};
}

void TzbSecuredCommandHandler::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseCommandHandler::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("TunnelPassword", zbstPasswordString,
                                                    Variant(std::string(zbDefaultTunnelPassword)), "TunnelPassword"));
}

void TzbSecuredCommandHandler::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseCommandHandler::LoadConfig(aConfig);
  SetTunnelPassword(VarToStr(aConfig.GetValue("TunnelPassword", Variant(schTunnelPassword))));
}

void TzbSecuredCommandHandler::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseCommandHandler::SaveConfig(aConfig);
  aConfig.SetValue("TunnelPassword", Variant(schTunnelPassword));
}

void TzbSecuredCommandHandler::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseCommandHandler::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender || aSender != schSecuredTransport) return;
  try {
    SetActive(false);
  } catch (...) {
  }
  schSecuredTransport = nullptr;
}

void TzbSecuredCommandHandler::scStarting() {
  TzbBaseCommandHandler::scStarting();
  // Every client carries the built-in password.
  if (schTunnelPassword == zbDefaultTunnelPassword)
    lcSecurityWarning("The secured command handler accepts the built-in TunnelPassword; set your own");
}

bool TzbSecuredCommandHandler::scDependsOn(TzbStateComponent* aOther) {
  if (aOther && aOther == schSecuredTransport) return true;
  return TzbBaseCommandHandler::scDependsOn(aOther);
}

namespace {
struct TSecuredCommandHandlerUnit {
  TSecuredCommandHandlerUnit() { TzbRegisterableComponent::zbcRegister<TzbSecuredCommandHandler>(); }
  ~TSecuredCommandHandlerUnit() { TzbRegisterableComponent::zbcUnregister<TzbSecuredCommandHandler>(); }
} gSecuredCommandHandlerUnit;
}  // namespace
