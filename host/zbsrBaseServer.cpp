/*
 * Keeps links to the server engine and the SQL engine and runs operations over the components
 * reachable from the server engine. ModuleList builds a fresh list for each operation, so a change
 * in the component graph shows up in the next call. Switching goes through bsSetEachActive or
 * StartStoppedModules, which handle a failure per component so that the rest still get their turn.
 * StopStartedModules must run before StartStoppedModules, because it stores the flags the latter
 * restores. Notifications clear the engine links when an engine is destroyed and trigger the
 * automatic save.
 */
#include "host/zbsrBaseServer.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "engine/zbsdServerEngine.h"
#include "engine/zbsrSqlEngineBase.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllUtils.h"
#include "host/zbsrDBServerConfiguration.h"
#include "platform/zbSystem.h"
#include "transport/zbllTransport.h"

bool zbServiceMode = false;

namespace {

// The client-side dataset components never belong to the server's modules.
const std::vector<std::string> kClientClasses{"TzbSession", "TzbDatabase", "TzbCursor"};
// Sent through the component graph when a component's settings changed
// (the engine's alias list after an alias was added, deleted or modified).
constexpr TzbNotifyOp kSettingsChanged = static_cast<TzbNotifyOp>(8);

}  // namespace

std::string zbProgramFileName() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "zbServer";
  return std::filesystem::path(std::string(path, static_cast<size_t>(length))).filename().string();
}

std::string zbChangeFileExt(const std::string& aFileName, const std::string& aExtension) {
  const size_t slash = aFileName.find_last_of('/');
  const size_t dot = aFileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/srv/app.d/server" with ".init" becomes
  // "/srv/app.d/server.init", while "a.b.c" becomes "a.b.init".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aFileName + aExtension;
  return aFileName.substr(0, dot) + aExtension;
}

// ---------------------------------------------------------------------------
// TzbBaseServer

TzbBaseServer::TzbBaseServer(TComponent* aOwner) : TzbComponent(aOwner) {
  DoInitialize();
  bsSettingsFileName =
      zbGetAppHomeDirectory(zbAppSubFolder) + zbChangeFileExt(zbProgramFileName(), ".zbdbworksettings");
  bsConfiguration = std::make_unique<TzbDBServerConfiguration>();
}

// Defined here because the header only forward-declares TzbDBServerConfiguration, and unique_ptr
// needs the complete type to delete it.
TzbBaseServer::~TzbBaseServer() = default;

void TzbBaseServer::bsSetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == bsServerEngine) return;
  if (bsServerEngine) zbcUnlinkComponent(bsServerEngine);
  bsServerEngine = aValue;
  if (bsServerEngine) zbcLinkComponent(bsServerEngine);
  // Runs for a null engine too, so the configuration does not keep the previous engine as its log
  // owner.
  bsConfiguration->SetLogOwner(bsServerEngine);
}

void TzbBaseServer::bsSetSqlEngine(TzbBaseSqlEngine* aValue) {
  if (aValue == bsSqlEngine) return;
  if (bsSqlEngine) zbcUnlinkComponent(bsSqlEngine);
  bsSqlEngine = aValue;
  if (bsSqlEngine) zbcLinkComponent(bsSqlEngine);
}

std::unique_ptr<TzbIterationList> TzbBaseServer::ModuleList() {
  if (!bsServerEngine) return nullptr;
  return bsServerEngine->IterateDependentsEx(kClientClasses);
}

bool TzbBaseServer::IsServerActive() {
  if (!bsServerEngine || !bsServerEngine->Active()) return false;
  // Cannot be null here, as the engine was checked above.
  const auto modules = ModuleList();
  for (int32_t i = 0; i < modules->Count(); ++i)
    if (auto* transport = dynamic_cast<TzbBaseTransport*>(modules->Items(i)); transport && transport->Active())
      return true;
  return false;
}

TzbAbstractSecurityMonitor* TzbBaseServer::SecurityMonitor() {
  const auto modules = ModuleList();
  if (!modules) return nullptr;
  TzbAbstractSecurityMonitor* result = nullptr;
  for (int32_t i = 0; i < modules->Count(); ++i)
    if (auto* monitor = dynamic_cast<TzbAbstractSecurityMonitor*>(modules->Items(i))) result = monitor;
  return result;
}

bool TzbBaseServer::GetSecureServer() { return bsServerEngine && bsIsSecure; }

bool TzbBaseServer::Authenticate(int32_t aTries, bool aForce) {
  bsLoginTries = aTries;
  return DoAuthenticate(aForce);
}

bool TzbBaseServer::DoAuthenticate(bool aForce) {
  TzbAbstractSecurityMonitor* monitor = SecurityMonitor();
  // A monitor that is missing, disabled or without users skips the password loop even when aForce
  // is set; the user limit then decides.
  const bool check = (aForce || GetSecureServer()) && monitor && monitor->Enabled() && monitor->HasUsers();
  // The limit is inclusive: with a maximum of 5, a count of 5 passes and 6 is refused.
  if (!check)
    return bsMaxUserCount == -1 || !bsServerEngine || bsServerEngine->SessionCount() <= bsMaxUserCount;
  // With zero or negative tries nobody is asked and the result is false.
  for (int32_t attempt = 0; attempt < bsLoginTries; ++attempt) {
    if (bsOnShowLogin) bsOnShowLogin(this, bsUserName, bsPassword);
    if (monitor->Enabled() && monitor->IsAdmin(bsUserName, bsPassword)) return true;
    // The rejected pair is wiped before the next attempt, so the handler starts from empty fields;
    // an accepted pair stays stored.
    bsUserName.clear();
    bsPassword.clear();
    if (bsOnLoginError) bsOnLoginError(this);
  }
  return false;
}

void TzbBaseServer::bsForceInactive(TzbStateComponent& aComponent) noexcept {
  try {
    aComponent.SetEnabled(true);
    aComponent.SetState(zbsInactive);
  } catch (...) {
    // Going down to Inactive does not fail; nothing is left to do if it did.
  }
}

void TzbBaseServer::bsReportFailure(TzbComponent* aComponent, const std::exception& aError, bool& aReported) {
  if (aReported) return;
  // Set even without a handler; the flag belongs to one call of the caller, so the next operation
  // can report again.
  aReported = true;
  if (bsOnError) bsOnError(aComponent, aError.what());
}

namespace {

// The enabled state components of the module list, in its order.
template <class F>
void ForEachEnabled(TzbIterationList& aModules, F&& aVisit) {
  for (int32_t i = 0; i < aModules.Count(); ++i) {
    auto* component = dynamic_cast<TzbStateComponent*>(aModules.Items(i));
    // Enabled is tested when the walk reaches a component, so a visit that changes a later one
    // affects whether that one is visited.
    if (component && component->Enabled()) aVisit(*component);
  }
}

}  // namespace

void TzbBaseServer::bsNoteListener(TzbStateComponent& aComponent) {
  auto* transport = dynamic_cast<TzbBaseTransport*>(&aComponent);
  if (!transport || transport->Mode() != zbtmListen) return;
  ++bsListenersMeant;
  if (!transport->Active()) bsListenersFailed.push_back(transport->Name());
}

void TzbBaseServer::bsSetEachActive(TzbIterationList& aModules, bool aActive) {
  bool reported = false;
  // Deactivation leaves the listener record of the last start untouched.
  if (aActive) {
    bsListenersMeant = 0;
    bsListenersFailed.clear();
  }
  ForEachEnabled(aModules, [&](TzbStateComponent& aComponent) {
    try {
      aComponent.SetActive(aActive);
    } catch (const std::exception& e) {
      // Forced down before reporting, so the OnError handler already sees the component's final
      // state.
      bsForceInactive(aComponent);
      bsReportFailure(&aComponent, e, reported);
    }
    // Outside the try block, so a listener that threw is still counted and, being inactive, named.
    if (aActive) bsNoteListener(aComponent);
  });
}

void TzbBaseServer::ActivateAll() {
  if (const auto modules = ModuleList()) bsSetEachActive(*modules, true);
}

void TzbBaseServer::DeActivateAll() {
  if (const auto modules = ModuleList()) bsSetEachActive(*modules, false);
}

void TzbBaseServer::StopStartedModules() {
  const auto modules = ModuleList();
  if (!modules) return;
  // All flags are stored before the first component goes down; in a single pass, one that stopped
  // along with another would be remembered as inactive.
  ForEachEnabled(*modules, [](TzbStateComponent& aComponent) { aComponent.SetSavedActive(aComponent.Active() ? 1 : 0); });
  bsSetEachActive(*modules, false);
}

void TzbBaseServer::StartStoppedModules() {
  const auto modules = ModuleList();
  if (!modules) return;
  bool reported = false;
  ForEachEnabled(*modules, [&](TzbStateComponent& aComponent) {
    try {
      aComponent.SwitchToSavedActive();
    } catch (const std::exception&) {
      try {
        // A failed restart falls back to a normal deactivation and is not reported itself; only a
        // failure of this fallback reaches OnError.
        aComponent.SetActive(false);
      } catch (const std::exception& e) {
        bsForceInactive(aComponent);
        bsReportFailure(&aComponent, e, reported);
      }
    }
  });
}

void TzbBaseServer::ClearAllStats() {
  const auto modules = ModuleList();
  if (!modules) return;
  for (int32_t i = 0; i < modules->Count(); ++i) modules->Items(i)->ClearStats();
}

void TzbBaseServer::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender) {
    if (aSender == bsServerEngine) {
      // Cleared directly rather than through the setter, which would call unlink on a component
      // already being destroyed.
      bsServerEngine = nullptr;
      bsConfiguration->SetLogOwner(nullptr);
    }
    if (aSender == bsSqlEngine) bsSqlEngine = nullptr;
  } else if (aOp == kSettingsChanged && aSender && aSender != this && bsAutoSaveConfig) {
    // Passing the sender limits the save to that one component, and the work-settings name directs
    // it to the table.
    SaveSettings(bsSettingsFileName, aSender);
  }
}
